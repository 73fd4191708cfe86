"""Hyper entry normalisation: the three accepted forms, the write-back, the refusals."""

import copy

import pytest
from travex._safety import SafetyError

from helpers.messages import safety_message, wrong_type
from travex import _safety

ABSENT = object()
NOT_DICTS = safety_message(
    "hyperparameter entries must be dicts (with 'prior', 'param', etc.)."
)
NO_NAMES = safety_message(
    "provide hyperparameters as a list or map by known keys for this likelihood."
)
WRONG_TYPE = safety_message(
    "control['family']['hyper'] must be a list or dict when overriding hyperparameters."
)


def _unknown(keys):
    return safety_message(
        f"unsupported hyperparameter keys {keys} for this likelihood."
    )


class _Entry(dict):
    pass


class _Entries(list):
    pass


LOGGAMMA = {"prior": "loggamma", "param": [1, 0.01]}
PC = {"prior": "pc.prec"}
SN = {"prior": "pc.sn"}


# hyper, allowed_names, returned pairs, what the block then holds under "hyper"
@pytest.mark.parametrize(
    "hyper,names,pairs,stored",
    [
        pytest.param(ABSENT, ["prec"], [], ABSENT, id="absent-stays-absent"),
        pytest.param(None, ["prec"], [], None, id="none-kept"),
        pytest.param([], None, [], [], id="empty-list"),
        pytest.param(
            [LOGGAMMA, PC],
            ["prec"],
            [(None, LOGGAMMA), (None, PC)],
            [LOGGAMMA, PC],
            id="list-unnamed",
        ),
        pytest.param(
            _Entries([_Entry(PC)]), None, [(None, PC)], [PC], id="list-subclasses"
        ),
        pytest.param(
            LOGGAMMA,
            ["prec", "skew"],
            [("prec", LOGGAMMA)],
            [LOGGAMMA],
            id="single-entry-first-name",
        ),
        pytest.param(PC, None, [(None, PC)], [PC], id="single-entry-no-names"),
        pytest.param(PC, [], [(None, PC)], [PC], id="single-entry-empty-names"),
        pytest.param(
            {"prior": "pc.prec", "prec": {"x": 1}},
            ["prec"],
            [("prec", {"prior": "pc.prec", "prec": {"x": 1}})],
            [{"prior": "pc.prec", "prec": {"x": 1}}],
            id="one-base-field-is-enough",
        ),
        pytest.param(
            {"skew": SN, "prec": PC},
            ["prec", "skew"],
            [("prec", PC), ("skew", SN)],
            {"prec": PC, "skew": SN},
            id="map-in-allowed-order",
        ),
        pytest.param(
            {"skew": SN},
            ["prec", "skew"],
            [("skew", SN)],
            {"skew": SN},
            id="map-missing-name-skipped",
        ),
        pytest.param({}, ["prec"], [], {}, id="empty-map-with-names"),
    ],
)
def test_accepted_forms(hyper, names, pairs, stored):
    block = {"link": "x"} if hyper is ABSENT else {"hyper": hyper, "link": "x"}
    original = copy.deepcopy(hyper)
    got = _safety._normalize_hyper_entries(block, allowed_names=names)
    assert got == pairs
    assert all(type(p) is tuple and type(p[1]) is dict for p in got)
    if stored is ABSENT:
        assert "hyper" not in block
    else:
        assert block["hyper"] == stored
        assert type(block["hyper"]) is type(stored)
        if isinstance(stored, dict):
            assert list(block["hyper"]) == list(stored)
    assert block["link"] == "x"
    if hyper is not ABSENT:
        assert hyper == original


def test_entries_are_new_dicts_shared_by_result_and_block():
    entry = {"prior": "loggamma"}
    block = {"hyper": [entry]}
    ((_, copy_),) = _safety._normalize_hyper_entries(block)
    assert copy_ is not entry and block["hyper"][0] is copy_
    copy_["prior"] = "changed"
    assert entry == {"prior": "loggamma"}


def test_second_run_reads_the_stored_list():
    block = {"hyper": {"prior": "loggamma"}}
    assert (
        _safety._normalize_hyper_entries(block, allowed_names=["prec"])[0][0] == "prec"
    )
    assert _safety._normalize_hyper_entries(block, allowed_names=["prec"])[0][0] is None
    mapped = {"hyper": {"prec": PC}}
    _safety._normalize_hyper_entries(mapped, allowed_names=["prec"])
    assert _safety._normalize_hyper_entries(mapped, allowed_names=["prec"]) == [
        ("prec", PC)
    ]


@pytest.mark.parametrize(
    "hyper,names,message",
    [
        pytest.param([PC, "loggamma"], None, NOT_DICTS, id="list-item-text"),
        pytest.param({"prec": "loggamma"}, ["prec"], NOT_DICTS, id="map-value-text"),
        pytest.param({}, None, NO_NAMES, id="empty-map-no-names"),
        pytest.param({"prec": PC}, None, NO_NAMES, id="map-no-names"),
        pytest.param({"prec": PC}, [], NO_NAMES, id="map-empty-names"),
        pytest.param(
            {"to.theta": "f"},
            ["prec"],
            _unknown("to.theta"),
            id="dotted-field-is-a-name",
        ),
        pytest.param({"to.theta": "f"}, None, NO_NAMES, id="dotted-field-no-names"),
        pytest.param(
            {"zeta": 1, "alpha": 2, "prec": PC},
            ["prec"],
            _unknown("alpha, zeta"),
            id="unknown-before-values",
        ),
        pytest.param({1: PC, "b": PC}, ["prec"], _unknown("1, b"), id="key-not-text"),
        pytest.param((PC,), ["prec"], WRONG_TYPE, id="tuple"),
        pytest.param("loggamma", ["prec"], WRONG_TYPE, id="text"),
        pytest.param(False, ["prec"], WRONG_TYPE, id="false"),
    ],
)
def test_refusals_leave_the_block_unchanged(hyper, names, message):
    block = {"hyper": hyper}
    with pytest.raises(SafetyError) as ei:
        _safety._normalize_hyper_entries(block, allowed_names=names)
    assert str(ei.value) == message
    assert block["hyper"] is hyper


def test_dict_subclass_block_refused():
    with pytest.raises(TypeError) as ei:
        _safety._normalize_hyper_entries(_Entry(hyper=[]))
    assert str(ei.value) == wrong_type("family_block", "dict", "_Entry")
