"""collect_omba_results over a full results folder with one file missing or
damaged: the values that file leaves in the results dict, every other value
as the full folder gives it, and the damaged files that end the call."""

import math

import numpy as np
import pandas as pd
import pytest

from helpers.results_dict import assert_same
from helpers.results_dir import results_dir, write_bytes, write_full_results
from travex import collect

NAN = math.nan
MISSING = None
PLUS3 = "plus3"  # three bytes appended: no whole number of float64 values
ZERO_SIZE = {"n": 0, "N": 0, "Ntotal": 0, "ngroup": 0, "nrep": 0}
HYPER_KEYS = [
    "summary.hyperpar",
    "marginals.hyperpar",
    "internal.summary.hyperpar",
    "internal.marginals.hyperpar",
]


def _f64(*values):
    return np.asarray(values, dtype="<f8").tobytes()


def _no_rows(index):
    return pd.DataFrame(np.empty((0, 3)), index=index, columns=["mean", "sd", "kld"])


def _plain(frame, rownames):
    """The dict that stands in for a summary table without fitting row names."""
    return {
        "values": frame.to_numpy(),
        "_rownames": rownames,
        "_colnames": list(frame.columns),
    }


@pytest.fixture
def full(tmp_path):
    """A full results folder: (its path, the results dict it gives)."""
    results = results_dir(tmp_path)
    write_full_results(results)
    return results, collect.collect_omba_results(str(results))


def _damage(results, file, data):
    path = results / file
    if data is MISSING:
        path.unlink()
    elif data == PLUS3:
        write_bytes(path, path.read_bytes() + b"xyz")
    else:
        write_bytes(path, data)


def _take(res, path):
    """Removes and returns the value under the key path `path`."""
    *head, last = path
    for key in head:
        res = res[key]
    return res.pop(last)


# Each row: a file, what is done to it, and the values it leaves, by key path;
# a callable gets the full folder's value there.
@pytest.mark.parametrize(
    "file, data, expected",
    [
        pytest.param(
            ".theta_mode",
            MISSING,
            {
                ("mode", "theta"): np.empty(0),
                ("nhyper",): 0,
                ("joint.hyper",): None,
                **{(key,): None for key in HYPER_KEYS},
            },
            id="no-theta-mode",
        ),
        pytest.param(".x_mode", PLUS3, {("mode", "x"): np.empty(0)}, id="x-mode"),
        pytest.param(
            "random.effect00000001/size.dat",
            MISSING,
            {("size.random", "idx"): ZERO_SIZE},
            id="random-size",
        ),
        pytest.param(
            "lincomb.all/size.dat", PLUS3, {("size.lincomb",): ZERO_SIZE}, id="size"
        ),
        pytest.param(
            "fixed.effect00000002/marginal-densities.dat",
            MISSING,
            {
                ("marginals.fixed", "x"): pd.DataFrame(
                    np.full((3, 2), NAN), columns=["x", "y"]
                )
            },
            id="fixed-marginal",
        ),
        pytest.param(
            "random.effect00000001/summary.dat",
            MISSING,
            {
                ("summary.random", "idx"): _no_rows(pd.Index([], dtype=object)),
                ("marginals.random",): None,
            },
            id="random-summary",
        ),
        pytest.param(
            "spde2.blc1/summary.dat",
            b"",
            {("summary.spde2.blc", "s2"): None},
            id="spde-summary-empty",
        ),
        pytest.param(
            "lincomb.all/summary.dat",
            MISSING,
            {
                ("summary.lincomb",): _no_rows(pd.RangeIndex(0)),
                ("marginals.lincomb",): lambda full: dict(
                    zip(["index.1", "index.2"], full.values())
                ),
            },
            id="lincomb-summary",
        ),
        pytest.param(
            "spde3.blc1/MODEL",
            MISSING,
            {("model.spde3.blc",): ["NoModelName"]},
            id="model",
        ),
        pytest.param(
            "predictor/size.dat",
            MISSING,
            {
                ("size.linear.predictor",): ZERO_SIZE,
                ("summary.linear.predictor",): lambda full: _plain(full, []),
                ("summary.fitted.values",): lambda full: _plain(full, []),
            },
            id="predictor-size",
        ),
        pytest.param(
            "misc/covmat-hyper-internal.dat",
            _f64(3, 1, 2, 3, 4),
            {("misc", "cov.intern"): None, ("misc", "cor.intern"): None},
            id="covariance-dimension",
        ),
        pytest.param(
            "dic/sign.dat",
            MISSING,
            {("residuals", "deviance.residuals"): None},
            id="dic-sign",
        ),
        pytest.param(
            "gcpo/gcpo.dat",
            PLUS3,
            {("gcpo",): dict.fromkeys(["gcpo", "kld", "mean", "sd", "groups"])},
            id="gcpo",
        ),
    ],
)
def test_a_missing_or_damaged_file_leaves_its_gap(full, file, data, expected):
    results, before = full
    _damage(results, file, data)
    after = collect.collect_omba_results(str(results))
    for path, value in expected.items():
        got, was = _take(after, path), _take(before, path)
        assert_same(got, value(was) if callable(value) else value, str(path))
    assert_same(after, before)


@pytest.mark.parametrize(
    "file, data, kind, message",
    [
        pytest.param(
            f"{folder}/{name}",
            PLUS3,
            ValueError,
            "buffer size must be a multiple of element size",
            id=f"{folder}-{name}",
        )
        for folder in ("predictor", "predictor-user-scale", "lincomb.all")
        for name in ("summary.dat", "marginal-densities.dat")
        if (folder, name) != ("lincomb.all", "marginal-densities.dat")
    ]
    + [
        pytest.param(
            "predictor-user-scale/marginal-densities.dat",
            _f64(0, NAN, 1, 2),
            ValueError,
            "cannot convert float NaN to integer",
            id="nan-count",
        ),
        pytest.param(
            "predictor/marginal-densities.dat",
            _f64(0, 2.0**24 + 2, 1, 2),
            ValueError,
            "vector block declares 16777218 pairs but only 2 values remain; "
            "refusing to pad more than 16777216 missing values",
            id="count-beyond-the-padding",
        ),
        pytest.param(
            "predictor-user-scale/marginal-densities.dat",
            _f64(0, math.inf, 1, 2),
            OverflowError,
            "cannot convert float infinity to integer",
            id="infinite-count",
        ),
    ],
)
def test_damaged_files_that_end_the_call(full, file, data, kind, message):
    results, _ = full
    _damage(results, file, data)
    with pytest.raises(kind) as e:
        collect.collect_omba_results(str(results))
    assert str(e.value) == message
