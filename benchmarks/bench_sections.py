"""Kavlet and graph file writers against plain numpy/scipy/Python writers.

Quick sizes: a 1000x1000 dense matrix, a CSR matrix with 2.5e5 non-zeros and
a 150x150 lattice graph; full sizes (--full): 2000x2000, 1e6 and 300x300.

Run: .venv/bin/python benchmarks/bench_sections.py [--full]
"""

import os
import struct
import tempfile

import numpy as np
import scipy.sparse as sp

from _harness import header, median_time, report, size

from travex import sections


def plain_kavlet(obj, filename):
    """The same format from numpy/scipy: header with struct, payload with tofile."""
    with open(filename, "wb") as f:
        if sp.issparse(obj):
            coo = obj.tocoo()
            vt = 0 if np.issubdtype(coo.dtype, np.integer) else 1
            f.write(struct.pack("<9i", 8, 0, coo.nnz, *coo.shape, 1, vt, 0, 1))
            coo.row.astype("<i4").tofile(f)
            coo.col.astype("<i4").tofile(f)
            coo.data.astype("<i4" if vt == 0 else "<f8").tofile(f)
        else:
            a = np.asarray(obj)
            vt = 0 if np.issubdtype(a.dtype, np.integer) else 1
            f.write(struct.pack("<9i", 8, 0, a.size, *a.shape, 0, vt, 0, 1))
            np.ascontiguousarray(a.T, dtype="<i4" if vt == 0 else "<f8").tofile(f)


def plain_graph(W, filename):
    """A plain Python writer of the same records, from the COO entries."""
    coo = W.tocoo()
    n = W.shape[0]
    adj = {k: [] for k in range(1, n + 1)}
    for r, c, v in zip(coo.row.tolist(), coo.col.tolist(), coo.data.tolist()):
        if v != 0 and r != c:
            adj[r + 1].append(c + 1)
    out = [-1, n]
    for k in range(1, n + 1):
        seen = list(dict.fromkeys(adj[k]))
        out += [k, len(seen), *seen]
    with open(filename, "wb") as f:
        f.write(struct.pack(f"<{len(out)}i", *out))


def lattice(k):
    idx = np.arange(k * k).reshape(k, k)
    pairs = [
        (idx[:, :-1], idx[:, 1:]),
        (idx[:, 1:], idx[:, :-1]),
        (idx[:-1, :], idx[1:, :]),
        (idx[1:, :], idx[:-1, :]),
    ]
    rows = np.concatenate([a.ravel() for a, _ in pairs])
    cols = np.concatenate([b.ravel() for _, b in pairs])
    return sp.csr_matrix((np.ones(rows.size), (rows, cols)), shape=(k * k, k * k))


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def main():
    rng = np.random.default_rng(42)
    tmp = tempfile.mkdtemp(prefix="bench_sections_")
    ours_f, plain_f = os.path.join(tmp, "ours"), os.path.join(tmp, "plain")
    header("sections")

    k, m, nnz = size(1000, 2000), size(10000, 20000), size(250_000, 1_000_000)
    cases = [
        (f"kavlet dense {k}x{k} float64", rng.normal(size=(k, k)), 1 / 1.3),
        (
            f"kavlet CSR {nnz:,} non-zeros",
            sp.random(m, m, density=nnz / m**2, format="csr", random_state=42),
            1 / 1.3,
        ),
    ]
    for label, obj, goal in cases:
        sections.omba_write_kavlet_file(obj, filename=ours_f)
        plain_kavlet(obj, plain_f)
        assert same_file(ours_f, plain_f), label
        ours = median_time(
            lambda: sections.omba_write_kavlet_file(obj, filename=ours_f)
        )
        plain = median_time(lambda: plain_kavlet(obj, plain_f))
        report(label, ours, plain, target=goal, note=", 1/1.3")

    side = size(150, 300)
    W = lattice(side)
    sections.omba_write_graph(W, filename=ours_f)
    plain_graph(W, plain_f)
    assert same_file(ours_f, plain_f), "graph"
    ours = median_time(lambda: sections.omba_write_graph(W, filename=ours_f))
    plain = median_time(lambda: plain_graph(W, plain_f), repeat=5)
    report(f"omba_write_graph {side}x{side} lattice (CSR)", ours, plain, target=5)

    for name in (ours_f, plain_f):
        os.remove(name)
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
