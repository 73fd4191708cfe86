"""Exposure (E) of poisson and nbinomial calls, and the number of trials
(Ntrials) of the binomial-type calls: values, lengths and input forms, with
numpy importable and hidden at call time."""

import sys

import numpy as np
import pandas as pd
import pytest
from travex._safety import SafetyError

from helpers.messages import not_numeric, ntrials_length, one_shot
from helpers.messages import safety_message as _msg
from travex import _safety

NAN, INF = float("nan"), float("inf")
ABSENT = object()


@pytest.fixture(params=["numpy", "hidden"])
def numpy_mode(request, monkeypatch):
    """'hidden': numpy and pandas cannot be imported once hide() ran (inputs
    are built before that)."""

    def hide():
        if request.param == "hidden":
            monkeypatch.setitem(sys.modules, "numpy", None)
            monkeypatch.setitem(sys.modules, "pandas", None)

    hide.mode = request.param
    return hide


def _data(n):
    return {"data": {"y": np.arange(n)}}


def _by_mode(expected, numpy_mode):
    """Cases whose outcome differs without numpy give {mode: message}."""
    return expected[numpy_mode.mode] if isinstance(expected, dict) else expected


# ---- exposure ---------------------------------------------------------------------------

EXPOSURE = {
    "poisson": (_safety.enforce_poisson_exposure, ""),
    "nbinomial": (_safety.enforce_nbinomial_exposure, " for nbinomial"),
}


def _e_empty(sfx):
    return _msg(f"'E' (exposure) may not be empty{sfx}.")


def _e_positive(sfx, values):
    return _msg(
        f"'E' (exposure) must be strictly positive{sfx}; found invalid values: "
        f"{values}."
    )


def _e_finite(sfx, values):
    return _msg(f"'E' (exposure) must be finite{sfx}; found invalid values: {values}.")


def _e_length(sfx, n, n_obs):
    return _msg(f"'E' length ({n}) must match number of observations ({n_obs}){sfx}.")


def _gen():
    yield 1.0


# E (ABSENT: no key), extra keys of the call, expected: None (accepted) or a
# function of the message suffix
EXPOSURES = [
    pytest.param(ABSENT, {}, None, id="absent"),
    pytest.param(None, {}, None, id="none"),
    pytest.param([], {}, _e_empty, id="empty-list"),
    pytest.param(np.array([]), {}, _e_empty, id="empty-array"),
    pytest.param(
        [1, 0, -2, NAN, 3, -1, 0, -7],
        {},
        lambda s: _e_positive(s, "[0.0, -2.0, nan, -1.0, 0.0]"),
        id="first-five-invalid",
    ),
    pytest.param([1.0, -INF], {}, lambda s: _e_positive(s, "[-inf]"), id="minus-inf"),
    # An infinite exposure is no exposure.
    pytest.param(
        [1.0, INF, 2.0, INF], {}, lambda s: _e_finite(s, "[inf, inf]"), id="inf"
    ),
    pytest.param(
        [0.0, INF], {}, lambda s: _e_positive(s, "[0.0]"), id="positivity-first"
    ),
    pytest.param(2.5, _data(10), lambda s: _e_length(s, 1, 10), id="scalar-ten-obs"),
    pytest.param(2.5, {}, None, id="scalar-no-count"),
    pytest.param(
        np.float32(0.0), {}, lambda s: _e_positive(s, "[0.0]"), id="numpy-scalar"
    ),
    pytest.param("2", _data(1), None, id="numeric-text"),
    pytest.param("x", {}, lambda s: not_numeric("E"), id="text"),
    pytest.param([1.0, "a"], {}, lambda s: not_numeric("E"), id="mixed"),
    pytest.param(np.ones((2, 3)), _data(6), None, id="matrix-six-values"),
    pytest.param(
        np.ones((2, 3)), _data(5), lambda s: _e_length(s, 6, 5), id="matrix-length"
    ),
    pytest.param(
        [1.0] * 5,
        {"data": {"a": [1, 2, 3, 4], "b": [1] * 5}},
        lambda s: _e_length(s, 5, 4),
        id="first-column-counts",
    ),
    pytest.param((1, 2, 3), _data(3), None, id="tuple"),
    pytest.param(
        np.array([3, 0, 2], dtype=np.int32),
        {},
        lambda s: _e_positive(s, "[0.0]"),
        id="int-array",
    ),
    pytest.param(
        np.array([True, False]), {}, lambda s: _e_positive(s, "[0.0]"), id="bool-array"
    ),
    # Values are read in C order whatever the layout.
    pytest.param(
        np.asfortranarray([[1.0, -1.0], [-2.0, 1.0]]),
        {},
        lambda s: _e_positive(s, "[-1.0, -2.0]"),
        id="fortran-order",
    ),
    pytest.param(
        np.array([1.0, 9.0, -3.0, 9.0, -4.0])[::2],
        {},
        lambda s: _e_positive(s, "[-3.0, -4.0]"),
        id="strided-view",
    ),
    pytest.param(
        pd.Series([1.0, 0.5, -1.0]), {}, lambda s: _e_positive(s, "[-1.0]"), id="series"
    ),
    pytest.param(
        pd.Series([1.0, 2.0]),
        {"data": pd.DataFrame({"y": [1, 2, 3]})},
        lambda s: _e_length(s, 2, 3),
        id="series-frame-rows",
    ),
    pytest.param([1.0, 1 + 2j], {}, lambda s: not_numeric("E"), id="complex"),
    pytest.param(
        np.array([1.0, None], dtype=object),
        {},
        lambda s: not_numeric("E"),
        id="object-array-with-none",
    ),
    pytest.param(iter([1.0]), {}, lambda s: one_shot("E"), id="iterator"),
    pytest.param(_gen(), {}, lambda s: one_shot("E"), id="generator"),
]


@pytest.mark.parametrize("likelihood", EXPOSURE)
@pytest.mark.parametrize("exposure,extra,expected", EXPOSURES)
def test_exposure(outcome, likelihood, exposure, extra, expected):
    check, sfx = EXPOSURE[likelihood]
    kwargs = dict(extra) if exposure is ABSENT else {"E": exposure, **extra}
    outcome(
        None if expected is None else expected(sfx),
        check,
        kwargs,
        families=(likelihood,),
    )


# Without numpy the conversion still decides, then the import error ends the
# check: the exposure rules are written for numpy.
@pytest.mark.parametrize("likelihood", EXPOSURE)
@pytest.mark.parametrize(
    "exposure,expected",
    [
        pytest.param([], _e_empty, id="empty"),
        pytest.param(["a"], lambda s: not_numeric("E"), id="not-numeric"),
        pytest.param(iter([1.0]), lambda s: one_shot("E"), id="iterator"),
    ],
)
def test_exposure_refusals_without_numpy(
    outcome, numpy_mode, likelihood, exposure, expected
):
    check, sfx = EXPOSURE[likelihood]
    numpy_mode()
    outcome(expected(sfx), check, {"E": exposure}, families=(likelihood,))


@pytest.mark.parametrize("likelihood", EXPOSURE)
@pytest.mark.parametrize(
    "exposure",
    [
        pytest.param([1.0, 2.0], id="list"),
        pytest.param(2.0, id="scalar"),
        pytest.param(np.array([1.0, 2.0]), id="array"),
    ],
)
def test_exposure_without_numpy_ends_in_import_error(monkeypatch, likelihood, exposure):
    check, _ = EXPOSURE[likelihood]
    monkeypatch.setitem(sys.modules, "numpy", None)
    with pytest.raises(ImportError):
        check({"E": exposure}, families=(likelihood,))


@pytest.mark.parametrize("likelihood", EXPOSURE)
def test_exposure_only_for_its_likelihood(outcome, likelihood):
    check, _ = EXPOSURE[likelihood]
    other = "nbinomial" if likelihood == "poisson" else "poisson"
    outcome(None, check, {"E": "not numbers"}, families=(other,))
    outcome(None, check, {"E": [-1.0]}, families=(likelihood.capitalize(),))
    outcome(None, check, {"E": [-1.0]}, families=())
    # The call's own family is normalised.
    with pytest.raises(SafetyError):
        check({"family": [f" {likelihood.upper()} "], "E": [-1.0]})


def test_both_likelihoods_share_one_exposure(outcome):
    kwargs = {"E": [0.0]}
    families = ("poisson", "nbinomial")
    outcome(
        _e_positive("", "[0.0]"),
        _safety.enforce_poisson_exposure,
        kwargs,
        families=families,
    )
    outcome(
        _e_positive(" for nbinomial", "[0.0]"),
        _safety.enforce_nbinomial_exposure,
        kwargs,
        families=families,
    )
    for check, _ in EXPOSURE.values():
        outcome(None, check, {"E": [1.0, 2.0], **_data(2)}, families=families)


@pytest.mark.parametrize("name", ["_as_float_list", "_infer_observation_count"])
def test_exposure_reads_helpers_from_the_module(monkeypatch, name):
    seen = []
    replacement = {
        "_as_float_list": lambda n, v: seen.append((n, v)) or [-1.0],
        "_infer_observation_count": lambda kwargs: seen.append(kwargs) or 7,
    }[name]
    monkeypatch.setattr(_safety, name, replacement)
    kwargs = {"E": np.array([1.0, 2.0])}
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_poisson_exposure(kwargs, families=("poisson",))
    expected = (
        _e_positive("", "[-1.0]") if name == "_as_float_list" else _e_length("", 2, 7)
    )
    assert str(ei.value) == expected and len(seen) == 1


def test_exposure_does_not_change_the_array():
    E = np.array([2.0, 3.0])
    _safety.enforce_poisson_exposure({"E": E}, families=("poisson",))
    assert E.tolist() == [2.0, 3.0] and E.flags.writeable


# ---- trials -----------------------------------------------------------------------------

trials = _safety.enforce_binomial_trials
NOT_PERMITTED = _msg(
    "'Ntrials' is only permitted for binomial/xbinomial/betabinomial/nbinomial2 likelihoods."
)
PROVIDE = _msg(
    "provide 'Ntrials' for aggregated binomial responses (currently missing)."
)
AGGREGATED = _msg(
    "aggregated binomial data requires 'Ntrials'; response contains values other than 0/1."
)
UNREADABLE = _msg("could not interpret response when validating missing 'Ntrials'.")
T_EMPTY = _msg("'Ntrials' may not be empty for binomial models.")


def _t_positive(values):
    return _msg(f"'Ntrials' must be positive; found invalid values: {values}.")


def _t_integer(values):
    return _msg(f"'Ntrials' must be integers; found non-integer values: {values}.")


@pytest.mark.parametrize(
    "families,ntrials,message",
    [
        pytest.param(("poisson",), ABSENT, None, id="poisson-without"),
        pytest.param(("poisson",), None, None, id="poisson-none"),
        pytest.param(("poisson",), 5, NOT_PERMITTED, id="poisson-with"),
        pytest.param(
            ("poisson",), "not numbers", NOT_PERMITTED, id="poisson-values-not-read"
        ),
        pytest.param(("Binomial",), 5, NOT_PERMITTED, id="families-not-normalised"),
        pytest.param((), [1], NOT_PERMITTED, id="no-families"),
        *[
            pytest.param((f,), [3, 4], None, id=f)
            for f in ("binomial", "xbinomial", "betabinomial", "nbinomial2")
        ],
    ],
)
def test_trials_families(outcome, families, ntrials, message):
    kwargs = {"model": {"response": [0, 1]}}
    if ntrials is not ABSENT:
        kwargs["Ntrials"] = ntrials
    outcome(message, trials, kwargs, families=families)


def test_trials_family_of_the_call_is_normalised(outcome):
    outcome(_t_positive("[0.0]"), trials, {"family": " Binomial ", "Ntrials": 0})


# Ntrials, extra keys of the call, expected message (None: accepted); numpy
# importable or hidden, the same outcome.
NTRIALS = [
    pytest.param([], {}, T_EMPTY, id="empty-list"),
    pytest.param(np.array([], dtype=int), {}, T_EMPTY, id="empty-array"),
    pytest.param(
        [10, 0, -3, 5, 0, -1, 7, -8],
        {},
        _t_positive("[0.0, -3.0, 0.0, -1.0, -8.0]"),
        id="first-five-non-positive",
    ),
    pytest.param([10, 2.5, NAN], {}, _t_integer("[2.5, nan]"), id="non-integer"),
    pytest.param([0, 2.5], {}, _t_positive("[0.0]"), id="positivity-first"),
    pytest.param([-INF, 2], {}, _t_positive("[-inf]"), id="minus-inf"),
    # An infinite count of trials is not a whole number.
    pytest.param([3, INF], {}, _t_integer("[inf]"), id="inf"),
    # One number of trials is a list of length 1, not a value for every observation.
    pytest.param(10, _data(20), ntrials_length(1, 20), id="scalar-against-count"),
    pytest.param(
        [10], _data(20), ntrials_length(1, 20), id="single-item-against-count"
    ),
    pytest.param(10, _data(1), None, id="scalar-one-observation"),
    pytest.param([10, 3], _data(20), ntrials_length(2, 20), id="length"),
    pytest.param([10, 3], {}, None, id="no-count"),
    # Without numpy a matrix is a list of rows, which are no numbers.
    pytest.param(
        np.full((2, 2), 4),
        _data(4),
        {"numpy": None, "hidden": not_numeric("Ntrials")},
        id="matrix",
    ),
    pytest.param(
        np.array([5, 6, 7], dtype=np.int64),
        _data(2),
        ntrials_length(3, 2),
        id="int-array",
    ),
    pytest.param(np.array([5.0, 0.0, 7.0])[::2], {}, None, id="strided-view"),
    pytest.param(
        pd.Series([3, 4, 5]),
        {"data": pd.DataFrame({"y": [0, 1]})},
        ntrials_length(3, 2),
        id="series",
    ),
    pytest.param(pd.Series([3.0, 0.5]), {}, _t_integer("[0.5]"), id="series-fraction"),
    # Read as the number 5: refused for its length, not as text.
    pytest.param("5", {}, ntrials_length(1, 2), id="numeric-text"),
    pytest.param("abc", {}, not_numeric("Ntrials"), id="text"),
    pytest.param(iter([3, 4]), {}, one_shot("Ntrials"), id="iterator"),
]


@pytest.mark.parametrize("ntrials,extra,message", NTRIALS)
def test_trials_values(outcome, numpy_mode, ntrials, extra, message):
    kwargs = {"Ntrials": ntrials, "model": {"response": [0, 1]}, **extra}
    if isinstance(extra.get("data"), pd.DataFrame) and numpy_mode.mode == "hidden":
        # A frame is not recognised without pandas: count by its column.
        kwargs["data"] = {"y": list(extra["data"]["y"])}
    numpy_mode()
    outcome(_by_mode(message, numpy_mode), trials, kwargs, families=("binomial",))


def test_scalar_trials_pass_without_an_observation_count():
    assert trials({"Ntrials": 10}, families=("binomial",)) is None


def test_trials_read_helpers_from_the_module(monkeypatch):
    monkeypatch.setattr(_safety, "_as_float_list", lambda n, v: [2.0, 0.5])
    with pytest.raises(SafetyError) as ei:
        trials({"Ntrials": np.array([1.0])}, families=("binomial",))
    assert str(ei.value) == _t_integer("[0.5]")


# ---- without Ntrials: single-trial responses ------------------------------------------

# the call's model and data (no Ntrials), the expected message (None: accepted)
RESPONSES = [
    pytest.param({"model": {"response": [0, 1, 1, 0]}}, None, id="zeros-and-ones"),
    pytest.param({"model": {"response": [0, 1, 2]}}, AGGREGATED, id="a-two"),
    pytest.param({"model": {"response": [0.0, 1.0, 0.5]}}, AGGREGATED, id="a-half"),
    pytest.param(
        {"model": {"response": [0, 1, NAN, INF, -INF]}}, None, id="non-finite-ignored"
    ),
    pytest.param({"model": {"response": []}}, None, id="empty"),
    pytest.param(
        {"model": {"response": np.array([[0, 1], [1, 3]])}},
        {"numpy": AGGREGATED, "hidden": UNREADABLE},
        id="matrix",
    ),
    pytest.param(
        {"model": {"response": "y"}, "data": {"y": np.array([1, 0, 1])}},
        None,
        id="column",
    ),
    pytest.param(
        {"model": {"response": pd.Series([0.0, 1.0, 4.0])}}, AGGREGATED, id="series"
    ),
    pytest.param({"model": {"response": ["0", "1"]}}, None, id="numeric-text"),
    pytest.param({}, PROVIDE, id="no-model"),
    pytest.param(
        {"model": {"response": "y"}, "data": {"x": [0, 1]}},
        PROVIDE,
        id="column-missing",
    ),
    pytest.param({"model": {"response": ["no", "yes"]}}, UNREADABLE, id="words"),
]


@pytest.mark.parametrize("kwargs,message", RESPONSES)
def test_single_trial_responses(outcome, numpy_mode, kwargs, message):
    numpy_mode()
    outcome(_by_mode(message, numpy_mode), trials, kwargs, families=("binomial",))


def test_unreadable_response_keeps_the_conversion_error(numpy_mode):
    numpy_mode()
    with pytest.raises(SafetyError) as ei:
        trials({"model": {"response": [0, "yes"]}}, families=("xbinomial",))
    assert str(ei.value) == UNREADABLE and isinstance(ei.value.__cause__, ValueError)


def test_single_trials_read_the_response_from_the_module(monkeypatch):
    monkeypatch.setattr(_safety, "_extract_response_array", lambda kwargs: [1.0, 5.0])
    with pytest.raises(SafetyError) as ei:
        trials({}, families=("binomial",))
    assert str(ei.value) == AGGREGATED
