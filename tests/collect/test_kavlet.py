"""The kavlet matrix file reader: files written by the sections module read
back exactly; broken, truncated and lying files give None without reading
past what the file holds; random files agree with a small reference reader
written from the file layout."""

import struct

import numpy as np
import pytest
import scipy.sparse
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from helpers.properties import edge_int32s, same_result
from helpers.result_references import read_kavlet
from helpers.results_dir import kavlet_bytes, write_bytes, write_kavlet
from travex import collect, sections

PROPERTY = settings(
    max_examples=200,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.too_slow],
)


def _read(path):
    return collect._read_kavlet(str(path))


def _triplets(result):
    """(rows, cols, data, shape) of a coordinate matrix or a triplet dict."""
    if isinstance(result, dict):
        assert list(result) == ["rows", "cols", "data", "shape"]
        assert all(type(v) is np.int32 for v in result["shape"])
        return result["rows"], result["cols"], result["data"], result["shape"]
    assert isinstance(result, scipy.sparse.coo_matrix)
    return result.row, result.col, result.data, result.shape


def _assert_read_only_view(arr):
    """Values on the bytes read, not a copy, and not writeable."""
    owner = arr
    while isinstance(owner, np.ndarray):
        owner = owner.base
    assert arr.flags.writeable is False and isinstance(owner, bytes)


# ---- files the sections module writes ------------------------------------------------

MATRICES = [
    pytest.param(np.arange(12.0).reshape(3, 4) - 5.5, id="dense-float"),
    pytest.param(np.arange(-6, 6, dtype=np.int32).reshape(4, 3), id="dense-int"),
    pytest.param(
        np.array([[np.nan, -np.inf], [1e300, -0.0]]), id="dense-special-floats"
    ),
    pytest.param(np.zeros((0, 3)), id="dense-no-rows"),
    pytest.param(np.array([7.5, 8.5]), id="vector-as-column"),
    pytest.param(
        scipy.sparse.coo_matrix(
            ([1.5, -2.0, 3.0], ([0, 4, 2], [1, 0, 3])), shape=(5, 4)
        ),
        id="sparse-float",
    ),
    pytest.param(
        scipy.sparse.coo_matrix(
            (np.array([3, -4], dtype=np.int32), ([1, 0], [0, 2])), shape=(2, 3)
        ),
        id="sparse-int",
    ),
    pytest.param(scipy.sparse.coo_matrix((3, 2)), id="sparse-empty"),
]


@pytest.mark.parametrize("matrix", MATRICES)
def test_written_files_read_back_exactly(tmp_path, has_scipy, matrix):
    path = tmp_path / "m.dat"
    sections.omba_write_kavlet_file(matrix, str(path))
    got = _read(path)
    if scipy.sparse.issparse(matrix):
        rows, cols, data, shape = _triplets(got)
        assert isinstance(got, dict) is not has_scipy
        assert tuple(shape) == matrix.shape
        np.testing.assert_array_equal(rows, matrix.row)
        np.testing.assert_array_equal(cols, matrix.col)
        np.testing.assert_array_equal(data, matrix.data)
        assert data.dtype == (np.int32 if matrix.dtype.kind == "i" else np.float64)
        if not has_scipy:
            for arr in (rows, cols, data):
                _assert_read_only_view(arr)
    else:
        expected = matrix.reshape(-1, 1) if matrix.ndim == 1 else matrix
        assert got.dtype == (np.int32 if expected.dtype.kind == "i" else np.float64)
        np.testing.assert_array_equal(got, expected)
        assert np.signbit(got).tolist() == np.signbit(expected).tolist()
        _assert_read_only_view(got)


# ---- the layout's cases --------------------------------------------------------------

# Each case: the file's bytes and what the reader gives: an array (dense), a
# ("sparse", rows, cols, data, shape) tuple, or None.
CASES = [
    pytest.param(
        kavlet_bytes(2, 3, values=[1, 2, 3, 4, 5, 6]),
        np.array([[1.0, 3, 5], [2, 4, 6]]),
        id="dense-column-order",
    ),
    pytest.param(
        kavlet_bytes(2, 3, integer=True, values=[1, 2, 3, 4, 5, 6]),
        np.array([[1, 3, 5], [2, 4, 6]], dtype=np.int32),
        id="dense-int32",
    ),
    pytest.param(
        kavlet_bytes(1, 2, values=[1.5, 2.5], valuetype=7),
        np.array([[1.5, 2.5]]),
        id="other-valuetype-is-float64",
    ),
    pytest.param(
        kavlet_bytes(1, 2, values=[1.0, 2.0], header_words=10),
        np.array([[1.0, 2.0]]),
        id="longer-header-skipped",
    ),
    pytest.param(
        kavlet_bytes(1, 2, values=[1.0, 2.0]) + b"extra bytes",
        np.array([[1.0, 2.0]]),
        id="bytes-after-payload-ignored",
    ),
    pytest.param(
        kavlet_bytes(3, 3, dense=False, values=[9.0], rows=[2], cols=[1], datatype=2),
        ("sparse", [2], [1], [9.0], (3, 3)),
        id="other-datatype-is-sparse",
    ),
    pytest.param(
        kavlet_bytes(4, 5, dense=False),
        ("sparse", [], [], [], (4, 5)),
        id="sparse-no-entries",
    ),
    pytest.param(
        kavlet_bytes(1, 2, values=[1.0, 2.0], header_words=5),
        None,
        id="five-header-words",
    ),
    pytest.param(b"\x08\x00\x00", None, id="shorter-than-header-length"),
    pytest.param(b"", None, id="empty-file"),
    pytest.param(
        kavlet_bytes(2, 4, values=range(6)), None, id="dense-elems-not-nrow-ncol"
    ),
    pytest.param(
        kavlet_bytes(-1, 6, values=range(6)), None, id="dense-dimension-minus-one"
    ),
    pytest.param(
        kavlet_bytes(2, 3, values=range(6))[:-8], None, id="dense-one-value-short"
    ),
    pytest.param(
        kavlet_bytes(2, 2, dense=False, values=[1.0], rows=[0], cols=[1])[:-1],
        None,
        id="sparse-values-short",
    ),
    pytest.param(
        kavlet_bytes(2, 2, values=[1.0], elems=2**31 - 1),
        None,
        id="elems-far-beyond-file",
    ),
    pytest.param(
        kavlet_bytes(0, 0, values=[], elems=-4, dense=False),
        None,
        id="sparse-negative-elems",
    ),
    pytest.param(
        kavlet_bytes(1, 1, values=[1.0], header_words=-2, words=[]),
        None,
        id="negative-header-length",
    ),
    pytest.param(
        struct.pack("<i", 2**31 - 1) + b"\x00" * 64,
        None,
        id="header-length-beyond-file",
    ),
]


def _expect(got, expected, has_scipy):
    if expected is None:
        assert got is None
    elif isinstance(expected, tuple):
        rows, cols, data, shape = _triplets(got)
        assert [rows.tolist(), cols.tolist(), data.tolist(), tuple(shape)] == list(
            expected[1:]
        )
        assert isinstance(got, dict) is not has_scipy
    else:
        assert got.dtype == expected.dtype
        np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("data, expected", CASES)
def test_layout_cases(tmp_path, has_scipy, data, expected):
    _expect(_read(write_bytes(tmp_path / "k.dat", data)), expected, has_scipy)


def test_index_outside_the_shape(tmp_path, has_scipy):
    path = write_kavlet(
        tmp_path / "k.dat", 2, 2, dense=False, values=[1.0], rows=[2], cols=[0]
    )
    got = _read(path)
    if has_scipy:
        assert got is None  # scipy refuses it
    else:
        assert got["rows"].tolist() == [2] and got["shape"] == (2, 2)


@pytest.mark.parametrize("what", ["missing", "folder"])
def test_no_file(tmp_path, what):
    path = tmp_path / "none.dat" if what == "missing" else tmp_path
    assert _read(path) is None


def test_lying_counts_never_read_past_the_file(tmp_path, monkeypatch):
    asked = []
    read_bytes = collect._read_bytes

    def recording(f, nbytes):
        asked.append(nbytes)
        return read_bytes(f, nbytes)

    monkeypatch.setattr(collect, "_read_bytes", recording)
    for k, data in enumerate(
        [
            kavlet_bytes(2, 2, values=[1.0], elems=2**31 - 1),
            kavlet_bytes(
                2, 2, values=[1.0, 2.0], elems=2**30, dense=False, rows=[0], cols=[0]
            ),
            struct.pack("<i", 2**31 - 1) + b"\x00" * 64,
            kavlet_bytes(1, 1, values=[1.0], header_words=-2, words=[]),
        ]
    ):
        path = write_bytes(tmp_path / f"k{k}.dat", data)
        assert _read(path) is None
        assert all(0 <= n <= len(data) for n in asked), asked
        asked.clear()


def test_interrupts_are_not_swallowed(tmp_path, monkeypatch):
    path = write_kavlet(tmp_path / "k.dat", 1, 1, values=[1.0])

    def interrupted(f, nbytes):
        raise KeyboardInterrupt

    monkeypatch.setattr(collect, "_read_bytes", interrupted)
    with pytest.raises(KeyboardInterrupt):
        _read(path)


# ---- random files against a reference reader -----------------------------------------


@st.composite
def kavlet_files(draw):
    """Well-formed files of small random matrices, then perhaps broken: a
    lying count or dimension, another header length, cut or extended."""
    dense = draw(st.booleans())
    integer = draw(st.booleans())
    nrow, ncol = draw(st.integers(0, 4)), draw(st.integers(0, 4))
    vtype = "<i4" if integer else "<f8"
    if dense:
        elems = nrow * ncol
        rows, cols = [], []
    else:
        elems = draw(st.integers(0, 6 if nrow and ncol else 0))
        rows = [draw(st.integers(0, nrow - 1)) for _ in range(elems)]
        cols = [draw(st.integers(0, ncol - 1)) for _ in range(elems)]
    nbytes = elems * int(vtype[-1])
    raw = draw(st.binary(min_size=nbytes, max_size=nbytes))
    values = np.frombuffer(raw, vtype)
    parts = dict(dense=dense, integer=integer, values=values, rows=rows, cols=cols)
    lie = draw(
        st.sampled_from(
            ["none"] * 4 + ["elems", "nrow", "ncol", "header", "types", "index"]
        )
    )
    if lie == "index" and rows:
        rows[0] = draw(st.sampled_from([-1, nrow]))
    elif lie == "elems":
        parts["elems"] = draw(edge_int32s(elems) | st.integers(-3, 12))
    elif lie == "nrow":
        nrow = draw(edge_int32s(nrow) | st.integers(-2, 6))
    elif lie == "ncol":
        ncol = draw(edge_int32s(ncol) | st.integers(-2, 6))
    elif lie == "header":
        parts["header_words"] = words = draw(edge_int32s(8) | st.integers(-1, 11))
        if words > 11:  # the usual words after a length far beyond them
            parts["words"] = [0, elems, nrow, ncol, int(not dense), int(not integer)]
    elif lie == "types":
        parts["datatype"] = draw(st.integers(-2, 3))
        parts["valuetype"] = draw(st.integers(-2, 3))
    data = kavlet_bytes(nrow, ncol, **parts)
    if draw(st.booleans()):
        data = data[: draw(st.integers(0, len(data)))]
    return data + draw(st.binary(max_size=12))


@PROPERTY
@given(data=kavlet_files(), has_scipy=st.booleans())
def test_agrees_with_the_reference_reader(tmp_path_factory, data, has_scipy):
    path = write_bytes(tmp_path_factory.mktemp("k") / "k.dat", data)
    with pytest.MonkeyPatch.context() as mp:
        mp.setattr(collect, "_HAS_SCIPY", has_scipy)
        same_result(_read(path), read_kavlet(data, has_scipy))


@PROPERTY
@given(data=st.binary(max_size=120))
def test_arbitrary_bytes_agree_with_the_reference_reader(tmp_path_factory, data):
    path = write_bytes(tmp_path_factory.mktemp("k") / "k.dat", data)
    same_result(_read(path), read_kavlet(data, True))


@PROPERTY
@given(
    matrix=st.integers(0, 5).flatmap(
        lambda r: st.integers(0, 5).flatmap(
            lambda c: st.lists(
                st.floats(allow_nan=True) | st.just(-0.0),
                min_size=r * c,
                max_size=r * c,
            ).map(lambda v: np.array(v).reshape(r, c))
        )
    )
)
def test_dense_float_matrices_round_trip(tmp_path_factory, matrix):
    path = tmp_path_factory.mktemp("k") / "k.dat"
    sections.omba_write_kavlet_file(matrix, str(path))
    got = _read(path)
    assert got.shape == matrix.shape and got.tobytes() == matrix.tobytes()
