"""precinv's algorithm written out in numpy, the reference for its results
and for the errors of shapes that do not fit."""

import numpy as np
import scipy.sparse


def written(Q, A=None, jitter=None):
    """The algorithm as written: full SVD basis, dense products, general inverses."""
    Qd = Q.toarray() if scipy.sparse.issparse(Q) else np.asarray(Q, dtype=float)
    n = Qd.shape[0]
    if A is None:
        return np.linalg.inv(Qd)
    A = np.asarray(A, dtype=float)
    if A.size == 0 or A.shape[0] == 0:
        U = np.eye(A.shape[1])
    else:
        _, s, Vh = np.linalg.svd(A, full_matrices=True)
        U = Vh[int((s > 1e-12 * s.max()).sum()) :].T
    # Constraints that fix every direction of Q; an A of another width than Q
    # goes on to the products, which refuse it.
    if U.shape == (n, 0):
        return np.zeros((n, n))
    if jitter is None:
        jitter = float(np.trace(Qd)) * 1e-12 / n
    S = (U.T @ (Qd + jitter * np.eye(n))) @ U
    return (U @ np.linalg.inv(S)) @ U.T
