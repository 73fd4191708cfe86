"""capture_user_call: the snapshot it builds, the order in which it runs the
checks (recorded through replaced module names), and where a call stops."""

import numpy as np
import pytest
from travex._safety import SafetyError

from helpers.messages import (
    FAMILY_EMPTY,
    FAMILY_MISSING,
    one_shot,
    safety_message,
    wrong_type,
)
from travex import _safety

capture = _safety.capture_user_call

# (check, whether it receives families=...), in the order they must run
ORDER = [
    ("enforce_gaussian_hyperstructure", True),
    ("enforce_gamma_hyperstructure", True),
    ("enforce_gamma_support", True),
    ("enforce_logistic_hyperstructure", True),
    ("enforce_loglogistic_hyperstructure", True),
    ("enforce_sn_hyperstructure", True),
    ("enforce_t_hyperstructure", True),
    ("enforce_beta_hyperstructure", True),
    ("enforce_scale_usage", True),
    ("enforce_control_structure", True),
    ("enforce_random_structure", False),
    ("enforce_compute_section", False),
    ("enforce_exposure_usage", True),
    ("enforce_poisson_exposure", True),
    ("enforce_nbinomial_exposure", True),
    ("enforce_binomial_trials", True),
    ("enforce_binomial_family_variant", True),
    ("enforce_beta_support", True),
    ("enforce_survival_response", True),
    ("enforce_poisson_support", True),
    ("enforce_nbinomial_support", True),
    ("enforce_binomial_support", True),
    ("enforce_exponential_support", True),
    ("enforce_lognormal_support", True),
    ("enforce_weibull_support", True),
    ("enforce_loglogistic_support", True),
    ("enforce_gaussian_support", True),
    ("enforce_logistic_support", True),
    ("enforce_t_support", True),
    ("enforce_sn_support", True),
    ("enforce_offset_values", False),
    ("enforce_weights_values", False),
    ("enforce_untested_arguments", False),
]


@pytest.fixture
def recorded(monkeypatch):
    """Every check replaced by a recorder; enforce_allowed_family returns a
    list, so the tuple the checks get is capture_user_call's own."""
    calls = []

    def recorder(name):
        def record(*args, **kwargs):
            calls.append((name, args, kwargs))
            return "ignored"

        return record

    for name, _ in ORDER:
        monkeypatch.setattr(_safety, name, recorder(name))

    def allowed(*args, **kwargs):
        calls.append(("enforce_allowed_family", args, kwargs))
        return ["poisson", "gamma"]

    monkeypatch.setattr(_safety, "enforce_allowed_family", allowed)
    return calls


def test_checks_run_in_order_on_one_snapshot(recorded):
    kwargs = {"family": "whatever", "data": {"y": [1]}}
    snapshot = capture((1, 2), kwargs)
    assert [name for name, _, _ in recorded] == (
        ["enforce_allowed_family"] + [name for name, _ in ORDER]
    )
    families = snapshot["__families__"]
    assert families == ("poisson", "gamma") and type(families) is tuple
    for (name, args, kwargs_seen), expected in zip(recorded[1:], ORDER):
        assert name == expected[0]
        assert len(args) == 1 and args[0] is snapshot
        if expected[1]:
            assert (
                list(kwargs_seen) == ["families"]
                and kwargs_seen["families"] is families
            )
        else:
            assert kwargs_seen == {}
    # The family check sees the snapshot alone, before __families__ exists.
    name, args, kwargs_seen = recorded[0]
    assert args == (snapshot,) and kwargs_seen == {}
    assert snapshot == {
        "family": "whatever",
        "data": {"y": [1]},
        "__args__": (1, 2),
        "__families__": ("poisson", "gamma"),
    }
    assert snapshot["data"] is kwargs["data"]
    assert kwargs == {"family": "whatever", "data": {"y": [1]}}


def test_failing_check_ends_the_call(monkeypatch, recorded):
    error = SafetyError(safety_message("stop here"))

    def refuse(*args, **kwargs):
        recorded.append(("enforce_binomial_trials", args, kwargs))
        raise error

    monkeypatch.setattr(_safety, "enforce_binomial_trials", refuse)
    with pytest.raises(SafetyError) as ei:
        capture((), {"family": "poisson"})
    assert ei.value is error
    assert recorded[-1][0] == "enforce_binomial_trials"
    assert (
        len(recorded) == 1 + [n for n, _ in ORDER].index("enforce_binomial_trials") + 1
    )


def test_other_errors_pass_through(monkeypatch, recorded):
    monkeypatch.setattr(_safety, "enforce_t_support", lambda s, families: {}["missing"])
    with pytest.raises(KeyError):
        capture((), {"family": "t"})
    assert "enforce_logistic_support" in [n for n, _, _ in recorded]
    assert "enforce_sn_support" not in [n for n, _, _ in recorded]


@pytest.mark.parametrize(
    "args", [pytest.param((), id="empty"), pytest.param((1, 2), id="two")]
)
def test_snapshot_of_a_real_call(args):
    response = [1, 2, 0]
    kwargs = {
        "family": [" Poisson "],
        "model": {"response": response},
        "__families__": "user",
        "__args__": "user",
    }
    snapshot = capture(args, kwargs)
    assert snapshot["__args__"] is args
    assert snapshot["__families__"] == ("poisson",)
    assert snapshot["model"]["response"] is response
    assert list(snapshot) == ["family", "model", "__families__", "__args__"]
    assert kwargs["__families__"] == "user" and kwargs["__args__"] == "user"


def test_user_families_never_reach_a_check(monkeypatch):
    seen = []
    monkeypatch.setattr(
        _safety,
        "enforce_untested_arguments",
        lambda snapshot: seen.append(snapshot["__families__"]),
    )
    capture((), {"family": "gaussian", "__families__": ("poisson",)})
    assert seen == [("gaussian",)]


@pytest.mark.parametrize(
    "kwargs,message",
    [
        pytest.param({}, FAMILY_MISSING, id="empty"),
        pytest.param({"model": {"response": [1]}}, FAMILY_MISSING, id="no-family"),
        pytest.param({"family": None}, FAMILY_EMPTY, id="family-none"),
        pytest.param({"family": []}, FAMILY_EMPTY, id="family-empty"),
    ],
)
def test_family_is_settled_first(kwargs, message):
    with pytest.raises(SafetyError) as ei:
        capture((), kwargs)
    assert str(ei.value) == message


def _message_of(check, kwargs, **extra):
    with pytest.raises(SafetyError) as ei:
        check(kwargs, **extra)
    return str(ei.value)


def test_earlier_check_decides():
    bad_prior = {"family": {"hyper": [{"prior": "normal"}]}}
    negative = {"family": "gamma", "model": {"response": [-1.0, 2.0]}}
    # gamma hyperparameters (check 2) before the gamma response (check 3)
    kwargs = {**negative, "control": bad_prior}
    with pytest.raises(SafetyError) as ei:
        capture((), kwargs)
    assert str(ei.value) == _message_of(
        _safety.enforce_gamma_hyperstructure, kwargs, families=("gamma",)
    )
    # the gamma response (check 3) before the control keys (check 10)
    kwargs = {**negative, "control": {"unknown": 1}}
    with pytest.raises(SafetyError) as ei:
        capture((), kwargs)
    assert str(ei.value) == _message_of(
        _safety.enforce_gamma_support, kwargs, families=("gamma",)
    )
    assert str(ei.value).startswith(safety_message("gamma likelihood requires"))


@pytest.mark.parametrize("key", ["response", "scale", "offset", "weights"])
def test_one_shot_iterators_are_refused_unread(key):
    values = iter([1.0, 2.0])
    kwargs = {"family": "gaussian", "model": {"response": [1.0, 2.0]}}
    if key == "response":
        kwargs["model"]["response"] = values
    else:
        kwargs[key] = values
    with pytest.raises(SafetyError) as ei:
        capture((), kwargs)
    assert str(ei.value) == one_shot(key)
    assert list(values) == [1.0, 2.0]


def test_poisson_fit_passes_and_fails_on_its_values():
    n = 50
    kwargs = {
        "family": "poisson",
        "model": {"response": "y"},
        "data": {"y": np.arange(n), "x": np.ones(n)},
        "E": np.full(n, 2.0),
        "offset": np.zeros(n),
    }
    assert capture((), kwargs)["__families__"] == ("poisson",)
    kwargs["offset"] = np.r_[np.zeros(n - 1), np.inf]
    with pytest.raises(SafetyError) as ei:
        capture((), kwargs)
    assert str(ei.value) == safety_message(
        "'offset' must contain finite values (no NaN/Inf); "
        "found invalid entries (showing up to 5): [inf]"
    )


@pytest.mark.parametrize(
    "call,message",
    [
        pytest.param(
            lambda: capture([1], {}),
            wrong_type("args", "tuple", "list"),
            id="args-list",
        ),
        pytest.param(
            lambda: capture(None, {}),
            wrong_type("args", "tuple", "NoneType"),
            id="args-none",
        ),
        pytest.param(
            lambda: capture((), None),
            wrong_type("kwargs", "dict", "NoneType"),
            id="kwargs-none",
        ),
    ],
)
def test_argument_types(call, message):
    with pytest.raises(TypeError) as ei:
        call()
    assert str(ei.value) == message


def test_keywords_and_docstring(recorded):
    assert capture(kwargs={"family": "x"}, args=(3,))["__args__"] == (3,)
    doc = capture.__doc__
    assert doc.splitlines()[0] == "Snapshot the raw arguments supplied by the user."
    for line in [
        "Positional arguments as received by the public entry point.",
        "Keyword arguments as received by the public entry point.",
        "A shallow copy of the keyword arguments for downstream use.",
        "This helper exists so that we can enforce feature allow-lists before",
        "the main solver pipeline runs.  For now it performs a defensive copy",
        "of the inputs; future revisions can add validation without changing",
        "the call sites.",
    ]:
        assert line in doc.splitlines() or "    " + line in doc.splitlines()
