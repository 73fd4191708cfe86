"""precinv against the plain numpy algorithm: time and peak memory.

Constrained: a lattice Laplacian (intrinsic: singular, constants in its null
space) with one sum-to-zero constraint, against the algorithm written out in
numpy (full SVD basis, dense identity for the jitter, general inverse).
Unconstrained: a positive definite Q, against numpy.linalg.inv.

    python benchmarks/bench_precinv.py [--full] [--threads N]

Quick: n = 900; --full (or TRAVEX_BENCH_FULL=1): n = 1500 and 3000, the sizes
the targets were set at. --threads sets the BLAS thread count of both sides
(OPENBLAS_NUM_THREADS, OMP_NUM_THREADS and MKL_NUM_THREADS, set before numpy
loads); without it both run with the libraries' default.
"""

import argparse
import os
import sys

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--threads", type=int, help="BLAS threads on both sides")
ARGS, _ = parser.parse_known_args()  # --full is the harness's
if ARGS.threads is not None:
    for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[var] = str(ARGS.threads)

import numpy as np  # noqa: E402  (after the thread settings)

from _harness import (  # noqa: E402
    blas_threads,
    header,
    median_time,
    peak_memory,
    report,
    report_memory,
    size,
)
from travex import precinv  # noqa: E402


def laplacian(rows, cols):
    """D - W of a rook-neighbour lattice of rows x cols nodes."""

    def path(k):
        P = 2.0 * np.eye(k) - np.eye(k, k=1) - np.eye(k, k=-1)
        P[0, 0] = P[-1, -1] = 1.0
        return P

    return np.kron(path(rows), np.eye(cols)) + np.kron(np.eye(rows), path(cols))


def make_problems(n, rng):
    L = laplacian(30, n // 30)
    W = rng.standard_normal((n, 5))
    spd = L + 0.01 * (W @ W.T) + np.eye(n)
    return L, {"A": np.ones((1, n)), "e": np.zeros(1)}, spd


def plain_precinv(Q, constr, jitter=None):
    Qd = np.asarray(Q, dtype=float)
    n = Qd.shape[0]
    A = np.asarray(constr["A"], dtype=float)
    _, s, Vh = np.linalg.svd(A, full_matrices=True)
    threshold = 1e-12 * s.max() if s.size else 0.0
    U = Vh[int((s > threshold).sum()) :].T
    if jitter is None:
        jitter = float(np.trace(Qd)) * 1e-12 / n
    S = (U.T @ (Qd + jitter * np.eye(n))) @ U
    return (U @ np.linalg.inv(S)) @ U.T


def check_equal(ours, plain):
    err = np.linalg.norm(ours - plain) / np.linalg.norm(plain)
    assert err <= 1e-10, f"relative difference {err:.3g}"


def bench(n, repeat):
    Q, constr, spd = make_problems(n, np.random.default_rng(n))
    check_equal(precinv.precinv(Q, constr), plain_precinv(Q, constr))
    check_equal(precinv.precinv(spd), np.linalg.inv(spd))

    report(
        f"sum-to-zero, lattice Laplacian, n={n}",
        median_time(lambda: precinv.precinv(Q, constr), repeat=repeat),
        median_time(lambda: plain_precinv(Q, constr), repeat=repeat),
        target=4,
    )
    report_memory(
        "  peak memory",
        peak_memory(lambda: precinv.precinv(Q, constr)),
        peak_memory(lambda: plain_precinv(Q, constr)),
    )
    report(
        f"unconstrained positive definite, n={n}",
        median_time(lambda: precinv.precinv(spd), repeat=repeat),
        median_time(lambda: np.linalg.inv(spd), repeat=repeat),
        target=1.6,
    )
    report_memory(
        "  peak memory",
        peak_memory(lambda: precinv.precinv(spd)),
        peak_memory(lambda: np.linalg.inv(spd)),
    )


def main():
    header(
        "precinv; plain/ours above 1: ours faster", f"BLAS threads: {blas_threads()}"
    )
    for n, repeat in size([(900, 5)], [(1500, 5), (3000, 3)], [(60, 1)]):
        bench(n, repeat)


if __name__ == "__main__":
    sys.exit(main())
