import numpy as np
import pytest

from helpers.graphs import besag, from_edges, lattice, ring
from travex import areaprior as ap
from travex import scale_model

SCALING_EPS = 1.4901161193847656e-08


@pytest.mark.parametrize(
    "graph, expected",
    [
        pytest.param(
            [[0, 1, 0], [1, 0, 1], [0, 1, 0]],
            [[1, -1, 0], [-1, 2, -1], [0, -1, 1]],
            id="path-list",
        ),
        pytest.param(
            np.array([[5.0, 1.0], [1.0, 5.0]]),
            [[1, -1], [-1, 1]],
            id="float-diagonal-ignored",
        ),
        pytest.param(
            np.array([[5, 1], [1, 5]]), [[1, -1], [-1, 1]], id="int-diagonal-ignored"
        ),
        pytest.param(
            from_edges(3, [(0, 1)]),
            [[1, -1, 0], [-1, 1, 0], [0, 0, 0]],
            id="isolated-node",
        ),
        pytest.param(
            np.array([[0.0, 0.5], [2.0, 0.0]]),
            [[0.5, -0.5], [-2.0, 2.0]],
            id="weights-kept",
        ),
    ],
)
def test_areaprior_Q(graph, expected):
    before = np.array(graph, copy=True)
    Q = ap.areaprior_Q(graph)
    assert Q.dtype == np.float64
    np.testing.assert_array_equal(Q, expected)
    np.testing.assert_array_equal(graph, before)  # the caller's diagonal is kept


def test_areaprior_Q_read_only():
    W = ring(5)
    np.fill_diagonal(W, 7.0)
    W.flags.writeable = False
    np.testing.assert_array_equal(ap.areaprior_Q(W), besag(W))


class Recorder:
    def __init__(self):
        self.calls = []

    def __call__(self, Q, **kw):
        self.calls.append((Q, kw))
        return scale_model.scale_model_internal(Q, **kw)


@pytest.fixture
def recorder(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(ap, "scale_model_internal", rec)
    return rec


def assert_sum_to_zero(constr, m):
    assert list(constr) == ["A", "e"]
    assert constr["A"].dtype == np.float64 and constr["A"].shape == (1, m)
    assert (constr["A"] == 1).all()
    assert constr["e"].dtype == np.float64 and constr["e"].tolist() == [0.0]


def generalised_variances(Q):
    """Marginal variances under one sum-to-zero constraint on a connected graph."""
    return np.diag(np.linalg.pinv(Q))


def test_global_procedure_calls_and_scales(recorder):
    Q = besag(lattice(4, 5))
    res = ap.scale_model_bym_internal(Q)
    ((arg, kw),) = recorder.calls
    assert arg is Q and list(kw) == ["constr", "eps"]
    assert type(kw["eps"]) is float and kw["eps"] == SCALING_EPS
    assert_sum_to_zero(kw["constr"], 20)
    assert np.exp(np.mean(np.log(generalised_variances(res["Q"])))) == pytest.approx(
        1, rel=1e-6
    )
    np.testing.assert_array_equal(ap.scale_model_bym(Q), res["Q"])


def test_block_procedure_calls_and_scales(recorder):
    # regions 0 and 4 have no neighbours; the block is the ring on 1, 2, 3, 5
    W = from_edges(6, [(1, 2), (2, 3), (3, 5), (5, 1)])
    Q = ap.areaprior_Q(W)
    Q.flags.writeable = False
    res = ap.scale_model_bym_internal(Q, eps=1e-9, adjust_for_con_comp=False)
    ((arg, kw),) = recorder.calls
    np.testing.assert_array_equal(arg, Q[np.ix_([1, 2, 3, 5], [1, 2, 3, 5])])
    assert kw["eps"] == 1e-9
    assert_sum_to_zero(kw["constr"], 4)
    assert list(res) == ["Q", "var"]
    assert np.isnan(res["var"][[0, 4]]).all()
    assert not res["Q"][[0, 4]].any() and not res["Q"][:, [0, 4]].any()
    block = res["Q"][np.ix_([1, 2, 3, 5], [1, 2, 3, 5])]
    assert np.exp(np.mean(np.log(generalised_variances(block)))) == pytest.approx(
        1, rel=1e-6
    )
    expected_var = scale_model.scale_model_internal(arg, **kw)["var"]
    np.testing.assert_array_equal(res["var"][[1, 2, 3, 5]], expected_var)


def test_block_procedure_without_positive_diagonal(recorder):
    Q = np.zeros((3, 3), dtype=int)
    res = ap.scale_model_bym_internal(Q, adjust_for_con_comp=False)
    assert recorder.calls == []
    assert res["Q"].dtype == np.float64 and not res["Q"].any()
    assert np.isnan(res["var"]).all() and res["var"].shape == (3,)


def test_global_result_type(monkeypatch):
    monkeypatch.setattr(ap, "scale_model_internal", lambda Q, constr, eps: None)
    assert ap.scale_model_bym_internal(np.eye(2)) is None
    monkeypatch.setattr(ap, "scale_model_internal", lambda Q, constr, eps: [Q])
    with pytest.raises(TypeError) as info:
        ap.scale_model_bym_internal(np.eye(2))
    assert str(info.value) == "Expected dict, got list"


@pytest.mark.parametrize(
    "result, error, message",
    [
        pytest.param({"other": 1}, KeyError, "'Q'", id="no-Q"),
        pytest.param({"Q": np.eye(3)}, KeyError, "'var'", id="no-var"),
        pytest.param(
            {"Q": np.eye(3), "var": np.ones(5)},
            ValueError,
            "shape mismatch: value array of shape (5,) could not be broadcast to "
            "indexing result of shape (3,)",
            id="var-too-long",
        ),
    ],
)
def test_only_the_block_procedure_reads_the_result(monkeypatch, result, error, message):
    monkeypatch.setattr(ap, "scale_model_internal", lambda Q, constr, eps: result)
    Q = besag(lattice(1, 3))
    assert ap.scale_model_bym_internal(Q) is result
    with pytest.raises(error) as info:
        ap.scale_model_bym_internal(Q, adjust_for_con_comp=False)
    assert str(info.value) == message
