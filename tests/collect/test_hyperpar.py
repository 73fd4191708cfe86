"""Hyperparameter summaries and marginals on the user's and the internal scale:
the two groups, the file layouts of each column, values matched to columns by
label, and damaged files that leave only their own entry out."""

import numpy as np
import pandas as pd
import pytest

from helpers.results_dir import (
    hyperparameter_dir,
    write_bytes,
    write_float64s,
    write_vector_blocks,
)
from travex import collect

KEYS = [
    "summary.hyperpar",
    "marginals.hyperpar",
    "internal.summary.hyperpar",
    "internal.marginals.hyperpar",
]
NAN = float("nan")
DENSITY = np.array([[0.0, 0.1], [1.0, 0.7], [2.0, 0.2]])


def _collect(results):
    got = collect._collect_hyperpar(str(results))
    assert list(got) == KEYS
    return got


def _frame(rows, index, columns):
    return pd.DataFrame(np.asarray(rows, dtype=float), index=index, columns=columns)


def test_no_hyperparameter_folder(tmp_path):
    hyperparameter_dir(tmp_path, "random.effect1", tag="x", mean_sd=(1, 2))
    assert _collect(tmp_path) == dict.fromkeys(KEYS)


def test_both_groups(tmp_path):
    hyperparameter_dir(
        tmp_path,
        "hyperparameter 1 000000",
        tag="log prec",
        mean_sd=(1.0, 0.5),
        quantiles={0.025: 0.1, 0.975: 1.9},
        mode=0.9,
        cdf={0.0: 0.3},
        density=DENSITY,
    )
    hyperparameter_dir(
        tmp_path,
        "hyperparameter 1 000000 user-scale",
        tag="prec",
        mean_sd=(3.0, 1.5),
        quantiles={0.025: 1.1, 0.975: 6.7},
        mode=2.5,
        density=DENSITY[:2],
    )
    got = _collect(tmp_path)
    pd.testing.assert_frame_equal(
        got["internal.summary.hyperpar"],
        _frame(
            [[1.0, 0.5, 0.1, 1.9, 0.9, 0.3]],
            ["log prec"],
            ["mean", "sd", "0.025quant", "0.975quant", "mode", "0cdf"],
        ),
    )
    pd.testing.assert_frame_equal(
        got["summary.hyperpar"],
        _frame(
            [[3.0, 1.5, 1.1, 6.7, 2.5]],
            ["prec"],
            ["mean", "sd", "0.025quant", "0.975quant", "mode"],
        ),
    )
    pd.testing.assert_frame_equal(
        got["internal.marginals.hyperpar"]["log prec"],
        pd.DataFrame(DENSITY, columns=["x", "y"]),
    )
    assert list(got["marginals.hyperpar"]) == ["prec"]


def test_only_user_scale(tmp_path):
    hyperparameter_dir(tmp_path, "hyperparameter 1 user-scale", tag="p", mean_sd=(1, 2))
    got = _collect(tmp_path)
    assert got["internal.summary.hyperpar"] is None
    assert got["internal.marginals.hyperpar"] is None
    assert got["marginals.hyperpar"] is None  # no density file
    assert list(got["summary.hyperpar"].index) == ["p"]


def test_folders_in_character_order(tmp_path):
    for k in (2, 10, 1):
        hyperparameter_dir(tmp_path, f"hyperparameter{k}", tag=f"h{k}", mean_sd=(k, 0))
    got = _collect(tmp_path)["internal.summary.hyperpar"]
    assert list(got.index) == ["h1", "h10", "h2"]
    assert list(got["mean"]) == [1.0, 10.0, 2.0]


def test_file_named_like_a_folder_and_missing_files(tmp_path):
    write_bytes(tmp_path / "hyperparameter 0", b"not a folder")
    (tmp_path / "hyperparameter 1").mkdir()
    got = _collect(tmp_path)
    pd.testing.assert_frame_equal(
        got["internal.summary.hyperpar"],
        _frame(
            [[NAN, NAN], [NAN, NAN]], ["missing NAME", "missing NAME"], ["mean", "sd"]
        ),
    )
    assert got["internal.marginals.hyperpar"] is None


# ---- the files of one folder ---------------------------------------------------------


def _row(tmp_path, **files):
    """The one internal row made from the raw float64 files given."""
    hyperparameter_dir(
        tmp_path,
        "hyperparameter 1",
        tag="h",
        raw={f"{name}.dat": values for name, values in files.items()},
    )
    table = _collect(tmp_path)["internal.summary.hyperpar"]
    return dict(zip(table.columns, table.iloc[0]))


@pytest.mark.parametrize(
    "summary, mean_sd",
    [
        pytest.param([1, 0.5, 0.1], (0.5, 0.1), id="three-values"),
        pytest.param([1, 0.5, 0.1, 7], (0.5, 0.1), id="four-values"),
        pytest.param([0.5, 0.1], (0.5, 0.1), id="two-values"),
        pytest.param([0.5], (NAN, NAN), id="one-value"),
        pytest.param([], (NAN, NAN), id="empty"),
        pytest.param(b"\0" * 12, (NAN, NAN), id="damaged"),
    ],
)
def test_mean_and_sd(tmp_path, summary, mean_sd):
    row = _row(tmp_path, summary=summary)
    np.testing.assert_array_equal([row["mean"], row["sd"]], mean_sd)


@pytest.mark.parametrize(
    "quantiles, expected",
    [
        pytest.param(
            [0, 3, 0.025, 1.0, 0.5, 2.0, 0.975, 3.0],
            {"0.025quant": 1.0, "0.5quant": 2.0, "0.975quant": 3.0},
            id="engine-layout",
        ),
        pytest.param(
            [0.025, 1.0, 0.5, 2.0],
            {"0.025quant": 1.0, "0.5quant": 2.0},
            id="plain-pairs",
        ),
        pytest.param([0.025, 1.0, 0.5], {"0.025quant": 1.0}, id="odd-last-dropped"),
        pytest.param(
            [0, 2, 0.975, 3.0, 0.025, 1.0],
            {"0.025quant": 1.0, "0.975quant": 3.0},
            id="put-in-level-order",
        ),
        pytest.param([0.1234567, 4.0], {"0.123457quant": 4.0}, id="six-digits"),
        pytest.param(
            [0, 1, 0.5, 1.0, 0.5, 2.0], {"0.5quant": 2.0}, id="level-twice-later-wins"
        ),
    ],
)
def test_quantile_columns(tmp_path, quantiles, expected):
    row = _row(tmp_path, summary=[0, 1.0, 0.1], quantiles=quantiles)
    assert list(row)[2:] == list(expected)
    assert [row[k] for k in expected] == list(expected.values())


def test_cdf_columns_after_the_mode(tmp_path):
    row = _row(
        tmp_path,
        summary=[0, 1.0, 0.1],
        cdf=[0, 2, 2.0, 0.9, -1.0, 0.1],
        mode=[0, 1, 0, 0.75],
        quantiles=[0, 1, 0.5, 1.0],
    )
    assert row == {
        "mean": 1.0,
        "sd": 0.1,
        "0.5quant": 1.0,
        "mode": 0.75,
        "-1cdf": 0.1,
        "2cdf": 0.9,
    }


@pytest.mark.parametrize(
    "mode, expected",
    [
        pytest.param([0, 1, 5.0, 0.75], 0.75, id="engine-layout"),
        pytest.param([5.0, 0.75], 0.75, id="plain-pair"),
        pytest.param([0, 1.4, 5.0, 0.75], 0.75, id="count-rounded"),
        pytest.param([0, 2, 5.0, 0.75, 6.0, 0.5], 2.0, id="more-pairs-first-pair"),
        pytest.param([0, float("nan"), 5.0, 0.75], None, id="count-nan"),
        pytest.param([0, float("inf"), 5.0, 0.75], None, id="count-infinite"),
        pytest.param([0.75], None, id="single-value"),
    ],
)
def test_mode(tmp_path, mode, expected):
    row = _row(tmp_path, summary=[0, 1.0, 0.1], mode=mode)
    assert row.get("mode") == expected


# ---- values matched to columns by label ----------------------------------------------


def test_rows_with_other_columns_keep_their_labels(tmp_path):
    hyperparameter_dir(
        tmp_path,
        "hyperparameter 1",
        tag="a",
        mean_sd=(1, 0.1),
        quantiles={0.025: 0.5, 0.975: 1.5},
    )
    hyperparameter_dir(
        tmp_path, "hyperparameter 2", tag="b", mean_sd=(2, 0.2), mode=1.9
    )
    hyperparameter_dir(
        tmp_path,
        "hyperparameter 3",
        tag="c",
        mean_sd=(3, 0.3),
        quantiles={0.025: 2.5, 0.5: 3.0, 0.975: 3.5},
        mode=2.9,
        cdf={1.0: 0.01},
    )
    got = _collect(tmp_path)["internal.summary.hyperpar"]
    pd.testing.assert_frame_equal(
        got,
        _frame(
            [
                [1, 0.1, 0.5, NAN, 1.5, NAN, NAN],
                [2, 0.2, NAN, NAN, NAN, 1.9, NAN],
                [3, 0.3, 2.5, 3.0, 3.5, 2.9, 0.01],
            ],
            ["a", "b", "c"],
            ["mean", "sd", "0.025quant", "0.5quant", "0.975quant", "mode", "1cdf"],
        ),
    )


# ---- marginals -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "tags, keys",
    [
        pytest.param(["h", "h", "h"], ["h", "h.1", "h.2"], id="three-times"),
        pytest.param(["h", "h.1", "h"], ["h", "h.1", "h.2"], id="suffix-taken"),
    ],
)
def test_repeated_tags_keep_every_row_and_density(tmp_path, tags, keys):
    for k, tag in enumerate(tags):
        hyperparameter_dir(
            tmp_path,
            f"hyperparameter {k}",
            tag=tag,
            mean_sd=(k, 0),
            density=DENSITY[: k + 1],
        )
    got = _collect(tmp_path)
    assert list(got["internal.summary.hyperpar"]["mean"]) == [0.0, 1.0, 2.0]
    assert list(got["internal.summary.hyperpar"].index) == tags
    marginals = got["internal.marginals.hyperpar"]
    assert list(marginals) == keys
    for k, key in enumerate(keys):
        expected = pd.DataFrame(DENSITY[: k + 1], columns=["x", "y"])
        pd.testing.assert_frame_equal(marginals[key], expected)


@pytest.mark.parametrize(
    "make, shape",
    [
        pytest.param(lambda p: write_float64s(p, []), (0, 0), id="empty"),
        pytest.param(lambda p: write_bytes(p, b"\0" * 12), None, id="damaged"),
        pytest.param(
            lambda p: write_vector_blocks(p, [(0, [[0, 1]]), (1, [[0, 2]])]),
            (1, 5),
            id="two-blocks",
        ),
    ],
)
def test_marginal_density_files(tmp_path, make, shape):
    folder = hyperparameter_dir(tmp_path, "hyperparameter 1", tag="h", mean_sd=(1, 0))
    hyperparameter_dir(tmp_path, "hyperparameter 2", tag="g", density=DENSITY)
    make(folder / "marginal-densities.dat")
    got = _collect(tmp_path)["internal.marginals.hyperpar"]
    if shape is None:
        assert list(got) == ["g"]
    else:
        assert list(got) == ["h", "g"] and got["h"].shape == shape


def test_listing_error_reaches_the_caller(tmp_path):
    with pytest.raises(FileNotFoundError):
        collect._collect_hyperpar(str(tmp_path / "missing"))
