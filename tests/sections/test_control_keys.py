"""Control default tables and the normalisation of control keys."""

import re

import numpy as np
import pytest

from helpers.messages import wrong_type
from helpers.subproc import outcome_in_child
from travex import sections
from travex.control_defaults import control_omba, control_vb

NORMALISE = [
    pytest.param(None, {}, id="none"),
    pytest.param({}, {}, id="empty"),
    pytest.param(
        {"__control__": True, "int.strategy": "eb"},
        {"int_strategy": "eb"},
        id="control-marker-dropped",
    ),
    pytest.param({"diff.log.dens": 1}, {"diff_logdens": 1}, id="alias"),
    pytest.param(
        {"diff.log.dens": 1, "diff.logdens": 2},
        {"diff_logdens": 2},
        id="alias-later-wins",
    ),
    pytest.param(
        {"stupid.search": True, "h": 0.1},
        {"stupid_search": True, "h": 0.1},
        id="dots-to-underscores",
    ),
    # The later value lands at the first key's position.
    pytest.param(
        {"a.b": 1, "c": 2, "a_b": 3},
        {"a_b": 3, "c": 2},
        id="later-value-first-position",
    ),
    pytest.param(
        {
            "control.vb": {"iter.max": 10},
            "control_vb": {"iter_max": 20, "hessian.strategy": "full"},
        },
        {"control_vb": {"iter_max": 20, "hessian_strategy": "full"}},
        id="vb-blocks-merged",
    ),
    pytest.param({"control.vb": "auto"}, {"control_vb": "auto"}, id="vb-text"),
    pytest.param(
        {"control.vb": {"iter.max": 1}, "control_vb": None},
        {"control_vb": None},
        id="vb-none-replaces",
    ),
]


@pytest.mark.parametrize("spec,expected", NORMALISE)
def test_normalize_omba(spec, expected):
    out = sections._normalize_control_omba_dict(spec)
    assert out == expected
    assert list(out) == list(expected)


def test_normalize_omba_keeps_user_objects_and_copies_vb():
    limit = [30, 25, 1024, 768]
    vb = {"__control__": 1, "f.enable.limit": limit}
    out = sections._normalize_control_omba_dict({"control_vb": vb})
    assert out == {"control_vb": {"f_enable_limit": limit}}
    assert out["control_vb"]["f_enable_limit"] is limit
    assert vb == {"__control__": 1, "f.enable.limit": limit}


def test_normalize_omba_accepts_dict_subclass_vb_block():
    class Block(dict):
        pass

    out = sections._normalize_control_omba_dict({"control.vb": Block({"iter.max": 3})})
    assert out == {"control_vb": {"iter_max": 3}}
    assert type(out["control_vb"]) is dict


@pytest.mark.parametrize(
    "spec,expected",
    [
        pytest.param(None, {}, id="none"),
        pytest.param({}, {}, id="empty"),
        pytest.param(
            {"__control__": 0, "hessian.update": 2, "iter.max": 5, "x.y": 1},
            {"hessian_update": 2, "iter_max": 5, "x_y": 1},
            id="control-marker-dropped",
        ),
        pytest.param({"inner": {"a.b": 1}}, {"inner": {"a.b": 1}}, id="nested-kept"),
    ],
)
def test_normalize_vb(spec, expected):
    assert sections._normalize_control_vb_dict(spec) == expected


@pytest.mark.parametrize(
    "call,error,message",
    [
        pytest.param(
            lambda: sections._normalize_control_omba_dict({1: 2}),
            TypeError,
            wrong_type("key", "str", "int"),
            id="key-int",
        ),
        pytest.param(
            lambda: sections._normalize_control_vb_dict([]),
            TypeError,
            wrong_type("spec", "dict", "list"),
            id="vb-spec-list",
        ),
        pytest.param(
            lambda: sections._normalize_control_omba_dict(
                {"control_vb": "auto", "control.vb": {"a": 1}}
            ),
            AttributeError,
            "'str' object has no attribute 'update'",
            id="vb-text-then-block",
        ),
    ],
)
def test_normalize_errors(call, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        call()


def test_normalisers_read_module_names(monkeypatch):
    monkeypatch.setattr(sections, "_CONTROL_VB_KEY_ALIASES", {"iter.max": "cap"})
    assert sections._normalize_control_vb_dict({"iter.max": 1}) == {"cap": 1}
    monkeypatch.setattr(sections, "_key_to_underscore", lambda k, a: k.upper())
    assert sections._normalize_control_omba_dict({"a.b": 1}) == {"A.B": 1}


# A key whose comparison empties the dict it sits in, inserted last.
_CLEARING_KEY = """
from travex import sections
class Key(str):
    __hash__ = str.__hash__
    def __eq__(self, other):
        spec.clear()
        return str.__eq__(self, other)
"""


@pytest.mark.parametrize(
    "setup,expected",
    [
        pytest.param(
            "spec = {Key('iter.max'): 5}\nsections._normalize_control_vb_dict(spec)",
            "TypeError: Argument 'key' has incorrect type (expected str, got Key)",
            id="vb",
        ),
        pytest.param(
            "spec = {'h': 0.1, Key('int.strategy'): 'auto'}\n"
            "sections._normalize_control_omba_dict(spec)",
            "TypeError: Argument 'key' has incorrect type (expected str, got Key)",
            id="omba",
        ),
        # The entries are those the dict held when the walk began.
        pytest.param(
            "sections._key_to_underscore = lambda k, a: str(k)\n"
            "spec = {'h': 0.1, Key('iter.max'): 5}\n"
            "print(sections._normalize_control_vb_dict(spec), spec)",
            "{'h': 0.1, 'iter.max': 5} {}\nok",
            id="vb-key-kept",
        ),
    ],
)
def test_normalisers_survive_a_key_that_empties_the_dict(setup, expected):
    assert outcome_in_child(_CLEARING_KEY + setup) == expected


@pytest.mark.parametrize(
    "key,aliases,expected",
    [
        pytest.param("opt.num.threads", {}, "opt_num_threads", id="opt-num-threads"),
        pytest.param("diff.log.dens", None, "diff_logdens", id="alias"),
        pytest.param("plain", {}, "plain", id="plain"),
        pytest.param("k", {"k": None}, None, id="alias-to-none"),
    ],
)
def test_key_to_underscore(key, aliases, expected):
    aliases = sections._CONTROL_OMBA_KEY_ALIASES if aliases is None else aliases
    assert sections._key_to_underscore(key, aliases) == expected


def test_key_to_underscore_refuses_non_text_alias():
    with pytest.raises(TypeError) as info:
        sections._key_to_underscore("k", {"k": 1})
    assert str(info.value) == "Expected str, got int"


def test_alias_tables():
    omba = sections._CONTROL_OMBA_KEY_ALIASES
    assert len(omba) == 34 and len(sections._CONTROL_VB_KEY_ALIASES) == 4
    assert list(omba)[:2] == ["diff.log.dens", "print.joint.hyper"]
    assert list(omba)[-1] == "cpo.diff"
    odd = {k: v for k, v in omba.items() if v != k.replace(".", "_")}
    assert odd == {"diff.log.dens": "diff_logdens"}
    assert list(sections._CONTROL_VB_KEY_ALIASES.items()) == [
        ("f.enable.limit", "f_enable_limit"),
        ("iter.max", "iter_max"),
        ("hessian.update", "hessian_update"),
        ("hessian.strategy", "hessian_strategy"),
    ]


def test_package_defaults_normalise_to_underscore_keys():
    out = sections._normalize_control_omba_dict(control_omba())
    assert all("." not in k for k in out)
    assert out["diff_logdens"] == 6
    assert sections._normalize_control_vb_dict(control_vb())["iter_max"] == 25


def test_default_tables_are_new_each_call():
    assert sections.omba_set_control_fixed_default() == {
        "mean": 0.0,
        "prec": 0.001,
        "mean.intercept": 0.0,
        "prec.intercept": 0.0,
    }
    a = sections.omba_set_control_family_default()["cenpoisson.I"]
    b = sections.omba_set_control_family_default()["cenpoisson.I"]
    a[0] = 5
    assert b.tolist() == [0, 0] and b.dtype == np.array([0]).dtype
    omba = sections.omba_set_control_omba_default()
    assert omba == {
        "control.vb": {
            "strategy": ["default", "diag", "full"],
            "hessian.strategy": ["default", "always", "periodic"],
        }
    }
    omba["control.vb"]["strategy"].clear()
    assert sections.omba_set_control_omba_default()["control.vb"]["strategy"] == [
        "default",
        "diag",
        "full",
    ]
    assert sections.omba_set_control_compute_default() == {
        "control.gcpo": {"strategy": ["single", "joint"]}
    }
