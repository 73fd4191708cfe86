"""The problem section: model-file creation, comment header, libR and Model sections,
and the gcpo block with its data files."""

import datetime
import os
import platform
import struct
import sys
import types

import numpy as np
import pytest

from helpers.gcpo_files import (
    read_counted_index,
    read_counted_vector,
    read_friends,
    read_groups,
    read_int32s,
)
from helpers.messages import line_break, no_path, wrong_type
from helpers.model_file import assert_model_text, read_model_file
from helpers.section_lines import data_file
from travex import sections

NOW = datetime.datetime(2026, 3, 4, 5, 6, 7, 890123)
STAMP = "2026-03-04 05:06:07.890123"
VERSION = "py-omba-sections 0.1.0"
SMTP_CHOICES = "['band', 'taucs', 'pardiso', 'krodel', 'default']"
STRATEGY_CHOICES = (
    "['default', 'small', 'medium', 'large', 'huge', 'pardiso.serial', "
    "'pardiso.parallel', 'pardiso.nested', 'pardiso']"
)


class _Clock(datetime.datetime):
    now_value = NOW

    @classmethod
    def now(cls, tz=None):
        return cls.now_value if tz is None else cls.now_value.replace(tzinfo=tz)


def problem(env, **changes):
    """The section written with default arguments, `changes` applied."""
    args = dict(
        file=env.file,
        data_dir=env.data_dir,
        result_dir=str(env.tmp / "results"),
        hyperpar=False,
        return_marginals=False,
        return_marginals_predictor=False,
        dic=False,
        cpo=False,
        gcpo={},
        po=False,
        mlik=False,
        quantiles=None,
        smtp=None,
        q=False,
        openmp_strategy=None,
        graph=False,
        config=False,
        likelihood_info=None,
        internal_opt=None,
        save_memory=None,
    )
    args.update(changes)
    return sections.omba_problem_section(**args)


def model_entries(env):
    return dict(read_model_file(env.model).sections)["OMBA.Model"]


def gcpo_entries(env):
    return [(k, v) for k, v in model_entries(env) if k.startswith("gcpo.")]


def gcpo_file(env, key):
    """The data file the gcpo line of `key` names."""
    return env.data_file(dict(gcpo_entries(env))[key])


@pytest.fixture(autouse=True)
def fixed_clock(monkeypatch):
    """A fixed local time and no R_HOME."""
    _Clock.now_value = NOW
    monkeypatch.setattr(
        sections,
        "_dt",
        types.SimpleNamespace(datetime=_Clock, timezone=datetime.timezone),
    )
    monkeypatch.delenv("R_HOME", raising=False)


def header_lines(data_dir, result_dir, stamp=STAMP):
    return [
        f"###  {VERSION}",
        f"###  Python {platform.python_version()} on {platform.platform()}",
        f"###  {sections.omba_os_type()} - {sections.omba_os_32or64bit()}bit  {stamp}",
        "",
        "### [[[start of output from sessionInfo()]]]",
        f"###   sys.version: {sys.version.replace(os.linesep, ' ')}",
        f"###   sys.executable: {sys.executable}",
        f"###   cwd: {os.getcwd()}",
        "### [[[end of output from sessionInfo()]]]",
        "",
        f"ombadatadir = {data_dir}",
        f"ombaresdir = {result_dir}",
        f"##ombadatadir = {os.path.basename(data_dir)}",
        f"##ombaresdir = {os.path.basename(result_dir)}-%d",
        "",
    ]


SWITCHES = [
    ("return.marginals", "0"),
    ("return.marginals.predictor", "0"),
    ("hyperparameters", "0"),
    ("cpo", "0"),
    ("po", "0"),
    ("dic", "0"),
    ("mlik", "0"),
    ("q", "0"),
    ("graph", "0"),
    ("internal.opt", "1"),
    ("save.memory", "0"),
    ("config", "0"),
    ("config.lite", "0"),
]

GCPO = [
    ("gcpo.enable", "0"),
    ("gcpo.verbose", "0"),
    ("gcpo.correct.hyperpar", "1"),
    ("gcpo.remove.fixed", "1"),
    ("gcpo.epsilon", "0.005"),
    ("gcpo.prior.diagonal", "0.0001"),
    ("gcpo.typecv", "0"),
    ("gcpo.strategy", "posterior"),
    ("gcpo.num.level.sets", "-1"),
    ("gcpo.size.max", "32"),
]


def sections_lines(
    switches=(), tail=(("smtp", "default"), ("openmp.strategy", "default"))
):
    """The libR and Model sections of a call with default gcpo settings."""
    rows = [(k, dict(switches).get(k, v)) for k, v in SWITCHES]
    rows += [kv for kv in switches if kv[0] not in dict(SWITCHES)]
    return (
        ["!OMBA.libR!", "type = libR", "R_HOME = /usr/lib/R", ""]
        + ["!OMBA.Model!", "type = problem", "dir = $ombaresdir"]
        + [f"romba.version = {VERSION}", "romba.bdate = 2026-03-04"]
        + [f"{k} = {v}" for k, v in rows + GCPO + list(tail)]
        + [""]
    )


def gcpo_with(changes=(), drop=(), after=None, insert=()):
    """The default gcpo lines with values changed, keys dropped, lines inserted."""
    rows = [(k, dict(changes).get(k, v)) for k, v in GCPO if k not in drop]
    at = [k for k, _ in rows].index(after) + 1 if after else len(rows)
    return rows[:at] + list(insert) + rows[at:]


# ---- the whole file ---------------------------------------------------------------


def test_default_call_writes_the_whole_file(env):
    assert problem(env) is None
    expected = header_lines(str(env.data), str(env.tmp / "results")) + sections_lines()
    assert_model_text(env.model, expected)
    assert env.data_files() is None


@pytest.mark.parametrize(
    "changes, switches",
    [
        pytest.param({"hyperpar": True}, {"hyperparameters": "1"}, id="hyperpar"),
        pytest.param(
            {"return_marginals": True}, {"return.marginals": "1"}, id="marginals"
        ),
        pytest.param(
            {"return_marginals_predictor": 1},
            {"return.marginals.predictor": "1"},
            id="marginals-predictor-by-truth",
        ),
        pytest.param(
            {"dic": "yes", "cpo": [0]}, {"dic": "1", "cpo": "1"}, id="dic-cpo-by-truth"
        ),
        pytest.param(
            {"po": True, "mlik": True}, {"po": "1", "mlik": "1"}, id="po-mlik"
        ),
        pytest.param(
            {"q": True, "graph": True}, {"q": "1", "graph": "1"}, id="q-graph"
        ),
        pytest.param({"hyperpar": None, "q": 0}, {}, id="none-and-zero-are-false"),
        pytest.param(
            {"internal_opt": False, "save_memory": True},
            {"internal.opt": "0", "save.memory": "1"},
            id="internal-opt-save-memory",
        ),
        pytest.param({"config": True}, {"config": "1"}, id="config-true"),
        pytest.param(
            {"config": "lite"}, {"config": "1", "config.lite": "1"}, id="config-lite"
        ),
        pytest.param({"config": "Lite"}, {"config": "1"}, id="config-Lite-is-no-lite"),
        pytest.param({"config": ""}, {}, id="config-empty"),
        pytest.param(
            {"likelihood_info": True}, {"likelihood.info": "1"}, id="likelihood-info"
        ),
        pytest.param(
            {"likelihood_info": False},
            {"likelihood.info": "0"},
            id="likelihood-info-false",
        ),
    ],
)
def test_switches(env, changes, switches):
    problem(env, **changes)
    assert_model_text(
        env.model,
        sections_lines(switches=list(switches.items())),
        from_first_section=True,
    )


@pytest.mark.parametrize(
    "changes, tail",
    [
        pytest.param({"smtp": ""}, ("default", "default", None), id="smtp-empty"),
        pytest.param(
            {"smtp": "PARDISO"}, ("pardiso", "default", None), id="smtp-upper"
        ),
        pytest.param(
            {"smtp": " pardiso "}, ("pardiso", "default", None), id="smtp-blanks"
        ),
        pytest.param({"smtp": "t"}, ("taucs", "default", None), id="smtp-t"),
        pytest.param({"smtp": "k"}, ("krodel", "default", None), id="smtp-k"),
        pytest.param({"smtp": "b"}, ("band", "default", None), id="smtp-b"),
        pytest.param({"smtp": "d"}, ("default", "default", None), id="smtp-d"),
        pytest.param(
            {"openmp_strategy": "pardiso.serial"},
            ("default", "pardiso", None),
            id="omp-serial",
        ),
        pytest.param(
            {"openmp_strategy": "Pardiso.Nested"},
            ("default", "pardiso", None),
            id="omp-nested",
        ),
        pytest.param(
            {"openmp_strategy": "pardiso.s"},
            ("default", "pardiso", None),
            id="omp-prefix",
        ),
        pytest.param(
            {"openmp_strategy": "pardiso"},
            ("default", "pardiso", None),
            id="omp-pardiso",
        ),
        pytest.param({"openmp_strategy": "h"}, ("default", "huge", None), id="omp-h"),
        pytest.param(
            {"openmp_strategy": ""}, ("default", "default", None), id="omp-empty"
        ),
        pytest.param(
            {"quantiles": [0.025, 0.5, 0.975]},
            ("default", "default", "0.025 0.5 0.975"),
            id="quantiles",
        ),
        pytest.param(
            {"quantiles": np.array([0.025, 0.5, 0.975])},
            ("default", "default", "0.025 0.5 0.975"),
            id="quantiles-array",
        ),
        pytest.param(
            {"quantiles": (1, "0.5", 0.00001, 0.9, 0.9)},
            ("default", "default", "1.0 0.5 1e-05 0.9 0.9"),
            id="quantiles-converted-unsorted",
        ),
        pytest.param(
            {"quantiles": np.array([0.025], dtype=np.float32)},
            ("default", "default", repr(float(np.float32(0.025)))),
            id="quantiles-single-precision-widened",
        ),
        pytest.param(
            {"quantiles": []}, ("default", "default", ""), id="quantiles-empty"
        ),
    ],
)
def test_solver_strategy_and_quantiles(env, changes, tail):
    problem(env, **changes)
    smtp, strategy, quantiles = tail
    rows = [("smtp", smtp), ("openmp.strategy", strategy)]
    rows += [] if quantiles is None else [("quantiles", quantiles)]
    assert_model_text(env.model, sections_lines(tail=rows), from_first_section=True)


def test_existing_content_is_kept_and_each_call_appends(env):
    fresh = env.tmp / "fresh.ini"
    problem(env, file=str(fresh))
    one_call = fresh.read_text(encoding="utf-8")
    env.model.write_text("# written before\nx = 1\n", encoding="utf-8")
    problem(env)
    problem(env)
    assert env.text() == "# written before\nx = 1\n" + one_call + one_call


# ---- the comment header and the directory lines -----------------------------------


@pytest.mark.parametrize(
    "data_dir, result_dir, lines",
    [
        pytest.param(
            "/x/data/",
            "results",
            [
                "ombadatadir = /x/data/",
                "ombaresdir = results",
                "##ombadatadir = ",
                "##ombaresdir = results-%d",
            ],
            id="trailing-separator-and-bare-name",
        ),
        pytest.param(
            "rel/d",
            "/abs/r",
            [
                "ombadatadir = rel/d",
                "ombaresdir = /abs/r",
                "##ombadatadir = d",
                "##ombaresdir = r-%d",
            ],
            id="relative-and-absolute",
        ),
    ],
)
def test_directory_lines(env, data_dir, result_dir, lines):
    problem(env, data_dir=data_dir, result_dir=result_dir)
    assert env.text().splitlines()[10:14] == lines


@pytest.mark.parametrize(
    "r_home, line",
    [
        pytest.param("/opt/R", "R_HOME = /opt/R", id="set"),
        pytest.param("", "R_HOME = ", id="set-empty"),
    ],
)
def test_r_home_from_the_environment(env, monkeypatch, r_home, line):
    monkeypatch.setenv("R_HOME", r_home)
    problem(env)
    assert env.text().splitlines()[17] == line


def test_whole_seconds_have_no_fraction(env):
    _Clock.now_value = NOW.replace(microsecond=0)
    problem(env)
    assert env.text().splitlines()[2].endswith("bit  2026-03-04 05:06:07")


def test_header_comments_stay_one_line_each(env, monkeypatch):
    # A two-line interpreter version, and a working folder whose name holds
    # line breaks: each stays a single comment line.
    monkeypatch.setattr(sys, "version", "3.99.0 (main)\n[CC 1.0]")
    folder = env.tmp / "a\nb\rc"
    folder.mkdir()
    monkeypatch.chdir(folder)
    problem(env)
    header = read_model_file(env.model).header
    assert header[4] == "###   sys.version: 3.99.0 (main) [CC 1.0]"
    assert header[6] == f"###   cwd: {env.tmp}/a b c"
    assert len(header) == 12


# ---- refusals before the file is touched ------------------------------------------


class _Dict(dict):
    pass


@pytest.mark.parametrize(
    "name, value, expected",
    [
        pytest.param("file", None, "str", id="file-None"),
        pytest.param("data_dir", b"data", "str", id="data-dir-bytes"),
        pytest.param("result_dir", 3, "str", id="result-dir-int"),
        pytest.param("gcpo", None, "dict", id="gcpo-None"),
        pytest.param("gcpo", _Dict(), "dict", id="gcpo-dict-subclass"),
        pytest.param("smtp", 3, "str", id="smtp-int"),
        pytest.param("openmp_strategy", b"x", "str", id="strategy-bytes"),
        pytest.param("likelihood_info", 1, "bool", id="likelihood-info-1"),
        pytest.param("internal_opt", 0, "bool", id="internal-opt-0"),
        pytest.param("save_memory", "yes", "bool", id="save-memory-text"),
    ],
)
def test_wrong_types_are_refused_before_the_file_exists(env, name, value, expected):
    with pytest.raises(TypeError) as e:
        problem(env, **{name: value})
    assert str(e.value) == wrong_type(name, expected, type(value).__name__)
    assert not env.model.exists()


@pytest.mark.parametrize(
    "changes, r_home, message",
    [
        pytest.param(
            {"data_dir": "a\nb"},
            None,
            line_break("value", "a\nb"),
            id="data-dir",
        ),
        pytest.param(
            {"result_dir": "r\r"},
            None,
            line_break("value", "r\r"),
            id="result-dir",
        ),
        pytest.param({}, "/opt\n/R", line_break("value", "/opt\n/R"), id="r-home"),
    ],
)
def test_line_breaks_in_key_lines_are_refused_before_writing(
    env, monkeypatch, changes, r_home, message
):
    if r_home is not None:
        monkeypatch.setenv("R_HOME", r_home)
    with pytest.raises(ValueError) as e:
        problem(env, **changes)
    assert str(e.value) == message
    assert not env.model.exists()


def test_no_interpreter_path_is_refused_not_written_as_none(env, monkeypatch):
    monkeypatch.setattr(sys, "executable", None)
    with pytest.raises(ValueError) as e:
        problem(env)
    assert str(e.value) == no_path("sys.executable")
    assert not env.model.exists()


def test_missing_folder_fails_without_writing(env):
    missing = env.tmp / "no" / "model.ini"
    with pytest.raises(FileNotFoundError) as e:
        problem(env, file=str(missing))
    assert e.value.filename == str(missing)
    assert not missing.parent.exists()


# ---- failures later in the section: what was written stays ------------------------


@pytest.mark.parametrize(
    "changes, error, message, last_line",
    [
        pytest.param(
            {"smtp": "x"},
            ValueError,
            f"match_arg: 'x' not in {SMTP_CHOICES}",
            "gcpo.size.max = 32",
            id="smtp-unknown",
        ),
        pytest.param(
            {"smtp": "  "},
            ValueError,
            f"match_arg: '  ' not in {SMTP_CHOICES}",
            "gcpo.size.max = 32",
            id="smtp-blanks-only",
        ),
        pytest.param(
            {"openmp_strategy": "P"},
            ValueError,
            f"match_arg: 'p' not in {STRATEGY_CHOICES}",
            "smtp = default",
            id="strategy-ambiguous-prefix",
        ),
        pytest.param(
            {"quantiles": 3},
            TypeError,
            "'int' object is not iterable",
            "openmp.strategy = default",
            id="quantiles-not-iterable",
        ),
        pytest.param(
            {"quantiles": [0.5, "a"]},
            ValueError,
            "could not convert string to float: 'a'",
            "openmp.strategy = default",
            id="quantiles-not-a-number",
        ),
    ],
)
def test_late_failures_leave_the_written_lines(env, changes, error, message, last_line):
    with pytest.raises(error) as e:
        problem(env, **changes)
    assert str(e.value) == message
    assert env.last_line() == last_line


def test_option_defaults_are_checked(env, monkeypatch):
    monkeypatch.setattr(sections, "omba_getOption", lambda name: 1)
    with pytest.raises(TypeError) as e:
        problem(env)
    assert str(e.value) == "Expected bool, got int"
    assert env.last_line() == "graph = 0"


# ---- gcpo lines ----------------------------------------------------------------


@pytest.mark.parametrize(
    "gcpo, expected",
    [
        pytest.param(
            {"enable": None}, gcpo_with(drop=["gcpo.enable"]), id="enable-None"
        ),
        pytest.param(
            {
                "enable": True,
                "verbose": True,
                "correct.hyperpar": False,
                "remove.fixed": None,
            },
            gcpo_with(
                {"gcpo.enable": "1", "gcpo.verbose": "1", "gcpo.correct.hyperpar": "0"},
                drop=["gcpo.remove.fixed"],
            ),
            id="switches",
        ),
        pytest.param(
            {"epsilon": 0.00001}, gcpo_with({"gcpo.epsilon": "1e-05"}), id="eps-small"
        ),
        pytest.param(
            {"epsilon": -3}, gcpo_with({"gcpo.epsilon": "0.0"}), id="eps-negative"
        ),
        pytest.param({"epsilon": 2}, gcpo_with({"gcpo.epsilon": "2.0"}), id="eps-int"),
        pytest.param(
            {"epsilon": float("nan")}, gcpo_with({"gcpo.epsilon": "0.0"}), id="eps-nan"
        ),
        pytest.param(
            {"epsilon": "0.01"}, gcpo_with({"gcpo.epsilon": "0.01"}), id="eps-text"
        ),
        pytest.param(
            {"epsilon": 1.5e16}, gcpo_with({"gcpo.epsilon": "1.5e+16"}), id="eps-big"
        ),
        pytest.param(
            {"prior.diagonal": 0.00005},
            gcpo_with({"gcpo.prior.diagonal": "5e-05"}),
            id="prior",
        ),
        pytest.param(
            {"prior.diagonal": 0},
            gcpo_with({"gcpo.prior.diagonal": "0.0"}),
            id="prior-zero",
        ),
        pytest.param(
            {"type.cv": " Joint"}, gcpo_with({"gcpo.typecv": "1"}), id="typecv-Joint"
        ),
        pytest.param({"type.cv": "j"}, gcpo_with({"gcpo.typecv": "1"}), id="typecv-j"),
        pytest.param({"type.cv": "SINGLE "}, gcpo_with(), id="typecv-single"),
        pytest.param(
            {"type_cv": "joint"}, gcpo_with({"gcpo.typecv": "1"}), id="type_cv-only"
        ),
        pytest.param(
            {"type.cv": "single", "type_cv": "joint"},
            gcpo_with(),
            id="dotted-key-first",
        ),
        pytest.param(
            {"keep": [3, 1, 3]},
            gcpo_with(after="gcpo.typecv", insert=[("gcpo.keep", "3 1 3")]),
            id="keep-as-given",
        ),
        pytest.param(
            {"keep": np.array([2.7, -4.0])},
            gcpo_with(after="gcpo.typecv", insert=[("gcpo.keep", "2 -4")]),
            id="keep-truncated",
        ),
        pytest.param(
            {"keep": []},
            gcpo_with(after="gcpo.typecv", insert=[("gcpo.keep", "")]),
            id="keep-empty",
        ),
        pytest.param(
            {"remove": ("7", True), "keep": None},
            gcpo_with(after="gcpo.typecv", insert=[("gcpo.remove", "7 1")]),
            id="remove",
        ),
        pytest.param(
            {"strategy": "prior"}, gcpo_with({"gcpo.strategy": "prior"}), id="strategy"
        ),
        pytest.param({"strategy": None}, gcpo_with(), id="strategy-None-takes-default"),
        pytest.param(
            {"num.level.sets": 0},
            gcpo_with({"gcpo.num.level.sets": "-1"}),
            id="levels-zero",
        ),
        pytest.param(
            {"num.level.sets": 3.9},
            gcpo_with({"gcpo.num.level.sets": "3"}),
            id="levels-float",
        ),
        pytest.param(
            {"num.level.sets": "12"},
            gcpo_with({"gcpo.num.level.sets": "12"}),
            id="levels-text",
        ),
        pytest.param(
            {"size.max": 2.5}, gcpo_with({"gcpo.size.max": "2"}), id="size-2.5"
        ),
        pytest.param(
            {"size.max": 3.5}, gcpo_with({"gcpo.size.max": "4"}), id="size-3.5"
        ),
        pytest.param(
            {"size.max": 0.4}, gcpo_with({"gcpo.size.max": "-1"}), id="size-0.4"
        ),
        pytest.param(
            {"size.max": -7}, gcpo_with({"gcpo.size.max": "-1"}), id="size-negative"
        ),
        pytest.param(
            {"size.max": "40"}, gcpo_with({"gcpo.size.max": "40"}), id="size-text"
        ),
        pytest.param({"unknown": object()}, gcpo_with(), id="other-keys-ignored"),
    ],
)
def test_gcpo_lines(env, gcpo, expected):
    problem(env, gcpo=gcpo)
    assert gcpo_entries(env) == expected
    # The block sits between the switches and the solver line.
    keys = [k for k, _ in model_entries(env)]
    assert keys[keys.index("config.lite") + 1 : keys.index("smtp")] == [
        k for k, _ in expected
    ]
    assert env.data_files() is None


@pytest.mark.parametrize(
    "gcpo, error, message, last_line",
    [
        pytest.param(
            {"enable": 1},
            TypeError,
            wrong_type("val", "bool", "int"),
            "config.lite = 0",
            id="enable-1",
        ),
        pytest.param(
            {"epsilon": None},
            TypeError,
            "float() argument must be a string or a real number, not 'NoneType'",
            "gcpo.remove.fixed = 1",
            id="epsilon-None",
        ),
        pytest.param(
            {"type.cv": "both"},
            ValueError,
            "match_arg: 'both' not in ['single', 'joint']",
            "gcpo.prior.diagonal = 0.0001",
            id="typecv-unknown",
        ),
        pytest.param(
            {"type.cv": None, "type_cv": "joint"},
            ValueError,
            "match_arg: 'None' not in ['single', 'joint']",
            "gcpo.prior.diagonal = 0.0001",
            id="typecv-None",
        ),
        pytest.param(
            {"keep": [1], "remove": [2]},
            ValueError,
            "control.gcpo$keep and $remove cannot be used at the same time.",
            "gcpo.typecv = 0",
            id="keep-and-remove",
        ),
        pytest.param(
            {"keep": [], "remove": []},
            ValueError,
            "control.gcpo$keep and $remove cannot be used at the same time.",
            "gcpo.typecv = 0",
            id="keep-and-remove-empty",
        ),
        pytest.param(
            {"strategy": "a\nb"},
            ValueError,
            line_break("value", "a\nb"),
            "gcpo.typecv = 0",
            id="strategy-line-break",
        ),
        pytest.param(
            {"groups": [], "friends": []},
            ValueError,
            "Both friends and groups provided; only one can be used.",
            "gcpo.strategy = posterior",
            id="groups-and-friends",
        ),
        pytest.param(
            {"num.level.sets": "2.5"},
            ValueError,
            "invalid literal for int() with base 10: '2.5'",
            "gcpo.strategy = posterior",
            id="levels-fraction-text",
        ),
        pytest.param(
            {"size.max": float("inf")},
            OverflowError,
            "cannot convert float infinity to integer",
            "gcpo.num.level.sets = -1",
            id="size-inf",
        ),
        pytest.param(
            {"size.max": float("nan")},
            ValueError,
            "cannot convert float NaN to integer",
            "gcpo.num.level.sets = -1",
            id="size-nan",
        ),
    ],
)
def test_gcpo_failures_leave_the_lines_before(env, gcpo, error, message, last_line):
    with pytest.raises(error) as e:
        problem(env, gcpo=gcpo)
    assert str(e.value) == message
    assert env.last_line() == last_line


# ---- gcpo data files ------------------------------------------------------------


def test_groups_file_and_the_block_ends_with_it(env):
    gcpo = {
        "groups": [[2], None, [1, 3, 0, -4, 3]],
        "num.level.sets": 4,
        "selection": [1],
        "weights": [1.0],
        "friends": None,
    }
    problem(env, gcpo=gcpo)
    assert gcpo_entries(env)[-1][0] == "gcpo.groups"
    assert gcpo_entries(env)[:-1] == gcpo_with(
        drop=["gcpo.num.level.sets", "gcpo.size.max"]
    )
    assert read_int32s(gcpo_file(env, "gcpo.groups")) == [3, 8, 2, 0, 1, 1, 1, 2, 0, 2]
    assert len(env.data_files()) == 1


def _emptied_by_first(*numbers):
    """A list whose first number's int() empties it: the walk stops there, as
    a Python loop over the list would, and reads no freed item."""

    class First(int):
        def __int__(self):
            entry.clear()
            return int.__int__(self)

    entry = [First(numbers[0]), *numbers[1:]]
    return entry


@pytest.mark.parametrize(
    "groups, members",
    [
        pytest.param([], [], id="none"),
        pytest.param([{"idx": [3], "corr": [0.9]}], [[0, 2]], id="result-shaped-dict"),
        pytest.param([{"idx": None, "corr": None}, {}], [[0], [1]], id="empty-dicts"),
        pytest.param([{2: 0.5}], [[0, 1]], id="other-dict-gives-its-keys"),
        # Array entries are asked for their length, never their truth value.
        pytest.param(
            [np.array([2, 3]), np.array([], dtype=int), None, (x for x in [1, 4.9])],
            [[0, 1, 2], [1], [2], [0, 3]],
            id="array-and-generator-entries",
        ),
        pytest.param(np.array([[2, 3], [1, 1]]), [[0, 1, 2], [0, 1]], id="matrix-rows"),
        pytest.param([["2", True]], [[0, 1]], id="int-conversion"),
        pytest.param([[2**31]], [[0, 2**31 - 1]], id="largest-index"),
        pytest.param(
            [_emptied_by_first(3, 4)], [[0, 2]], id="entry-emptied-while-read"
        ),
    ],
)
def test_groups_members(env, groups, members):
    problem(env, gcpo={"groups": groups})
    assert read_groups(gcpo_file(env, "gcpo.groups")) == members


def test_level_set_files(env):
    problem(
        env,
        gcpo={
            "selection": [3, 0, 3, 1],
            "group.selection": [0, 1, 5, 5],
            "weights": [1, 0.5],
            "friends": [[2, 2, 0], [], None],
        },
    )
    keys = [k for k, _ in gcpo_entries(env)]
    assert keys[-4:] == [
        "gcpo.selection",
        "gcpo.group.selection",
        "gcpo.weights",
        "gcpo.friends",
    ]
    assert read_counted_index(gcpo_file(env, "gcpo.selection")) == [1, 3]
    assert read_counted_index(gcpo_file(env, "gcpo.group.selection")) == [0, 4]
    with open(gcpo_file(env, "gcpo.weights"), "rb") as f:
        assert f.read() == struct.pack("<i2d", 2, 1.0, 0.5)
    assert read_int32s(gcpo_file(env, "gcpo.friends")) == [3, 1, 1, 0, 0]
    assert len(env.data_files()) == 4


@pytest.mark.parametrize(
    "gcpo, read, key, values",
    [
        pytest.param(
            {"selection": np.array([[3, 1], [2, 0]])},
            read_counted_index,
            "gcpo.selection",
            [1, 2, 3],
            id="selection-matrix-row-major",
        ),
        # A negative number selects by exclusion: kept as given, only 0 is dropped.
        pytest.param(
            {"selection": [3, 0, -2, 3, -(2**31)]},
            read_counted_index,
            "gcpo.selection",
            [-(2**31), -2, 3],
            id="selection-negatives-kept",
        ),
        pytest.param(
            {"group.selection": [0]},
            read_counted_index,
            "gcpo.group.selection",
            [],
            id="group-selection-empty",
        ),
        pytest.param(
            {"group.selection": [-3, 2**31]},
            read_counted_index,
            "gcpo.group.selection",
            [2**31 - 1],
            id="group-selection-largest",
        ),
        # Every value of a matrix of weights is counted, not only its rows.
        pytest.param(
            {"weights": np.array([[1.0, 2.0], [3.0, 4.0]])},
            read_counted_vector,
            "gcpo.weights",
            [1.0, 2.0, 3.0, 4.0],
            id="weights-matrix-counted-whole",
        ),
        pytest.param(
            {"weights": np.array([[1.0, 2.0], [3.0, 4.0]]).T},
            read_counted_vector,
            "gcpo.weights",
            [1.0, 3.0, 2.0, 4.0],
            id="weights-transposed-row-major",
        ),
        pytest.param(
            {"friends": [np.array([3, 1, 3]), np.array([]), {4: None}, "21"]},
            read_friends,
            "gcpo.friends",
            [[0, 2], [], [3], [0, 1]],
            id="friends-entries",
        ),
    ],
)
def test_data_file_values(env, gcpo, read, key, values):
    problem(env, gcpo=gcpo)
    assert list(read(gcpo_file(env, key))) == values


@pytest.mark.parametrize(
    "gcpo, error, message",
    [
        pytest.param(
            {"selection": [1, -(2**31) - 1]},
            ValueError,
            "gcpo.selection: observation number -2147483649 does not fit a 32-bit index",
            id="selection-too-small",
        ),
        pytest.param(
            {"selection": [2**31]},
            ValueError,
            "gcpo.selection: observation number 2147483648 does not fit a 32-bit index",
            id="selection-too-large",
        ),
        pytest.param(
            {"group.selection": [2**31 + 2]},
            ValueError,
            "gcpo.group.selection: observation number 2147483650 does not fit a 32-bit index",
            id="group-selection-too-large",
        ),
        pytest.param(
            {"friends": [[1], [2**40]]},
            ValueError,
            "gcpo.friends: observation number 1099511627776 does not fit a 32-bit index",
            id="friends-too-large",
        ),
        pytest.param(
            {"groups": [[10**30]]},
            ValueError,
            "gcpo.groups: observation number 1000000000000000000000000000000 "
            "does not fit a 32-bit index",
            id="groups-far-too-large",
        ),
        pytest.param(
            {"groups": [{"corr": [0.9], "idx": [3]}]},
            ValueError,
            "invalid literal for int() with base 10: 'corr'",
            id="groups-dict-other-order",
        ),
        pytest.param(
            {"groups": [[1, None]]},
            TypeError,
            "int() argument must be a string, a bytes-like object or a real number, "
            "not 'NoneType'",
            id="groups-None-number",
        ),
        pytest.param(
            {"friends": [5]},
            TypeError,
            "'int' object is not iterable",
            id="friends-scalar",
        ),
        pytest.param(
            {"weights": 5.0}, TypeError, "len() of unsized object", id="weights-scalar"
        ),
    ],
)
def test_refused_data_leaves_no_file_and_no_line(env, gcpo, error, message):
    with pytest.raises(error) as e:
        problem(env, gcpo=gcpo)
    assert str(e.value) == message
    assert env.data_files() is None
    assert all("$ombadatadir" not in v for _, v in gcpo_entries(env))


def test_replaced_tempfile_returning_none_is_refused(env, monkeypatch):
    monkeypatch.setattr(sections, "omba_tempfile", lambda tmpdir=None, suffix="": None)
    with pytest.raises(ValueError) as e:
        problem(env, gcpo={"selection": [1]})
    assert str(e.value) == no_path("omba_tempfile()")
    assert env.last_line() == "gcpo.size.max = 32"


@pytest.mark.parametrize(
    "data_dir", [pytest.param("a", id="a"), pytest.param("t", id="t")]
)
def test_data_file_names_replace_only_the_leading_data_dir(env, data_dir):
    # The random file names hold "a" and "t" too: only the folder part may go.
    os.mkdir(data_dir)
    problem(env, data_dir=data_dir, gcpo={"weights": [1.0, 2.0]})
    [value] = [v for k, v in gcpo_entries(env) if k == "gcpo.weights"]
    assert data_file(value, data_dir).is_file()
