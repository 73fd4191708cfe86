import collections
import math
import re

import numpy as np
import pytest
from scipy.interpolate import UnivariateSpline

from helpers.graphs import besag, from_edges, lattice, path, ring
from helpers.messages import PC_OUTSIDE, wrong_type
from helpers.subproc import run_python
from travex import areaprior as ap

EPS = 1.4901161193847657e-10
MATRIX_LOGITS = np.concatenate([np.linspace(-15, 0, 40), np.arange(1, 13)])


def expit(x):
    return 1.0 / (1.0 + np.exp(-x))


def oracle_distances(W, phi, jitter=True):
    """d(phi) from the spectrum of the scaled structure matrix of a connected
    graph, with the log-determinants' jitter (matrix path) or without it
    (eigenvalue path), summed without cancellation."""
    sm = ap.scale_model_bym_internal(besag(W))
    Qs, n = sm["Q"], len(W)
    lam = np.linalg.eigvalsh(Qs)[1:]
    f = np.nanmean(sm["var"]) - 1.0
    md = np.mean(np.diag(Qs)) * EPS if jitter else 0.0
    out = []
    for p in phi:
        t = p / (1 - p)
        shift = t + (t * EPS if jitter else 0.0)
        bb = n * np.log1p(-p) + np.sum(np.log1p(shift / (lam + md)))
        aa = n * p * f
        out.append(math.sqrt(aa - bb) if aa >= bb else math.nan)
    return np.array(out)


def reference_table(phi_s, d, alpha=0.5, u=0.5, linear=False):
    """The second stage written out with numpy and scipy (or numpy alone)."""
    ok = np.isfinite(d)
    phi_s, d = phi_s[ok], d[ok]
    if len(d) > 6:
        phi_s, d = phi_s[6:], d[6:]
    theta = np.log(phi_s) - np.log1p(-phi_s)
    if linear:

        def logd(t):
            return np.interp(t, theta, np.log(d))

        def dlogd(t):
            return (logd(t + 1e-4) - logd(t - 1e-4)) / 2e-4

    else:
        logd = UnivariateSpline(theta, np.log(d), s=0)
        dlogd = logd.derivative(1)
    grid = np.linspace(theta.min(), theta.max(), 10000)
    d_grid = np.exp(logd(grid))
    lam = -np.log(1 - alpha) / np.exp(logd(np.log(u) - np.log1p(-u)))
    lp = np.log(lam) - lam * d_grid + np.log(np.abs(d_grid * dlogd(grid)))
    return grid, lp - np.log(np.trapezoid(np.exp(lp), grid))


class SplineRecorder:
    """Stands in for UnivariateSpline and keeps what the first fit saw."""

    def __init__(self):
        self.fits = []

    def __call__(self, x, y, **kw):
        self.fits.append((np.array(x), np.array(y)))
        return UnivariateSpline(x, y, **kw)

    def distances(self):
        theta, logd = self.fits[0]
        return expit(theta), np.exp(logd)


@pytest.fixture
def spline_recorder(monkeypatch):
    rec = SplineRecorder()
    monkeypatch.setattr(ap, "UnivariateSpline", rec)
    return rec


def replaced_det(monkeypatch, hook=None):
    """Puts a wrapper in place of sparse_det_bym: the grid then takes the
    one-factorisation-per-value route."""
    real = ap.sparse_det_bym

    def det(Q, **kw):
        if hook:
            hook(Q)
        return real(Q, **kw)

    monkeypatch.setattr(ap, "sparse_det_bym", det)


GRAPHS = {"ring": ring(14), "lattice": lattice(5, 6)}


@pytest.mark.parametrize("name", GRAPHS)
def test_matrix_path_distances_and_table(name, spline_recorder):
    W = GRAPHS[name]
    tab = ap.areaprior_phi(graph=W, alpha=0.5, return_as_table=True)
    phi, d = spline_recorder.distances()
    np.testing.assert_allclose(phi, expit(MATRIX_LOGITS[6:]), rtol=1e-15)
    np.testing.assert_allclose(d, oracle_distances(W, phi), rtol=1e-8)
    grid, lp = reference_table(
        expit(MATRIX_LOGITS), oracle_distances(W, expit(MATRIX_LOGITS))
    )
    np.testing.assert_allclose(tab["theta"], grid, rtol=1e-15)
    np.testing.assert_allclose(tab["logprior"], lp, rtol=1e-8, atol=1e-8)


@pytest.mark.parametrize("name", GRAPHS)
def test_eigenvalue_path_matches_matrix_path(name, spline_recorder):
    W = GRAPHS[name]
    sm = ap.scale_model_bym_internal(besag(W))
    ap.areaprior_phi(
        eigenvalues=np.linalg.eigvalsh(sm["Q"]),
        marginal_variances=sm["var"],
        rankdef=1,
        alpha=0.5,
        return_as_table=True,
    )
    ap.areaprior_phi(Q=besag(W), alpha=0.5, return_as_table=True)
    (th_e, logd_e), (th_m, logd_m) = spline_recorder.fits
    assert len(th_e) == 994 and th_e[0] == pytest.approx(-15 + 6 * 27 / 999)
    np.testing.assert_allclose(
        np.exp(logd_e), oracle_distances(W, expit(th_e), jitter=False), rtol=1e-8
    )
    # the jitter of the log-determinants matters only where d is tiny
    common = np.arange(0, 13)
    e = np.exp(logd_e[np.searchsorted(th_e, common - 1e-9)])
    m = np.exp(logd_m[np.searchsorted(th_m, common - 1e-9)])
    np.testing.assert_allclose(m, e, rtol=1e-8)


def table_for(W, **kw):
    return ap.areaprior_phi(graph=W, alpha=0.5, return_as_table=True, **kw)


def test_factorisation_route_and_threads(monkeypatch):
    W = lattice(4, 5)
    fast = table_for(W)
    pools = []

    class Pool(ap.ThreadPoolExecutor):
        def __init__(self, max_workers):
            pools.append(max_workers)
            super().__init__(max_workers=max_workers)

    monkeypatch.setattr(ap, "ThreadPoolExecutor", Pool)
    replaced_det(monkeypatch)
    tables = {}
    for threads in ("1", "4"):
        monkeypatch.setenv("TRAVEX_NUM_THREADS", threads)
        tables[threads] = table_for(W)
    assert pools == [4]
    np.testing.assert_array_equal(tables["1"]["logprior"], tables["4"]["logprior"])
    # each factorisation loses digits where d is tiny; elsewhere the routes agree
    upper = tables["1"]["theta"] > -5
    np.testing.assert_allclose(
        tables["1"]["logprior"][upper], fast["logprior"][upper], rtol=1e-5
    )


def test_worker_count_asked_once_and_pool_used_as_a_context(monkeypatch):
    W = ring(8)
    asked, used = [], []

    def num_threads():
        asked.append(1)
        return 3

    class Inner:
        def map(self, fn, values):
            used.append(len(values))
            return map(fn, values)

    class Pool:
        def __init__(self, max_workers):
            used.append(max_workers)

        def __enter__(self):
            return Inner()

        def __exit__(self, *exc):
            used.append(exc)
            return False

    monkeypatch.setattr(ap, "_get_num_threads", num_threads)
    monkeypatch.setattr(ap, "ThreadPoolExecutor", Pool)
    table_for(W)  # the one-spectrum route asks too, and opens no pool
    assert asked == [1] and used == []
    ap.areaprior_phi(**EIG, rankdef=1, alpha=0.5)
    assert asked == [1]
    replaced_det(monkeypatch)
    table_for(W)
    assert asked == [1, 1] and used == [3, 52, (None, None, None)]


@pytest.mark.parametrize(
    "constr, error",
    [
        pytest.param(lambda c: c, None, id="plain-dict"),
        pytest.param(
            lambda c: collections.OrderedDict(c),
            wrong_type("constr", "dict", "collections.OrderedDict"),
            id="ordered-dict",
        ),
        # the log-determinant asks for its own, and gets None again
        pytest.param(
            lambda c: None, "'NoneType' object is not subscriptable", id="none"
        ),
    ],
)
def test_constraints_handed_on_as_the_log_determinant_takes_them(
    monkeypatch, constr, error
):
    W = from_edges(7, [(0, 1), (1, 2), (3, 4), (4, 5), (5, 3)])
    real = ap.bym_constr_internal

    def bym_constr(Q, **kw):
        bc = real(Q, **kw)
        return {**bc, "constr": constr(bc["constr"])}

    monkeypatch.setattr(ap, "bym_constr_internal", bym_constr)
    if error:
        with pytest.raises(TypeError) as info:
            table_for(W)
        assert str(info.value) == error
        return
    got = table_for(W)
    replaced_det(monkeypatch)
    want = table_for(W)
    np.testing.assert_array_equal(got["theta"], want["theta"])
    np.testing.assert_allclose(got["logprior"], want["logprior"], atol=1e-3)


def test_threads_do_not_change_the_table(monkeypatch):
    W = ring(9)
    monkeypatch.setenv("TRAVEX_NUM_THREADS", "1")
    one = table_for(W)
    monkeypatch.setenv("TRAVEX_NUM_THREADS", "4")
    np.testing.assert_array_equal(one["logprior"], table_for(W)["logprior"])


def test_pool_reports_earliest_failure(monkeypatch):
    W = ring(8)
    trace0 = np.trace(ap.scale_model_bym_internal(besag(W))["Q"])

    def fail_late(M):
        t = (np.trace(M) - trace0) / len(M)
        if t > 100:
            raise ValueError("later")
        if t > 1:
            raise ValueError("late")

    replaced_det(monkeypatch, fail_late)
    monkeypatch.setenv("TRAVEX_NUM_THREADS", "4")
    with pytest.raises(ValueError) as info:
        table_for(W)
    assert str(info.value) == "late"


def test_table_normalised_and_prior_phi_agrees(monkeypatch):
    W = lattice(4, 4)
    tab = table_for(W)
    assert list(tab) == ["type", "theta", "logprior"] and tab["type"] == "table"
    assert tab["theta"].dtype == np.float64 and tab["theta"].shape == (10000,)
    assert np.all(np.diff(tab["theta"]) > 0)
    assert np.trapezoid(np.exp(tab["logprior"]), tab["theta"]) == pytest.approx(
        1, rel=1e-12
    )
    prior = ap.areaprior_phi(graph=W, alpha=0.5)
    idx = [0, 1234, 5000, 9999]
    phi = expit(tab["theta"][idx])
    expected = tab["logprior"][idx] - np.log(phi * (1 - phi))
    got = prior(phi)
    assert got.shape == (4,)
    np.testing.assert_allclose(got, expected, rtol=1e-9, atol=1e-9)
    one = prior(float(phi[2]))
    assert (
        isinstance(one, np.ndarray)
        and one.shape == ()
        and one == pytest.approx(expected[2])
    )


def test_without_scipy(monkeypatch, spline_recorder):
    W = lattice(4, 4)
    table_for(W)
    phi, d = spline_recorder.distances()
    for name in ("UnivariateSpline", "la"):
        monkeypatch.setattr(ap, name, None)
    monkeypatch.setattr(ap, "HAVE_SCIPY", False)
    tab = table_for(W)
    # fed the same distances (the six dropped ones play no part)
    grid, lp = reference_table(
        np.concatenate([np.full(6, 0.5), phi]),
        np.concatenate([np.ones(6), d]),
        linear=True,
    )
    np.testing.assert_allclose(tab["theta"], grid, rtol=1e-15)
    np.testing.assert_allclose(tab["logprior"], lp, rtol=1e-9, atol=1e-9)
    assert np.trapezoid(np.exp(tab["logprior"]), tab["theta"]) == pytest.approx(
        1, rel=1e-12
    )
    prior = ap.areaprior_phi(graph=W, alpha=0.5)
    phi = expit(tab["theta"][[10, 6000]])
    np.testing.assert_allclose(
        prior(phi), tab["logprior"][[10, 6000]] - np.log(phi * (1 - phi)), rtol=1e-12
    )
    beyond = expit(tab["theta"][-1] + 2.0)  # the end value of the table beyond the grid
    assert prior(beyond) == pytest.approx(
        tab["logprior"][-1] - np.log(beyond * (1 - beyond))
    )


def test_debug_transcript(capsys, monkeypatch):
    monkeypatch.setenv("TRAVEX_NUM_THREADS", "1")
    W = path(4)
    ap.areaprior_phi(graph=W, alpha=0.5, debug=True)
    lines = capsys.readouterr().out.splitlines()
    f = np.nanmean(ap.scale_model_bym_internal(besag(W))["var"]) - 1.0
    assert lines[0] == f"[areaprior_phi] n=4 rankdef=1 f={f:.6g}"
    assert len(lines) == 53
    num = r"(-?[0-9.e+-]+|nan)"
    for line, phi in zip(lines[1:], expit(MATRIX_LOGITS)):
        m = re.fullmatch(rf"phi=(\S+) aa={num} bb={num} d={num}", line)
        assert m and m[1] == f"{phi:.4f}" and m[2] == f"{4 * phi * f:.6g}", line
    ap.areaprior_phi(graph=W, alpha=0.5, debug=True, rankdef=3)
    assert capsys.readouterr().out.startswith(
        f"[areaprior_phi] n=4 rankdef=3 f={f:.6g}\n"
    )
    ap.areaprior_phi(
        eigenvalues=[0.0, 1.0, 2.0],
        marginal_variances=1.0,
        rankdef=1,
        alpha=0.5,
        debug=True,
    )
    assert capsys.readouterr().out == ""


def test_eigenvalues_in_any_order_and_shape():
    rng = np.random.default_rng(1)
    ev = np.concatenate([rng.uniform(0.2, 5.0, 11), [-1e-14]])
    ref = ap.areaprior_phi(
        eigenvalues=np.sort(np.maximum(ev, 0))[::-1],
        marginal_variances=1.0,
        rankdef=1,
        alpha=0.5,
        return_as_table=True,
    )
    tab = ap.areaprior_phi(
        eigenvalues=rng.permutation(ev).reshape(3, 4),
        marginal_variances=np.ones(12),
        rankdef=1.0,
        alpha=0.5,
        return_as_table=True,
    )
    np.testing.assert_array_equal(tab["logprior"], ref["logprior"])


def test_only_five_finite_distances_are_all_kept(monkeypatch):
    W = ring(6)
    trace0 = np.trace(ap.scale_model_bym_internal(besag(W))["Q"])

    def det(M, **kw):  # finite d only for the last five grid values
        t = (np.trace(M) - trace0) / len(M)
        return 0.0 if t == 0 else (-10 * t if t > 2000 else 1e9)

    monkeypatch.setattr(ap, "sparse_det_bym", det)
    tab = table_for(W)
    assert tab["theta"][0] == pytest.approx(8) and tab["theta"][-1] == pytest.approx(12)


def test_graph_argument_unchanged():
    W = ring(7)
    np.fill_diagonal(W, 3.0)
    W.flags.writeable = False
    before = W.copy()
    table_for(W)
    np.testing.assert_array_equal(W, before)


def test_disconnected_graph_with_islands():
    # two pieces and an isolated region: the constraints hold one row per piece
    W = from_edges(9, [(0, 1), (1, 2), (2, 0), (3, 4), (4, 5), (5, 6), (6, 3)])
    tab = table_for(W)
    assert np.isfinite(tab["logprior"]).all()
    assert np.trapezoid(np.exp(tab["logprior"]), tab["theta"]) == pytest.approx(
        1, rel=1e-12
    )


EIG = {"eigenvalues": [0.0, 1.0, 2.0], "marginal_variances": 1.0}


ONE_OF = "Give exactly one of `graph` or `Q` (unless using eigenvalues)."
LAMBDA = "`lambda_` must be positive."


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        pytest.param({}, ValueError, ONE_OF, id="nothing-given"),
        pytest.param(
            {"graph": ring(4), "Q": besag(ring(4))},
            ValueError,
            ONE_OF,
            id="graph-and-Q",
        ),
        pytest.param(
            {"eigenvalues": [1.0, 2.0]}, ValueError, ONE_OF, id="eigenvalues-alone"
        ),
        pytest.param(
            EIG,
            ValueError,
            "`rankdef` is required when providing eigenvalues.",
            id="rankdef-missing",
        ),
        pytest.param(
            {**EIG, "rankdef": 4},
            ValueError,
            "`rankdef` must lie between 0 and the number of eigenvalues.",
            id="rankdef-too-large",
        ),
        pytest.param(
            {**EIG, "rankdef": 1, "lambda_": 0}, ValueError, LAMBDA, id="lambda-zero"
        ),
        pytest.param(
            {**EIG, "rankdef": 1, "lambda_": -2.0},
            ValueError,
            LAMBDA,
            id="lambda-negative",
        ),
        pytest.param(
            {**EIG, "rankdef": 1, "lambda_": math.nan},
            ValueError,
            LAMBDA,
            id="lambda-nan",
        ),
        pytest.param(
            {**EIG, "rankdef": 1, "lambda_": math.inf},
            ValueError,
            "The prior table holds non-finite values.",
            id="lambda-inf",
        ),
        pytest.param(
            {**EIG, "rankdef": 1, "alpha": 1.0}, ValueError, PC_OUTSIDE, id="alpha-one"
        ),
        pytest.param(
            {**EIG, "rankdef": 1, "alpha": 0}, ValueError, PC_OUTSIDE, id="alpha-zero"
        ),
        pytest.param(
            {**EIG, "rankdef": 1, "u": 1.0}, ValueError, PC_OUTSIDE, id="u-one"
        ),
        pytest.param(
            {**EIG, "rankdef": 1, "u": 0.0}, ValueError, PC_OUTSIDE, id="u-zero"
        ),
        pytest.param(
            {"graph": ring(4), "scale_model": False},
            AssertionError,
            "",
            id="unscaled-graph",
        ),
        pytest.param(
            {"graph": ring(4), "adjust_for_con_comp": 0},
            AssertionError,
            "",
            id="unadjusted-graph",
        ),
        pytest.param(
            {"alpha": None},
            TypeError,
            wrong_type("alpha", "float", "NoneType"),
            id="alpha-none",
        ),
    ],
)
@pytest.mark.filterwarnings(
    "ignore:divide by zero:RuntimeWarning"
)  # logit of u = 0 or 1
def test_errors(kwargs, error, message):
    kwargs = {"alpha": 0.5, **kwargs}
    with pytest.raises(error) as info:
        ap.areaprior_phi(return_as_table=True, **kwargs)
    assert str(info.value) == message
    if error is AssertionError:
        assert info.value.args == ()


def test_call_errors():
    with pytest.raises(TypeError) as info:
        ap.areaprior_phi(ring(4), alpha=0.5)
    assert (
        str(info.value)
        == "areaprior_phi() takes exactly 0 positional arguments (1 given)"
    )
    with pytest.raises(TypeError) as info:
        ap.areaprior_phi(graph=ring(4))
    assert str(info.value) == "areaprior_phi() needs keyword-only argument alpha"
    # lambda_ given: alpha is not checked
    ap.areaprior_phi(**EIG, rankdef=1, alpha=2.0, lambda_=1.0)
    prior = ap.areaprior_phi(**EIG, rankdef=1, alpha=0.5)
    for bad in (0.0, 1.0, [0.5, 1.0], -math.inf, math.inf):
        with pytest.raises(ValueError) as info:
            prior(bad)
        assert str(info.value) == "phi must be in (0,1)."
    # NaN passes the range check: NaN where it stands, the others unchanged
    got = prior([0.5, math.nan])
    assert got[0] == prior(0.5) and math.isnan(got[1])


def test_flags_checked_under_optimisation():
    out = run_python(
        """
        import sys
        from travex import areaprior as ap
        assert sys.flags.optimize
        for flag in ("scale_model", "adjust_for_con_comp"):
            try:
                ap.areaprior_phi(graph=[[0, 1], [1, 0]], alpha=0.5, **{flag: False})
            except AssertionError as e:
                print(flag, e.args)
        """,
        env={"PYTHONOPTIMIZE": "1"},
    )
    assert out.stdout.splitlines() == ["scale_model ()", "adjust_for_con_comp ()"]


def test_without_scipy_installed():
    out = run_python(
        """
        import numpy as np
        from travex import areaprior as ap
        ring = np.roll(np.eye(6), 1, axis=1) + np.roll(np.eye(6), -1, axis=1)
        tab = ap.areaprior_phi(graph=ring, alpha=0.5, return_as_table=True)
        print(ap.HAVE_SCIPY, round(np.trapezoid(np.exp(tab["logprior"]), tab["theta"]), 9))
        print(round(ap.sparse_det_bym([[1, -1], [-1, 1]]), 9))
        """,
        hide=("scipy",),
    )
    assert out.stdout.splitlines() == ["False 1.0", "0.693147181"]
