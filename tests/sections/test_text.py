"""Text utilities and option matching."""

import re

import numpy as np
import pytest

from helpers.messages import wrong_type
from travex import sections


@pytest.mark.parametrize(
    "call,expected",
    [
        pytest.param(lambda: sections.omba_ifelse(0, "a", "b"), "b", id="ifelse-falsy"),
        pytest.param(
            lambda: sections.omba_ifelse([1], "a", "b"), "a", id="ifelse-truthy"
        ),
        pytest.param(lambda: sections.omba_one_of("x", []), False, id="one-of-empty"),
        pytest.param(
            lambda: sections.omba_one_of(1, [1.0]), True, id="one-of-equal-number"
        ),
        pytest.param(
            lambda: sections.omba_one_of("a", "abc"), True, id="one-of-in-str"
        ),
        pytest.param(
            lambda: sections.omba_one_of(None, ["none", "None"]),
            False,
            id="one-of-none-is-no-text",
        ),
        pytest.param(
            lambda: sections.omba_paste(["a", 1, 2.5, None]),
            "a12.5None",
            id="paste-mixed",
        ),
        pytest.param(lambda: sections.omba_paste([]), "", id="paste-empty"),
        pytest.param(
            lambda: sections.omba_strcasecmp(" Gaussian", "gaussian "),
            True,
            id="strcasecmp-blanks-and-case",
        ),
        pytest.param(
            lambda: sections.omba_strcasecmp(None, None), False, id="strcasecmp-none"
        ),
        pytest.param(
            lambda: sections.omba_strcasecmp("", " "),
            True,
            id="strcasecmp-empty-and-blank",
        ),
        pytest.param(lambda: sections.omba_trim(" \t a b \n"), "a b", id="trim"),
        pytest.param(
            lambda: sections.omba_trim_family("\u00a0poisson\u2003"),
            "poisson",
            id="trim-family-unicode-blanks",
        ),
        pytest.param(
            lambda: sections.omba_namefix(" my model "), "my_model", id="namefix-blanks"
        ),
        pytest.param(
            lambda: sections.omba_namefix("a - b"), "a___b", id="namefix-dash"
        ),
        pytest.param(
            lambda: sections.omba_namefix("x (1)"), "x__1_", id="namefix-brackets"
        ),
        pytest.param(
            lambda: sections.omba_namefix("a.b:c"),
            "a.b:c",
            id="namefix-keeps-dot-colon",
        ),
        pytest.param(
            lambda: sections.omba_namefix("café\u00a0b"), "café_b", id="namefix-nbsp"
        ),
    ],
)
def test_small_text_utilities(call, expected):
    assert call() == expected


def test_one_of_stops_at_first_match():
    seen = []

    class Probe:
        def __init__(self, eq):
            self.eq = eq

        def __eq__(self, other):
            seen.append(self.eq)
            return self.eq

    assert sections.omba_one_of(Probe(True), [1, 2]) is True
    assert seen == [True]


def test_one_of_ambiguous_array_truth_reaches_caller():
    with pytest.raises(ValueError) as info:
        sections.omba_one_of(np.array([1, 2]), [np.array([1, 2])])
    assert str(info.value) == (
        "The truth value of an array with more than one element is ambiguous. "
        "Use a.any() or a.all()"
    )


@pytest.mark.parametrize(
    "text,values",
    [
        pytest.param("1, 2,,3\t4  5", [1, 2, 3, 4, 5], id="separators"),
        pytest.param("", [], id="empty"),
        pytest.param("  \t ", [], id="blanks-only"),
        pytest.param("1e-3 nan -inf", [1e-3, np.nan, -np.inf], id="special-values"),
        pytest.param([[1, 2], [3, 4]], [1, 2, 3, 4], id="nested-list"),
        pytest.param(["1", "2"], [1, 2], id="str-list"),
        pytest.param(
            np.array([[1, 2], [3, 4]], dtype=np.int64), [1, 2, 3, 4], id="int-array"
        ),
        pytest.param(
            np.asfortranarray([[1.0, 2.0], [3.0, 4.0]]),
            [1, 2, 3, 4],
            id="fortran-array",
        ),
        pytest.param((x for x in (7, 8)), [7, 8], id="generator"),
        # numpy's conversion decides: None is NaN, a dict gives its keys.
        pytest.param([1.0, None], [1, np.nan], id="None-is-nan"),
        pytest.param({1: 2, 3: 4}, [1, 3], id="dict-keys"),
        # An array subclass that keeps two dimensions still comes back flat (made
        # as a view: the np.matrix constructor warns).
        pytest.param(
            np.array([[1, 2], [3, 4]]).view(np.matrix),
            [1, 2, 3, 4],
            id="matrix-subclass",
        ),
    ],
)
def test_text2vector(text, values):
    out = sections.omba_text2vector(text)
    assert out.dtype == np.float64 and out.ndim == 1
    np.testing.assert_array_equal(out, np.array(values, dtype=float))


def test_text2vector_copies_arrays():
    a = np.array([1.0, 2.0])
    out = sections.omba_text2vector(a)
    out[0] = 9
    assert a[0] == 1.0


def test_text2vector_bad_piece_is_float_error():
    with pytest.raises(ValueError) as info:
        sections.omba_text2vector("1;2")
    assert str(info.value) == "could not convert string to float: '1;2'"


@pytest.mark.parametrize(
    "value,context",
    [
        pytest.param(5, TypeError, id="int"),
        pytest.param(None, TypeError, id="none"),
        pytest.param([[1, 2], [3]], ValueError, id="ragged-list"),
        pytest.param(["a"], ValueError, id="text-list"),
    ],
)
def test_text2vector_unsupported_input(value, context):
    with pytest.raises(ValueError) as info:
        sections.omba_text2vector(value)
    assert str(info.value) == "omba_text2vector: unsupported input type."
    assert isinstance(info.value.__context__, context)
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "x,choices,several_ok,expected",
    [
        pytest.param(None, ["a", "b"], False, "a", id="none-takes-first"),
        pytest.param(
            "  GAUSSIAN ",
            ["Gaussian", "gamma"],
            False,
            "Gaussian",
            id="trimmed-case-blind",
        ),
        pytest.param(
            "ga", ["gaussian", "gamma"], True, "gaussian", id="prefix-several-ok"
        ),
        pytest.param("gam", ["gaussian", "gamma"], False, "gamma", id="unique-prefix"),
        pytest.param(
            "Default", ["auto", "full"], False, "auto", id="default-takes-first"
        ),
        pytest.param(
            "default", ["full", "default"], False, "default", id="default-listed"
        ),
        pytest.param("", ["only"], False, "only", id="empty-one-choice"),
        pytest.param("x", ("X", "x"), False, "X", id="case-blind-first"),
        pytest.param(None, [None], False, None, id="none-choice"),
    ],
)
def test_match_arg(x, choices, several_ok, expected):
    assert sections.match_arg(x, choices, several_ok) == expected


@pytest.mark.parametrize(
    "x,choices,error,message",
    [
        pytest.param(
            "ga",
            ["gaussian", "gamma"],
            ValueError,
            "match_arg: 'ga' not in ['gaussian', 'gamma']",
            id="ambiguous-prefix",
        ),
        pytest.param(
            " zz ",
            ("a", "b"),
            ValueError,
            "match_arg: ' zz ' not in ('a', 'b')",
            id="no-match-tuple",
        ),
        pytest.param(
            "",
            ["a", "b"],
            ValueError,
            "match_arg: '' not in ['a', 'b']",
            id="empty-several-choices",
        ),
        # A name decoded from undecodable bytes still gets the match message.
        pytest.param(
            "x\udcff",
            ["a"],
            ValueError,
            "match_arg: 'x\udcff' not in ['a']",
            id="undecodable-name",
        ),
        pytest.param(
            None, [], IndexError, "list index out of range", id="none-no-choices"
        ),
        pytest.param(
            "default",
            [],
            IndexError,
            "list index out of range",
            id="default-no-choices",
        ),
        pytest.param(
            "a",
            ["a", 1],
            AttributeError,
            "'int' object has no attribute 'lower'",
            id="choice-not-str",
        ),
        pytest.param(
            None, [1], TypeError, "Expected str, got int", id="first-choice-not-str"
        ),
        pytest.param(
            3,
            ["a"],
            TypeError,
            wrong_type("x", "str", "int"),
            id="x-not-str",
        ),
    ],
)
def test_match_arg_errors(x, choices, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        sections.match_arg(x, choices)


@pytest.mark.parametrize("func", ["omba_trim", "omba_trim_family", "omba_namefix"])
def test_text_functions_refuse_non_str(func):
    with pytest.raises(TypeError) as info:
        getattr(sections, func)(b"x")
    assert str(info.value) == wrong_type("s", "str", "bytes")
