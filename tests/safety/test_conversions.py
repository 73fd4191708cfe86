"""Value conversions of _safety, each run with numpy present and with numpy and
pandas unimportable at call time (the module must not have cached them)."""

import sys
import warnings

import numpy as np
import pandas as pd
import pytest
from travex._safety import SafetyError

from helpers.messages import not_numeric, one_shot, wrong_type
from travex import _safety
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


class _Str(str):
    pass


@pytest.mark.parametrize(
    "value,expected",
    [
        pytest.param(" YES ", True, id="yes-padded"),
        pytest.param("on", True, id="on"),
        pytest.param("t", True, id="t"),
        pytest.param("1", True, id="one-text"),
        pytest.param(_Str(" True"), True, id="str-subclass"),
        pytest.param("no", False, id="no"),
        pytest.param("0", False, id="zero-text"),
        pytest.param("false", False, id="false"),
        pytest.param("", False, id="empty-text"),
        pytest.param("yes please", False, id="other-text"),
        pytest.param(1, True, id="one"),
        pytest.param(0, False, id="zero"),
        pytest.param(None, False, id="none"),
        pytest.param([], False, id="empty-list"),
        pytest.param([0], True, id="list-of-zero"),
    ],
)
def test_is_truthy(value, expected):
    assert _safety._is_truthy(value) is expected


def test_is_truthy_passes_on_the_objects_own_error():
    with pytest.raises(ValueError) as expected:
        bool(np.array([1, 2]))
    with pytest.raises(ValueError) as got:
        _safety._is_truthy(np.array([1, 2]))
    assert str(got.value) == str(expected.value)


FLOAT_LISTS = [
    pytest.param(lambda: [], [], id="empty-list"),
    pytest.param(lambda: (), [], id="empty-tuple"),
    pytest.param(lambda: np.array([]), [], id="empty-array"),
    pytest.param(lambda: {}, [], id="empty-dict"),
    pytest.param(lambda: 3, [3.0], id="int"),
    pytest.param(lambda: "2.5", [2.5], id="text"),
    pytest.param(lambda: " 3 ", [3.0], id="padded-text"),
    pytest.param(lambda: b"12", [12.0], id="bytes"),
    pytest.param(lambda: [1, "2", True], [1.0, 2.0, 1.0], id="mixed"),
    pytest.param(
        lambda: [float("nan"), "inf", -np.inf],
        [float("nan"), float("inf"), float("-inf")],
        id="non-finite",
    ),
    pytest.param(
        lambda: [[1, 2], [3, 4]],
        {"numpy": [1.0, 2.0, 3.0, 4.0], "plain": REFUSED},
        id="nested",
    ),
    pytest.param(
        lambda: np.array([[1, 2], [3, 4]]),
        {"numpy": [1.0, 2.0, 3.0, 4.0], "plain": REFUSED},
        id="matrix",
    ),
    pytest.param(lambda: pd.Series([1, 2]), [1.0, 2.0], id="series"),
    pytest.param(lambda: {7}, [7.0], id="set"),
    pytest.param(lambda: {1: "a", 2.5: "b"}, [1.0, 2.5], id="dict-keys"),
    pytest.param(lambda: range(3), [0.0, 1.0, 2.0], id="range"),
    pytest.param(lambda: [1, None], REFUSED, id="none-item"),
    # numpy would keep only the real part, where float() refuses a complex number
    pytest.param(lambda: [1, 2 + 1j], REFUSED, id="complex"),
    # numpy's complex arrays and scalars too (float() of one warns and drops the
    # imaginary part)
    pytest.param(lambda: np.array([1, 1 + 2j]), REFUSED, id="complex-array"),
    pytest.param(
        lambda: np.array([1, 2], dtype=np.complex64),
        REFUSED,
        id="complex-array-real-values",
    ),
    pytest.param(lambda: [1.0, np.complex128(3)], REFUSED, id="numpy-complex-item"),
    pytest.param(lambda: np.complex64(2), REFUSED, id="numpy-complex-scalar"),
    # more items than a list can index: refused without reading them
    pytest.param(lambda: range(10**20), REFUSED, id="beyond-index-range"),
    pytest.param(lambda: [[1, 2], [3, None]], REFUSED, id="none-in-matrix"),
    pytest.param(lambda: None, REFUSED, id="none"),
    pytest.param(lambda: "abc", REFUSED, id="word"),
    pytest.param(lambda: "", REFUSED, id="empty-text"),
    pytest.param(lambda: object(), REFUSED, id="object"),
    pytest.param(lambda: (x for x in [1, 2]), ONE_SHOT, id="generator"),
    pytest.param(lambda: iter([1, 2]), ONE_SHOT, id="list-iterator"),
]


@pytest.mark.parametrize("func", ["_as_float_list", "_normalize_positive_sequence"])
@pytest.mark.parametrize("make,expected", FLOAT_LISTS)
def test_float_lists(libs, func, make, expected):
    values = make()
    libs.hide()
    expected = _pick(expected, libs)
    convert = getattr(_safety, func)
    if expected is REFUSED or expected is ONE_SHOT:
        with pytest.raises(SafetyError) as ei:
            convert("scale", values)
        want = not_numeric("scale") if expected is REFUSED else one_shot("scale")
        assert str(ei.value) == want
        return
    got = convert("scale", values)
    assert type(got) is list and all(type(v) is float for v in got)
    assert repr(got) == repr(expected)


def test_refusal_keeps_the_conversion_error_as_cause(libs):
    libs.hide()
    with pytest.raises(SafetyError) as ei:
        _safety._as_float_list("E", ["1", "x"])
    assert str(ei.value) == not_numeric("E")
    assert type(ei.value.__cause__) is ValueError
    assert str(ei.value.__cause__) == "could not convert string to float: 'x'"


def test_complex_array_refused_without_a_warning(libs):
    values = np.array([1, 1 + 2j])
    libs.hide()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(SafetyError) as ei:
            _safety._as_float_list("E", values)
    assert str(ei.value) == not_numeric("E")
    assert type(ei.value.__cause__) is TypeError
    assert str(ei.value.__cause__) == (
        "float() argument must be a string or a real number, not 'numpy.complex128'"
    )


@pytest.mark.parametrize(
    "name",
    [
        pytest.param("E\x00F", id="nul-inside"),
        pytest.param("\ud800", id="lone-surrogate"),
    ],
)
def test_refusal_quotes_the_name_whole(libs, name):
    libs.hide()
    with pytest.raises(SafetyError) as ei:
        _safety._as_float_list(name, "abc")
    assert str(ei.value) == not_numeric(name)
    with pytest.raises(SafetyError) as ei:
        _safety._as_float_list(name, iter([1]))
    assert str(ei.value) == one_shot(name)


def test_one_shot_iterator_is_left_unread(libs):
    values = iter([4, 5])
    libs.hide()
    with pytest.raises(SafetyError) as ei:
        _safety._as_float_list("E", values)
    assert str(ei.value) == one_shot("E")
    assert _safety._coerce_length(values) is None
    assert list(values) == [4, 5]


COERCE_LENGTHS = [
    pytest.param(lambda: None, None, id="none"),
    pytest.param(lambda: 5, 1, id="int"),
    pytest.param(lambda: np.float64(2.0), 1, id="numpy-scalar"),
    pytest.param(
        lambda: np.array(7.0), {"numpy": 1, "plain": None}, id="zero-dim-array"
    ),
    pytest.param(lambda: [1, 2, 3], 3, id="list"),
    pytest.param(lambda: ["a", "b"], 2, id="texts"),
    pytest.param(lambda: "abc", 3, id="word"),
    pytest.param(lambda: "2.5", 1, id="numeric-text"),
    pytest.param(lambda: [], 0, id="empty-list"),
    # a matrix counts its rows, never its elements
    pytest.param(lambda: np.zeros((3, 2)), 3, id="matrix"),
    pytest.param(lambda: [[1, 2], [3, 4], [5, 6]], 3, id="nested-list"),
    pytest.param(lambda: pd.DataFrame({"a": range(4), "b": range(4)}), 4, id="frame"),
    pytest.param(lambda: {"a": 1, "b": 2}, 2, id="dict"),
    pytest.param(lambda: object(), None, id="object"),
    pytest.param(lambda: (x for x in [1]), None, id="generator"),
    pytest.param(lambda: range(10**20), None, id="beyond-index-range"),
]


@pytest.mark.parametrize("make,expected", COERCE_LENGTHS)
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
        raise _Stop("ndim read")


def test_observation_count_passes_on_interrupts(libs):
    kwargs = {"data": {"y": _NdimStops()}}
    libs.hide()
    with pytest.raises(_Stop) as ei:
        _safety._infer_observation_count(kwargs)
    assert str(ei.value) == "ndim read"


def _frame(n=10):
    return pd.DataFrame({"y": np.arange(n, dtype=float), "x": np.ones(n)})


OBSERVATION_COUNTS = [
    pytest.param(lambda: {"data": _frame()}, 10, id="frame"),
    pytest.param(
        lambda: {"data": {"a": None, "b": [1, 2]}}, 2, id="dict-first-counted-value"
    ),
    pytest.param(
        lambda: {"data": {"a": 5, "b": "text", "c": np.float64(1), "d": [1, 2, 3]}},
        3,
        id="dict-skips-scalars-and-texts",
    ),
    pytest.param(lambda: {"data": {"y": _frame(6)["y"]}}, 6, id="dict-of-series"),
    pytest.param(lambda: {"data": {"X": np.zeros((4, 2))}}, 4, id="dict-matrix-rows"),
    pytest.param(lambda: {"data": np.ones((5, 3))}, 5, id="matrix-rows"),
    # a dict's own length is its number of columns, never an observation count
    pytest.param(lambda: {"data": {"a": 5, "b": 6}}, None, id="dict-of-scalars"),
    pytest.param(
        lambda: {"data": "abc", "model": {"response": [1, 2]}},
        2,
        id="text-data-skipped",
    ),
    pytest.param(lambda: {"model": {"response": [0, 1, 1]}}, 3, id="response-list"),
    pytest.param(
        lambda: {"model": {"response": "y"}}, None, id="response-name-without-data"
    ),
    pytest.param(
        lambda: {"data": {"y": 7}, "model": {"response": "y"}},
        None,
        id="response-name-of-scalar",
    ),
    pytest.param(
        lambda: {"model": None, "formula": {"response": [1, 2]}}, 2, id="formula"
    ),
    pytest.param(lambda: {"model": "y ~ x"}, None, id="model-not-dict"),
    pytest.param(lambda: {}, None, id="nothing"),
]


@pytest.mark.parametrize("make,expected", OBSERVATION_COUNTS)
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
    pytest.param(lambda: {"model": {"response": ("y", _Y)}}, _Y, id="pair"),
    pytest.param(
        lambda: {"model": {"response": "y"}, "data": {"y": _Y4}}, _Y4, id="name-in-dict"
    ),
    pytest.param(lambda: {"model": {"response": "y"}}, None, id="name-without-data"),
    pytest.param(
        lambda: {"model": {"response": "z"}, "data": _frame(3)},
        None,
        id="name-missing-in-frame",
    ),
    pytest.param(lambda: {"model": {"response": _TEXTS}}, _TEXTS, id="texts-unchanged"),
    pytest.param(
        lambda: {"model": {"response": _SURV}}, _SURV, id="survival-unchanged"
    ),
    pytest.param(lambda: {"model": _Model(response=_Y)}, _Y, id="dict-subclass-model"),
    pytest.param(
        lambda: {"model": {}, "formula": {"response": _Y}},
        _Y,
        id="falsy-model-uses-formula",
    ),
    pytest.param(lambda: {"data": {"y": [1]}}, None, id="no-model"),
    pytest.param(lambda: {"model": {"response": None}}, None, id="none-response"),
]


@pytest.mark.parametrize("make,expected", RESPONSES)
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
        _safety._get_response_object(
            {"model": {"response": _Str("y")}, "data": {"y": [1]}}
        )
    assert str(ei.value) == wrong_type("name", "str", "_Str")


@pytest.mark.parametrize(
    "wrap",
    [
        pytest.param(lambda it: {"model": {"response": it}}, id="iterator"),
        pytest.param(
            lambda it: {"model": {"response": ("y", it)}}, id="pair-of-iterator"
        ),
        pytest.param(
            lambda it: {"model": {"response": "y"}, "data": {"y": it}},
            id="named-iterator",
        ),
    ],
)
@pytest.mark.parametrize("func", ["_get_response_object", "_extract_response_array"])
def test_one_shot_response_refused(libs, func, wrap):
    response = (x for x in [1, 0])
    kwargs = wrap(response)
    libs.hide()
    with pytest.raises(SafetyError) as ei:
        getattr(_safety, func)(kwargs)
    assert str(ei.value) == one_shot("response")
    assert list(response) == [1, 0]


RESPONSE_ARRAYS = [
    pytest.param(
        [[1, 2], [3, 4]],
        {"numpy": np.array([1, 2, 3, 4]), "plain": [[1, 2], [3, 4]]},
        id="matrix",
    ),
    pytest.param([], [], id="empty"),
    pytest.param(
        ["a", "b"], {"numpy": np.array(["a", "b"]), "plain": ["a", "b"]}, id="texts"
    ),
    pytest.param(5, {"numpy": np.array([5]), "plain": 5}, id="scalar"),
    pytest.param(
        (1, 2, 3),
        {"numpy": np.array([1, 2, 3]), "plain": [1, 2, 3]},
        id="tuple-of-three",
    ),
]


@pytest.mark.parametrize("response,expected", RESPONSE_ARRAYS)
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


@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: {}, id="no-model"),
        pytest.param(
            lambda: {"model": {"response": "y"}, "data": {"x": [1]}}, id="unknown-name"
        ),
        pytest.param(
            lambda: {"model": {"response": "z"}, "data": _frame(2)}, id="unknown-column"
        ),
    ],
)
def test_extract_response_array_none(libs, make):
    kwargs = make()
    libs.hide()
    assert _safety._extract_response_array(kwargs) is None


def test_response_array_reads_the_response_from_the_module(monkeypatch):
    monkeypatch.setattr(_safety, "_get_response_object", lambda kwargs: [[1], [2]])
    np.testing.assert_array_equal(_safety._extract_response_array({}), np.array([1, 2]))


class _Seq(list):
    pass


@pytest.mark.parametrize(
    "response", [[1, 2], _Seq([1, 2])], ids=["list", "list-subclass"]
)
def test_response_list_comes_back_as_a_new_list(monkeypatch, response):
    # Without numpy the response is read as list(response) does: a new plain list.
    monkeypatch.setitem(sys.modules, "numpy", None)
    got = _safety._extract_response_array({"model": {"response": response}})
    assert type(got) is list and got == [1, 2] and got is not response
    got.append(3)
    assert response == [1, 2]
