"""Vector-block file: blocks of 60 pairs (2*10**4 quick, 10**5 full), read and decoded.

Ours against plain numpy doing the same work: the block walk as a Python loop
over blocks (one slice and one reshape per block), and numpy.fromfile plus a
copy for the read. Then the vector file read from a FIFO that a `dd` process
feeds (8 MiB quick, 32 MiB full) while another Python thread spins, against
Python's unbuffered read() of it; and the peak memory of that read of a FIFO of
64 MiB (256 MiB full), each side in a fresh process of its own.
"""

import hashlib
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

from _harness import (
    busy_python_thread,
    header,
    median_time,
    report,
    report_memory,
    size,
    with_dd,
)
from travex import binary

N_BLOCKS = size(2 * 10**4, 10**5, 50)
FIFO_MIB = size(8, 32, 1)
PEAK_FIFO_MIB = size(64, 256, 1)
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


# One side's read of the FIFO named by argv[1] in a process that imported this
# script (so numpy and travex) and nothing else: it prints how far the read
# raised the process's peak resident size and a digest of the values. The
# peak is VmHWM, which starts afresh at exec; ru_maxrss keeps the peak of the
# process that started it.
PEAK_CHILD = """
import hashlib, sys
sys.path.insert(0, {folder!r})
import bench_binary
def peak():
    with open("/proc/self/status") as f:
        kib = next(line.split()[1] for line in f if line.startswith("VmHWM:"))
    return int(kib) * 1024
read = {{
    "ours": bench_binary.binary.omba_read_binary_file,
    "plain": bench_binary.plain_read_fifo,
}}[sys.argv[2]]
before = peak()
values = read(sys.argv[1])
print(peak() - before, hashlib.sha256(values).hexdigest())
"""


def bench_fifo_memory(tmp):
    """Peak memory of the read of a FIFO that dd feeds: dd, a process of its
    own, keeps the source's pages out of the reader's resident size."""
    source = Path(tmp) / "peak.bin"
    digest = hashlib.sha256()
    rng = np.random.default_rng(4)
    with open(source, "wb") as f:
        for _ in range(PEAK_FIFO_MIB):
            piece = rng.bytes(1 << 20)
            digest.update(piece)
            f.write(piece)
    fifo = Path(tmp) / "peak-fifo"
    os.mkfifo(fifo)
    code = PEAK_CHILD.format(folder=str(Path(__file__).resolve().parent))

    def grown(side):
        out = subprocess.run(
            [sys.executable, "-c", code, str(fifo), side],
            stdout=subprocess.PIPE,
            text=True,
            check=True,
        ).stdout.split()
        assert out[1] == digest.hexdigest(), f"{side}: values differ from the source"
        return int(out[0])

    ours = with_dd(lambda: grown("ours"), f"if={source}", f"of={fifo}")()
    plain = with_dd(lambda: grown("plain"), f"if={source}", f"of={fifo}")()
    label = f"omba_read_binary_file FIFO {PEAK_FIFO_MIB} MiB, peak"
    report_memory(label, ours, plain, target=1.3)


def main():
    vec = make_vector(np.random.default_rng(20240601))
    with tempfile.TemporaryDirectory() as tmp:
        path = Path(tmp) / "blocks.dat"
        path.write_bytes(vec.astype("<f8").tobytes())
        header(
            f"binary: {N_BLOCKS} blocks x {PAIRS} pairs, "
            f"{path.stat().st_size / 2**20:.1f} MiB file",
            "one thread (the FIFO read: one more Python thread spinning beside "
            "both sides, and a dd process feeding the FIFO; its peak memory: "
            "each side in a process of its own)",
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
        bench_fifo_memory(tmp)


if __name__ == "__main__":
    main()
