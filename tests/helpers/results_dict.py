"""Results dicts shaped like the one the collect module returns, for the writers
that carry a previous fit into a new one (mode and update sections).

Every key is present in the collector's order; what a results folder did not
hold is None, as the collector leaves it.
"""

import numpy as np

# The misc folder's entries, in the collector's order.
MISC_KEYS = [
    "cov.intern",
    "cor.intern",
    "cov.intern.eigenvalues",
    "cov.intern.eigenvectors",
    "reordering",
    "theta.tags",
    "log.posterior.mode",
    "stdev.corr.negative",
    "stdev.corr.positive",
    "lincomb.derived.correlation.matrix",
    "lincomb.derived.covariance.matrix",
    "opt.directions",
    "mode.status",
    "nfunc",
    "warnings",
    "opt.trace",
    "configs",
    "to.theta",
    "from.theta",
]

_BLOCKS_BEFORE_MISC = [
    "names.fixed",
    "summary.fixed",
    "marginals.fixed",
    "summary.lincomb",
    "marginals.lincomb",
    "size.lincomb",
    "summary.lincomb.derived",
    "marginals.lincomb.derived",
    "size.lincomb.derived",
    "mlik",
    "cpo",
    "gcpo",
    "po",
    "waic",
    "residuals",
    "model.random",
    "summary.random",
    "marginals.random",
    "size.random",
    "summary.linear.predictor",
    "marginals.linear.predictor",
    "summary.fitted.values",
    "marginals.fitted.values",
    "size.linear.predictor",
    "summary.hyperpar",
    "marginals.hyperpar",
    "internal.summary.hyperpar",
    "internal.marginals.hyperpar",
    "offset.linear.predictor",
    "model.spde2.blc",
    "summary.spde2.blc",
    "marginals.spde2.blc",
    "size.spde2.blc",
    "model.spde3.blc",
    "summary.spde3.blc",
    "marginals.spde3.blc",
    "size.spde3.blc",
    "logfile",
]


# Every key of a full results dict, in the collector's order.
RESULT_KEYS = _BLOCKS_BEFORE_MISC + [
    "misc",
    "dic",
    "mode",
    "joint.hyper",
    "nhyper",
    "version",
    "Q",
    "graph",
    "model.matrix",
    "ok",
    "cpu.intern",
]


def misc_dict(entries=None):
    """A misc dict: every key None but those in `entries` (keyed by their dotted names)."""
    misc = dict.fromkeys(MISC_KEYS)
    for key, value in (entries or {}).items():
        assert key in misc, key
        misc[key] = value
    return misc


def results_dict(theta=(), x=(), misc=None):
    """A results dict with the mode vectors `theta` and `x` (float64 arrays, as
    read from the mode files) and the misc dict `misc` (None: no misc folder)."""
    res = dict.fromkeys(_BLOCKS_BEFORE_MISC)
    res["cpo"] = {"cpo": None, "pit": None, "failure": None}
    res["gcpo"] = dict.fromkeys(["gcpo", "kld", "mean", "sd", "groups"])
    res["residuals"] = {"deviance.residuals": None}
    res["logfile"] = []
    theta = np.asarray(theta, dtype=float)
    tags = {
        k: None if misc is None else misc.get(k)
        for k in ("theta.tags", "mode.status", "log.posterior.mode")
    }
    res.update(
        {
            "misc": misc,
            "dic": None,
            "mode": {"theta": theta, "x": np.asarray(x, dtype=float), **tags},
            "joint.hyper": None,
            "nhyper": int(theta.size),
            "version": {"omba.call": None, "R.OMBA": None},
            "Q": None,
            "graph": None,
            "model.matrix": None,
            "ok": True,
            "cpu.intern": None,
        }
    )
    return res


def assert_same(a, b, where="result"):
    """`a` and `b` hold the same values: dicts with the same keys in the same
    order, lists, arrays (NaN equal to NaN, same dtype), data frames and
    series (exactly, labels included), sparse matrices (same entries), and
    plain values."""
    import pandas as pd
    import scipy.sparse

    assert type(a) is type(b), f"{where}: {type(a).__name__} != {type(b).__name__}"
    if isinstance(a, dict):
        assert list(a) == list(b), f"{where}: keys {list(a)} != {list(b)}"
        for key in a:
            assert_same(a[key], b[key], f"{where}[{key!r}]")
    elif isinstance(a, (list, tuple)):
        assert len(a) == len(b), f"{where}: length {len(a)} != {len(b)}"
        for k, (x, y) in enumerate(zip(a, b)):
            assert_same(x, y, f"{where}[{k}]")
    elif isinstance(a, np.ndarray):
        assert a.dtype == b.dtype and a.shape == b.shape, where
        assert np.array_equal(a, b, equal_nan=a.dtype.kind in "fc"), where
    elif isinstance(a, pd.DataFrame):
        pd.testing.assert_frame_equal(a, b, check_exact=True, obj=where)
    elif isinstance(a, pd.Series):
        pd.testing.assert_series_equal(a, b, check_exact=True, obj=where)
    elif scipy.sparse.issparse(a):
        assert a.shape == b.shape and (a != b).nnz == 0, where
    elif isinstance(a, float) and np.isnan(a):
        assert np.isnan(b), where
    else:
        assert a == b, where
