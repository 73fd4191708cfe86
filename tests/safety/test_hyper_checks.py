"""Family hyperparameter checks: the gaussian block and the six prior rules."""

import copy

import numpy as np
import pytest
from travex._safety import SafetyError

from helpers.messages import safety_message as _msg
from helpers.messages import wrong_type
from travex import _safety

NAN, INF = float("nan"), float("inf")


class _Dict(dict):
    pass


# ---- gaussian -------------------------------------------------------------------------

G_LIST = _msg("control['family']['hyper'] must be a list of dicts.")
G_ENTRY = _msg("entries within control['family']['hyper'] must be dicts.")
G_LOGGAMMA = _msg("loggamma prior requires two positive parameters (shape, rate).")
G_READ_ONLY = _msg("gaussian 'precoffset' prior is read-only (must remain 'none').")
G_PARAM = _msg("gaussian 'precoffset' does not accept custom 'param'.")
G_FIXED = _msg("gaussian 'precoffset' must stay 'fixed = True'.")


def _g_block_keys(keys):
    return _msg(f"unsupported keys in control['family'] for gaussian: {keys}.")


def _g_entry_keys(keys):
    return _msg(f"unsupported keys in gaussian hyper specification: {keys}.")


def _g_prior(prior):
    return _msg(
        f"unsupported prior '{prior}' for gaussian; allowed: loggamma, pc.prec."
    )


def _off(**fields):
    return {"id": "precoffset", **fields}


# the family block, then the expected message (None: accepted)
GAUSSIAN_BLOCKS = [
    pytest.param({"hyper": [], "link": "identity"}, _g_block_keys("link"), id="link"),
    pytest.param(
        {"variant": 1, "control.link": {}},
        _g_block_keys("control.link, variant"),
        id="two-keys-sorted",
    ),
    pytest.param({2: 1, "a": 1}, _g_block_keys("2, a"), id="key-not-text"),
    pytest.param({}, None, id="no-hyper"),
    *[
        pytest.param({"hyper": v}, None, id=f"hyper-false-{i}")
        for i, v in enumerate([None, [], (), 0, ""])
    ],
    pytest.param({"hyper": {"prior": "loggamma"}}, G_LIST, id="dict"),
    pytest.param({"hyper": "loggamma"}, G_LIST, id="text"),
    pytest.param(
        {"hyper": ({"prior": "pc.prec"}, {"prior": "loggamma", "param": [1, 5e-5]})},
        None,
        id="tuple-of-valid",
    ),
    pytest.param({"hyper": ["x"]}, G_ENTRY, id="entry-text"),
    pytest.param(
        {"hyper": [{"to_theta": "f"}]}, _g_entry_keys("to_theta"), id="to_theta"
    ),
    pytest.param(
        {"hyper": [{"hyperid": 1, "from.theta": 2}]},
        _g_entry_keys("from.theta, hyperid"),
        id="hyperid-dotted",
    ),
    pytest.param(
        {"hyper": [{"prior": " PC.Prec ", "initial": 4, "fixed": False}]},
        None,
        id="pc-prec-any-case",
    ),
    pytest.param(
        {"hyper": [{"prior": "Normal"}]}, _g_prior("Normal"), id="prior-quoted-as-given"
    ),
    pytest.param(
        {"hyper": [{"prior": " none "}]}, _g_prior(" none "), id="none-only-offset"
    ),
    pytest.param(
        {"hyper": [{"prior": "loggamma"}]}, G_LOGGAMMA, id="loggamma-no-param"
    ),
    *[
        pytest.param(
            {"hyper": [{"prior": "loggamma", "param": p}]},
            G_LOGGAMMA,
            id=f"loggamma-{i}",
        )
        for i, p in enumerate(
            [[1.0], [1.0, 0.0], [-1, 1], [1, NAN], [INF, 1], [1, 2, 3], 1.0]
        )
    ],
    pytest.param(
        {"hyper": [{"prior": "loggamma", "param": [1.0, 0.00005]}]},
        None,
        id="loggamma-ok",
    ),
    pytest.param(
        {"hyper": [{"prior": "loggamma", "param": ["1", "2"]}]},
        None,
        id="loggamma-numeric-text",
    ),
    pytest.param(
        {"hyper": [{"prior": "loggamma", "param": ["a", 1]}]},
        _msg("could not interpret 'param' as numeric values."),
        id="loggamma-not-numeric",
    ),
    pytest.param({"hyper": [_off()]}, None, id="offset-bare"),
    pytest.param(
        {"hyper": [_off(prior=" NONE ", param=[], fixed=True)]}, None, id="offset-none"
    ),
    pytest.param(
        {"hyper": [{"id": " PrecOffset ", "prior": "pc.prec"}]},
        G_READ_ONLY,
        id="offset-id-any-case",
    ),
    pytest.param(
        {"hyper": [_off(prior="loggamma", param=[1, 1])]},
        G_READ_ONLY,
        id="offset-loggamma",
    ),
    pytest.param(
        {"hyper": [_off(prior="gamma")]}, _g_prior("gamma"), id="offset-other-prior"
    ),
    pytest.param({"hyper": [_off(param=0)]}, None, id="offset-param-zero"),
    pytest.param({"hyper": [_off(param=[1])]}, G_PARAM, id="offset-param"),
    pytest.param({"hyper": [_off(fixed=False)]}, G_FIXED, id="offset-fixed-false"),
    pytest.param({"hyper": [_off(fixed=0)]}, G_FIXED, id="offset-fixed-zero"),
    # Flags are read one way throughout: the text "false" is false, "yes" true.
    pytest.param(
        {"hyper": [_off(fixed="false")]}, G_FIXED, id="offset-fixed-text-false"
    ),
    pytest.param({"hyper": [_off(fixed=" Yes ")]}, None, id="offset-fixed-text-yes"),
    pytest.param(
        {"hyper": [{"prior": "bad"}, {"x": 1}]}, _g_prior("bad"), id="first-fault-wins"
    ),
]


@pytest.mark.parametrize("block,message", GAUSSIAN_BLOCKS)
def test_gaussian_block(outcome, block, message):
    kwargs = {"family": " Gaussian ", "control": {"family": block}}
    before = copy.deepcopy(kwargs)
    outcome(message, _safety.enforce_gaussian_hyperstructure, kwargs)
    # The gaussian check only reads.
    assert repr(kwargs) == repr(before)


@pytest.mark.parametrize(
    "kwargs,families",
    [
        pytest.param(
            {"control": {"family": {"bad": 1}}}, ("poisson",), id="not-gaussian"
        ),
        pytest.param(
            {"family": "poisson", "control": {"family": {"bad": 1}}},
            None,
            id="not-gaussian-from-call",
        ),
        *[
            pytest.param({"control": c}, ("gaussian",), id=f"control-{i}")
            for i, c in enumerate(
                [None, {}, [1], {"family": None}, {"family": [{"bad": 1}]}]
            )
        ],
        pytest.param({}, ("gaussian",), id="no-control"),
    ],
)
def test_gaussian_not_looked_at(kwargs, families):
    assert _safety.enforce_gaussian_hyperstructure(kwargs, families=families) is None


def test_gaussian_families_used_as_given():
    # Names passed in are not normalised again.
    kwargs = {"control": {"family": {"bad": 1}}}
    assert (
        _safety.enforce_gaussian_hyperstructure(kwargs, families=["Gaussian"]) is None
    )


def test_gaussian_block_subclass_refused_on_entry():
    kwargs = {"control": {"family": _Dict(hyper=[])}}
    with pytest.raises(TypeError) as ei:
        _safety.enforce_gaussian_hyperstructure(kwargs, families=("gaussian",))
    assert str(ei.value) == (wrong_type("family_block", "dict", "_Dict"))


def test_gaussian_validator_read_through_module(monkeypatch):
    seen = []
    monkeypatch.setattr(_safety, "_validate_gaussian_family_block", seen.append)
    block = {"anything": 1}
    _safety.enforce_gaussian_hyperstructure(
        {"control": {"family": block}}, families=("gaussian",)
    )
    assert seen == [block] and seen[0] is block


# ---- the six prior rules ----------------------------------------------------------------


def _missing(what):
    return _msg(f"{what} hyperparameters require explicit 'prior'.")


def _only(what):
    return _msg(
        f"{what} hyperparameters currently support only 'loggamma' or 'pc.prec' prior."
    )


SN_PREC = _msg(
    "precision parameter for skew-normal supports only 'loggamma' or 'pc.prec' prior."
)
SN_SKEW = _msg("skew parameter for skew-normal supports only 'pc.sn' prior.")
T_PREC = _msg(
    "precision parameter for student-t supports only 'loggamma' or 'pc.prec' prior."
)
T_DOF = _msg("degrees-of-freedom parameter for student-t supports only 'pc.dof' prior.")
NO_NAMES = _msg(
    "provide hyperparameters as a list or map by known keys for this likelihood."
)

LG = {"prior": "loggamma", "param": [1, 0.00005]}
PC = {"prior": "pc.prec"}
FIXED = {"fixed": True, "initial": 4}

# check, families, hyper, expected message (None: accepted)
RULES = [
    pytest.param(
        "gamma",
        ("gamma",),
        [{"prior": " LogGamma ", "param": [1, 0.00005]}],
        None,
        id="gamma-any-case",
    ),
    pytest.param("gamma", ("gammasurv",), [PC], None, id="gammasurv"),
    pytest.param(
        "gamma",
        ("gamma",),
        [FIXED],
        _missing("gamma/gammasurv"),
        id="gamma-fixed-needs-prior",
    ),
    pytest.param(
        "gamma",
        ("gamma",),
        [{"prior": 1}],
        _only("gamma/gammasurv"),
        id="gamma-number-prior",
    ),
    pytest.param("gamma", ("gamma",), {"prec": PC}, None, id="gamma-map"),
    pytest.param("beta", ("beta",), LG, None, id="beta-single"),
    pytest.param("beta", ("beta",), [PC, LG], None, id="beta-list"),
    pytest.param("beta", ("beta",), {"prec": PC}, NO_NAMES, id="beta-map"),
    pytest.param(
        "beta", ("beta",), [{"prior": "pc.sn"}], _only("beta"), id="beta-prior"
    ),
    pytest.param(
        "logistic", ("logistic",), [{}], _missing("logistic"), id="logistic-missing"
    ),
    pytest.param(
        "logistic",
        ("logistic",),
        [{"prior": "gaussian"}],
        _only("logistic"),
        id="logistic-prior",
    ),
    pytest.param(
        "loglogistic", ("loglogisticsurv",), {"alpha": LG}, None, id="loglogistic-alpha"
    ),
    pytest.param(
        "loglogistic",
        ("loglogistic",),
        {"prec": LG},
        _msg("unsupported hyperparameter keys prec for this likelihood."),
        id="loglogistic-prec-unknown",
    ),
    pytest.param(
        "loglogistic",
        ("loglogistic",),
        [{"prior": "pc.dof"}],
        _only("loglogistic"),
        id="loglogistic-prior",
    ),
    pytest.param(
        "sn", ("sn",), {"prec": PC, "skew": {"prior": "PC.SN"}}, None, id="sn-map"
    ),
    # Entries of a list are named by position: precision, then skew.
    pytest.param(
        "sn", ("sn",), [PC, {"prior": "pc.sn"}], None, id="sn-list-by-position"
    ),
    pytest.param(
        "sn", ("sn",), [{"prior": "pc.sn"}, PC], SN_PREC, id="sn-list-swapped"
    ),
    pytest.param(
        "sn",
        ("sn",),
        [PC, {"prior": "pc.sn"}, {"prior": "pc.sn"}],
        SN_PREC,
        id="sn-list-beyond-names",
    ),
    pytest.param(
        "sn", ("sn",), {"prior": "pc.sn"}, SN_PREC, id="sn-single-is-precision"
    ),
    pytest.param("sn", ("sn",), {"skew": PC}, SN_SKEW, id="sn-skew-prior"),
    pytest.param("sn", ("sn",), [FIXED], None, id="sn-fixed-skipped"),
    pytest.param(
        "sn", ("sn",), [{"fixed": False}], _missing("skew-normal"), id="sn-not-fixed"
    ),
    pytest.param(
        "t", ("t",), {"prec": LG, "dof": {"prior": "pc.dof"}}, None, id="t-map"
    ),
    pytest.param("t", ("t",), [LG, {"prior": "pc.dof"}], None, id="t-list-by-position"),
    pytest.param("t", ("t",), [{"prior": "pc.dof"}, LG], T_PREC, id="t-list-swapped"),
    pytest.param(
        "t", ("t",), {"dof": {"prior": " PCDOF"}}, None, id="t-pcdof-any-case"
    ),
    pytest.param("t", ("t",), {"dof": LG}, T_DOF, id="t-dof-prior"),
    pytest.param("t", ("t",), {"prec": {"prior": "pc.dof"}}, T_PREC, id="t-prec-prior"),
    pytest.param("t", ("t",), [{"fixed": "yes"}], None, id="t-fixed-text-yes"),
    pytest.param(
        "t", ("t",), [{"fixed": "nope"}], _missing("student-t"), id="t-fixed-text-no"
    ),
    pytest.param(
        "t", ("t",), [{"fixed": None}], _missing("student-t"), id="t-fixed-none"
    ),
    pytest.param("t", ("t",), [PC, {"prior": "x"}, {}], T_DOF, id="t-first-fault-wins"),
]


def _check(name):
    return getattr(_safety, f"enforce_{name}_hyperstructure")


@pytest.mark.parametrize("name,families,hyper,message", RULES)
def test_prior_rules(outcome, name, families, hyper, message):
    outcome(
        message,
        _check(name),
        {"control": {"family": {"hyper": hyper}}},
        families=families,
    )


@pytest.mark.parametrize(
    "name,trigger",
    [
        ("gamma", "gamma"),
        ("beta", "beta"),
        ("logistic", "logistic"),
        ("loglogistic", "loglogistic"),
        ("sn", "sn"),
        ("t", "t"),
    ],
)
def test_other_likelihoods_leave_hyper_alone(name, trigger):
    hyper = {"prior": "bad"}
    kwargs = {"family": "poisson", "control": {"family": {"hyper": hyper}}}
    assert _check(name)(kwargs) is None
    assert kwargs["control"]["family"]["hyper"] is hyper
    # Named in the call's own family, with capitals and blanks, the check runs.
    kwargs["family"] = [f" {trigger.upper()} "]
    with pytest.raises(SafetyError):
        _check(name)(kwargs)


@pytest.mark.parametrize(
    "control",
    [
        None,
        {},
        [1],
        {"family": None},
        {"family": {}},
        {"family": {"hyper": None}},
        {"family": {"hyper": []}},
    ],
)
def test_nothing_to_check(control):
    assert (
        _safety.enforce_t_hyperstructure({"control": control}, families=("t",)) is None
    )


def test_rewrite_stays_after_refusal():
    entry = {"prior": "bad"}
    block = {"hyper": entry}
    with pytest.raises(SafetyError):
        _safety.enforce_gamma_hyperstructure(
            {"control": {"family": block}}, families=("gamma",)
        )
    assert block["hyper"] == [entry] and block["hyper"][0] is not entry


def test_later_check_sees_earlier_rewrite():
    # sn stores the single entry as a list; t then names it by position: precision.
    kwargs = {"family": ["sn", "t"], "control": {"family": {"hyper": dict(LG)}}}
    assert _safety.enforce_sn_hyperstructure(kwargs) is None
    assert kwargs["control"]["family"]["hyper"] == [LG]
    assert _safety.enforce_t_hyperstructure(kwargs) is None


def test_fixed_flag_read_through_module(monkeypatch):
    monkeypatch.setattr(_safety, "_is_truthy", lambda v: v == "on-duty")
    kwargs = {"control": {"family": {"hyper": [{"fixed": "on-duty"}]}}}
    assert _safety.enforce_t_hyperstructure(kwargs, families=("t",)) is None


def test_fixed_flag_errors_pass_through():
    kwargs = {"control": {"family": {"hyper": [{"fixed": np.array([1, 0])}]}}}
    with pytest.raises(ValueError):
        _safety.enforce_sn_hyperstructure(kwargs, families=("sn",))


def test_family_block_subclass_refused_on_entry():
    kwargs = {"control": {"family": _Dict(hyper=[PC])}}
    with pytest.raises(TypeError) as ei:
        _safety.enforce_beta_hyperstructure(kwargs, families=("beta",))
    assert str(ei.value) == wrong_type("family_block", "dict", "_Dict")
