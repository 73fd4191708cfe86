"""1-based numbers of a user's value: the lincomb indices and "cpo.idx" are
read alike. Each number is converted as int() converts it, also from a float or
unsigned array, and a refused one is named as it was given."""

import math
import struct

import numpy as np
import pytest

from helpers.lincomb_file import read_lincomb_file
from travex import sections

pytestmark = pytest.mark.usefixtures("names")


def lincomb_numbers(env, idx, count):
    weight = [1.0] * count
    sections.omba_lincomb_section(
        env.file, env.data_dir, {}, {"c": [{"v": {"idx": idx, "weight": weight}}]}
    )
    ((_, (entry,)),) = read_lincomb_file(env.data / "f1")
    return entry.idx


def cpo_numbers(env, idx, count):
    sections.omba_expert_section(
        env.file, {"cpo.manual": True, "cpo.idx": idx}, env.data_dir
    )
    # The engine's indices count from 0.
    return [int(t) + 1 for t in env.value("cpo.idx").split()]


# Each caller: what it stores for `idx`, `count` numbers long, and how its
# refusal of a number begins.
CALLERS = {
    "lincomb": (lincomb_numbers, "lincomb lincomb.c: index "),
    "cpo": (cpo_numbers, "cpo.idx: observation number "),
}
BOTH = pytest.mark.parametrize("caller", CALLERS)


@BOTH
@pytest.mark.parametrize(
    "idx, numbers",
    [
        pytest.param([1, 5, 2**31 - 1], [1, 5, 2**31 - 1], id="list"),
        pytest.param([2.9, 1.5], [2, 1], id="fractions-truncated"),
        pytest.param(np.array([2.9, 7.0]), [2, 7], id="float-array"),
        pytest.param(
            np.array([3, 2**31 - 1], dtype=np.uint64), [3, 2**31 - 1], id="uint64-array"
        ),
        pytest.param(["7", np.int8(4), True], [7, 4, 1], id="int-converted-items"),
        pytest.param(
            np.array([[1, 2], [3, 4]], dtype=np.int32), [1, 2, 3, 4], id="int32-matrix"
        ),
    ],
)
def test_numbers_read(env, caller, idx, numbers):
    read, _ = CALLERS[caller]
    assert read(env, idx, len(numbers)) == numbers


@BOTH
@pytest.mark.parametrize(
    "idx, message",
    [
        pytest.param(
            [2**63], "{}9223372036854775808 does not fit a 32-bit index", id="2**63"
        ),
        pytest.param(
            [-(2**63) - 1], "{}-9223372036854775809 is below 1", id="below-int64"
        ),
        pytest.param(
            [1, 2**70],
            "{}1180591620717411303424 does not fit a 32-bit index",
            id="2**70",
        ),
        pytest.param(
            np.array([1, 2**64 - 1], dtype=np.uint64),
            "{}18446744073709551615 does not fit a 32-bit index",
            id="uint64-array-2**64-1",
        ),
        pytest.param(
            [10**5000],
            "{}of 16610 bits does not fit a 32-bit index",
            id="past-str-digits",
        ),
        pytest.param(
            np.array([1e30]),
            "{}1e+30 does not fit a 32-bit index",
            id="float-array-past-int64",
        ),
        pytest.param(
            [2**32 + 0.5],
            "{}4294967296.5 does not fit a 32-bit index",
            id="fraction-past-int32",
        ),
        pytest.param([0.5], "{}0.5 is below 1", id="fraction-below-1"),
        pytest.param(np.array([-0.5]), "{}-0.5 is below 1", id="float-array-fraction"),
        pytest.param([-1], "{}-1 is below 1", id="negative"),
        pytest.param([3, 0], "{}0 is below 1", id="zero"),
        pytest.param([math.nan], "cannot convert float NaN to integer", id="nan"),
        pytest.param(
            np.array([1.0, math.nan]),
            "cannot convert float NaN to integer",
            id="float-array-nan",
        ),
        pytest.param(
            [math.inf], "cannot convert float infinity to integer", id="infinity"
        ),
        pytest.param(
            np.array([-math.inf]),
            "cannot convert float infinity to integer",
            id="float-array-infinity",
        ),
    ],
)
def test_numbers_refused_as_given(env, caller, idx, message):
    read, lead = CALLERS[caller]
    with pytest.raises(ValueError) as e:
        read(env, idx, np.asarray(idx, dtype=object).size)
    assert type(e.value) is ValueError
    assert str(e.value) == message.format(lead)


@pytest.mark.parametrize(
    "weight",
    [
        pytest.param([10**400], id="list"),
        pytest.param(10**400, id="number"),
        pytest.param([np.float32(1.0), 10**400], id="through-numpy"),
        pytest.param(np.array([10**400], dtype=object), id="object-array"),
    ],
)
def test_weight_past_float64_is_a_value_error(env, weight):
    with pytest.raises(ValueError) as e:
        sections.omba_lincomb_section(
            env.file, env.data_dir, {}, {"c": [{"v": {"weight": weight}}]}
        )
    assert type(e.value) is ValueError
    assert str(e.value) == (
        "lincomb lincomb.c: a weight does not fit a float64 "
        "(int too large to convert to float)"
    )
    # The record's entry count was written before its entry was read.
    assert (env.data / "f1").read_bytes() == struct.pack("<i", 1)
