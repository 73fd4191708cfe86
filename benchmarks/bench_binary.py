"""Vector-block file: blocks of 60 pairs (2*10**4 quick, 10**5 full), read and decoded.

Ours against plain numpy doing the same work: the block walk as a Python loop
over blocks (one slice and one reshape per block), and numpy.fromfile plus a
copy for the read. Then the vector file read from a FIFO that a `dd` process
feeds (8 MiB quick, 32 MiB full) while another Python thread spins, against
Python's unbuffered read() of it.
"""

import os
import tempfile
from pathlib import Path

import numpy as np

from _harness import busy_python_thread, header, median_time, report, size, with_dd
from travex import binary

N_BLOCKS = size(2 * 10**4, 10**5, 50)
FIFO_MIB = size(8, 32, 1)
PAIRS = 60


def make_vector(rng):
    blocks = np.empty((N_BLOCKS, 2 + 2 * PAIRS))
    blocks[:, 0] = np.arange(N_BLOCKS)
    blocks[:, 1] = PAIRS
    blocks[:, 2:] = rng.standard_normal((N_BLOCKS, 2 * PAIRS))
    return blocks.ravel()


def plain_split(vec):
    v = np.asarray(vec, dtype=np.float64).ravel()
    out = []
    i, n = 0, v.size
    while i + 1 < n:
        value = v[i]
        count = int(round(v[i + 1]))
        i += 2
        if count <= 0:
            out.append((value, np.zeros((0, 2))))
            continue
        needed = 2 * count
        seg = v[i : i + needed]
        if seg.size < needed:
            seg = np.concatenate([seg, np.full(needed - seg.size, np.nan)])
            i = n
        else:
            i += needed
        out.append((value, seg.reshape(count, 2)))
    return out


def plain_interpret_vector(vec):
    blocks = plain_split(vec)
    if not blocks:
        return np.empty((0, 0))
    if len(blocks) == 1:
        return blocks[0][1].copy()
    max_rows = max(p.shape[0] for _, p in blocks)
    if max_rows == 0:
        return np.zeros((0, 1 + 2 * len(blocks)))
    out = np.full((max_rows, 1 + 2 * len(blocks)), np.nan)
    first = blocks[0][1]
    out[: first.shape[0], 0] = first[:, 0]
    for k, (_, p) in enumerate(blocks):
        if p.shape[0]:
            out[: p.shape[0], 1 + 2 * k] = p[:, 1]
            out[: p.shape[0], 2 + 2 * k] = p[:, 0]
    return out


def plain_interpret_vector_list(vec):
    blocks = plain_split(vec)
    return [p.copy() for _, p in blocks] or None


def plain_read(path):
    return np.fromfile(path, dtype="<f8").copy()


def plain_read_fifo(path):
    with open(path, "rb", buffering=0) as f:
        return np.frombuffer(f.read(), dtype="<f8")


def bench_fifo(tmp):
    """The read of a FIFO fed by dd, both sides beside a busy Python thread."""
    source = Path(tmp) / "fed.bin"
    source.write_bytes(np.random.default_rng(3).bytes(FIFO_MIB << 20))
    fifo = Path(tmp) / "fifo"
    os.mkfifo(fifo)
    feed = (f"if={source}", f"of={fifo}")
    ours = with_dd(lambda: binary.omba_read_binary_file(fifo), *feed)
    plain = with_dd(lambda: plain_read_fifo(fifo), *feed)
    with busy_python_thread():
        expected = np.fromfile(source, dtype="<f8")
        np.testing.assert_array_equal(ours(), expected)
        np.testing.assert_array_equal(plain(), expected)
        report(
            f"omba_read_binary_file FIFO {FIFO_MIB} MiB, busy thread",
            median_time(ours, repeat=5),
            median_time(plain, repeat=5),
            target=5,
        )


def main():
    vec = make_vector(np.random.default_rng(20240601))
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "blocks.dat"
        path.write_bytes(vec.astype("<f8").tobytes())
        header(
            f"binary: {N_BLOCKS} blocks x {PAIRS} pairs, "
            f"{path.stat().st_size / 2**20:.1f} MiB file",
            "one thread (the FIFO read: one more Python thread spinning beside "
            "both sides, and a dd process feeding the FIFO)",
        )

        np.testing.assert_array_equal(
            binary.omba_read_binary_file(path), plain_read(path)
        )
        np.testing.assert_array_equal(
            binary.omba_interpret_vector(vec), plain_interpret_vector(vec)
        )
        ours_list = binary.omba_interpret_vector_list(vec)
        plain_list = plain_interpret_vector_list(vec)
        assert len(ours_list) == len(plain_list) == N_BLOCKS
        for a, b in zip(ours_list, plain_list):
            np.testing.assert_array_equal(a, b)
        del ours_list, plain_list

        report(
            "omba_interpret_vector",
            median_time(lambda: binary.omba_interpret_vector(vec), repeat=5),
            median_time(lambda: plain_interpret_vector(vec), repeat=5),
            target=10,
        )
        report(
            "omba_interpret_vector_list",
            median_time(lambda: binary.omba_interpret_vector_list(vec), repeat=5),
            median_time(lambda: plain_interpret_vector_list(vec), repeat=5),
            target=3,
        )
        report(
            "omba_read_binary_file vs fromfile + copy",
            median_time(lambda: binary.omba_read_binary_file(path)),
            median_time(lambda: plain_read(path)),
            target=1 / 1.3,
            note=", 1/1.3",
        )
        bench_fifo(tmp)


if __name__ == "__main__":
    main()
