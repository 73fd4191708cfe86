"""Stand-in for the package's Python half: the graph file reader.

Reads both graph files of the system: the binary graph file (int32 -1, n, then
per node its number, its neighbour count and its neighbours) and the text graph
file (n, then lines "node count nb1 nb2 ..."; blank lines do not count, and a
first line with more than one token is also a node line).
"""

import os
from dataclasses import dataclass, field

import numpy as np

_BINARY_MAGIC = -1


@dataclass
class OmbaGraph:
    """A graph of ``n`` nodes; ``nbs[i]`` lists the 1-based neighbours of node i+1."""

    n: int
    nbs: list = field(default_factory=list)


def _text_records(data, path):
    lines = [ln.split() for ln in data.decode("utf-8").splitlines() if ln.strip()]
    if not lines:
        raise ValueError(f"{path}: empty graph file")

    def num(tok):
        try:
            return int(tok)
        except ValueError:
            raise ValueError(f"{path}: not an integer: {tok!r}") from None

    n = num(lines[0][0])
    records = []
    for toks in lines if len(lines[0]) > 1 else lines[1:]:
        if len(toks) >= 2:
            k = num(toks[1])
            if k < 0:
                raise ValueError(f"{path}: negative neighbour count {k}")
            records.append((num(toks[0]), [num(t) for t in toks[2 : 2 + k]]))
    return n, records


def _binary_records(data, path):
    if len(data) % 4:
        raise ValueError(f"{path}: truncated binary graph file")
    vals = np.frombuffer(data, dtype="<i4").tolist()
    if len(vals) < 2:
        raise ValueError(f"{path}: truncated binary graph file")
    n, pos, records = vals[1], 2, []
    for _ in range(max(n, 0)):
        if (
            pos + 2 > len(vals)
            or vals[pos + 1] < 0
            or pos + 2 + vals[pos + 1] > len(vals)
        ):
            raise ValueError(f"{path}: truncated binary graph file")
        node, k = vals[pos], vals[pos + 1]
        records.append((node, vals[pos + 2 : pos + 2 + k]))
        pos += 2 + k
    if pos != len(vals):
        raise ValueError(f"{path}: trailing data after the last node")
    return n, records


def _is_binary(data, path):
    """True for a binary graph file: its first four bytes, read as one int32,
    are the magic. A file of one to three bytes is refused as the graph
    writer refuses it: it is neither binary nor read as text."""
    if 0 < len(data) < 4:
        size = f"{len(data)} byte{'' if len(data) == 1 else 's'}"
        raise ValueError(
            f"Graph file too short: {os.fsdecode(path)} has {size}, fewer than the"
            " 4 that tell a binary graph file from a text one."
        )
    return (
        len(data) >= 4 and int(np.frombuffer(data[:4], dtype="<i4")[0]) == _BINARY_MAGIC
    )


def omba_read_graph(path):
    """Read a text or binary graph file into an ``OmbaGraph``."""
    path = os.fspath(path)
    with open(path, "rb") as fh:
        data = fh.read()
    binary = _is_binary(data, path)
    n, records = (_binary_records if binary else _text_records)(data, path)
    if n < 0:
        raise ValueError(f"{path}: negative node count {n}")
    nbs = [[] for _ in range(n)]
    for node, neighbours in records:
        if not 1 <= node <= n:
            continue  # lines for nodes outside 1..n carry nothing
        bad = [j for j in neighbours if not 1 <= j <= n]
        if bad:
            # A neighbour outside 1..n would index the wrong node downstream.
            raise ValueError(
                f"{path}: node {node} lists neighbour {bad[0]} outside 1..{n}"
            )
        nbs[node - 1] = list(
            dict.fromkeys(neighbours)
        )  # later lines replace; repeats dropped
    return OmbaGraph(n, nbs)
