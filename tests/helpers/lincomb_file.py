"""Reader of the lincomb data file, written from its byte layout.

The file is a run of records with no header, padding or trailer. A record is
int32 entry count, then per entry: int32 name length (UTF-8 bytes), the name,
one zero byte, int32 pair count n, n int32 indices, n float64 weights; all
little-endian.
"""

import struct
from typing import List, NamedTuple, Tuple


class Entry(NamedTuple):
    name: str
    idx: List[int]
    weight: List[float]


def read_record(data: bytes, offset: int) -> Tuple[List[Entry], int]:
    """The entries of the record that starts at `offset`, and the offset after it."""
    (count,) = struct.unpack_from("<i", data, offset)
    assert count >= 0, f"entry count {count} at {offset}"
    pos = offset + 4
    entries = []
    for _ in range(count):
        (length,) = struct.unpack_from("<i", data, pos)
        pos += 4
        assert 0 <= length and pos + length < len(data), (
            f"name length {length} at {pos - 4}"
        )
        name = data[pos : pos + length].decode("utf-8")
        assert data[pos + length] == 0, f"no zero byte after the name at {pos + length}"
        pos += length + 1
        (n,) = struct.unpack_from("<i", data, pos)
        pos += 4
        assert n >= 1 and pos + 12 * n <= len(data), f"pair count {n} at {pos - 4}"
        idx = list(struct.unpack_from(f"<{n}i", data, pos))
        weight = list(struct.unpack_from(f"<{n}d", data, pos + 4 * n))
        pos += 12 * n
        entries.append(Entry(name, idx, weight))
    return entries, pos


def read_lincomb_file(path) -> List[Tuple[int, List[Entry]]]:
    """Every record of the file as (offset, entries), checking that the records
    follow each other exactly up to the end of the file."""
    with open(path, "rb") as f:
        data = f.read()
    records, pos = [], 0
    while pos < len(data):
        entries, end = read_record(data, pos)
        records.append((pos, entries))
        pos = end
    assert pos == len(data)
    return records
