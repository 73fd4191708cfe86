"""The package's Python stand-ins: graph reader, survival response, scaling, models db."""

import re
import struct

import numpy as np
import pytest

from travex.control_defaults import control_omba, control_vb
from travex.models import OMBAModels
from travex.read_graph import OmbaGraph, omba_read_graph
from travex.scale_model import scale_model_internal
from travex.surv import is_omba_surv, omba_surv


def _binary_graph(*ints):
    return struct.pack(f"<{len(ints)}i", *ints)


GRAPH_CASES = [
    pytest.param(b"3\n\n  1 2 2 3  \n2 1 1\n", 3, [[2, 3], [1], []], id="blank-lines"),
    pytest.param(b"3 1 1 2\n", 3, [[], [], [1]], id="first-line-is-node-line"),
    pytest.param(b"3\n2 3 1\n", 3, [[], [1], []], id="short-line-takes-present"),
    pytest.param(b"3\n5\n1 1 2\n", 3, [[2], [], []], id="one-token-line-skipped"),
    pytest.param(b"2\n1 1 2\n1 0\n", 2, [[], []], id="later-line-replaces"),
    pytest.param(b"2\n7 1 1\n1 1 2\n", 2, [[2], []], id="node-outside-ignored"),
    pytest.param(b"2\n1 3 2 2 2\n", 2, [[2], []], id="repeats-dropped"),
    pytest.param(b"2\n1 1 2 x y\n", 2, [[2], []], id="extra-tokens-ignored"),
    pytest.param(b"0  \n", 0, [], id="no-nodes"),
    pytest.param(
        _binary_graph(-1, 3, 1, 2, 2, 3, 2, 0, 3, 1, 1),
        3,
        [[2, 3], [], [1]],
        id="binary",
    ),
]

MALFORMED_GRAPHS = [
    pytest.param(b"", "{p}: empty graph file", id="empty"),
    pytest.param(b"\n  \n", "{p}: empty graph file", id="blank-only"),
    pytest.param(b"3\n1 1 two\n", "{p}: not an integer: 'two'", id="not-an-integer"),
    pytest.param(
        b"3\n1 1 4\n",
        "{p}: node 1 lists neighbour 4 outside 1..3",
        id="neighbour-out-of-range",
    ),
    pytest.param(
        b"3\n2 1 0\n", "{p}: node 2 lists neighbour 0 outside 1..3", id="neighbour-zero"
    ),
    pytest.param(
        b"3\n1 -1 2\n", "{p}: negative neighbour count -1", id="negative-count"
    ),
    pytest.param(b"-2 \n", "{p}: negative node count -2", id="negative-n"),
    pytest.param(
        _binary_graph(-1, 2, 1, 2, 2),
        "{p}: truncated binary graph file",
        id="binary-truncated",
    ),
    pytest.param(
        _binary_graph(-1, 1) + b"\x01",
        "{p}: truncated binary graph file",
        id="binary-odd-length",
    ),
    pytest.param(
        _binary_graph(-1, 1, 1, 0, 9),
        "{p}: trailing data after the last node",
        id="binary-trailing",
    ),
]


@pytest.mark.parametrize("content,n,nbs", GRAPH_CASES)
def test_read_graph(tmp_path, content, n, nbs):
    path = tmp_path / "g.graph"
    path.write_bytes(content)
    assert omba_read_graph(str(path)) == OmbaGraph(n, nbs)


@pytest.mark.parametrize("content,message", MALFORMED_GRAPHS)
def test_read_graph_malformed(tmp_path, content, message):
    path = tmp_path / "g.graph"
    path.write_bytes(content)
    with pytest.raises(ValueError, match="^" + re.escape(message.format(p=path)) + "$"):
        omba_read_graph(path)


def test_surv_keeps_fields_as_given_and_is_recognised():
    time = [1.0, float("nan")]
    s = omba_surv(time=time, event=[1, 7])
    assert s == {"time": time, "lower": None, "upper": None, "event": [1, 7]}
    assert s["time"] is time
    assert is_omba_surv(s)


@pytest.mark.parametrize(
    "obj",
    [
        pytest.param(dict(omba_surv(time=[1.0])), id="plain-dict"),
        pytest.param(np.array([1.0]), id="array"),
        pytest.param(None, id="none"),
        pytest.param("time", id="text"),
    ],
)
def test_is_omba_surv_refuses_other_objects(obj):
    assert not is_omba_surv(obj)


def _ring_structure(n):
    W = np.zeros((n, n))
    for i in range(n):
        W[i, (i + 1) % n] = W[(i + 1) % n, i] = 1.0
    return np.diag(W.sum(axis=1)) - W


@pytest.mark.parametrize(
    "sparse",
    [
        pytest.param(False, id="dense"),
        pytest.param(True, id="sparse"),
    ],
)
def test_scale_model_ring_has_unit_geometric_mean(sparse):
    scipy_sparse = pytest.importorskip("scipy.sparse")
    n = 7
    Q0 = _ring_structure(n)
    Q = scipy_sparse.csr_matrix(Q0) if sparse else Q0.copy()
    res = scale_model_internal(
        Q, constr={"A": np.ones((1, n)), "e": np.zeros(1)}, eps=1.5e-8
    )
    Qs = res["Q"].toarray() if sparse else res["Q"]
    assert type(res["Q"]) is type(Q) and Qs.shape == (n, n)
    assert np.exp(np.mean(np.log(res["var"]))) == pytest.approx(1.0, rel=1e-12)
    # Under a sum-to-zero constraint the generalised inverse of a ring is its pseudo-inverse.
    np.testing.assert_allclose(np.diag(np.linalg.pinv(Qs)), res["var"], rtol=1e-6)
    np.testing.assert_allclose(Qs, Q0 * (Qs[0, 0] / Q0[0, 0]), rtol=1e-12)
    np.testing.assert_array_equal(Q.toarray() if sparse else Q, Q0)


@pytest.mark.parametrize(
    "Q,constr,message",
    [
        pytest.param(
            np.ones((2, 3)),
            None,
            "Q must be a square matrix; got shape (2, 3).",
            id="not-square",
        ),
        pytest.param(
            _ring_structure(3),
            {"A": np.ones((1, 4)), "e": np.zeros(1)},
            "constr['A'] must have 3 columns; got shape (1, 4).",
            id="constraint-width",
        ),
        pytest.param(
            -np.eye(2),
            None,
            "Cannot scale Q: its constrained marginal variances are not all positive and finite.",
            id="negative-variance",
        ),
    ],
)
def test_scale_model_refuses(Q, constr, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        scale_model_internal(Q, constr=constr)


@pytest.mark.parametrize(
    "family,link,expected",
    [
        pytest.param("Poisson ", "default", "log", id="poisson-trimmed"),
        pytest.param("binomial", "PROBIT", "probit", id="probit-lowered"),
        pytest.param("gaussian", None, "identity", id="gaussian-none"),
        pytest.param("weibullsurv", "default", "log", id="weibullsurv"),
    ],
)
def test_validate_link_function(family, link, expected):
    assert OMBAModels().validate_link_function(family, link) == expected


@pytest.mark.parametrize(
    "family,link,message",
    [
        pytest.param(
            "poisson",
            "probit",
            "Link 'probit' is not available for family 'poisson'; "
            "choose one of: log, logoffset, special1.",
            id="link-unavailable",
        ),
        pytest.param(
            "nofamily",
            "default",
            "Unknown likelihood family: 'nofamily'",
            id="unknown-family",
        ),
    ],
)
def test_validate_link_function_refuses(family, link, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        OMBAModels().validate_link_function(family, link)


def test_validate_link_simple_function():
    db = OMBAModels()
    assert db.validate_link_simple_function("binomial", " CLogLog ") == "cloglog"
    assert db.validate_link_simple_function("binomial", "default") == "logit"
    assert db.validate_link_simple_function("gaussian", "logit") is None


@pytest.mark.parametrize(
    "model,kind,expected",
    [
        pytest.param("rw2d", "latent", {"constr": True, "nrow_ncol": True}, id="rw2d"),
        pytest.param("iid", "latent", {"constr": False, "nrow_ncol": False}, id="iid"),
        pytest.param(
            "besag", "latent", {"constr": True, "nrow_ncol": False}, id="besag"
        ),
        pytest.param("nomodel", "latent", None, id="unknown-model"),
        pytest.param("", "latent", None, id="empty-name"),
        pytest.param("iid", "group", {"hyper": {}}, id="iid-group"),
        pytest.param("nomodel", "group", None, id="unknown-group"),
    ],
)
def test_model_properties(model, kind, expected):
    assert (
        OMBAModels().get_model_properties(model, kind, stop_on_error=True) == expected
    )


def test_group_hyper_is_new_on_every_call():
    db = OMBAModels()
    first = db.get_model_properties("ar1", "group", stop_on_error=False)["hyper"]["rho"]
    first["to.theta"] = "changed"
    again = db.get_model_properties("ar1", "group", stop_on_error=False)["hyper"]["rho"]
    assert again["to.theta"] == "function (x) <<NEWLINE>>log((1 + x)/(1 - x))"


def test_unknown_kind_follows_stop_on_error():
    db = OMBAModels()
    assert db.get_model_properties("iid", "other", stop_on_error=False) is None
    message = "Unknown model kind: 'other' (expected 'latent' or 'group')."
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        db.get_model_properties("iid", "other", stop_on_error=True)


def test_control_defaults_are_new_on_every_call():
    for make in (control_omba, control_vb):
        first = make()
        expected = dict(first)
        first.clear()
        assert make() == expected
    vb = control_vb()
    vb["f.enable.limit"].append(0)
    assert control_vb()["f.enable.limit"] == [30, 25, 1024, 768]
