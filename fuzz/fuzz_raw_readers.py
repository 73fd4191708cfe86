"""The path readers of collect on arbitrary file content, and the stream
readers (R strings among them) on reads sized by the input, against the
references."""

import io

import atheris
import numpy as np

from _harness import (
    assert_same_outcome,
    fed_fifo,
    file_holding,
    outcome,
    ref,
    rref,
    run,
    scratch_path,
)
from travex import collect

PATH_READERS = [
    (collect._read_lines, ref.read_lines),
    (collect._read_float64_auto, ref.read_float64_auto),
    (collect._read_numeric_text_or_binary, ref.read_numeric_text_or_binary),
]
WIDTHS = {"_read_bytes": 1, "_read_int32s": 4, "_read_float64s": 8}
DTYPES = {4: "<i4", 8: "<f8"}


def test_one_input(data):
    path = file_holding(data)
    for read, reference in PATH_READERS:
        got, want = outcome(read, path), outcome(reference, data)
        if reference is ref.read_lines:
            assert got == want
        else:
            assert_same_outcome(got, want)
    # The vector readers again, of a FIFO fed the data: no size, read once.
    for read, reference in PATH_READERS[1:]:
        with fed_fifo(scratch_path("p"), data) as fifo:
            got = outcome(read, fifo)
        assert_same_outcome(got, outcome(reference, data))
    # Stream readers: the first bytes choose the reads, the rest is the file.
    fdp = atheris.FuzzedDataProvider(data)
    reads = [
        (fdp.PickValueInList(sorted(WIDTHS)), fdp.ConsumeIntInRange(-2, 70000))
        for _ in range(fdp.ConsumeIntInRange(1, 4))
    ]
    content = fdp.ConsumeBytes(fdp.remaining_bytes())
    f, pos = io.BytesIO(content), 0
    for name, n in reads:
        width = WIDTHS[name]
        got = outcome(getattr(collect, name), f, n)
        if width > 1 and n <= 0:
            assert got[0] == "ok" and got[1].size == 0
            continue
        want = content[pos:] if n < 0 else content[pos : pos + width * n]
        pos += len(want)
        if n < 0 or len(want) < width * n:
            assert got == (EOFError, "Unexpected EOF")
        elif width == 1:
            assert got == ("ok", want)
        else:
            assert got[0] == "ok"
            np.testing.assert_array_equal(got[1], np.frombuffer(want, DTYPES[width]))
        assert f.tell() == pos
    # An R string: its count from the data, then as many bytes as there are.
    f = io.BytesIO(content)
    got, want = outcome(collect._read_r_string, f), outcome(rref.read_r_string, content)
    if want[0] == "ok":
        assert got == ("ok", want[1][0]) and f.tell() == want[1][1]
    else:
        assert got == want


if __name__ == "__main__":
    run(test_one_input)
