"""Family name normal form, link normal form and the allowed-family check."""

import copy

import numpy as np
import pytest

from travex import _safety
from travex._safety import SafetyError

DEFAULT_SORTED = (
    "beta, betabinomial, binomial, exponential, exponentialsurv, gamma, gammasurv, gaussian, "
    "logistic, loglogistic, loglogisticsurv, lognormal, lognormalsurv, nbinomial, nbinomial2, "
    "poisson, sn, t, weibull, weibullsurv, xbinomial"
)
MISSING = "travex safety check: please pass the 'family' argument explicitly."
EMPTY = "travex safety check: 'family' may not be empty."


def _unsupported(refused, allowed=DEFAULT_SORTED):
    return f"travex safety check: unsupported family requested: {refused}. Only {allowed} allowed."


class _List(list):
    pass


class _Name:
    def __str__(self):
        return "  Poisson\t"


@pytest.mark.parametrize("family,expected", [
    (None, []),
    (" Gaussian ", ["gaussian"]),
    (["poisson", None, "GAMMA"], ["poisson", "gamma"]),
    (("t", "T", " t"), ["t", "t", "t"]),
    (_List(["SN"]), ["sn"]),
    ({" Beta"}, ["beta"]),
    ("", [""]),
    (5, ["5"]),
    (_Name(), ["poisson"]),
    (frozenset({"beta"}), ["frozenset({'beta'})"]),
    ({"model": "x"}, ["{'model': 'x'}"]),
    ([None], []),
])
def test_normalize_family_spec(family, expected):
    assert _safety._normalize_family_spec(family) == expected


@pytest.mark.parametrize("link,expected", [
    (None, None), ({}, None), ({"model": None}, None),
    ({"model": " LOG "}, "log"), ("Logit", "logit"), (5, "5"), ("", ""),
])
def test_normalize_link_value(link, expected):
    assert _safety._normalize_link_value(link) == expected


@pytest.mark.parametrize("family,expected", [
    (" Gaussian ", ("gaussian",)),
    (["poisson", None, "GAMMA"], ("poisson", "gamma")),
    (("gaussian", "gaussian"), ("gaussian", "gaussian")),
    ({"weibullsurv"}, ("weibullsurv",)),
])
def test_allowed_family_accepts(family, expected):
    kwargs = {"family": family}
    before = copy.deepcopy(kwargs)
    assert _safety.enforce_allowed_family(kwargs) == expected
    assert kwargs == before


@pytest.mark.parametrize("kwargs,message", [
    ({}, MISSING),
    ({"Family": "gaussian"}, MISSING),
    ({"family": None}, EMPTY),
    ({"family": []}, EMPTY),
    ({"family": [None]}, EMPTY),
    ({"family": "foo"}, _unsupported("foo")),
    ({"family": ["foo", "bar", "foo", "gaussian"]}, _unsupported("bar, foo")),
    ({"family": ["Zeta", "nbinomial3", " Alpha"]}, _unsupported("alpha, nbinomial3, zeta")),
    ({"family": ""}, _unsupported("")),
    ({"family": 5}, _unsupported("5")),
    ({"family": {"gaussian": 1}}, _unsupported("{'gaussian': 1}")),
    ({"family": frozenset({"gaussian"})}, _unsupported("frozenset({'gaussian'})")),
    ({"family": np.array(["gaussian"])}, _unsupported("['gaussian']")),
], ids=lambda v: None if isinstance(v, str) else repr(v)[:40])
def test_allowed_family_refuses(kwargs, message):
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_allowed_family(kwargs)
    assert str(ei.value) == message


@pytest.mark.parametrize("allowed,family,message", [
    (["Poisson"], "poisson", None),
    (["Poisson"], "gaussian", _unsupported("gaussian", "poisson")),
    ((" b", "A", "c"), ["d"], _unsupported("d", "a, b, c")),
    ([None], "None", None),
    (iter(["t", "sn"]), "t", None),
])
def test_allowed_family_with_own_allow_list(allowed, family, message):
    if message is None:
        assert _safety.enforce_allowed_family({"family": family}, allowed=allowed) == (
            family.lower(),)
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
    assert str(ei.value) == "enforce_allowed_family() takes exactly 1 positional argument (2 given)"


def test_family_names_come_from_the_module_namespace(monkeypatch):
    monkeypatch.setattr(_safety, "_normalize_family_spec", lambda family: ["poisson"])
    assert _safety.enforce_allowed_family({"family": "anything"}) == ("poisson",)


@pytest.mark.parametrize("family,refused", [
    ("x\x00y", "x\x00y"),  # a NUL must not cut the message short
    ("x\udcff", "x\udcff"),  # a lone surrogate, as os.fsdecode makes of stray bytes
])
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
