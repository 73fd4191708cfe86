"""areaprior: the BYM log-determinant and the bym2 prior against plain numpy/scipy.

The plain versions follow the documented algorithms step by step in Python.
"""

import os
import sys

import numpy as np
import scipy.linalg as sla

from _harness import median_time, report

from travex import areaprior as ap

EPS = 1.4901161193847657e-10


def lattice_besag(rows, cols):
    n = rows * cols
    W = np.zeros((n, n))
    for r in range(rows):
        for c in range(cols):
            k = r * cols + c
            if c + 1 < cols:
                W[k, k + 1] = W[k + 1, k] = 1.0
            if r + 1 < rows:
                W[k, k + cols] = W[k + cols, k] = 1.0
    return W, np.diag(W.sum(axis=1)) - W


# ---- plain versions ---------------------------------------------------------------


def plain_components(Q):
    A = np.asarray(Q, dtype=float)
    n = A.shape[0]
    B = (np.abs(A) > 0).astype(np.int8)
    np.fill_diagonal(B, 0)
    seen = np.zeros(n, dtype=bool)
    comps = []
    for s in range(n):
        if seen[s]:
            continue
        stack, nodes = [s], [s]
        seen[s] = True
        while stack:
            u = stack.pop()
            for v in np.nonzero(B[u])[0]:
                if not seen[v]:
                    seen[v] = True
                    stack.append(v)
                    nodes.append(v)
        comps.append(np.array(sorted(nodes), dtype=np.int64))
    return comps


def plain_constr(Q):
    n = np.asarray(Q, dtype=float).shape[0]
    comps = [c for c in plain_components(Q) if len(c) >= 2]
    A = np.zeros((len(comps), n))
    for row, c in enumerate(comps):
        A[row, c] = 1.0
    return {"A": A, "e": np.zeros(len(comps))}


def plain_nullspace(A, rtol=1e-12):
    if A.size == 0 or A.shape[0] == 0:
        return np.eye(A.shape[1])
    _, s, vh = np.linalg.svd(A, full_matrices=True)
    rank = int((s > rtol * s.max()).sum())
    return vh[rank:].T


def plain_det(Q, constr=None):
    Qd = np.asarray(Q, dtype=float)
    n = Qd.shape[0]
    if constr is None:
        constr = plain_constr(Qd)
    U = plain_nullspace(np.asarray(constr["A"], dtype=float))
    delta = float(np.mean(np.diag(Qd))) * EPS
    R = U.T @ (Qd + delta * np.eye(n)) @ U
    try:
        L = sla.cho_factor(R, lower=True)[0]
    except np.linalg.LinAlgError:
        L = np.linalg.cholesky(R + 1e-12 * np.eye(R.shape[0]))
    return 2.0 * np.sum(np.log(np.diag(L)))


def alternating(ours, plain, rounds=5, repeat=5):
    """Medians of both, timed in alternating rounds so that load from other
    processes on the machine falls on both alike."""
    t_ours, t_plain = [], []
    for _ in range(rounds):
        t_ours.append(median_time(ours, repeat=repeat))
        t_plain.append(median_time(plain, repeat=repeat))
    return float(np.median(t_ours)), float(np.median(t_plain))


def bench_sparse_det_bym():
    _, Q = lattice_besag(30, 30)
    ours, plain = ap.sparse_det_bym(Q), plain_det(Q)
    assert abs(ours - plain) <= 1e-10 * abs(plain), (ours, plain)
    t_ours, t_plain = alternating(lambda: ap.sparse_det_bym(Q), lambda: plain_det(Q))
    report("sparse_det_bym, 30x30 lattice (n=900)", t_ours, t_plain, target=">= 1/1.1")


def main():
    which = sys.argv[1:] or ["det"]
    if "det" in which:
        bench_sparse_det_bym()


if __name__ == "__main__":
    main()
