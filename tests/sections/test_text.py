"""Text utilities and option matching."""

import re

import numpy as np
import pytest

from travex import sections


@pytest.mark.parametrize(
    "call,expected",
    [
        (lambda: sections.omba_ifelse(0, "a", "b"), "b"),
        (lambda: sections.omba_ifelse([1], "a", "b"), "a"),
        (lambda: sections.omba_one_of("x", []), False),
        (lambda: sections.omba_one_of(1, [1.0]), True),
        (lambda: sections.omba_one_of("a", "abc"), True),
        (lambda: sections.omba_one_of(None, ["none", "None"]), False),
        (lambda: sections.omba_paste(["a", 1, 2.5, None]), "a12.5None"),
        (lambda: sections.omba_paste([]), ""),
        (lambda: sections.omba_strcasecmp(" Gaussian", "gaussian "), True),
        (lambda: sections.omba_strcasecmp(None, None), False),
        (lambda: sections.omba_strcasecmp("", " "), True),
        (lambda: sections.omba_trim(" \t a b \n"), "a b"),
        (lambda: sections.omba_trim_family("\u00a0poisson\u2003"), "poisson"),
        (lambda: sections.omba_namefix(" my model "), "my_model"),
        (lambda: sections.omba_namefix("a - b"), "a___b"),
        (lambda: sections.omba_namefix("x (1)"), "x__1_"),
        (lambda: sections.omba_namefix("a.b:c"), "a.b:c"),
        (lambda: sections.omba_namefix("café\u00a0b"), "café_b"),
    ],
    ids=lambda v: None,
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
    with pytest.raises(ValueError):
        sections.omba_one_of(np.array([1, 2]), [np.array([1, 2])])


@pytest.mark.parametrize(
    "text,values",
    [
        ("1, 2,,3\t4  5", [1, 2, 3, 4, 5]),
        ("", []),
        ("  \t ", []),
        ("1e-3 nan -inf", [1e-3, np.nan, -np.inf]),
        ([[1, 2], [3, 4]], [1, 2, 3, 4]),
        (["1", "2"], [1, 2]),
        (np.array([[1, 2], [3, 4]], dtype=np.int64), [1, 2, 3, 4]),
        (np.asfortranarray([[1.0, 2.0], [3.0, 4.0]]), [1, 2, 3, 4]),
        ((x for x in (7, 8)), [7, 8]),
        # An array subclass that keeps two dimensions still comes back flat.
        (np.matrix([[1, 2], [3, 4]]), [1, 2, 3, 4]),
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
    with pytest.raises(ValueError, match="^could not convert string to float: '1;2'$"):
        sections.omba_text2vector("1;2")


@pytest.mark.parametrize(
    "value,context",
    [
        (5, TypeError),
        (None, TypeError),
        ([[1, 2], [3]], ValueError),
        (["a"], ValueError),
    ],
)
def test_text2vector_unsupported_input(value, context):
    with pytest.raises(
        ValueError, match=r"^omba_text2vector: unsupported input type\.$"
    ) as info:
        sections.omba_text2vector(value)
    assert isinstance(info.value.__context__, context)
    assert info.value.__cause__ is None


@pytest.mark.parametrize(
    "x,choices,several_ok,expected",
    [
        (None, ["a", "b"], False, "a"),
        ("  GAUSSIAN ", ["Gaussian", "gamma"], False, "Gaussian"),
        ("ga", ["gaussian", "gamma"], True, "gaussian"),
        ("gam", ["gaussian", "gamma"], False, "gamma"),
        ("Default", ["auto", "full"], False, "auto"),
        ("default", ["full", "default"], False, "default"),
        ("", ["only"], False, "only"),
        ("x", ("X", "x"), False, "X"),
        (None, [None], False, None),
    ],
)
def test_match_arg(x, choices, several_ok, expected):
    assert sections.match_arg(x, choices, several_ok) == expected


@pytest.mark.parametrize(
    "x,choices,error,message",
    [
        (
            "ga",
            ["gaussian", "gamma"],
            ValueError,
            "match_arg: 'ga' not in ['gaussian', 'gamma']",
        ),
        (" zz ", ("a", "b"), ValueError, "match_arg: ' zz ' not in ('a', 'b')"),
        ("", ["a", "b"], ValueError, "match_arg: '' not in ['a', 'b']"),
        # A name decoded from undecodable bytes still gets the match message.
        ("x\udcff", ["a"], ValueError, "match_arg: 'x\udcff' not in ['a']"),
        (None, [], IndexError, "list index out of range"),
        ("default", [], IndexError, "list index out of range"),
        ("a", ["a", 1], AttributeError, "'int' object has no attribute 'lower'"),
        (None, [1], TypeError, "Expected str, got int"),
        (
            3,
            ["a"],
            TypeError,
            "Argument 'x' has incorrect type (expected str, got int)",
        ),
    ],
)
def test_match_arg_errors(x, choices, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        sections.match_arg(x, choices)


@pytest.mark.parametrize("func", ["omba_trim", "omba_trim_family", "omba_namefix"])
def test_text_functions_refuse_non_str(func):
    with pytest.raises(
        TypeError,
        match=r"^Argument 's' has incorrect type \(expected str, got bytes\)$",
    ):
        getattr(sections, func)(b"x")
