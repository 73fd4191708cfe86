"""collect_omba_results: the results folder found from the entry folder, every
key of the results dict in order with its collector's value, the hyperparameter
only mode, debug lines, log files, the steps that end the call, and the dict's
mode and misc carried into the next model file by the mode and update
sections."""

import os

import numpy as np
import pandas as pd
import pytest

from helpers.decoders import read_kavlet
from helpers.gcpo_files import read_counted_vector
from helpers.messages import wrong_type
from helpers.model_file import assert_model_text
from helpers.results_dict import RESULT_KEYS, assert_same
from helpers.results_dir import (
    FULL_THETA_TAGS,
    effect_dir,
    hyperparameter_dir,
    mark_ok,
    misc_dir,
    model_dir,
    model_matrix_dir,
    results_dir,
    sparse_kavlet,
    write_bytes,
    write_float64s,
    write_full_results,
    write_text,
)
from helpers.section_env import SectionEnv
from travex import collect, sections

NO_BINARY = (
    "collect_omba_results requires the binary helper module. Reinstall "
    "'travex' or provide a compatible travex.binary module to enable result "
    "collection."
)
HYPER_KEYS = [
    "summary.hyperpar",
    "marginals.hyperpar",
    "internal.summary.hyperpar",
    "internal.marginals.hyperpar",
]
SKIPPED_STEPS = [
    "fixed",
    "lincomb",
    "lincomb*",
    "dic",
    "cpo",
    "gcpo",
    "po/waic",
    "random",
    "predictor",
    "spde2.blc",
    "spde3.blc",
]
# The value type of each key of a full results folder.
FULL_TYPES = {
    "names.fixed": list,
    "summary.fixed": pd.DataFrame,
    "marginals.fixed": dict,
    "summary.lincomb": pd.DataFrame,
    "marginals.lincomb": dict,
    "size.lincomb": dict,
    "summary.lincomb.derived": pd.DataFrame,
    "marginals.lincomb.derived": type(None),
    "size.lincomb.derived": dict,
    "mlik": pd.Series,
    "cpo": dict,
    "gcpo": dict,
    "po": dict,
    "waic": dict,
    "residuals": dict,
    "model.random": list,
    "summary.random": dict,
    "marginals.random": dict,
    "size.random": dict,
    "summary.linear.predictor": pd.DataFrame,
    "marginals.linear.predictor": dict,
    "summary.fitted.values": pd.DataFrame,
    "marginals.fitted.values": dict,
    "size.linear.predictor": dict,
    "summary.hyperpar": pd.DataFrame,
    "marginals.hyperpar": dict,
    "internal.summary.hyperpar": pd.DataFrame,
    "internal.marginals.hyperpar": dict,
    "offset.linear.predictor": np.ndarray,
    "model.spde2.blc": list,
    "summary.spde2.blc": dict,
    "marginals.spde2.blc": dict,
    "size.spde2.blc": dict,
    "model.spde3.blc": list,
    "summary.spde3.blc": dict,
    "marginals.spde3.blc": dict,
    "size.spde3.blc": dict,
    "logfile": list,
    "misc": dict,
    "dic": dict,
    "mode": dict,
    "joint.hyper": pd.DataFrame,
    "nhyper": int,
    "version": dict,
    "Q": dict,
    "graph": list,
    "model.matrix": np.ndarray,
    "ok": bool,
    "cpu.intern": list,
}


def _lines(*steps):
    return "".join(f"[collect] {step}\n" for step in steps)


def _misc_lines(results):
    d = os.path.join(results, "misc")
    return f"collect misc from {d}\ncollect misc from {d} ...done\n"


@pytest.fixture
def full(tmp_path):
    """An entry folder whose latest model folder holds a full results folder
    (and an older model folder that never finished): (entry, results, values)."""
    entry = tmp_path / "entry"
    model_dir(entry)  # an earlier run without results
    results = results_dir(model_dir(entry, 3))
    return str(entry), str(results), write_full_results(results)


def _minimal(results, theta=(), tags=None):
    """A complete results folder with only the offset, the theta mode and,
    with tags, a misc folder holding them."""
    mark_ok(results)
    write_float64s(results / "totaloffset" / "totaloffset.dat", [0.0])
    write_float64s(results / ".theta_mode", [len(theta), *theta])
    if tags is not None:
        misc_dir(results, theta_tags=tags)
    return results


# ---- the full results dict -----------------------------------------------------------


def test_full_folder_every_key_in_order(full, capsys):
    entry, results, values = full
    res = collect.collect_omba_results(entry)
    assert list(res) == RESULT_KEYS and len(res) == 49
    for key, kind in FULL_TYPES.items():
        assert type(res[key]) is kind, key
    assert capsys.readouterr().out == ""

    # merged and stored blocks hold exactly what their collectors give
    blocks = [
        "_collect_fixed",
        "_collect_mlik",
        "_collect_po",
        "_collect_random",
        "_collect_predictor",
        "_collect_hyperpar",
        "_collect_spde2_blc",
        "_collect_spde3_blc",
        "_collect_graph",
        "_collect_model_matrix",
    ]
    for name in blocks:
        for key, value in getattr(collect, name)(results).items():
            assert_same(res[key], value, key)
    for key in ("plain", "derived"):
        got = collect._collect_lincomb(results, derived=key == "derived")
        for k, value in got.items():
            assert_same(res[k], value, k)
    for key, name in (
        ("cpo", "_collect_cpo"),
        ("gcpo", "_collect_gcpo"),
        ("waic", "_collect_waic_from_po"),
        ("Q", "_collect_q"),
    ):
        assert_same(res[key], getattr(collect, name)(results), key)

    # the DIC record without its residuals, which have their own entry
    dic = collect._collect_dic(results)
    residuals = dic.pop("residuals.deviance")
    assert_same(res["dic"], dic)
    assert_same(res["residuals"], {"deviance.residuals": residuals})

    # the misc dict, its derived matrices labelled by the combinations' IDs (2, 1)
    misc = collect._collect_misc(results)
    for key in (
        "lincomb.derived.correlation.matrix",
        "lincomb.derived.covariance.matrix",
    ):
        pd.testing.assert_frame_equal(
            res["misc"][key],
            pd.DataFrame(misc[key], index=["d2", "d1"], columns=["d2", "d1"]),
        )
        misc[key] = res["misc"][key]
    assert_same(res["misc"], misc)

    assert_same(
        res["mode"],
        {
            "theta": values["theta"],
            "x": values["x"],
            "theta.tags": FULL_THETA_TAGS,
            "mode.status": np.array([0.0]),
            "log.posterior.mode": -12.5,
        },
    )
    pd.testing.assert_frame_equal(
        res["joint.hyper"],
        pd.DataFrame(
            [[1.5, -0.25, -3.0, 0.5], [1.4, -0.2, -3.5, 0.5]],
            columns=FULL_THETA_TAGS
            + ["Log posterior density", "Total integration weight (log.dens included)"],
        ),
    )
    assert res["nhyper"] == 2
    assert res["version"] == {"omba.call": "omba 1.2.3 abcdef", "R.OMBA": None}
    assert_same(res["offset.linear.predictor"], values["offset"])
    assert res["logfile"] == [] and res["ok"] is True
    assert res["cpu.intern"] == ["cpu 1", "cpu 2"]


def test_debug_lines_of_a_full_folder(full, capsys):
    entry, results, _ = full
    collect.collect_omba_results(entry, debug=True)
    assert capsys.readouterr().out == (
        _lines("misc")
        + _misc_lines(results)
        + _lines(*SKIPPED_STEPS, "mlik", "Q", "graph", "hyperpar", "model.matrix")
    )


def test_only_hyperparameters(full, capsys):
    entry, results, values = full
    res = collect.collect_omba_results(entry, debug=True, only_hyperparam=True)
    assert capsys.readouterr().out == (
        _lines("misc")
        + _misc_lines(results)
        + _lines("mlik", "Q", "graph", "hyperpar", "model.matrix")
    )
    assert list(res) == RESULT_KEYS
    skipped = (
        RESULT_KEYS[:9]
        + RESULT_KEYS[15:24]
        + RESULT_KEYS[29:37]
        + ["po", "waic", "dic"]
    )
    for key in skipped:
        assert res[key] is None, key
    assert res["cpo"] == {"cpo": None, "pit": None, "failure": None}
    assert res["gcpo"] == dict.fromkeys(["gcpo", "kld", "mean", "sd", "groups"])
    assert res["residuals"] == {"deviance.residuals": None}
    # read as usual
    for key in HYPER_KEYS:
        assert res[key] is not None
    assert_same(res["misc"], collect._collect_misc(results))  # not relabelled
    assert_same(res["mode"]["theta"], values["theta"])
    for key in (
        "mlik",
        "Q",
        "graph",
        "model.matrix",
        "offset.linear.predictor",
        "joint.hyper",
    ):
        assert res[key] is not None, key


def test_damaged_optional_files_never_end_the_collection(full):
    entry, results, _ = full
    results = os.path.join(results, "")
    write_bytes(
        results + "misc/covmat-hyper-internal.dat", np.array([np.nan, 1.0]).tobytes()
    )
    sparse_kavlet(results + "misc/stdev_corr_pos.dat", (2, 1), [5], [0], [1.0])
    for name in os.listdir(results):
        if name.startswith("hyperparameter"):
            write_bytes(
                os.path.join(results, name, "marginal-densities.dat"), b"\0" * 12
            )
    write_float64s(results + "hyperparameter 1 000000/mode.dat", [0, np.nan, 0, 1])
    model_matrix_dir(
        results, kavlet={"X.dat": b"bad"}, i=[5.0], j=[0.0], v=[1.0], dim=[2, 2]
    )
    res = collect.collect_omba_results(entry)
    assert res["misc"]["cov.intern"] is None and res["misc"]["cor.intern"] is None
    assert res["misc"]["stdev.corr.positive"] is None
    assert (
        res["marginals.hyperpar"] is None and res["internal.marginals.hyperpar"] is None
    )
    internal = res["internal.summary.hyperpar"]
    assert np.isnan(internal["mode"].iloc[0]) and internal["mode"].iloc[1] == 1.9
    assert res["model.matrix"] is None


# ---- finding the results folder --------------------------------------------------------


@pytest.mark.parametrize("allow_parent", [True, False])
def test_entry_that_is_no_folder(tmp_path, capsys, allow_parent):
    entry = str(tmp_path / "missing")
    assert collect.collect_omba_results(entry, True, allow_parent=allow_parent) is None
    assert capsys.readouterr().out == _lines(f"Not a directory: {entry}")


def test_model_folder_without_results(tmp_path, capsys):
    model = model_dir(tmp_path, 2)
    results_dir(model, ok=False)
    assert collect.collect_omba_results(str(tmp_path), debug=True) is None
    assert capsys.readouterr().out == _lines(
        f"No valid results.files(-NNNN...) with .ok under: {model}"
    )


@pytest.mark.parametrize(
    "layout, allow_parent",
    [
        pytest.param("models", True, id="latest-model"),
        pytest.param("models", False, id="models-ignored-without-parent"),
        pytest.param("results-in-entry", True, id="entry-is-results"),
        pytest.param("results-and-models", False, id="entry-is-results-models-ignored"),
        pytest.param("numbered", False, id="entry-is-model-folder"),
    ],
)
def test_parent_folder(tmp_path, layout, allow_parent):
    entry = tmp_path / "entry"
    if layout == "models":
        _minimal(results_dir(model_dir(entry)))
        _minimal(results_dir(model_dir(entry, 3)), theta=[7.0])
    elif layout == "results-in-entry":
        _minimal(entry, theta=[7.0])
    elif layout == "results-and-models":
        _minimal(entry, theta=[7.0])
        _minimal(results_dir(model_dir(entry, 3)))
    else:
        _minimal(results_dir(entry, 4), theta=[7.0])
    res = collect.collect_omba_results(str(entry), allow_parent=allow_parent)
    if layout == "models" and not allow_parent:
        assert res is None  # the entry folder itself holds no results
    else:
        assert list(res["mode"]["theta"]) == [7.0]


def test_dry_run(tmp_path, capsys):
    results = results_dir(tmp_path)
    write_text(results / "dryrun", ["would run", "", "x"])
    write_text(results / "misc" / "theta-tags", ["t"])
    got = collect.collect_omba_results(str(tmp_path), debug=True)
    assert got == {"dryrun": ["would run", "", "x"]}
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("only_hyperparam", [False, True])
def test_missing_offset_file(tmp_path, capsys, only_hyperparam):
    results = _minimal(tmp_path)
    os.remove(results / "totaloffset" / "totaloffset.dat")
    with pytest.raises(RuntimeError) as e:
        collect.collect_omba_results(
            str(tmp_path), debug=True, only_hyperparam=only_hyperparam
        )
    path = os.path.join(str(tmp_path), "totaloffset", "totaloffset.dat")
    assert str(e.value) == f"Missing required file: {path}"
    skipped = [] if only_hyperparam else SKIPPED_STEPS
    misc = os.path.join(str(tmp_path), "misc")
    assert capsys.readouterr().out == (
        _lines("misc")
        + f"collect misc from {misc}\n"
        + _lines(*skipped, "mlik", "Q", "graph")
    )


def test_without_binary_helpers(tmp_path, monkeypatch):
    monkeypatch.setattr(collect, "_HAS_BINARY_HELPERS", False)
    with pytest.raises(RuntimeError) as e:
        collect.collect_omba_results(str(tmp_path / "missing"))
    assert str(e.value) == NO_BINARY


@pytest.mark.parametrize(
    "call, message",
    [
        pytest.param(
            lambda d: collect.collect_omba_results(d.encode()),
            wrong_type("entry_dir", "str", "bytes"),
            id="entry-bytes",
        ),
        pytest.param(
            lambda d: collect.collect_omba_results(d, file_log=1),
            wrong_type("file_log", "str", "int"),
            id="file-log-int",
        ),
        pytest.param(
            lambda d: collect.collect_omba_results(d, 0, 0, None, None, 0, 7),
            "collect_omba_results() takes at most 6 positional arguments (7 given)",
            id="seven-arguments",
        ),
    ],
)
def test_argument_types(tmp_path, call, message):
    with pytest.raises(TypeError) as e:
        call(str(tmp_path))
    assert str(e.value) == message


# ---- mode, hyperparameters and joint table -------------------------------------------


@pytest.mark.parametrize(
    "theta_file",
    [
        pytest.param(None, id="missing"),
        pytest.param([], id="empty"),
        pytest.param([2.0], id="count-only"),
    ],
)
def test_no_theta_mode(tmp_path, capsys, theta_file):
    results = _minimal(tmp_path, tags=["a"])
    hyperparameter_dir(results, "hyperparameter 1", tag="a", mean_sd=(1, 2))
    write_text(results / "joint.dat", ["1 2 3"])
    os.remove(results / ".theta_mode")
    if theta_file is not None:
        write_float64s(results / ".theta_mode", theta_file)
    res = collect.collect_omba_results(str(tmp_path), debug=True, only_hyperparam=True)
    assert "hyperpar" not in capsys.readouterr().out.split("[collect] ")
    assert res["mode"]["theta"].size == 0 and res["mode"]["theta"].dtype == np.float64
    assert res["mode"]["x"].size == 0
    assert res["nhyper"] == 0 and res["joint.hyper"] is None
    for key in HYPER_KEYS:
        assert res[key] is None


JOINT_COLUMNS = [
    "Log posterior density",
    "Total integration weight (log.dens included)",
]


@pytest.mark.parametrize(
    "tags, columns",
    [
        pytest.param(["t1", "t2", "t3"], ["t1", "t2", "t3"], id="a-tag-per-column"),
        pytest.param(
            ["t1", "t2", "t3", "t4", "t5"], ["t1", "t2", "t3"], id="extra-tags"
        ),
        pytest.param(["t1", "t2"], None, id="too-few-tags"),
        pytest.param(None, None, id="no-misc"),
    ],
)
def test_joint_table(tmp_path, tags, columns):
    results = _minimal(tmp_path, theta=[0.1, 0.2, 0.3], tags=tags)
    write_text(results / "joint.dat", ["0.1 0.2 0.3 -4.5 0.25"])
    res = collect.collect_omba_results(str(tmp_path))
    assert res["nhyper"] == 3
    if columns is None:
        assert res["joint.hyper"] is None
    else:
        pd.testing.assert_frame_equal(
            res["joint.hyper"],
            pd.DataFrame(
                [[0.1, 0.2, 0.3, -4.5, 0.25]], columns=columns + JOINT_COLUMNS
            ),
        )


# A column of numbers, one a line, is read as one row, as a line of them is.
@pytest.mark.parametrize(
    "lines, rows",
    [
        pytest.param(
            ["0.1", "0.2", "0.3", "-4.5", "0.25"],
            [[0.1, 0.2, 0.3, -4.5, 0.25]],
            id="one-column-is-one-row",
        ),
        pytest.param(["-4.5", "0.25"], [[-4.5, 0.25]], id="one-column-of-two"),
        pytest.param(
            ["-4.5 0.25", "-5 0.75"], [[-4.5, 0.25], [-5.0, 0.75]], id="two-columns"
        ),
    ],
)
def test_joint_table_rows(tmp_path, lines, rows):
    results = _minimal(tmp_path, theta=[0.1, 0.2, 0.3], tags=["t1", "t2", "t3"])
    write_text(results / "joint.dat", lines)
    res = collect.collect_omba_results(str(tmp_path))
    tags = ["t1", "t2", "t3"][: len(rows[0]) - 2]
    pd.testing.assert_frame_equal(
        res["joint.hyper"], pd.DataFrame(rows, columns=tags + JOINT_COLUMNS)
    )


@pytest.mark.parametrize(
    "content",
    [
        pytest.param("", id="empty"),
        pytest.param("1 2 x\n", id="not-numbers"),
        pytest.param("1 2\n3\n", id="ragged"),
        pytest.param("5\n", id="one-number"),
        pytest.param("1\n2\n3\n4\n", id="one-column-past-the-tags"),
        pytest.param("\n# no numbers\n", id="no-numbers"),
    ],
)
def test_joint_table_unreadable(tmp_path, content):
    results = _minimal(tmp_path, theta=[0.1], tags=["t"])
    write_text(results / "joint.dat", content)
    res = collect.collect_omba_results(str(tmp_path))
    assert res["joint.hyper"] is None and res["nhyper"] == 1


def test_version_and_cpu_lines_missing(tmp_path):
    results = _minimal(tmp_path)
    write_text(results / ".gitid", "")
    res = collect.collect_omba_results(str(tmp_path))
    assert res["version"] == {"omba.call": None, "R.OMBA": None}
    assert res["cpu.intern"] is None and res["misc"] is None
    assert res["mode"] == {
        "theta": res["mode"]["theta"],
        "x": res["mode"]["x"],
        "theta.tags": None,
        "mode.status": None,
        "log.posterior.mode": None,
    }
    os.remove(results / ".gitid")
    assert collect.collect_omba_results(str(tmp_path))["version"]["omba.call"] is None


# ---- log files -------------------------------------------------------------------------

STARS = "*" * 72


@pytest.mark.parametrize(
    "first, second, expected",
    [
        pytest.param(None, None, [], id="none"),
        pytest.param("", "log2", ["second"], id="first-empty-text"),
        pytest.param(None, "log2", ["second"], id="first-none"),
        pytest.param(
            "log1", None, ["        x", "  ", "y", "", STARS, ""], id="first-only"
        ),
        pytest.param(
            "log1", "log2", ["        x", "  ", "y", "", STARS, "", "second"], id="both"
        ),
        pytest.param("missing", "log2", ["", STARS, "", "second"], id="first-missing"),
        pytest.param(
            "log1",
            "missing",
            ["        x", "  ", "y", "", STARS, ""],
            id="second-missing",
        ),
    ],
)
def test_log_files(tmp_path, first, second, expected):
    _minimal(tmp_path / "r")
    write_text(tmp_path / "log1", "\tx\n\n  \ny")
    write_text(tmp_path / "log2", ["second"])
    path = {None: None, "": ""}
    names = [
        path.get(n, None if n is None else str(tmp_path / n)) for n in (first, second)
    ]
    res = collect.collect_omba_results(
        str(tmp_path / "r"), file_log=names[0], file_log2=names[1]
    )
    assert res["logfile"] == expected


# ---- relabelled derived matrices -------------------------------------------------------


@pytest.mark.parametrize(
    "ids, size, index",
    [
        pytest.param([2, 1], 2, ["b", "a"], id="ids-reversed"),
        pytest.param([1, 2], 3, None, id="shape-not-names"),
        pytest.param([2, 5], 1, ["b"], id="id-outside-skipped"),
    ],
)
def test_derived_matrices_labelled(tmp_path, ids, size, index):
    results = _minimal(tmp_path)
    effect_dir(
        results,
        "lincomb.derived.all",
        names=["a", "b"],
        summary=[[k, 1.0, 0.1] for k in ids],
    )
    matrix = np.arange(size * size, dtype=float).reshape(size, size)
    misc_dir(results, lincomb_cor=matrix, lincomb_cov=matrix + 1)
    misc = collect.collect_omba_results(str(tmp_path))["misc"]
    for key, values in (
        ("lincomb.derived.correlation.matrix", matrix),
        ("lincomb.derived.covariance.matrix", matrix + 1),
    ):
        if index is None:
            assert_same(misc[key], values)
        else:
            pd.testing.assert_frame_equal(
                misc[key], pd.DataFrame(values, index=index, columns=index)
            )


def test_derived_ids_that_are_no_numbers_leave_the_matrices(tmp_path):
    results = _minimal(tmp_path)
    effect_dir(
        results, "lincomb.derived.all", names=["a"], summary=[[np.nan, 1.0, 0.1]]
    )
    misc_dir(results, lincomb_cor=[[1.0]])
    misc = collect.collect_omba_results(str(tmp_path))["misc"]
    assert_same(misc["lincomb.derived.correlation.matrix"], np.array([[1.0]]))


# ---- collectors found by name --------------------------------------------------------


def test_collectors_called_through_the_namespace(tmp_path, monkeypatch):
    _minimal(tmp_path)
    calls = []
    monkeypatch.setattr(
        collect,
        "_collect_misc",
        lambda d, **kw: calls.append((d, kw)) or {"theta.tags": ["t"]},
    )
    monkeypatch.setattr(collect, "_collect_graph", lambda d: {"graph": "mine"})
    res = collect.collect_omba_results(str(tmp_path), debug=1)
    assert calls == [(str(tmp_path), {"debug": True})]
    assert res["graph"] == "mine" and res["mode"]["theta.tags"] == ["t"]


# ---- the next model file ---------------------------------------------------------------


def test_mode_and_update_sections_from_the_result(full, tmp_path, monkeypatch, capsys):
    entry, results, values = full
    # the engine may store a vector of the misc folder as a sparse matrix
    sparse_kavlet(
        os.path.join(results, "misc", "stdev_corr_neg.dat"),
        (2, 1),
        [0, 1],
        [0, 0],
        values["stdev_neg"],
    )
    res = collect.collect_omba_results(entry)
    (tmp_path / "next").mkdir()
    env = SectionEnv(tmp_path / "next")
    env.number_data_files(monkeypatch)
    args = {"result": res}
    sections.omba_mode_section(env.file, args, env.data_dir)
    sections.omba_update_section(env.file, env.data_dir, {"result": res})
    assert_model_text(
        env.model,
        [
            "!OMBA.Control.Mode!",
            "type = mode",
            "theta = $ombadatadir/f1",
            "x = $ombadatadir/f2",
            "restart = 1",
            "fixed = 0",
            "",
            "!OMBA.update!",
            "type = update",
            "filename = $ombadatadir/f3",
            "",
        ],
    )
    np.testing.assert_array_equal(
        read_counted_vector(env.data_file(env.value("theta"))), values["theta"]
    )
    np.testing.assert_array_equal(
        read_counted_vector(env.data_file(env.value("x"))), values["x"]
    )
    head, matrix = read_kavlet(env.data_file(env.value("filename")))
    expected = np.r_[
        2,
        values["theta"],
        values["stdev_pos"],
        values["stdev_neg"],
        1 / np.sqrt(np.asarray(values["eigenvalues"]) + 1e-32),
        values["eigenvectors"].ravel(order="F"),
    ]
    assert head["datatype"] == 0 and matrix.shape == (expected.size, 1)
    np.testing.assert_array_equal(matrix[:, 0], expected)


class _NoMembership(dict):
    def __contains__(self, key):
        raise ZeroDivisionError("membership")


def test_error_of_a_replaced_collectors_result_passes_through(full, monkeypatch):
    # The deviance residuals ask the criterion dicts for their keys: an error
    # there is the caller's, never a result with an error pending.
    entry, results, _ = full
    po = collect._collect_po(results)
    monkeypatch.setattr(collect, "_collect_po", lambda d: _NoMembership(po))
    with pytest.raises(ZeroDivisionError) as e:
        collect.collect_omba_results(entry)
    assert str(e.value) == "membership"
