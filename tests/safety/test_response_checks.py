"""Response values per likelihood: the positive, count, beta and finite checks,
each run with numpy importable (array path) and hidden (element path)."""

import numpy as np
import pandas as pd
import pytest
from travex._safety import SafetyError

from helpers.messages import (
    not_numeric,
    ntrials_length,
    one_shot,
    safety_message,
    unreadable_response,
    wrong_type,
)
from travex import _safety

NAN, INF = float("nan"), float("inf")


def _call(response, **extra):
    return {"model": {"response": response}, **extra}


UNREADABLE = (
    object()
)  # the case is refused with the member's could-not-interpret message

# ---- positive responses -------------------------------------------------------------------

POSITIVE = ["gamma", "exponential", "lognormal", "weibull", "loglogistic"]


def _positive(word, values, route):
    # gamma's array path quotes numpy's array text, every other path a list.
    text = (
        str(np.array(values)) if word == "gamma" and route == "numpy" else str(values)
    )
    return safety_message(
        f"{word} likelihood requires strictly positive response values; "
        f"found invalid entries (showing up to 5): {text}"
    )


# response, offending values (None: accepted, UNREADABLE) or {route: ...}
POSITIVE_CASES = [
    pytest.param([2.5, NAN, 0.1], None, id="positive-and-missing"),
    pytest.param([NAN, NAN], None, id="all-missing"),
    pytest.param([], None, id="empty"),
    pytest.param([5e-324, 1e308], None, id="extremes"),
    pytest.param(
        [1.0, 0.0, -3.0, NAN, INF, -INF], [0.0, -3.0, INF, -INF], id="zero-negative-inf"
    ),
    pytest.param([1.0, -0.0], [-0.0], id="negative-zero"),
    pytest.param(
        [-1, -2, 0, 3, -4, -5, -6, -7], [-1.0, -2.0, 0.0, -4.0, -5.0], id="first-five"
    ),
    pytest.param([True, False], [0.0], id="booleans"),
    pytest.param(["-1", "0.5"], [-1.0], id="numeric-texts"),
    pytest.param(["a", "1"], UNREADABLE, id="word"),
    pytest.param(
        [[1.0, -1.0], [-2.0, 3.0]],
        {"numpy": [-1.0, -2.0], "hidden": UNREADABLE},
        id="matrix-row-major",
    ),
    pytest.param(
        [1.0, None, -2.0], {"numpy": [-2.0], "hidden": UNREADABLE}, id="none-item"
    ),
    pytest.param(-3.0, {"numpy": [-3.0], "hidden": UNREADABLE}, id="bare-number"),
    pytest.param(np.array([1, -2], dtype=np.int32), [-2.0], id="int-array"),
    pytest.param(np.array([3.0, 9.0, -2.0, 9.0])[::2], [-2.0], id="strided-view"),
    pytest.param(pd.Series([1.0, NAN, -2.0]), [-2.0], id="series"),
    pytest.param(np.array([1.0, 1 + 2j]), UNREADABLE, id="complex"),
]


def _run(outcome, route, check, kwargs, expected_message, families):
    route.hide()
    outcome(expected_message, check, kwargs, families=families)


def _message(route, expected, word, refusal):
    """The case's message on this route: None (accepted), the could-not-interpret
    message, or refusal(offending values)."""
    expected = route.pick(expected)
    if expected is UNREADABLE:
        return unreadable_response(word)
    return refusal(expected) if expected else None


@pytest.mark.parametrize("word", POSITIVE)
@pytest.mark.parametrize("response,expected", POSITIVE_CASES)
def test_positive_responses(outcome, numpy_route, word, response, expected):
    message = _message(
        numpy_route, expected, word, lambda bad: _positive(word, bad, numpy_route.mode)
    )
    _run(
        outcome,
        numpy_route,
        getattr(_safety, f"enforce_{word}_support"),
        _call(response),
        message,
        (word,),
    )


def test_gamma_quotes_numpy_text_only_on_the_array_path(numpy_route):
    numpy_route.hide()
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_gamma_support(_call([-2, -1, 4]), families=("gamma",))
    assert str(ei.value) == _positive("gamma", [-2.0, -1.0], numpy_route.mode)


# ---- counts -------------------------------------------------------------------------------

COUNT = {
    "poisson": (_safety.enforce_poisson_support, "poisson"),
    "nbinomial": (_safety.enforce_nbinomial_support, "nbinomial"),
    "nbinomial2": (_safety.enforce_nbinomial_support, "nbinomial"),
    "binomial": (_safety.enforce_binomial_support, "binomial"),
    "xbinomial": (_safety.enforce_binomial_support, "binomial"),
    "betabinomial": (_safety.enforce_binomial_support, "binomial"),
}


def _count(word, values, trials=False):
    rule = "non-negative integer response values" + (
        " not exceeding Ntrials" if trials else ""
    )
    return safety_message(
        f"{word} likelihood requires {rule}; found invalid entries "
        f"(showing up to 5): {values}"
    )


def _count_message(word, values, route):
    # numpy's reading of a binomial response is judged against Ntrials, and says so.
    return _count(word, values, trials=word == "binomial" and route == "numpy")


COUNT_CASES = [
    pytest.param([0, 1, 2.0, NAN], None, id="counts-and-missing"),
    pytest.param([NAN], None, id="all-missing"),
    pytest.param([], None, id="empty"),
    pytest.param([0, 1.5, -2, 3], [1.5, -2.0], id="fraction-and-negative"),
    pytest.param([3.00000000001, -0.0, 1e20], None, id="within-tolerance"),
    pytest.param(
        [3.0000001, 2.5, 4503599627370495.5],
        [3.0000001, 2.5, 4503599627370495.5],
        id="beyond-tolerance",
    ),
    pytest.param([INF, 1, -INF], [INF, -INF], id="infinities"),
    pytest.param(
        [-1, -2, -3, 0.5, -4, -5, -6], [-1.0, -2.0, -3.0, 0.5, -4.0], id="first-five"
    ),
    pytest.param(["1", "2"], None, id="numeric-texts"),
    pytest.param(["a"], UNREADABLE, id="word"),
    pytest.param([1, None], {"numpy": None, "hidden": UNREADABLE}, id="none-item"),
    pytest.param(2.5, {"numpy": [2.5], "hidden": UNREADABLE}, id="bare-number"),
    pytest.param(pd.Series([1, 2, -3]), [-3.0], id="series"),
    pytest.param(np.array([2, 1 + 0j]), UNREADABLE, id="complex"),
]


@pytest.mark.parametrize("family", COUNT)
@pytest.mark.parametrize("response,expected", COUNT_CASES)
def test_count_responses(outcome, numpy_route, family, response, expected):
    check, word = COUNT[family]
    message = _message(
        numpy_route,
        expected,
        word,
        lambda bad: _count_message(word, bad, numpy_route.mode),
    )
    _run(outcome, numpy_route, check, _call(response), message, (family,))


# Ntrials bounds the binomial counts on both routes; trials that cannot be
# matched with the responses are refused, never skipped.
NTRIALS = [
    pytest.param(10, [3, 11], _count("binomial", [11.0], True), id="above-scalar"),
    pytest.param(10, [3, 10], None, id="equal-passes"),
    pytest.param([10], [3, 11], _count("binomial", [11.0], True), id="one-item-list"),
    pytest.param(
        [4, 0, 3], [4, NAN, 3], None, id="missing-response-ignores-its-trials"
    ),
    pytest.param(
        [4, 5, 3], [5, 6, 3], _count("binomial", [5.0, 6.0], True), id="per-row"
    ),
    pytest.param([NAN, 5], [7, 3], None, id="nan-trials-pass"),
    pytest.param([2, 5], [-1, 2.5, 9], ntrials_length(2, 3), id="length"),
    pytest.param([], [1], ntrials_length(0, 1), id="empty"),
    pytest.param(
        np.full((2, 2), 3.0),
        [1, 2, 3, 4],
        {"numpy": _count("binomial", [4.0], True), "hidden": not_numeric("Ntrials")},
        id="matrix",
    ),
    pytest.param("abc", [1], not_numeric("Ntrials"), id="text"),
    pytest.param(iter([5]), [1], one_shot("Ntrials"), id="iterator"),
    pytest.param(10, [NAN], None, id="all-missing-first"),
]


@pytest.mark.parametrize("ntrials,response,message", NTRIALS)
def test_binomial_counts_against_trials(
    outcome, numpy_route, ntrials, response, message
):
    _run(
        outcome,
        numpy_route,
        _safety.enforce_binomial_support,
        _call(response, Ntrials=ntrials),
        numpy_route.pick(message),
        ("binomial",),
    )


def test_binomial_without_trials_names_them_on_the_array_path_only(numpy_route):
    numpy_route.hide()
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_binomial_support(_call([-1]), families=("binomial",))
    assert str(ei.value) == _count("binomial", "[-1.0]", numpy_route.mode == "numpy")


def test_unreadable_response_keeps_the_conversion_error(numpy_route):
    numpy_route.hide()
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_poisson_support(_call([1, "x"]), families=("poisson",))
    assert str(ei.value) == unreadable_response("poisson")
    assert type(ei.value.__cause__) is ValueError


# ---- beta ---------------------------------------------------------------------------------


def _beta(values, censored, route):
    interval, state = ("[0,1]", "enabled") if censored else ("(0,1)", "disabled")
    text = str(np.array(values)) if route == "numpy" else str(values)
    return safety_message(
        f"beta likelihood requires response values in {interval} when "
        f"censoring {state}; found invalid values (showing up to 5): {text}"
    )


CENSORED = {"control": {"family": {"beta.censor.value": 0.2}}}
# control settings, response, (offending values, censored) or None / UNREADABLE
BETA = [
    pytest.param({}, [0.2, 0.5, NAN], None, id="inside"),
    pytest.param({}, [0, 1, 0.5], ([0.0, 1.0], False), id="bounds-refused"),
    pytest.param(CENSORED, [0, 1, 0.5], None, id="censored-bounds-pass"),
    pytest.param(CENSORED, [0, 1.5], ([1.5], True), id="censored-above"),
    pytest.param(
        {"control": {"family": {"beta.censor.value": 0}}},
        [0, 1.5],
        ([1.5], True),
        id="censor-zero-is-enabled",
    ),
    pytest.param(
        {"control": {"family": {"beta.censor.value": None}}},
        [0],
        ([0.0], False),
        id="censor-none",
    ),
    pytest.param(
        {"control": {"family": {"beta_censor_value": 0.2}}},
        [0],
        ([0.0], False),
        id="censor-underscore-key",
    ),
    pytest.param(
        {"control": "beta.censor.value"}, [1], ([1.0], False), id="control-not-dict"
    ),
    pytest.param(
        {"control": {"family": ["beta.censor.value"]}},
        [1],
        ([1.0], False),
        id="family-block-not-dict",
    ),
    pytest.param({}, [INF, 0.5, -INF], ([INF, -INF], False), id="infinite"),
    pytest.param(CENSORED, [INF], ([INF], True), id="censored-infinite"),
    pytest.param({}, [], None, id="empty"),
    pytest.param({}, [NAN, NAN], None, id="all-missing"),
    pytest.param(
        {}, [2, 3, 4, 5, 6, 7, 8], ([2.0, 3.0, 4.0, 5.0, 6.0], False), id="first-five"
    ),
    pytest.param({}, ["a"], UNREADABLE, id="word"),
    pytest.param(
        {}, [0.5, None], {"numpy": None, "hidden": UNREADABLE}, id="none-item"
    ),
    pytest.param({}, 0.5, {"numpy": None, "hidden": UNREADABLE}, id="bare-number"),
    pytest.param({}, pd.Series([0.5, 1.0]), ([1.0], False), id="series"),
    pytest.param({}, np.array([0.5 + 0j]), UNREADABLE, id="complex"),
]


@pytest.mark.parametrize("extra,response,expected", BETA)
def test_beta_responses(outcome, numpy_route, extra, response, expected):
    message = _message(
        numpy_route,
        expected,
        "beta",
        lambda bad: _beta(bad[0], bad[1], numpy_route.mode),
    )
    _run(
        outcome,
        numpy_route,
        _safety.enforce_beta_support,
        _call(response, **extra),
        message,
        ("beta",),
    )


def test_beta_array_path_never_falls_back():
    # numpy cannot read a ragged response; the element path is not tried.
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_beta_support(_call([[0.5], [0.5, 0.5]]), families=("beta",))
    assert str(ei.value) == unreadable_response("beta")
    assert type(ei.value.__cause__) is ValueError


# ---- finite responses ---------------------------------------------------------------------

FINITE = {
    "gaussian": "gaussian",
    "logistic": "logistic",
    "t": "student-t",
    "sn": "skew-normal",
}


def _finite(word, values):
    return safety_message(
        f"{word} likelihood requires finite response values (no Inf); "
        f"found invalid entries (showing up to 5): {values}"
    )


FINITE_CASES = [
    pytest.param([-3.5, 0.0, NAN, 1e308], None, id="finite-and-missing"),
    pytest.param([1.0, INF, NAN, -INF], [INF, -INF], id="infinities"),
    pytest.param([INF] * 3 + [-INF] * 4, [INF, INF, INF, -INF, -INF], id="first-five"),
    pytest.param(["inf", "1"], [INF], id="inf-text"),
    pytest.param(["a"], UNREADABLE, id="word"),
    pytest.param([1.0, None], {"numpy": None, "hidden": UNREADABLE}, id="none-item"),
    pytest.param(-INF, {"numpy": [-INF], "hidden": UNREADABLE}, id="bare-number"),
    pytest.param([], None, id="empty"),
    pytest.param(np.array([1 + 1j]), UNREADABLE, id="complex"),
]


@pytest.mark.parametrize("family", FINITE)
@pytest.mark.parametrize("response,expected", FINITE_CASES)
def test_finite_responses(outcome, numpy_route, family, response, expected):
    word = FINITE[family]
    message = _message(numpy_route, expected, word, lambda bad: _finite(word, bad))
    _run(
        outcome,
        numpy_route,
        getattr(_safety, f"enforce_{family}_support"),
        _call(response),
        message,
        (family,),
    )


# ---- what every response check shares -----------------------------------------------------

# check name, its family, a response it refuses, the message
MEMBERS = [
    *[
        pytest.param(
            f"enforce_{w}_support",
            w,
            [-1.0, INF],
            _positive(w, [-1.0, INF], "list"),
            id=w,
        )
        for w in POSITIVE
        if w != "gamma"
    ],
    pytest.param(
        "enforce_gamma_support",
        "gamma",
        [-1.0, INF],
        _positive("gamma", [-1.0, INF], "numpy"),
        id="gamma",
    ),
    *[
        pytest.param(
            f"enforce_{f}_support",
            f,
            [-1.0, INF],
            _count_message(COUNT[f][1], [-1.0, INF], "numpy"),
            id=f,
        )
        for f in ("poisson", "nbinomial", "binomial")
    ],
    pytest.param(
        "enforce_beta_support",
        "beta",
        [-1.0, INF],
        _beta([-1.0, INF], False, "numpy"),
        id="beta",
    ),
    *[
        pytest.param(f"enforce_{f}_support", f, [-1.0, INF], _finite(w, [INF]), id=f)
        for f, w in FINITE.items()
    ],
]


def _frame_call(values):
    return {"model": {"response": "y"}, "data": pd.DataFrame({"y": values, "x": 0.0})}


@pytest.mark.parametrize("name,family,bad,message", MEMBERS)
def test_data_frame_column_as_response(outcome, name, family, bad, message):
    check = getattr(_safety, name)
    outcome(message, check, _frame_call(bad), families=(family,))
    # a tuple's second item, and a column of a dict of columns
    outcome(message, check, _call(("y", pd.Series(bad))), families=(family,))
    outcome(
        message,
        check,
        {"model": {"response": "y"}, "data": {"y": bad}},
        families=(family,),
    )
    # a name the data lacks: no response, nothing to check
    outcome(
        None,
        check,
        {"model": {"response": "z"}, "data": pd.DataFrame({"y": bad})},
        families=(family,),
    )


@pytest.mark.parametrize("name,family,bad,message", MEMBERS)
def test_family_gate(outcome, name, family, bad, message):
    check = getattr(_safety, name)
    kwargs = _call(bad)
    # Given names are compared as they are: other names, another case, a bare
    # string (its characters; "t" is its own only character), or none at all
    # select nothing.
    for families in (
        ("gaussian" if family != "gaussian" else "poisson",),
        (family.capitalize(),),
        family if len(family) > 1 else (),
        (),
    ):
        outcome(None, check, {**kwargs, "family": family}, families=families)
    outcome(None, check, {**kwargs, "family": family + "surv"})
    # The call's own family is normalised.
    outcome(message, check, {**kwargs, "family": [f"  {family.upper()} "]})
    # A response is tested whole, values meant for another likelihood included.
    outcome(message, check, kwargs, families=("poisson", family, "gaussian"))


@pytest.mark.parametrize("name,family,bad,message", MEMBERS)
def test_family_entry_that_cannot_be_hashed(outcome, name, family, bad, message):
    check = getattr(_safety, name)
    kwargs = _call(bad)
    for families in (([family], family), ([family],)):
        if family in ("nbinomial", "binomial"):
            # These two look each name up in a set of their likelihoods, in order:
            # a list reached before a match is the interpreter's error.
            with pytest.raises(TypeError) as ei:
                check(kwargs, families=families)
            assert str(ei.value) == "unhashable type: 'list'"
        else:
            # The others compare each name with theirs: a list only fails to match.
            outcome(
                message if len(families) == 2 else None,
                check,
                kwargs,
                families=families,
            )
    # A name after the first match is never looked at.
    outcome(message, check, kwargs, families=(family, [family]))


@pytest.mark.parametrize("name,family,bad,message", MEMBERS)
def test_response_read_through_the_module(
    monkeypatch, outcome, name, family, bad, message
):
    monkeypatch.setattr(
        _safety, "_extract_response_array", lambda kwargs: np.array(bad)
    )
    outcome(message, getattr(_safety, name), {}, families=(family,))
    monkeypatch.setattr(_safety, "_extract_response_array", lambda kwargs: None)
    outcome(None, getattr(_safety, name), _call(bad), families=(family,))


@pytest.mark.parametrize("name,family,bad,message", MEMBERS)
def test_argument_forms(name, family, bad, message):
    check = getattr(_safety, name)
    with pytest.raises(TypeError) as ei:
        check(dict.__new__(type("D", (dict,), {})), families=(family,))
    assert str(ei.value) == wrong_type("kwargs", "dict", "D")
    with pytest.raises(TypeError):
        check({}, (family,))
    with pytest.raises(TypeError):
        check({}, families=5)  # families that cannot be iterated
    assert check(kwargs={}, families=(family,)) is None


def test_checks_leave_the_call_unchanged():
    response = [1.0, 2.0]
    kwargs = {"model": {"response": response}, "Ntrials": [3, 3]}
    for name, family in [
        ("enforce_binomial_support", "binomial"),
        ("enforce_gamma_support", "gamma"),
    ]:
        getattr(_safety, name)(kwargs, families=(family,))
    assert kwargs == {"model": {"response": [1.0, 2.0]}, "Ntrials": [3, 3]}
    assert kwargs["model"]["response"] is response


@pytest.mark.parametrize(
    "name,doc",
    [
        *[
            pytest.param(
                f"enforce_{w}_support",
                f"Validate that {w} response values are strictly positive (NaN allowed as "
                "missing data).",
                id=w,
            )
            for w in POSITIVE
        ],
        pytest.param(
            "enforce_poisson_support",
            "Validate that Poisson response values are non-negative integers (NaN "
            "allowed as missing data).",
            id="poisson",
        ),
        pytest.param(
            "enforce_nbinomial_support",
            "Validate that negative binomial response values are non-negative integers "
            "(NaN allowed as missing data).",
            id="nbinomial",
        ),
        pytest.param(
            "enforce_binomial_support",
            "Validate that binomial response values are in valid range [0, Ntrials] (NaN "
            "allowed as missing data).",
            id="binomial",
        ),
        pytest.param(
            "enforce_beta_support",
            "Validate that beta response values are in valid range (NaN allowed as "
            "missing data).",
            id="beta",
        ),
        *[
            pytest.param(
                f"enforce_{f}_support",
                f"Validate that {w} response values have no Inf (NaN allowed as missing "
                "data).",
                id=f,
            )
            for f, w in FINITE.items()
        ],
    ],
)
def test_docstrings(name, doc):
    assert getattr(_safety, name).__doc__ == doc
