"""areaprior: the BYM log-determinant and the bym2 prior against plain numpy/scipy.

The plain versions follow the documented algorithms step by step in Python.
Quick sizes: the log-determinant on a 20x20 lattice, the prior on 20x20. Full
sizes (--full): 30x30; 20x20, 25x40 (n=1000, where the target is set) and
40x50, then ours alone on 50x100.
"""

import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import scipy.linalg as sla
from scipy.interpolate import UnivariateSpline

from _harness import (
    alternating,
    blas_threads,
    header,
    median_time,
    peak_memory,
    report,
    report_memory,
    size,
)
from travex import areaprior as ap
from travex.scale_model import scale_model_internal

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


def bench_sparse_det_bym():
    k = size(20, 30, 5)
    _, Q = lattice_besag(k, k)
    ours, plain = ap.sparse_det_bym(Q), plain_det(Q)
    assert abs(ours - plain) <= 1e-10 * abs(plain), (ours, plain)
    t_ours, t_plain = alternating(
        lambda: ap.sparse_det_bym(Q), lambda: plain_det(Q), rounds=size(3, 5)
    )
    report(
        f"sparse_det_bym, {k}x{k} lattice (n={k * k})",
        t_ours,
        t_plain,
        target=1 / 1.1,
        note=", 1/1.1",
    )


def plain_phi_table(W, alpha=0.5, u=0.5):
    """The bym2 prior table by the documented algorithm: one constrained
    factorisation per grid value on a thread pool, then the spline stage."""
    A = np.array(W, dtype=float)
    np.fill_diagonal(A, 0.0)
    Q0 = np.diag(A.sum(axis=1)) - A
    constr = plain_constr(Q0)
    n = Q0.shape[0]
    sm = scale_model_internal(
        Q0, constr={"A": np.ones((1, n)), "e": np.zeros(1)}, eps=1.4901161193847656e-08
    )
    Qs, f = sm["Q"], np.nanmean(sm["var"]) - 1.0
    x = np.concatenate([np.linspace(-15, 0, 40), np.arange(1, 13)])
    phi_s = 1.0 / (1.0 + np.exp(-x))
    log_q1_det = plain_det(Qs, constr)
    eye = np.eye(n)

    def d_for_phi(phi):
        aa = n * phi * f
        log_det_c = plain_det(Qs + (phi / (1 - phi)) * eye, constr)
        bb = (n * np.log((1 - phi) / phi) + log_det_c) - (log_q1_det - n * np.log(phi))
        return np.sqrt(aa - bb) if aa >= bb else np.nan

    with ThreadPoolExecutor(max_workers=ap._get_num_threads()) as pool:
        d = np.array(list(pool.map(d_for_phi, phi_s)), dtype=float)
    ok = np.isfinite(d)
    phi_s, d = phi_s[ok][6:], d[ok][6:]
    theta = np.log(phi_s) - np.log1p(-phi_s)
    spl = UnivariateSpline(theta, np.log(d), s=0)
    dspl = spl.derivative(1)
    grid = np.linspace(theta.min(), theta.max(), 10000)
    d_grid = np.exp(spl(grid))
    lam = -np.log(1 - alpha) / np.exp(spl(np.log(u) - np.log1p(-u)))
    lp = np.log(lam) - lam * d_grid + np.log(np.abs(d_grid * dspl(grid)))
    steps = np.diff(grid)
    wt = 0.5 * (np.concatenate([[0.0], steps]) + np.concatenate([steps, [0.0]]))
    lp -= np.log(np.dot(np.exp(lp), wt))
    return {"type": "table", "theta": grid, "logprior": lp}


def ours_phi_table(W):
    return ap.areaprior_phi(graph=W, alpha=0.5, return_as_table=True)


def bench_areaprior_phi():
    shapes = size(((20, 20),), ((20, 20), (25, 40), (40, 50)), ((4, 5),))
    print("areaprior_phi(graph=...)")
    for rows, cols in shapes:
        W, _ = lattice_besag(rows, cols)
        n = rows * cols
        ours, plain = ours_phi_table(W), plain_phi_table(W)
        np.testing.assert_array_equal(ours["theta"], plain["theta"])
        # the plain grid loses digits where two log-determinants nearly cancel
        # (smallest phi), so the ends of the table agree less closely
        diff = np.max(np.abs(ours["logprior"] - plain["logprior"]))
        assert diff < 1e-3, diff
        # the plain version takes seconds and loads every core: one timed call
        # after the warm-up above
        t_ours = median_time(lambda: ours_phi_table(W), repeat=5)
        t0 = time.perf_counter()
        plain_phi_table(W)
        t_plain = time.perf_counter() - t0
        report(
            f"  {rows}x{cols} lattice (n={n}), max |dlogprior| {diff:.1e}",
            t_ours,
            t_plain,
            target=20 if n == 1000 else None,
            note=" at n=1000",
        )
        report_memory(
            f"  peak memory n={n}",
            peak_memory(lambda: ours_phi_table(W)),
            peak_memory(lambda: plain_phi_table(W)),
        )


def bench_large():
    W, _ = lattice_besag(50, 100)
    t0 = time.perf_counter()
    ours_phi_table(W)
    elapsed = time.perf_counter() - t0
    peak = peak_memory(lambda: ours_phi_table(W))
    print(
        f"areaprior_phi(graph=...), 50x100 lattice (n=5000), ours only: "
        f"{elapsed:.2f} s, peak {peak / 2**20:.1f} MiB"
    )


def main():
    header(
        "areaprior",
        f"the prior's grid on {ap._get_num_threads()} worker threads, ours "
        f"and plain alike; BLAS threads: {blas_threads()}",
    )
    which = sys.argv[1:] or size(["det", "phi"], ["det", "phi", "large"])
    if "det" in which:
        bench_sparse_det_bym()
    if "phi" in which:
        bench_areaprior_phi()
    if "large" in which:
        bench_large()


if __name__ == "__main__":
    main()
