"""Shared pieces of the property tests: outcomes compared with the reference
readers, and strategies for the files and vectors they read."""

import math

import numpy as np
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
# Counts as a vector stores them: small whole and half values (rounded half to
# even), and the ones the decoders refuse.
counts = st.one_of(
    st.integers(-3, 6).map(float),
    st.sampled_from([0.5, 1.5, 2.5, -0.5, 3.49, 2.0**30, 1e300, math.nan, math.inf, -math.inf]),
)


@st.composite
def block_vectors(draw):
    """Vector blocks (value, count, pairs), then cut short, mutated by
    overwriting values with counts, or given a trailing number."""
    vec = []
    for _ in range(draw(st.integers(0, 6))):
        count = draw(counts)
        pairs = round(count) if math.isfinite(count) and abs(count) < 100 else 0
        values = st.lists(float64s, min_size=2 * max(pairs, 0), max_size=2 * max(pairs, 0))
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
