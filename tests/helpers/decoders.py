"""Independent decoders of the engine's binary files, written from their byte layout."""

import struct
from pathlib import Path

import numpy as np


def read_kavlet(path):
    """(header dict, matrix): a dense ndarray, or (rows, cols, values) if sparse."""
    data = Path(path).read_bytes()
    (hlen,) = struct.unpack_from("<i", data, 0)
    assert hlen == 8
    fields = struct.unpack_from("<8i", data, 4)
    head = dict(
        zip(
            [
                "version",
                "elems",
                "nrow",
                "ncol",
                "datatype",
                "valuetype",
                "matrixtype",
                "storagetype",
            ],
            fields,
        )
    )
    vtype = "<i4" if head["valuetype"] == 0 else "<f8"
    width = 4 if head["valuetype"] == 0 else 8
    elems, pos = head["elems"], 36
    if head["datatype"] == 0:
        assert len(data) == pos + elems * width
        values = np.frombuffer(data, vtype, elems, pos)
        return head, values.reshape(head["ncol"], head["nrow"]).T
    assert len(data) == pos + elems * (8 + width)
    rows = np.frombuffer(data, "<i4", elems, pos)
    cols = np.frombuffer(data, "<i4", elems, pos + 4 * elems)
    values = np.frombuffer(data, vtype, elems, pos + 8 * elems)
    return head, (rows, cols, values)


def read_graph_records(path):
    """(n, [(node, [neighbours...]), ...]) of a binary graph file; checks the layout."""
    data = Path(path).read_bytes()
    ints = struct.unpack(f"<{len(data) // 4}i", data)
    assert ints[0] == -1
    n, pos, records = ints[1], 2, []
    for k in range(1, max(n, 0) + 1):
        node, count = ints[pos], ints[pos + 1]
        assert node == k and count >= 0
        records.append((node, list(ints[pos + 2 : pos + 2 + count])))
        pos += 2 + count
    assert pos == len(ints)
    return n, records


CGENERIC_BLOCKS = ("ints", "doubles", "characters", "matrices", "smatrices")


class _Cursor:
    """Little-endian reads that never run past the end of the data."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError(f"cgeneric file ends early at byte {self.pos}")
        out = self.data[self.pos : self.pos + n]
        self.pos += n
        return out

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def array(self, dtype, n):
        width = np.dtype(dtype).itemsize
        return np.frombuffer(self.take(width * n), dtype, n)

    def text(self):
        # The length counts UTF-8 bytes.
        return self.take(self.i32()).decode("utf-8")


def read_cgeneric_bytes(data):
    """{block: [(name, value), ...]} of a cgeneric data file, in file order.

    ints and doubles give 1-D arrays, characters texts, matrices nrow x ncol
    arrays, smatrices (nrow, ncol, rows, cols, values) with 1-based indices.
    Fails unless the five blocks use every byte exactly.
    """
    cur, out = _Cursor(bytes(data)), {}
    for block in CGENERIC_BLOCKS:
        count = cur.i32()
        assert count >= 0, (block, count)
        items = out[block] = []
        for _ in range(count):
            name = cur.text()
            if block == "ints":
                value = cur.array("<i4", cur.i32())
            elif block == "doubles":
                value = cur.array("<f8", cur.i32())
            elif block == "characters":
                value = cur.text()
            elif block == "matrices":
                nrow, ncol = cur.i32(), cur.i32()
                value = cur.array("<f8", nrow * ncol).reshape(nrow, ncol)
            else:
                nrow, ncol, nnz = cur.i32(), cur.i32(), cur.i32()
                rows, cols = cur.array("<i4", nnz), cur.array("<i4", nnz)
                value = (nrow, ncol, rows, cols, cur.array("<f8", nnz))
            items.append((name, value))
    assert cur.pos == len(cur.data), "bytes after the smatrices block"
    return out


def read_cgeneric(path):
    with open(path, "rb") as f:
        return read_cgeneric_bytes(f.read())


def read_sem_matrix(path):
    """(coefficients, names) of a SEM matrix file: two n x n arrays.

    Line 1 is n; then per cell, column by column, its coefficient line and its
    name line. Fails unless the file holds exactly 1 + 2 n^2 lines, each ended.
    """
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    assert text.endswith("\n")
    lines = text[:-1].split("\n")
    n = int(lines[0])
    assert len(lines) == 1 + 2 * n * n, (n, len(lines))
    coef = np.empty((n, n))
    names = np.empty((n, n), dtype=object)
    for k in range(n * n):
        i, j = k % n, k // n
        coef[i, j] = float(lines[1 + 2 * k])
        names[i, j] = lines[2 + 2 * k]
    return coef, names


def cgeneric_blocks(**given):
    """What read_cgeneric gives for `given` blocks: every block present, items as pairs."""
    return {block: list(given.get(block, [])) for block in CGENERIC_BLOCKS}


def assert_cgeneric_equal(got, expected):
    """Same blocks, names in the same order, values equal (arrays by value)."""
    assert got.keys() == expected.keys()
    for block in CGENERIC_BLOCKS:
        assert [n for n, _ in got[block]] == [n for n, _ in expected[block]], block
        for (_, a), (_, b) in zip(got[block], expected[block]):
            if block == "smatrices":
                assert tuple(a[:2]) == tuple(b[:2]), block
                for x, y in zip(a[2:], b[2:]):
                    np.testing.assert_array_equal(x, y)
            elif block == "characters":
                assert a == b
            else:
                np.testing.assert_array_equal(a, b)
