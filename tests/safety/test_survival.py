"""The survival response: built by omba_surv, times non-negative and finite,
event codes 0 to 4; fields read with numpy importable and hidden."""

import numpy as np
import pandas as pd
import pytest
from travex._safety import SafetyError

from helpers.messages import not_numeric, one_shot, safety_message
from travex import _safety
from travex.surv import omba_surv

NAN, INF = float("nan"), float("inf")
BUILT_VIA = safety_message(
    "survival likelihoods require the response to be built via travex.surv.omba_surv(...)."
)
NOT_SURV = safety_message(
    "survival likelihoods require the response to be an omba_surv(...) object."
)
SURVIVAL = [
    "exponentialsurv",
    "gammasurv",
    "lognormalsurv",
    "weibullsurv",
    "loglogisticsurv",
    "mgammasurv",
    "qloglogisticsurv",
    "gompertzsurv",
    "dgompertzsurv",
    "fmrisurv",
    "coxph",
]

check = _safety.enforce_survival_response


def _times(field, values):
    return safety_message(
        f"survival '{field}' values must be non-negative and finite; found "
        f"invalid entries (showing up to 5): {values}"
    )


def _events(values):
    return safety_message(
        "survival event indicators must be in {0, 1, 2, 3, 4}; found "
        f"invalid entries (showing up to 5): {values}"
    )


def _surv(**fields):
    return {"model": {"response": omba_surv(**fields)}}


def _gen():
    yield 1.0


# the call, the expected message (None: accepted) or {route: message}
CASES = [
    pytest.param({}, BUILT_VIA, id="no-model"),
    pytest.param(
        {"model": {"response": "y"}, "data": {"x": [1.0]}},
        BUILT_VIA,
        id="column-missing",
    ),
    pytest.param(
        {"model": {"response": np.array([1.0, 2.0])}}, NOT_SURV, id="plain-array"
    ),
    pytest.param({"model": {"response": {"time": [1.0]}}}, NOT_SURV, id="plain-dict"),
    pytest.param(_surv(time=[1.0, 0.0, 2.5], event=[1, 0, 1]), None, id="valid"),
    pytest.param(_surv(), None, id="no-fields"),
    pytest.param(
        _surv(time=[3.0, -1.0, NAN, 2.0, INF, -5.0, -6.0]),
        _times("time", [-1.0, NAN, INF, -5.0, -6.0]),
        id="time-first-five",
    ),
    pytest.param(_surv(time=[1.0], lower=[-0.5]), _times("lower", [-0.5]), id="lower"),
    pytest.param(
        _surv(time=[-1.0], lower=[-0.5]), _times("time", [-1.0]), id="time-first"
    ),
    pytest.param(_surv(upper=[1.0, -INF]), _times("upper", [-INF]), id="upper"),
    pytest.param(_surv(time=-2.0), _times("time", [-2.0]), id="scalar-time"),
    pytest.param(_surv(time=2.0, event=1), None, id="scalar-fields"),
    pytest.param(
        _surv(time=np.array([[1.0, -1.0], [2.0, -3.0]])),
        {"numpy": _times("time", [-1.0, -3.0]), "hidden": not_numeric("time")},
        id="matrix-time",
    ),
    pytest.param(
        _surv(time=pd.Series([1.0, NAN])), _times("time", [NAN]), id="series-time"
    ),
    pytest.param(_surv(time=["1", "2.5"], event=["0", "1"]), None, id="numeric-texts"),
    pytest.param(_surv(event=[0, 1, 2, 3, 4]), None, id="events-valid"),
    pytest.param(
        _surv(event=[1, 5, 0.5, NAN]), _events([5.0, 0.5, NAN]), id="events-invalid"
    ),
    pytest.param(
        _surv(event=np.array([-1, 2, 7], dtype=np.int64)),
        _events([-1.0, 7.0]),
        id="events-int-array",
    ),
    pytest.param(
        _surv(time=[-1.0], event=[9]), _times("time", [-1.0]), id="times-before-events"
    ),
    # A field that cannot be read is refused, numpy or not.
    pytest.param(_surv(time=["a", "b"]), not_numeric("time"), id="time-text"),
    pytest.param(
        _surv(time=[1.0], event=[[1], [0, 1]]), not_numeric("event"), id="event-ragged"
    ),
    pytest.param(_surv(time=[1.0, None]), not_numeric("time"), id="time-none-item"),
    pytest.param(
        _surv(lower=np.array([1 + 2j])), not_numeric("lower"), id="lower-complex"
    ),
    pytest.param(_surv(time=iter([1.0])), one_shot("time"), id="time-iterator"),
    # The response by name from the data, or as a tuple's second item.
    pytest.param(
        {"model": {"response": "s"}, "data": {"s": omba_surv(time=[-4.0])}},
        _times("time", [-4.0]),
        id="named-response",
    ),
    pytest.param(
        {"model": {"response": ("s", omba_surv(time=[-4.0]))}},
        _times("time", [-4.0]),
        id="tuple-response",
    ),
]


@pytest.mark.parametrize("kwargs,message", CASES)
def test_survival_response(outcome, numpy_route, kwargs, message):
    numpy_route.hide()
    outcome(numpy_route.pick(message), check, kwargs, families=("weibullsurv",))


def test_unreadable_field_keeps_the_conversion_error(numpy_route):
    numpy_route.hide()
    with pytest.raises(SafetyError) as ei:
        check(_surv(time=[1.0], upper=["x"]), families=("coxph",))
    assert str(ei.value) == not_numeric("upper")
    assert type(ei.value.__cause__) is ValueError


class _BrokenLookup(omba_surv):
    def get(self, key, default=None):
        raise KeyError(key)


def test_failing_field_lookup_is_refused():
    with pytest.raises(SafetyError) as ei:
        check(
            {"model": {"response": _BrokenLookup(time=[1.0])}}, families=("gammasurv",)
        )
    assert str(ei.value) == not_numeric("time")
    assert type(ei.value.__cause__) is KeyError


@pytest.mark.parametrize("family", SURVIVAL)
def test_survival_families(outcome, family):
    outcome(BUILT_VIA, check, {}, families=(family,))
    outcome(BUILT_VIA, check, {"family": [f" {family.upper()}"]})


@pytest.mark.parametrize(
    "families",
    [
        pytest.param(("gaussian",), id="gaussian"),
        pytest.param(("Weibullsurv",), id="other-case"),
        pytest.param((), id="none"),
        pytest.param(("weibull",), id="not-survival"),
    ],
)
def test_other_families_pass(outcome, families):
    outcome(
        None,
        check,
        {"model": {"response": [-1.0]}, "family": "weibullsurv"},
        families=families,
    )


def test_recogniser_read_from_the_module(monkeypatch, outcome):
    seen = []

    class Other:
        """A survival response of another kind: no field rules apply."""

    monkeypatch.setattr(_safety, "is_omba_surv", lambda r: seen.append(r) or 1)
    response = Other()
    outcome(None, check, {"model": {"response": response}}, families=("weibullsurv",))
    assert seen == [response]
    # a dict it recognises has its fields checked
    outcome(
        _times("time", [-1.0]),
        check,
        {"model": {"response": {"time": [-1.0]}}},
        families=("weibullsurv",),
    )
    monkeypatch.setattr(_safety, "is_omba_surv", lambda r: [])
    outcome(NOT_SURV, check, _surv(time=[1.0]), families=("weibullsurv",))


def test_recogniser_errors_pass_through(monkeypatch):
    def broken(response):
        raise LookupError("recogniser")

    monkeypatch.setattr(_safety, "is_omba_surv", broken)
    with pytest.raises(LookupError) as ei:
        check(_surv(), families=("weibullsurv",))
    assert str(ei.value) == "recogniser"


def test_fields_read_through_the_float_list_conversion(monkeypatch, outcome):
    monkeypatch.setattr(_safety, "_as_float_list", lambda name, values: [-7.0])
    outcome(
        _times("time", [-7.0]),
        check,
        _surv(time=np.array([1.0])),
        families=("weibullsurv",),
    )


def test_response_left_unchanged():
    time = np.array([1.0, 2.0])
    response = omba_surv(time=time, event=[1, 0])
    check({"model": {"response": response}}, families=("weibullsurv",))
    assert response["time"] is time and response["event"] == [1, 0]
