"""cgeneric data files: whatever a writer is given reads back field by field."""

import numpy as np
import scipy.sparse as sp
from hypothesis import given, settings
from hypothesis import strategies as st

from helpers.decoders import assert_cgeneric_equal, cgeneric_blocks, read_cgeneric
from travex import sections

names = st.text(st.characters(exclude_categories=("Cs",)), max_size=6)
int32s = st.integers(-(2**31), 2**31 - 1)
floats = st.floats(allow_nan=False, width=64)
shapes = st.tuples(st.integers(0, 3), st.integers(0, 3))


@st.composite
def matrices(draw):
    r, c = draw(shapes)
    return np.array(draw(st.lists(floats, min_size=r * c, max_size=r * c))).reshape(
        r, c
    )


@st.composite
def sparse_matrices(draw):
    r, c = draw(st.tuples(st.integers(1, 4), st.integers(1, 4)))
    k = draw(st.integers(0, 5))
    rows = draw(st.lists(st.integers(0, r - 1), min_size=k, max_size=k))
    cols = draw(st.lists(st.integers(0, c - 1), min_size=k, max_size=k))
    vals = draw(st.lists(floats, min_size=k, max_size=k))
    return sp.coo_matrix((vals, (rows, cols)), shape=(r, c))


data_dicts = st.fixed_dictionaries(
    {},
    optional={
        "ints": st.dictionaries(names, st.lists(int32s, max_size=5), max_size=3),
        "doubles": st.dictionaries(names, st.lists(floats, max_size=5), max_size=3),
        "characters": st.dictionaries(names, names, max_size=3),
        "matrices": st.dictionaries(names, matrices(), max_size=3),
        "smatrices": st.dictionaries(names, sparse_matrices(), max_size=3),
    },
)


@settings(max_examples=150, deadline=None)
@given(data=data_dicts)
def test_property_round_trip(tmp_path_factory, data):
    path = str(tmp_path_factory.mktemp("cg") / "d.bin")
    sections.omba_write_cgeneric_data(data, path, "m")
    expected = {
        block: list(data.get(block, {}).items())
        for block in ("ints", "doubles", "characters", "matrices")
    }
    expected["smatrices"] = [
        (name, (*m.shape, m.row + 1, m.col + 1, m.data))
        for name, m in data.get("smatrices", {}).items()
    ]
    assert_cgeneric_equal(read_cgeneric(path), cgeneric_blocks(**expected))
