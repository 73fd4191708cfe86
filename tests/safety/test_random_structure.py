"""The random-effect block: its forms, SPDE entries, models, keys and ids, the
clinear, z, seasonal, ar and generic rules, hyperparameters, and the write-back."""

import copy
import json
import sys

import numpy as np
import pytest
import scipy.sparse as sparse
from travex._safety import SafetyError

from helpers.messages import safety_message as _msg
from helpers.subproc import run_python
from travex import _safety

NAN, INF = float("nan"), float("inf")
LG = {"prior": "loggamma", "param": [1, 5e-5]}


def _check(block, outcome, message):
    kwargs = {"model": {"random": block}}
    outcome(message, _safety.enforce_random_structure, kwargs)
    return kwargs["model"]["random"]


class _Dict(dict):
    pass


class _List(list):
    pass


class _Array(np.ndarray):
    pass


class SPDE2PcMatern:
    """Stands in for the SPDE model object, which is known by its class name."""


class _RenamedSpde(SPDE2PcMatern):
    def __str__(self):
        return "spde"


# ---- forms, SPDE entries, models, keys and ids -----------------------------------------

NOT_DICTS = _msg("random effect specifications must be dicts.")
EMPTY = _msg("empty random-effect specification is not allowed.")
SPDE_NO_ID = _msg("SPDE random effects require an 'id' key.")
SPDE_NO_A = _msg("SPDE random effects require an 'A.local' projection matrix.")
SPDE_A = _msg("SPDE 'A.local' must be a 2D array or sparse matrix.")
MODEL = _msg(
    "random effects currently support only model in ar, ar1, besag, bym2, clinear, "
    "generic0, generic1, generic2, iid, iidkd, linear, rw1, rw2, seasonal, z."
)
NO_ID = _msg(
    "random effects must include an 'id' (or 'covariate' for linear/clinear models)."
)
IID_KEYS = "constr, diagonal, fixed, hyper, id, initial, model, n"
LINEAR_KEYS = "covariate, diagonal, id, mean.linear, model, prec.linear"


def _spde_keys(found):
    return _msg(
        "SPDE random effects only allow keys {id, model, A.local}; found unexpected: "
        f"{found}."
    )


def _unknown(found, model, allowed):
    return _msg(
        f"unknown key(s) {found} for '{model}' random effect. Allowed keys: {allowed}."
    )


def _spde(**keys):
    return {"model": SPDE2PcMatern(), "A.local": np.zeros((2, 3)), **keys}


# the random block, then the expected message (None: accepted)
FRAME = [
    pytest.param([], EMPTY, id="empty-list"),
    pytest.param((), EMPTY, id="empty-tuple"),
    pytest.param({}, EMPTY, id="empty-map"),
    pytest.param("iid", NOT_DICTS, id="text-block"),
    pytest.param({"iid"}, NOT_DICTS, id="set-block"),
    pytest.param([{"model": "iid", "id": "a"}, 3], NOT_DICTS, id="list-item-not-dict"),
    pytest.param({"x": [("model", "iid")]}, NOT_DICTS, id="map-value-not-dict"),
    pytest.param(_List([_Dict(model="iid", id="a")]), None, id="subclasses"),
    pytest.param({"model": "iid"}, NO_ID, id="single-entry-without-id"),
    pytest.param([{"model": "iid", "id": 0}], NO_ID, id="id-zero"),
    pytest.param([{"model": "iid", "id": ""}], NO_ID, id="id-empty"),
    pytest.param([{"model": "iid", "id": None}], NO_ID, id="id-none-in-list"),
    pytest.param(
        [{"model": "iid", "covariate": "x"}],
        _unknown("covariate", "iid", IID_KEYS),
        id="iid-with-covariate",
    ),
    pytest.param(
        [{"model": "iid", "id": "a", "Hyper": []}],
        _unknown("Hyper", "iid", IID_KEYS),
        id="key-case-matters",
    ),
    pytest.param(
        [{"model": "linear", "covariate": "x", "hyper": [], "mean.lin": 0}],
        _unknown("hyper, mean.lin", "linear", LINEAR_KEYS),
        id="linear-keys-sorted",
    ),
    pytest.param(
        [{"model": "z", "id": "a", "Z": [[1]], "b": 1, "A": 2, "_c": 3}],
        _unknown(
            "A, _c, b",
            "z",
            "Cmatrix, Z, constr, diagonal, extraconstr, hyper, id, model, precision",
        ),
        id="sorted-by-character-code",
    ),
    pytest.param(
        [{"model": "besag", "id": "a", "extraconstr": {}}],
        _unknown(
            "extraconstr",
            "besag",
            "adjust.for.con.comp, compute, constr, "
            "control.group, diagonal, graph, group, hyper, id, model, n, ngroup, "
            "nrep, rankdef, replicate, scale.model, values, vb.correct",
        ),
        id="besag-no-extraconstr",
    ),
    pytest.param(
        [{"model": "bym2", "id": "a", "adjust.for.con.comp": True}],
        _unknown(
            "adjust.for.con.comp",
            "bym2",
            "compute, constr, control.group, "
            "diagonal, extraconstr, graph, group, hyper, id, model, n, ngroup, "
            "nrep, rankdef, replicate, scale.model, values, vb.correct",
        ),
        id="bym2-no-adjust",
    ),
    pytest.param(
        [{"model": "iid", "id": "a", "__spde_object__": False}],
        _unknown("__spde_object__", "iid", IID_KEYS),
        id="false-spde-mark-is-a-key",
    ),
    pytest.param([{"id": "a"}], MODEL, id="model-missing"),
    pytest.param([{"model": None, "id": "a"}], MODEL, id="model-none"),
    pytest.param([{"model": "generic", "id": "a"}], MODEL, id="generic-not-a-model"),
    pytest.param([{"model": "spde", "id": "a"}], MODEL, id="spde-text-not-spde"),
    pytest.param(
        [{"model": _RenamedSpde(), "id": "a", "A.local": np.zeros((2, 2))}],
        MODEL,
        id="spde-subclass-under-other-name",
    ),
    # SPDE entries
    pytest.param([_spde(id="s")], None, id="spde"),
    pytest.param([_spde(id=None)], None, id="spde-id-none-is-present"),
    pytest.param([_spde()], SPDE_NO_ID, id="spde-without-id"),
    pytest.param({"s": _spde()}, None, id="spde-map-label-is-id"),
    pytest.param(
        [{"model": "x", "__spde_object__": 1, "id": "s", "A.local": np.eye(2)}],
        None,
        id="spde-by-mark",
    ),
    pytest.param(
        [_spde(id="s", hyper=[], n=2)], _spde_keys("hyper, n"), id="spde-extra-keys"
    ),
    pytest.param(
        [{"model": SPDE2PcMatern(), "id": "s"}], SPDE_NO_A, id="spde-without-a"
    ),
    pytest.param([_spde(id="s", **{"A.local": None})], SPDE_A, id="spde-a-none"),
    pytest.param(
        [_spde(id="s", **{"A.local": [[1, 2], [3, 4]]})], SPDE_A, id="spde-a-list"
    ),
    pytest.param([_spde(id="s", **{"A.local": np.zeros(3)})], SPDE_A, id="spde-a-1d"),
    pytest.param(
        [_spde(id="s", **{"A.local": np.zeros((1, 2, 3))})], SPDE_A, id="spde-a-3d"
    ),
    pytest.param(
        [_spde(id="s", **{"A.local": np.eye(2).view(_Array)})],
        None,
        id="spde-a-array-subclass",
    ),
    pytest.param(
        [_spde(id="s", **{"A.local": sparse.csr_matrix((4, 3))})],
        None,
        id="spde-a-sparse",
    ),
    pytest.param(
        [{"model": "bad", "id": "a"}, _spde()], SPDE_NO_ID, id="spde-pass-before-models"
    ),
]


@pytest.mark.parametrize("block,message", FRAME)
def test_frame(outcome, block, message):
    _check(block, outcome, message)


def _calls_with(block):
    return [
        pytest.param({"model": {"random": block}}, "model", id="model"),
        pytest.param(
            {"model": {}, "formula": {"random": block}},
            "formula",
            id="falsy-model-then-formula",
        ),
        pytest.param(
            {"formula": _Dict(random=block)}, "formula", id="formula-dict-subclass"
        ),
    ]


@pytest.mark.parametrize("kwargs,where", _calls_with([{"model": "iid", "id": "a"}]))
def test_block_found_and_replaced(kwargs, where):
    _safety.enforce_random_structure(kwargs)
    assert kwargs[where]["random"] == [{"model": "iid", "id": "a"}]


@pytest.mark.parametrize(
    "kwargs",
    [
        pytest.param({}, id="no-model"),
        pytest.param(
            {"model": "y ~ x", "formula": {"random": 1}}, id="model-text-wins"
        ),
        pytest.param({"model": {"random": None}}, id="random-none"),
        pytest.param({"model": {"fixed": 1}}, id="random-absent"),
    ],
)
def test_nothing_to_check(kwargs):
    before = copy.deepcopy(kwargs)
    assert _safety.enforce_random_structure(kwargs) is None
    assert kwargs == before


# the random block, then the entries the caller's model holds afterwards
NORMALISED = [
    pytest.param(
        {"model": "iid", "id": "x"},
        [{"model": "iid", "id": "x"}],
        id="single-entry-becomes-list",
    ),
    pytest.param(
        {"x": {"model": " IID "}},
        [{"model": "iid", "id": "x"}],
        id="name-normalised-label-as-id",
    ),
    pytest.param(
        {"x": {"model": "iid", "id": None}},
        [{"model": "iid", "id": "x"}],
        id="label-fills-none-id",
    ),
    pytest.param(
        {"x": {"model": "linear", "covariate": "c"}},
        [{"model": "linear", "covariate": "c", "id": "c"}],
        id="covariate-before-label",
    ),
    pytest.param(
        ({"model": "Linear", "covariate": "c", "mean.linear": "abc"},),
        [{"model": "linear", "covariate": "c", "mean.linear": "abc", "id": "c"}],
        id="covariate-as-id",
    ),
    pytest.param(
        [{"model": "clinear", "id": 0, "covariate": "c"}],
        [{"model": "clinear", "id": 0, "covariate": "c"}],
        id="existing-id-kept",
    ),
    pytest.param(
        [{"model": "ar1", "id": "t", "hyper": {"rho": {"prior": "normal"}}}],
        [{"model": "ar1", "id": "t", "hyper": [{}, {"prior": "normal"}]}],
        id="hyper-by-name-positional",
    ),
    pytest.param(
        [{"model": "x", "__spde_object__": "yes", "id": "s", "A.local": np.eye(2)}],
        [{"model": "x", "__spde_object__": True, "id": "s", "A.local": np.eye(2)}],
        id="spde-mark-set-model-kept",
    ),
]


def _same(got, expected):
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert type(g) is dict and list(g) == list(e)
        for key in e:
            if isinstance(e[key], np.ndarray):
                assert np.array_equal(g[key], e[key])
            else:
                assert g[key] == e[key]


@pytest.mark.parametrize("block,expected", NORMALISED)
def test_normalised_form(outcome, block, expected):
    before = copy.deepcopy(block)
    got = _check(block, outcome, None)
    _same(got, expected)
    assert type(got) is list and got is not block
    # the caller's own entries are untouched
    assert repr(block) == repr(before)


def test_copies_share_values_but_not_entries(outcome):
    hyper = [{"prior": "loggamma"}]
    entry = {"model": "iid", "id": "a", "hyper": hyper, "constr": [1, 2]}
    got = _check([entry], outcome, None)
    assert got[0] is not entry and got[0]["constr"] is entry["constr"]
    assert got[0]["hyper"] is not hyper and got[0]["hyper"][0] is not hyper[0]
    got[0]["hyper"][0]["prior"] = "changed"
    assert hyper == [{"prior": "loggamma"}]


def test_nothing_written_when_a_later_entry_fails():
    block = [
        {"model": " IID ", "id": "a", "hyper": {"prec": LG}},
        {"model": "iid", "id": "b", "bad": 1},
    ]
    model = {"random": block}
    with pytest.raises(SafetyError):
        _safety.enforce_random_structure({"model": model})
    assert model["random"] is block
    assert block[0] == {"model": " IID ", "id": "a", "hyper": {"prec": LG}}


# ---- clinear ------------------------------------------------------------------------

R_PAIR = _msg("clinear 'range' must be a two-value sequence (low, high).")
R_NUMERIC = _msg("clinear 'range' entries must be numeric.")
R_ORDER = _msg("clinear 'range' requires low < high (NaN not allowed).")
R_MINUS_INF = _msg(
    "clinear 'range' with (-Inf, high) where high is finite is not supported by "
    "R-OMBA. Use (low, Inf), (low, high) both finite, or (-Inf, Inf)."
)


@pytest.mark.parametrize(
    "rng,message",
    [
        pytest.param(None, None, id="none"),
        pytest.param((0, 1), None, id="tuple"),
        pytest.param([0, 1], None, id="list"),
        pytest.param(["0", "1"], None, id="numeric-text"),
        pytest.param((False, 2), None, id="bool-low"),
        pytest.param((0, INF), None, id="upper-open"),
        pytest.param((-INF, INF), None, id="both-open"),
        pytest.param(("-inf", "inf"), None, id="infinities-as-text"),
        pytest.param(np.array([0.0, 1.0]), R_PAIR, id="numpy-array"),
        pytest.param((0, 1, 2), R_PAIR, id="three"),
        pytest.param([1], R_PAIR, id="one"),
        pytest.param("01", R_PAIR, id="text"),
        pytest.param({0, 1}, R_PAIR, id="set"),
        pytest.param((None, 1), R_NUMERIC, id="none-item"),
        pytest.param((0, "a"), R_NUMERIC, id="text-item"),
        pytest.param((1, 0), R_ORDER, id="reversed"),
        pytest.param((1, 1), R_ORDER, id="equal"),
        pytest.param((NAN, 1), R_ORDER, id="nan-low"),
        pytest.param((0, NAN), R_ORDER, id="nan-high"),
        pytest.param((-INF, -INF), R_ORDER, id="both-minus-inf"),
        pytest.param((-INF, 5), R_MINUS_INF, id="lower-open"),
    ],
)
def test_clinear_range(outcome, rng, message):
    entry = {"model": "clinear", "covariate": "x"}
    if rng is not None:
        entry["range"] = rng
    got = _check([entry], outcome, message)
    if message is None and rng is not None:
        assert got[0]["range"] is rng


def test_clinear_numeric_error_is_the_cause():
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_random_structure(
            {"model": {"random": [{"model": "clinear", "id": "a", "range": (0, "a")}]}}
        )
    assert isinstance(ei.value.__cause__, ValueError)


# ---- z ------------------------------------------------------------------------------

Z_MISSING = _msg("z model requires 'Z' design matrix.")
Z_CONVERT = _msg("z model 'Z' must be convertible to a numpy array.")
Z_2D = _msg("z model 'Z' must be a 2D matrix (n_obs × n_random_effects).")
C_CONVERT = _msg("z model 'Cmatrix' must be convertible to a numpy array.")
C_SQUARE = _msg("z model 'Cmatrix' must be square (m × m).")
C_MATCH = _msg("z model 'Cmatrix' dimension must match number of columns in 'Z'.")
P_NUMERIC = _msg("z model 'precision' must be numeric.")
P_POSITIVE = _msg("z model 'precision' must be a positive, finite number.")
X_DICT = _msg("z model 'extraconstr' must be a dict with keys 'A' and 'e'.")
X_A = _msg("z model 'extraconstr' requires 'A' matrix.")
X_A_CONVERT = _msg("z model 'extraconstr' 'A' must be convertible to a numpy array.")
X_A_DIMS = _msg("z model 'extraconstr' 'A' must be a 1D or 2D array.")
X_E_CONVERT = _msg("z model 'extraconstr' 'e' must be convertible to a numpy array.")


def _x_keys(found):
    return _msg(f"z model 'extraconstr' only allows keys 'A' and 'e'; found {found}.")


def _x_cols(got):
    return _msg(
        "z model 'extraconstr' 'A' must have 105 columns (n=100 + m=5) to match the "
        f"augmented latent field; got {got}."
    )


def _x_rows(e_len, a_rows):
    return _msg(
        f"z model 'extraconstr' 'e' length ({e_len}) must match number of rows in "
        f"'A' ({a_rows})."
    )


# One matrix in each of the forms a caller may pass.
FORMS = {
    "array": np.asarray,
    "list": lambda a: np.asarray(a).tolist(),
    "sparse": sparse.coo_array,
}
Z_100x5 = np.ones((100, 5))


def _z(**keys):
    return {"model": "z", "id": "a", **keys}


# Z, Cmatrix and A as given in every form; e as given; expected message
Z_SHAPES = [
    pytest.param(Z_100x5, None, None, None, None, id="z-only"),
    pytest.param(np.ones(5), None, None, None, Z_2D, id="z-1d"),
    pytest.param(Z_100x5, np.eye(5), None, None, None, id="c-5x5"),
    pytest.param(Z_100x5, np.ones((4, 5)), None, None, C_SQUARE, id="c-4x5"),
    pytest.param(Z_100x5, np.eye(4), None, None, C_MATCH, id="c-4x4"),
    pytest.param(Z_100x5, np.ones(5), None, None, C_SQUARE, id="c-1d"),
    pytest.param(Z_100x5, None, np.ones(105), 0, None, id="a-1d-is-one-row"),
    pytest.param(Z_100x5, None, np.ones((2, 105)), [0, 1], None, id="a-2x105"),
    pytest.param(Z_100x5, None, np.ones((2, 105)), None, None, id="a-without-e"),
    pytest.param(Z_100x5, None, np.ones((2, 3)), None, _x_cols(3), id="a-2x3"),
    pytest.param(Z_100x5, None, np.ones(104), None, _x_cols(104), id="a-1d-short"),
    pytest.param(Z_100x5, None, np.ones((2, 105)), [0], _x_rows(1, 2), id="e-short"),
    pytest.param(Z_100x5, None, np.ones(105), np.zeros(3), _x_rows(3, 1), id="e-long"),
]


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("Z,C,A,e,message", Z_SHAPES)
def test_z_shapes(outcome, form, Z, C, A, e, message):
    as_form = FORMS[form]
    entry = _z(Z=as_form(Z))
    if C is not None:
        entry["Cmatrix"] = as_form(C)
    if A is not None:
        entry["extraconstr"] = (
            {"A": as_form(A)} if e is None else {"A": as_form(A), "e": e}
        )
    _check([entry], outcome, message)


@pytest.mark.parametrize(
    "entry,message",
    [
        pytest.param(_z(), Z_MISSING, id="z-missing"),
        pytest.param(_z(Z=None, Cmatrix="bad"), Z_MISSING, id="z-none-first"),
        pytest.param(_z(Z=5), Z_2D, id="z-scalar"),
        pytest.param(_z(Z=[1.0, 2.0]), Z_2D, id="z-flat-list"),
        pytest.param(_z(Z=[[1, 2], [3]]), Z_CONVERT, id="z-ragged"),
        pytest.param(_z(Z=Z_100x5, Cmatrix=[[1], [2, 3]]), C_CONVERT, id="c-ragged"),
        *[
            pytest.param(_z(Z=Z_100x5, precision=p), None, id=f"precision-{i}")
            for i, p in enumerate([2, 2.5, "2.5", True, np.float32(0.5)])
        ],
        *[
            pytest.param(
                _z(Z=Z_100x5, precision=p), P_POSITIVE, id=f"precision-refused-{i}"
            )
            for i, p in enumerate([0, -1, NAN, INF, "inf", False])
        ],
        pytest.param(_z(Z=Z_100x5, precision="abc"), P_NUMERIC, id="precision-text"),
        pytest.param(_z(Z=Z_100x5, precision=[1.0]), P_NUMERIC, id="precision-list"),
        pytest.param(_z(Z=Z_100x5, extraconstr=[1]), X_DICT, id="extraconstr-list"),
        pytest.param(_z(Z=Z_100x5, extraconstr={}), X_A, id="extraconstr-empty"),
        pytest.param(_z(Z=Z_100x5, extraconstr={"A": None, "e": 0}), X_A, id="a-none"),
        pytest.param(
            _z(Z=Z_100x5, extraconstr={"A": 1, "e": 0, "b": 1}),
            _x_keys("b"),
            id="extra-key",
        ),
        pytest.param(
            _z(Z=Z_100x5, extraconstr={"A": 1, "c": 0, "b": 1}),
            _x_keys("b, c"),
            id="extra-keys-sorted",
        ),
        pytest.param(
            _z(Z=Z_100x5, extraconstr=_Dict(A=np.ones(105))), None, id="dict-subclass"
        ),
        pytest.param(
            _z(Z=Z_100x5, extraconstr={"A": [[1], [1, 2]]}), X_A_CONVERT, id="a-ragged"
        ),
        pytest.param(
            _z(Z=Z_100x5, extraconstr={"A": np.ones((1, 1, 105))}), X_A_DIMS, id="a-3d"
        ),
        pytest.param(_z(Z=Z_100x5, extraconstr={"A": 7}), X_A_DIMS, id="a-scalar"),
        pytest.param(
            _z(Z=Z_100x5, extraconstr={"A": np.ones(105), "e": [[0], [1, 2]]}),
            X_E_CONVERT,
            id="e-ragged",
        ),
        pytest.param(
            _z(
                Z=sparse.csr_matrix((100, 5)),
                Cmatrix=sparse.eye(5, format="csr"),
                extraconstr={"A": sparse.csr_matrix((3, 105)), "e": np.zeros(3)},
            ),
            None,
            id="all-sparse-matrix-classes",
        ),
    ],
)
def test_z_values(outcome, entry, message):
    before = repr(entry)
    got = _check([entry], outcome, message)
    if message is None:
        # the values stay as given: nothing converted is stored
        assert repr({k: v for k, v in got[0].items()}) == before


@pytest.mark.parametrize(
    "entry,cause",
    [
        pytest.param(_z(Z=[[1, 2], [3]]), ValueError, id="z"),
        pytest.param(_z(Z=Z_100x5, precision="abc"), ValueError, id="precision"),
        pytest.param(
            _z(Z=Z_100x5, extraconstr={"A": np.ones(105), "e": [[0], [1, 2]]}),
            ValueError,
            id="e",
        ),
    ],
)
def test_z_conversion_error_is_the_cause(entry, cause):
    with pytest.raises(SafetyError) as ei:
        _safety.enforce_random_structure({"model": {"random": [entry]}})
    assert isinstance(ei.value.__cause__, cause)


# ---- seasonal, ar, generic ----------------------------------------------------------

S_MISSING = _msg(
    "seasonal model requires 'season.length' parameter (the periodicity m of the "
    "seasonal component)."
)
S_INT = _msg("seasonal 'season.length' must be a positive integer.")
S_SMALL = _msg("seasonal 'season.length' must be at least 2.")
A_MISSING = _msg(
    "ar model requires 'order' parameter (the autoregressive order p, must be 1-10)."
)
A_INT = _msg("ar 'order' must be a positive integer (1-10).")
G_MISSING = _msg("generic/generic0/1/2 models require 'Cmatrix'.")
G_SQUARE = _msg("generic* model 'Cmatrix' must be a square matrix.")


def _a_range(got):
    return _msg(f"ar 'order' must be between 1 and 10 (inclusive); got {got}.")


ABSENT = object()


@pytest.mark.parametrize(
    "length,message",
    [
        pytest.param(ABSENT, S_MISSING, id="missing"),
        pytest.param(None, S_MISSING, id="none"),
        *[
            pytest.param(v, None, id=f"whole-{v!r}")
            for v in (12, 12.0, "12", " 12 ", np.int64(12), np.float64(12.0), 2)
        ],
        *[pytest.param(v, S_SMALL, id=f"small-{v!r}") for v in (1, 0, -4, "-4", -4.0)],
        # not whole numbers: a fraction, an infinity or a truth value is no period
        *[
            pytest.param(v, S_INT, id=f"not-whole-{v!r}")
            for v in (
                2.9,
                1.9,
                -0.5,
                INF,
                -INF,
                NAN,
                True,
                False,
                np.True_,
                np.float64(2.5),
                "twelve",
                "12.0",
                [12],
                {"m": 12},
            )
        ],
    ],
)
def test_season_length(outcome, length, message):
    entry = {"model": "seasonal", "id": "t"}
    if length is not ABSENT:
        entry["season.length"] = length
    _check([entry], outcome, message)


@pytest.mark.parametrize(
    "order,message",
    [
        pytest.param(ABSENT, A_MISSING, id="missing"),
        pytest.param(None, A_MISSING, id="none"),
        *[
            pytest.param(v, None, id=f"whole-{v!r}")
            for v in (1, 10, 3.0, "3", np.int32(5), np.float64(10.0))
        ],
        pytest.param(0, _a_range(0), id="zero"),
        pytest.param(11, _a_range(11), id="eleven"),
        pytest.param("-3", _a_range(-3), id="negative-text"),
        pytest.param(10**30, _a_range(10**30), id="huge"),
        *[
            pytest.param(v, A_INT, id=f"not-whole-{v!r}")
            for v in (10.5, 12.7, INF, NAN, True, np.True_, "p", "3.0", [3])
        ],
    ],
)
def test_ar_order(outcome, order, message):
    entry = {"model": "ar", "id": "t"}
    if order is not ABSENT:
        entry["order"] = order
    got = _check([entry], outcome, message)
    if message is None:
        assert got[0]["order"] is order


@pytest.mark.parametrize(
    "entry",
    [
        pytest.param(
            {"model": "ar1", "id": "t", "values": [1, 2]}, id="ar1-has-no-order-rule"
        ),
        pytest.param(
            {"model": "iidkd", "id": "t", "order": "p"}, id="iidkd-order-unread"
        ),
        pytest.param(
            {"model": "seasonal", "id": "t", "season.length": 12, "extraconstr": 1},
            id="extraconstr-unread-outside-z",
        ),
    ],
)
def test_rules_of_other_models_not_applied(outcome, entry):
    _check([entry], outcome, None)


@pytest.mark.parametrize("model", ["generic0", "generic1", "generic2"])
@pytest.mark.parametrize(
    "cmatrix,message",
    [
        pytest.param(ABSENT, G_MISSING, id="missing"),
        pytest.param(np.eye(3).tolist(), None, id="list-3x3"),
        pytest.param(np.eye(3), None, id="array-3x3"),
        pytest.param(sparse.eye(3, format="csr"), None, id="sparse-3x3"),
        pytest.param(sparse.coo_array(np.eye(3)), None, id="sparse-array-3x3"),
        pytest.param(np.ones((3, 4)).tolist(), G_SQUARE, id="list-3x4"),
        pytest.param(sparse.csr_matrix((3, 4)), G_SQUARE, id="sparse-3x4"),
        pytest.param(sparse.coo_array(np.ones(3)), G_SQUARE, id="sparse-1d"),
        pytest.param([1, 2, 3], G_SQUARE, id="flat-list"),
        pytest.param(4, G_SQUARE, id="scalar"),
    ],
)
def test_generic_cmatrix(outcome, model, cmatrix, message):
    entry = {"model": model, "id": "g"}
    if cmatrix is not ABSENT:
        entry["Cmatrix"] = cmatrix
    _check([entry], outcome, message)


def test_generic_numpy_errors_pass():
    entry = {"model": "generic0", "id": "g", "Cmatrix": [[1], [1, 2]]}
    with pytest.raises(ValueError):
        _safety.enforce_random_structure({"model": {"random": [entry]}})


# ---- hyperparameters ----------------------------------------------------------------

H_ONLY = _msg("iid model 'hyper' only allows fixed, initial, param, prior; found {}.")


def _h_unknown(model, key, names):
    return _msg(
        f"{model} model 'hyper' has unknown key '{key}'. Use semantic names like {names} "
        "or positional names like 'theta1', 'theta2', etc."
    )


def _h_position(model, key, position):
    return _msg(
        f"{model} model 'hyper' key '{key}' maps to invalid position {position}."
    )


def _h_exactly(model, n, got):
    return _msg(
        f"{model} model expects exactly {n} hyperparameter entr{'y' if n == 1 else 'ies'}; "
        f"got {got}."
    )


def _h_between(model, low, high, got):
    return _msg(
        f"{model} model expects between {low} and {high} hyperparameter entries; "
        f"got {got}."
    )


def _h_not_list(model):
    return _msg(
        f"{model} model 'hyper' must be a list of dicts or a dict with semantic names."
    )


def _entry(model, hyper):
    entry = {"model": model, "id": "h", "hyper": hyper}
    needs = {
        "z": {"Z": [[1.0]]},
        "seasonal": {"season.length": 4},
        "ar": {"order": 2},
        "generic0": {"Cmatrix": [[1.0]]},
        "generic1": {"Cmatrix": [[1.0]]},
        "generic2": {"Cmatrix": [[1.0]]},
    }
    entry.update(needs.get(model, {}))
    return entry


# model, hyper, then the stored list (when accepted) or the message
HYPER = [
    pytest.param("iid", {"PREC": LG}, [LG], id="name-any-case"),
    pytest.param("iid", {"precision": LG}, [LG], id="second-name"),
    pytest.param(
        "iid",
        {"prec": {"prior": "a"}, "theta1": {"prior": "b"}},
        [{"prior": "b"}],
        id="later-key-wins",
    ),
    pytest.param("rw2", {"theta": LG}, [LG], id="theta-alone-is-one"),
    pytest.param("bym2", {"Theta2": LG}, [{}, LG], id="theta-case"),
    pytest.param(
        "ar1", {"rho": {"prior": "normal"}}, [{}, {"prior": "normal"}], id="ar1-rho"
    ),
    pytest.param("ar1", {"mean": LG}, [{}, {}, LG], id="ar1-mean"),
    pytest.param(
        "ar", {"pacf10": LG, "prec": LG}, [LG] + [{}] * 9 + [LG], id="ar-pacf10"
    ),
    pytest.param("iidkd", {"theta3": LG}, [{}, {}, LG], id="iidkd-positional"),
    pytest.param("generic1", {"b": LG, "prec": LG}, [LG, LG], id="generic1-names"),
    pytest.param(
        "generic2", {"prec.random": LG, "prec": LG}, [LG, LG], id="generic2-names"
    ),
    pytest.param("clinear", {"beta": LG}, [LG], id="clinear-beta"),
    pytest.param(
        "besag", [[("prior", "pc.prec")]], [{"prior": "pc.prec"}], id="item-pairs"
    ),
    pytest.param("iid", [_Dict(LG)], [LG], id="item-dict-subclass"),
    pytest.param(
        "iid",
        {"Foo": LG},
        _h_unknown("iid", "Foo", "'prec', 'precision'"),
        id="unknown-key",
    ),
    pytest.param(
        "iid",
        {"prec ": LG},
        _h_unknown("iid", "prec ", "'prec', 'precision'"),
        id="name-not-stripped",
    ),
    pytest.param(
        "z",
        {"thetax": LG},
        _h_unknown("z", "thetax", "'prec', 'precision'"),
        id="theta-suffix-not-a-number",
    ),
    pytest.param(
        "iidkd",
        {"prec": LG},
        _h_unknown("iidkd", "prec", "'theta1'"),
        id="iidkd-no-names",
    ),
    pytest.param(
        "ar1",
        {"phi": LG},
        _h_unknown("ar1", "phi", "'prec', 'precision', 'rho', 'mean'"),
        id="names-in-table-order",
    ),
    pytest.param("iid", {"theta0": LG}, _h_position("iid", "theta0", 0), id="theta0"),
    pytest.param(
        "iid", {"theta-2": LG}, _h_position("iid", "theta-2", -2), id="theta-minus-2"
    ),
    pytest.param(
        "iid",
        {"theta2": LG, "Foo": LG},
        _h_unknown("iid", "Foo", "'prec', 'precision'"),
        id="keys-checked-before-count",
    ),
    pytest.param(
        "generic1", {"prec": LG}, _h_exactly("generic1", 2, 1), id="generic1-one"
    ),
    pytest.param("iid", {}, _h_exactly("iid", 1, 0), id="empty-dict"),
    pytest.param("iidkd", {}, _h_between("iidkd", 1, 299, 0), id="iidkd-empty-dict"),
    pytest.param("iid", [], _h_exactly("iid", 1, 0), id="empty-list"),
    pytest.param("ar", [{}] * 12, _h_between("ar", 1, 11, 12), id="ar-twelve"),
    pytest.param(
        "iid", [{"bad": 1}, {"bad": 2}], _h_exactly("iid", 1, 2), id="count-before-keys"
    ),
    pytest.param("iid", (LG,), _h_not_list("iid"), id="tuple"),
    pytest.param("iid", "loggamma", _h_not_list("iid"), id="text"),
    pytest.param(
        "iid",
        [{"to.theta": 1, "from.theta": 2, "prior": "x"}],
        H_ONLY.format("from.theta, to.theta"),
        id="only-allows",
    ),
    pytest.param("iid", [{"hyperid": 1}], H_ONLY.format("hyperid"), id="hyperid"),
    # a huge position is refused by the count, without a list of that length
    pytest.param(
        "iid",
        {"theta999999999999": LG},
        _h_exactly("iid", 1, 999999999999),
        id="huge-position-exactly",
    ),
    pytest.param(
        "ar",
        {"theta999999999999": LG, "prec": LG},
        _h_between("ar", 1, 11, 999999999999),
        id="huge-position-between",
    ),
    pytest.param(
        "iidkd",
        {"theta" + "9" * 40: LG},
        _h_between("iidkd", 1, 299, int("9" * 40)),
        id="position-beyond-64-bits",
    ),
    pytest.param(
        "iidkd", {"theta300": LG}, _h_between("iidkd", 1, 299, 300), id="iidkd-300"
    ),
]


@pytest.mark.parametrize("model,hyper,expected", HYPER)
def test_hyper(outcome, model, hyper, expected):
    message = expected if isinstance(expected, str) else None
    got = _check([_entry(model, hyper)], outcome, message)
    if message is None:
        assert got[0]["hyper"] == expected
        assert all(type(item) is dict for item in got[0]["hyper"])


@pytest.mark.parametrize(
    "entry",
    [
        pytest.param({"model": "iid", "id": "a"}, id="absent"),
        pytest.param({"model": "iid", "id": "a", "hyper": None}, id="none"),
    ],
)
def test_hyper_none_left_alone(outcome, entry):
    got = _check([entry], outcome, None)
    assert got[0] == entry


@pytest.mark.parametrize(
    "hyper,error",
    [
        pytest.param({1: LG}, AttributeError, id="key-not-text"),
        pytest.param([None], TypeError, id="item-not-mapping"),
    ],
)
def test_hyper_interpreter_errors_pass(hyper, error):
    with pytest.raises(error):
        _safety.enforce_random_structure({"model": {"random": [_entry("iid", hyper)]}})


# ---- scipy missing ------------------------------------------------------------------


@pytest.fixture
def no_scipy(monkeypatch):
    """The module as started without scipy.sparse; the generic rule's own
    import of it fails too."""
    monkeypatch.setattr(_safety, "_HAVE_SCIPY", False)
    monkeypatch.setattr(_safety, "sp", None)
    monkeypatch.setitem(sys.modules, "scipy.sparse", None)


@pytest.mark.parametrize(
    "entry,message",
    [
        pytest.param(
            _z(
                Z=np.ones((100, 5)).tolist(),
                Cmatrix=np.eye(5).tolist(),
                extraconstr={"A": np.ones(105).tolist(), "e": 0},
            ),
            None,
            id="z-lists",
        ),
        pytest.param(
            _z(Z=Z_100x5, Cmatrix=np.eye(5), extraconstr={"A": np.ones((1, 105))}),
            None,
            id="z-arrays",
        ),
        pytest.param(
            _z(Z=sparse.csr_matrix((100, 5))), Z_2D, id="z-sparse-unrecognised"
        ),
        pytest.param(
            _z(Z=Z_100x5, Cmatrix=sparse.eye(5, format="csr")),
            C_SQUARE,
            id="c-sparse-unrecognised",
        ),
        pytest.param(
            _z(Z=Z_100x5, extraconstr={"A": sparse.csr_matrix((1, 105))}),
            X_A_DIMS,
            id="a-sparse-unrecognised",
        ),
        pytest.param(
            _spde(id="s", **{"A.local": sparse.csr_matrix((2, 3))}),
            SPDE_A,
            id="spde-a-sparse-unrecognised",
        ),
        pytest.param(_spde(id="s"), None, id="spde-a-array"),
        pytest.param(
            {"model": "generic1", "id": "g", "Cmatrix": np.eye(3).tolist()},
            None,
            id="generic-list",
        ),
        pytest.param(
            {"model": "generic1", "id": "g", "Cmatrix": np.ones((3, 4))},
            G_SQUARE,
            id="generic-3x4",
        ),
        pytest.param(
            {"model": "generic0", "id": "g", "Cmatrix": sparse.eye(3, format="csr")},
            G_SQUARE,
            id="generic-sparse-unrecognised",
        ),
    ],
)
def test_without_scipy(outcome, no_scipy, entry, message):
    _check([entry], outcome, message)


# In a child process: each entry checked alone, reported as None (accepted) or
# [error type, message, type of its cause].
_CHILD = """
import json
from travex import _safety

def run(entry):
    try:
        _safety.enforce_random_structure({"model": {"random": [entry]}})
        return None
    except Exception as e:
        return [type(e).__name__, str(e), type(e.__cause__).__name__]

"""


def test_without_scipy_installed():
    code = (
        _CHILD
        + """
import numpy as np
print(json.dumps([
    _safety._HAVE_SCIPY,
    run({"model": "z", "id": "a", "Z": np.ones((4, 2)).tolist(),
         "extraconstr": {"A": [1, 2, 3, 4, 5, 6], "e": [0]}}),
    run({"model": "z", "id": "a", "Z": [1, 2]}),
    run({"model": "generic2", "id": "g", "Cmatrix": [[1, 0], [0, 1]],
         "hyper": {"prec.random": {}}}),
    run({"model": "generic2", "id": "g", "Cmatrix": [[1, 0, 0], [0, 1, 0]]}),
]))
"""
    )
    got = json.loads(run_python(code, hide=("scipy",)).stdout)
    assert got == [
        False,
        None,
        ["SafetyError", Z_2D, "NoneType"],
        None,
        ["SafetyError", G_SQUARE, "NoneType"],
    ]


def test_without_numpy_installed():
    code = (
        _CHILD
        + """
print(json.dumps([
    run({"model": "z", "id": "a", "Z": [[1.0]]}),
    run({"model": "x", "__spde_object__": True, "id": "s", "A.local": [[1.0]]}),
    run({"model": "generic0", "id": "g", "Cmatrix": [[1.0]]}),
    run({"model": "ar", "id": "t", "order": 2, "hyper": {"pacf1": {}}}),
]))
"""
    )
    got = json.loads(run_python(code, hide=("numpy", "scipy")).stdout)
    assert got == [
        ["SafetyError", Z_CONVERT, "ImportError"],
        ["SafetyError", SPDE_A, "NoneType"],
        ["ImportError", "No module named 'numpy'", "NoneType"],
        None,
    ]
