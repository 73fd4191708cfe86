"""Shared pieces of the property tests: outcomes compared with the reference
readers, and strategies for the files and vectors they read."""

import math
import struct

import numpy as np
import pandas as pd
import scipy.sparse
from hypothesis import strategies as st


def outcome(fn, *args):
    """("ok", result) or (exception type, message) of fn(*args)."""
    try:
        return "ok", fn(*args)
    except Exception as e:  # any other kind of failure is itself a finding
        return type(e), str(e)


def same_values(got, want):
    """Equal float64 arrays of one shape, bit for bit where they hold values
    (any NaN matches any NaN, -0.0 only -0.0)."""
    assert isinstance(got, np.ndarray) and got.dtype == np.float64, (type(got), got)
    want = np.asarray(want, dtype=np.float64)
    assert got.shape == want.shape
    both_nan = np.isnan(got) & np.isnan(want)
    assert (got.view(np.uint64) == want.view(np.uint64))[~both_nan].all(), (got, want)


def assert_same_outcome(got, want, compare=same_values):
    """Both raised the same (type, message), or both returned equal results
    (None, an array, or a list/tuple of them)."""
    if want[0] != "ok" or got[0] != "ok":
        assert got == want
        return
    _compare(got[1], want[1], compare)


def same_result(ours, ref, where="result"):
    """Equal results to the bit: dicts with the same keys in order, lists,
    Series, sparse matrices, arrays of one dtype and shape, floats; anything
    else of the same type and equal."""
    if isinstance(ref, dict):
        assert isinstance(ours, dict) and list(ours) == list(ref), where
        for key in ref:
            same_result(ours[key], ref[key], f"{where}[{key!r}]")
    elif isinstance(ref, (list, tuple)):
        assert type(ours) is type(ref) and len(ours) == len(ref), where
        for k, (a, b) in enumerate(zip(ours, ref)):
            same_result(a, b, f"{where}[{k}]")
    elif isinstance(ref, pd.Series):
        assert isinstance(ours, pd.Series), where
        assert list(ours.index) == list(ref.index), where
        same_result(ours.to_numpy(), ref.to_numpy(), where)
    elif scipy.sparse.issparse(ref):
        assert isinstance(ours, scipy.sparse.coo_matrix), where
        assert ours.shape == ref.shape, where
        for x, y in ((ours.row, ref.row), (ours.col, ref.col), (ours.data, ref.data)):
            same_result(x, y, where)
    elif isinstance(ref, np.ndarray):
        assert isinstance(ours, np.ndarray), where
        assert ours.dtype == ref.dtype and ours.shape == ref.shape, where
        assert ours.tobytes() == ref.tobytes(), where
    elif isinstance(ref, float):
        assert type(ours) is float, where
        assert struct.pack("<d", ours) == struct.pack("<d", ref), where
    else:
        assert type(ours) is type(ref) and ours == ref, where


def _compare(got, want, compare):
    if want is None:
        assert got is None
    elif isinstance(want, (list, tuple)):
        assert isinstance(got, type(want)) and len(got) == len(want), (got, want)
        for g, w in zip(got, want):
            _compare(g, w, compare)
    elif isinstance(want, float):
        compare(np.array([float(got)]), np.array([want]))
    else:
        compare(got, want)


# ---- strategies ---------------------------------------------------------------------

float64s = st.floats(width=64)
# Stored counts at the edges where readers broke: counts that give nothing
# (0, -0.0, fractions below 1, the smallest denormal and normal numbers),
# negative ones, no number, and ones beyond every limit.
EDGE_COUNTS = [
    0.0,
    -0.0,
    0.5,
    1 - 2**-53,
    5e-324,
    2.2250738585072014e-308,
    -0.5,
    -1.0,
    math.nan,
    math.inf,
    -math.inf,
    2.0**24 + 2,
    2.0**31,
    1e300,
]
EDGE_INT32S = [0, -1, 2**31 - 1, -(2**31)]


def edge_counts(present):
    """A count as a float64 file stores it, for a file holding `present`
    records: an edge count, `present` itself, one more or one fewer, or
    one of those plus a half."""
    around = st.sampled_from([present, present + 1, present - 1]).map(float)
    return st.one_of(
        st.sampled_from(EDGE_COUNTS), around, around, around.map(lambda c: c + 0.5)
    )


def edge_int32s(present):
    """An int32 count for a file holding `present` items: 0, -1, the limits,
    `present` itself, one more or one fewer."""
    return st.one_of(
        st.sampled_from(EDGE_INT32S),
        st.sampled_from([present, present + 1, present - 1]),
    )


# Counts as a vector stores them: small whole and half values (rounded half to
# even), the edge counts, and the ones the decoders refuse.
counts = st.one_of(
    st.integers(-3, 6).map(float),
    st.sampled_from([1.5, 2.5, 3.49, 2.0**30] + EDGE_COUNTS),
)


@st.composite
def block_vectors(draw):
    """Vector blocks (value, count, pairs: as many as counted, one more or
    one fewer), then cut short, mutated by overwriting values with counts,
    or given a trailing number."""
    vec = []
    for _ in range(draw(st.integers(0, 6))):
        count = draw(counts)
        pairs = round(count) if math.isfinite(count) and abs(count) < 100 else 0
        pairs = max(pairs + draw(st.sampled_from([0, 0, 0, 1, -1])), 0)
        values = st.lists(float64s, min_size=2 * pairs, max_size=2 * pairs)
        vec += [draw(float64s), count] + draw(values)
    if vec and draw(st.booleans()):
        vec = vec[: draw(st.integers(0, len(vec)))]
    for pos, count in draw(st.lists(st.tuples(st.integers(0, 80), counts), max_size=3)):
        if pos < len(vec):
            vec[pos] = count
    return vec


def float64_bytes(values):
    return np.asarray(values, dtype="<f8").tobytes()


@st.composite
def mutated(draw, data):
    """`data` with a few bytes overwritten, inserted or cut off."""
    data = bytearray(data)
    for _ in range(draw(st.integers(0, 3))):
        op = draw(st.sampled_from(["set", "insert", "cut"]))
        pos = draw(st.integers(0, len(data)))
        if op == "set" and pos < len(data):
            data[pos] = draw(st.integers(0, 255))
        elif op == "insert":
            data[pos:pos] = draw(st.binary(min_size=1, max_size=3))
        elif op == "cut":
            del data[pos:]
    return bytes(data)
