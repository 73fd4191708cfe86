"""The SEM cell parser against a reference parser written from the cell
syntax, on random cells and matrix shapes."""

import numpy as np
from hypothesis import given
from hypothesis import strategies as st

from helpers import references as ref
from helpers.properties import outcome
from travex import sections

_PIECES = [
    "2",
    "-3",
    ".2",
    "0.213",
    "1e3",
    "E",
    "inf",
    "-nan",
    "1_000",
    "a",
    "x",
    "b_2",
    "e",
    "*",
    "*",
    " ",
    "\t",
    "+",
    "-",
    ".",
    "Infinity",
    "\u00e9",
    "\u00a0",
    "\n",
]
cells = st.one_of(
    st.lists(st.sampled_from(_PIECES), max_size=5).map("".join),
    st.text(max_size=6),
    st.sampled_from([1.5, None, b"x"]),
)


@st.composite
def matrices(draw):
    form = draw(st.sampled_from(["rows", "flat", "single", "array3d"]))
    if form == "single":
        return draw(cells)
    if form == "flat":
        return draw(st.lists(cells, max_size=5))
    r, c = draw(st.integers(1, 3)), draw(st.integers(1, 3))
    grid = [[draw(cells) for _ in range(c)] for _ in range(r)]
    if form == "rows":
        return grid
    arr = np.empty((r, c, 1), dtype=object)
    arr[:, :, 0] = grid
    return arr


@given(mat=matrices())
def test_parse_bmatrix(mat):
    got, want = (
        outcome(sections.omba_parse_Bmatrix, mat),
        outcome(ref.parse_bmatrix, mat),
    )
    if want[0] != "ok":
        assert got == want
        return
    assert got[0] == "ok" and sorted(got[1]) == ["A", "B"]
    A, B = got[1]["A"], got[1]["B"]
    assert A.dtype == np.float64 and A.shape == want[1]["A"].shape
    np.testing.assert_array_equal(A, want[1]["A"])
    assert B.shape == want[1]["B"].shape and B.tolist() == want[1]["B"].tolist()
