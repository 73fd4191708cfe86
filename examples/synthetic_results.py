"""A synthetic results folder in the engine's layout, for the demo.

The engine that fits models is not part of this package, so the demo cannot
run it. This module stands in for its output: it fits a Gaussian linear
regression by least squares and writes the estimates as the engine lays out
its results folder (per-effect folders of little-endian float64 files, vector
blocks for quantiles, modes and marginal densities, the misc folder, the mode
files and the ".ok" marker). The numbers are least-squares ones, not the
engine's; only the layout is the engine's.
"""

from pathlib import Path

import numpy as np

from travex import sections

PROBS = (0.025, 0.5, 0.975)
Z = (-1.959963984540054, 0.0, 1.959963984540054)  # standard-normal quantiles of PROBS
PRECISION_TAG = "Precision for the Gaussian observations"


def _floats(path, values):
    """A float64 vector file: the values, 8 bytes each, no header."""
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(np.asarray(values, dtype="<f8").ravel().tobytes())


def _text(path, lines):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("".join(f"{line}\n" for line in lines), encoding="utf-8")


def _blocks(path, blocks):
    """Vector blocks: for each list of (x, y) pairs, its number, the pair
    count, then x1, y1, x2, y2, ..."""
    flat = []
    for k, pairs in enumerate(blocks):
        pairs = np.asarray(pairs, dtype=float).reshape(-1, 2)
        flat += [k, len(pairs), *pairs.ravel()]
    _floats(path, flat)


def _normal_density(mean, sd, points=21):
    x = mean + sd * np.linspace(-4, 4, points)
    return np.column_stack(
        [x, np.exp(-0.5 * ((x - mean) / sd) ** 2) / (sd * np.sqrt(2 * np.pi))]
    )


def _effect(folder, means, sds, tag=None, densities=True):
    """A per-effect folder: summary rows (index, mean, sd), quantile and mode
    blocks, marginal densities and the symmetric Kullback-Leibler column."""
    if tag is not None:
        _text(folder / "TAG", [tag])
    n = len(means)
    _floats(folder / "summary.dat", np.column_stack([np.arange(n), means, sds]))
    _blocks(
        folder / "quantiles.dat",
        [[(p, m + z * s) for p, z in zip(PROBS, Z)] for m, s in zip(means, sds)],
    )
    _blocks(folder / "mode.dat", [[(0.0, m)] for m in means])
    _floats(folder / "symmetric-kld.dat", np.column_stack([np.arange(n), np.zeros(n)]))
    if densities:
        _blocks(
            folder / "marginal-densities.dat",
            [_normal_density(m, s) for m, s in zip(means, sds)],
        )


def _hyperparameter(folder, tag, mean, sd, exp=False):
    """A hyperparameter folder: the summary, quantiles and mode in the
    engine's "0, count, pairs" form, one marginal density. Normal with `mean`
    and `sd`, or with `exp` the log-normal of its exponential (a precision
    whose logarithm is normal)."""
    quantiles = [mean + z * sd for z in Z]
    summary, mode, density = (mean, sd), mean, _normal_density(mean, sd)
    if exp:
        quantiles = np.exp(quantiles)
        summary = (
            np.exp(mean + sd**2 / 2),
            np.exp(mean + sd**2 / 2) * np.sqrt(np.expm1(sd**2)),
        )
        mode = np.exp(mean - sd**2)
        density = np.column_stack(
            [np.exp(density[:, 0]), density[:, 1] / np.exp(density[:, 0])]
        )
    _text(folder / "TAG", [tag])
    _floats(folder / "summary.dat", [0.0, *summary])
    _floats(
        folder / "quantiles.dat",
        [0.0, len(PROBS), *np.ravel(list(zip(PROBS, quantiles)))],
    )
    _floats(folder / "mode.dat", [0.0, 1.0, 0.0, mode])
    _blocks(folder / "marginal-densities.dat", [density])


def _records(values, extra=None):
    """A per-observation file: the count n, then (index, value[, extra]) rows."""
    n = len(values)
    columns = [np.arange(n), values] + ([] if extra is None else [extra])
    return np.r_[n, np.column_stack(columns).ravel()]


def write_synthetic_results(entry, y, x):
    """Fits y = b0 + b1 x + noise by least squares and writes the results
    folder entry/omba.model/results.files; returns the least-squares numbers
    the folder holds."""
    y, x = np.asarray(y, dtype=float), np.asarray(x, dtype=float)
    n = y.size
    X = np.column_stack([np.ones(n), x])
    beta, *_ = np.linalg.lstsq(X, y, rcond=None)
    fitted = X @ beta
    s2 = float(np.sum((y - fitted) ** 2) / (n - 2))
    cov = s2 * np.linalg.inv(X.T @ X)
    se = np.sqrt(np.diag(cov))
    fitted_sd = np.sqrt(np.einsum("ij,jk,ik->i", X, cov, X))
    log_tau, log_tau_sd = -np.log(s2), np.sqrt(2.0 / (n - 2))

    res = Path(entry) / "omba.model" / "results.files"
    res.mkdir(parents=True, exist_ok=True)
    (res / ".ok").write_bytes(b"")
    for k, (tag, b, s) in enumerate(zip(["(Intercept)", "x"], beta, se), 1):
        _effect(res / f"fixed.effect{k:08d}", [b], [s], tag=tag)
    for name in ("predictor", "predictor-user-scale"):
        _effect(res / name, fitted, fitted_sd, densities=False)
    _floats(res / "predictor" / "size.dat", [n, n, n, 1, 1])
    _hyperparameter(
        res / "hyperparameter 1 000000",
        "Log p" + PRECISION_TAG[1:],
        log_tau,
        log_tau_sd,
    )
    _hyperparameter(
        res / "hyperparameter 1 000000 user-scale",
        PRECISION_TAG,
        log_tau,
        log_tau_sd,
        exp=True,
    )

    # criteria from the Gaussian likelihood at the estimates
    var = s2 + fitted_sd**2
    dens = np.exp(-0.5 * (y - fitted) ** 2 / var) / np.sqrt(2 * np.pi * var)
    deviance = float(np.sum((y - fitted) ** 2) / s2 + n * np.log(2 * np.pi * s2))
    _floats(res / "dic" / "dic.dat", [deviance + 3, deviance, 3.0, deviance + 6])
    _floats(res / "cpo" / "cpo.dat", _records(dens))
    _floats(
        res / "cpo" / "pit.dat",
        _records(0.5 + 0.4 * np.tanh((y - fitted) / np.sqrt(var))),
    )
    _floats(res / "po" / "po.dat", _records(dens, fitted_sd**2 / var))
    _floats(
        res / "marginal-likelihood" / "marginal-likelihood.dat",
        [-deviance / 2 - 2.0, -deviance / 2 - 1.5],
    )

    # offsets, modes and the misc folder of the one hyperparameter
    _floats(res / "totaloffset" / "totaloffset.dat", np.zeros(n))
    _floats(res / ".theta_mode", [1.0, log_tau])
    _floats(res / ".x_mode", np.r_[n + 2, fitted, beta])
    _text(res / ".gitid", ["synthetic results of examples/synthetic_results.py"])
    misc = res / "misc"
    _text(misc / "theta-tags", ["Log p" + PRECISION_TAG[1:]])
    _floats(misc / "covmat-hyper-internal.dat", [1.0, log_tau_sd**2])
    _floats(misc / "covmat-eigenvalues.dat", [1.0, log_tau_sd**2])
    _floats(misc / "covmat-eigenvectors.dat", [1.0, 1.0])
    sections.omba_write_kavlet_file([log_tau_sd], str(misc / "stdev_corr_pos.dat"))
    sections.omba_write_kavlet_file([log_tau_sd], str(misc / "stdev_corr_neg.dat"))
    _text(misc / "log-posterior-mode.dat", [f"{-deviance / 2:.6f}"])
    _text(misc / "mode-status.dat", ["0"])
    return {"beta": beta, "se": se, "precision": 1 / s2, "log_precision": log_tau}
