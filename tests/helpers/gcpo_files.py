"""Readers of the gcpo data files, written from their byte layout.

All fields are little-endian int32, except the float64 values of a weights file.
Each reader checks that the file holds exactly what its counts announce.
"""

import struct
from pathlib import Path
from typing import List

import numpy as np


def read_int32s(path) -> List[int]:
    """Every int32 of a file, in order."""
    data = Path(path).read_bytes()
    assert len(data) % 4 == 0, f"{path}: {len(data)} bytes is no whole number of int32"
    return list(struct.unpack(f"<{len(data) // 4}i", data))


def read_counted_index(path) -> List[int]:
    """A selection or group-selection file: int32 n, then n int32 values."""
    ints = read_int32s(path)
    assert ints and ints[0] == len(ints) - 1, (
        f"{path}: count {ints[:1]} of {len(ints) - 1}"
    )
    return ints[1:]


def read_counted_vector(path) -> np.ndarray:
    """A weights file: int32 n, then n float64 values."""
    data = Path(path).read_bytes()
    (n,) = struct.unpack_from("<i", data, 0)
    assert len(data) == 4 + 8 * n, f"{path}: count {n} for {len(data) - 4} value bytes"
    return np.frombuffer(data, "<f8", n, 4).copy()


def _records(ints, pos, count, path):
    records = []
    for _ in range(count):
        size = ints[pos]
        assert size >= 0 and pos + 1 + size <= len(ints), f"{path}: bad size {size}"
        records.append(ints[pos + 1 : pos + 1 + size])
        pos += 1 + size
    assert pos == len(ints), f"{path}: {len(ints) - pos} int32 after the last record"
    return records


def read_friends(path) -> List[List[int]]:
    """A friends file: int32 count, then per entry int32 m and m int32 members."""
    ints = read_int32s(path)
    return _records(ints, 1, ints[0], path)


def read_groups(path) -> List[List[int]]:
    """A groups file: int32 ngroups, int32 total (the int32 values that follow),
    then per group int32 size and its members."""
    ints = read_int32s(path)
    ngroups, total = ints[0], ints[1]
    assert total == len(ints) - 2, f"{path}: total {total} for {len(ints) - 2} values"
    return _records(ints, 2, ngroups, path)
