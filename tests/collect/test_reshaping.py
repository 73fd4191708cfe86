"""Vector reshaping, PBM pictures and the sparse helper, with and without the
optional libraries."""

import numpy as np
import pytest

from helpers.messages import wrong_type
from helpers.results_dir import write_bytes, write_pbm
from travex import collect

# ---- _interpret_vector_pairs -------------------------------------------------------


@pytest.mark.parametrize(
    "vec, expected",
    [
        pytest.param(np.array([1.0, 2.0, 3.0]), [[1.0, 2.0]], id="odd-drops-last"),
        pytest.param(np.arange(4.0), [[0, 1], [2, 3]], id="even"),
        pytest.param(np.array([]), None, id="empty"),
        pytest.param(None, None, id="none"),
    ],
)
def test_interpret_vector_pairs(vec, expected):
    out = collect._interpret_vector_pairs(vec)
    if expected is None:
        assert out is None
    else:
        np.testing.assert_array_equal(out, expected)
        assert out.shape[1] == 2 and np.shares_memory(out, vec)


def test_interpret_vector_pairs_needs_an_array():
    with pytest.raises(AttributeError, match="^'list' object has no attribute 'size'$"):
        collect._interpret_vector_pairs([1.0, 2.0])


# ---- _interpret_vector_list ----------------------------------------------------------


LIST_CASES = [
    (
        "three-records",
        [2, 1, 10, 2, 20, 0, 1, 5, 50],
        [[[1, 10], [2, 20]], np.empty((0, 2)), [[5, 50]]],
    ),
    ("only-record-cut-short", [3, 1, 2], None),
    ("one-empty-record", [0], [np.empty((0, 2))]),
    ("trailing-count-ignored", [1, 7, 8, 4], [[[7, 8]]]),
    ("counts-truncated-toward-zero", [1.9, 7, 8, -3.5], [[[7, 8]], np.empty((0, 2))]),
    ("count-below-one", [0.5, 1, 3, 4], [np.empty((0, 2)), [[3, 4]]]),
    ("huge-count", [1e300, 1, 2], None),
    ("empty", [], None),
]


def _list_forms():
    """Each case as a float64 vector, a strided float64 view and, where the
    numbers are whole, an int64 vector."""
    for name, vec, expected in LIST_CASES:
        forms = {
            "float64": np.asarray(vec, dtype=float),
            "strided": np.repeat(np.asarray(vec, dtype=float), 2)[::2],
        }
        if all(v == int(v) and abs(v) < 2**62 for v in vec):
            forms["int64"] = np.asarray(vec, dtype=np.int64)
        for form, arr in forms.items():
            yield pytest.param(arr, expected, id=f"{name}-{form}")


@pytest.mark.parametrize("vec, expected", list(_list_forms()))
def test_interpret_vector_list(vec, expected):
    out = collect._interpret_vector_list(vec)
    if expected is None:
        assert out is None
        return
    assert len(out) == len(expected)
    for got, want in zip(out, expected):
        want = np.asarray(want, dtype=float).reshape(-1, 2)
        np.testing.assert_array_equal(got, want)
        assert got.shape == want.shape
        if want.size:  # records are views of the vector, in its dtype
            assert got.dtype == vec.dtype and np.shares_memory(got, vec)
        else:
            assert got.dtype == np.float64


def test_interpret_vector_list_views_keep_read_only():
    vec = np.frombuffer(np.array([1.0, 3.0, 4.0]).tobytes(), "<f8")
    (record,) = collect._interpret_vector_list(vec)
    assert record.tolist() == [[3.0, 4.0]] and record.flags.writeable is False


@pytest.mark.parametrize(
    "vec, error, message",
    [
        pytest.param(
            np.array([np.nan, 1.0]),
            ValueError,
            "cannot convert float NaN to integer",
            id="nan-count",
        ),
        pytest.param(
            np.array([1.0, 2.0, 3.0, np.inf]),
            OverflowError,
            "cannot convert float infinity to integer",
            id="inf-count",
        ),
    ],
)
def test_interpret_vector_list_bad_counts(vec, error, message):
    with pytest.raises(error) as e:
        collect._interpret_vector_list(vec)
    assert str(e.value) == message


# ---- _reshape_matrix_rowwise ---------------------------------------------------------


@pytest.mark.parametrize(
    "vec, ncol, expected, dtype",
    [
        pytest.param(
            np.arange(6.0), 3, [[0, 1, 2], [3, 4, 5]], np.float64, id="rows-of-3"
        ),
        pytest.param(
            np.arange(6.0), 3.0, [[0, 1, 2], [3, 4, 5]], np.float64, id="float-ncol"
        ),
        pytest.param(np.arange(6), 4, np.empty((0, 4)), np.float64, id="does-not-fit"),
        pytest.param(
            np.array([], dtype=np.int32),
            2,
            np.empty((0, 2)),
            np.int32,
            id="empty-keeps-dtype",
        ),
    ],
)
def test_reshape_matrix_rowwise(vec, ncol, expected, dtype):
    out = collect._reshape_matrix_rowwise(vec, ncol)
    np.testing.assert_array_equal(out, expected)
    assert out.shape == np.shape(expected) and out.dtype == dtype


@pytest.mark.parametrize(
    "ncol, error, message",
    [
        pytest.param(
            "3", TypeError, wrong_type("ncol", "int", "str"), id="not-a-number"
        ),
        pytest.param(0, ZeroDivisionError, "integer modulo by zero", id="zero"),
    ],
)
def test_reshape_matrix_rowwise_errors(ncol, error, message):
    with pytest.raises(error) as e:
        collect._reshape_matrix_rowwise(np.arange(6.0), ncol)
    assert str(e.value) == message


# ---- _read_pbm_pixels ----------------------------------------------------------------

INK = np.array([[1, 0, 1, 1, 0, 0, 0, 0, 1], [0, 1, 0, 0, 1, 1, 1, 1, 0]], dtype=bool)


@pytest.mark.parametrize(
    "plain", [pytest.param(False, id="P4"), pytest.param(True, id="P1")]
)
def test_read_pbm_pixels(tmp_path, plain):
    path = write_pbm(tmp_path / "Q.pbm", INK, plain=plain)
    pixels = collect._read_pbm_pixels(str(path))
    # One-bit pictures come back as booleans, True where the pixel is white.
    assert pixels.dtype == bool and pixels.shape == INK.shape
    np.testing.assert_array_equal(pixels, ~INK)


@pytest.mark.parametrize(
    "what",
    ["no-pillow", "missing", "folder", "not-a-picture", "truncated"],
)
def test_read_pbm_pixels_gives_none(tmp_path, monkeypatch, what):
    path = write_pbm(tmp_path / "Q.pbm", INK)
    if what == "no-pillow":
        monkeypatch.setattr(collect, "_HAS_PIL", False)
        monkeypatch.setattr(collect, "Image", None)
    elif what == "missing":
        path = tmp_path / "none.pbm"
    elif what == "folder":
        path = tmp_path
    elif what == "not-a-picture":
        write_bytes(path, b"not a picture at all")
    else:
        write_bytes(path, path.read_bytes()[:-2])
    assert collect._read_pbm_pixels(str(path)) is None


def test_read_pbm_pixels_closes_the_picture(tmp_path, monkeypatch):
    from PIL import Image

    path = write_pbm(tmp_path / "L.pbm", INK)
    opened = []

    def tracking_open(p):
        opened.append(Image.open(p))
        return opened[-1]

    class Recorder:
        open = staticmethod(tracking_open)

    monkeypatch.setattr(collect, "Image", Recorder)
    assert collect._read_pbm_pixels(str(path)).shape == INK.shape
    assert opened[0].fp is None  # closed


# ---- _scipy_or_dict ------------------------------------------------------------------


def test_scipy_or_dict_with_scipy():
    import scipy.sparse

    i, j, x = np.array([0, 2, 0]), np.array([1, 2, 1]), np.array([1.5, 2.5, 1.0])
    m = collect._scipy_or_dict((3, 3), i, j, x)
    assert isinstance(m, scipy.sparse.coo_matrix) and m.shape == (3, 3)
    assert m.nnz == 3  # repeated coordinates stay separate entries
    np.testing.assert_array_equal(m.toarray(), [[0, 2.5, 0], [0, 0, 0], [0, 0, 2.5]])


def test_scipy_or_dict_without_scipy(monkeypatch):
    monkeypatch.setattr(collect, "_HAS_SCIPY", False)
    monkeypatch.setattr(collect, "_scipy_coo", None)
    shape = (3, 3)
    d = collect._scipy_or_dict(
        shape, np.array([0, 5]), np.array([1, -2]), np.array([1, 2], dtype=np.int8)
    )
    assert list(d) == ["rows", "cols", "data", "shape"]
    assert d["rows"].dtype == np.int32 and d["rows"].tolist() == [0, 5]
    assert d["cols"].dtype == np.int32 and d["cols"].tolist() == [1, -2]
    assert d["data"].dtype == np.float64 and d["data"].tolist() == [1.0, 2.0]
    assert d["shape"] is shape
    with pytest.raises(AttributeError) as e:
        collect._scipy_or_dict(shape, [0], [1], [1.0])
    assert str(e.value) == "'list' object has no attribute 'astype'"


def test_scipy_or_dict_shape_must_be_a_tuple():
    with pytest.raises(TypeError) as e:
        collect._scipy_or_dict([3, 3], np.array([0]), np.array([0]), np.array([1.0]))
    assert str(e.value) == (wrong_type("shape", "tuple", "list"))


def test_scipy_or_dict_passes_scipys_errors():
    with pytest.raises(ValueError) as e:
        collect._scipy_or_dict((2, 2), np.array([2]), np.array([0]), np.array([1.0]))
    assert str(e.value) == "axis 0 index 2 exceeds matrix dimension 2"
