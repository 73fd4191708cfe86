"""Decoding of vector blocks: value, count, then count (x, y) pairs."""

import re

import numpy as np
import pytest

from helpers.subproc import run_python
from travex import binary

split = binary._split_vector_blocks
as_matrix = binary.omba_interpret_vector
as_list = binary.omba_interpret_vector_list

NAN = np.nan
EMPTY = np.zeros((0, 2))

# vector, blocks as (value, pairs), block matrix
BLOCK_CASES = [
    pytest.param([], [], np.zeros((0, 0)), id="empty"),
    pytest.param([5.0], [], np.zeros((0, 0)), id="one-number"),
    pytest.param(
        [7, 2, 0.1, 1.5, 0.9, 2.5],
        [(7, [[0.1, 1.5], [0.9, 2.5]])],
        [[0.1, 1.5], [0.9, 2.5]],
        id="one-block",
    ),
    pytest.param(
        [1, 2, 0.1, 1.5, 0.9, 2.5, 2, 1, 0.1, 3.0],
        [(1, [[0.1, 1.5], [0.9, 2.5]]), (2, [[0.1, 3.0]])],
        [[0.1, 1.5, 0.1, 3.0, 0.1], [0.9, 2.5, 0.9, NAN, NAN]],
        id="two-blocks",
    ),
    pytest.param(
        [1, 3, 0.1, 1.5, 0.9],
        [(1, [[0.1, 1.5], [0.9, NAN], [NAN, NAN]])],
        [[0.1, 1.5], [0.9, NAN], [NAN, NAN]],
        id="short-last-block",
    ),
    pytest.param(
        [1, 2, 1, 2, 3, 4, 2, 3, 5],
        [(1, [[1, 2], [3, 4]]), (2, [[5, NAN], [NAN, NAN], [NAN, NAN]])],
        [[1, 2, 1, NAN, 5], [3, 4, 3, NAN, NAN], [NAN] * 5],
        id="short-after-complete",
    ),
    pytest.param(
        [1, 0, 2, 1, 0.5, 4.0],
        [(1, EMPTY), (2, [[0.5, 4.0]])],
        [[NAN, NAN, NAN, 4.0, 0.5]],
        id="empty-then-block",
    ),
    pytest.param(
        [1, -3, 2, 1, 0.5, 4.0],
        [(1, EMPTY), (2, [[0.5, 4.0]])],
        [[NAN, NAN, NAN, 4.0, 0.5]],
        id="negative-count",
    ),
    pytest.param(
        [1, 0, 2, 0], [(1, EMPTY), (2, EMPTY)], np.zeros((0, 5)), id="two-empty-blocks"
    ),
    # Column 0 repeats block 0's x values only as far as block 0 reaches.
    pytest.param(
        [0, 1, 10, 11, 1, 2, 20, 21, 22, 23, 2, 0],
        [(0, [[10, 11]]), (1, [[20, 21], [22, 23]]), (2, EMPTY)],
        [[10, 11, 10, 21, 20, NAN, NAN], [NAN, NAN, NAN, 23, 22, NAN, NAN]],
        id="first-block-shortest",
    ),
    # Counts round half to even.
    pytest.param(
        [1, 2.5, 1, 2, 3, 4],
        [(1, [[1, 2], [3, 4]])],
        [[1, 2], [3, 4]],
        id="count-2.5-reads-two",
    ),
    pytest.param(
        [1, 3.5, 1, 2, 3, 4, 5, 6, 7, 8],
        [(1, [[1, 2], [3, 4], [5, 6], [7, 8]])],
        [[1, 2], [3, 4], [5, 6], [7, 8]],
        id="count-3.5-reads-four",
    ),
    pytest.param(
        [1, 0.5, 2, 1, 3, 4],
        [(1, EMPTY), (2, [[3, 4]])],
        [[NAN, NAN, NAN, 4, 3]],
        id="count-0.5-is-empty",
    ),
    pytest.param(
        [1, 1.5, 1, 2, 3, 4],
        [(1, [[1, 2], [3, 4]])],
        [[1, 2], [3, 4]],
        id="count-1.5-reads-two",
    ),
    pytest.param(
        [1, 1, 0.5, 4.0, 9],
        [(1, [[0.5, 4.0]])],
        [[0.5, 4.0]],
        id="trailing-number-ignored",
    ),
    pytest.param([3, 0], [(3, EMPTY)], EMPTY, id="lone-empty-block"),
]


def _same(got, expected):
    expected = np.asarray(expected, dtype=np.float64)
    assert isinstance(got, np.ndarray) and got.dtype == np.float64
    assert got.shape == expected.shape
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("vec,blocks,matrix", BLOCK_CASES)
def test_decoders(vec, blocks, matrix):
    got = split(vec)
    assert isinstance(got, list) and len(got) == len(blocks)
    for (value, pairs), (exp_value, exp_pairs) in zip(got, blocks):
        assert type(value) is np.float64 and value == exp_value
        _same(pairs, exp_pairs)
    _same(as_matrix(vec), matrix)
    listed = as_list(vec)
    if not blocks:
        assert listed is None
    else:
        assert isinstance(listed, list) and len(listed) == len(blocks)
        for pairs, (_, exp_pairs) in zip(listed, blocks):
            _same(pairs, exp_pairs)


def test_none_gives_none():
    assert as_matrix(None) is None
    assert as_list(None) is None


_FLAT = [1, 2, 0.1, 1.5, 0.9, 2.5, 2, 1, 0.1, 3.0]
_WIDE = np.array([_FLAT, [9.0] * 10]).T.copy()  # column 0 is _FLAT, strided

INPUT_FORMS = [
    pytest.param(_FLAT, id="list"),
    pytest.param(tuple(_FLAT), id="tuple"),
    pytest.param(np.array(_FLAT), id="float64"),
    pytest.param(np.array(_FLAT, dtype=np.float32), id="float32"),
    pytest.param([1, 2, 5, 6, 7, 8, 2, 1, 9, 10], id="ints"),
    pytest.param(np.array(_FLAT, dtype=">f8"), id="big-endian"),
    pytest.param(_WIDE[:, 0], id="strided-view"),
    pytest.param(np.array(_FLAT).reshape(2, 5), id="2d-rows"),
    pytest.param(np.asfortranarray(np.array(_FLAT).reshape(2, 5)), id="2d-fortran"),
]


@pytest.mark.parametrize("vec", INPUT_FORMS)
def test_input_forms_read_row_major(vec):
    flat = np.asarray(vec, dtype=np.float64).ravel().tolist()
    expected = [
        [flat[2], flat[3], flat[2], flat[9], flat[8]],
        [flat[4], flat[5], flat[4], NAN, NAN],
    ]
    _same(as_matrix(vec), expected)
    assert [p.tolist() for p in as_list(vec)] == [[flat[2:4], flat[4:6]], [flat[8:10]]]
    assert [v for v, _ in split(vec)] == [flat[0], flat[6]]


FUNCTIONS = [
    pytest.param(split, id="_split_vector_blocks"),
    pytest.param(as_matrix, id="omba_interpret_vector"),
    pytest.param(as_list, id="omba_interpret_vector_list"),
]

_NP_REFUSALS = [
    pytest.param(["a", 1], id="text"),
    pytest.param({"a": 1}, id="dict"),
    pytest.param([[1, 2], [3]], id="ragged"),
]


def _numpy_error(vec):
    with pytest.raises(Exception) as info:
        np.asarray(vec, dtype=np.float64)
    return type(info.value), str(info.value)


ERROR_CASES = [
    pytest.param(
        [1, NAN, 2, 3],
        ValueError,
        "cannot convert float NaN to integer",
        id="nan-count",
    ),
    pytest.param(
        [1, np.inf, 2, 3],
        OverflowError,
        "cannot convert float infinity to integer",
        id="inf-count",
    ),
    pytest.param(
        [1, -np.inf],
        OverflowError,
        "cannot convert float infinity to integer",
        id="minus-inf-count",
    ),
    pytest.param(
        [1, 1, 2, 3, 4, NAN],
        ValueError,
        "cannot convert float NaN to integer",
        id="nan-count-later",
    ),
]


@pytest.mark.parametrize("fn", FUNCTIONS)
@pytest.mark.parametrize("vec,exc,message", ERROR_CASES)
def test_bad_counts(fn, vec, exc, message):
    with pytest.raises(exc, match=f"^{re.escape(message)}$"):
        fn(vec)


@pytest.mark.parametrize("fn", FUNCTIONS)
@pytest.mark.parametrize("vec", _NP_REFUSALS)
def test_inputs_numpy_refuses(fn, vec):
    exc, message = _numpy_error(vec)
    with pytest.raises(exc) as info:
        fn(vec)
    assert str(info.value) == message


# A short last block is padded up to its declared count, but never by more
# than 2**24 values: a corrupt count must not exhaust memory.
PAD_REFUSED = [
    pytest.param([1, 2**23 + 1], 2**23 + 1, 0, id="count-2^23+1-nothing-left"),
    pytest.param([1, 2**23 + 2, 5, 6, 7], 2**23 + 2, 3, id="count-2^23+2-three-left"),
    pytest.param([0, 1, 8, 9, 1, 2**23 + 1], 2**23 + 1, 0, id="after-complete-block"),
    pytest.param([1, 1e300], int(1e300), 0, id="huge-count"),
]


@pytest.mark.parametrize("fn", FUNCTIONS)
@pytest.mark.parametrize("vec,count,left", PAD_REFUSED)
def test_padding_cap(fn, vec, count, left):
    message = (
        f"vector block declares {count} pairs but only {left} values remain; "
        f"refusing to pad more than 16777216 missing values"
    )
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        fn(vec)


def test_padding_of_exactly_the_cap_is_allowed():
    # 2**23 + 1 pairs with two values present: 2**24 NaN values of padding.
    (pairs,) = as_list([1, 2**23 + 1, 5, 6])
    assert pairs.shape == (2**23 + 1, 2)
    assert pairs[0].tolist() == [5, 6]
    assert np.isnan(pairs[1:]).all()


# Every block of the matrix is padded to the longest one: short blocks beside
# a long one are bounded as a whole, by max(2**24, the vector's length).
def test_block_matrix_padding_cap():
    vec = [0.0, 0.0] * 100 + [0.0, 2.0**23]  # 1.6 KB asking for 12.7 GiB
    message = (
        "vector of 202 values makes a block matrix of 8388608 x 203 with "
        "1702887424 padding values; refusing more than 16777216"
    )
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        as_matrix(vec)
    assert [p.shape for p in as_list(vec)] == [(0, 2)] * 100 + [(2**23, 2)]


def test_block_matrix_padding_of_exactly_the_cap_is_allowed():
    # An empty block, then 3355444 pairs of which four values are present:
    # 5 * 3355444 - 4 = 2**24 cells of padding.
    vec = [0, 0, 1, 3355444, 1.0, 2.0, 3.0, 4.0]
    matrix = as_matrix(vec)
    assert matrix.shape == (3355444, 5)
    np.testing.assert_array_equal(
        matrix[:2], [[NAN, NAN, NAN, 2.0, 1.0], [NAN, NAN, NAN, 4.0, 3.0]]
    )
    del matrix
    vec[3] += 1
    message = (
        "vector of 8 values makes a block matrix of 3355445 x 5 with 16777221 "
        "padding values; refusing more than 16777216"
    )
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        as_matrix(vec)


def test_decoders_stay_within_their_memory_bound():
    # Adversarial vectors of at most 256 values (2 KB): many short blocks and
    # one long one, counts at the per-block cap, seeded random mixes. Each
    # decoder's peak allocation stays within the matrix bound (twice the
    # input plus 2**24 values) or it refuses. Run in a child: a regression
    # would otherwise ask this process for gigabytes.
    code = """
    import os, resource, tracemalloc
    import numpy as np
    from travex import binary

    if "libasan" not in os.environ.get("LD_PRELOAD", ""):  # ASan reserves address space
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, resource.RLIM_INFINITY))
    rng = np.random.default_rng(12)
    vectors = []
    for empties in (1, 2, 10, 60):
        for count in (2.0**20, 2.0**22, 2.0**23, 2.0**23 + 16):
            vectors.append([0.0, 0.0] * empties + [1.0, count] + [0.5] * 2)
            vectors.append([1.0, count, 0.5, 0.5] + [0.0, 1.0, 2.0, 3.0] * empties)
    for _ in range(40):
        counts = rng.choice([0.0, 1.0, 3.0, 2.0**21, 2.0**23], size=rng.integers(2, 60))
        vec = []
        for c in counts:
            vec += [0.0, c] + [0.25] * int(min(c, 2) * 2)
        vectors.append(vec[:256])
    tracemalloc.start()
    worst = 0.0
    for vec in vectors:
        assert len(vec) <= 256
        bound = 8 * (2 * len(vec) + max(2**24, len(vec))) + (1 << 16)
        for decode in (binary.omba_interpret_vector, binary.omba_interpret_vector_list,
                       binary._split_vector_blocks):
            tracemalloc.reset_peak()
            try:
                out = decode(vec)
            except ValueError:
                out = None
            peak = tracemalloc.get_traced_memory()[1]
            del out
            assert peak <= bound, (decode.__name__, vec[:8], peak, bound)
            worst = max(worst, peak / bound)
    print(f"{worst:.3f}")
    """
    proc = run_python(
        code, env={"ASAN_OPTIONS": "detect_leaks=0:allocator_may_return_null=1"}
    )
    assert 0.5 < float(proc.stdout) <= 1.0


def test_complete_blocks_are_views_of_the_input():
    vec = np.array([1, 2, 0.1, 1.5, 0.9, 2.5, 2, 0, 3, 2, 7.0])
    (_, full), (_, empty), (_, short) = split(vec)
    assert np.shares_memory(full, vec) and full.flags.writeable
    assert not np.shares_memory(short, vec)
    assert empty.shape == (0, 2)
    full[0, 0] = -1.0  # a view: the write shows in the input
    assert vec[2] == -1.0

    frozen = np.array([1, 1, 0.5, 4.0])
    frozen.flags.writeable = False
    ((_, pairs),) = split(frozen)
    assert np.shares_memory(pairs, frozen) and not pairs.flags.writeable


@pytest.mark.parametrize(
    "writeable",
    [
        pytest.param(True, id="writeable-input"),
        pytest.param(False, id="read-only-input"),
    ],
)
@pytest.mark.parametrize(
    "vec",
    [
        pytest.param([7, 2, 0.1, 1.5, 0.9, 2.5], id="one-block"),
        pytest.param([1, 2, 0.1, 1.5, 0.9, 2.5, 2, 1, 0.1, 3.0], id="two-blocks"),
        pytest.param([1, 3, 0.1, 1.5, 0.9], id="short-block"),
    ],
)
def test_public_results_are_new_writeable_arrays(vec, writeable):
    vec = np.array(vec)
    vec.flags.writeable = writeable
    before = vec.copy()
    results = [as_matrix(vec)] + as_list(vec)
    for out in results:
        assert out.flags.writeable and out.flags.c_contiguous and out.flags.owndata
        assert not np.shares_memory(out, vec)
        out[...] = -9.0
    np.testing.assert_array_equal(vec, before)


def _encode(blocks):
    parts = []
    for value, xs, ys in blocks:
        pairs = np.column_stack([xs, ys]).ravel()
        parts.append(np.concatenate([[value, len(xs)], pairs]))
    return np.concatenate(parts)


def test_round_trip_through_a_file(tmp_path):
    rng = np.random.default_rng(11)
    counts = [4, 0, 7, 1, 12, 0, 3] + list(rng.integers(0, 30, size=40))
    blocks = [
        (float(k), rng.standard_normal(c), rng.standard_normal(c))
        for k, c in enumerate(counts)
    ]
    path = tmp_path / "blocks.dat"
    path.write_bytes(_encode(blocks).astype("<f8").tobytes())
    vec = binary.omba_read_binary_file(path)

    listed = as_list(vec)
    assert len(listed) == len(blocks)
    for pairs, (_, xs, ys) in zip(listed, blocks):
        np.testing.assert_array_equal(pairs, np.column_stack([xs, ys]).reshape(-1, 2))

    matrix = as_matrix(vec)
    rows = max(counts)
    assert matrix.shape == (rows, 1 + 2 * len(blocks))
    for k, (_, xs, ys) in enumerate(blocks):
        pad = np.full(rows - len(xs), NAN)
        np.testing.assert_array_equal(matrix[:, 1 + 2 * k], np.concatenate([ys, pad]))
        np.testing.assert_array_equal(matrix[:, 2 + 2 * k], np.concatenate([xs, pad]))
    np.testing.assert_array_equal(matrix[:, 0], matrix[:, 2])

    assert [v for v, _ in split(vec)] == [b[0] for b in blocks]
