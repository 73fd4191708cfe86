"""A short tour of the native modules that need no engine run.

Writes a small float64 vector-block file as the engine would, reads it back
and decodes its blocks, then inverts an intrinsic precision matrix under its
sum-to-zero constraint.
"""

import tempfile
from pathlib import Path

import numpy as np

from travex import binary, precinv


def demo_vector_file(folder: Path) -> None:
    # Two marginal densities: block value, pair count, then (x, y) pairs.
    x = np.linspace(-2.0, 2.0, 5)
    blocks = [np.r_[k, len(x), np.column_stack([x, np.exp(-x**2 / (k + 1))]).ravel()] for k in (1, 2)]
    path = folder / "marginal.dat"
    np.concatenate(blocks).astype("<f8").tofile(path)

    vec = binary.omba_read_binary_file(path)
    print(f"read {vec.size} float64 values from {path.name}")
    print("block matrix (x, then y and x of each block):")
    print(binary.omba_interpret_vector(vec).round(4))
    pairs = binary.omba_interpret_vector_list(vec)
    print(f"{len(pairs)} blocks of shape {[p.shape for p in pairs]}")


def demo_precinv() -> None:
    # First-order random walk on 5 nodes: singular until the sum-to-zero
    # constraint is applied.
    n = 5
    Q = 2 * np.eye(n) - np.eye(n, k=1) - np.eye(n, k=-1)
    Q[0, 0] = Q[-1, -1] = 1
    cov = precinv.precinv(Q, constr={"A": np.ones((1, n)), "e": [0.0]})
    print("constrained covariance of an RW1 on 5 nodes:")
    print(cov.round(4))
    print("row sums:", np.abs(cov.sum(axis=1)).max().round(12))


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as tmp:
        demo_vector_file(Path(tmp))
    demo_precinv()
