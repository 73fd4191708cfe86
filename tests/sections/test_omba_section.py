"""The inference-control section: merging of defaults and user settings, its key lines,
the VB lines, the design and direction matrix files, and its refusals."""

import copy
import math

import numpy as np
import pytest
import scipy.sparse as sp

from helpers.decoders import read_kavlet
from helpers.messages import line_break, wrong_type
from helpers.model_file import assert_model_text
from helpers.section_lines import only_section
from travex import control_defaults, sections

# Every line the section can hold, in the order written; "## optpar.fp" is the
# comment line that stands where "optpar.fp" is not written.
ORDER = [
    "type",
    "int.strategy",
    "int.design",
    "strategy",
    "adaptive.max",
    "fast",
    "linear.correction",
    "h",
    "dz",
    "interpolator",
    "diff.log.dens",
    "fp.hyperparam",
    "tolerance.f",
    "tolerance.g",
    "tolerance.x",
    "tolerance.step",
    "hessian.force.diagonal",
    "skip.configurations",
    "adjust.weights",
    "lincomb.derived.correlation.matrix",
    "restart",
    "optimiser",
    "optpar.fp",
    "## optpar.fp",
    "reordering",
    "cpo.diff",
    "n.points",
    "cutoff",
    "adapt.hessian.mode",
    "adapt.hessian.max.trials",
    "adapt.hessian.scale",
    "step.len",
    "stencil",
    "diagonal",
    "numint.maxfeval",
    "numint.relerr",
    "numint.abserr",
    "cmin",
    "b.strategy",
    "nr.step.factor",
    "global.node.factor",
    "global.node.degree",
    "stupid.search",
    "stupid.search.max.iter",
    "stupid.search.factor",
    "control.vb.enable",
    "control.vb.verbose",
    "control.vb.strategy",
    "control.vb.hessian.update",
    "control.vb.hessian.strategy",
    "control.vb.f.enable.limit.mean",
    "control.vb.f.enable.limit.variance",
    "control.vb.f.enable.limit.mean.max",
    "control.vb.f.enable.limit.variance.max",
    "control.vb.iter.max",
    "control.vb.emergency",
    "num.gradient",
    "num.hessian",
    "optimise.strategy",
    "use.directions",
    "use.directions.matrix",
    "constr.marginal.diagonal",
    "improved.simplified.laplace",
    "parallel.linesearch",
    "compute.initial.values",
    "hessian.correct.skewness.only",
]

# The section with empty package defaults and an empty user block.
EMPTY = {
    "type": "omba",
    "adaptive.max": "25",
    "fp.hyperparam": "joint.dat",
    "tolerance.f": "0.002",
    "tolerance.g": "0.005",
    "tolerance.x": "0.001",
    "tolerance.step": "5e-06",
    "## optpar.fp": "stdout",
    "reordering": "-1",
    "stencil": "5",
    "diagonal": "0",
    "numint.maxfeval": "100000",
    "numint.relerr": "1e-05",
    "numint.abserr": "1e-06",
    "cmin": "-Inf",
    "b.strategy": "1",
    "nr.step.factor": "-0.1",
    "global.node.factor": "2.0",
    "global.node.degree": "2147483647",
    "stupid.search.max.iter": "1000",
    "stupid.search.factor": "1.05",
    "control.vb.enable": "0",
    "control.vb.verbose": "1",
    "control.vb.strategy": "mean",
    "control.vb.hessian.update": "2",
    "control.vb.hessian.strategy": "full",
    "control.vb.f.enable.limit.mean": "30.0",
    "control.vb.f.enable.limit.variance": "25.0",
    "control.vb.f.enable.limit.mean.max": "1024.0",
    "control.vb.f.enable.limit.variance.max": "768.0",
    "control.vb.iter.max": "25",
    "control.vb.emergency": "25.0",
    "num.gradient": "central",
    "num.hessian": "central",
    "optimise.strategy": "smart",
    "use.directions": "1",
    "constr.marginal.diagonal": "1.490116e-08",
}

# The section with the stand-in's package defaults and an empty user block.
STAND_IN = dict(
    EMPTY,
    **{
        "int.strategy": "auto",
        "strategy": "auto",
        "fast": "1",
        "h": "0.005",
        "dz": "0.75",
        "interpolator": "auto",
        "diff.log.dens": "6",
        "hessian.force.diagonal": "0",
        "skip.configurations": "1",
        "adjust.weights": "1",
        "lincomb.derived.correlation.matrix": "0",
        "restart": "0",
        "optimiser": "default",
        "n.points": "9",
        "cutoff": "0.0001",
        "adapt.hessian.mode": "1",
        "adapt.hessian.max.trials": "10",
        "diagonal": "0.0",
        "stupid.search": "1",
        "improved.simplified.laplace": "0",
        "parallel.linesearch": "0",
        "compute.initial.values": "1",
        "hessian.correct.skewness.only": "1",
    },
)


def expected_lines(base, changes=None):
    """The section's lines: `base` with `changes` applied (None drops a line)."""
    lines = dict(base, **(changes or {}))
    assert set(lines) <= set(ORDER)
    return [f"{key} = {lines[key]}" for key in ORDER if lines.get(key) is not None]


def write(env, spec=None, mode="classic"):
    return sections.omba_omba_section(
        env.file, {} if spec is None else spec, env.data_dir, mode
    )


def parameter_lines(env):
    return only_section(env.model, "OMBA.Parameters")


def written(env, spec, mode="classic"):
    """The lines of a section written on its own into a new model file."""
    env.model.unlink(missing_ok=True)
    assert write(env, spec, mode) is None
    return parameter_lines(env)


@pytest.fixture(autouse=True)
def empty_defaults(monkeypatch):
    """The package defaults are empty (unless a test asks for `stand_in`)."""
    monkeypatch.setattr(sections, "control_omba_default", lambda: {})
    monkeypatch.setattr(sections, "control_vb_default", lambda: {})


@pytest.fixture
def stand_in(empty_defaults, monkeypatch):
    """The package's own defaults, bound again in case a test replaced them."""
    monkeypatch.setattr(sections, "control_omba_default", control_defaults.control_omba)
    monkeypatch.setattr(sections, "control_vb_default", control_defaults.control_vb)


# ---- golden sections ---------------------------------------------------------------


@pytest.mark.parametrize("mode,enable", [("classic", "0"), ("compact", "1")])
@pytest.mark.parametrize(
    "defaults,base",
    [
        pytest.param("empty_defaults", EMPTY, id="empty-defaults"),
        pytest.param("stand_in", STAND_IN, id="stand-in"),
    ],
)
def test_golden(env, request, defaults, base, mode, enable):
    request.getfixturevalue(defaults)
    write(env, {}, mode)
    lines = expected_lines(base, {"control.vb.enable": enable})
    assert_model_text(env.model, ["!OMBA.Parameters!", *lines, ""])
    assert env.data_files() is None


def test_appends_after_what_the_file_holds(env):
    env.model.write_text("!Before!\na = 1\n\n")
    write(env)
    lines = ["!Before!", "a = 1", "", "!OMBA.Parameters!", *expected_lines(EMPTY), ""]
    assert_model_text(env.model, lines)


# ---- every spelling of a setting -----------------------------------------------------

# (dotted key, value, changed lines); each setting is also given with "_" separators.
SETTINGS = [
    ("int.strategy", "grid", {"int.strategy": "grid"}),
    ("adaptive.max", 7.9, {"adaptive.max": "7"}),
    ("linear.correction", True, {"linear.correction": "True"}),
    ("print.joint.hyper", False, {"fp.hyperparam": None}),
    ("tolerance.f", 0.1, {"tolerance.f": "0.1"}),
    ("tolerance.g", 0.2, {"tolerance.g": "0.2"}),
    ("tolerance.x", 0.3, {"tolerance.x": "0.3"}),
    ("tolerance.step", 0.4, {"tolerance.step": "0.4"}),
    ("force.diagonal", True, {"hessian.force.diagonal": "1"}),
    ("skip.configurations", False, {"skip.configurations": "0"}),
    ("adjust.weights", True, {"adjust.weights": "1"}),
    (
        "lincomb.derived.correlation.matrix",
        True,
        {"lincomb.derived.correlation.matrix": "1"},
    ),
    ("cpo.diff", 0.5, {"cpo.diff": "0.5"}),
    ("adapt.hessian.mode", False, {"adapt.hessian.mode": "0"}),
    ("adapt.hessian.max.trials", 4, {"adapt.hessian.max.trials": "4"}),
    ("adapt.hessian.scale", 3, {"adapt.hessian.scale": "3"}),
    ("step.len", 0.01, {"step.len": "0.01"}),
    ("numint.maxfeval", 10, {"numint.maxfeval": "10"}),
    ("numint.relerr", 0.001, {"numint.relerr": "0.001"}),
    ("numint.abserr", 0.002, {"numint.abserr": "0.002"}),
    ("b.strategy", "skip", {"b.strategy": "0"}),
    ("step.factor", 0.5, {"nr.step.factor": "0.5"}),
    ("global.node.factor", 3.5, {"global.node.factor": "3.5"}),
    ("global.node.degree", 4, {"global.node.degree": "4"}),
    ("stupid.search", True, {"stupid.search": "1"}),
    ("stupid.search.max.iter", 7, {"stupid.search.max.iter": "7"}),
    ("stupid.search.factor", 1.5, {"stupid.search.factor": "1.5"}),
    ("num.gradient", "Forward", {"num.gradient": "forward"}),
    ("num.hessian", "Forward", {"num.hessian": "forward"}),
    ("optimise.strategy", "Plain", {"optimise.strategy": "plain"}),
    ("use.directions", False, {"use.directions": "0"}),
    ("constr.marginal.diagonal", 0.001, {"constr.marginal.diagonal": "1.000000e-03"}),
    ("improved.simplified.laplace", True, {"improved.simplified.laplace": "1"}),
    ("parallel.linesearch", False, {"parallel.linesearch": "0"}),
    ("compute.initial.values", True, {"compute.initial.values": "1"}),
    ("hessian.correct.skewness.only", False, {"hessian.correct.skewness.only": "0"}),
    ("control.vb", {"iter.max": 10}, {"control.vb.iter.max": "10"}),
]


@pytest.mark.parametrize(
    "key,value,changes",
    [
        pytest.param(key, value, changes, id=spelling)
        for dotted, value, changes in SETTINGS
        for key, spelling in [
            (dotted, dotted),
            (dotted.replace(".", "_"), dotted + "-underscore"),
        ]
    ],
)
def test_setting_spellings(env, key, value, changes):
    assert written(env, {key: value}) == expected_lines(EMPTY, changes)


@pytest.mark.parametrize(
    "spec,changes",
    [
        pytest.param({"diff.log.dens": 3}, {"diff.log.dens": "3"}, id="diff.log.dens"),
        pytest.param({"diff.logdens": 3}, {"diff.log.dens": "3"}, id="diff.logdens"),
        pytest.param({"diff_logdens": 3}, {"diff.log.dens": "3"}, id="diff_logdens"),
        pytest.param({"diff_log_dens": 3}, {}, id="diff_log_dens-reaches-nothing"),
        pytest.param(
            {"adapt.hessian_mode": True}, {"adapt.hessian.mode": "1"}, id="mixed"
        ),
        pytest.param({"hessian.force.diagonal": True}, {}, id="engine-name-unread"),
        pytest.param({"nr.step.factor": 0.5}, {}, id="nr.step.factor-unread"),
        pytest.param({"npoints": 7.5}, {"n.points": "7"}, id="npoints"),
        pytest.param({"unknown.key": 1}, {}, id="unknown-key"),
        pytest.param(
            {"int.strategy": "grid", "int_strategy": "ccd"},
            {"int.strategy": "ccd"},
            id="later-wins",
        ),
        pytest.param(
            {"int_strategy": "ccd", "int.strategy": "grid"},
            {"int.strategy": "grid"},
            id="later-wins-dotted",
        ),
        pytest.param(
            {
                "control_vb": {"iter_max": 3},
                "control.vb": {"iter.max": 10, "emergency": -4},
            },
            {"control.vb.iter.max": "10", "control.vb.emergency": "4.0"},
            id="vb-blocks-merge",
        ),
        pytest.param(
            {"__control__": {"fast": True}, "control.vb": {"__control__": True}},
            {},
            id="__control__",
        ),
        pytest.param({"control_vb": None}, {}, id="vb-None"),
    ],
)
def test_key_forms(env, spec, changes):
    assert written(env, spec) == expected_lines(EMPTY, changes)


# ---- leading lines -----------------------------------------------------------------


def tolerances(f, g, x, step):
    return {
        "tolerance.f": f,
        "tolerance.g": g,
        "tolerance.x": x,
        "tolerance.step": step,
    }


def limits(*values):
    names = ["mean", "variance", "mean.max", "variance.max"]
    return {f"control.vb.f.enable.limit.{n}": v for n, v in zip(names, values)}


LEADING = [
    pytest.param(
        {"tolerance": 0.05},
        tolerances("0.020000000000000004", "0.05", "0.010000000000000002", "5e-05"),
        id="tolerance",
    ),
    pytest.param(
        {"tolerance": 1},
        tolerances("0.4", "1.0", "0.2", "0.001"),
        id="tolerance-int",
    ),
    pytest.param(
        {"tolerance": "0.01"},
        tolerances("0.004", "0.01", "0.002", "1e-05"),
        id="tolerance-text",
    ),
    pytest.param(
        {"tolerance.f": "1e-3"}, {"tolerance.f": "1e-3"}, id="tolerance.f-text"
    ),
    pytest.param({"tolerance_g": None}, {}, id="tolerance.g-None-computed"),
    pytest.param(
        {"int.strategy": "User"}, {"int.strategy": "User"}, id="User-needs-no-design"
    ),
    pytest.param({"fast": False}, {"fast": "0"}, id="fast-False"),
    pytest.param(
        {"fast": None, "strategy": None, "h": None, "cutoff": None},
        {},
        id="None-no-line",
    ),
    pytest.param({"strategy": np.float64(0.5)}, {"strategy": "0.5"}, id="numpy-value"),
    pytest.param({"restart": -1}, {}, id="restart-negative"),
    pytest.param({"restart": 0}, {"restart": "0"}, id="restart-0"),
    pytest.param({"restart": 2.7}, {"restart": "2"}, id="restart-float"),
    pytest.param({"restart": np.int64(3)}, {"restart": "3"}, id="restart-numpy"),
    pytest.param({"restart": "4"}, {"restart": "4"}, id="restart-text"),
    pytest.param(
        {"verbose": True}, {"optpar.fp": "stdout", "## optpar.fp": None}, id="verbose"
    ),
    pytest.param({"verbose": None}, {}, id="verbose-None"),
    pytest.param({"print.joint.hyper": None}, {"fp.hyperparam": None}, id="print-None"),
    pytest.param({"reordering": " METIS "}, {"reordering": "2"}, id="reordering-name"),
    pytest.param(
        {"reordering": "unknown"}, {"reordering": "-1"}, id="reordering-unknown"
    ),
    pytest.param(
        {"reordering": {"name": "amd"}}, {"reordering": "1"}, id="reordering-dict"
    ),
    pytest.param({"reordering": {}}, {"reordering": "-1"}, id="reordering-empty-dict"),
    pytest.param({"reordering": 7}, {"reordering": "7"}, id="reordering-code"),
    pytest.param(
        {"reordering": type("Name", (str,), {})("mmd")},
        {"reordering": "3"},
        id="reordering-str-subclass",
    ),
    pytest.param({"adapt.hessian.scale": 0.5}, {}, id="scale-below-1"),
    pytest.param(
        {"adapt.hessian.scale": 1}, {"adapt.hessian.scale": "1"}, id="scale-1"
    ),
    pytest.param(
        {"adapt.hessian.scale": 2.9}, {"adapt.hessian.scale": "2"}, id="scale-truncated"
    ),
    pytest.param({"adapt.hessian.scale": math.nan}, {}, id="scale-nan"),
    pytest.param({"adapt.hessian.max.trials": -1}, {}, id="trials-negative"),
    pytest.param({"lincomb.derived.only": None}, {}, id="lincomb-only-None"),
]


@pytest.mark.parametrize("spec,changes", LEADING)
def test_leading_lines(env, spec, changes):
    assert written(env, spec) == expected_lines(EMPTY, changes)


def test_user_strategy_writes_design_file(env):
    design = [[1, 0.5], [2, -0.5], [3, 0.0]]
    lines = written(env, {"int.strategy": "user.std", "int.design": design})
    value = dict(line.split(" = ", 1) for line in lines)["int.design"]
    assert lines == expected_lines(
        EMPTY, {"int.strategy": "user.std", "int.design": value}
    )
    head, matrix = read_kavlet(env.data_file(value))
    assert (head["nrow"], head["ncol"], head["valuetype"]) == (3, 2, 1)
    np.testing.assert_array_equal(matrix, np.array(design))


def test_design_vector_is_one_column(env):
    lines = written(
        env, {"int_strategy": "user.expert", "int_design": np.array([1.5, 2.5])}
    )
    value = dict(line.split(" = ", 1) for line in lines)["int.design"]
    head, matrix = read_kavlet(env.data_file(value))
    assert (head["nrow"], head["ncol"]) == (2, 1)
    np.testing.assert_array_equal(matrix, [[1.5], [2.5]])


def test_data_dir_with_trailing_separator(env):
    sections.omba_omba_section(
        env.file,
        {"int.strategy": "user", "int.design": [[1.0]]},
        env.data_dir + "/",
        "x",
    )
    value = dict(line.split(" = ", 1) for line in parameter_lines(env))["int.design"]
    assert env.data_files() == [env.data_file(value).name]


# ---- closing lines -----------------------------------------------------------------

CLOSING = [
    pytest.param({"stencil": 7.0}, {"stencil": "7"}, id="stencil-float"),
    pytest.param({"stencil": "9"}, {"stencil": "9"}, id="stencil-text"),
    pytest.param({"stencil": None}, {}, id="stencil-None"),
    pytest.param({"diagonal": 0}, {"diagonal": "0.0"}, id="diagonal-0"),
    pytest.param({"diagonal": -1}, {}, id="diagonal-negative"),
    pytest.param({"diagonal": 1e-4}, {"diagonal": "0.0001"}, id="diagonal-small"),
    pytest.param({"diagonal": math.nan}, {}, id="diagonal-nan"),
    pytest.param({"diagonal": None}, {}, id="diagonal-None"),
    pytest.param({"b_strategy": " Skip "}, {"b.strategy": "0"}, id="b-skip"),
    pytest.param({"b_strategy": "keep"}, {}, id="b-keep"),
    pytest.param({"b_strategy": "other"}, {}, id="b-other"),
    pytest.param({"b_strategy": 2.7}, {"b.strategy": "2"}, id="b-float"),
    pytest.param({"b_strategy": True}, {"b.strategy": "1"}, id="b-True"),
    pytest.param({"cmin": 0.5}, {"cmin": "0.5"}, id="cmin"),
    pytest.param({"cmin": 2.0}, {"cmin": "2"}, id="cmin-integral"),
    pytest.param(
        {"stupid_search": False}, {"stupid.search": "0"}, id="stupid-search-False"
    ),
    *[
        pytest.param(
            {"constr_marginal_diagonal": value},
            {"constr.marginal.diagonal": None},
            id=name,
        )
        for value, name in [
            (0, "constr-0"),
            (-1, "constr-negative"),
            (math.nan, "constr-nan"),
        ]
    ],
    # A None where the value would be written as it stands takes the default.
    pytest.param(
        dict.fromkeys(
            [
                "numint.relerr",
                "numint.abserr",
                "step.factor",
                "global.node.factor",
                "stupid.search.factor",
                "num.gradient",
                "num.hessian",
                "optimise.strategy",
                "cmin",
            ]
        ),
        {},
        id="None-takes-default",
    ),
]


@pytest.mark.parametrize("spec,changes", CLOSING)
def test_closing_lines(env, spec, changes):
    assert written(env, spec) == expected_lines(EMPTY, changes)


VB = [
    pytest.param(
        {"hessian.update": 0.4}, {"control.vb.hessian.update": "1"}, id="update-0.4"
    ),
    pytest.param(
        {"hessian.update": -3}, {"control.vb.hessian.update": "1"}, id="update-negative"
    ),
    pytest.param(
        {"hessian.update": 2.5}, {"control.vb.hessian.update": "2"}, id="half-even"
    ),
    pytest.param(
        {"hessian.update": 3.5}, {"control.vb.hessian.update": "4"}, id="update-half-up"
    ),
    pytest.param({"hessian.strategy": "Default"}, {}, id="strategy-default-is-full"),
    pytest.param(
        {"hessian_strategy": "PARTIAL"},
        {"control.vb.hessian.strategy": "partial"},
        id="strategy-lower",
    ),
    pytest.param(
        {"strategy": "Variance"}, {"control.vb.strategy": "variance"}, id="vb-strategy"
    ),
    pytest.param(
        {"f.enable.limit": 50},
        limits("50.0", "0.0", "0.0", "0.0"),
        id="limit-scalar",
    ),
    pytest.param(
        {"f_enable_limit": [[1, 2], [3, 4]]},
        limits("1.0", "2.0", "3.0", "4.0"),
        id="limit-matrix",
    ),
    pytest.param(
        {"f.enable.limit": np.arange(6) + 0.5},
        limits("0.5", "1.5", "2.5", "3.5"),
        id="limit-six",
    ),
    pytest.param({"f.enable.limit": None}, {}, id="limit-None-default"),
    pytest.param({"iter.max": "12"}, {"control.vb.iter.max": "12"}, id="iter-text"),
    pytest.param(
        {"emergency": -10}, {"control.vb.emergency": "10.0"}, id="emergency-abs"
    ),
    pytest.param({"enable": False}, {}, id="enable-False"),
    pytest.param({"enable": None}, {"control.vb.enable": None}, id="enable-None"),
    pytest.param({"verbose": None}, {"control.vb.verbose": None}, id="verbose-None"),
    pytest.param({"verbose": False}, {"control.vb.verbose": "0"}, id="verbose-False"),
    pytest.param(
        {"strategy": None, "hessian.strategy": None}, {}, id="None-takes-default"
    ),
]


@pytest.mark.parametrize("vb,changes", VB)
def test_vb_lines(env, vb, changes):
    assert written(env, {"control.vb": vb}) == expected_lines(EMPTY, changes)


@pytest.mark.parametrize(
    "enable,mode,line",
    [
        pytest.param("auto", "compact", "1", id="auto-compact"),
        pytest.param("anything", "compact", "1", id="any-text-compact"),
        pytest.param("auto", "Compact", "0", id="mode-case-sensitive"),
        pytest.param(False, "compact", "0", id="False-compact"),
        pytest.param(True, "classic", "1", id="True-classic"),
    ],
)
def test_vb_enable_and_mode(env, enable, mode, line):
    lines = written(env, {"control.vb": {"enable": enable}}, mode)
    assert lines == expected_lines(EMPTY, {"control.vb.enable": line})


def test_vb_precedence(env, monkeypatch):
    monkeypatch.setattr(
        sections, "control_vb_default", lambda: {"iter.max": 1, "emergency": 5}
    )
    monkeypatch.setattr(
        sections,
        "control_omba_default",
        lambda: {"control.vb": {"iter_max": 2}, "fast": True},
    )
    assert written(env, {}) == expected_lines(
        EMPTY, {"fast": "1", "control.vb.iter.max": "2", "control.vb.emergency": "5.0"}
    )
    assert written(
        env, {"control_vb": {"iter.max": 3}, "fast": None}
    ) == expected_lines(
        EMPTY, {"control.vb.iter.max": "3", "control.vb.emergency": "5.0"}
    )


# ---- search directions ----------------------------------------------------------------


@pytest.mark.parametrize(
    "value,line",
    [
        pytest.param(True, "1", id="True"),
        pytest.param(False, "0", id="False"),
        pytest.param(None, "1", id="None"),
        pytest.param("no", "1", id="text"),
        pytest.param(0, "0", id="int-0"),
        pytest.param(1, "1", id="int-1"),
        pytest.param(0.0, "0", id="float-0"),
        pytest.param(np.False_, "0", id="numpy-False"),
        pytest.param(np.True_, "1", id="numpy-True"),
        pytest.param(np.int64(0), "0", id="numpy-int-0"),
        pytest.param(np.float32(2), "1", id="numpy-float"),
        pytest.param((1, 2), "1", id="tuple-no-matrix"),
        pytest.param(sp.eye(2, format="csr"), "1", id="sparse-no-matrix"),
    ],
)
def test_use_directions_switch(env, value, line):
    lines = written(env, {"use.directions": value})
    assert lines == expected_lines(EMPTY, {"use.directions": line})
    assert env.data_files() is None


@pytest.mark.parametrize(
    "value",
    [
        pytest.param([[1, 2], [3, 4]], id="list-of-rows"),
        # made as a view: the np.matrix constructor warns
        pytest.param(np.array([[1, 2], [3, 4]]).view(np.matrix), id="numpy-matrix"),
        pytest.param(np.array([[1.0, 2.0], [3.0, 4.0]]), id="array"),
    ],
)
def test_use_directions_matrix(env, value):
    lines = written(env, {"use_directions": value})
    path = dict(line.split(" = ", 1) for line in lines)["use.directions.matrix"]
    assert lines == expected_lines(EMPTY, {"use.directions.matrix": path})
    head, matrix = read_kavlet(env.data_file(path))
    assert (head["datatype"], head["valuetype"]) == (0, 1)
    np.testing.assert_array_equal(matrix, [[1.0, 2.0], [3.0, 4.0]])


# ---- inputs stay as they were, defaults are read at each call --------------------------


def test_inputs_unchanged_and_defaults_called_once_each(env, monkeypatch):
    calls = []
    omba_defaults = {
        "control.vb": {"iter.max": 4},
        "tolerance": 0.01,
        "lincomb.derived.only": None,
    }
    vb_defaults = {"hessian.update": 3, "__control__": 1}

    def fake_omba():
        calls.append("omba")
        return omba_defaults

    def fake_vb():
        calls.append("vb")
        return vb_defaults

    monkeypatch.setattr(sections, "control_omba_default", fake_omba)
    monkeypatch.setattr(sections, "control_vb_default", fake_vb)
    spec = {
        "control_vb": {"emergency": 3},
        "tolerance_f": None,
        "use.directions": [[1.0]],
    }
    before = [copy.deepcopy(x) for x in (spec, omba_defaults, vb_defaults)]
    write(env, spec)
    assert calls == ["omba", "vb"]
    assert [spec, omba_defaults, vb_defaults] == before
    assert spec["tolerance_f"] is None


# ---- refusals ------------------------------------------------------------------------


def written_before(key, changes=None):
    """The section header and the lines of EMPTY (with `changes`) that precede `key`."""
    lines = expected_lines(EMPTY, changes)
    keys = [line.split(" = ", 1)[0] for line in lines]
    return ["!OMBA.Parameters!"] + lines[: keys.index(key)]


HEAD = ["!OMBA.Parameters!", "type = omba"]


@pytest.mark.parametrize(
    "spec,error,message,left",
    [
        pytest.param(
            {"int.strategy": "user"},
            ValueError,
            "control.omba: int.strategy requires 'int.design'.",
            HEAD + ["int.strategy = user"],
            id="user-without-design",
        ),
        pytest.param(
            {"int.strategy": "user", "int.design": None},
            ValueError,
            "control.omba: int.strategy requires 'int.design'.",
            HEAD + ["int.strategy = user"],
            id="user-design-None",
        ),
        pytest.param(
            {"int.strategy": "user", "int.design": np.zeros((2, 2, 2))},
            ValueError,
            "Expected matrix-like (2D).",
            HEAD + ["int.strategy = user"],
            id="design-3d",
        ),
        pytest.param(
            {"lincomb.derived.only": False},
            ValueError,
            "Option control.omba$lincomb.derived.only is disabled.",
            written_before("## optpar.fp"),
            id="lincomb-derived-only",
        ),
        pytest.param(
            {"fast": 1},
            TypeError,
            wrong_type("val", "bool", "int"),
            HEAD + ["adaptive.max = 25"],
            id="fast-int",
        ),
        pytest.param(
            {"fast": np.True_},
            TypeError,
            wrong_type("val", "bool", "numpy.bool"),
            HEAD + ["adaptive.max = 25"],
            id="fast-numpy-bool",
        ),
        pytest.param(
            {"stencil": 6},
            ValueError,
            "stencil must be 5, 7, or 9.",
            written_before("stencil"),
            id="stencil-6",
        ),
        pytest.param(
            {"stencil": "7.5"},
            ValueError,
            "invalid literal for int() with base 10: '7.5'",
            written_before("stencil"),
            id="stencil-text",
        ),
        pytest.param(
            {"reordering": None},
            TypeError,
            "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'",
            written_before("reordering"),
            id="reordering-None",
        ),
        pytest.param(
            {"adapt.hessian.scale": "2.5"},
            ValueError,
            "invalid literal for int() with base 10: '2.5'",
            written_before("stencil"),
            id="scale-text",
        ),
        pytest.param(
            {"strategy": "a\nb"},
            ValueError,
            line_break("value", "a\nb"),
            HEAD,
            id="line-break",
        ),
        pytest.param(
            {"control.vb": {"enable": 1}},
            TypeError,
            wrong_type("val", "bool", "int"),
            written_before("control.vb.enable"),
            id="vb-enable-int",
        ),
    ],
)
def test_refusals_leave_lines_written(env, spec, error, message, left):
    with pytest.raises(error) as e:
        write(env, spec)
    assert str(e.value) == message
    assert env.text() == "".join(line + "\n" for line in left)


@pytest.mark.parametrize(
    "spec,error,message",
    [
        pytest.param(
            {"control_vb": "x"},
            TypeError,
            wrong_type("spec", "dict", "str"),
            id="vb-text",
        ),
        pytest.param(
            {"tolerance": None},
            TypeError,
            "float() argument must be a string or a real number, not 'NoneType'",
            id="tolerance-None",
        ),
        pytest.param(
            {"tolerance": "small"},
            ValueError,
            "could not convert string to float: 'small'",
            id="tolerance-text",
        ),
        pytest.param({1: 2}, TypeError, wrong_type("key", "str", "int"), id="key-int"),
    ],
)
def test_merge_refusals_write_nothing(env, spec, error, message):
    with pytest.raises(error) as e:
        write(env, spec)
    assert str(e.value) == message
    assert not env.model.exists()


class Settings(dict):
    pass


@pytest.mark.parametrize(
    "which,result,got",
    [
        pytest.param("control_omba_default", [("a", 1)], "list", id="omba-list"),
        pytest.param(
            "control_omba_default", Settings(), "Settings", id="omba-dict-subclass"
        ),
        pytest.param(
            "control_vb_default", {"a": 1}.items(), "dict_items", id="vb-items"
        ),
    ],
)
def test_default_results_must_be_dicts(env, monkeypatch, which, result, got):
    monkeypatch.setattr(sections, which, lambda: result)
    with pytest.raises(TypeError) as e:
        write(env)
    assert str(e.value) == wrong_type("spec", "dict", got)
    assert not env.model.exists()


def test_default_results_may_be_none(env, monkeypatch):
    monkeypatch.setattr(sections, "control_omba_default", lambda: None)
    monkeypatch.setattr(sections, "control_vb_default", lambda: None)
    assert written(env, {}) == expected_lines(EMPTY)


@pytest.mark.parametrize(
    "args,message",
    [
        pytest.param((1, {}, "d", "m"), wrong_type("file", "str", "int"), id="file"),
        pytest.param(
            ("f", [], "d", "m"), wrong_type("omba_spec", "dict", "list"), id="spec"
        ),
        pytest.param(
            ("f", None, "d", "m"),
            wrong_type("omba_spec", "dict", "NoneType"),
            id="spec-None",
        ),
        pytest.param(
            ("f", {}, None, "m"),
            wrong_type("data_dir", "str", "NoneType"),
            id="data_dir",
        ),
        pytest.param(
            ("f", {}, "d", None), wrong_type("omba_mode", "str", "NoneType"), id="mode"
        ),
        pytest.param(
            (None, None, None, None),
            wrong_type("file", "str", "NoneType"),
            id="first-named",
        ),
    ],
)
def test_argument_types(env, args, message):
    with pytest.raises(TypeError) as e:
        sections.omba_omba_section(*args)
    assert str(e.value) == message
