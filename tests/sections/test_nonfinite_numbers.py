"""NaN and infinity where an integer is read: int() refuses NaN with ValueError
and infinity with OverflowError, and each function passes on the one it gets;
"cpo.idx" refuses both with ValueError, since neither is an observation
number, naming the number before int()'s message."""

import math

import numpy as np
import pandas as pd
import pytest

from travex import sections

INF, NAN = math.inf, math.nan


def cpo(env, idx):
    sections.omba_expert_section(
        env.file, {"cpo.manual": True, "cpo.idx": idx}, env.data_dir
    )


# Each reads the number given as `v` where an integer is expected.
READERS = {
    "num": lambda env, v: sections.omba_num(v),
    "num-list": lambda env, v: sections.omba_num([1, v]),
    "num-width": lambda env, v: sections.omba_num(1, v),
    "numlen": lambda env, v: sections.omba_numlen(v),
    "code2name": lambda env, v: sections.omba_reorderings_code2name(v),
    "taucs": lambda env, v: sections.omba_taucs_section(
        env.file, env.data_dir, {"block.size": v}
    ),
    "cpo-list": lambda env, v: cpo(env, [2, v]),
    "cpo-number": lambda env, v: cpo(env, v),
    # numpy's own cast to int64 would make NaN and infinity an arbitrary number.
    "cpo-array": lambda env, v: cpo(env, np.array([2.0, v])),
    "cpo-numpy-scalar": lambda env, v: cpo(env, np.float32(v)),
    # numpy casts these as it casts its arrays.
    "cpo-series": lambda env, v: cpo(env, pd.Series([2.0, v])),
    "cpo-list-of-arrays": lambda env, v: cpo(env, [np.array([2.0, v])]),
}


@pytest.mark.parametrize(
    "reader, value, error",
    [
        ("num", INF, OverflowError),
        ("num", NAN, ValueError),
        ("num-list", -INF, OverflowError),
        ("num-width", INF, OverflowError),
        ("numlen", INF, OverflowError),
        ("numlen", NAN, ValueError),
        ("code2name", -INF, OverflowError),
        ("code2name", NAN, ValueError),
        ("taucs", INF, OverflowError),
        ("cpo-list", INF, ValueError),
        ("cpo-list", NAN, ValueError),
        ("cpo-number", -INF, ValueError),
        ("cpo-array", INF, ValueError),
        ("cpo-array", NAN, ValueError),
        ("cpo-numpy-scalar", -INF, ValueError),
        ("cpo-series", NAN, ValueError),
        ("cpo-series", INF, ValueError),
        ("cpo-list-of-arrays", NAN, ValueError),
    ],
)
def test_nan_and_infinity_where_an_integer_is_read(env, reader, value, error):
    with pytest.raises(error) as e:
        READERS[reader](env, value)
    word = "NaN" if math.isnan(value) else "infinity"
    lead = f"cpo.idx: observation number {value!r}: " if reader[:4] == "cpo-" else ""
    assert type(e.value) is error
    assert str(e.value) == f"{lead}cannot convert float {word} to integer"
