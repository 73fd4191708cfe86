import math

import numpy as np
import pytest

from helpers.graphs import besag, lattice, random_graph
from travex import areaprior as ap

EPS = 1.4901161193847657e-10


def oracle(Q, k):
    """Sum of log(lambda + delta) over the nonzero eigenvalues of a Besag
    matrix with k components (each constant vector is a null vector)."""
    ev = np.linalg.eigvalsh(Q)[k:]
    delta = np.mean(np.diag(Q)) * EPS
    return math.fsum(np.log(ev + delta))


def random_besag(seed):
    rng = np.random.default_rng(seed)
    sizes = (
        [int(rng.integers(20, 60))] if seed % 2 else list(rng.integers(2, 25, size=4))
    )
    W = random_graph(rng, sizes)
    W *= rng.uniform(0.5, 2.0, size=W.shape)  # weights, kept symmetric
    W = np.triu(W) + np.triu(W).T
    return besag(W), len(sizes)


@pytest.fixture(
    params=[pytest.param(True, id="scipy"), pytest.param(False, id="numpy")]
)
def factoriser(request, monkeypatch):
    if not request.param:
        monkeypatch.setattr(ap, "HAVE_SCIPY", False)
    return request.param


@pytest.mark.parametrize("seed", range(6))
def test_against_eigenvalues(seed, factoriser):
    Q, k = random_besag(seed)
    got = ap.sparse_det_bym(Q)
    assert type(got) is float
    assert got == pytest.approx(oracle(Q, k), rel=1e-10)


def test_scipy_and_numpy_agree(monkeypatch):
    Q = besag(lattice(6, 7))
    with_scipy = ap.sparse_det_bym(Q)
    monkeypatch.setattr(ap, "la", None)  # flag alone is not enough: la is consulted too
    assert ap.sparse_det_bym(Q) == pytest.approx(with_scipy, rel=1e-13)


def test_small_examples(factoriser):
    Q = [[1, -1], [-1, 1]]
    assert ap.sparse_det_bym(Q) == pytest.approx(math.log(2 + EPS), rel=1e-15)
    assert ap.sparse_det_bym(Q, log=False) == pytest.approx(2 + EPS, rel=1e-15)
    # no edges: no constraint rows, R = 0, the retry adds 1e-12
    assert ap.sparse_det_bym(np.zeros((3, 3))) == pytest.approx(
        3 * math.log(1e-12), rel=1e-14
    )
    P = np.array([[4.0, 1.0], [1.0, 3.0]])
    expected = math.log(np.linalg.det(P + 3.5 * EPS * np.eye(2)))
    assert ap.sparse_det_bym(P, constr={"A": np.zeros((0, 2))}) == pytest.approx(
        expected
    )


def test_rankdef_and_adjust_are_inert(monkeypatch):
    Q, _ = random_besag(2)
    ref = ap.sparse_det_bym(Q)
    assert {ap.sparse_det_bym(Q, rankdef=r) for r in (None, 0, 5)} == {ref}
    constr = ap.bym_constr_internal(Q)["constr"]
    monkeypatch.setattr(
        ap, "bym_constr_internal", None
    )  # not called when constr is given
    assert (
        ap.sparse_det_bym(Q, adjust_for_con_comp=False, constr={"A": constr["A"]})
        == ref
    )


def test_failures(monkeypatch):
    with pytest.raises(np.linalg.LinAlgError) as info:  # the retry fails too
        ap.sparse_det_bym(-np.eye(3), constr={"A": np.zeros((0, 3))})
    assert str(info.value) == "Matrix is not positive definite"
    with pytest.raises(KeyError) as info:
        ap.sparse_det_bym(np.eye(2), constr={"e": np.zeros(0)})
    assert str(info.value) == "'A'"
    with pytest.raises(OverflowError) as info:
        ap.sparse_det_bym(np.eye(3) * 1e300, constr={"A": np.zeros((0, 3))}, log=False)
    assert str(info.value) == "math range error"

    class NotLinAlg:
        LinAlgError = np.linalg.LinAlgError

        @staticmethod
        def cho_factor(R, lower):
            raise ValueError("boom")

    monkeypatch.setattr(ap, "la", NotLinAlg)
    with pytest.raises(ValueError) as info:  # only LinAlgError is retried
        ap.sparse_det_bym(np.eye(2))
    assert str(info.value) == "boom"


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda Q, bc: ap._connected_components_from_Q(Q), id="components"),
        pytest.param(
            lambda Q, bc: ap.bym_constr_internal(Q, adjust_for_con_comp=False),
            id="constr",
        ),
        pytest.param(lambda Q, bc: ap.sparse_det_bym(Q), id="det"),
        pytest.param(
            lambda Q, bc: ap.sparse_det_bym(Q, constr=bc["constr"]), id="det-constr"
        ),
        pytest.param(lambda Q, bc: ap.scale_model_bym(Q), id="scale"),
        pytest.param(
            lambda Q, bc: ap.scale_model_bym_internal(Q, adjust_for_con_comp=False),
            id="scale-block",
        ),
        pytest.param(lambda Q, bc: ap.areaprior_Q(Q), id="besag"),
    ],
)
def test_read_only_inputs_unchanged(call):
    Q, _ = random_besag(3)
    bc = ap.bym_constr_internal(Q)
    for a in (Q, bc["constr"]["A"]):
        a.flags.writeable = False
    before = Q.copy(), bc["constr"]["A"].copy()
    call(Q, bc)
    np.testing.assert_array_equal(Q, before[0])
    np.testing.assert_array_equal(bc["constr"]["A"], before[1])
