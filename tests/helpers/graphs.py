"""Adjacency matrices of small areal graphs (float64, symmetric, zero diagonal)."""

import numpy as np


def from_edges(n, edges):
    W = np.zeros((n, n))
    for i, j in edges:
        W[i, j] = W[j, i] = 1.0
    return W


def path(n):
    return from_edges(n, [(i, i + 1) for i in range(n - 1)])


def ring(n):
    return from_edges(n, [(i, (i + 1) % n) for i in range(n)])


def lattice(rows, cols):
    """Rook-neighbour grid, node r * cols + c."""
    edges = []
    for r in range(rows):
        for c in range(cols):
            k = r * cols + c
            if c + 1 < cols:
                edges.append((k, k + 1))
            if r + 1 < rows:
                edges.append((k, k + cols))
    return from_edges(rows * cols, edges)


def random_graph(rng, sizes, extra=0.3):
    """Disjoint connected pieces of the given sizes (a random tree plus random
    chords each), with the node numbers shuffled so pieces interleave."""
    n = sum(sizes)
    perm = rng.permutation(n)
    edges, start = [], 0
    for size in sizes:
        nodes = perm[start : start + size]
        for k in range(1, size):
            edges.append((nodes[k], nodes[rng.integers(k)]))
        for _ in range(int(extra * size)):
            a, b = rng.choice(nodes, 2) if size > 1 else (nodes[0], nodes[0])
            if a != b:
                edges.append((a, b))
        start += size
    return from_edges(n, edges)


def besag(W):
    """D - W by plain numpy (the reference structure matrix)."""
    W = np.array(W, dtype=float)
    np.fill_diagonal(W, 0.0)
    return np.diag(W.sum(axis=1)) - W
