"""Transforms as the engine's one-line R function text, and callables' source text."""

import math
import types

import pytest

from helpers.messages import wrong_type
from sections import transforms_cases as cases
from travex import sections


@pytest.mark.parametrize(
    "fn, text",
    [
        pytest.param(None, None, id="none"),
        pytest.param("", None, id="empty"),
        pytest.param("   ", None, id="blank"),
        pytest.param("none", None, id="none-text"),
        pytest.param(" None ", None, id="None-text"),
        pytest.param(
            " function (x) <<NEWLINE>>exp(x) ",
            "function (x) <<NEWLINE>>exp(x)",
            id="text-stripped",
        ),
        pytest.param(3.5, "3.5", id="number"),
        pytest.param(math.exp, None, id="built-in-has-no-source"),
    ],
)
def test_values_that_are_not_lambdas(fn, text):
    assert sections._callable_to_r_function(fn) == text


@pytest.mark.parametrize(
    "fn, label, text",
    [
        pytest.param(
            cases.log_of_x, None, "function (x) <<NEWLINE>>log(x)", id="np-log"
        ),
        pytest.param(
            cases.exp_of_theta, None, "function (x) <<NEWLINE>>exp(x)", id="renamed-arg"
        ),
        pytest.param(
            cases.with_default, None, "function (x, a = 2) <<NEWLINE>>x/a", id="default"
        ),
        pytest.param(
            cases.underscored,
            None,
            "function (my.x) <<NEWLINE>>log(my.x)",
            id="underscore-becomes-dot",
        ),
        pytest.param(
            cases.with_semicolon, None, "function (x) <<NEWLINE>>exp(x)", id="semicolon"
        ),
        pytest.param(
            cases.PAIR["to_theta"],
            "to_theta",
            "function (x) <<NEWLINE>>log(x)",
            id="one-line-dict-first",
        ),
        # The last entry of a one-line dictionary ends at its closing brace.
        pytest.param(
            cases.PAIR["from_theta"],
            "from_theta",
            "function (x) <<NEWLINE>>exp(x)",
            id="one-line-dict-last",
        ),
        pytest.param(
            cases.PAIR["from_theta"],
            None,
            "function (x) <<NEWLINE>>log(x)",
            id="no-label-takes-first-lambda",
        ),
        pytest.param(
            cases.SPLIT["from_theta"],
            "from_theta",
            "function (x) <<NEWLINE>>exp(x)",
            id="dict-over-lines",
        ),
        pytest.param(
            cases.IN_CALL["entry"]["to.theta"],
            None,
            "function (x) <<NEWLINE>>log(x + 1)",
            id="inside-a-call",
        ),
        pytest.param(cases.log_of_x, "to_theta", None, id="label-absent-no-return"),
        pytest.param(
            cases.log_of_t, None, "function (x) <<NEWLINE>>log(t)", id="def-last-return"
        ),
        pytest.param(
            cases.log_of_t,
            "to_theta",
            "function (x) <<NEWLINE>>log(t)",
            id="label-absent-uses-return",
        ),
    ],
)
def test_callables_from_their_source(fn, label, text):
    assert sections._callable_to_r_function(fn, label=label) == text


def test_label_must_be_text():
    with pytest.raises(TypeError) as e:
        sections._callable_to_r_function(cases.log_of_x, label=3)
    assert str(e.value) == wrong_type("label", "str", "int")


@pytest.mark.parametrize(
    "error, converted",
    [
        pytest.param(OSError("no source"), None, id="os-error-means-no-source"),
        pytest.param(TypeError("not code"), None, id="type-error-means-no-source"),
        pytest.param(RuntimeError("broken"), RuntimeError, id="other-errors-pass"),
    ],
)
def test_source_lookup_failures(monkeypatch, error, converted):
    def getsource(fn):
        raise error

    monkeypatch.setattr(sections, "inspect", types.SimpleNamespace(getsource=getsource))
    if converted is RuntimeError:
        with pytest.raises(RuntimeError, match="^broken$"):
            sections._callable_to_r_function(cases.log_of_x)
    else:
        assert sections._callable_to_r_function(cases.log_of_x) is converted
    # The companion falls back to repr for any ordinary failure.
    assert sections._func_to_source(cases.log_of_x) == repr(cases.log_of_x)


@pytest.mark.parametrize(
    "fn, text",
    [
        pytest.param("as given\n", "as given\n", id="text-unchanged"),
        pytest.param(3.5, "3.5", id="not-callable"),
        pytest.param(
            cases.log_of_x, "log_of_x = lambda x: np.log(x)\\n", id="one-line-source"
        ),
        pytest.param(
            cases.bounded,
            "def bounded(x, low, high, ngroup):\\n    return (x, low, high, ngroup)\\n",
            id="def-source",
        ),
        pytest.param(math.exp, repr(math.exp), id="no-source-gives-repr"),
    ],
)
def test_func_to_source(fn, text):
    assert sections._func_to_source(fn) == text


def test_func_to_source_interrupt_passes(monkeypatch):
    def getsource(fn):
        raise KeyboardInterrupt

    monkeypatch.setattr(sections, "inspect", types.SimpleNamespace(getsource=getsource))
    with pytest.raises(KeyboardInterrupt):
        sections._func_to_source(cases.log_of_x)
