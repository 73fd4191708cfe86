"""Constrained inverse of a random-walk precision (n = 800 quick, 1500 full), sum-to-zero.

Ours against the plain numpy algorithm written out directly (dense identity
for the jitter, full SVD for the null space): time and peak memory.
"""

import numpy as np

from _harness import header, median_time, peak_memory, report, report_memory, size
from travex import precinv

N = size(800, 1500)


def make_problem(rng):
    # A first-order random walk (singular) plus a little random structure.
    Q = 2.0 * np.eye(N) - np.eye(N, k=1) - np.eye(N, k=-1)
    Q[0, 0] = Q[-1, -1] = 1.0
    W = rng.standard_normal((N, 5))
    Q += 0.01 * (W @ W.T)
    Q -= Q.mean(axis=1, keepdims=True)  # keep the ones in the null space
    Q = 0.5 * (Q + Q.T)
    return Q, {"A": np.ones((1, N)), "e": np.zeros(1)}


def plain_precinv(Q, constr, jitter=None):
    Qd = np.asarray(Q, dtype=float)
    n = Qd.shape[0]
    A = np.asarray(constr["A"], dtype=float)
    _, s, Vh = np.linalg.svd(A, full_matrices=True)
    threshold = 1e-12 * s.max() if s.size else 0.0
    U = Vh[int((s > threshold).sum()):].T
    if jitter is None:
        jitter = float(np.trace(Qd)) * 1e-12 / n
    S = (U.T @ (Qd + jitter * np.eye(n))) @ U
    return (U @ np.linalg.inv(S)) @ U.T


def main():
    Q, constr = make_problem(np.random.default_rng(1500))
    header(f"precinv: n = {N}, one sum-to-zero constraint")
    ours, plain = precinv.precinv(Q, constr), plain_precinv(Q, constr)
    np.testing.assert_allclose(ours, plain, rtol=1e-9, atol=1e-9 * np.abs(plain).max())
    del ours, plain

    report(f"precinv, sum-to-zero, n={N}",
           median_time(lambda: precinv.precinv(Q, constr), repeat=5),
           median_time(lambda: plain_precinv(Q, constr), repeat=5), target=1 / 1.1,
           note=", 1/1.1")
    report_memory("precinv peak memory",
                  peak_memory(lambda: precinv.precinv(Q, constr)),
                  peak_memory(lambda: plain_precinv(Q, constr)))


if __name__ == "__main__":
    main()
