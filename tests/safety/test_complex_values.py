"""Complex numbers are refused wherever a check reads one number: numpy's complex
scalars would otherwise pass float() and int() as their real part, with only a
warning."""

import warnings

import numpy as np
import pytest
from travex._safety import SafetyError

from helpers.messages import not_numeric, safety_message, unreadable_response
from travex import _safety

FLOAT = "float() argument must be a string or a real number, not '{}'"
INT = "int() argument must be a string, a bytes-like object or a real number, not '{}'"


def _random(entry):
    return _safety.enforce_random_structure, {"model": {"random": entry}}, {}


def _family_block(block, family):
    return (
        _safety.enforce_binomial_family_variant,
        {"control": {"family": block}},
        {"families": (family,)},
    )


def _link_quantile(value):
    link = {"model": "quantile", "quantile": value}
    return (
        _safety.enforce_control_structure,
        {"control": {"family": {"control.link": link}}},
        {"families": ("gamma",)},
    )


# (check, kwargs, keywords) for a value; a value the check accepts; the refusal of
# a complex one, and the conversion its cause names
CASES = [
    pytest.param(
        _link_quantile, 0.5, "quantile must be numeric.", FLOAT, id="link-quantile"
    ),
    pytest.param(
        lambda v: _random({"id": "x", "model": "clinear", "range": [v, 5.0]}),
        1.0,
        "clinear 'range' entries must be numeric.",
        FLOAT,
        id="clinear-range",
    ),
    pytest.param(
        lambda v: _random({"id": "i", "model": "z", "Z": np.eye(3), "precision": v}),
        2.0,
        "z model 'precision' must be numeric.",
        FLOAT,
        id="z-precision",
    ),
    pytest.param(
        lambda v: _random({"id": "t", "model": "seasonal", "season.length": v}),
        4.0,
        "seasonal 'season.length' must be a positive integer.",
        FLOAT,
        id="season-length",
    ),
    pytest.param(
        lambda v: _random({"id": "t", "model": "ar", "order": v}),
        2.0,
        "ar 'order' must be a positive integer (1-10).",
        FLOAT,
        id="ar-order",
    ),
    pytest.param(
        lambda v: _family_block({"variant": v}, "binomial"),
        1.0,
        "control['family']['variant'] must be an integer (0 or 1).",
        INT,
        id="family-variant",
    ),
    pytest.param(
        lambda v: _family_block({"beta.censor.value": v}, "beta"),
        0.25,
        "control['family']['beta.censor.value'] must be a number.",
        FLOAT,
        id="beta-censor-value",
    ),
]


KINDS = [
    pytest.param(np.complex128, "numpy.complex128", id="complex128"),
    pytest.param(np.complex64, "numpy.complex64", id="complex64"),
    pytest.param(complex, "complex", id="python-complex"),
]


def _refusal(check, *args, **kwargs):
    """The SafetyError the call raises; numpy may warn of no complex cast on the way."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(SafetyError) as ei:
            check(*args, **kwargs)
    assert [str(w.message) for w in caught] == []
    return ei.value


@pytest.mark.parametrize("kind,type_name", KINDS)
@pytest.mark.parametrize("make,good,refusal,conversion", CASES)
def test_complex_number_refused(make, good, refusal, conversion, kind, type_name):
    check, kwargs, keywords = make(kind(good))
    error = _refusal(check, kwargs, **keywords)
    assert str(error) == safety_message(refusal)
    assert type(error.__cause__) is TypeError
    assert str(error.__cause__) == conversion.format(type_name)


@pytest.mark.parametrize("make,good,refusal,conversion", CASES)
def test_real_numpy_scalar_still_read(make, good, refusal, conversion):
    check, kwargs, keywords = make(np.float64(good))
    assert check(kwargs, **keywords) is None


# Value readers: (check, kwargs, keywords) for values, and the refusal
READERS = [
    pytest.param(
        lambda v: (_safety._as_float_list, "E", {}), not_numeric("E"), id="float-list"
    ),
    pytest.param(
        lambda v: (_safety.enforce_offset_values, {"offset": v}, {}),
        not_numeric("offset"),
        id="offset",
    ),
    pytest.param(
        lambda v: (_safety.enforce_weights_values, {"weights": v}, {}),
        not_numeric("weights"),
        id="weights",
    ),
    pytest.param(
        lambda v: (
            _safety.enforce_poisson_exposure,
            {"E": v},
            {"families": ("poisson",)},
        ),
        not_numeric("E"),
        id="exposure",
    ),
    pytest.param(
        lambda v: (
            _safety.enforce_binomial_trials,
            {"Ntrials": v},
            {"families": ("binomial",)},
        ),
        not_numeric("Ntrials"),
        id="trials",
    ),
    pytest.param(
        lambda v: (
            _safety.enforce_gaussian_support,
            {"model": {"response": v}},
            {"families": ("gaussian",)},
        ),
        unreadable_response("gaussian"),
        id="gaussian-response",
    ),
    pytest.param(
        lambda v: (
            _safety.enforce_beta_support,
            {"model": {"response": v}},
            {"families": ("beta",)},
        ),
        unreadable_response("beta"),
        id="beta-response",
    ),
]


@pytest.mark.parametrize("kind,type_name", KINDS)
@pytest.mark.parametrize(
    "form",
    [
        # numpy holds such items as objects, and its float cast of an object array
        # keeps a complex scalar's real part
        pytest.param(lambda c: np.array([0.5, c], dtype=object), id="object-array"),
        pytest.param(lambda c: [0.5, c, None], id="list-with-none"),
    ],
)
@pytest.mark.parametrize("make,refusal", READERS)
def test_complex_item_refused(make, refusal, form, kind, type_name):
    values = form(kind(0.5))
    check, first, keywords = make(values)
    args = (first, values) if check is _safety._as_float_list else (first,)
    error = _refusal(check, *args, **keywords)
    assert str(error) == refusal
    assert type(error.__cause__) is TypeError
    assert str(error.__cause__) == FLOAT.format(type_name)
