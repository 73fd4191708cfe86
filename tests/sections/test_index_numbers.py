"""1-based numbers of a user's value: the lincomb indices and "cpo.idx" are
read alike. Each number is converted as int() converts it, also from a float or
unsigned array, and a refused one is named as it was given."""

import math
import struct
from decimal import Decimal
from fractions import Fraction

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
NOT_REAL = (
    "int() argument must be a string, a bytes-like object or a real number, not '{}'"
)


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


# A refusal names the number as given: an int by str(), a float by its repr,
# any other object by str() of itself. What int() refuses keeps int()'s type
# and message and is raised from its error; infinity's OverflowError becomes a
# ValueError, as NaN's is.
@BOTH
@pytest.mark.parametrize(
    "idx, error, message, cause",
    [
        pytest.param(
            [2**63],
            ValueError,
            "{}9223372036854775808 does not fit a 32-bit index",
            None,
            id="2**63",
        ),
        pytest.param(
            [-(2**63) - 1],
            ValueError,
            "{}-9223372036854775809 is below 1",
            None,
            id="below-int64",
        ),
        pytest.param(
            [1, 2**70],
            ValueError,
            "{}1180591620717411303424 does not fit a 32-bit index",
            None,
            id="2**70",
        ),
        pytest.param(
            np.array([1, 2**64 - 1], dtype=np.uint64),
            ValueError,
            "{}18446744073709551615 does not fit a 32-bit index",
            None,
            id="uint64-array-2**64-1",
        ),
        pytest.param(
            [10**5000],
            ValueError,
            "{}of 16610 bits does not fit a 32-bit index",
            None,
            id="past-str-digits",
        ),
        pytest.param(
            np.array([1e30]),
            ValueError,
            "{}1e+30 does not fit a 32-bit index",
            None,
            id="float-array-past-int64",
        ),
        pytest.param(
            [2**32 + 0.5],
            ValueError,
            "{}4294967296.5 does not fit a 32-bit index",
            None,
            id="fraction-past-int32",
        ),
        pytest.param(
            [0.5], ValueError, "{}0.5 is below 1", None, id="fraction-below-1"
        ),
        pytest.param(
            np.array([-0.5]),
            ValueError,
            "{}-0.5 is below 1",
            None,
            id="float-array-fraction",
        ),
        pytest.param([-1], ValueError, "{}-1 is below 1", None, id="negative"),
        pytest.param([3, 0], ValueError, "{}0 is below 1", None, id="zero"),
        # An int by its value, a bool too, whether numpy made the list bools
        # or ints.
        pytest.param([True, False], ValueError, "{}0 is below 1", None, id="bool"),
        pytest.param([3, False], ValueError, "{}0 is below 1", None, id="int-bool"),
        # Any other number by str() of the object, not of int()'s result.
        pytest.param(
            [Decimal("0.5")], ValueError, "{}0.5 is below 1", None, id="decimal"
        ),
        pytest.param(
            [2, Fraction(1, 2)], ValueError, "{}1/2 is below 1", None, id="fraction"
        ),
        pytest.param(
            [np.float32(0.5)], ValueError, "{}0.5 is below 1", None, id="float32"
        ),
        # A float subclass by the repr of its value.
        pytest.param(
            [np.float64(0.25)], ValueError, "{}0.25 is below 1", None, id="float64"
        ),
        pytest.param(
            [math.nan],
            ValueError,
            "{}nan: cannot convert float NaN to integer",
            ValueError,
            id="nan",
        ),
        pytest.param(
            np.array([1.0, math.nan]),
            ValueError,
            "{}nan: cannot convert float NaN to integer",
            ValueError,
            id="float-array-nan",
        ),
        pytest.param(
            [math.inf],
            ValueError,
            "{}inf: cannot convert float infinity to integer",
            OverflowError,
            id="infinity",
        ),
        pytest.param(
            np.array([-math.inf]),
            ValueError,
            "{}-inf: cannot convert float infinity to integer",
            OverflowError,
            id="float-array-infinity",
        ),
        pytest.param(
            [Decimal("Infinity")],
            ValueError,
            "{}Infinity: cannot convert Infinity to integer",
            OverflowError,
            id="decimal-infinity",
        ),
        pytest.param(
            [1, "abc"],
            ValueError,
            "{}abc: invalid literal for int() with base 10: 'abc'",
            ValueError,
            id="text",
        ),
        pytest.param(
            [None],
            TypeError,
            "{}None: " + NOT_REAL.format("NoneType"),
            TypeError,
            id="None",
        ),
        pytest.param(
            [3 + 0j],
            TypeError,
            "{}(3+0j): " + NOT_REAL.format("complex"),
            TypeError,
            id="complex",
        ),
        pytest.param(
            np.array([2, 3 + 1j]),
            TypeError,
            "{}(2+0j): " + NOT_REAL.format("complex"),
            TypeError,
            id="complex-array",
        ),
    ],
)
def test_numbers_refused_as_given(env, caller, idx, error, message, cause):
    read, lead = CALLERS[caller]
    with pytest.raises(error) as e:
        read(env, idx, np.asarray(idx, dtype=object).size)
    assert type(e.value) is error
    assert str(e.value) == message.format(lead)
    got = e.value.__cause__
    assert got is None if cause is None else type(got) is cause


class Unnamed:
    """A number int() refuses and str() cannot write."""

    def __int__(self):
        raise ValueError("no int")

    def __str__(self):
        raise LookupError("no text")


# An object that str() cannot write for the refusal: str()'s error, raised
# while int()'s is handled, which becomes its context.
@BOTH
def test_refused_number_whose_str_fails(env, caller):
    read, _ = CALLERS[caller]
    with pytest.raises(LookupError, match="^no text$") as e:
        read(env, [2, Unnamed()], 2)
    handled = e.value.__context__
    assert (type(handled), str(handled)) == (ValueError, "no int")


# A numpy complex scalar is no Python complex: int() takes its real part, with
# numpy's warning.
@BOTH
@pytest.mark.parametrize(
    "idx, numbers",
    [
        pytest.param([np.complex128(3.7 + 1j)], [3], id="in-a-list"),
        pytest.param(np.complex64(2 - 5j), [2], id="alone"),
    ],
)
def test_numpy_complex_scalars_give_their_real_part(env, caller, idx, numbers):
    read, _ = CALLERS[caller]
    with pytest.warns(np.exceptions.ComplexWarning):
        assert read(env, idx, len(numbers)) == numbers


INT_TOO_LARGE = "int too large to convert to float"


@pytest.mark.parametrize(
    "weight, why",
    [
        pytest.param([10**400], INT_TOO_LARGE, id="list"),
        pytest.param(10**400, INT_TOO_LARGE, id="number"),
        pytest.param([np.float32(1.0), 10**400], INT_TOO_LARGE, id="through-numpy"),
        pytest.param(
            np.array([10**400], dtype=object), INT_TOO_LARGE, id="object-array"
        ),
        pytest.param(
            [Fraction(10**400)],
            "integer division result too large for a float",
            id="fraction",
        ),
    ],
)
def test_weight_past_float64_is_a_value_error(env, weight, why):
    with pytest.raises(ValueError) as e:
        sections.omba_lincomb_section(
            env.file, env.data_dir, {}, {"c": [{"v": {"weight": weight}}]}
        )
    assert type(e.value) is ValueError
    assert str(e.value) == f"lincomb lincomb.c: a weight does not fit a float64 ({why})"
    # The record's entry count was written before its entry was read.
    assert (env.data / "f1").read_bytes() == struct.pack("<i", 1)
