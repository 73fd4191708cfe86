"""The latent-field section's range and scaling keys, group block, scopy, cyclic,
season and graph keys, and the rgeneric and cgeneric models."""

import os
import pickle

import numpy as np
import pytest

from helpers.decoders import read_cgeneric, read_graph_records, read_kavlet
from helpers.ffield_section import (
    GROUP,
    call,
    head,
    tail,
)
from helpers.graphs import path
from helpers.messages import line_break
from helpers.model_file import assert_model_text, read_model_file
from travex import sections

NO_HYPER = [{"prior": "none"}]
NONE_LINES = ["hyperid = 0", "prior = none", "parameters = "]


def lines(model_path):
    [(_, found)] = read_model_file(model_path).sections
    return [f"{k} = {v}" for k, v in found]


# ---- range and scaling ----------------------------------------------------------------


@pytest.mark.parametrize(
    "given, low, high",
    [
        pytest.param(None, "0", "0", id="default-zeros"),
        pytest.param((-np.inf, np.inf), "-Inf", "Inf", id="infinite"),
        pytest.param((1, 2.5), "1", "2.5", id="int-and-fraction"),
        pytest.param([0.0, 3.0], "0", "3", id="whole-floats"),
        pytest.param(("1e3", 2), "1000", "2", id="text"),
        pytest.param(np.array([-1.5, 1e20]), "-1.5", "100000000000000000000", id="big"),
        pytest.param((-0.0, 1e-5), "0", "1e-05", id="negative-zero-and-tiny"),
    ],
)
def test_range_lines(model, data_dir, given, low, high):
    spec = {"model": "clinear", "hyper": NO_HYPER}
    if given is not None:
        spec["range"] = given
    call(model, data_dir, spec)
    found = lines(model)
    at = found.index("constraint = 0") + 1
    assert found[at : at + 3] == [
        f"range.low  = {low}",
        f"range.high = {high}",
        NONE_LINES[0],
    ]


@pytest.mark.parametrize(
    "given, error, message, written",
    [
        pytest.param(
            (float("nan"), 1),
            ValueError,
            "cannot convert float NaN to integer",
            0,
            id="nan",
        ),
        pytest.param((1,), IndexError, "tuple index out of range", 1, id="one-bound"),
        pytest.param(3, TypeError, "'int' object is not subscriptable", 0, id="number"),
    ],
)
def test_range_refused(model, data_dir, given, error, message, written):
    with pytest.raises(error) as e:
        call(model, data_dir, {"model": "mec", "range": given})
    assert str(e.value) == message
    assert sum(line.startswith("range.") for line in lines(model)) == written


@pytest.mark.parametrize(
    "model_name, keys, expected",
    [
        pytest.param(
            "bym2", {}, ["scale.model = 1", "adjust.for.con.comp = 1"], id="bym2"
        ),
        pytest.param(
            "bym2",
            {"scale.model": None, "adjust.for.con.comp": False},
            ["scale.model = 0", "adjust.for.con.comp = 1"],
            id="bym2-None-off",
        ),
        pytest.param("rw1", {"scale.model": True}, ["scale.model = 1"], id="rw1-on"),
        pytest.param(
            "seasonal", {"scale.model": "yes"}, ["scale.model = 1"], id="seasonal-text"
        ),
        pytest.param(
            "besag",
            {"adjust.for.con.comp": None},
            ["scale.model = 0", "adjust.for.con.comp = 0"],
            id="besag-None",
        ),
        pytest.param("rw2d", {"nrow": 2, "ncol": 5}, ["scale.model = 0"], id="rw2d"),
        pytest.param(
            "copy",
            {"scale.model": True},
            ["range.low  = 0", "range.high = 0"],
            id="copy",
        ),
        pytest.param("iid", {"scale.model": True, "range": (1, 2)}, [], id="iid"),
    ],
)
def test_scaling_lines(model, data_dir, model_name, keys, expected):
    call(model, data_dir, {"model": model_name, "hyper": NO_HYPER, **keys})
    found = lines(model)
    at = (
        found.index(
            "diagonal = 0.0001"
            if model_name in ("bym2", "rw1", "besag", "rw2d")
            else "diagonal = 0.0"
        )
        + 2
    )
    assert found[at : found.index(NONE_LINES[0])] == expected


# ---- the group block ------------------------------------------------------------------


def grouped(name, group):
    return (
        head(name, "iid")
        + NONE_LINES
        + ["n = 10", "nrep = 1", "ngroup = 3"]
        + group
        + ["compute = 1", "vb.correct = -1", ""]
    )


def test_group_golden_exchangeable_ar1_besag(model, data_dir, names):
    specs = [
        {
            "id": "e",
            "model": "iid",
            "hyper": NO_HYPER,
            "control.group": {"model": "exchangeable"},
        },
        {
            "id": "a",
            "model": "iid",
            "hyper": NO_HYPER,
            "control.group": {"model": "ar1", "cyclic": True, "scale.model": None},
        },
        {
            "id": "b",
            "model": "iid",
            "hyper": NO_HYPER,
            "control.group": {"model": "besag", "graph": path(3), "order": 5},
        },
    ]
    for spec in specs:
        call(model, data_dir, spec, ngroup=3)
    switches = [
        "group.cyclic = 0",
        "group.scale.model = 1",
        "group.adjust.for.con.comp = 1",
    ]
    expected = (
        grouped(
            "e",
            [
                "group.model = exchangeable",
                *switches,
                "group.initial = 1",
                "group.fixed = 0",
                "group.hyperid = 0",
                "group.prior = normal",
                "group.parameters = 0 0.2",
                "group.to.theta = function (x, ngroup=3) <<NEWLINE>>"
                "log((1 + x * (ngroup=3 - 1))/(1 - x))",
                "group.from.theta = function (x, ngroup=3) <<NEWLINE>>"
                "(exp(x) - 1)/(exp(x) + ngroup=3 - 1)",
            ],
        )
        + grouped(
            "a",
            [
                "group.model = ar1",
                "group.cyclic = 1",
                "group.scale.model = 0",
                "group.adjust.for.con.comp = 1",
                "group.initial = 2",
                "group.fixed = 0",
                "group.hyperid = 0",
                "group.prior = normal",
                "group.parameters = 0 0.15",
                "group.to.theta = function (x) <<NEWLINE>>log((1 + x)/(1 - x))",
                "group.from.theta = function (x) <<NEWLINE>>"
                "2 * exp(x)/(1 + exp(x)) - 1",
            ],
        )
        + grouped(
            "b",
            [
                "group.model = besag",
                *switches,
                "group.graph = $ombadatadir/f2",
                "group.initial = 0",
                "group.fixed = 1",
                "group.hyperid = 0",
                "group.prior = loggamma",
                "group.parameters = 1 0.00005",
                "group.to.theta = function (x) <<NEWLINE>>log(x)",
                "group.from.theta = function (x) <<NEWLINE>>exp(x)",
            ],
        )
    )
    assert_model_text(model, expected)
    # The graph went through the data directory only; its first copy is gone.
    assert sorted(os.listdir(data_dir)) == ["f2"]
    assert read_graph_records(names[1]) == (3, [(1, [2]), (2, [1, 3]), (3, [2])])
    assert sorted(os.listdir(".")) == ["data", "model.ini"]


def test_group_ar_order_and_caller_block(model, data_dir):
    cg = {"model": "ar", "order": 2.9, "hyper": {"prior": "none"}}
    spec = {"model": "iid", "hyper": NO_HYPER, "control.group": cg}
    out = call(model, data_dir, spec)
    assert lines(model)[-10:-2] == [
        "group.model = ar",
        "group.cyclic = 0",
        "group.scale.model = 1",
        "group.adjust.for.con.comp = 1",
        "group.order = 2",
        "group.hyperid = 0",
        "group.prior = none",
        "group.parameters = ",
    ]
    assert out["control.group"] is cg and cg["hyper"] == [
        {"prior": "none", "to.theta": None, "from.theta": None}
    ]
    assert "control.group" not in {k for k in spec if k != "control.group"}


def test_group_tuple_hyper_used_like_a_list(model, data_dir):
    hyper = ({"prior": "none"}, {"prior": "none", "initial": 1})
    out = call(
        model,
        data_dir,
        {"model": "iid", "hyper": NO_HYPER, "control.group": {"hyper": hyper}},
    )
    assert [ln for ln in lines(model) if ln.startswith("group.prior")] == [
        "group.prior0 = none",
        "group.prior1 = none",
    ]
    assert out["control.group"]["hyper"] == list(hyper)


def test_copy_has_no_group_block(model, data_dir):
    out = call(model, data_dir, {"model": "copy", "of": "x", "hyper": NO_HYPER})
    assert not any(ln.startswith("group.") for ln in lines(model))
    assert "control.group" not in out


@pytest.mark.parametrize(
    "cg, message, last",
    [
        pytest.param(
            {"model": "besag"},
            "control.group$graph must be provided for group besag.",
            "group.adjust.for.con.comp = 1",
            id="besag-without-graph",
        ),
        pytest.param(
            {"model": "ar", "graph": path(3)},
            "group.graph must be NULL unless model is 'besag'.",
            "group.order = 0",
            id="graph-for-ar",
        ),
        pytest.param(
            {"hyper": [{"prior": "none"}, 3]},
            "control.group: 'hyper' entry 1 is int, not a dict.",
            "group.adjust.for.con.comp = 1",
            id="non-dict-element",
        ),
        pytest.param(
            {"model": "ar\n1"},
            line_break("value", "ar\n1"),
            "ngroup = 3",
            id="model-line-break",
        ),
        pytest.param(
            {"hyper": "none"},
            "control.group: 'hyper' must be a dict or a list of dicts, not str.",
            "group.adjust.for.con.comp = 1",
            id="text",
        ),
    ],
)
def test_group_refused(model, data_dir, names, cg, message, last):
    with pytest.raises(ValueError) as e:
        call(
            model,
            data_dir,
            {"model": "iid", "hyper": NO_HYPER, "control.group": cg},
            ngroup=3,
        )
    assert str(e.value) == message
    assert lines(model)[-1] == last
    assert names == []


def test_shared_database_defaults_do_not_leak(model, data_dir, monkeypatch):
    # A database that hands every caller the very same dictionaries.
    shared = {
        "hyper": {
            "rho": {
                "initial": 2.0,
                "fixed": False,
                "prior": "normal",
                "param": [0.0, 0.15],
            }
        }
    }
    before = pickle.dumps(shared)
    monkeypatch.setattr(
        sections,
        "omba_model_properties",
        lambda model, kind="latent", stop_on_error=True: (
            shared if kind == "group" else {}
        ),
    )
    first = call(
        model,
        data_dir,
        {
            "id": "x",
            "model": "iid",
            "hyper": NO_HYPER,
            "control.group": {"model": "ar1"},
        },
        ngroup=2,
    )
    first["control.group"]["hyper"][0]["initial"] = 9
    call(
        model,
        data_dir,
        {
            "id": "y",
            "model": "iid",
            "hyper": NO_HYPER,
            "control.group": {"model": "ar1"},
        },
        ngroup=2,
    )
    [(_, a), (_, b)] = read_model_file(model).sections
    assert a == b and ("group.initial", "2") in b
    assert pickle.dumps(shared) == before


# ---- scopy, cyclic, season, graph, rankdef, locations -----------------------------------


def test_scopy_golden(model, data_dir, names):
    spec = {
        "id": "sc",
        "model": "scopy",
        "of": "x",
        "hyper": NO_HYPER,
        "control.scopy": {"n": 3.9, "covariate": np.array([1.0, 2.5, -4.0])},
    }
    call(model, data_dir, spec)
    assert_model_text(
        model,
        head("sc", "scopy")
        + ["of = x"]
        + NONE_LINES
        + tail(
            graph=[
                "scopy.n = 3",
                "scopy.covariate = $ombadatadir/f1",
                "scopy.W = $ombadatadir/f2",
            ]
        ),
    )
    _, z = read_kavlet(names[0])
    np.testing.assert_array_equal(z, [[1.0], [2.5], [-4.0]])
    _, W = read_kavlet(names[1])
    np.testing.assert_array_equal(W, np.eye(3))


@pytest.mark.parametrize(
    "ctrl, message",
    [
        pytest.param({"n": 3}, "control.scopy: 'covariate' is required.", id="missing"),
        pytest.param(
            {"n": 3, "covariate": [1, 2]},
            "control.scopy: 'covariate' must hold n = 3 values in one "
            "dimension, not an array of shape (2,).",
            id="too-short",
        ),
        pytest.param(
            {"n": 6, "covariate": [[1, 2, 3], [4, 5, 6]]},
            "control.scopy: 'covariate' must hold n = 6 values in one "
            "dimension, not an array of shape (2, 3).",
            id="matrix",
        ),
        pytest.param(
            {"n": 1, "covariate": 2.0},
            "control.scopy: 'covariate' must hold n = 1 values in one "
            "dimension, not an array of shape ().",
            id="scalar",
        ),
    ],
)
def test_scopy_covariate_refused_before_its_lines(
    model, data_dir, names, ctrl, message
):
    with pytest.raises(ValueError) as e:
        call(
            model,
            data_dir,
            {"model": "scopy", "hyper": NO_HYPER, "control.scopy": ctrl},
        )
    assert str(e.value) == message
    assert lines(model)[-1] == GROUP[-1] and names == []


@pytest.mark.parametrize(
    "spec, extra",
    [
        pytest.param({"model": "rw2", "cyclic": True}, ["cyclic = 1"], id="cyclic-rw2"),
        pytest.param({"model": "rw2", "cyclic": None}, [], id="cyclic-None"),
        pytest.param(
            {"model": "seasonal", "season.length": 12, "cyclic": 0},
            ["cyclic = 0", "season = 12"],
            id="seasonal",
        ),
        pytest.param(
            {"model": "seasonal", "season.length": 12.0},
            ["season = 12.0"],
            id="season-float",
        ),
        pytest.param({"model": "iid", "rankdef": 0}, ["rankdef = 0"], id="rankdef-0"),
    ],
)
def test_cyclic_season_rankdef(model, data_dir, spec, extra):
    call(model, data_dir, {"id": "c", "hyper": NO_HYPER, **spec})
    diagonal, constraint = ("0.0001", "1") if spec["model"] == "rw2" else ("0.0", "0")
    assert_model_text(
        model,
        head("c", spec["model"], diagonal, constraint) + NONE_LINES + tail(graph=extra),
    )


@pytest.mark.parametrize(
    "model_name, rankdef, expected",
    [
        pytest.param("besag", None, ["rankdef = 1"], id="besag"),
        pytest.param("besag", 2, ["rankdef = 2"], id="besag-given"),
        pytest.param("bym", None, [], id="bym"),
    ],
)
def test_graph_file_copied(
    model, data_dir, names, tmp_path, model_name, rankdef, expected
):
    source = str(tmp_path / "map.graph")
    sections.omba_write_graph(path(4), filename=source)
    names.clear()
    spec = {"id": "r", "model": model_name, "hyper": NO_HYPER, "graph": source}
    if rankdef is not None:
        spec["rankdef"] = rankdef
    call(model, data_dir, spec, n=4, file_loc="loc.dat")
    assert_model_text(
        model,
        head("r", model_name, "0.0001", "1")
        + NONE_LINES
        + tail(
            n="4", graph=["graph = $ombadatadir/f2", *expected, "locations = loc.dat"]
        ),
    )
    assert os.listdir(data_dir) == ["f2"] and os.path.exists(source)
    assert read_graph_records(names[1]) == read_graph_records(source)


def test_graph_refused_writes_nothing(model, data_dir, names):
    with pytest.raises(ValueError) as e:
        call(model, data_dir, {"model": "besag", "hyper": NO_HYPER, "graph": "nowhere"})
    assert str(e.value) == "Graph file not found: nowhere"
    assert lines(model)[-1] == GROUP[-1]
    assert os.listdir(data_dir) == [] and sorted(os.listdir(".")) == [
        "data",
        "model.ini",
    ]


# ---- rgeneric -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "block, name",
    [
        pytest.param(
            {"model": {"a": 1, "b": [2.5, "x"]}},
            ".omba.rgeneric.model.X",
            id="default-id",
        ),
        pytest.param({"model": {"a": 1}, "Id": 7}, ".omba.rgeneric.model.7", id="id-7"),
    ],
)
def test_rgeneric_golden_loads_back(model, data_dir, names, block, name):
    call(
        model,
        data_dir,
        {"id": "r", "model": "rgeneric", "hyper": NO_HYPER, "rgeneric": block},
    )
    assert_model_text(
        model,
        head("r", "rgeneric")
        + NONE_LINES
        + tail()[:-3]
        + [
            "compute = 1",
            "rgeneric.file = $ombadatadir/f1",
            f"rgeneric.model = {name}",
            "vb.correct = -1",
            "",
        ],
    )
    with open(names[0], "rb") as f:
        assert pickle.load(f) == block["model"]


@pytest.mark.parametrize(
    "model_name",
    [pytest.param("RGeneric", id="case"), pytest.param("rgeneric ", id="blank")],
)
def test_rgeneric_other_spellings_write_nothing(model, data_dir, names, model_name):
    call(
        model,
        data_dir,
        {"model": model_name, "hyper": NO_HYPER, "rgeneric": {"model": 1}},
    )
    assert names == [] and "rgeneric." not in model.read_text()


@pytest.mark.parametrize(
    "block, error, message",
    [
        pytest.param(
            {"model": 1, "Id": "a\nb"},
            ValueError,
            line_break("value", ".omba.rgeneric.model.a\nb"),
            id="line-break",
        ),
        pytest.param(
            {"model": lambda x: x}, pickle.PicklingError, None, id="unpicklable"
        ),
    ],
)
def test_rgeneric_refused_before_its_file(model, data_dir, block, error, message):
    with pytest.raises(error) as e:
        call(
            model, data_dir, {"model": "rgeneric", "hyper": NO_HYPER, "rgeneric": block}
        )
    if message is not None:
        assert str(e.value) == message
    assert lines(model)[-1] == "compute = 1"
    assert os.listdir(data_dir) == []


# ---- cgeneric -------------------------------------------------------------------------


def cgeneric(shlib, **desc):
    return {
        "id": "cg",
        "model": "cgeneric",
        "hyper": NO_HYPER,
        "cgeneric": {"model": {"shlib": shlib, "model": "my_model", "n": 10, **desc}},
    }


def test_cgeneric_golden(model, data_dir, names, shlib, library_suffix):
    data = {
        "ints": {"n": [10]},
        "doubles": {"x": [0.5, 2.0]},
        "characters": {"s": "ab"},
    }
    call(model, data_dir, cgeneric(shlib, debug=False, data=data, **{".q": False}))
    assert_model_text(
        model,
        head("cg", "cgeneric")
        + NONE_LINES
        + tail()[:-3]
        + [
            "compute = 1",
            f"cgeneric.shlib = $ombadatadir/f1{library_suffix}",
            "cgeneric.model = my_model",
            "cgeneric.n = 10",
            "cgeneric.debug = 0",
            "cgeneric.q = 0",
            "cgeneric.data = $ombadatadir/f2",
            "vb.correct = -1",
            "",
        ],
    )
    with open(names[0], "rb") as f, open(shlib, "rb") as g:
        assert f.read() == g.read()
    got = read_cgeneric(names[1])
    assert [n for n, _ in got["ints"]] == ["n"] and got["ints"][0][1].tolist() == [10]
    assert got["doubles"][0][0] == "x" and got["doubles"][0][1].tolist() == [0.5, 2.0]
    assert got["characters"] == [("s", "ab")]
    assert got["matrices"] == [] and got["smatrices"] == []


def test_cgeneric_q_file_and_defaults(model, data_dir, names, shlib):
    call(model, data_dir, cgeneric(shlib, n=7.9, **{".q": True, ".q.file": "q.txt"}))
    assert lines(model)[-7:-1] == [
        "cgeneric.shlib = $ombadatadir/f1.so",
        "cgeneric.model = my_model",
        "cgeneric.n = 7",
        "cgeneric.q = 1",
        "cgeneric.q.file = q.txt",
        "cgeneric.data = $ombadatadir/f2",
    ]
    assert os.path.getsize(names[1]) == 20


def test_cgeneric_unknown_platform(model, data_dir, monkeypatch, shlib):
    monkeypatch.setattr(sections, "omba_os_type", lambda: "unknown")
    with pytest.raises(RuntimeError) as e:
        call(model, data_dir, cgeneric(shlib))
    assert str(e.value) == "Unsupported platform for shared libraries."
    assert lines(model)[-1] == "compute = 1" and not os.path.exists(data_dir)


@pytest.mark.parametrize(
    "desc, message",
    [
        pytest.param(
            {"shlib": None},
            "cgeneric: 'shlib' must name the model's shared library.",
            id="no-shlib",
        ),
        pytest.param(
            {"shlib": ""},
            "cgeneric: 'shlib' must name the model's shared library.",
            id="empty-shlib",
        ),
        pytest.param(
            {".q": True},
            "cgeneric: '.q' is True but '.q.file' is not given.",
            id="q-no-file",
        ),
        pytest.param(
            {"model": "m\nx"}, line_break("cgeneric.model", "m\nx"), id="model-break"
        ),
        pytest.param(
            {".q": True, ".q.file": "a\rb"},
            line_break("cgeneric.q.file", "a\rb"),
            id="q-file-break",
        ),
    ],
)
def test_cgeneric_refused_before_anything(model, data_dir, shlib, desc, message):
    spec = cgeneric(shlib)
    spec["cgeneric"]["model"].update(desc)
    with pytest.raises(ValueError) as e:
        call(model, data_dir, spec)
    assert str(e.value) == message
    assert lines(model)[-1] == "compute = 1" and not os.path.exists(data_dir)


def test_cgeneric_bad_smatrix_leaves_no_data_line(model, data_dir, shlib):
    with pytest.raises(ValueError) as e:
        call(model, data_dir, cgeneric(shlib, data={"smatrices": {"Q": [[1.0]]}}))
    assert str(e.value) == "cgeneric.smatrices require scipy.sparse COO inputs."
    assert lines(model)[-1] == "cgeneric.n = 10"
