"""Scale and exposure usage by the likelihoods of a call."""

import copy

import numpy as np
import pytest
from travex._safety import SafetyError

from helpers.messages import not_numeric, safety_message, wrong_type
from travex import _safety

NAN, INF = float("nan"), float("inf")
ABSENT = object()
SCALE_NOT_PERMITTED = safety_message(
    "'scale' is only permitted for gaussian, nbinomial, xbinomial, gamma, beta, logistic, or t "
    "likelihoods."
)
E_NOT_PERMITTED = safety_message(
    "'E' (exposure) is only permitted for poisson or nbinomial likelihoods."
)


def _strict(values):
    return safety_message(
        "all entries in 'scale' must be strictly positive for "
        f"gaussian/logistic/t/nbinomial; found invalid values {values}."
    )


def _negative(values):
    return safety_message(
        "'scale' must be non-negative for xbinomial/gamma/beta; "
        f"found invalid values {values}."
    )


def _above(values):
    return safety_message(
        f"'scale' entries for xbinomial must be <= 1; found values above 1: {values}."
    )


# families, scale (ABSENT: no key), expected message (None: accepted)
SCALES = [
    pytest.param(("poisson",), ABSENT, None, id="poisson-no-scale"),
    pytest.param(("poisson",), None, None, id="poisson-scale-none"),
    pytest.param(("poisson",), 1.0, SCALE_NOT_PERMITTED, id="poisson-scale"),
    pytest.param(("poisson",), [], SCALE_NOT_PERMITTED, id="poisson-empty-scale"),
    pytest.param(
        ("gammasurv",), [1.0], SCALE_NOT_PERMITTED, id="gammasurv-is-not-gamma"
    ),
    pytest.param(
        ("nbinomial2",), [1.0], SCALE_NOT_PERMITTED, id="nbinomial2-is-not-nbinomial"
    ),
    pytest.param(
        ("gaussian",),
        [1.0, 0.0, -2.0, NAN, 3.0, -1.0, -5.0, -6.0],
        _strict("[0.0, -2.0, nan, -1.0, -5.0]"),
        id="strict-first-five",
    ),
    pytest.param(
        ("t",), np.array([[1.0, INF], [2.0, 3.0]]), None, id="strict-inf-passes"
    ),
    pytest.param(("logistic",), 0, _strict("[0.0]"), id="single-number"),
    pytest.param(("nbinomial",), ["2", " 3 "], None, id="numeric-text"),
    pytest.param(("gamma",), [0.0, 2.0], None, id="gamma-zero"),
    pytest.param(("gamma",), [1.0, -0.5], _negative("[-0.5]"), id="gamma-negative"),
    pytest.param(("beta",), 7.5, None, id="beta-above-one"),
    pytest.param(("beta",), [NAN], _negative("[nan]"), id="beta-nan"),
    pytest.param(
        ("xbinomial",), [0.0, 1.0, 1.0000000000005], None, id="xbinomial-bound"
    ),
    pytest.param(
        ("xbinomial",), [1.01, 0.5, INF], _above("[1.01, inf]"), id="xbinomial-above"
    ),
    pytest.param(("xbinomial",), [2.0, -1.0], _negative("[-1.0]"), id="negative-first"),
    pytest.param(("gaussian", "xbinomial"), [5.0], None, id="strict-no-upper-bound"),
    pytest.param(("xbinomial", "gaussian"), [0.0], _strict("[0.0]"), id="strict-wins"),
    *[
        pytest.param((f,), [], None, id=f"empty-{f}")
        for f in (
            "gaussian",
            "xbinomial",
            "gamma",
            "beta",
            "logistic",
            "t",
            "nbinomial",
        )
    ],
    pytest.param(("gaussian",), ["a"], not_numeric("scale"), id="not-numeric"),
]


@pytest.mark.parametrize("families,scale,message", SCALES)
def test_scale_usage(outcome, families, scale, message):
    kwargs = {} if scale is ABSENT else {"scale": scale}
    outcome(message, _safety.enforce_scale_usage, kwargs, families=families)


def test_scale_families_from_the_call():
    kwargs = {"family": [" GAUSSIAN "], "scale": [0.0]}
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_scale_usage(kwargs)
    assert str(ei.value) == _strict("[0.0]")


def test_scale_read_through_module_and_unchanged(monkeypatch):
    scale = [3.0, 4.0]
    seen = []
    monkeypatch.setattr(
        _safety,
        "_normalize_positive_sequence",
        lambda name, v: seen.append((name, v)) or [-1.0],
    )
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_scale_usage({"scale": scale}, families=("beta",))
    assert str(ei.value) == _negative("[-1.0]")
    assert seen == [("scale", scale)] and scale == [3.0, 4.0]


@pytest.mark.parametrize(
    "families,exposure,message",
    [
        pytest.param(("binomial",), ABSENT, None, id="no-exposure"),
        pytest.param(("binomial",), None, None, id="exposure-none"),
        *[
            pytest.param(("binomial",), e, E_NOT_PERMITTED, id=f"exposure-{i}")
            for i, e in enumerate([[], 0, [1.0, 2.0], "E"])
        ],
        pytest.param(("nbinomial2",), [1.0], E_NOT_PERMITTED, id="nbinomial2"),
        pytest.param(("binomial", "poisson"), [1.0], None, id="with-poisson"),
        pytest.param(("nbinomial",), [-1.0], None, id="values-not-looked-at"),
    ],
)
def test_exposure_usage(outcome, families, exposure, message):
    kwargs = {} if exposure is ABSENT else {"E": exposure}
    before = copy.deepcopy(kwargs)
    outcome(message, _safety.enforce_exposure_usage, kwargs, families=families)
    assert kwargs == before


@pytest.mark.parametrize(
    "family,message",
    [
        (" Poisson ", None),
        ([" NBINOMIAL"], None),
        ("Gaussian", E_NOT_PERMITTED),
    ],
)
def test_exposure_families_from_the_call(outcome, family, message):
    outcome(message, _safety.enforce_exposure_usage, {"family": family, "E": [1.0]})


class _FailingKey:
    """A key that collides with `name` and cannot be compared with it."""

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return hash(self.name)

    def __eq__(self, other):
        raise ValueError(f"cannot compare with {other!r}")


@pytest.mark.parametrize(
    "check,key",
    [
        pytest.param("enforce_scale_usage", "scale", id="scale"),
        pytest.param("enforce_exposure_usage", "E", id="exposure"),
    ],
)
def test_failing_key_comparison_reaches_the_caller(check, key):
    # As dict.get() raises it: a lookup that failed is no missing key.
    with pytest.raises(ValueError) as ei:
        getattr(_safety, check)({_FailingKey(key): 1.0}, families=("gamma",))
    assert str(ei.value) == f"cannot compare with {key!r}"


class _Dict(dict):
    pass


@pytest.mark.parametrize("check", ["enforce_scale_usage", "enforce_exposure_usage"])
def test_snapshot_must_be_a_dict(check):
    with pytest.raises(TypeError) as ei:
        getattr(_safety, check)(_Dict())
    assert str(ei.value) == wrong_type("kwargs", "dict", "_Dict")
