"""Dense and sparse conversions, stacking, and the int32/float64 casts."""

import re
from types import SimpleNamespace

import numpy as np
import pytest
import scipy.sparse as sp

from helpers.messages import wrong_type
from travex import sections


@pytest.fixture
def no_scipy(monkeypatch):
    monkeypatch.setattr(sections, "_HAVE_SCIPY", False)


@pytest.mark.parametrize("func", ["_ensure_matrix", "_ensure_sparse_or_matrix"])
def test_vector_becomes_float_column(func):
    out = getattr(sections, func)([1, 2, 3])
    assert out.dtype == np.float64 and out.shape == (3, 1)
    assert out.ravel().tolist() == [1.0, 2.0, 3.0]


@pytest.mark.parametrize(
    "x",
    [
        pytest.param(np.arange(4, dtype=np.int64).reshape(2, 2), id="int-array"),
        pytest.param(np.ones((2, 2)), id="float-array"),
    ],
)
def test_ensure_matrix_always_copies(x):
    out = sections._ensure_matrix(x)
    assert out.dtype == np.float64 and out is not x
    out[0, 0] = 99
    assert x[0, 0] != 99


@pytest.mark.parametrize("func", ["_ensure_matrix", "_ensure_sparse_or_matrix"])
@pytest.mark.parametrize(
    "x,message",
    [
        pytest.param(None, "matrix is None", id="none"),
        pytest.param(5, "Expected matrix-like (2D).", id="scalar"),
        pytest.param(
            np.zeros((2, 2, 2)), "Expected matrix-like (2D).", id="three-dims"
        ),
    ],
)
def test_ensure_refusals(func, x, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        getattr(sections, func)(x)


def test_sparse_inputs_with_scipy():
    S = sp.csr_matrix(np.array([[0, 2], [3, 0]]))
    assert sections._is_sparse(S) is True
    dense = sections._ensure_matrix(S)
    assert isinstance(dense, np.ndarray) and dense.dtype == np.float64
    kept = sections._ensure_sparse_or_matrix(S)
    assert kept.format == "csr" and kept.dtype == np.float64 and kept is not S
    assert sections._ensure_sparse_or_matrix(S.tocsc()).format == "csc"
    with pytest.raises(ValueError) as info:
        sections._ensure_sparse_or_matrix(sp.coo_array(np.array([1.0, 0.0, 2.0])))
    assert str(info.value) == "Expected matrix-like (2D)."


@pytest.mark.parametrize(
    "answer", [pytest.param([], id="false-list"), pytest.param([1], id="true-list")]
)
def test_sparse_answer_counts_by_its_truth(monkeypatch, answer):
    # `_HAVE_SCIPY and sp.issparse(x)`, as an `if` reads it: a replaced
    # issparse may answer with an object of any type.
    S = sp.csr_matrix(np.array([[0.0, 2.0]]))
    monkeypatch.setattr(sections, "sp", SimpleNamespace(issparse=lambda x: answer))
    x = S if answer else S.toarray()
    assert sections._is_sparse(x) is bool(answer)
    assert sections._ensure_matrix(x).tolist() == [[0.0, 2.0]]


def test_constructors_and_stacking_with_scipy():
    eye = sections._sparse_diag(3)
    assert eye.format == "csr" and eye.dtype == np.float64 and eye.shape == (3, 3)
    assert sections._sparse_diag(0).shape == (0, 0)
    assert sections._sparse_diag(2, int).dtype == np.dtype(int)
    z = sections._sparse_zeros(2, 3)
    assert z.format == "csr" and z.shape == (2, 3) and z.nnz == 0
    D = np.ones((2, 1))
    assert isinstance(sections._sparse_hstack([D, D]), np.ndarray)
    assert sections._sparse_hstack([D, sp.eye(2)]).format == "csr"
    # Dense blocks of the sparse block's own shape stack too.
    both = sections._sparse_hstack([sp.eye(2), np.full((2, 2), 5.0)])
    np.testing.assert_array_equal(both.toarray(), [[1, 0, 5, 5], [0, 1, 5, 5]])
    stacked = sections._sparse_vstack((sp.coo_matrix(np.ones((1, 2))), sp.eye(2)))
    assert stacked.format == "csr" and stacked.shape == (3, 2)
    S, D2, D3 = sp.eye(2, format="csr"), np.full((1, 2), 2.0), np.array([[3.0]])
    block = sections._sparse_block([[S, D], [D2, D3]])
    assert block.format == "csr"
    np.testing.assert_array_equal(block.toarray(), np.block([[np.eye(2), D], [D2, D3]]))
    dense = sections._sparse_block([[np.eye(2), D], [D2, D3]])
    assert isinstance(dense, np.ndarray)
    np.testing.assert_array_equal(dense, block.toarray())


def test_without_scipy_everything_is_dense(no_scipy):
    S = sp.csr_matrix(np.eye(2))
    assert sections._is_sparse(S) is False
    np.testing.assert_array_equal(sections._sparse_diag(3), np.eye(3))
    assert sections._sparse_diag(3).dtype == np.float64
    np.testing.assert_array_equal(sections._sparse_zeros(2, 3), np.zeros((2, 3)))
    D = np.ones((2, 1), dtype=np.int32)
    assert sections._sparse_hstack([D, D]).dtype == np.int32
    np.testing.assert_array_equal(sections._sparse_block([[D, D]]), np.ones((2, 2)))
    with pytest.raises(ValueError) as info:
        sections._ensure_matrix(S)  # a sparse object is then just a 0-d array
    assert str(info.value) == "Expected matrix-like (2D)."


def test_int32_and_float64_casts():
    a = sections._np_to_int32((1, 2))
    assert a.dtype == np.int32 and a.tolist() == [1, 2]
    same = np.array([1, 2], dtype=np.int32)
    assert sections._np_to_int32(same) is same
    f = np.array([1.5])
    assert sections._np_to_float64(f) is f
    assert sections._np_to_float64([1, 2]).dtype == np.float64


@pytest.mark.parametrize(
    "make, expected",
    [
        pytest.param(lambda: sections._diag(3), np.eye(3), id="identity"),
        pytest.param(lambda: sections._diag(2, 5), 5 * np.eye(2), id="scaled"),
        pytest.param(lambda: sections._diag(2.9), np.eye(2), id="size-truncated"),
        pytest.param(lambda: sections._diag(0), np.zeros((0, 0)), id="empty"),
        pytest.param(
            lambda: sections._diag(2, np.inf),
            [[np.inf, np.nan], [np.nan, np.inf]],
            id="infinite-scale",
            marks=pytest.mark.filterwarnings("ignore:invalid value:RuntimeWarning"),
        ),
        pytest.param(lambda: sections._zeros(2, 3), np.zeros((2, 3)), id="zeros"),
        pytest.param(lambda: sections._zeros(0, 4), np.zeros((0, 4)), id="zero-rows"),
    ],
)
def test_dense_helpers(make, expected):
    out = make()
    # Dense float64 even with scipy present.
    assert type(out) is np.ndarray and out.dtype == np.float64
    np.testing.assert_array_equal(out, expected)


@pytest.mark.parametrize(
    "call, error, message",
    [
        pytest.param(
            lambda: sections._diag("3"),
            TypeError,
            wrong_type("n", "int", "str"),
            id="diag-text",
        ),
        pytest.param(
            lambda: sections._diag(2, None),
            TypeError,
            wrong_type("val", "float", "NoneType"),
            id="diag-val-None",
        ),
        pytest.param(
            lambda: sections._zeros(2, "3"),
            TypeError,
            wrong_type("c", "int", "str"),
            id="zeros-text",
        ),
        pytest.param(
            lambda: sections._diag(-1),
            ValueError,
            "negative dimensions are not allowed",
            id="diag-negative",
        ),
        pytest.param(
            lambda: sections._zeros(-1, 2),
            ValueError,
            "negative dimensions are not allowed",
            id="zeros-negative",
        ),
    ],
)
def test_dense_helper_refusals(call, error, message):
    with pytest.raises(error) as e:
        call()
    assert str(e.value) == message
