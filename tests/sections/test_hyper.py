"""Hyperparameter blocks: key lines, priors, table files, transforms and write-back."""

import math
import os
from pathlib import Path

import numpy as np
import pytest

from helpers.decoders import read_kavlet
from helpers.messages import line_break, wrong_type
from helpers.model_file import assert_model_text, read_model_file
from helpers.section_lines import IID_HYPER, data_file
from helpers.subproc import outcome_in_child, run_python
from sections import transforms_cases as cases
from travex import sections


@pytest.fixture
def model(model):
    """The model file, inside an opened section."""
    model.write_text("!OMBA.test!\n")
    return model


def written(path):
    """The key lines of the test section, as "key = value" texts."""
    [(name, lines)] = read_model_file(path).sections
    assert name == "OMBA.test"
    return [f"{key} = {value}" for key, value in lines]


def write(model, hyper, **kwargs):
    return sections.omba_write_hyper(hyper, file=str(model), **kwargs)


@pytest.fixture
def fixed_tempfile(monkeypatch):
    """Table files get a known name, so the line naming them can be compared."""

    def fixed(tmpdir=None, suffix=""):
        return os.path.join(tmpdir, "omba_tmp_a.b.dat")

    monkeypatch.setattr(sections, "omba_tempfile", fixed)


# ---- block lines -----------------------------------------------------------------


@pytest.mark.parametrize(
    "hyper", [pytest.param(None, id="None"), pytest.param([], id="empty")]
)
def test_nothing_to_write(model, hyper):
    out = write(model, hyper)
    assert out == [] and out is not hyper
    assert_model_text(model, ["!OMBA.test!"])


def test_default_iid_entry(model):
    hyper = sections._default_random_hyper("iid")
    out = write(model, hyper)
    assert out is hyper
    assert written(model) == IID_HYPER


@pytest.mark.parametrize(
    "entry, lines",
    [
        pytest.param(
            {}, ["hyperid = 0", "prior = ", "parameters = "], id="empty-entry"
        ),
        pytest.param(
            {"initial": 0.5, "fixed": True, "hyperid": 7},
            ["initial = 0.5", "fixed = 1", "hyperid = 7", "prior = ", "parameters = "],
            id="plain-keys",
        ),
        pytest.param(
            {"initial": 2.0, "fixed": False, "hyperid": None},
            ["initial = 2", "fixed = 0", "hyperid = 0", "prior = ", "parameters = "],
            id="integral-initial-and-None-hyperid",
        ),
        # Parameters and initial values are spelled by _format_number.
        pytest.param(
            {"initial": 5e-06, "param": [1, 5e-06, 1e-07]},
            [
                "initial = 5e-06",
                "hyperid = 0",
                "prior = ",
                "parameters = 1 5e-06 1e-07",
            ],
            id="small-numbers",
        ),
    ],
)
def test_plain_keys(model, entry, lines):
    write(model, [entry])
    assert written(model) == lines


def test_suffixes_and_prefix_for_several_entries(model):
    write(model, [{"initial": 1}, {"initial": 2}, {"initial": 3}], prefix="group.")
    assert written(model) == [
        line
        for k in range(3)
        for line in (
            f"group.initial{k} = {k + 1}",
            f"group.hyperid{k} = 0",
            f"group.prior{k} = ",
            f"group.parameters{k} = ",
        )
    ]


@pytest.mark.parametrize(
    "prior, text",
    [
        pytest.param(" PC.Prec ;", "pcprec", id="renamed"),
        pytest.param("pc.dof\r", "pcdof", id="renamed-despite-carriage-return"),
        pytest.param("pc.MGAMMA", "pcmgamma", id="renamed-any-case"),
        pytest.param("loggamma;", "loggamma", id="semicolon"),
        pytest.param(
            "expression:\n  return  (1);  ",
            "expression:  return(1)",
            id="newline-semicolon-return",
        ),
        pytest.param(0, "", id="zero-is-empty"),
        pytest.param(False, "", id="false-is-empty"),
        pytest.param(None, "", id="none-is-empty"),
        # An array is judged by its length, never by its truth value.
        pytest.param(np.array([]), "", id="empty-array"),
        pytest.param(np.array([1, 2]), "[1 2]", id="array-as-text"),
    ],
)
def test_prior_text(model, prior, text):
    write(model, [{"prior": prior}])
    assert written(model)[1] == "prior = " + text


@pytest.mark.parametrize(
    "param, text",
    [
        pytest.param(5, "5", id="single-value"),
        pytest.param([1, 5e-05], "1 0.00005", id="list"),
        pytest.param((2, "3.5"), "2 3.5", id="tuple-with-text"),
        pytest.param([1e-07], "1e-07", id="small"),
        pytest.param(None, "", id="None"),
        pytest.param([], "", id="empty"),
    ],
)
def test_parameters(model, param, text):
    write(model, [{"param": param}])
    assert written(model)[2] == "parameters = " + text


# ---- table priors ----------------------------------------------------------------


@pytest.mark.parametrize(
    "prior",
    [
        pytest.param("table: 1 2 3 10 20 30 40", id="odd-value-dropped"),
        # A line break separates two numbers instead of joining them.
        pytest.param("table: 1 2 3\n10 20\t30;", id="line-break"),
    ],
)
def test_inline_table_becomes_a_kavlet_file(model, data_dir, prior):
    write(model, [{"prior": prior}], data_dir=data_dir)
    [line] = [x for x in written(model) if x.startswith("prior")]
    path = data_file(line, data_dir, before="prior = table: ")
    assert os.listdir(data_dir) == [path.name]
    head, matrix = read_kavlet(path)
    assert (head["elems"], head["nrow"], head["ncol"]) == (6, 3, 2)
    assert matrix.dtype == np.float64
    assert matrix.tolist() == [[1, 10], [2, 20], [3, 30]]


def test_inline_table_without_data_dir_goes_to_working_folder(model, tmp_path):
    write(model, [{"prior": "TABLE: 0 1"}])
    path = data_file(written(model)[1], tmp_path, before="prior = table: ")
    assert [n for n in os.listdir(tmp_path) if n.startswith("omba_tmp_")] == [path.name]
    assert read_kavlet(path)[1].tolist() == [[0, 1]]


@pytest.mark.parametrize(
    "prior, text",
    [
        pytest.param(
            "TABLE: $ombadatadir/t.dat", "table: $ombadatadir/t.dat", id="marker"
        ),
        pytest.param("table:  dd/t.dat ", "table: dd/t.dat", id="inside-data-dir"),
    ],
)
def test_table_files_are_named_as_given(model, tmp_path, prior, text):
    write(model, [{"prior": prior}], data_dir="dd")
    assert written(model)[1] == "prior = " + text
    assert sorted(os.listdir(tmp_path)) == ["model.ini"]


@pytest.mark.parametrize(
    "data_dir, text",
    [
        # Only the leading directory is replaced, never the same text inside
        # the file name.
        pytest.param("a", "table: $ombadatadir/omba_tmp_a.b.dat", id="a"),
        pytest.param(".", "table: $ombadatadir/omba_tmp_a.b.dat", id="dot"),
        pytest.param("a/", "table: $ombadatadir/omba_tmp_a.b.dat", id="a-slash"),
        pytest.param("", "table: omba_tmp_a.b.dat", id="empty-replaces-nothing"),
    ],
)
def test_data_dir_form_of_table_files(model, fixed_tempfile, data_dir, text):
    if data_dir:
        os.makedirs(data_dir, exist_ok=True)
    write(model, [{"prior": "table: 1 2"}], data_dir=data_dir)
    assert written(model)[1] == "prior = " + text
    table = read_kavlet(os.path.join(data_dir, "omba_tmp_a.b.dat"))[1]
    assert table.tolist() == [[1, 2]]


def test_data_dir_must_lead_the_table_path(model, tmp_path):
    # A table that only begins with the folder's text is still an inline table.
    (tmp_path / "1").mkdir()
    write(model, [{"prior": "table: 1 2 3 4"}], data_dir="1")
    path = data_file(written(model)[1], tmp_path / "1", before="prior = table: ")
    assert os.listdir(tmp_path / "1") == [path.name]


# ---- transforms ------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, text",
    [
        pytest.param(
            {}, "function (x, low=-Inf, high=Inf, ngroup=-1) x", id="defaults"
        ),
        pytest.param(
            {"ngroup": 3.7, "low": 0, "high": 2.5},
            "function (x, low=0, high=2.5, ngroup=3) x",
            id="given",
        ),
        pytest.param(
            {"low": 1e-05, "high": 1e20},
            "function (x, low=1e-05, high=100000000000000000000, ngroup=-1) x",
            id="spelling",
        ),
    ],
)
def test_placeholders(model, kwargs, text):
    template = "function (x, REPLACE.ME.low, REPLACE.ME.high, REPLACE.ME.ngroup) x"
    entry = {"to.theta": template}
    write(model, [entry], **kwargs)
    assert written(model)[3] == "to.theta = " + text
    assert entry["to.theta"] == template


def test_tail_prior_sets_bounds_for_the_rest_of_the_block(model):
    template = "function (x, REPLACE.ME.low, REPLACE.ME.high) x"
    first = {"prior": "pcgevtail", "param": [1, 0.1, 0.9], "to.theta": template}
    second = {"from.theta": template, "to.theta": cases.bounded}
    write(model, [first, second])
    lines = written(model)
    assert "to.theta0 = function (x, low=0.1, high=0.9) x" in lines
    assert "from.theta1 = function (x, low=0.1, high=0.9) x" in lines
    assert second["to.theta"]("x") == ("x", 0.1, 0.9, -1)


@pytest.mark.parametrize(
    "entry",
    [
        pytest.param({"to.theta": "   ", "from.theta": "None"}, id="blank-and-None"),
        pytest.param({"to_theta": "", "from_theta": math.exp}, id="no-text-derivable"),
    ],
)
def test_transforms_without_text_write_no_line(model, entry):
    kept = dict(entry)
    write(model, [entry])
    assert written(model) == ["hyperid = 0", "prior = ", "parameters = "]
    for key in ("to.theta", "from.theta"):
        assert entry[key] == kept.get(key)


def test_dotted_key_wins_over_underscore(model):
    entry = {"to.theta": "function (x) <<NEWLINE>>x", "to_theta": cases.log_of_x}
    write(model, [entry])
    assert written(model)[3] == "to.theta = function (x) <<NEWLINE>>x"


def test_underscore_callable_is_read_with_its_label(model):
    entry = {"from_theta": cases.PAIR["from_theta"]}
    write(model, [entry])
    assert written(model)[3] == "from.theta = function (x) <<NEWLINE>>exp(x)"
    assert entry["from_theta"] is cases.PAIR["from_theta"]
    assert entry["from.theta"] is None and entry["to.theta"] is None


def test_callable_is_bound_to_the_block(model):
    entry = {"to.theta": cases.bounded}
    write(model, [entry], ngroup=4, low=-1, high=1)
    wrapped = entry["to.theta"]
    assert wrapped is not cases.bounded and wrapped.__wrapped__ is cases.bounded
    assert wrapped.__qualname__ == (
        "omba_write_hyper.<locals>._bind_low_high_ngroup.<locals>.wrapped"
    )
    assert wrapped(2.0) == (2.0, -1.0, 1.0, 4)
    assert wrapped(2.0, low=-5) == (2.0, -5, 1.0, 4)


# The bounds are the function's own dict, which the garbage collector lists,
# and so is a list of its items made for the call: a caller's key whose
# comparison empties and refills either once left the call with freed entries
# (run in a child, where a crash fails the test). The call adds the bounds as
# they were when it began.
@pytest.mark.parametrize(
    "change, after",
    [
        pytest.param("refill_bound", "len(bound) == 100", id="held-dict"),
        pytest.param("refill_items", "list(bound) == NAMES", id="items-list"),
    ],
)
def test_bounds_changed_during_a_call(tmp_path, change, after):
    model = tmp_path / "model.ini"
    model.write_text("!OMBA.test!\n")
    got = outcome_in_child(f"""
        import gc, math
        from travex import sections
        entry = {{"to.theta": lambda *args, **kwargs: kwargs}}
        sections.omba_write_hyper([entry], {str(model)!r})
        wrapped = entry["to.theta"]
        [bound] = [r for r in gc.get_referents(wrapped) if isinstance(r, dict) and "low" in r]
        NAMES = ["low", "high", "ngroup"]
        def refill_bound():
            bound.clear()
            bound.update((f"k{{i}}", [i] * 100) for i in range(100))
        def is_items(o):
            return (
                type(o) is list and len(o) == 3
                and all(type(x) is tuple and len(x) == 2 for x in o)
                and [x[0] for x in o] == NAMES
            )
        def refill_items():
            for o in gc.get_objects():
                if is_items(o):
                    o[:] = range(100)
        class Key(str):
            def __hash__(self):
                return hash("low")
            def __eq__(self, other):
                {change}()
                return False
        got = wrapped(**{{Key("x"): 1}})
        given = [(str(key), value) for key, value in got.items()]
        assert given == [
            ("x", 1), ("low", -math.inf), ("high", math.inf), ("ngroup", -1)
        ], given
        assert {after}
        """)
    assert got == "ok"


def _callables():
    return [{"to.theta": cases.log_of_x}, {"from_theta": cases.PAIR["from_theta"]}]


@pytest.mark.parametrize(
    "make, line",
    [
        pytest.param(
            lambda: sections._default_random_hyper("clinear"),
            "from.theta = function (x, low=0, high=Inf) <<NEWLINE>>{",
            id="clinear",
        ),
        pytest.param(
            _callables, "to.theta0 = function (x) <<NEWLINE>>log(x)", id="callable"
        ),
        pytest.param(
            _callables,
            "from.theta1 = function (x) <<NEWLINE>>exp(x)",
            id="callable-with-label",
        ),
    ],
)
def test_second_write_gives_the_same_lines(env, make, line):
    hyper = make()
    for name in ("first.ini", "second.ini"):
        sections.omba_write_hyper(hyper, file=name, low=0, ngroup=2)
    first = (env.tmp / "first.ini").read_text()
    assert any(x.startswith(line) for x in first.splitlines())
    assert (env.tmp / "second.ini").read_text() == first


def _written_again(writers):
    """Writes the entries once, then the same entries 1,001 times and once more
    with other bounds, the module objects in `writers` taking turns."""

    def hyper():
        return [{"to.theta": cases.log_of_x}, {"from.theta": cases.bounded}]

    writers[0].omba_write_hyper(hyper(), file="first.ini", low=0, ngroup=2)
    again = hyper()
    for k in range(1001):
        writer = writers[k % len(writers)]
        writer.omba_write_hyper(again, file="again.ini", low=0, ngroup=2)
    first = Path("first.ini").read_text()
    assert "to.theta0 = function (x) <<NEWLINE>>log(x)\n" in first
    assert Path("again.ini").read_text() == first * 1001
    writers[-1].omba_write_hyper(again, file="last.ini", low=-1, high=1, ngroup=4)
    to, back = again[0]["to.theta"], again[1]["from.theta"]
    assert to.__wrapped__ is cases.log_of_x and back.__wrapped__ is cases.bounded
    assert back(2.0) == (2.0, -1.0, 1.0, 4)


# Written again, the entries hold the wrappers of the write before: each is
# bound afresh from the callable it holds instead of being wrapped again, so
# a chain of wrappers never grows (at 1,000 levels the source lookup refused
# it), every write gives the same lines, and the last bounds hold. So too
# when the writes alternate between two module objects of sections (a second
# import after sys.modules lost the first); that runs in a child process, where
# importing the module twice touches no other test.
def test_entries_written_again_are_bound_afresh(env):
    _written_again([sections])


def test_wrappers_of_another_module_object_are_bound_afresh(env):
    tests = str(Path(__file__).resolve().parent.parent)
    run_python(f"""
        import importlib, sys
        sys.path.insert(0, {tests!r})
        from sections.test_hyper import _written_again
        first = importlib.import_module("travex.sections")
        sys.modules.pop("travex.sections")
        second = importlib.import_module("travex.sections")
        assert second is not first
        _written_again([first, second])
        """)


def _looks_like_ours(*args, **kwargs):
    return cases.bounded(*args, **kwargs)


_looks_like_ours.__qualname__ = (
    "omba_write_hyper.<locals>._bind_low_high_ngroup.<locals>.wrapped"
)
_looks_like_ours.__wrapped__ = cases.bounded


# Only a wrapper made by a write is unwrapped: another callable, whatever its
# names and attributes, or a function of the module with another body, is
# wrapped as given.
@pytest.mark.parametrize(
    "fn",
    [
        pytest.param(_looks_like_ours, id="imitation"),
        pytest.param(sections._default_random_hyper, id="module-function"),
    ],
)
def test_other_callables_are_wrapped_as_given(model, fn):
    entry = {"to.theta": fn}
    write(model, [entry])
    assert entry["to.theta"] is not fn and entry["to.theta"].__wrapped__ is fn


# ---- failures --------------------------------------------------------------------


@pytest.mark.parametrize(
    "hyper, kwargs, message",
    [
        pytest.param(({},), {}, wrong_type("hyper", "list", "tuple"), id="tuple-hyper"),
        pytest.param(
            [{}],
            {"prefix": None},
            wrong_type("prefix", "str", "NoneType"),
            id="prefix-None",
        ),
        pytest.param(
            [{}], {"ngroup": "3"}, wrong_type("ngroup", "int", "str"), id="ngroup-text"
        ),
        pytest.param(
            [{}],
            {"data_dir": b"d"},
            wrong_type("data_dir", "str", "bytes"),
            id="data-dir-bytes",
        ),
    ],
)
def test_argument_types_refused_before_writing(model, hyper, kwargs, message):
    with pytest.raises(TypeError) as e:
        write(model, hyper, **kwargs)
    assert str(e.value) == message
    assert_model_text(model, ["!OMBA.test!"])


@pytest.mark.parametrize(
    "hyper, kwargs, message, kept",
    [
        pytest.param(
            [{"initial": 1}],
            {"prefix": "a\nb."},
            line_break("key", "a\nb.initial"),
            [],
            id="prefix",
        ),
        pytest.param(
            [{"prior": "log\rgamma"}],
            {},
            line_break("value", "log\rgamma"),
            ["hyperid = 0"],
            id="prior",
        ),
        pytest.param(
            [{"to.theta": "function (x)\nx"}],
            {},
            line_break("value", "function (x)\nx"),
            ["hyperid = 0", "prior = ", "parameters = "],
            id="transform-text",
        ),
    ],
)
def test_line_breaks_refused(model, hyper, kwargs, message, kept):
    with pytest.raises(ValueError) as e:
        write(model, hyper, **kwargs)
    assert str(e.value) == message
    assert written(model) == kept


@pytest.mark.parametrize(
    "entry, kwargs",
    [
        pytest.param({}, {"low": math.nan}, id="given"),
        pytest.param(
            {"prior": "pcegptail", "param": [0, "nan", 1]}, {}, id="from-tail-prior"
        ),
    ],
)
def test_nan_bound_fails_at_the_transforms(model, entry, kwargs):
    # Even without a placeholder to fill; the lines before stay.
    with pytest.raises(ValueError, match="^cannot convert float NaN to integer$"):
        write(model, [entry], **kwargs)
    assert len(written(model)) == 3


# ---- defaults --------------------------------------------------------------------


def _clinear(finite, lower_only):
    return "<<NEWLINE>>".join(
        [
            "function (x, REPLACE.ME.low, REPLACE.ME.high) ",
            "{",
            "    if (all(is.infinite(c(low, high))) || low == high) {",
            "        stopifnot(low < high)",
            "        return(x)",
            "    }",
            "    else if (all(is.finite(c(low, high)))) {",
            "        stopifnot(low < high)",
            "        " + finite,
            "    }",
            "    else if (is.finite(low) && is.infinite(high) && high > low) {",
            "        " + lower_only,
            "    }",
            "    else {",
            '        stop("Condition not yet implemented")',
            "    }",
            "}",
        ]
    )


IID = {
    "initial": 4.0,
    "fixed": False,
    "hyperid": 1001,
    "prior": "loggamma",
    "param": [1.0, 5e-05],
    "to.theta": "function (x) <<NEWLINE>>log(x)",
    "from.theta": "function (x) <<NEWLINE>>exp(x)",
}
CLINEAR = {
    "initial": 1.0,
    "fixed": False,
    "hyperid": 37001,
    "prior": "normal",
    "param": [1.0, 10.0],
    "to.theta": _clinear("return(log(-(low - x)/(high - x)))", "return(log(x - low))"),
    "from.theta": _clinear(
        "return(low + exp(x)/(1 + exp(x)) * (high - low))", "return(low + exp(x))"
    ),
}


@pytest.mark.parametrize(
    "model_name, expected",
    [
        pytest.param("iid", [IID], id="iid"),
        pytest.param("IID", [IID], id="IID"),
        pytest.param("Iid", [IID], id="Iid"),
        pytest.param("clinear", [CLINEAR], id="clinear"),
        pytest.param("iidkd", [], id="other"),
        pytest.param("", [], id="empty"),
        pytest.param(None, [], id="None"),
    ],
)
def test_default_random_hyper(model_name, expected):
    out = sections._default_random_hyper(model_name)
    assert [list(d.items()) for d in out] == [list(d.items()) for d in expected]
    assert all(type(v) is type(IID[k]) for d in out for k, v in d.items() if k in IID)


def test_defaults_are_new_on_every_call():
    a, b = sections._default_random_hyper("iid"), sections._default_random_hyper("iid")
    assert a is not b and a[0] is not b[0] and a[0]["param"] is not b[0]["param"]
    with pytest.raises(TypeError) as e:
        sections._default_random_hyper(3)
    assert str(e.value) == wrong_type("model", "str", "int")


def test_clinear_default_written_with_default_bounds(model):
    write(model, sections._default_random_hyper("clinear"))
    lines = written(model)
    assert lines[:5] == [
        "initial = 1",
        "fixed = 0",
        "hyperid = 37001",
        "prior = normal",
        "parameters = 1 10",
    ]
    head = "function (x, low=-Inf, high=Inf) <<NEWLINE>>{<<NEWLINE>>"
    assert lines[5].startswith("to.theta = " + head)
    assert lines[6].startswith("from.theta = " + head) and lines[6].endswith("}")
