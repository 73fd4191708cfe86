"""omba_parse_Bmatrix on matrices of arbitrary texts, against the reference."""

import atheris
import numpy as np

from _harness import outcome, ref, run
from travex import sections


def test_one_input(data):
    fdp = atheris.FuzzedDataProvider(data)
    rows, cols = fdp.ConsumeIntInRange(1, 3), fdp.ConsumeIntInRange(1, 3)
    cells = [
        fdp.ConsumeUnicodeNoSurrogates(fdp.ConsumeIntInRange(0, 12))
        for _ in range(rows * cols)
    ]
    mat = [cells[r * cols : (r + 1) * cols] for r in range(rows)]
    got, want = (
        outcome(sections.omba_parse_Bmatrix, mat),
        outcome(ref.parse_bmatrix, mat),
    )
    if want[0] != "ok":
        assert got == want
        return
    np.testing.assert_array_equal(got[1]["A"], want[1]["A"])
    assert got[1]["B"].tolist() == want[1]["B"].tolist()


if __name__ == "__main__":
    run(test_one_input)
