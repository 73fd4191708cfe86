"""Fixed-effect, linear-combination and random-effect collectors: tables equal
to the values written, labels, marginal tables, what missing or damaged files
leave out, and repeated names."""

import math
import re
import types

import numpy as np
import pandas as pd
import pytest

from helpers.results_dir import effect_dir, results_dir, write_bytes, write_counted
from travex import binary, collect

NAN = math.nan
Z = collect._Z_FALLBACK
NOT_WHOLE = b"\x00" * 12  # no whole number of float64 values
NAN_COUNT = np.array([0.0, NAN, 1.0, 2.0]).tobytes()  # a block count that is no number
ZERO_SIZE = {"n": 0, "N": 0, "Ntotal": 0, "ngroup": 0, "nrep": 0}


def table(columns, rows, index=None):
    """A float64 summary table as the collectors build it."""
    values = np.asarray(rows, dtype=float).reshape(-1, len(columns))
    return pd.DataFrame(values, columns=columns, index=index)


def xy(pairs):
    values = np.asarray(pairs, dtype=float).reshape(-1, 2)
    return pd.DataFrame(values, columns=["x", "y"])


def nan_xy(rows=3):
    return xy(np.full((rows, 2), NAN))


def assert_frames(got, expected):
    """Dicts of tables (or None) equal key by key, in order, value by value."""
    if expected is None or isinstance(expected, pd.DataFrame):
        assert type(got) is type(expected)
        if expected is not None:
            pd.testing.assert_frame_equal(got, expected, check_exact=True)
        return
    assert list(got) == list(expected)
    for key in expected:
        assert_frames(got[key], expected[key])


@pytest.fixture
def results(tmp_path):
    return results_dir(tmp_path)


# ---- fixed effects -------------------------------------------------------------------


def test_fixed_without_effects(results):
    effect_dir(results, "random.effect00000001", tag="u", summary=[1, 2, 3])
    effect_dir(results, "lincomb.all", summary=[1, 2, 3])
    assert collect._collect_fixed(str(results)) == {
        "names.fixed": None,
        "summary.fixed": None,
        "marginals.fixed": None,
    }


def test_fixed_table_and_marginals(results):
    effect_dir(results, "intercept", tag="(Intercept)", summary=[0, 1.0, 2.0])
    effect_dir(
        results,
        "fixed.effect00000002",
        tag="x2",
        summary=[1, 2.0, 0.5],
        quantiles=[[(0.1, 1.4), (0.9, 2.6)]],
        mode=[[(0, 1.9)]],
        cdf=[[(3.0, 0.95), (0.0, 0.1)]],
        kld=[[0, 0.01]],
        marginals=[[(1.0, 0.2), (2.0, 0.5), (3.0, 0.2)]],
    )
    effect_dir(
        results,
        "fixed.effect00000001",
        tag="x1",
        summary=[2, -1.0, 0.25],
        quantiles=[[(0.975, -0.5), (0.025, -1.5), (0.5, -1.0)]],
        kld=[[0, 0.02], [1, 0.5]],
        marginals=[[(-1.0, 1.6)]],
    )
    got = collect._collect_fixed(str(results))
    assert list(got) == ["names.fixed", "summary.fixed", "marginals.fixed"]
    assert got["names.fixed"] == ["x1", "x2", "(Intercept)"]
    columns = [
        "mean",
        "sd",
        "0.025quant",
        "0.1quant",
        "0.5quant",
        "0.9quant",
        "0.975quant",
        "mode",
        "0cdf",
        "3cdf",
        "kld",
    ]
    assert_frames(
        got["summary.fixed"],
        table(
            columns,
            [
                [-1.0, 0.25, -1.5, NAN, -1.0, NAN, -0.5, -1.0, NAN, NAN, 0.02],
                [2.0, 0.5, NAN, 1.4, NAN, 2.6, NAN, 1.9, 0.1, 0.95, 0.01],
                # no quantiles, mode or kld written: from the mean and sd, the mean, NaN
                [
                    1.0,
                    2.0,
                    1.0 + Z[0.025] * 2.0,
                    NAN,
                    1.0,
                    NAN,
                    1.0 + Z[0.975] * 2.0,
                    1.0,
                    NAN,
                    NAN,
                    NAN,
                ],
            ],
            index=["x1", "x2", "(Intercept)"],
        ),
    )
    assert_frames(
        got["marginals.fixed"],
        {
            "x1": xy([(-1.0, 1.6)]),
            "x2": xy([(1.0, 0.2), (2.0, 0.5), (3.0, 0.2)]),
            "(Intercept)": nan_xy(),
        },
    )


@pytest.mark.parametrize(
    "write, mean, sd",
    [
        pytest.param(
            lambda f: write_counted(f / "summary.dat", [0, 3.0, 0.5]),
            3.0,
            0.5,
            id="counted-summary",
        ),
        pytest.param(
            lambda f: write_counted(f / "summary.dat", [0, 3.0]),
            NAN,
            NAN,
            id="two-values",
        ),
        pytest.param(
            lambda f: write_bytes(f / "summary.dat", NOT_WHOLE),
            NAN,
            NAN,
            id="neither-float64-form",
        ),
        pytest.param(lambda f: None, NAN, NAN, id="no-summary"),
    ],
)
def test_fixed_summary_forms(results, write, mean, sd):
    write(effect_dir(results, "fixed.effect00000001", tag="b"))
    got = collect._collect_fixed(str(results))["summary.fixed"]
    if math.isnan(mean):  # nothing to derive quantiles or a mode from
        expected = table(["mean", "sd", "kld"], [NAN, NAN, NAN], index=["b"])
    else:
        expected = table(
            ["mean", "sd", "0.025quant", "0.5quant", "0.975quant", "mode", "kld"],
            [mean, sd, mean + Z[0.025] * sd, mean, mean + Z[0.975] * sd, mean, NAN],
            index=["b"],
        )
    assert_frames(got, expected)


# A damaged optional file counts as a missing one: the fallback of a missing
# file applies and the collection goes on.
@pytest.mark.parametrize(
    "file, data, changed",
    [
        pytest.param("quantiles.dat", NOT_WHOLE, {}, id="quantiles-not-whole"),
        pytest.param("quantiles.dat", NAN_COUNT, {}, id="quantiles-nan-count"),
        pytest.param(
            "quantiles.dat",
            np.array([0, 1, 0.5, 7.0, 1, 1, 0.5, 8.0]).tobytes(),
            {},
            id="quantiles-two-blocks",
        ),
        pytest.param("mode.dat", NOT_WHOLE, {}, id="mode-not-whole"),
        pytest.param("cdf.dat", NAN_COUNT, {"0cdf": None}, id="cdf-nan-count"),
        pytest.param(
            "symmetric-kld.dat",
            np.array([0, 0.1, 0.2]).tobytes(),
            {"kld": NAN},
            id="kld-odd-count",
        ),
        pytest.param(
            "marginal-densities.dat",
            NOT_WHOLE,
            {"marginal": nan_xy()},
            id="marginals-not-whole",
        ),
    ],
)
def test_fixed_damaged_files(results, file, data, changed):
    effect_dir(
        results,
        "fixed.effect00000001",
        tag="b",
        summary=[0, 1.0, 2.0],
        quantiles=[[(0.5, 1.5)]],
        mode=[[(0, 1.2)]],
        cdf=[[(0.0, 0.3)]],
        kld=[[0, 0.4]],
        marginals=[[(1.0, 2.0)]],
        raw={file: data},
    )
    quantiles = {"0.5quant": 1.5}
    if file == "quantiles.dat":  # from the mean and sd
        quantiles = {
            "0.025quant": 1.0 + Z[0.025] * 2.0,
            "0.5quant": 1.0,
            "0.975quant": 1.0 + Z[0.975] * 2.0,
        }
    row = {"mean": 1.0, "sd": 2.0, **quantiles, "mode": 1.2, "0cdf": 0.3, "kld": 0.4}
    if file == "mode.dat":
        row["mode"] = 1.0
    marginal = changed.pop("marginal", xy([(1.0, 2.0)]))
    row.update(changed)
    row = {k: v for k, v in row.items() if v is not None}
    got = collect._collect_fixed(str(results))
    assert_frames(
        got["summary.fixed"], table(list(row), list(row.values()), index=["b"])
    )
    assert_frames(got["marginals.fixed"], {"b": marginal})


@pytest.mark.parametrize(
    "tags, keys",
    [
        pytest.param(
            [None, None, None],
            ["NameMissing", "NameMissing.1", "NameMissing.2"],
            id="no-tags",
        ),
        pytest.param(["a", "a", "a.1"], ["a", "a.1", "a.1.1"], id="suffix-taken"),
    ],
)
def test_fixed_repeated_names_keep_every_effect(results, tags, keys):
    for k, tag in enumerate(tags):
        effect_dir(
            results,
            f"fixed.effect{k:08d}",
            tag=tag,
            summary=[0, k, 1.0],
            mode=[[(0, k)]],
            marginals=[[(k, k)]],
        )
    got = collect._collect_fixed(str(results))
    names = ["NameMissing" if t is None else t for t in tags]
    assert got["names.fixed"] == names
    quantiles = [[k + Z[0.025], k, k + Z[0.975]] for k in range(3)]
    assert_frames(
        got["summary.fixed"],
        table(
            ["mean", "sd", "0.025quant", "0.5quant", "0.975quant", "mode", "kld"],
            [[k, 1.0, *quantiles[k], k, NAN] for k in range(3)],
            index=names,
        ),
    )
    assert_frames(
        got["marginals.fixed"], {key: xy([(k, k)]) for k, key in enumerate(keys)}
    )


def test_fixed_plain_file_entry(results):
    write_bytes(results / "fixed.effect00000001", b"not a folder")
    got = collect._collect_fixed(str(results))
    assert got["names.fixed"] == ["NameMissing"]
    assert_frames(
        got["summary.fixed"],
        table(["mean", "sd", "kld"], [NAN] * 3, index=["NameMissing"]),
    )
    assert_frames(got["marginals.fixed"], {"NameMissing": nan_xy()})


# ---- linear combinations -------------------------------------------------------------


@pytest.mark.parametrize(
    "derived, suffix",
    [
        pytest.param(False, "", id="plain"),
        pytest.param(True, ".derived", id="derived"),
    ],
)
def test_lincomb_without_folder(results, derived, suffix):
    effect_dir(results, "random.effect00000001", summary=[1, 2, 3])
    assert collect._collect_lincomb(str(results), derived) == {
        f"summary.lincomb{suffix}": None,
        f"marginals.lincomb{suffix}": None,
        f"size.lincomb{suffix}": None,
    }


@pytest.mark.parametrize(
    "derived, mean",
    [pytest.param(True, 5.0, id="derived"), pytest.param(False, 6.0, id="plain")],
)
def test_lincomb_reads_the_first_folder_of_its_kind(results, derived, mean):
    effect_dir(results, "lincomb.derived.all", summary=[1, 5.0, 1.0])
    effect_dir(results, "lincomb.all", summary=[1, 6.0, 1.0])
    effect_dir(results, "lincomb.zz", summary=[1, 7.0, 1.0])
    got = collect._collect_lincomb(str(results), derived)
    suffix = ".derived" if derived else ""
    assert_frames(
        got[f"summary.lincomb{suffix}"], table(["ID", "mean", "sd"], [1, mean, 1.0])
    )


def test_lincomb_plain_file_sorting_first(results):
    write_bytes(results / "lincomb.a", b"")
    effect_dir(results, "lincomb.b", summary=[1, 6.0, 1.0])
    got = collect._collect_lincomb(str(results), False)
    assert_frames(
        got["summary.lincomb"], table(["mean", "sd", "kld"], np.empty((0, 3)))
    )
    assert got["marginals.lincomb"] is None and got["size.lincomb"] == ZERO_SIZE


def test_lincomb_table(results):
    effect_dir(
        results,
        "lincomb.all",
        names=["lincomb.a", "lincomb.b"],
        summary=[[1, 0.1, 1.0], [2, 0.2, 2.0]],
        quantiles=[[(0.975, 2.0), (0.025, -2.0)], [(0.975, 4.0), (0.025, -4.0)]],
        mode=[[(0, 0.15)], [(0, 0.25)]],
        cdf=[[(1.0, 0.7)], [(1.0, 0.6)]],
        kld=[[0, 0.01], [1, 0.02]],
        marginals=[[(0, 1), (1, 2)], [(0, 3)]],
        size=[2, 0, 0, 0, 0],
    )
    got = collect._collect_lincomb(str(results), False)
    assert list(got) == ["summary.lincomb", "marginals.lincomb", "size.lincomb"]
    assert_frames(
        got["summary.lincomb"],
        table(
            ["ID", "mean", "sd", "0.025quant", "0.975quant", "mode", "1cdf", "kld"],
            [
                [1, 0.1, 1.0, -2.0, 2.0, 0.15, 0.7, 0.01],
                [2, 0.2, 2.0, -4.0, 4.0, 0.25, 0.6, 0.02],
            ],
            index=["a", "b"],
        ),
    )
    assert_frames(
        got["marginals.lincomb"], {"a": xy([(0, 1), (1, 2)]), "b": xy([(0, 3)])}
    )
    assert got["size.lincomb"] == {"n": 2, "N": 2, "Ntotal": 2, "ngroup": 1, "nrep": 1}


INDEX = ["index.1", "index.2", "index.3", "index.4", "index.5"]


@pytest.mark.parametrize(
    "names, blocks, index, keys",
    [
        pytest.param(
            ["lincomb.a", "xlincomb.b"],
            2,
            ["a", "xlincomb.b"],
            ["a", "xlincomb.b"],
            id="prefix-only-at-start",
        ),
        pytest.param(
            ["a", "b", "c"], 2, ["a", "b"], ["a", "b"], id="third-name-dropped"
        ),
        pytest.param(["a"], 2, None, INDEX[:2], id="too-few-names"),
        pytest.param(["a", "b"], 5, ["a", "b"], INDEX, id="more-blocks-than-names"),
        pytest.param(
            ["lincomb.a", "lincomb.a"], 2, ["a", "a"], ["a", "a.1"], id="repeated-name"
        ),
        pytest.param([], 2, None, INDEX[:2], id="no-lines"),
    ],
)
def test_lincomb_names(results, names, blocks, index, keys):
    rows = [[1, 0.1, 1.0], [2, 0.2, 2.0]]
    effect_dir(
        results,
        "lincomb.all",
        names=names,
        summary=rows,
        marginals=[[(k, k)] for k in range(blocks)],
    )
    got = collect._collect_lincomb(str(results), False)
    assert_frames(
        got["summary.lincomb"], table(["ID", "mean", "sd"], rows, index=index)
    )
    assert_frames(
        got["marginals.lincomb"], {key: xy([(k, k)]) for k, key in enumerate(keys)}
    )


@pytest.mark.parametrize(
    "n, rows",
    [
        pytest.param("3", 3, id="three"),
        pytest.param("2.9", 2, id="truncated"),
        pytest.param(None, 0, id="no-N"),
        pytest.param("three", 0, id="text"),
        pytest.param("-2", 0, id="negative"),
        pytest.param("inf", 0, id="infinite"),
        # Past 2**24 NaN values a stated count is damage, not rows to make up.
        pytest.param(str(2**24 // 3 + 1), 0, id="more-than-a-reader-makes-up"),
        pytest.param("1e15", 0, id="too-many-to-hold"),
        pytest.param("1e300", 0, id="beyond-any-count"),
    ],
)
@pytest.mark.parametrize(
    "summary",
    [pytest.param(None, id="no-summary"), pytest.param(b"", id="empty-summary")],
)
def test_lincomb_without_summary_values(results, n, rows, summary):
    folder = effect_dir(results, "lincomb.all", n=n, marginals=[[(1, 2)]])
    if summary is not None:
        write_bytes(folder / "summary.dat", summary)
    got = collect._collect_lincomb(str(results), False)
    assert_frames(
        got["summary.lincomb"], table(["mean", "sd", "kld"], np.full((rows, 3), NAN))
    )
    assert_frames(got["marginals.lincomb"], {"index.1": xy([(1, 2)])})


def test_lincomb_summary_not_in_threes(results):
    effect_dir(
        results,
        "lincomb.all",
        names=["a", "b"],
        summary=[1, 2, 3, 4, 5, 6, 7],
        marginals=[[(0, 1)], [(0, 2)]],
    )
    got = collect._collect_lincomb(str(results), False)
    # the names, cut to none, still count as a match for no rows
    assert_frames(
        got["summary.lincomb"], table(["ID", "mean", "sd"], np.empty((0, 3)), index=[])
    )
    assert_frames(
        got["marginals.lincomb"], {"index.1": xy([(0, 1)]), "index.2": xy([(0, 2)])}
    )


@pytest.mark.parametrize(
    "data",
    [
        pytest.param(NOT_WHOLE, id="not-whole"),
        pytest.param(NAN_COUNT, id="nan-count"),
        pytest.param(b"", id="empty"),
    ],
)
def test_lincomb_marginals_that_give_nothing(results, data):
    effect_dir(
        results,
        "lincomb.all",
        summary=[1, 0.1, 1.0],
        raw={"marginal-densities.dat": data},
    )
    got = collect._collect_lincomb(str(results), False)
    assert got["marginals.lincomb"] is None
    assert_frames(got["summary.lincomb"], table(["ID", "mean", "sd"], [1, 0.1, 1.0]))


# ---- random effects and SPDE blocks --------------------------------------------------


FORMS = [
    pytest.param(collect._collect_random, "random", id="random"),
    pytest.param(collect._collect_spde2_blc, "spde2.blc", id="spde2"),
    pytest.param(collect._collect_spde3_blc, "spde3.blc", id="spde3"),
]


@pytest.mark.parametrize("collector, name", FORMS)
def test_blocks_without_folders(results, collector, name):
    effect_dir(results, "fixed.effect00000001", tag="x")
    assert collector(str(results)) == {
        f"model.{name}": None,
        f"summary.{name}": None,
        f"marginals.{name}": None,
        f"size.{name}": None,
    }


def test_random_table_and_order(results):
    effect_dir(
        results,
        "random.effect9",
        tag="nine",
        model="iid",
        summary=[[1, 0.1, 1.0], [2, 0.2, 2.0]],
        quantiles=[[(0.975, 2.0), (0.025, -2.0)], [(0.975, 4.0), (0.025, -4.0)]],
        mode=[[(0, 0.15)], [(0, 0.25)]],
        cdf=[[(1.0, 0.7)], [(1.0, 0.6)]],
        kld=[[0, 0.01], [1, 0.02]],
        marginals=[[(0, 1)], [(0, 2), (1, 3)]],
        size=[2, 0, 0, 0, 0],
    )
    effect_dir(
        results, "random.effect10", tag="ten", model="rw1", summary=[1, 0.5, 0.1]
    )
    got = collect._collect_random(str(results))
    assert list(got) == [
        "model.random",
        "summary.random",
        "marginals.random",
        "size.random",
    ]
    assert got["model.random"] == ["rw1", "iid"]  # effect10 sorts before effect9
    assert_frames(
        got["summary.random"],
        {
            "ten": table(["ID", "mean", "sd"], [1, 0.5, 0.1]),
            "nine": table(
                ["ID", "mean", "sd", "0.025quant", "0.975quant", "mode", "1cdf", "kld"],
                [
                    [1, 0.1, 1.0, -2.0, 2.0, 0.15, 0.7, 0.01],
                    [2, 0.2, 2.0, -4.0, 4.0, 0.25, 0.6, 0.02],
                ],
            ),
        },
    )
    assert_frames(
        got["marginals.random"],
        {
            "ten": None,
            "nine": {"index.1": xy([(0, 1)]), "index.2": xy([(0, 2), (1, 3)])},
        },
    )
    assert got["size.random"] == {
        "ten": ZERO_SIZE,
        "nine": {"n": 2, "N": 2, "Ntotal": 2, "ngroup": 1, "nrep": 1},
    }


@pytest.mark.parametrize(
    "id_names, blocks, ids, keys",
    [
        pytest.param(
            ["a", "b", "c"], 2, ["a", "b"], ["a", "b"], id="names-for-every-block"
        ),
        pytest.param(["a", "b", "c"], 1, ["a", "b"], ["a"], id="one-block"),
        pytest.param(
            ["a", "b", "c"], 3, ["a", "b"], INDEX[:3], id="more-blocks-than-rows"
        ),
        pytest.param(["a", "a"], 2, ["a", "a"], ["a", "a.1"], id="repeated-name"),
        pytest.param(["a"], 2, None, INDEX[:2], id="fewer-names-than-rows"),
        pytest.param([], 2, None, INDEX[:2], id="no-lines"),
    ],
)
def test_random_id_names(results, id_names, blocks, ids, keys):
    effect_dir(
        results,
        "random.effect1",
        tag="u",
        id_names=id_names,
        summary=[[1, 0.1, 1.0], [2, 0.2, 2.0]],
        marginals=[[(k, k)] for k in range(blocks)],
    )
    got = collect._collect_random(str(results))
    expected = table(["ID", "mean", "sd"], [[1, 0.1, 1.0], [2, 0.2, 2.0]])
    if ids is not None:
        expected["ID"] = ids
    assert_frames(got["summary.random"], {"u": expected})
    assert_frames(
        got["marginals.random"],
        {"u": {key: xy([(k, k)]) for k, key in enumerate(keys)}},
    )


@pytest.mark.parametrize(
    "n, rows",
    [
        pytest.param("3.7", 3, id="truncated"),
        pytest.param(None, 0, id="no-N"),
        pytest.param("x", 0, id="text"),
        pytest.param("-2", 0, id="negative"),
        pytest.param("1e15", 0, id="too-many-to-hold"),
    ],
)
def test_random_without_summary(results, n, rows):
    effect_dir(
        results, "random.effect1", tag="u", model="iid", n=n, marginals=[[(1, 2)]]
    )
    got = collect._collect_random(str(results))
    assert got["model.random"] == ["iid"]
    assert_frames(
        got["summary.random"],
        {
            "u": table(
                ["mean", "sd", "kld"], np.full((rows, 3), NAN), index=INDEX[:rows]
            )
        },
    )
    assert got["marginals.random"] is None  # not read without a summary


def test_random_plain_file_and_empty_summary(results):
    write_bytes(results / "random.effect1", b"")
    effect_dir(
        results,
        "random.effect2",
        tag="u",
        raw={"summary.dat": b""},
        marginals=[[(1, 2)]],
    )
    got = collect._collect_random(str(results))
    assert got["model.random"] == ["NoModelName", "NoModelName"]
    summaries = got["summary.random"]
    assert list(summaries) == ["missing NAME", "u"] and summaries["u"] is None
    assert_frames(
        summaries["missing NAME"],
        table(["mean", "sd", "kld"], np.empty((0, 3)), index=[]),
    )
    assert_frames(
        got["marginals.random"], {"missing NAME": None, "u": {"index.1": xy([(1, 2)])}}
    )
    assert got["size.random"] == {"missing NAME": ZERO_SIZE, "u": ZERO_SIZE}


def test_random_repeated_tags_keep_every_effect(results):
    for k in range(3):
        effect_dir(
            results,
            f"random.effect{k}",
            tag="u",
            model=f"m{k}",
            summary=[1, k, 1.0],
            marginals=[[(k, k)]],
            size=[k + 1, 0, 0, 0, 0],
        )
    got = collect._collect_random(str(results))
    keys = ["u", "u.1", "u.2"]
    assert got["model.random"] == ["m0", "m1", "m2"]
    assert_frames(
        got["summary.random"],
        {key: table(["ID", "mean", "sd"], [1, k, 1.0]) for k, key in enumerate(keys)},
    )
    assert_frames(
        got["marginals.random"],
        {key: {"index.1": xy([(k, k)])} for k, key in enumerate(keys)},
    )
    assert [s["n"] for s in got["size.random"].values()] == [1, 2, 3]


DAMAGED = {
    "quantiles.dat": NOT_WHOLE,
    "mode.dat": NAN_COUNT,
    "cdf.dat": NOT_WHOLE,
    "symmetric-kld.dat": np.array([0, 0.1, 0.2]).tobytes(),
    "marginal-densities.dat": NAN_COUNT,
}
COLUMNS_OF = {
    "quantiles.dat": "0.5quant",
    "mode.dat": "mode",
    "cdf.dat": "1cdf",
    "symmetric-kld.dat": "kld",
    "marginal-densities.dat": None,
}


@pytest.mark.parametrize("state", ["missing", "damaged"])
@pytest.mark.parametrize("file", list(DAMAGED))
def test_random_missing_or_damaged_files_drop_only_their_part(results, file, state):
    folder = effect_dir(
        results,
        "random.effect1",
        tag="u",
        summary=[1, 0.1, 1.0],
        quantiles=[[(0.5, 0.2)]],
        mode=[[(0, 0.3)]],
        cdf=[[(1.0, 0.6)]],
        kld=[[0, 0.4]],
        marginals=[[(1, 2)]],
    )
    if state == "missing":
        (folder / file).unlink()
    else:
        write_bytes(folder / file, DAMAGED[file])
    effect_dir(
        results, "random.effect2", tag="v", summary=[1, 0.1, 1.0], marginals=[[(3, 4)]]
    )
    got = collect._collect_random(str(results))
    row = {
        "ID": 1,
        "mean": 0.1,
        "sd": 1.0,
        "0.5quant": 0.2,
        "mode": 0.3,
        "1cdf": 0.6,
        "kld": 0.4,
    }
    row.pop(COLUMNS_OF[file], None)
    assert_frames(got["summary.random"]["u"], table(list(row), list(row.values())))
    expected_u = None if file == "marginal-densities.dat" else {"index.1": xy([(1, 2)])}
    assert_frames(
        got["marginals.random"], {"u": expected_u, "v": {"index.1": xy([(3, 4)])}}
    )


def _pandas_like(**changed):
    """A module with pandas' names, some of them replaced."""
    module = types.ModuleType("pandas")
    module.__dict__.update(vars(pd))
    module.__dict__.update(changed)
    return module


def _refusing_summaries(data=None, index=None, columns=None, **kwargs):
    if columns is not None and "mean" in list(columns):
        raise ValueError("refused")
    return pd.DataFrame(data, index=index, columns=columns, **kwargs)


def test_random_plain_tables(results, monkeypatch):
    effect_dir(
        results,
        "random.effect1",
        tag="u",
        summary=[[1, 0.1, 1.0], [2, 0.2, 2.0]],
        id_names=["a", "b"],
        marginals=[[(0, 1)], [(0, 2)]],
    )
    effect_dir(results, "random.effect2", tag="v", n="2")
    monkeypatch.setattr(collect, "pd", _pandas_like(DataFrame=_refusing_summaries))
    got = collect._collect_random(str(results))
    u, v = got["summary.random"]["u"], got["summary.random"]["v"]
    assert list(u) == ["values", "_rownames", "_colnames"]
    np.testing.assert_array_equal(u["values"], [[1, 0.1, 1.0], [2, 0.2, 2.0]])
    assert u["_rownames"] is None and u["_colnames"] == ["ID", "mean", "sd"]
    np.testing.assert_array_equal(v["values"], np.full((2, 3), NAN))
    assert v["_rownames"] == ["index.1", "index.2"]
    assert v["_colnames"] == ["mean", "sd", "kld"]
    # the id names still label the marginals
    assert_frames(
        got["marginals.random"],
        {"u": {"a": xy([(0, 1)]), "b": xy([(0, 2)])}, "v": None},
    )


def test_block_forms_select_by_prefix_and_call_by_name(results, monkeypatch):
    effect_dir(results, "spde2.blc1", tag="s2", summary=[1, 0.1, 1.0])
    effect_dir(results, "spde3.blc1", tag="s3", summary=[1, 0.3, 1.0])
    effect_dir(results, "random.effect1", tag="r", summary=[1, 0.5, 1.0])
    for collector, tag in (
        (collect._collect_spde2_blc, "s2"),
        (collect._collect_spde3_blc, "s3"),
        (collect._collect_random, "r"),
    ):
        assert list(
            next(
                v
                for k, v in collector(str(results)).items()
                if k.startswith("summary.")
            )
        ) == [tag]
    seen = []

    def like(results_dir, prefix):
        seen.append((results_dir, prefix))
        return {"model.random.effect": ["m"], "size.random": "not taken"}

    monkeypatch.setattr(collect, "_collect_random_like", like)
    assert collect._collect_random(str(results)) == {
        "model.random": ["m"],
        "summary.random": None,
        "marginals.random": None,
        "size.random": None,
    }
    assert seen == [(str(results), "random.effect")]


# ---- all collectors ------------------------------------------------------------------


def _fixed(results):
    return collect._collect_fixed(results)["marginals.fixed"]["x"]


def _lincomb(results):
    return collect._collect_lincomb(results, False)["marginals.lincomb"]


def _random(results):
    return collect._collect_random(results)["marginals.random"]["x"]


@pytest.fixture(params=["block-constructor", "no-block-constructor"])
def pandas_version(request, monkeypatch):
    """pandas as installed, and one without the block-level constructor."""
    if request.param == "no-block-constructor":
        monkeypatch.setattr(collect, "pd", _pandas_like(api=types.SimpleNamespace()))


MARGINALS = [
    pytest.param("fixed.effect1", _fixed, "omba_interpret_vector", id="fixed"),
    pytest.param("lincomb.all", _lincomb, "omba_interpret_vector_list", id="lincomb"),
    pytest.param("random.effect1", _random, "omba_interpret_vector_list", id="random"),
]


def _effect_with_marginals(results, folder):
    """Blocks of two, two and three points (only the last for fixed effects)."""
    blocks = [
        [(0.5, 1.0), (0.7, 1.1)],
        [(1.0, 2.0), (2.0, 3.0)],
        [(3.0, 4.0), (4.0, 5.0), (5.0, 6.0)],
    ]
    if folder.startswith("fixed"):
        blocks = blocks[2:]
    effect_dir(
        results,
        folder,
        tag="x",
        summary=[[k, 0.0, 1.0] for k in range(len(blocks))],
        marginals=blocks,
    )
    return [np.asarray(b, dtype=float) for b in blocks]


def _tables(got):
    return [got] if isinstance(got, pd.DataFrame) else list(got.values())


@pytest.mark.parametrize("folder, marginals, decoder", MARGINALS)
def test_marginal_tables_are_independent(
    results, pandas_version, folder, marginals, decoder
):
    blocks = _effect_with_marginals(results, folder)
    tables = _tables(marginals(str(results)))
    for got, block in zip(tables, blocks, strict=True):
        pd.testing.assert_frame_equal(
            got,
            collect._to_xy_df(block),
            check_exact=True,
            check_index_type=True,
            check_column_type=True,
        )
    first = tables[0]
    first.index.name, first.columns.name = "i", "c"
    first.iloc[0, 0] = 99.0
    again = _tables(marginals(str(results)))
    for got, block in zip(tables[1:] + again, blocks[1:] + blocks, strict=True):
        assert got.index.name is None and got.columns.name is None
        pd.testing.assert_frame_equal(got, xy(block), check_exact=True)


@pytest.mark.parametrize("folder, marginals, decoder", MARGINALS)
def test_marginal_tables_share_nothing_with_the_decoder(
    results, monkeypatch, pandas_version, folder, marginals, decoder
):
    blocks = _effect_with_marginals(results, folder)
    kept, lists = [], []

    def keeping(vec):  # keeps what it returns: the list and every array
        got = getattr(binary, decoder)(vec)
        lists.append(got)
        kept.extend(got if isinstance(got, list) else [] if got is None else [got])
        return got

    monkeypatch.setattr(collect, decoder, keeping)
    tables = _tables(marginals(str(results)))
    for array in kept:
        array[...] = -1.0
    for got, block in zip(tables, blocks, strict=True):
        pd.testing.assert_frame_equal(got, xy(block), check_exact=True)


@pytest.mark.parametrize("folder, marginals, decoder", MARGINALS)
def test_marginal_tables_come_from_the_bound_to_xy_df(
    results, monkeypatch, folder, marginals, decoder
):
    blocks = _effect_with_marginals(results, folder)
    monkeypatch.setattr(collect, "_to_xy_df", lambda a: ("table", a.shape))
    got = marginals(str(results))
    assert (got if isinstance(got, tuple) else list(got.values())) == (
        ("table", blocks[0].shape)
        if folder.startswith("fixed")
        else [("table", b.shape) for b in blocks]
    )


@pytest.mark.parametrize(
    "collect_from",
    [
        pytest.param(lambda d: collect._collect_lincomb(d, True), id="lincomb"),
        pytest.param(collect._collect_random, id="random"),
    ],
)
def test_summary_of_no_whole_float64_values_raises(results, collect_from):
    effect_dir(results, "lincomb.derived.all", raw={"summary.dat": NOT_WHOLE})
    effect_dir(results, "random.effect1", raw={"summary.dat": NOT_WHOLE})
    message = "buffer size must be a multiple of element size"
    with pytest.raises(ValueError, match=f"^{message}$"):
        collect_from(str(results))


@pytest.mark.parametrize(
    "collect_from",
    [
        pytest.param(collect._collect_fixed, id="fixed"),
        pytest.param(lambda d: collect._collect_lincomb(d, False), id="lincomb"),
        pytest.param(collect._collect_random, id="random"),
    ],
)
def test_missing_results_folder(tmp_path, collect_from):
    missing = str(tmp_path / "gone")
    message = f"[Errno 2] No such file or directory: {missing!r}"
    with pytest.raises(FileNotFoundError, match=f"^{re.escape(message)}$"):
        collect_from(missing)


@pytest.mark.parametrize(
    "folder, collect_from",
    [
        pytest.param("fixed.effect1", collect._collect_fixed, id="fixed"),
        pytest.param(
            "lincomb.all", lambda d: collect._collect_lincomb(d, False), id="lincomb"
        ),
        pytest.param("random.effect1", collect._collect_random, id="random"),
    ],
)
def test_reader_failures_other_than_damage_propagate(
    results, monkeypatch, folder, collect_from
):
    effect_dir(results, folder, tag="x", summary=[1, 0.1, 1.0], marginals=[[(1, 2)]])

    def refusing(path):
        raise RuntimeError("binary helpers are unavailable")

    monkeypatch.setattr(collect, "omba_read_binary_file", refusing)
    with pytest.raises(RuntimeError, match="^binary helpers are unavailable$"):
        collect_from(str(results))
