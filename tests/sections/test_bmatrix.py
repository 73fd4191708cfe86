"""B-matrix expressions: coefficients and variable names of each cell."""

import re

import numpy as np
import pytest

from travex import sections


def test_fixed_example():
    out = sections.omba_parse_Bmatrix_test()
    assert list(out) == ["A", "B"]
    assert out["A"].dtype == np.float64 and out["B"].dtype == object
    np.testing.assert_array_equal(
        out["A"], [[2.0, -3.0, 0.2, 0.213], [-2.34, 2.2, 1.0, 0.0]]
    )
    assert out["B"].tolist() == [["a", "b", "x", "d"], ["e", "<NO:VAR>", "x", ""]]


@pytest.mark.parametrize(
    "cell,coef,name",
    [
        ("e * -2.34", -2.34, "e"),
        ("-x", 1.0, "-x"),
        ("x", 1.0, "x"),
        ("2*", 2.0, ""),
        ("\t1e-3 *\tbeta", 1e-3, "beta"),
        ("inf", float("inf"), "<NO:VAR>"),
        ("  ", 0.0, ""),
        ("", 0.0, ""),
    ],
)
def test_cells(cell, coef, name):
    out = sections.omba_parse_Bmatrix([[cell]])
    assert out["A"][0, 0] == coef and out["B"][0, 0] == name


@pytest.mark.parametrize(
    "mat,shape",
    [
        (["a", "2", "b*3"], (3, 1)),
        ("x", (1, 1)),
        (np.array([[["a"], ["b"]]], dtype=object), (2, 1)),
        (np.array([["a", "b"], ["c", "d"]]), (2, 2)),
    ],
)
def test_shapes(mat, shape):
    out = sections.omba_parse_Bmatrix(mat)
    assert out["A"].shape == shape and out["B"].shape == shape


def test_column_of_cells_in_order():
    out = sections.omba_parse_Bmatrix(["a", "2", "b*3"])
    assert out["A"].ravel().tolist() == [1.0, 2.0, 3.0]
    assert out["B"].ravel().tolist() == ["a", "<NO:VAR>", "b"]


# Only two factors can be kept; a cell that would lose one is refused.
@pytest.mark.parametrize(
    "cell,message",
    [
        ("a*b", "omba_parse_Bmatrix: cell 'a*b' has more than one variable."),
        ("*a", "omba_parse_Bmatrix: cell '*a' has more than one variable."),
        ("2*3*x", "omba_parse_Bmatrix: cell '2*3*x' has more than two factors."),
        ("2*3", "omba_parse_Bmatrix: cell '2*3' has more than one number."),
    ],
)
def test_cells_that_would_drop_factors_are_refused(cell, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        sections.omba_parse_Bmatrix([["x", cell]])


@pytest.mark.parametrize("bad", [1.5, None])
def test_non_text_cell(bad):
    with pytest.raises(
        TypeError, match=r"^Argument 'expr' has incorrect type \(expected str"
    ):
        sections.omba_parse_Bmatrix([["a", bad]])
