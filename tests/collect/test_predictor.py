"""The linear predictor and fitted values: which files of "predictor" and
"predictor-user-scale" make the two tables, their column order and row names,
the marginals and their names, the size record, and what a missing or broken
file leaves."""

import numpy as np
import pandas as pd
import pytest

from helpers.messages import wrong_type
from helpers.results_dir import (
    effect_dir,
    write_bytes,
    write_float64s,
    write_level_blocks,
    write_mode,
    write_vector_blocks,
)
from travex import collect

KEYS = [
    "summary.linear.predictor",
    "marginals.linear.predictor",
    "summary.fitted.values",
    "marginals.fitted.values",
    "size.linear.predictor",
]


def _summary(means, sds=None):
    """summary.dat rows (index, mean, sd)."""
    means = np.asarray(means, dtype=float)
    sds = means / 10 if sds is None else np.asarray(sds, dtype=float)
    return np.column_stack([np.arange(means.size), means, sds])


def _size(n, ntotal=None, nrep=1):
    ntotal = n if ntotal is None else ntotal
    return [n, n, ntotal, 1, nrep]


def _names(prefix, count):
    return [f"{prefix}{k:03d}" for k in range(1, count + 1)]


def _collect(results):
    got = collect._collect_predictor(str(results))
    assert list(got) == KEYS
    return got


# ---- what takes part -----------------------------------------------------------------


def test_no_folders_give_all_none(tmp_path):
    assert _collect(tmp_path) == dict.fromkeys(KEYS)


def test_folder_without_summary_is_ignored_whole(tmp_path):
    levels = [0.5]
    for name in ("predictor", "predictor-user-scale"):
        folder = effect_dir(tmp_path, name, size=_size(2), kld=[[0, 1.0], [1, 2.0]])
        write_level_blocks(folder / "quantiles.dat", levels, [[1.0], [2.0]])
        write_vector_blocks(
            folder / "marginal-densities.dat", [(0, [[0, 1]]), (1, [[0, 1]])]
        )
    assert _collect(tmp_path) == dict.fromkeys(KEYS)


def test_summary_and_size_only(tmp_path):
    effect_dir(
        tmp_path,
        "predictor",
        summary=[[3, 0.5, 0.1], [4, 0.7, 0.2]],
        size=[2, 2, 2, 1, 1],
    )
    got = _collect(tmp_path)
    expected = pd.DataFrame(
        [[0.5, 0.1], [0.7, 0.2]],
        columns=["mean", "sd"],
        index=["Predictor.001", "Predictor.002"],
    )
    pd.testing.assert_frame_equal(got["summary.linear.predictor"], expected)
    assert got["size.linear.predictor"] == {
        "n": 2,
        "N": 2,
        "Ntotal": 2,
        "ngroup": 1,
        "nrep": 1,
    }
    assert got["marginals.linear.predictor"] is None
    assert got["summary.fitted.values"] is None
    assert got["marginals.fitted.values"] is None


# ---- columns -------------------------------------------------------------------------


def test_columns_in_label_order_with_their_values(tmp_path):
    rows = 3
    quantiles = np.arange(9.0).reshape(rows, 3)  # levels as stored: 0.975, 0.025, 0.5
    cdf = np.arange(6.0).reshape(rows, 2) + 100  # levels as stored: 2, -1
    modes = np.array([7.0, 8.0, 9.0])
    for name in ("predictor", "predictor-user-scale"):
        folder = effect_dir(
            tmp_path,
            name,
            summary=_summary([1, 2, 3]),
            size=_size(rows),
            kld=[[0, 0.1], [1, 0.2], [2, 0.3]],
        )
        write_level_blocks(folder / "quantiles.dat", [0.975, 0.025, 0.5], quantiles)
        write_level_blocks(folder / "cdf.dat", [2, -1], cdf)
        write_mode(folder / "mode.dat", modes)
    got = _collect(tmp_path)
    base = np.column_stack(
        [[1.0, 2, 3], [0.1, 0.2, 0.3], quantiles[:, [1, 2, 0]], modes, cdf[:, [1, 0]]]
    )
    columns = [
        "mean",
        "sd",
        "0.025quant",
        "0.5quant",
        "0.975quant",
        "mode",
        "-1cdf",
        "2cdf",
    ]
    linear = got["summary.linear.predictor"]
    assert list(linear.columns) == columns + ["kld"]
    np.testing.assert_array_equal(
        linear.to_numpy(), np.column_stack([base, [0.1, 0.2, 0.3]])
    )
    fitted = got["summary.fitted.values"]  # never a kld column
    assert list(fitted.columns) == columns
    assert list(fitted.index) == _names("fitted.Predictor.", rows)
    np.testing.assert_array_equal(fitted.to_numpy(), base)


@pytest.mark.parametrize(
    "pairs, expected",
    [
        pytest.param([[0, 0.25]], [0.25, 0.25, 0.25], id="one-pair-repeated"),
        pytest.param([[0, 1.0], [1, 2.0], [2, 3.0]], [1.0, 2.0, 3.0], id="one-per-row"),
        pytest.param([[0, 1.0], [1, 2.0]], None, id="other-count-no-column"),
    ],
)
def test_kld_column(tmp_path, pairs, expected):
    effect_dir(
        tmp_path, "predictor", summary=_summary([1, 2, 3]), size=_size(3), kld=pairs
    )
    table = _collect(tmp_path)["summary.linear.predictor"]
    if expected is None:
        assert list(table.columns) == ["mean", "sd"]
    else:
        assert table["kld"].tolist() == expected


@pytest.mark.parametrize(
    "summary",
    [
        pytest.param(b"", id="empty"),
        pytest.param(np.arange(4.0).tobytes(), id="not-rows-of-three"),
    ],
)
def test_summary_without_rows_still_reads_the_other_files(tmp_path, summary):
    folder = effect_dir(tmp_path, "predictor", size=_size(0), kld=[[0, 0.5]])
    write_bytes(folder / "summary.dat", summary)
    got = _collect(tmp_path)
    table = got["summary.linear.predictor"]
    assert table.shape == (0, 3) and list(table.columns) == ["mean", "sd", "kld"]
    assert got["size.linear.predictor"]["n"] == 0


# ---- row names -----------------------------------------------------------------------


def test_two_part_predictor_names(tmp_path):
    for name in ("predictor", "predictor-user-scale"):
        effect_dir(
            tmp_path,
            name,
            summary=_summary([1, 2, 3, 4, 5]),
            size=_size(3, ntotal=5, nrep=2),
        )
    got = _collect(tmp_path)
    assert list(got["summary.linear.predictor"].index) == (
        _names("APredictor.", 2) + _names("Predictor.", 3)
    )
    assert list(got["summary.fitted.values"].index) == (
        _names("fitted.APredictor.", 2) + _names("fitted.Predictor.", 3)
    )


def test_wide_numbers_are_not_padded(tmp_path):
    effect_dir(
        tmp_path, "predictor", summary=_summary(np.arange(1000.0)), size=_size(1000)
    )
    index = _collect(tmp_path)["summary.linear.predictor"].index
    assert list(index[[0, 98, 99, 999]]) == [
        "Predictor.001",
        "Predictor.099",
        "Predictor.100",
        "Predictor.1000",
    ]


@pytest.mark.parametrize(
    "size, names",
    [
        pytest.param(None, [], id="no-size-file"),
        pytest.param(
            _size(2, ntotal=3), _names("Predictor.", 3), id="more-names-than-rows"
        ),
    ],
)
def test_names_that_do_not_fit_give_the_fallback_dict(tmp_path, size, names):
    effect_dir(tmp_path, "predictor", summary=_summary([1, 2]), size=size)
    table = _collect(tmp_path)["summary.linear.predictor"]
    assert list(table) == ["values", "_rownames", "_colnames"]
    np.testing.assert_array_equal(table["values"], [[1.0, 0.1], [2.0, 0.2]])
    assert table["_rownames"] == names and table["_colnames"] == ["mean", "sd"]


def test_no_size_file_and_no_rows_give_an_empty_table(tmp_path):
    effect_dir(tmp_path, "predictor", summary=np.zeros((0, 3)))
    table = _collect(tmp_path)["summary.linear.predictor"]
    assert isinstance(table, pd.DataFrame) and table.shape == (0, 2)


def test_fitted_values_without_predictor_folder(tmp_path):
    folder = effect_dir(tmp_path, "predictor-user-scale", summary=_summary([1, 2]))
    write_vector_blocks(
        folder / "marginal-densities.dat",
        [(k, [[k, 1.0], [k + 1, 2.0]]) for k in range(3)],
    )
    got = _collect(tmp_path)
    assert got["size.linear.predictor"] is None
    assert got["summary.fitted.values"]["_rownames"] == []
    marginals = got["marginals.fitted.values"]
    assert list(marginals) == _names("fitted.Predictor.", 3)
    assert marginals["fitted.Predictor.003"].to_dict("list") == {
        "x": [2.0, 3.0],
        "y": [1.0, 2.0],
    }


def test_size_counts_beyond_any_data_are_not_spelled_out(tmp_path):
    # A corrupt size.dat asking for 10^15 names: the table cannot take them
    # (fallback dict), and the names stop a bounded way past the rows.
    effect_dir(tmp_path, "predictor", summary=_summary([1, 2]), size=_size(1e15))
    got = _collect(tmp_path)
    names = got["summary.linear.predictor"]["_rownames"]
    assert got["size.linear.predictor"]["Ntotal"] == 10**15
    assert names[:2] == _names("Predictor.", 2) and 2 < len(names) <= 2 + 2**20


# ---- marginals -----------------------------------------------------------------------


def _marginal_blocks(count):
    return [(k, [[k, 0.5], [k + 0.5, 0.25]]) for k in range(count)]


@pytest.mark.parametrize(
    "size, blocks, names",
    [
        pytest.param(
            _size(4, ntotal=4),
            6,
            _names("Predictor.", 6),
            id="one-part-named-per-block",
        ),
        pytest.param(
            _size(4, ntotal=6), 4, _names("Predictor.", 4), id="one-part-n-names"
        ),
        pytest.param(
            _size(3, ntotal=5, nrep=2),
            5,
            _names("APredictor.", 2) + _names("Predictor.", 3),
            id="two-part",
        ),
        pytest.param(
            _size(3, ntotal=5, nrep=2),
            3,
            _names("APredictor.", 2) + ["Predictor.001"],
            id="two-part-fewer-blocks",
        ),
        # More blocks than names: the extra blocks go on with the Predictor numbers.
        pytest.param(
            _size(1, ntotal=2, nrep=2),
            4,
            ["APredictor.001"] + _names("Predictor.", 3),
            id="two-part-more-blocks",
        ),
    ],
)
def test_marginal_names(tmp_path, size, blocks, names):
    folder = effect_dir(tmp_path, "predictor", summary=_summary([1.0]), size=size)
    write_vector_blocks(folder / "marginal-densities.dat", _marginal_blocks(blocks))
    marginals = _collect(tmp_path)["marginals.linear.predictor"]
    assert list(marginals) == names
    for k, frame in enumerate(marginals.values()):
        pd.testing.assert_frame_equal(
            frame, pd.DataFrame({"x": [k, k + 0.5], "y": [0.5, 0.25]}, dtype=float)
        )


def test_fitted_marginals_take_the_predictor_size_record(tmp_path):
    effect_dir(
        tmp_path,
        "predictor",
        summary=_summary([1, 2, 3]),
        size=_size(2, ntotal=3, nrep=2),
    )
    folder = effect_dir(tmp_path, "predictor-user-scale", summary=_summary([1, 2, 3]))
    write_vector_blocks(folder / "marginal-densities.dat", _marginal_blocks(3))
    got = _collect(tmp_path)
    assert list(got["marginals.fitted.values"]) == [
        "fitted.APredictor.001",
        "fitted.Predictor.001",
        "fitted.Predictor.002",
    ]
    assert got["marginals.linear.predictor"] is None


@pytest.mark.parametrize(
    "data", [pytest.param(b"", id="empty"), pytest.param(None, id="missing")]
)
def test_no_marginal_blocks_give_none(tmp_path, data):
    folder = effect_dir(tmp_path, "predictor", summary=_summary([1.0]), size=_size(1))
    if data is not None:
        write_bytes(folder / "marginal-densities.dat", data)
    assert _collect(tmp_path)["marginals.linear.predictor"] is None


# ---- errors that reach the caller ----------------------------------------------------


@pytest.mark.parametrize("file", ["summary.dat", "marginal-densities.dat"])
def test_float64_files_of_a_broken_length_raise(tmp_path, file):
    folder = effect_dir(tmp_path, "predictor", summary=_summary([1.0]), size=_size(1))
    write_bytes(folder / file, b"\x00" * 20)
    with pytest.raises(ValueError) as e:
        _collect(tmp_path)
    assert str(e.value) == "buffer size must be a multiple of element size"


def test_results_dir_must_be_a_str(tmp_path):
    with pytest.raises(TypeError) as e:
        collect._collect_predictor(tmp_path)
    assert str(e.value) == wrong_type("results_dir", "str", "PosixPath")


def test_readers_are_looked_up_at_call_time(tmp_path, monkeypatch):
    folder = effect_dir(tmp_path, "predictor", summary=_summary([1, 2]), size=_size(2))
    write_float64s(folder / "symmetric-kld.dat", [0, 1.5])

    def reversed_columns(mat, colnames):
        return mat[:, ::-1], colnames[::-1]

    monkeypatch.setattr(collect, "_ensure_quant_mode_columns", reversed_columns)
    monkeypatch.setattr(collect, "_omba_num", lambda x: [f"<{k}>" for k in x])
    table = _collect(tmp_path)["summary.linear.predictor"]
    assert list(table.columns) == ["kld", "sd", "mean"]
    assert list(table.index) == ["Predictor.<1>", "Predictor.<2>"]
    assert table["mean"].tolist() == [1.0, 2.0]
