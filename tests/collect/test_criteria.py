"""DIC, CPO, GCPO, PO and WAIC collectors: per-observation values land on the
observations their files name, missing files leave out what needs them, and
damaged files give None for their entry without stopping the collection."""

import math

import numpy as np
import pytest

from helpers.results_dir import (
    gcpo_values,
    indexed_records,
    kavlet_bytes,
    model_dir,
    results_dir,
    write_bytes,
    write_counted,
    write_dic,
    write_float64s,
    write_full_results,
    write_indexed,
)
from helpers.subproc import outcome_in_child
from travex import collect

NAN = math.nan
DIC_SCALARS = ["dic", "p.eff", "mean.deviance", "deviance.mean"]
SAT_SCALARS = ["mean.deviance.sat", "deviance.mean.sat", "dic.sat"]


@pytest.fixture
def results(tmp_path):
    return results_dir(tmp_path)


def same(got, expected):
    """Float64 arrays equal value by value, NaN where NaN, signs of zeros too."""
    expected = np.asarray(expected, dtype=float)
    assert isinstance(got, np.ndarray) and got.dtype == np.float64
    assert got.shape == expected.shape
    assert np.array_equal(got, expected, equal_nan=True)
    assert np.array_equal(np.signbit(got), np.signbit(expected))


# ---- DIC ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "summary",
    [
        pytest.param(None, id="no-dic-dat"),
        pytest.param([], id="empty"),
        pytest.param([1.0, 2.0, 3.0], id="three-values"),
    ],
)
def test_dic_without_summary(results, summary):
    write_dic(results, summary, e_deviance=[1.0], deviance_e=[0.5])
    assert collect._collect_dic(str(results)) is None


def test_dic_without_folder(results):
    write_bytes(results / "dic", b"")  # a file of that name is no folder
    assert collect._collect_dic(str(results)) is None


@pytest.mark.parametrize(
    "summary, keys",
    [
        pytest.param([1, 2, 3, 4], DIC_SCALARS, id="four"),
        pytest.param([1, 2, 3, 4, 5, 6, 7], DIC_SCALARS, id="seven"),
        pytest.param([1, 2, 3, 4, 5, 6, 7, 8, 9], DIC_SCALARS + SAT_SCALARS, id="nine"),
    ],
)
def test_dic_scalars(results, summary, keys):
    write_dic(results, summary)
    got = collect._collect_dic(str(results))
    values = {
        "dic": 4.0,
        "p.eff": 3.0,
        "mean.deviance": 1.0,
        "deviance.mean": 2.0,
        "mean.deviance.sat": 5.0,
        "deviance.mean.sat": 6.0,
        "dic.sat": 8.0,
    }
    assert got == {key: values[key] for key in keys}
    assert list(got) == keys and all(type(v) is float for v in got.values())


def test_dic_full_record(results):
    write_dic(
        results,
        [10, 8, 2, 12, 6, 5, 0, 7],
        deviance_e=[1.0, 0.5, 1.0, 2.0],
        e_deviance=[1.0, NAN, 2.0, 2.5],
        deviance_e_sat=[0.25, 0.5, 0.0, 1.0],
        e_deviance_sat=[-0.5, 4.0, NAN, 4.0],
        sign=[-1.0, -1.0, 1.0, NAN],
        family_idx=[0, 0, 1, 1],
    )
    got = collect._collect_dic(str(results))
    assert list(got) == DIC_SCALARS + SAT_SCALARS + [
        "family",
        "local.dic",
        "local.p.eff",
        "local.dic.sat",
        "residuals.deviance",
        "family.dic",
        "family.dic.sat",
        "family.p.eff",
    ]
    same(got["family"], [1, 1, 2, 2])
    same(got["local.dic"], [1.0, NAN, 3.0, 3.0])
    same(got["local.p.eff"], [0.0, NAN, 1.0, 0.5])
    same(got["local.dic.sat"], [-1.25, 7.5, NAN, 7.0])
    # Clipped at zero (-0.0 times -1), a plain root, NaN kept, a NaN sign as 0.
    same(got["residuals.deviance"], [-0.0, -2.0, NAN, 0.0])
    # NaN entries are skipped by the sums.
    same(got["family.dic"], [1.0, 6.0])
    same(got["family.dic.sat"], [6.25, 7.0])
    same(got["family.p.eff"], [0.0, 1.5])


@pytest.mark.parametrize(
    "family, local, expected",
    [
        pytest.param([0, 2, 2], [1.0, 2.0, 3.0], [1.0, 0.0, 5.0], id="family-2-empty"),
        pytest.param([NAN, 1, 0], [1.0, 2.0, 3.0], [3.0, 2.0], id="nan-family-skipped"),
    ],
)
def test_dic_family_sums(results, family, local, expected):
    write_dic(
        results, [1, 2, 3, 4], e_deviance=local, deviance_e=local, family_idx=family
    )
    got = collect._collect_dic(str(results))
    same(got["family.dic"], expected)
    same(got["family.dic.sat"], np.zeros(len(expected)))


def test_dic_family_sums_follow_numpy(results):
    # Families of hundreds of observations: the sums are numpy's nansum of
    # each family's local values, to the bit.
    rng = np.random.default_rng(7)
    n = 3000
    family = rng.integers(0, 3, n).astype(float)
    mean, at_mean = rng.standard_normal(n) * 1e3, rng.standard_normal(n)
    mean[rng.random(n) < 0.05] = NAN
    write_dic(
        results, [1, 2, 3, 4], e_deviance=mean, deviance_e=at_mean, family_idx=family
    )
    got = collect._collect_dic(str(results))
    local = 2.0 * mean - at_mean
    same(got["local.dic"], local)
    same(got["family.dic"], [np.nansum(local[family + 1 == j]) for j in (1, 2, 3)])
    same(
        got["family.p.eff"],
        [np.nansum((mean - at_mean)[family + 1 == j]) for j in (1, 2, 3)],
    )


@pytest.mark.parametrize(
    "files, keys",
    [
        pytest.param(
            dict(sign=[1.0, -1.0], e_deviance_sat=[4.0, 9.0]),
            ["residuals.deviance"],
            id="residuals-only",
        ),
        pytest.param(dict(e_deviance=[1.0, 2.0]), [], id="mean-deviance-alone"),
        pytest.param(
            dict(deviance_e_sat=[1.0], e_deviance_sat=[4.0]),
            ["local.dic.sat"],
            id="saturated-only",
        ),
        pytest.param(
            dict(family_idx=[NAN, NAN], e_deviance=[1.0, 2.0], deviance_e=[0.0, 0.0]),
            ["family", "local.dic", "local.p.eff"],
            id="family-all-nan",
        ),
        pytest.param(
            dict(family_idx=[], e_deviance=[], deviance_e=[]),
            ["family", "local.dic", "local.p.eff"],
            id="family-empty",
        ),
    ],
)
def test_dic_missing_files_leave_out_their_keys(results, files, keys):
    write_dic(results, [1, 2, 3, 4], **files)
    assert list(collect._collect_dic(str(results))) == DIC_SCALARS + keys


def test_dic_family_without_mean_deviance(results):
    write_dic(
        results,
        [1, 2, 3, 4],
        family_idx=[0, 2, 2],
        deviance_e=[1.0, 2.0, 3.0],
        e_deviance_sat=[1.0, 1.0, 1.0],
        deviance_e_sat=[0.0, 1.0, 0.0],
    )
    got = collect._collect_dic(str(results))
    assert "local.dic" not in got
    same(got["family.dic"], [0.0, 0.0, 0.0])
    same(got["family.p.eff"], [0.0, 0.0, 0.0])
    same(got["family.dic.sat"], [2.0, 0.0, 3.0])


def sparse_column(values_at, n, duplicate=None):
    """A sparse kavlet file of an n x 1 column with the given {row: value}."""
    rows = list(values_at)
    values = list(values_at.values())
    if duplicate is not None:
        rows.append(duplicate[0])
        values.append(duplicate[1])
    return kavlet_bytes(
        n, 1, dense=False, rows=rows, cols=[0] * len(rows), values=values
    )


def test_dic_sparse_files_are_made_dense(results, has_scipy):
    # Zeros left out of a sparse file are values; a repeated entry adds up.
    write_dic(
        results,
        [1, 2, 3, 4],
        e_deviance=sparse_column({0: 2.0, 2: 3.0}, 4, duplicate=(2, 1.0)),
        deviance_e=[1.0, 1.0, 1.0, 1.0],
        e_deviance_sat=kavlet_bytes(
            1, 3, dense=False, rows=[0], cols=[1], values=[9.0]
        ),
        sign=[1.0, -1.0, 1.0],
    )
    got = collect._collect_dic(str(results))
    same(got["local.dic"], [3.0, -1.0, 7.0, -1.0])
    same(got["local.p.eff"], [1.0, -1.0, 3.0, -1.0])
    same(got["residuals.deviance"], [0.0, -3.0, 0.0])


def test_dic_sparse_family_gives_no_family(results, has_scipy):
    write_dic(
        results,
        [1, 2, 3, 4],
        family_idx=sparse_column({1: 1.0}, 2),
        e_deviance=[1.0, 2.0],
        deviance_e=[0.0, 0.0],
    )
    got = collect._collect_dic(str(results))
    assert "family" not in got and "family.dic" not in got
    same(got["local.dic"], [2.0, 4.0])


HUGE_SPARSE = kavlet_bytes(
    2**31 - 1, 2**31 - 1, dense=False, rows=[0], cols=[0], values=[1.0]
)
# One stored entry, 2**27 + 1 values when dense (over 1 GiB).
LONG_SPARSE = kavlet_bytes(2**27 + 1, 1, dense=False, rows=[0], cols=[0], values=[1.0])
OUTSIDE = kavlet_bytes(2, 1, dense=False, rows=[0, 5], cols=[0, 0], values=[1.0, 2.0])


@pytest.mark.parametrize(
    "files, keys",
    [
        pytest.param(
            dict(e_deviance=[1.0, 2.0, 3.0], deviance_e=[1.0, 2.0]),
            [],
            id="local-lengths-differ",
        ),
        pytest.param(
            dict(sign=[1.0, 1.0], e_deviance_sat=[1.0]), [], id="sign-length-differs"
        ),
        pytest.param(
            dict(e_deviance=HUGE_SPARSE, deviance_e=[1.0]),
            [],
            id="sparse-too-large-to-make-dense",
        ),
        pytest.param(
            dict(e_deviance=LONG_SPARSE, deviance_e=[1.0]),
            [],
            id="sparse-column-too-long-to-make-dense",
        ),
        pytest.param(
            dict(e_deviance=OUTSIDE, deviance_e=[1.0, 2.0]),
            [],
            id="sparse-entry-outside-its-shape",
        ),
        pytest.param(
            dict(e_deviance=b"\x01\x00", deviance_e=[1.0]), [], id="unreadable-kavlet"
        ),
        pytest.param(
            dict(family_idx=[0, 2.5], e_deviance=[1.0, 2.0], deviance_e=[0.0, 0.0]),
            ["local.dic", "local.p.eff"],
            id="family-not-whole",
        ),
        pytest.param(
            dict(family_idx=[0, 2], e_deviance=[1.0, 2.0], deviance_e=[0.0, 0.0]),
            ["local.dic", "local.p.eff"],
            id="family-beyond-observations",
        ),
        pytest.param(
            dict(family_idx=[0, -1], e_deviance=[1.0, 2.0], deviance_e=[0.0, 0.0]),
            ["local.dic", "local.p.eff"],
            id="family-negative",
        ),
        pytest.param(dict(family_idx=[0, np.inf]), [], id="family-infinite"),
        pytest.param(
            dict(family_idx=[0, 0, 1], e_deviance=[1.0, 2.0], deviance_e=[0.0, 0.0]),
            ["family", "local.dic", "local.p.eff"],
            id="family-covers-other-observations",
        ),
    ],
)
def test_dic_damaged_files(results, has_scipy, files, keys):
    write_dic(results, [1, 2, 3, 4], **files)
    assert list(collect._collect_dic(str(results))) == DIC_SCALARS + keys


# ---- CPO ---------------------------------------------------------------------------


def write_cpo(results, **files):
    for name, (n, records) in files.items():
        write_indexed(results / "cpo" / f"{name}.dat", n, records)


def test_cpo_scatters_by_position(results):
    write_cpo(
        results,
        cpo=(4, [(0, 0.5), (2, 0.25)]),
        pit=(3, [(2, 0.9), (0, 0.1)]),
        failure=(3, []),
    )
    got = collect._collect_cpo(str(results))
    assert list(got) == ["cpo", "pit", "failure"]
    same(got["cpo"], [0.5, NAN, 0.25, NAN])
    same(got["pit"], [0.1, NAN, 0.9])
    same(got["failure"], [NAN, NAN, NAN])


def test_cpo_counted_form_and_repeated_position(results):
    write_counted(
        results / "cpo" / "cpo.dat", indexed_records(2, [(1, 0.5), (0, 0.1), (1, 0.7)])
    )
    same(collect._collect_cpo(str(results))["cpo"], [0.1, 0.7])


def test_cpo_missing_folder_and_files(results):
    assert collect._collect_cpo(str(results)) == {
        "cpo": None,
        "pit": None,
        "failure": None,
    }
    write_cpo(results, pit=(1, [(0, 0.5)]))
    write_float64s(results / "cpo" / "failure.dat", [])
    got = collect._collect_cpo(str(results))
    assert got["cpo"] is None and got["failure"] is None
    same(got["pit"], [0.5])


BAD_RECORDS = [
    pytest.param(4, [0, 0.5, 2.9, 0.25], id="position-not-whole"),
    pytest.param(4, [0, 0.5, -1, 0.25], id="position-negative"),
    pytest.param(4, [4, 0.5], id="position-past-the-end"),
    pytest.param(4, [NAN, 0.5], id="position-nan"),
    pytest.param(4, [np.inf, 0.5], id="position-infinite"),
    pytest.param(4, [0, 0.5, 2], id="pair-cut-short"),
    pytest.param(NAN, [0, 0.5], id="count-nan"),
    pytest.param(np.inf, [], id="count-infinite"),
    pytest.param(-2, [], id="count-negative"),
    pytest.param(2.0**31, [0, 0.5], id="count-beyond-int32"),
    # More observations without a record than a reader makes up (2**24).
    pytest.param(2.0**24 + 2, [0, 0.5], id="count-far-beyond-records"),
]


@pytest.mark.parametrize("n, numbers", BAD_RECORDS)
def test_cpo_damaged_file_gives_none_for_its_entry(results, n, numbers):
    write_float64s(results / "cpo" / "cpo.dat", [n, *numbers])
    write_cpo(results, pit=(2, [(1, 0.5)]))
    got = collect._collect_cpo(str(results))
    assert got["cpo"] is None and got["failure"] is None
    same(got["pit"], [NAN, 0.5])


def test_cpo_count_is_truncated(results):
    write_cpo(results, cpo=(2.9, [(1, 0.5)]), pit=(-0.5, []))
    got = collect._collect_cpo(str(results))
    same(got["cpo"], [NAN, 0.5])
    same(got["pit"], [])


# ---- GCPO --------------------------------------------------------------------------

GCPO_NONE = {"gcpo": None, "kld": None, "mean": None, "sd": None, "groups": None}


def write_gcpo(results, *args, **kwargs):
    return write_float64s(results / "gcpo" / "gcpo.dat", gcpo_values(*args, **kwargs))


def test_gcpo_record(results):
    write_gcpo(
        results,
        2,
        gcpo=[0.1, 0.2],
        kld=[1, 2],
        mean=[3, 4],
        sd=[5, 6],
        groups=[([0, 1], [1.0, 0.5]), 0],
    )
    got = collect._collect_gcpo(str(results))
    assert list(got) == ["gcpo", "kld", "mean", "sd", "groups"]
    for key, expected in (
        ("gcpo", [0.1, 0.2]),
        ("kld", [1, 2]),
        ("mean", [3, 4]),
        ("sd", [5, 6]),
    ):
        same(got[key], expected)
    (first, second) = got["groups"]
    same(first["idx"], [0.0, 1.0])
    same(first["corr"], [1.0, 0.5])
    assert second == {"idx": None, "corr": None}
    # Slices of the values read: no copies, and read-only like them.
    arrays = [got[k] for k in ("gcpo", "kld", "mean", "sd")] + list(first.values())
    assert all(not a.flags.writeable and a.base is arrays[0].base for a in arrays)


def test_gcpo_short_files(results):
    write_gcpo(results, 3)
    got = collect._collect_gcpo(str(results))
    for key in ("gcpo", "kld", "mean", "sd"):
        same(got[key], [])
    assert got["groups"] == []


def test_gcpo_sizes_without_members(results):
    write_gcpo(
        results,
        2,
        gcpo=[1, 2],
        kld=[0, 0],
        mean=[0, 0],
        sd=[1, 1],
        groups=[-2, ([1], [0.5]), 0.5],
    )
    groups = collect._collect_gcpo(str(results))["groups"]
    assert groups[0] == groups[2] == {"idx": None, "corr": None} and len(groups) == 3
    same(groups[1]["idx"], [1.0])
    same(groups[1]["corr"], [0.5])


def test_gcpo_missing(results):
    assert collect._collect_gcpo(str(results)) == GCPO_NONE
    (results / "gcpo").mkdir()
    assert collect._collect_gcpo(str(results)) == GCPO_NONE
    write_float64s(results / "gcpo" / "gcpo.dat", [])
    assert collect._collect_gcpo(str(results)) == GCPO_NONE


HEADER = [1.0, 2.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0]  # gcpo, kld, mean, sd of 2


@pytest.mark.parametrize(
    "numbers",
    [
        pytest.param([2, *HEADER, 2, 0, 1, 1.0, 0.5, 5, 0, 1, 0], id="group-cut-short"),
        pytest.param([2, *HEADER, 1, 1.5, 1.0], id="index-not-whole"),
        pytest.param([2, *HEADER, 1, 2, 1.0], id="index-past-the-end"),
        pytest.param([2, *HEADER, 1, -1, 1.0], id="index-negative"),
        pytest.param([2, *HEADER, 1, NAN, 1.0], id="index-nan"),
        pytest.param([2, *HEADER, NAN, 0, 1.0], id="size-nan"),
        pytest.param([2, *HEADER, np.inf], id="size-infinite"),
        pytest.param([NAN, *HEADER], id="count-nan"),
        pytest.param([-1, *HEADER], id="count-negative"),
    ],
)
def test_gcpo_damaged_file(results, numbers):
    write_float64s(results / "gcpo" / "gcpo.dat", numbers)
    assert collect._collect_gcpo(str(results)) == GCPO_NONE


# ---- PO and WAIC -------------------------------------------------------------------


def write_po(results, numbers):
    return write_float64s(results / "po" / "po.dat", numbers)


@pytest.mark.parametrize(
    "numbers, po, waic",
    [
        pytest.param(
            [3, 0, 1.0, 0.5, 2, 1.0, 0.25],
            [1.0, NAN, 1.0],
            {
                "waic": 1.5,
                "p.eff": 0.75,
                "local.waic": [1.0, NAN, 0.5],
                "local.p.eff": [0.5, NAN, 0.25],
            },
            id="three-observations",
        ),
        pytest.param(
            [2, 0, 1.0, 0.5, 1, 0.0, 0.25],
            [1.0, 0.0],
            {
                "waic": 1.5,
                "p.eff": 0.75,
                "local.waic": [1.0, NAN],
                "local.p.eff": [0.5, 0.25],
            },
            id="po-of-zero",
        ),
        pytest.param(
            [4],
            [NAN] * 4,
            {
                "waic": -0.0,
                "p.eff": 0.0,
                "local.waic": [NAN] * 4,
                "local.p.eff": [NAN] * 4,
            },
            id="count-only",
        ),
    ],
)
def test_po_and_waic(results, numbers, po, waic):
    write_po(results, numbers)
    got = collect._collect_po(str(results))
    assert list(got) == ["po"] and list(got["po"]) == ["po"]
    same(got["po"]["po"], po)
    record = collect._collect_waic_from_po(str(results))
    assert list(record) == ["waic", "p.eff", "local.waic", "local.p.eff"]
    for key in ("waic", "p.eff"):
        assert type(record[key]) is float
        same(np.array(record[key]), waic[key])
    same(record["local.waic"], waic["local.waic"])
    same(record["local.p.eff"], waic["local.p.eff"])


def test_waic_follows_numpy(results):
    # Many observations in shuffled order, some PO at or below zero, some
    # contributions NaN: numpy's log and nansum of the same arrays, to the bit.
    rng = np.random.default_rng(3)
    n = 5000
    pos = rng.permutation(n)[: n - 300]
    po = rng.random(pos.size) * 2 - 0.1
    contribution = rng.random(pos.size)
    contribution[rng.random(pos.size) < 0.1] = NAN
    write_po(results, indexed_records(n, np.column_stack([pos, po, contribution])))
    got = collect._collect_waic_from_po(str(results))
    full_po, full_c = np.full(n, NAN), np.full(n, NAN)
    full_po[pos], full_c[pos] = po, contribution
    with np.errstate(divide="ignore", invalid="ignore"):
        log_po = np.where(full_po > 0, np.log(full_po), NAN)
    assert got["waic"] == float(-2.0 * (np.nansum(log_po) - np.nansum(full_c)))
    assert got["p.eff"] == float(np.nansum(full_c))
    same(got["local.waic"], -2.0 * (log_po - full_c))
    same(got["local.p.eff"], full_c)


@pytest.mark.parametrize(
    "numbers",
    [
        pytest.param(None, id="no-file"),
        pytest.param([], id="empty"),
        pytest.param([2, 0, 1.0, 0.5, 1, 1.0], id="triplet-cut-short"),
        pytest.param([2, 1.9, 1.0, 0.5], id="position-not-whole"),
        pytest.param([2, 2, 1.0, 0.5], id="position-past-the-end"),
        pytest.param([2, -1, 1.0, 0.5], id="position-negative"),
        pytest.param([NAN, 0, 1.0, 0.5], id="count-nan"),
        pytest.param([-3], id="count-negative"),
        pytest.param([2.0**24 + 2, 0, 1.0, 0.5], id="count-far-beyond-records"),
    ],
)
def test_po_and_waic_without_usable_file(results, numbers):
    (results / "po").mkdir()
    if numbers is not None:
        write_po(results, numbers)
    assert collect._collect_po(str(results)) == {"po": None}
    assert collect._collect_waic_from_po(str(results)) is None


def test_po_and_waic_without_folder(results):
    assert collect._collect_po(str(results)) == {"po": None}
    assert collect._collect_waic_from_po(str(results)) is None


# ---- counts that leave no observation ---------------------------------------------

# Each truncates to no observation at all.
NO_OBSERVATION = [
    pytest.param(0.0, id="zero"),
    pytest.param(-0.0, id="negative-zero"),
    pytest.param(0.5, id="half"),
    pytest.param(5e-324, id="denormal"),
    pytest.param(1 - 2**-53, id="just-below-one"),
]


@pytest.mark.parametrize("count", NO_OBSERVATION)
def test_no_observation_with_records_is_unreadable(tmp_path, count):
    # The records once went into the empty arrays: run apart, since a write
    # out of bounds ends the interpreter.
    entry = tmp_path / "entry"
    results = results_dir(model_dir(entry))
    write_full_results(results)
    for name in ("cpo", "pit", "failure"):
        write_indexed(results / "cpo" / f"{name}.dat", count, [(0, 0.5)])
    write_indexed(results / "po" / "po.dat", count, [(0, 0.5, 0.1)])
    got = outcome_in_child(f"""
        from travex import collect
        d = {str(results)!r}
        none = {{"cpo": None, "pit": None, "failure": None}}
        assert collect._collect_cpo(d) == none
        assert collect._collect_po(d) == {{"po": None}}
        assert collect._collect_waic_from_po(d) is None
        res = collect.collect_omba_results({str(entry)!r})
        assert res["cpo"] == none and res["po"] is None and res["waic"] is None
    """)
    assert got == "ok"


@pytest.mark.parametrize("count", NO_OBSERVATION)
def test_no_observation_without_records(results, count):
    write_cpo(results, cpo=(count, []))
    write_po(results, [count])
    same(collect._collect_cpo(str(results))["cpo"], [])
    same(collect._collect_po(str(results))["po"]["po"], [])


# ---- readers found by name ---------------------------------------------------------


def test_collectors_read_through_the_bound_reader(results, monkeypatch):
    for folder in ("cpo", "gcpo", "po", "dic"):
        (results / folder).mkdir()
    seen = []

    def reader(path):
        seen.append(path)
        return np.array([2.0, 1.0, 0.5, 0.0, 0.0, 1.0, 0.25])

    monkeypatch.setattr(collect, "_read_float64_auto", reader)
    monkeypatch.setattr(collect, "_read_kavlet", lambda path: None)
    d = str(results)
    same(collect._collect_cpo(d)["cpo"], [0.0, 0.25])
    same(collect._collect_po(d)["po"]["po"], [1.0, 0.5])
    same(collect._collect_gcpo(d)["gcpo"], [1.0, 0.5])
    assert collect._collect_dic(d) == {
        "dic": 0.0,
        "p.eff": 0.5,
        "mean.deviance": 2.0,
        "deviance.mean": 1.0,
    }
    assert [p.split(d)[1] for p in seen] == [
        f"/cpo/{f}.dat" for f in ("cpo", "pit", "failure")
    ] + ["/po/po.dat", "/gcpo/gcpo.dat", "/dic/dic.dat"]
