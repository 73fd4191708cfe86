"""The family control block against the call's likelihoods: keys, variant,
hyper, the beta censoring value and the link sets."""

import copy

import pytest
from travex._safety import SafetyError

from helpers.messages import safety_message as _msg
from travex import _safety

NAN, INF = float("nan"), float("inf")
check = _safety.enforce_binomial_family_variant


def _keys(allowed, found):
    return _msg(
        f"control['family'] only accepts {allowed} for these likelihoods: {found}."
    )


def _variant_values(values):
    return _msg(
        f"control['family']['variant'] must be one of {values} for the requested "
        "family."
    )


def _censor_range(text):
    return _msg(
        f"control['family']['beta.censor.value'] must be in [0, 0.5); got {text}."
    )


def _link(likelihood, links, value):
    return _msg(
        f"control['family']['link'] for {likelihood} must be one of {links}; "
        f"got '{value}'."
    )


NOT_A_DICT = _msg("control['family'] must be a dict when specifying family options.")
VARIANT_NOT_INT = _msg("control['family']['variant'] must be an integer (0 or 1).")
HYPER_NOT_ALLOWED = _msg(
    "control['family']['hyper'] is only allowed for gaussian/gamma/gammasurv/exponentialsurv/"
    "nbinomial/betabinomial/beta/logistic/lognormal/lognormalsurv/weibull/weibullsurv/"
    "loglogistic/loglogisticsurv/sn/t."
)
HYPER_FORM = _msg("control['family']['hyper'] must be a dict or list of dicts.")
CENSOR_NOT_NUMBER = _msg("control['family']['beta.censor.value'] must be a number.")


def _run(outcome, message, families, block, **extra):
    kwargs = {"control": {"family": block}, **extra}
    before = copy.deepcopy(kwargs)
    outcome(message, check, kwargs, families=families)
    # The check only reads: nothing is normalised into the caller's block.
    assert kwargs == before


# ---- keys ---------------------------------------------------------------------------

# Each likelihood alone: the keys its block accepts, as the refusal lists them.
ACCEPTED_KEYS = {
    "gaussian": "hyper, link",
    "logistic": "hyper, link",
    "lognormal": "hyper, link",
    "lognormalsurv": "hyper, link",
    "sn": "hyper, link",
    "t": "hyper, link",
    "exponentialsurv": "hyper, link",
    "poisson": "link",
    "exponential": "link",
    "binomial": "link, variant",
    "xbinomial": "link, variant",
    "gamma": "control.link, hyper, link",
    "gammasurv": "control.link, hyper, link",
    "nbinomial": "control.link, hyper, link, variant",
    "weibull": "control.link, hyper, link, variant",
    "weibullsurv": "control.link, hyper, link, variant",
    "nbinomial2": "hyper, link, variant",
    "betabinomial": "hyper, link, variant",
    "loglogistic": "hyper, link, variant",
    "loglogisticsurv": "hyper, link, variant",
    "beta": "beta.censor.value, hyper, link",
}
# A value for each key that every later rule accepts, for every likelihood that
# accepts the key (nbinomial2 takes a hyper key only when it is None).
HARMLESS = {
    "variant": 0,
    "hyper": None,
    "beta.censor.value": None,
    "link": "default",
    "control.link": {"model": "log"},
}


@pytest.mark.parametrize("family", ACCEPTED_KEYS)
def test_accepted_keys_per_family(outcome, family):
    accepted = ACCEPTED_KEYS[family].split(", ")
    _run(outcome, None, (family,), {k: HARMLESS[k] for k in accepted})
    # The underscore spellings are unknown keys; every unknown key is listed.
    block = {
        "control_link": 1,
        "beta_censor_value": 0.1,
        "Link": "log",
        **{k: "x" for k in HARMLESS if k not in accepted},
    }
    found = ", ".join(sorted(block))
    _run(outcome, _keys(ACCEPTED_KEYS[family], found), (family,), block)


@pytest.mark.parametrize(
    "families,block,message",
    [
        pytest.param(
            ("poisson", "beta"),
            {"beta.censor.value": 0.1, "hyper": [], "link": "default"},
            None,
            id="union-of-families",
        ),
        pytest.param(
            ("poisson",),
            {"variant": "not even a number"},
            _keys("link", "variant"),
            id="keys-before-values",
        ),
        pytest.param(
            ("poisson",),
            {"hyper": 1, "variant": 2},
            _keys("link", "hyper, variant"),
            id="all-unknown-sorted",
        ),
        pytest.param(
            ("gaussian",),
            {"control.link": "log"},
            _keys("hyper, link", "control.link"),
            id="gaussian-control-link",
        ),
        pytest.param(
            ("poisson",), {2: 1, "B": 1}, _keys("link", "2, B"), id="key-not-text"
        ),
        pytest.param(("poisson",), {}, None, id="empty-block"),
    ],
)
def test_keys(outcome, families, block, message):
    _run(outcome, message, families, block)


class _Dict(dict):
    def keys(self):
        return ["variant"]


def test_block_keys_come_from_its_own_keys_method(outcome):
    outcome(
        _keys("link", "variant"),
        check,
        {"control": {"family": _Dict(link="log")}},
        families=("poisson",),
    )


# ---- which calls are looked at --------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs,families",
    [
        pytest.param({}, None, id="no-family-key"),
        pytest.param({"family": None}, None, id="family-none"),
        pytest.param({"family": ["tweedie"]}, None, id="unknown-family"),
        pytest.param({"family": "binomial"}, (), id="empty-families"),
        pytest.param(
            {"family": "binomial"}, ["Binomial"], id="families-not-normalised"
        ),
    ],
)
def test_no_known_likelihood_passes_anything(kwargs, families):
    kwargs = {**kwargs, "control": {"family": "not a block"}}
    assert check(kwargs, families=families) is None


@pytest.mark.parametrize("family", [" Binomial ", ["XBINOMIAL"]])
def test_family_of_the_call_is_normalised(outcome, family):
    outcome(
        _variant_values("[0, 1]"),
        check,
        {"family": family, "control": {"family": {"variant": 2}}},
    )


@pytest.mark.parametrize(
    "control,message",
    [
        pytest.param(None, None, id="control-none"),
        pytest.param({}, None, id="control-empty"),
        pytest.param([1], None, id="control-list"),
        pytest.param("text", None, id="control-text"),
        pytest.param({"family": None}, None, id="block-none"),
        pytest.param({"predictor": {}}, None, id="block-missing"),
        pytest.param({"family": "logit"}, NOT_A_DICT, id="block-text"),
        pytest.param({"family": [("link", "log")]}, NOT_A_DICT, id="block-list"),
        pytest.param({"family": _Dict()}, None, id="block-dict-subclass"),
    ],
)
def test_control_and_block_forms(outcome, control, message):
    outcome(message, check, {"control": control}, families=("binomial",))


# ---- variant ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "families,variant,message",
    [
        *[
            pytest.param(("binomial",), v, None, id=f"binomial-{v!r}")
            for v in (0, 1, True, "1", " 1 ", b"0", 1.7, -0.5)
        ],
        pytest.param(("binomial",), 2, _variant_values("[0, 1]"), id="binomial-2"),
        pytest.param(
            ("binomial",), -1, _variant_values("[0, 1]"), id="binomial-minus-1"
        ),
        *[
            pytest.param(("binomial",), v, VARIANT_NOT_INT, id=f"not-int-{i}")
            for i, v in enumerate([None, "x", "1.0", NAN, INF, [1]])
        ],
        pytest.param(("nbinomial",), 2, None, id="nbinomial-2"),
        pytest.param(("nbinomial",), 3, _variant_values("[0, 1, 2]"), id="nbinomial-3"),
        pytest.param(("nbinomial2",), 0, None, id="nbinomial2-0"),
        pytest.param(("nbinomial2",), 1, _variant_values("[0]"), id="nbinomial2-1"),
        pytest.param(
            ("nbinomial", "nbinomial2"), 2, _variant_values("[0]"), id="both-nbinomials"
        ),
        pytest.param(("weibull",), 1, None, id="weibull"),
    ],
)
def test_variant(outcome, families, variant, message):
    _run(outcome, message, families, {"variant": variant})


def test_variant_refusal_keeps_conversion_error():
    with pytest.raises(SafetyError) as ei:
        check({"control": {"family": {"variant": "1.0"}}}, families=("binomial",))
    assert isinstance(ei.value.__cause__, ValueError)


# ---- hyper ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "families,hyper,message",
    [
        pytest.param(
            ("nbinomial2",), [], HYPER_NOT_ALLOWED, id="nbinomial2-empty-list"
        ),
        pytest.param(("nbinomial2",), None, None, id="nbinomial2-none"),
        pytest.param(("nbinomial2", "gamma"), [], None, id="nbinomial2-with-gamma"),
        pytest.param(("gamma",), "loggamma", HYPER_FORM, id="text"),
        pytest.param(("gamma",), ({"prior": "loggamma"},), HYPER_FORM, id="tuple"),
        pytest.param(("gamma",), {"prec": {"prior": "loggamma"}}, None, id="dict"),
        pytest.param(("loglogisticsurv",), [{}], None, id="loglogisticsurv"),
    ],
)
def test_hyper(outcome, families, hyper, message):
    _run(outcome, message, families, {"hyper": hyper})


# ---- beta censoring value -------------------------------------------------------------


@pytest.mark.parametrize(
    "value,message",
    [
        *[
            pytest.param(v, None, id=f"ok-{v!r}")
            for v in (0, 0.0, -0.0, " 0.25 ", 0.4999, None)
        ],
        pytest.param(0.5, _censor_range("0.5"), id="half"),
        pytest.param(-0.1, _censor_range("-0.1"), id="negative"),
        pytest.param(1, _censor_range("1.0"), id="int-one"),
        pytest.param(True, _censor_range("1.0"), id="true"),
        pytest.param(b"1e-1", None, id="bytes"),
        # Not a number a censoring threshold can be.
        pytest.param(NAN, _censor_range("nan"), id="nan"),
        pytest.param("nan", _censor_range("nan"), id="nan-text"),
        pytest.param(INF, _censor_range("inf"), id="inf"),
        pytest.param(-INF, _censor_range("-inf"), id="minus-inf"),
        pytest.param("abc", CENSOR_NOT_NUMBER, id="text"),
        pytest.param([], CENSOR_NOT_NUMBER, id="list"),
    ],
)
def test_censor_value(outcome, value, message):
    _run(outcome, message, ("beta",), {"beta.censor.value": value})


def test_censor_value_errors():
    block = {"beta.censor.value": "abc"}
    with pytest.raises(SafetyError) as ei:
        check({"control": {"family": block}}, families=("beta",))
    assert isinstance(ei.value.__cause__, ValueError)
    # Too large for a double: the conversion's own error.
    with pytest.raises(OverflowError):
        check(
            {"control": {"family": {"beta.censor.value": 10**400}}}, families=("beta",)
        )


# ---- link sets -------------------------------------------------------------------------

LINK_SETS = {
    "beta": [
        "cauchit",
        "ccloglog",
        "cloglog",
        "default",
        "loga",
        "logit",
        "loglog",
        "probit",
    ],
    "exponential": ["default", "log"],
    "exponentialsurv": ["default", "log", "neglog"],
    "lognormal": ["default", "identity"],
    "lognormalsurv": ["default", "identity"],
    "logistic": ["default", "identity"],
    "sn": ["default", "identity"],
    "loglogistic": ["default", "log", "neglog"],
    "loglogisticsurv": ["default", "log", "neglog"],
    "weibull": ["default", "log", "neglog", "quantile"],
    "weibullsurv": ["default", "log", "neglog", "quantile"],
    "t": ["default", "identity"],
    "gaussian": ["cauchit", "default", "identity", "log", "loga", "logit", "logoffset"],
    "poisson": ["default", "log", "logoffset", "quantile"],
    "binomial": [
        "cauchit",
        "ccloglog",
        "cgevit",
        "cloglog",
        "default",
        "gevit",
        "log",
        "loga",
        "logit",
        "logitoffset",
        "loglog",
        "powerlogit",
        "pquantile",
        "probit",
        "quantile",
        "robit",
        "sn",
        "sslogit",
    ],
    "gamma": ["default", "log", "quantile"],
    "nbinomial": ["default", "log", "logoffset", "quantile"],
    "betabinomial": [
        "cauchit",
        "ccloglog",
        "cloglog",
        "default",
        "loga",
        "logit",
        "loglog",
        "probit",
        "robit",
        "sn",
    ],
    "gammasurv": ["default", "log", "neglog", "quantile"],
}


@pytest.mark.parametrize("family", LINK_SETS)
def test_link_set_per_likelihood(outcome, family):
    links = LINK_SETS[family]
    for link in links:
        _run(outcome, None, (family,), {"link": f" {link.upper()} "})
    _run(outcome, _link(family, links, "Bogus "), (family,), {"link": "Bogus "})


@pytest.mark.parametrize(
    "families,link,message",
    [
        pytest.param(
            ("poisson",),
            "Logit ",
            _link("poisson", LINK_SETS["poisson"], "Logit "),
            id="value-shown-as-typed",
        ),
        pytest.param(("poisson",), None, None, id="none"),
        pytest.param(("binomial",), {"model": "Probit"}, None, id="dict-model"),
        pytest.param(("binomial",), {"model": None}, None, id="dict-model-none"),
        pytest.param(("binomial",), {"other": 1}, None, id="dict-without-model"),
        pytest.param(
            ("binomial",),
            {"model": "xyz"},
            _link("binomial", LINK_SETS["binomial"], "{'model': 'xyz'}"),
            id="dict-bad",
        ),
        pytest.param(
            ("poisson",),
            "",
            _link("poisson", LINK_SETS["poisson"], ""),
            id="empty-text",
        ),
        pytest.param(
            ("exponential",),
            1,
            _link("exponential", "['default', 'log']", "1"),
            id="number",
        ),
        pytest.param(("xbinomial",), "probit", None, id="xbinomial-uses-binomial-set"),
        pytest.param(
            ("xbinomial",),
            "identity",
            _link("binomial", LINK_SETS["binomial"], "identity"),
            id="xbinomial-message",
        ),
        pytest.param(("nbinomial2",), "anything", None, id="nbinomial2-no-set"),
        pytest.param(
            ("poisson", "binomial"),
            "logit",
            _link("poisson", LINK_SETS["poisson"], "logit"),
            id="table-order-1",
        ),
        pytest.param(
            ("binomial", "poisson"),
            "probit",
            _link("poisson", LINK_SETS["poisson"], "probit"),
            id="table-order-2",
        ),
        pytest.param(("poisson", "binomial"), "log", None, id="in-both-sets"),
        pytest.param(
            ("loglogisticsurv",),
            "identity",
            _link("loglogisticsurv", LINK_SETS["loglogisticsurv"], "identity"),
            id="loglogisticsurv-own-set",
        ),
        pytest.param(
            ("gamma", "beta"),
            "logit",
            _link("gamma", LINK_SETS["gamma"], "logit"),
            id="beta-first-then-gamma",
        ),
    ],
)
def test_links(outcome, families, link, message):
    _run(outcome, message, families, {"link": link})


def test_links_normalised_through_the_module(monkeypatch):
    seen = []
    monkeypatch.setattr(
        _safety, "_normalize_link_value", lambda v: seen.append(v) or "nope"
    )
    block = {"link": "log"}
    with pytest.raises(SafetyError) as ei:
        check({"control": {"family": block}}, families=("poisson",))
    assert str(ei.value) == _link("poisson", LINK_SETS["poisson"], "log")
    assert seen == ["log"] and block == {"link": "log"}


def test_earlier_rules_come_first(outcome):
    # The variant is judged before hyper, hyper before the censoring value,
    # and all of them before the link.
    block = {"variant": 5, "hyper": "x", "link": "bogus"}
    outcome(
        _variant_values("[0, 1]"),
        check,
        {"control": {"family": block}},
        families=("binomial", "gamma"),
    )
    block = {"hyper": "x", "beta.censor.value": 2, "link": "bogus"}
    outcome(HYPER_FORM, check, {"control": {"family": block}}, families=("beta",))
    block = {"beta.censor.value": 2, "link": "bogus"}
    outcome(
        _censor_range("2.0"), check, {"control": {"family": block}}, families=("beta",)
    )
