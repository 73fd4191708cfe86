"""The control structure check and the compute block check."""

import copy

import numpy as np
import pytest
from travex._safety import SafetyError

from helpers.messages import safety_message as _msg
from helpers.messages import wrong_type
from travex import _safety


class _Dict(dict):
    pass


class _NoText:
    def __str__(self):
        raise LookupError("no text")


NOT_GAMMA = _msg("control.link is only allowed for gamma likelihoods.")
LINK_NOT_DICT = _msg("control.link configuration must be a dict.")
NO_MODEL = _msg("control.link['model'] must be specified.")
GAMMASURV_MODEL = _msg(
    "only 'log', 'neglog', or 'quantile' control.link model is allowed for gammasurv."
)
GAMMA_MODEL = _msg("only 'quantile' control.link model is allowed for gamma.")
NO_QUANTILE = _msg("control.link['quantile'] must be provided when model='quantile'.")
NOT_NUMERIC = _msg("quantile must be numeric.")
OUTSIDE = _msg("quantile must be in (0,1).")
OMBA_KEYS = "adaptive_max, control_vb, int.strategy, int_strategy, strategy"
VB_KEYS = (
    "emergency, enable, f_enable_limit, hessian_strategy, hessian_update, iter_max, "
    "strategy, verbose"
)
STRATEGIES = "adaptive, auto, gaussian, laplace, simplified.laplace"
INT_STRATEGIES = "auto, ccd, eb, grid, user, user.std"

G, GS, BOTH = ("gamma",), ("gammasurv",), ("gamma", "gammasurv")


def _q(model="quantile", **more):
    return {"model": model, **more}


def _fam(link, key="control.link"):
    return {"family": {key: link}}


# control, families, expected message (None: accepted)
CONTROLS = [
    pytest.param(None, (), None, id="none"),
    pytest.param({}, (), None, id="empty"),
    pytest.param(
        [("family", {})], (), _msg("'control' must be a dict when provided."), id="list"
    ),
    pytest.param(_Dict(fixed={}), (), None, id="dict-subclass"),
    pytest.param(
        {"foo": 1, "bar": 2, "family": {}},
        (),
        _msg("unsupported keys in 'control': bar, foo."),
        id="top-keys-sorted",
    ),
    pytest.param(
        {3: 1, "a": 1},
        (),
        _msg("unsupported keys in 'control': 3, a."),
        id="top-key-not-text",
    ),
    pytest.param(
        {
            k: {"any": 1}
            for k in [
                "compute",
                "fixed",
                "mode",
                "expert",
                "hazard",
                "lincomb",
                "update",
                "lp_scale",
                "pardiso",
                "krodel",
                "taucs",
                "numa",
                "only_hyperparam",
            ]
        },
        (),
        None,
        id="other-blocks-not-looked-into",
    ),
    pytest.param(
        {"family": [{}]},
        (),
        _msg("control['family'] must be a dict."),
        id="family-list",
    ),
    pytest.param({"family": None}, (), None, id="family-none"),
    pytest.param(
        {"family": {"link": "log", "variant": 1}}, (), None, id="family-other-keys"
    ),
    # the link configuration of the family block
    pytest.param(_fam({}), (), None, id="falsy-link-not-looked-at"),
    pytest.param(
        {"family": {"control.link": {}, "control_link": _q("log")}},
        G,
        GAMMA_MODEL,
        id="falsy-dotted-then-underscore",
    ),
    pytest.param(
        {"family": {"control.link": _q(quantile=0.5), "control_link": "junk"}},
        G,
        None,
        id="dotted-wins",
    ),
    pytest.param(_fam("junk"), ("poisson",), NOT_GAMMA, id="not-gamma-before-type"),
    pytest.param(_fam(_q(quantile=0.5)), (), NOT_GAMMA, id="no-families"),
    pytest.param(_fam("quantile"), G, LINK_NOT_DICT, id="link-text"),
    pytest.param(_fam({"quantile": 0.5}), G, NO_MODEL, id="no-model"),
    pytest.param(
        _fam(_q(" QuantilE ", quantile="0.25")), G, None, id="model-case-numeric-text"
    ),
    pytest.param(_fam(_q(quantile=b"0.25")), G, None, id="quantile-bytes"),
    pytest.param(_fam(_q(quantile=np.float32(0.5))), G, None, id="quantile-numpy"),
    pytest.param(_fam(_q("log")), G, GAMMA_MODEL, id="gamma-log"),
    pytest.param(_fam(_q()), G, NO_QUANTILE, id="no-quantile"),
    pytest.param(_fam(_q(quantile=None)), G, NO_QUANTILE, id="quantile-none"),
    *[
        pytest.param(_fam(_q(quantile=v)), G, OUTSIDE, id=f"outside-{v!r}")
        for v in [0, 1, True, float("nan"), -0.5, float("inf")]
    ],
    pytest.param(_fam(_q(quantile="half")), G, NOT_NUMERIC, id="quantile-word"),
    pytest.param(_fam(_q(quantile=[0.5])), G, NOT_NUMERIC, id="quantile-list"),
    pytest.param(_fam(_q("neglog")), BOTH, None, id="both-neglog"),
    pytest.param(_fam(_q(" LOG ")), GS, None, id="gammasurv-log"),
    pytest.param(_fam(_q("logit")), GS, GAMMASURV_MODEL, id="gammasurv-logit"),
    pytest.param(_fam(_q()), GS, NO_QUANTILE, id="gammasurv-quantile-needs-value"),
    # the predictor block
    pytest.param(
        {"predictor": [1]},
        (),
        _msg("control['predictor'] must be a dict."),
        id="predictor-list",
    ),
    pytest.param(
        {"predictor": {"compute": True, "link": ["any", 1]}},
        (),
        None,
        id="predictor-compute-link",
    ),
    *[
        pytest.param(
            {"predictor": {"compute": v}},
            (),
            _msg("control['predictor']['compute'] must be True/False."),
            id=f"compute-{i}",
        )
        for i, v in enumerate([1, 0, None, np.bool_(True), "True"])
    ],
    pytest.param(
        {"predictor": {"z": 1, "hyper": 2}},
        (),
        _msg("unsupported keys in control['predictor']: hyper, z."),
        id="predictor-keys",
    ),
    pytest.param(
        {"predictor": {"control.link": None}},
        G,
        LINK_NOT_DICT,
        id="predictor-link-none-gamma",
    ),
    pytest.param(
        {"predictor": {"control.link": None}},
        (),
        NOT_GAMMA,
        id="predictor-link-none-no-families",
    ),
    pytest.param(
        {"predictor": {"control.link": _q(quantile=0.5), "compute": False}},
        G,
        None,
        id="predictor-link-ok",
    ),
    pytest.param(
        {"predictor": {"control_link": _q(quantile=0.5)}},
        G,
        _msg("unsupported keys in control['predictor']: control_link."),
        id="predictor-underscore-refused-after-check",
    ),
    pytest.param(
        {"predictor": {"control_link": _q("log")}},
        G,
        GAMMA_MODEL,
        id="predictor-underscore-checked-first",
    ),
    # the omba block
    pytest.param({"omba": None}, (), None, id="omba-none"),
    pytest.param(
        {"omba": "x"},
        (),
        _msg("control['omba'] must be a dict when provided."),
        id="omba-text",
    ),
    pytest.param(
        {"omba": {"control.vb": {}}},
        (),
        _msg(
            f"control['omba'] currently supports only {OMBA_KEYS} overrides; "
            "found control.vb."
        ),
        id="omba-dotted-vb",
    ),
    pytest.param(
        {
            "omba": {
                "adaptive_max": ["any"],
                "strategy": "Simplified_Laplace",
                "int_strategy": " USER_STD ",
            }
        },
        (),
        None,
        id="omba-spellings",
    ),
    pytest.param(
        {"omba": {"strategy": "fast"}},
        (),
        _msg(f"control['omba']['strategy'] must be one of {STRATEGIES}; got 'fast'."),
        id="strategy-refused",
    ),
    pytest.param(
        {"omba": {"int_strategy": "bad"}},
        (),
        _msg(
            f"control['omba']['int.strategy'] must be one of {INT_STRATEGIES}; "
            "got 'bad'."
        ),
        id="int-strategy-underscore-named-dotted",
    ),
    pytest.param(
        {"omba": {"int.strategy": " Bad_One"}},
        (),
        _msg(
            f"control['omba']['int.strategy'] must be one of {INT_STRATEGIES}; "
            "got ' Bad_One'."
        ),
        id="caller-text-kept",
    ),
    pytest.param(
        {"omba": {"int.strategy": "grid", "int_strategy": "bad"}},
        (),
        None,
        id="dotted-wins-over-underscore",
    ),
    pytest.param(
        {"omba": {"int.strategy": None, "int_strategy": "bad"}},
        (),
        _msg(
            f"control['omba']['int.strategy'] must be one of {INT_STRATEGIES}; "
            "got 'bad'."
        ),
        id="dotted-none-falls-back",
    ),
    pytest.param(
        {"omba": {"control_vb": []}},
        (),
        _msg("control['omba']['control_vb'] must be a dict."),
        id="vb-list",
    ),
    pytest.param(
        {"omba": {"control_vb": {"x": 1, "enable": 1}}},
        (),
        _msg(f"control['omba']['control_vb'] supports only {VB_KEYS} keys; found x."),
        id="vb-keys",
    ),
    pytest.param(
        {
            "omba": {
                "control_vb": {
                    "strategy": "MEAN ",
                    "hessian_strategy": "Full",
                    "iter_max": "anything",
                }
            }
        },
        (),
        None,
        id="vb-ok",
    ),
    pytest.param(
        {"omba": {"control_vb": {"strategy": "mean_field"}}},
        (),
        _msg(
            "control['omba']['control_vb']['strategy'] must be 'mean' or 'variance'; "
            "got 'mean_field'."
        ),
        id="vb-strategy",
    ),
    pytest.param(
        {"omba": {"control_vb": {"hessian_strategy": "always"}}},
        (),
        _msg(
            "control['omba']['control_vb']['hessian_strategy'] must be one of "
            "'default', 'full', 'partial', 'diagonal'; got 'always'."
        ),
        id="vb-hessian",
    ),
    pytest.param(
        {"omba": {"control_vb": {"strategy": "bad"}, "strategy": "bad"}},
        (),
        _msg(
            "control['omba']['control_vb']['strategy'] must be 'mean' or 'variance'; "
            "got 'bad'."
        ),
        id="vb-before-strategy",
    ),
    pytest.param(
        {"predictor": {"compute": 1}, "omba": {"strategy": "bad"}},
        (),
        _msg("control['predictor']['compute'] must be True/False."),
        id="predictor-before-omba",
    ),
]


@pytest.mark.parametrize("control,families,message", CONTROLS)
def test_control_structure(outcome, control, families, message):
    kwargs = {"control": control}
    before = copy.deepcopy(kwargs)
    outcome(message, _safety.enforce_control_structure, kwargs, families)
    assert repr(kwargs) == repr(before)


def test_no_control_key():
    assert _safety.enforce_control_structure({"family": "gamma"}) is None


def test_quantile_refusal_keeps_its_cause():
    kwargs = {"control": _fam(_q(quantile="half"))}
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_control_structure(kwargs, G)
    assert isinstance(ei.value.__cause__, ValueError)


def test_strategy_without_text():
    kwargs = {"control": {"omba": {"strategy": _NoText()}}}
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_control_structure(kwargs)
    assert str(ei.value) == _msg("control['omba']['strategy'] must be a string.")
    assert isinstance(ei.value.__cause__, LookupError)


def test_vb_value_without_text_passes_its_error():
    kwargs = {"control": {"omba": {"control_vb": {"strategy": _NoText()}}}}
    with pytest.raises(LookupError):
        _safety.enforce_control_structure(kwargs)


@pytest.mark.parametrize(
    "families,message",
    [
        (["gamma"], wrong_type("families", "tuple", "list")),
        (None, wrong_type("families", "tuple", "NoneType")),
    ],
)
def test_families_must_be_a_tuple(families, message):
    with pytest.raises(TypeError) as ei:
        _safety.enforce_control_structure({}, families)
    assert str(ei.value) == message


# ---- the compute block ------------------------------------------------------------------

ALLOWED = "config, cpo, dic, mlik, po, return_marginals, waic"


class _Int(int):
    pass


def _switch(key):
    return _msg(f"control['compute']['{key}'] must be boolean.")


@pytest.mark.parametrize(
    "control,message",
    [
        pytest.param(None, None, id="no-control"),
        pytest.param({}, None, id="empty-control"),
        pytest.param([1, 2], None, id="control-list-left-to-structure-check"),
        pytest.param({"family": {}}, None, id="no-compute"),
        pytest.param({"compute": None}, None, id="compute-none"),
        pytest.param({"compute": {}}, None, id="compute-empty"),
        pytest.param(
            {"compute": [("dic", True)]},
            _msg("control['compute'] must be a dict if provided."),
            id="compute-list",
        ),
        pytest.param(_Dict(compute=_Dict(dic=True)), None, id="subclasses"),
        pytest.param(
            {
                "compute": {
                    "dic": True,
                    "cpo": 0,
                    "waic": 1,
                    "po": False,
                    "config": _Int(1),
                }
            },
            None,
            id="switches",
        ),
        pytest.param(
            {"compute": {"foo": 1, "dic": "bad"}},
            _msg(f"unsupported keys in control['compute']: foo. Allowed: {ALLOWED}."),
            id="keys-before-values",
        ),
        pytest.param(
            {"compute": {"b": 1, "a": 1}},
            _msg(f"unsupported keys in control['compute']: a, b. Allowed: {ALLOWED}."),
            id="keys-sorted",
        ),
        pytest.param({"compute": {"mlik": 1.0}}, _switch("mlik"), id="float"),
        pytest.param({"compute": {"po": None}}, _switch("po"), id="none"),
        pytest.param({"compute": {"config": "true"}}, _switch("config"), id="text"),
        pytest.param(
            {"compute": {"dic": np.bool_(True)}}, _switch("dic"), id="numpy-bool"
        ),
        pytest.param(
            {"compute": {"return_marginals": 2}}, _switch("return_marginals"), id="two"
        ),
    ],
)
def test_compute_section(outcome, control, message):
    kwargs = {"control": control}
    before = copy.deepcopy(kwargs)
    outcome(message, _safety.enforce_compute_section, kwargs)
    assert repr(kwargs) == repr(before)
