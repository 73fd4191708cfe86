"""The three block decoders on arbitrary float64 vectors, against the
reference; counts come from the input bytes, so huge and NaN counts occur."""

import numpy as np
from _harness import assert_same_outcome, outcome, ref, run

from travex import binary

DECODERS = [
    (binary._split_vector_blocks, ref.split_vector_blocks),
    (binary.omba_interpret_vector, ref.interpret_vector),
    (binary.omba_interpret_vector_list, ref.interpret_vector_list),
]


def test_one_input(data):
    vec = np.frombuffer(data[: len(data) // 8 * 8], "<f8")
    for decode, reference in DECODERS:
        assert_same_outcome(outcome(decode, vec), outcome(reference, vec))


if __name__ == "__main__":
    run(test_one_input)
