"""Summary table helpers: probability labels, summary column order, marginal
tables and three-digit row numbers."""

import re

import numpy as np
import pandas as pd
import pytest

from helpers.messages import wrong_type
from travex import collect

# ---- _fmt_prob -------------------------------------------------------------------


@pytest.mark.parametrize(
    "p, label",
    [
        pytest.param(0.025, "0.025", id="quantile"),
        pytest.param(0.5, "0.5", id="median"),
        pytest.param(1e-05, "1e-05", id="exponent-form"),
        pytest.param(0.123456789, "0.123457", id="six-digits"),
        pytest.param(0.1 + 0.2, "0.3", id="rounding-noise"),
        pytest.param(1, "1", id="int"),
        pytest.param(np.float32(0.025), "0.025", id="float32"),
        pytest.param(True, "1", id="bool"),
        pytest.param(123456789.0, "1.23457e+08", id="large"),
        pytest.param(float("nan"), "nan", id="nan"),
        pytest.param(float("-inf"), "-inf", id="minus-inf"),
        pytest.param(-0.0, "-0", id="minus-zero"),
    ],
)
def test_fmt_prob(p, label):
    assert collect._fmt_prob(p) == label == format(float(p), ".6g")


@pytest.mark.parametrize("p, got", [("0.5", "str"), (None, "NoneType")])
def test_fmt_prob_refuses_non_numbers(p, got):
    with pytest.raises(TypeError) as e:
        collect._fmt_prob(p)
    assert str(e.value) == wrong_type("p", "float", got)


# ---- _ensure_quant_mode_columns ----------------------------------------------------


def _order(colnames):
    """Runs the reorder on a matrix whose column k holds k (row 0) and
    100 + k (row 1); returns the names and the source column of each."""
    mat = np.arange(len(colnames), dtype=float) + [[0], [100]]
    out, names = collect._ensure_quant_mode_columns(mat, list(colnames))
    assert out.shape == (2, len(names))
    assert (out[1] - out[0] == 100).all()  # whole columns move
    return names, out[0].astype(int).tolist()


@pytest.mark.parametrize(
    "colnames, names, sources",
    [
        pytest.param(
            ["mean", "0.975quant", "sd", "0.025quant", "0.5quant", "kld", "mode", "ID"],
            ["ID", "mean", "sd", "0.025quant", "0.5quant", "0.975quant", "mode", "kld"],
            [7, 0, 2, 3, 4, 1, 6, 5],
            id="full-summary",
        ),
        pytest.param(["sd", "mean"], ["mean", "sd"], [1, 0], id="mean-sd-only"),
        pytest.param(
            ["level.b", "mean", "0.9cdf", "0.1cdf", "level.a", "0.5quant"],
            ["mean", "0.5quant", "0.1cdf", "0.9cdf", "level.b", "level.a"],
            [1, 5, 3, 2, 0, 4],
            id="others-last-in-input-order",
        ),
        pytest.param(
            ["0.025quant", "1e-05quant"],
            ["1e-05quant", "0.025quant"],
            [1, 0],
            id="exponent-label-sorts-by-value",
        ),
        pytest.param(
            [" 0.7 quant", "0.2quant"],
            ["0.2quant", " 0.7 quant"],
            [1, 0],
            id="blanks-around-number",
        ),
        pytest.param(
            ["0.50quant", "0.5quant"],
            ["0.50quant", "0.5quant"],
            [0, 1],
            id="equal-probabilities-stable",
        ),
        pytest.param(
            ["mode", "kld", "cdf", "quant"],
            ["quant", "mode", "cdf", "kld"],
            [3, 0, 2, 1],
            id="bare-suffixes",
        ),
        pytest.param(
            ["0.9Quant", "0.1quant"],
            ["0.1quant", "0.9Quant"],
            [1, 0],
            id="case-sensitive-suffix",
        ),
        pytest.param([], [], [], id="no-columns"),
    ],
)
def test_summary_column_order(colnames, names, sources):
    assert _order(colnames) == (names, sources)


def test_nan_keys_follow_the_interpreters_sort():
    colnames = ["0.9quant", "xquant", "0.1quant", "0.5quant"]

    def key(name):
        try:
            return float(name[:-5])
        except ValueError:
            return float("nan")

    names, _ = _order(colnames)
    assert (
        names
        == sorted(colnames, key=key)
        == ["0.9quant", "xquant", "0.1quant", "0.5quant"]
    )


@pytest.mark.parametrize(
    "colnames, names, sources",
    [
        pytest.param(
            ["mean", "0.5quant", "mean"],
            ["mean", "0.5quant"],
            [0, 1],
            id="single-use-label-once",
        ),
        pytest.param(
            ["0.5quant", "sd", "0.5quant"],
            ["sd", "0.5quant", "0.5quant"],
            [1, 0, 2],
            id="quantile-twice-own-data",
        ),
        pytest.param(
            ["a", "mean", "a", "0.1cdf", "0.1cdf"],
            ["mean", "0.1cdf", "0.1cdf", "a", "a"],
            [1, 3, 4, 0, 2],
            id="other-and-cdf-twice-own-data",
        ),
    ],
)
def test_repeated_labels_keep_their_own_columns(colnames, names, sources):
    assert _order(colnames) == (names, sources)


def test_empty_matrix_comes_back_unchanged():
    mat = np.empty((0, 3))
    out, names = collect._ensure_quant_mode_columns(mat, ["sd", "x", "mean"], 1, k=2)
    assert out is mat and names == ["mean", "sd", "x"]


@pytest.mark.parametrize(
    "mat, colnames, error, message",
    [
        pytest.param(
            np.zeros((1, 2)),
            ("mean", "sd"),
            TypeError,
            wrong_type("colnames", "list", "tuple"),
            id="tuple-of-names",
        ),
        pytest.param(
            np.zeros((1, 2)),
            ["mean", 3],
            AttributeError,
            "'int' object has no attribute 'endswith'",
            id="name-not-str",
        ),
        pytest.param(
            np.zeros((1, 1)),
            ["mean", "sd"],
            IndexError,
            "index 1 is out of bounds for axis 1 with size 1",
            id="fewer-columns-than-names",
        ),
        pytest.param(
            np.zeros(2),
            ["mean", "sd"],
            IndexError,
            "too many indices for array: array is 1-dimensional, but 2 were indexed",
            id="one-dimensional",
        ),
    ],
)
def test_ensure_quant_mode_columns_errors(mat, colnames, error, message):
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        collect._ensure_quant_mode_columns(mat, colnames)


# ---- _to_xy_df ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "a, columns, values",
    [
        pytest.param(
            np.array([1, 2, 3, 4]), ["x", "y"], [[1, 2], [3, 4]], id="flat-pairs"
        ),
        pytest.param(
            np.array([[1.5, 2.5]]), ["x", "y"], [[1.5, 2.5]], id="pairs-array"
        ),
        pytest.param(
            np.array([], dtype=float), ["x", "y"], np.empty((0, 2)), id="empty-flat"
        ),
        pytest.param(np.arange(5.0), [0], [[0], [1], [2], [3], [4]], id="odd-flat"),
        pytest.param(np.ones((2, 3)), [0, 1, 2], np.ones((2, 3)), id="three-columns"),
        pytest.param([[1, 2], [3, 4]], ["x", "y"], [[1, 2], [3, 4]], id="nested-list"),
    ],
)
def test_to_xy_df(a, columns, values):
    df = collect._to_xy_df(a)
    expected = pd.DataFrame(
        np.asarray(values, dtype=np.asarray(a).dtype), columns=columns
    )
    pd.testing.assert_frame_equal(df, expected)
    assert isinstance(df.index, pd.RangeIndex)


@pytest.mark.parametrize(
    "a",
    [pytest.param(None, id="none"), pytest.param(np.zeros((2, 2, 2)), id="three-dims")],
)
def test_to_xy_df_refuses_what_pandas_refuses(a):
    with pytest.raises(ValueError) as ours:
        collect._to_xy_df(a)
    with pytest.raises(ValueError) as theirs:
        pd.DataFrame(np.asarray(a))
    assert str(ours.value) == str(theirs.value)


# ---- _omba_num ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "x, text",
    [
        pytest.param(5, "005", id="int"),
        pytest.param(42, "042", id="two-digits"),
        pytest.param(1000, "1000", id="four-digits"),
        pytest.param(-1, "-01", id="negative"),
        pytest.param(2.9, "002", id="float-truncated"),
        pytest.param(-2.9, "-02", id="negative-float-toward-zero"),
        pytest.param(True, "001", id="bool"),
        pytest.param(np.int64(7), "007", id="numpy-scalar"),
        pytest.param(10**30, "1" + "0" * 30, id="beyond-64-bits"),
        pytest.param(
            np.array([1, 10, 100, 1000]), ["001", "010", "100", "1000"], id="int-array"
        ),
        pytest.param(
            np.array([1, 2], dtype=np.int32), ["001", "002"], id="int32-array"
        ),
        pytest.param(
            np.array([1.9, -0.5, 1e19]),
            ["001", "000", "10000000000000000000"],
            id="float-array",
        ),
        pytest.param(
            np.array([3, 4], dtype=np.uint8), ["003", "004"], id="uint8-array"
        ),
        pytest.param(np.arange(6.0)[::2], ["000", "002", "004"], id="strided-array"),
        pytest.param(np.array([], dtype=np.int64), [], id="empty-array"),
    ],
)
def test_omba_num(x, text):
    assert collect._omba_num(x) == text


@pytest.mark.parametrize(
    "x, error, message",
    [
        pytest.param(
            None,
            TypeError,
            "int() argument must be a string, a bytes-like object or a real "
            "number, not 'NoneType'",
            id="none",
        ),
        pytest.param("7", TypeError, "Expected int, got str", id="str"),
        pytest.param([1, 2], TypeError, "Expected int, got list", id="list"),
        pytest.param(
            float("nan"), ValueError, "cannot convert float NaN to integer", id="nan"
        ),
        pytest.param(
            np.array([1.0, float("inf")]),
            OverflowError,
            "cannot convert float infinity to integer",
            id="inf-in-array",
        ),
    ],
)
def test_omba_num_errors(x, error, message):
    with pytest.raises(error) as e:
        collect._omba_num(x)
    assert str(e.value) == message
