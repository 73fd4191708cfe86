"""B-matrix expressions: coefficients and variable names of each cell."""

import re

import numpy as np
import pytest

from helpers.lying import liar_outcome_in_child
from helpers.messages import wrong_type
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
        pytest.param("e * -2.34", -2.34, "e", id="variable-times-number"),
        pytest.param("-x", 1.0, "-x", id="negated-variable"),
        pytest.param("x", 1.0, "x", id="variable"),
        pytest.param("2*", 2.0, "", id="number-times-nothing"),
        pytest.param("\t1e-3 *\tbeta", 1e-3, "beta", id="tabs"),
        pytest.param("inf", float("inf"), "<NO:VAR>", id="number-only"),
        pytest.param("  ", 0.0, "", id="blanks"),
        pytest.param("", 0.0, "", id="empty"),
    ],
)
def test_cells(cell, coef, name):
    out = sections.omba_parse_Bmatrix([[cell]])
    assert out["A"][0, 0] == coef and out["B"][0, 0] == name


@pytest.mark.parametrize(
    "mat,shape",
    [
        pytest.param(["a", "2", "b*3"], (3, 1), id="list-is-column"),
        pytest.param("x", (1, 1), id="scalar-text"),
        pytest.param(
            np.array([[["a"], ["b"]]], dtype=object), (2, 1), id="nested-object-array"
        ),
        pytest.param(np.array([["a", "b"], ["c", "d"]]), (2, 2), id="text-array"),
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
        pytest.param(
            "a*b",
            "omba_parse_Bmatrix: cell 'a*b' has more than one variable.",
            id="two-variables",
        ),
        pytest.param(
            "*a",
            "omba_parse_Bmatrix: cell '*a' has more than one variable.",
            id="leading-star",
        ),
        pytest.param(
            "2*3*x",
            "omba_parse_Bmatrix: cell '2*3*x' has more than two factors.",
            id="three-factors",
        ),
        pytest.param(
            "2*3",
            "omba_parse_Bmatrix: cell '2*3' has more than one number.",
            id="two-numbers",
        ),
    ],
)
def test_cells_that_would_drop_factors_are_refused(cell, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        sections.omba_parse_Bmatrix([["x", cell]])


@pytest.mark.parametrize(
    "bad,name",
    [
        pytest.param(1.5, "float", id="float"),
        pytest.param(None, "NoneType", id="none"),
    ],
)
def test_non_text_cell(bad, name):
    with pytest.raises(TypeError) as info:
        sections.omba_parse_Bmatrix([["a", bad]])
    assert str(info.value) == wrong_type("expr", "str", name)


# numpy's array of the cells, answered by a replaced np.asarray, claims other
# dimensions than its own: the matrix takes the array's own. A claim of
# 2**32 x 2**32 once overflowed the cell count (the sanitizer build aborts on
# that), and a claim that matched the count made a matrix of the claimed
# shape; each runs in a child process.
_PARSE = """
from travex import sections
def call(M):
    class Np:  # numpy, except that asarray answers with M
        def __getattr__(self, name):
            return getattr(np, name)
        def asarray(self, x, *args, **kwargs):
            return M
    sections.np = Np()
    out = sections.omba_parse_Bmatrix(None)
    return {"A": out["A"], "B": out["B"].tolist()}
"""
_CELLS = [["a*2", "b"], ["3", ""], ["x", "2*y"]]


@pytest.mark.parametrize(
    "claims",
    [
        pytest.param(dict(shape=(2**32, 2**32)), id="count-overflows"),
        pytest.param(dict(shape=(2**62, 4)), id="count-overflows-by-4"),
        pytest.param(dict(shape=(2, 3)), id="same-count-other-shape"),
        pytest.param(dict(ndim=1, size=2**62), id="vector-of-2**62"),
        pytest.param(dict(ndim=1, size=6), id="vector-of-the-count"),
    ],
)
def test_cell_array_of_other_claimed_dimensions(claims):
    code = f"{_PARSE}check_liar(call, np.array({_CELLS!r}, dtype=object), **{claims!r})"
    assert liar_outcome_in_child(code) == "ok"
