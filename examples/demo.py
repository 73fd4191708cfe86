"""A short tour of the native modules that need no engine run.

Checks a fit call's family, writes the start of a model file with a graph and
a matrix beside it, tabulates the bym2 mixing prior of a small map, reads a
float64 vector-block file as the engine writes them, and inverts an intrinsic
precision matrix under its sum-to-zero constraint.
"""

import tempfile
from pathlib import Path

import numpy as np

from travex import _safety, areaprior, binary, precinv, sections


def ring(n):
    """Structure matrix of a ring of n regions (each touching two others)."""
    Q = 2 * np.eye(n) - np.eye(n, k=1) - np.eye(n, k=-1)
    Q[0, -1] = Q[-1, 0] = -1
    return Q


def demo_safety() -> None:
    print("families of a valid call:", _safety.enforce_allowed_family({"family": ["Poisson"]}))
    try:
        _safety.enforce_allowed_family({"family": "zeroinflated"})
    except _safety.SafetyError as e:
        print("refused:", str(e)[:70], "...")


def demo_sections(folder: Path) -> None:
    model = str(folder / "Model.ini")
    sections._writeln(model, sections.omba_secsep("example") + "\n")
    sections.omba_write_boolean_field("verbose", True, model)
    graph = sections.omba_write_graph(ring(6) != 0, str(folder / "ring.graph"))
    sections.omba_write_kavlet_file(np.arange(6.0).reshape(2, 3), str(folder / "A.kavlet"))
    print(Path(model).read_text(), end="")
    print(f"graph file {Path(graph).name}: {Path(graph).stat().st_size} bytes; "
          f"matrix file: {(folder / 'A.kavlet').stat().st_size} bytes")


def demo_areaprior() -> None:
    table = areaprior.areaprior_phi(Q=ring(30), alpha=2 / 3, u=0.5, return_as_table=True)
    theta, logprior = table["theta"], table["logprior"]
    print(f"bym2 mixing prior on a ring of 30: {len(theta)} grid values, "
          f"theta {theta[0]:.2f} .. {theta[-1]:.2f}, max log density {logprior.max():.3f}")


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
    demo_safety()
    with tempfile.TemporaryDirectory() as tmp:
        demo_sections(Path(tmp))
        demo_areaprior()
        demo_vector_file(Path(tmp))
    demo_precinv()
