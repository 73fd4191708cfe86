"""precinv's factorised route against the written algorithm it stands in for."""

import types

import numpy as np
import pytest
import scipy.sparse
import scipy.sparse.csgraph

from helpers.graphs import besag, lattice, random_graph
from helpers.precinv_written import written
from helpers.subproc import run_python
from travex import precinv as module

precinv = module.precinv


def _constr(A):
    return None if A is None else {"A": A}


def _rng():
    return np.random.default_rng(30)


def _spd(n):
    W = _rng().standard_normal((n, n))
    return W @ W.T + n * np.eye(n)


def _indefinite_last(n):
    # Positive definite but for the last direction: Cholesky fails late.
    Q = _spd(n)
    Q[-1, -1] = -1e6
    return Q


def _general(n):
    return _spd(n) + np.triu(_rng().standard_normal((n, n)), 1)


# Orders at which the factorisations split their blocks twice.
N = 130
LAPLACIAN = besag(lattice(9, 11))  # null space: the constants
NL = LAPLACIAN.shape[0]
TWO_PIECES = besag(
    random_graph(np.random.default_rng(3), [60, 45])
)  # two constant directions


def _pieces_sum_to_zero():
    # One sum-to-zero row per connected piece.
    _, label = scipy.sparse.csgraph.connected_components(
        TWO_PIECES != 0, directed=False
    )
    return np.stack([(label == k).astype(float) for k in range(label.max() + 1)])


# (id, Q, A, jitter): the factorised result equals the written one to 1e-10
# relative in the Frobenius norm.
AGREEMENT = [
    ("spd", _spd(N), None, None),
    ("spd-integers", np.rint(_spd(N)).astype(np.int64), None, None),
    ("spd-fortran-order", np.asfortranarray(_spd(N)), None, None),
    ("spd-one-constraint", _spd(N), _rng().standard_normal((1, N)), None),
    ("spd-three-constraints", _spd(N), _rng().standard_normal((3, N)), 0.5),
    ("spd-ten-constraints", _spd(N), _rng().standard_normal((10, N)), None),
    ("spd-no-rows", _spd(N), np.zeros((0, N)), 2.0),
    ("spd-zero-rows", _spd(N), np.zeros((2, N)), None),
    ("laplacian-sum-to-zero", LAPLACIAN, np.ones((1, NL)), None),
    ("laplacian-sum-to-zero-no-jitter", LAPLACIAN, np.ones((1, NL)), 0.0),
    (
        "laplacian-several",
        LAPLACIAN,
        np.vstack([np.ones(NL), _rng().standard_normal((4, NL))]),
        None,
    ),
    (
        "laplacian-rank-deficient-A",
        LAPLACIAN,
        np.vstack(
            [np.ones(NL), 2 * np.ones(NL), np.arange(NL * 1.0), np.arange(NL * 1.0) + 1]
        ),
        None,
    ),
    # _nullspace's rank rule: singular values above 1e-12 times the largest count
    ("A-direction-above-tolerance", _spd(N), np.eye(N)[:2] * [[1.0], [1e-11]], None),
    ("A-direction-below-tolerance", _spd(N), np.eye(N)[:2] * [[1.0], [1e-13]], None),
    ("two-pieces-per-piece-constraints", TWO_PIECES, _pieces_sum_to_zero(), None),
    (
        "more-rows-than-columns",
        _spd(6),
        _rng().standard_normal((8, 6))
        @ np.diag([1, 1, 1, 1, 0, 0])
        @ _rng().standard_normal((6, 6)),
        None,
    ),
    # Not symmetric: general inverses, of Q or of S.
    ("general", _general(N), None, None),
    ("general-constrained", _general(N), _rng().standard_normal((2, N)), None),
    # Symmetric but not positive definite: Cholesky fails, the general inverse follows.
    ("indefinite", _spd(N) - 1.5 * N * np.eye(N), None, None),
    ("indefinite-constrained", _spd(N) - 1.5 * N * np.eye(N), np.ones((1, N)), None),
    ("indefinite-last", _indefinite_last(N), None, None),
    ("indefinite-last-constrained", _indefinite_last(N), np.ones((1, N)), None),
]


@pytest.mark.parametrize(
    "Q,A,jitter", [pytest.param(*c[1:], id=c[0]) for c in AGREEMENT]
)
def test_agrees_with_the_written_algorithm(Q, A, jitter):
    ours = precinv(Q, _constr(A), jitter)
    ref = written(Q, A, jitter)
    assert (
        type(ours) is np.ndarray
        and ours.dtype == np.float64
        and ours.shape == ref.shape
    )
    assert np.linalg.norm(ours - ref) <= 1e-10 * np.linalg.norm(ref)


@pytest.mark.parametrize(
    "Q,A",
    [
        pytest.param(_spd(N), None, id="spd"),
        pytest.param(LAPLACIAN, np.ones((1, NL)), id="laplacian-sum-to-zero"),
        pytest.param(_spd(N), _rng().standard_normal((10, N)), id="ten-constraints"),
    ],
)
def test_symmetric_q_gives_an_exactly_symmetric_covariance(Q, A):
    # Samplers factorise the covariance and refuse asymmetry at any bit.
    got = precinv(Q, _constr(A))
    np.testing.assert_array_equal(got, got.T)


# Inputs the factorised route leaves to the written algorithm: the same bits.
WRITTEN_ROUTE = [
    # a sparse Q keeps its element type: numpy's float32 inverse
    ("sparse-float32", scipy.sparse.csr_array(_spd(5).astype(np.float32)), None),
    (
        "sparse-float32-constrained",
        scipy.sparse.csr_array(_spd(5).astype(np.float32)),
        np.ones((1, 5)),
    ),
    ("nan-in-Q", np.where(np.eye(4, k=1) > 0, np.nan, _spd(4)), None),
    (
        "inf-in-Q-constrained",
        np.where(np.eye(4, k=1) > 0, np.inf, _spd(4)),
        np.ones((1, 4)),
    ),
]


@pytest.mark.parametrize("Q,A", [pytest.param(*c[1:], id=c[0]) for c in WRITTEN_ROUTE])
def test_unusual_inputs_take_the_written_algorithm(Q, A):
    with np.errstate(all="ignore"):
        got, ref = precinv(Q, _constr(A)), written(Q, A)
    assert got.dtype == ref.dtype
    np.testing.assert_array_equal(got, ref)


@pytest.mark.parametrize(
    "Q,A,message",
    [
        pytest.param(
            np.ones((3, 3)), None, "Singular matrix", id="semidefinite-unconstrained"
        ),
        pytest.param(np.zeros((3, 3)), np.ones((1, 3)), "Singular matrix", id="zero-S"),
        pytest.param(
            np.diag([1.0, 0.0, 0.0]),
            np.array([[1.0, 0.0, 0.0]]),
            "Singular matrix",
            id="zero-S-after-constraint",
        ),
        # the constraint's decomposition fails as on the written route
        pytest.param(
            _spd(4),
            np.array([[1.0, np.nan, 1.0, 1.0]]),
            "SVD did not converge",
            id="nan-in-A",
        ),
    ],
)
def test_numpys_errors_reach_the_caller(Q, A, message):
    with pytest.raises(np.linalg.LinAlgError, match=f"^{message}$"):
        precinv(Q, _constr(A), 0.0)


class _Spy:
    def __init__(self, fn):
        self.fn, self.calls = fn, 0

    def __call__(self, *args, **kwargs):
        self.calls += 1
        return self.fn(*args, **kwargs)


def _numpy_proxy():
    proxy = types.ModuleType("numpy_proxy")
    proxy.__getattr__ = lambda name: getattr(np, name)
    return proxy


Q_SPD = _spd(12)
A_TWO = _rng().standard_normal((2, 12))
BOTH, CONSTRAINED = ("plain", "constrained"), ("constrained",)


@pytest.mark.parametrize("route", ["plain", "constrained"])
@pytest.mark.parametrize(
    "target,name,spied,used_on",
    [
        pytest.param(module, "_nullspace", True, CONSTRAINED, id="_nullspace"),
        pytest.param(module, "_to_dense", True, BOTH, id="_to_dense"),
        pytest.param(np.linalg, "inv", True, BOTH, id="np.linalg.inv"),
        pytest.param(np.linalg, "svd", True, CONSTRAINED, id="np.linalg.svd"),
        pytest.param(module, "np", False, (), id="module-np"),
    ],
)
def test_replaced_functions_get_the_written_algorithm(
    monkeypatch, target, name, spied, used_on, route
):
    replacement = _Spy(getattr(target, name)) if spied else _numpy_proxy()
    monkeypatch.setattr(target, name, replacement)
    A = A_TWO if route == "constrained" else None
    got = precinv(Q_SPD, _constr(A))
    monkeypatch.undo()
    np.testing.assert_array_equal(got, written(Q_SPD, A))
    if route in used_on:
        assert replacement.calls >= 1


def test_without_scipys_lapack_the_written_algorithm_runs():
    proc = run_python(
        """
        import numpy as np
        from travex import precinv as m
        rng = np.random.default_rng(1)
        W = rng.standard_normal((30, 30))
        Q, A = W @ W.T + 30 * np.eye(30), np.ones((1, 30))
        U = np.linalg.svd(A)[2][1:].T
        S = (U.T @ (Q + np.trace(Q) * 1e-12 / 30 * np.eye(30))) @ U
        print(m.HAVE_SCIPY,
              np.array_equal(m.precinv(Q), np.linalg.inv(Q)),
              np.array_equal(m.precinv(Q, {"A": A}), (U @ np.linalg.inv(S)) @ U.T))
        """,
        hide=("scipy.linalg",),
    )
    assert proc.stdout.split() == ["True", "True", "True"]


def test_concurrent_calls_agree():
    # The factorisations run without the GIL: each call keeps to its own arrays.
    from concurrent.futures import ThreadPoolExecutor

    Q = besag(lattice(8, 10))
    A = {"A": np.ones((1, Q.shape[0]))}
    expected = [
        precinv(Q + k * np.eye(Q.shape[0]), A if k % 2 else None) for k in range(1, 9)
    ]
    with ThreadPoolExecutor(4) as pool:
        got = list(
            pool.map(
                lambda k: precinv(Q + k * np.eye(Q.shape[0]), A if k % 2 else None),
                range(1, 9),
            )
        )
    for g, e in zip(got, expected):
        np.testing.assert_array_equal(g, e)
