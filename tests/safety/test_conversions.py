"""Value conversions of _safety, each run with numpy present and with numpy and
pandas unimportable at call time (the module must not have cached them)."""

import sys

import numpy as np
import pandas as pd
import pytest

from travex import _safety
from travex._safety import SafetyError
from travex.surv import omba_surv

REFUSED = object()  # marks a case that raises the could-not-interpret refusal
ONE_SHOT = object()  # marks a case refused as a one-shot iterator


class _Libs:
    """'numpy': numpy and pandas importable; 'plain': neither can be imported
    once hide() ran (inputs are built before that)."""

    def __init__(self, mode, monkeypatch):
        self.mode = mode
        self._monkeypatch = monkeypatch

    def hide(self):
        if self.mode == "plain":
            self._monkeypatch.setitem(sys.modules, "numpy", None)
            self._monkeypatch.setitem(sys.modules, "pandas", None)


@pytest.fixture(params=["numpy", "plain"])
def libs(request, monkeypatch):
    return _Libs(request.param, monkeypatch)


def _pick(expected, libs):
    return expected[libs.mode] if isinstance(expected, dict) else expected


def _not_numeric(name):
    return f"travex safety check: could not interpret '{name}' as numeric values."


def _one_shot(name):
    return (f"travex safety check: '{name}' is a one-shot iterator and would be used up; "
            "pass a list, tuple or array instead.")


class _Str(str):
    pass


@pytest.mark.parametrize("value,expected", [
    (" YES ", True), ("on", True), ("t", True), ("1", True), (_Str(" True"), True),
    ("no", False), ("0", False), ("false", False), ("", False), ("yes please", False),
    (1, True), (0, False), (None, False), ([], False), ([0], True),
])
def test_is_truthy(value, expected):
    assert _safety._is_truthy(value) is expected


def test_is_truthy_passes_on_the_objects_own_error():
    with pytest.raises(ValueError) as expected:
        bool(np.array([1, 2]))
    with pytest.raises(ValueError) as got:
        _safety._is_truthy(np.array([1, 2]))
    assert str(got.value) == str(expected.value)


FLOAT_LISTS = [
    ("empty-list", lambda: [], []),
    ("empty-tuple", lambda: (), []),
    ("empty-array", lambda: np.array([]), []),
    ("empty-dict", lambda: {}, []),
    ("int", lambda: 3, [3.0]),
    ("text", lambda: "2.5", [2.5]),
    ("padded-text", lambda: " 3 ", [3.0]),
    ("bytes", lambda: b"12", [12.0]),
    ("mixed", lambda: [1, "2", True], [1.0, 2.0, 1.0]),
    ("non-finite", lambda: [float("nan"), "inf", -np.inf], [float("nan"), float("inf"),
                                                           float("-inf")]),
    ("nested", lambda: [[1, 2], [3, 4]], {"numpy": [1.0, 2.0, 3.0, 4.0], "plain": REFUSED}),
    ("matrix", lambda: np.array([[1, 2], [3, 4]]),
     {"numpy": [1.0, 2.0, 3.0, 4.0], "plain": REFUSED}),
    ("series", lambda: pd.Series([1, 2]), [1.0, 2.0]),
    ("set", lambda: {7}, [7.0]),
    ("dict-keys", lambda: {1: "a", 2.5: "b"}, [1.0, 2.5]),
    ("range", lambda: range(3), [0.0, 1.0, 2.0]),
    ("none-item", lambda: [1, None], REFUSED),
    # numpy would keep only the real part, where float() refuses a complex number
    ("complex", lambda: [1, 2 + 1j], REFUSED),
    # more items than a list can index: refused without reading them
    ("beyond-index-range", lambda: range(10**20), REFUSED),
    ("none-in-matrix", lambda: [[1, 2], [3, None]], REFUSED),
    ("none", lambda: None, REFUSED),
    ("word", lambda: "abc", REFUSED),
    ("empty-text", lambda: "", REFUSED),
    ("object", lambda: object(), REFUSED),
    ("generator", lambda: (x for x in [1, 2]), ONE_SHOT),
    ("list-iterator", lambda: iter([1, 2]), ONE_SHOT),
]


@pytest.mark.parametrize("func", ["_as_float_list", "_normalize_positive_sequence"])
@pytest.mark.parametrize("make,expected", [c[1:] for c in FLOAT_LISTS],
                         ids=[c[0] for c in FLOAT_LISTS])
def test_float_lists(libs, func, make, expected):
    values = make()
    libs.hide()
    expected = _pick(expected, libs)
    convert = getattr(_safety, func)
    if expected is REFUSED or expected is ONE_SHOT:
        with pytest.raises(SafetyError) as ei:
            convert("scale", values)
        want = _not_numeric("scale") if expected is REFUSED else _one_shot("scale")
        assert str(ei.value) == want
        return
    got = convert("scale", values)
    assert type(got) is list and all(type(v) is float for v in got)
    assert repr(got) == repr(expected)


def test_refusal_keeps_the_conversion_error_as_cause(libs):
    libs.hide()
    with pytest.raises(SafetyError) as ei:
        _safety._as_float_list("E", ["1", "x"])
    assert str(ei.value) == _not_numeric("E")
    assert type(ei.value.__cause__) is ValueError
    assert str(ei.value.__cause__) == "could not convert string to float: 'x'"


@pytest.mark.parametrize("name", ["E\x00F", "\ud800"])
def test_refusal_quotes_the_name_whole(libs, name):
    libs.hide()
    with pytest.raises(SafetyError) as ei:
        _safety._as_float_list(name, "abc")
    assert str(ei.value) == _not_numeric(name)
    with pytest.raises(SafetyError) as ei:
        _safety._as_float_list(name, iter([1]))
    assert str(ei.value) == _one_shot(name)


def test_one_shot_iterator_is_left_unread(libs):
    values = iter([4, 5])
    libs.hide()
    with pytest.raises(SafetyError):
        _safety._as_float_list("E", values)
    assert _safety._coerce_length(values) is None
    assert list(values) == [4, 5]


COERCE_LENGTHS = [
    ("none", lambda: None, None),
    ("int", lambda: 5, 1),
    ("numpy-scalar", lambda: np.float64(2.0), 1),
    ("zero-dim-array", lambda: np.array(7.0), {"numpy": 1, "plain": None}),
    ("list", lambda: [1, 2, 3], 3),
    ("texts", lambda: ["a", "b"], 2),
    ("word", lambda: "abc", 3),
    ("numeric-text", lambda: "2.5", 1),
    ("empty-list", lambda: [], 0),
    # a matrix counts its rows, never its elements
    ("matrix", lambda: np.zeros((3, 2)), 3),
    ("nested-list", lambda: [[1, 2], [3, 4], [5, 6]], 3),
    ("frame", lambda: pd.DataFrame({"a": range(4), "b": range(4)}), 4),
    ("dict", lambda: {"a": 1, "b": 2}, 2),
    ("object", lambda: object(), None),
    ("generator", lambda: (x for x in [1]), None),
    ("beyond-index-range", lambda: range(10**20), None),
]


@pytest.mark.parametrize("make,expected", [c[1:] for c in COERCE_LENGTHS],
                         ids=[c[0] for c in COERCE_LENGTHS])
def test_coerce_length(libs, make, expected):
    value = make()
    libs.hide()
    assert _safety._coerce_length(value) == _pick(expected, libs)


class _Stop(BaseException):
    pass


class _NdimStops:
    """Sized like a column, but reading its ndim is interrupted."""

    def __len__(self):
        return 2

    @property
    def ndim(self):
        raise _Stop


def test_observation_count_passes_on_interrupts(libs):
    kwargs = {"data": {"y": _NdimStops()}}
    libs.hide()
    with pytest.raises(_Stop):
        _safety._infer_observation_count(kwargs)


def _frame(n=10):
    return pd.DataFrame({"y": np.arange(n, dtype=float), "x": np.ones(n)})


OBSERVATION_COUNTS = [
    ("frame", lambda: {"data": _frame()}, 10),
    ("dict-first-counted-value", lambda: {"data": {"a": None, "b": [1, 2]}}, 2),
    ("dict-skips-scalars-and-texts",
     lambda: {"data": {"a": 5, "b": "text", "c": np.float64(1), "d": [1, 2, 3]}}, 3),
    ("dict-of-series", lambda: {"data": {"y": _frame(6)["y"]}}, 6),
    ("dict-matrix-rows", lambda: {"data": {"X": np.zeros((4, 2))}}, 4),
    ("matrix-rows", lambda: {"data": np.ones((5, 3))}, 5),
    # a dict's own length is its number of columns, never an observation count
    ("dict-of-scalars", lambda: {"data": {"a": 5, "b": 6}}, None),
    ("text-data-skipped", lambda: {"data": "abc", "model": {"response": [1, 2]}}, 2),
    ("response-list", lambda: {"model": {"response": [0, 1, 1]}}, 3),
    ("response-name-without-data", lambda: {"model": {"response": "y"}}, None),
    ("response-name-of-scalar", lambda: {"data": {"y": 7}, "model": {"response": "y"}}, None),
    ("formula", lambda: {"model": None, "formula": {"response": [1, 2]}}, 2),
    ("model-not-dict", lambda: {"model": "y ~ x"}, None),
    ("nothing", lambda: {}, None),
]


@pytest.mark.parametrize("make,expected", [c[1:] for c in OBSERVATION_COUNTS],
                         ids=[c[0] for c in OBSERVATION_COUNTS])
def test_infer_observation_count(libs, make, expected):
    kwargs = make()
    libs.hide()
    assert _safety._infer_observation_count(kwargs) == expected


def test_observation_count_reads_coerce_length_from_the_module(monkeypatch):
    monkeypatch.setattr(_safety, "_coerce_length", lambda value: 42)
    assert _safety._infer_observation_count({"data": {"y": [1]}}) == 42


_Y = [1, 2]
_Y4 = [4]
_TEXTS = ["a", "b", "c"]
_SURV = omba_surv(time=[1.0, 2.0], event=[1, 0])


class _Model(dict):
    pass


RESPONSES = [
    ("pair", lambda: {"model": {"response": ("y", _Y)}}, _Y),
    ("name-in-dict", lambda: {"model": {"response": "y"}, "data": {"y": _Y4}}, _Y4),
    ("name-without-data", lambda: {"model": {"response": "y"}}, None),
    ("name-missing-in-frame", lambda: {"model": {"response": "z"}, "data": _frame(3)}, None),
    ("texts-unchanged", lambda: {"model": {"response": _TEXTS}}, _TEXTS),
    ("survival-unchanged", lambda: {"model": {"response": _SURV}}, _SURV),
    ("dict-subclass-model", lambda: {"model": _Model(response=_Y)}, _Y),
    ("falsy-model-uses-formula", lambda: {"model": {}, "formula": {"response": _Y}}, _Y),
    ("no-model", lambda: {"data": {"y": [1]}}, None),
    ("none-response", lambda: {"model": {"response": None}}, None),
]


@pytest.mark.parametrize("make,expected", [c[1:] for c in RESPONSES],
                         ids=[c[0] for c in RESPONSES])
def test_get_response_object(libs, make, expected):
    kwargs = make()
    libs.hide()
    assert _safety._get_response_object(kwargs) is expected


def test_response_column_of_frame():
    frame = _frame(3)
    got = _safety._get_response_object({"model": {"response": "y"}, "data": frame})
    pd.testing.assert_series_equal(got, frame["y"])


def test_response_name_must_be_exactly_str():
    with pytest.raises(TypeError) as ei:
        _safety._get_response_object({"model": {"response": _Str("y")}, "data": {"y": [1]}})
    assert str(ei.value) == "Argument 'name' has incorrect type (expected str, got _Str)"


@pytest.mark.parametrize("wrap", [
    lambda it: {"model": {"response": it}},
    lambda it: {"model": {"response": ("y", it)}},
    lambda it: {"model": {"response": "y"}, "data": {"y": it}},
], ids=["iterator", "pair-of-iterator", "named-iterator"])
@pytest.mark.parametrize("func", ["_get_response_object", "_extract_response_array"])
def test_one_shot_response_refused(libs, func, wrap):
    response = (x for x in [1, 0])
    kwargs = wrap(response)
    libs.hide()
    with pytest.raises(SafetyError) as ei:
        getattr(_safety, func)(kwargs)
    assert str(ei.value) == _one_shot("response")
    assert list(response) == [1, 0]


RESPONSE_ARRAYS = [
    ("matrix", [[1, 2], [3, 4]], {"numpy": np.array([1, 2, 3, 4]), "plain": [[1, 2], [3, 4]]}),
    ("empty", [], []),
    ("texts", ["a", "b"], {"numpy": np.array(["a", "b"]), "plain": ["a", "b"]}),
    ("scalar", 5, {"numpy": np.array([5]), "plain": 5}),
    ("tuple-of-three", (1, 2, 3), {"numpy": np.array([1, 2, 3]), "plain": [1, 2, 3]}),
]


@pytest.mark.parametrize("response,expected", [c[1:] for c in RESPONSE_ARRAYS],
                         ids=[c[0] for c in RESPONSE_ARRAYS])
def test_extract_response_array(libs, response, expected):
    libs.hide()
    got = _safety._extract_response_array({"model": {"response": response}})
    expected = _pick(expected, libs)
    assert type(got) is type(expected)
    if isinstance(expected, np.ndarray):
        assert got.dtype == expected.dtype
        np.testing.assert_array_equal(got, expected)
    else:
        assert got == expected


@pytest.mark.parametrize("make", [
    lambda: {},
    lambda: {"model": {"response": "y"}, "data": {"x": [1]}},
    lambda: {"model": {"response": "z"}, "data": _frame(2)},
], ids=["no-model", "unknown-name", "unknown-column"])
def test_extract_response_array_none(libs, make):
    kwargs = make()
    libs.hide()
    assert _safety._extract_response_array(kwargs) is None


def test_response_array_reads_the_response_from_the_module(monkeypatch):
    monkeypatch.setattr(_safety, "_get_response_object", lambda kwargs: [[1], [2]])
    np.testing.assert_array_equal(_safety._extract_response_array({}), np.array([1, 2]))


class _Seq(list):
    pass


@pytest.mark.parametrize("response", [[1, 2], _Seq([1, 2])], ids=["list", "list-subclass"])
def test_response_list_comes_back_as_a_new_list(monkeypatch, response):
    # Without numpy the response is read as list(response) does: a new plain list.
    monkeypatch.setitem(sys.modules, "numpy", None)
    got = _safety._extract_response_array({"model": {"response": response}})
    assert type(got) is list and got == [1, 2] and got is not response
    got.append(3)
    assert response == [1, 2]
