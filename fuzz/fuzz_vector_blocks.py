"""The three block decoders, collect's list of counted pairs, and the
quantile/cdf and mode block readers on arbitrary float64 vectors, against
the references; counts come from the input bytes, so counts below 1, huge
and NaN counts occur."""

import numpy as np

from _harness import (
    assert_same_outcome,
    file_holding,
    outcome,
    ref,
    rref,
    run,
    same_result,
)
from travex import binary, collect

DECODERS = [
    (binary._split_vector_blocks, ref.split_vector_blocks),
    (binary.omba_interpret_vector, ref.interpret_vector),
    (binary.omba_interpret_vector_list, ref.interpret_vector_list),
]


def test_one_input(data):
    n_rows = data[0] % 5 - 1 if data else 0
    data = data[1:]
    vec = np.frombuffer(data[: len(data) // 8 * 8], "<f8")
    for decode, reference in DECODERS:
        assert_same_outcome(outcome(decode, vec), outcome(reference, vec))
    assert_same_outcome(
        outcome(collect._interpret_vector_list, vec),
        outcome(rref.interpret_counted_pairs, vec),
        same_result,
    )
    path = file_holding(data)
    for read, mode in (
        (collect._read_quantcdf_block, False),
        (collect._read_mode_block, True),
    ):
        assert_same_outcome(
            outcome(read, path, n_rows),
            outcome(rref.read_level_block, data, n_rows, mode),
            same_result,
        )


if __name__ == "__main__":
    run(test_one_input)
