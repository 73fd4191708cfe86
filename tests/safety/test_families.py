"""Family name normal form, link normal form and the allowed-family check."""

import copy

import numpy as np
import pytest
from travex._safety import SafetyError

from helpers.messages import FAMILY_EMPTY, FAMILY_MISSING, safety_message
from travex import _safety

DEFAULT_SORTED = (
    "beta, betabinomial, binomial, exponential, exponentialsurv, gamma, gammasurv, gaussian, "
    "logistic, loglogistic, loglogisticsurv, lognormal, lognormalsurv, nbinomial, nbinomial2, "
    "poisson, sn, t, weibull, weibullsurv, xbinomial"
)


def _unsupported(refused, allowed=DEFAULT_SORTED):
    return safety_message(
        f"unsupported family requested: {refused}. Only {allowed} allowed."
    )


class _List(list):
    pass


class _Name:
    def __str__(self):
        return "  Poisson\t"


@pytest.mark.parametrize(
    "family,expected",
    [
        pytest.param(None, [], id="none"),
        pytest.param(" Gaussian ", ["gaussian"], id="trimmed-lowered"),
        pytest.param(
            ["poisson", None, "GAMMA"], ["poisson", "gamma"], id="list-skips-none"
        ),
        pytest.param(("t", "T", " t"), ["t", "t", "t"], id="tuple-repeats-kept"),
        pytest.param(_List(["SN"]), ["sn"], id="list-subclass"),
        pytest.param({" Beta"}, ["beta"], id="set"),
        pytest.param("", [""], id="empty-text"),
        pytest.param(5, ["5"], id="number"),
        pytest.param(_Name(), ["poisson"], id="str-of-object"),
        pytest.param(
            frozenset({"beta"}), ["frozenset({'beta'})"], id="frozenset-as-text"
        ),
        pytest.param({"model": "x"}, ["{'model': 'x'}"], id="dict-as-text"),
        pytest.param([None], [], id="list-of-none"),
    ],
)
def test_normalize_family_spec(family, expected):
    assert _safety._normalize_family_spec(family) == expected


@pytest.mark.parametrize(
    "link,expected",
    [
        pytest.param(None, None, id="none"),
        pytest.param({}, None, id="empty-dict"),
        pytest.param({"model": None}, None, id="model-none"),
        pytest.param({"model": " LOG "}, "log", id="model-trimmed-lowered"),
        pytest.param("Logit", "logit", id="text-lowered"),
        pytest.param(5, "5", id="number"),
        pytest.param("", "", id="empty-text"),
    ],
)
def test_normalize_link_value(link, expected):
    assert _safety._normalize_link_value(link) == expected


@pytest.mark.parametrize(
    "family,expected",
    [
        pytest.param(" Gaussian ", ("gaussian",), id="trimmed-lowered"),
        pytest.param(
            ["poisson", None, "GAMMA"], ("poisson", "gamma"), id="list-skips-none"
        ),
        pytest.param(
            ("gaussian", "gaussian"), ("gaussian", "gaussian"), id="repeats-kept"
        ),
        pytest.param({"weibullsurv"}, ("weibullsurv",), id="set"),
    ],
)
def test_allowed_family_accepts(family, expected):
    kwargs = {"family": family}
    before = copy.deepcopy(kwargs)
    assert _safety.enforce_allowed_family(kwargs) == expected
    assert kwargs == before


@pytest.mark.parametrize(
    "kwargs,message",
    [
        pytest.param({}, FAMILY_MISSING, id="missing"),
        pytest.param({"Family": "gaussian"}, FAMILY_MISSING, id="key-case-matters"),
        pytest.param({"family": None}, FAMILY_EMPTY, id="none"),
        pytest.param({"family": []}, FAMILY_EMPTY, id="empty-list"),
        pytest.param({"family": [None]}, FAMILY_EMPTY, id="list-of-none"),
        pytest.param({"family": "foo"}, _unsupported("foo"), id="unknown"),
        pytest.param(
            {"family": ["foo", "bar", "foo", "gaussian"]},
            _unsupported("bar, foo"),
            id="unknown-sorted-once",
        ),
        pytest.param(
            {"family": ["Zeta", "nbinomial3", " Alpha"]},
            _unsupported("alpha, nbinomial3, zeta"),
            id="unknown-lowered-sorted",
        ),
        pytest.param({"family": ""}, _unsupported(""), id="empty-text"),
        pytest.param({"family": 5}, _unsupported("5"), id="number"),
        pytest.param(
            {"family": {"gaussian": 1}}, _unsupported("{'gaussian': 1}"), id="dict"
        ),
        pytest.param(
            {"family": frozenset({"gaussian"})},
            _unsupported("frozenset({'gaussian'})"),
            id="frozenset",
        ),
        pytest.param(
            {"family": np.array(["gaussian"])},
            _unsupported("['gaussian']"),
            id="numpy-array",
        ),
    ],
)
def test_allowed_family_refuses(kwargs, message):
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_allowed_family(kwargs)
    assert str(ei.value) == message


@pytest.mark.parametrize(
    "allowed,family,message",
    [
        pytest.param(["Poisson"], "poisson", None, id="case-blind"),
        pytest.param(
            ["Poisson"],
            "gaussian",
            _unsupported("gaussian", "poisson"),
            id="refused-own-list",
        ),
        pytest.param(
            (" b", "A", "c"),
            ["d"],
            _unsupported("d", "a, b, c"),
            id="own-list-sorted-trimmed",
        ),
        pytest.param([None], "None", None, id="none-entry"),
        pytest.param(iter(["t", "sn"]), "t", None, id="iterator"),
    ],
)
def test_allowed_family_with_own_allow_list(allowed, family, message):
    if message is None:
        assert _safety.enforce_allowed_family({"family": family}, allowed=allowed) == (
            family.lower(),
        )
        return
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_allowed_family({"family": family}, allowed=allowed)
    assert str(ei.value) == message


def test_allow_list_is_read_before_the_call():
    # An allow-list that cannot be iterated fails even when 'family' is missing.
    with pytest.raises(TypeError) as ei:
        _safety.enforce_allowed_family({}, allowed=3)
    assert str(ei.value) == "'int' object is not iterable"


def test_allowed_family_is_keyword_only():
    with pytest.raises(TypeError) as ei:
        _safety.enforce_allowed_family({"family": "t"}, ["t"])
    assert str(ei.value) == (
        "enforce_allowed_family() takes exactly 1 positional argument (2 given)"
    )


def test_family_names_come_from_the_module_namespace(monkeypatch):
    monkeypatch.setattr(_safety, "_normalize_family_spec", lambda family: ["poisson"])
    assert _safety.enforce_allowed_family({"family": "anything"}) == ("poisson",)


@pytest.mark.parametrize(
    "family,refused",
    [
        # a NUL must not cut the message short
        pytest.param("x\x00y", "x\x00y", id="nul-inside"),
        # a lone surrogate, as os.fsdecode makes of stray bytes
        pytest.param("x\udcff", "x\udcff", id="lone-surrogate"),
    ],
)
def test_refused_names_are_quoted_whole(family, refused):
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_allowed_family({"family": family})
    assert str(ei.value) == _unsupported(refused)


class _Names(tuple):
    pass


def test_result_is_a_plain_tuple_of_the_namespace_normaliser(monkeypatch):
    names = _Names(["gaussian"])
    monkeypatch.setattr(_safety, "_normalize_family_spec", lambda family: names)
    got = _safety.enforce_allowed_family({"family": "anything"})
    assert type(got) is tuple and got == ("gaussian",)
