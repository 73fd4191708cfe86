"""The float64 vector file reader and the block decoders against reference
readers written from the layouts, on random and mutated files and vectors."""

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

from helpers import references as ref
from helpers.properties import (
    assert_same_outcome,
    block_vectors,
    float64_bytes,
    float64s,
    mutated,
    outcome,
)
from travex import binary


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    return tmp_path_factory.mktemp("binary-properties")


vector_files = st.one_of(
    st.binary(max_size=64),
    st.lists(float64s, max_size=12).map(float64_bytes).flatmap(mutated),
    block_vectors().map(float64_bytes),
)


@given(data=st.none() | vector_files, as_str=st.booleans())
def test_read_binary_file(scratch, data, as_str):
    path = scratch / "v.dat"
    path.unlink(missing_ok=True)
    if data is not None:
        path.write_bytes(data)
    got = outcome(binary.omba_read_binary_file, str(path) if as_str else path)
    assert_same_outcome(got, outcome(ref.read_binary_file, data))
    if data:
        assert got[0] != "ok" or (got[1].flags.owndata and got[1].flags.writeable)


DECODERS = [
    pytest.param(binary._split_vector_blocks, ref.split_vector_blocks, id="split"),
    pytest.param(binary.omba_interpret_vector, ref.interpret_vector, id="matrix"),
    pytest.param(
        binary.omba_interpret_vector_list, ref.interpret_vector_list, id="list"
    ),
]


@pytest.mark.parametrize("decode, reference", DECODERS)
@given(vec=block_vectors(), form=st.sampled_from(["list", "array", "rows"]))
def test_decoders(decode, reference, vec, form):
    arg = vec if form == "list" else np.array(vec, dtype=np.float64)
    if form == "rows" and len(vec) % 2 == 0:
        arg = arg.reshape(-1, 2)  # read row by row: the same vector
    assert_same_outcome(outcome(decode, arg), outcome(reference, vec))


@pytest.mark.parametrize("decode, reference", DECODERS)
@given(vec=st.lists(float64s, max_size=40))
def test_decoders_on_arbitrary_values(decode, reference, vec):
    assert_same_outcome(outcome(decode, vec), outcome(reference, vec))
