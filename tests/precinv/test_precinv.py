"""Inverse of a precision matrix, plain or under linear constraints."""

import re

import numpy as np
import pytest
import scipy.sparse

from helpers.lying import liar_outcome_in_child
from helpers.precinv_written import written
from helpers.subproc import run_python
from travex import areaprior
from travex import precinv as module

precinv = module.precinv

Q2 = [[2.0, 0.0], [0.0, 2.0]]
SUM_TO_ZERO = [[0.25, -0.25], [-0.25, 0.25]]


def _rw1(n):
    """Precision of a first-order random walk: singular, null space the ones."""
    Q = 2.0 * np.eye(n) - np.eye(n, k=1) - np.eye(n, k=-1)
    Q[0, 0] = Q[-1, -1] = 1.0
    return Q


def test_imported_names_are_the_libraries():
    assert module.np is np and module.sp is scipy.sparse and module.HAVE_SCIPY is True


# Q, constr, jitter, expected
CASES = [
    pytest.param([[2, 0], [0, 4]], None, None, [[0.5, 0], [0, 0.25]], id="plain"),
    pytest.param(
        [[2, 0], [0, 4]], {"A": None}, None, [[0.5, 0], [0, 0.25]], id="A-None"
    ),
    pytest.param(
        [[2, 0], [0, 4]], {"e": [1.0]}, None, [[0.5, 0], [0, 0.25]], id="no-A-key"
    ),
    pytest.param(
        [[2, 0], [0, 4]], None, 5.0, [[0.5, 0], [0, 0.25]], id="plain-ignores-jitter"
    ),
    # Default jitter: trace / n * 1e-12 = 2e-12 added inside the subspace.
    pytest.param(
        Q2, {"A": [[1, 1]]}, None, np.divide(SUM_TO_ZERO, 1 + 1e-12), id="sum-to-zero"
    ),
    pytest.param(Q2, {"A": [[1, 1]]}, 0.0, SUM_TO_ZERO, id="sum-to-zero-no-jitter"),
    pytest.param(
        Q2, {"A": [[1, 1]], "e": [42.0]}, 0.0, SUM_TO_ZERO, id="e-is-not-read"
    ),
    pytest.param(Q2, {"A": np.array([[1.0, 1.0]])}, 0.0, SUM_TO_ZERO, id="A-as-array"),
    pytest.param(Q2, {"A": np.eye(2)}, None, np.zeros((2, 2)), id="A-full-rank"),
    pytest.param(
        Q2,
        {"A": [[1, 1], [1, -1], [2, 0]]},
        None,
        np.zeros((2, 2)),
        id="A-rank-n-not-identity",
    ),
    pytest.param(
        Q2, {"A": np.zeros((0, 2))}, 1.0, [[1 / 3, 0], [0, 1 / 3]], id="A-without-rows"
    ),
    pytest.param(
        [[2, 0], [0, 6]],
        {"A": np.zeros((0, 2))},
        None,
        [[1 / (2 + 4e-12), 0], [0, 1 / (6 + 4e-12)]],
        id="A-without-rows-default-jitter",
    ),
    pytest.param(
        Q2, {"A": [[1, 1]]}, 1.0, np.divide(SUM_TO_ZERO, 1.5), id="jitter-one"
    ),
]


@pytest.mark.parametrize("Q,constr,jitter,expected", CASES)
def test_cases(Q, constr, jitter, expected):
    got = precinv(Q, constr, jitter)
    assert type(got) is np.ndarray and got.dtype == np.float64
    np.testing.assert_allclose(got, expected, rtol=1e-14, atol=1e-300)


def test_default_jitter_is_mean_diagonal_times_1e12():
    Q = _rw1(7) + np.diag(np.arange(7.0))
    A = {"A": np.ones((1, 7))}
    jitter = np.trace(Q) * 1e-12 / 7
    np.testing.assert_array_equal(precinv(Q, A), precinv(Q, A, jitter))
    assert not np.array_equal(precinv(Q, A), precinv(Q, A, 0.0))


@pytest.mark.parametrize("n", [2, 5, 40])
def test_sum_to_zero_inverse_of_intrinsic_model(n):
    # Without jitter the constrained inverse of a random walk is its
    # pseudo-inverse: rows sum to zero and it inverts Q on the subspace.
    Q = _rw1(n)
    got = precinv(Q, {"A": np.ones((1, n))}, 0.0)
    pinv = np.linalg.pinv(Q, rcond=1e-10, hermitian=True)
    np.testing.assert_allclose(got, pinv, atol=1e-10 * n * n)
    np.testing.assert_allclose(got.sum(axis=1), 0.0, atol=1e-9 * n)
    np.testing.assert_allclose(got, got.T, atol=1e-12 * n * n)


def test_callers_arrays_are_not_written():
    rng = np.random.default_rng(5)
    M = rng.standard_normal((6, 6))
    Q = M @ M.T + 6 * np.eye(6)
    A = rng.standard_normal((2, 6))
    constr = {"A": A, "e": np.zeros(2)}
    Q0, A0 = Q.copy(), A.copy()
    for jitter in (None, 0.5):
        out = precinv(Q, constr, jitter)
        assert not np.shares_memory(out, Q)
    plain = precinv(Q)
    assert not np.shares_memory(plain, Q)
    np.testing.assert_array_equal(Q, Q0)
    np.testing.assert_array_equal(A, A0)
    assert list(constr) == ["A", "e"] and constr["A"] is A

    Q.flags.writeable = False
    A.flags.writeable = False
    np.testing.assert_array_equal(precinv(Q, constr, 0.5), precinv(Q0, {"A": A0}, 0.5))
    np.testing.assert_array_equal(precinv(Q, constr), precinv(Q0, {"A": A0}))
    np.testing.assert_array_equal(precinv(Q), precinv(Q0))
    np.testing.assert_allclose(precinv(Q), np.linalg.inv(Q0), rtol=1e-12)


SPARSE_FORMS = [
    pytest.param(scipy.sparse.csr_matrix, id="csr_matrix"),
    pytest.param(scipy.sparse.csc_matrix, id="csc_matrix"),
    pytest.param(scipy.sparse.coo_array, id="coo_array"),
    pytest.param(
        lambda Q: scipy.sparse.csr_array(np.rint(Q).astype(np.int64)),
        id="csr_array-int",
    ),
]


@pytest.mark.parametrize(
    "constr",
    [
        pytest.param(None, id="plain"),
        pytest.param({"A": [[1, 1, 1, 1]]}, id="sum-to-zero"),
    ],
)
@pytest.mark.parametrize("make", SPARSE_FORMS)
def test_sparse_input_gives_the_dense_numbers(make, constr):
    Q = _rw1(4) + np.eye(4)
    sparse = make(Q)
    before = sparse.toarray().copy()
    np.testing.assert_array_equal(precinv(sparse, constr), precinv(Q, constr))
    np.testing.assert_array_equal(sparse.toarray(), before)


@pytest.mark.parametrize(
    "flag,is_sparse",
    [
        pytest.param(True, True, id="true"),
        pytest.param(False, False, id="false"),
        pytest.param(0, False, id="zero"),
    ],
)
@pytest.mark.parametrize(
    "constr",
    [
        pytest.param(None, id="plain"),
        pytest.param({"A": [[1, 1]]}, id="sum-to-zero"),
        pytest.param({"A": np.eye(2)}, id="full-rank"),
    ],
)
def test_return_sparse(flag, is_sparse, constr):
    dense = precinv([[2, 1], [1, 2]], constr)
    got = precinv([[2, 1], [1, 2]], constr, return_sparse=flag)
    if is_sparse:
        assert scipy.sparse.issparse(got) and got.format == "csr"
        np.testing.assert_array_equal(got.toarray(), dense)
    else:
        assert type(got) is np.ndarray
        np.testing.assert_array_equal(got, dense)


def test_flag_is_read_at_call_time(monkeypatch):
    monkeypatch.setattr(module, "HAVE_SCIPY", False)
    got = precinv(Q2, {"A": [[1, 1]]}, 0.0, True)
    assert type(got) is np.ndarray
    np.testing.assert_allclose(got, SUM_TO_ZERO, rtol=1e-14)


def test_shift_reads_the_matrix_not_its_claimed_shape():
    # A matrix that claims 1000 rows but has 2 once had 1000 diagonal entries
    # written into its 2 x 2 copy; a child process runs it for that reason.
    got = liar_outcome_in_child(
        """
        from travex import precinv
        precinv._to_dense = lambda Q: lying(np.eye(2), shape=(1000, 1000))
        precinv.precinv(np.eye(2), constr={"A": np.ones((1, 1000))})
        """
    )
    assert got == (
        "ValueError: operands could not be broadcast together with shapes (2,2) "
        "(1000,1000)"
    )


def test_to_dense():
    sparse = scipy.sparse.csr_matrix(np.array([[2, 0], [0, 4]], dtype=np.int32))
    dense = module._to_dense(sparse)
    assert type(dense) is np.ndarray and dense.dtype == np.int32
    assert dense.tolist() == [[2, 0], [0, 4]]
    listed = module._to_dense([[1, 2], [3, 4]])
    assert listed.dtype == np.float64 and listed.tolist() == [[1.0, 2.0], [3.0, 4.0]]
    arr = np.eye(3)
    assert module._to_dense(arr) is arr


def _error_of(fn):
    with pytest.raises(Exception) as info:
        fn()
    return info.value


def _mismatch_error():
    # What numpy says for the product of a 3-column constraint basis with a 2x2 Q.
    U = np.linalg.svd(np.array([[1.0, 1.0, 1.0]]))[2][1:].T
    return _error_of(lambda: U.T @ (np.array(Q2) + 0.0 * np.eye(2)))


ERROR_CASES = [
    pytest.param(
        lambda: precinv([[1, 1], [1, 1]]),
        np.linalg.LinAlgError,
        "Singular matrix",
        id="singular-plain",
    ),
    pytest.param(
        lambda: precinv(_rw1(4)),
        np.linalg.LinAlgError,
        "Singular matrix",
        id="singular-intrinsic",
    ),
    pytest.param(
        lambda: precinv(np.zeros((2, 2)), {"A": [[1, 1]]}, 0.0),
        np.linalg.LinAlgError,
        "Singular matrix",
        id="singular-constrained",
    ),
    pytest.param(
        lambda: precinv([[2, 0, 0], [0, 2, 0]]),
        np.linalg.LinAlgError,
        "Last 2 dimensions of the array must be square",
        id="not-square",
    ),
    pytest.param(
        lambda: precinv(Q2, {"A": [1, 1]}),
        np.linalg.LinAlgError,
        "1-dimensional array given. Array must be at least two-dimensional",
        id="one-dimensional-A",
    ),
    pytest.param(
        lambda: precinv(3.0), IndexError, "tuple index out of range", id="plain-number"
    ),
    pytest.param(
        lambda: precinv(Q2, {"A": [[1, 1, 1]]}, 0.0),
        ValueError,
        str(_mismatch_error()),
        id="A-wrong-width",
    ),
]


@pytest.mark.parametrize("call,exc,message", ERROR_CASES)
def test_errors_reach_the_caller(call, exc, message):
    with pytest.raises(exc, match=f"^{re.escape(message)}$"):
        call()


# A as wide as anything but Q: the written products refuse it, also where the
# constraints leave no direction (no rows, or of full rank for their width).
@pytest.mark.parametrize(
    "jitter", [pytest.param(None, id="default-jitter"), pytest.param(1.0, id="jitter")]
)
@pytest.mark.parametrize(
    "A",
    [
        pytest.param(np.zeros((1, 0)), id="1x0"),
        pytest.param(np.zeros((0, 0)), id="0x0"),
        pytest.param([[]], id="empty-row"),
        pytest.param(np.zeros((0, 3)), id="0x3"),
        pytest.param(np.eye(3), id="3x3-full-rank"),
        pytest.param([[1, 1, 1]], id="1x3"),
    ],
)
def test_constraint_of_another_width_fails_as_the_products_do(A, jitter):
    expected = _error_of(lambda: written(2 * np.eye(2), A, jitter))
    assert type(expected) is ValueError
    with pytest.raises(ValueError) as e:
        precinv(2 * np.eye(2), {"A": A}, jitter)
    assert type(e.value) is ValueError and str(e.value) == str(expected)


def _linalg_message(fn):
    error = _error_of(fn)
    assert type(error) is np.linalg.LinAlgError
    return str(error)


# A that is no matrix: numpy's decomposition refuses too few dimensions (an
# empty list and a plain number too); numpy's matrix-only functions too many.
@pytest.mark.parametrize(
    "A,message",
    [
        pytest.param(
            [1, 1], _linalg_message(lambda: np.linalg.svd(np.ones(2))), id="1-d"
        ),
        pytest.param(
            [], _linalg_message(lambda: np.linalg.svd(np.ones(0))), id="empty-list"
        ),
        pytest.param(
            5.0, _linalg_message(lambda: np.linalg.svd(np.float64(5.0))), id="number"
        ),
        pytest.param(
            np.ones((1, 1, 2)),
            "3-dimensional array given. Array must be two-dimensional",
            id="3-d",
        ),
        pytest.param(
            np.zeros((2, 0, 2)),
            "3-dimensional array given. Array must be two-dimensional",
            id="3-d-empty",
        ),
    ],
)
def test_constraint_that_is_no_matrix_gets_numpys_error(A, message):
    for call in (
        lambda: precinv(Q2, {"A": A}),
        lambda: module._nullspace(np.asarray(A, float)),
    ):
        with pytest.raises(np.linalg.LinAlgError) as e:
            call()
        assert str(e.value) == message


class _Claims:
    """An object that answers `ndim` (and a matrix's `size` and `shape`)."""

    def __init__(self, ndim, size=2, shape=(1, 2)):
        self.ndim, self.size, self.shape = ndim, size, shape


# `_nullspace` is shared by precinv and areaprior. An `ndim` that is no int
# once leaked the binding library's "Unable to cast" as a RuntimeError.
@pytest.mark.parametrize("owner", [module, areaprior], ids=["precinv", "areaprior"])
@pytest.mark.parametrize(
    "A,error,message",
    [
        pytest.param(
            _Claims("2"),
            TypeError,
            "_nullspace: A.ndim must be an int, not str",
            id="ndim-str",
        ),
        pytest.param(
            _Claims(2.0),
            TypeError,
            "_nullspace: A.ndim must be an int, not float",
            id="ndim-float",
        ),
        pytest.param(
            _Claims(None),
            TypeError,
            "_nullspace: A.ndim must be an int, not NoneType",
            id="ndim-none",
        ),
        pytest.param(
            _Claims(2**70),
            np.linalg.LinAlgError,
            f"{2**70}-dimensional array given. Array must be two-dimensional",
            id="ndim-past-int",
        ),
        # `size` and `shape` are compared as Python compares them.
        pytest.param(
            _Claims(2, size="0", shape=["1", 2]),
            np.linalg.LinAlgError,
            _linalg_message(lambda: np.linalg.svd(np.array(_Claims(2)))),
            id="size-str",
        ),
    ],
)
def test_nullspace_of_an_object_with_odd_dimensions(owner, A, error, message):
    with pytest.raises(error) as e:
        owner._nullspace(A)
    assert type(e.value) is error and str(e.value) == message


# A replaced `_to_dense` or `_nullspace` may return an object whose shape
# holds no ints: refused in our words, not the binding library's RuntimeError.
@pytest.mark.parametrize(
    "replaced,result,constr,message",
    [
        pytest.param(
            "_to_dense",
            _Claims(2, shape=("2", 2)),
            None,
            "precinv: _to_dense(Q).shape[0] must be an int, not str",
            id="dense-rows",
        ),
        pytest.param(
            "_nullspace",
            _Claims(2, shape=(2, 1.0)),
            {"A": [[1.0, 1.0]]},
            "precinv: _nullspace(A).shape[1] must be an int, not float",
            id="nullspace-columns",
        ),
    ],
)
def test_replaced_helper_with_odd_shape(monkeypatch, replaced, result, constr, message):
    monkeypatch.setattr(module, replaced, lambda *a, **k: result)
    with pytest.raises(TypeError) as e:
        precinv(np.eye(2), constr)
    assert type(e.value) is TypeError and str(e.value) == message


# A Q that is no square matrix broadcasts through the constrained products
# (a 2x1 Q gave entries near 1e12): refused with numpy's inverse's words.
@pytest.mark.parametrize(
    "A",
    [pytest.param([[1, 1]], id="sum-to-zero"), pytest.param(np.eye(2), id="full-rank")],
)
@pytest.mark.parametrize(
    "Q,message",
    [
        pytest.param(
            np.ones((2, 1)),
            _linalg_message(lambda: np.linalg.inv(np.ones((2, 1)))),
            id="2x1",
        ),
        pytest.param(
            np.ones((2, 3)),
            _linalg_message(lambda: np.linalg.inv(np.ones((2, 3)))),
            id="2x3",
        ),
        pytest.param(
            [2.0, 2.0], _linalg_message(lambda: np.linalg.inv(np.ones(2))), id="1-d"
        ),
        pytest.param(
            np.ones((2, 2, 2)),
            "3-dimensional array given. Array must be two-dimensional",
            id="3-d",
        ),
    ],
)
def test_constrained_q_must_be_square(Q, A, message):
    for jitter in (None, 0.5):
        with pytest.raises(np.linalg.LinAlgError) as e:
            precinv(Q, {"A": A}, jitter)
        assert str(e.value) == message


NULLSPACE_CASES = [
    pytest.param([[1.0, 1.0, 1.0]], {}, 2, id="one-constraint"),
    pytest.param(
        [[1.0, 1.0, 1.0, 1.0], [1.0, -1.0, 0.0, 0.0]], {}, 2, id="two-constraints"
    ),
    pytest.param([[1.0, 1.0, 0.0], [2.0, 2.0, 0.0]], {}, 2, id="dependent-rows"),
    pytest.param([[0.0, 0.0, 0.0]], {}, 3, id="zero-row"),
    # Rank counts singular values strictly above rtol times the largest.
    pytest.param([[2.0, 0.0], [0.0, 1.0]], {"rtol": 0.5}, 1, id="at-threshold"),
    pytest.param([[2.0, 0.0], [0.0, 1.0]], {"rtol": 0.49}, 0, id="below-threshold"),
    pytest.param([[1.0, 0.0], [0.0, 1e-13]], {}, 1, id="tiny-direction"),
]


@pytest.mark.parametrize("A,kw,m", NULLSPACE_CASES)
def test_nullspace(A, kw, m):
    A = np.array(A)
    U = module._nullspace(A, **kw)
    assert U.shape == (A.shape[1], m) and U.dtype == np.float64
    np.testing.assert_allclose(U.T @ U, np.eye(m), atol=1e-14)
    if kw == {}:
        np.testing.assert_allclose(A @ U, 0.0, atol=1e-12)


@pytest.mark.parametrize(
    "shape",
    [
        pytest.param((0, 3), id="0x3"),
        pytest.param((0, 0), id="0x0"),
        pytest.param((2, 0), id="2x0"),
    ],
)
def test_nullspace_of_nothing_is_identity(shape):
    U = module._nullspace(np.zeros(shape))
    assert U.dtype == np.float64
    np.testing.assert_array_equal(U, np.eye(shape[1]))


def test_without_scipy():
    proc = run_python(
        """
        import numpy as np
        from travex import precinv as m
        print(m.HAVE_SCIPY, m.sp)
        for constr in (None, {"A": [[1, 1]]}):
            out = m.precinv([[2.0, 0.0], [0.0, 2.0]], constr, 0.0, True)
            print(type(out).__name__, np.round(out, 12).tolist())
        """,
        hide=("scipy",),
    )
    assert proc.stdout.splitlines() == [
        "False None",
        "ndarray [[0.5, 0.0], [0.0, 0.5]]",
        "ndarray [[0.25, -0.25], [-0.25, 0.25]]",
    ]


def test_without_numpy_import_fails():
    proc = run_python(
        """
        try:
            from travex import precinv
        except ImportError as e:
            print(type(e).__name__, e)
        """,
        hide=("numpy",),
    )
    assert proc.stdout.strip() == "ImportError No module named 'numpy'"
