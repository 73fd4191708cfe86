"""omba_read_binary_file on arbitrary file content, against the reference."""

from _harness import assert_same_outcome, file_holding, outcome, ref, run
from travex import binary


def test_one_input(data):
    got = outcome(binary.omba_read_binary_file, file_holding(data))
    assert_same_outcome(got, outcome(ref.read_binary_file, data))


if __name__ == "__main__":
    run(test_one_input)
