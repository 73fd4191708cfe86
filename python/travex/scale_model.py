"""Stand-in for the package's Python half: scaling of intrinsic precision matrices.

``scale_model_internal`` scales a (possibly rank-deficient) precision matrix so
that the geometric mean of its marginal variances under linear constraints is 1.
The variances are the diagonal of the constrained generalised inverse:
S - S A' (A S A')^-1 A S with S the inverse of Q plus a small diagonal jitter.
"""

import numpy as np

_DEFAULT_EPS = 1.4901161193847656e-08  # square root of the float64 machine epsilon


def _dense(Q):
    return np.array(Q.toarray() if hasattr(Q, "toarray") else Q, dtype=np.float64)


def scale_model_internal(Q, constr=None, eps=_DEFAULT_EPS):
    """Return {"Q": Q scaled (same shape and kind as given), "var": scaled variances}.

    ``constr`` is None or a dict with "A" (k x n) and "e" (k); only "A" affects
    the variances. The caller's ``Q`` is left unchanged.
    """
    Qd = _dense(Q)
    if Qd.ndim != 2 or Qd.shape[0] != Qd.shape[1]:
        raise ValueError(f"Q must be a square matrix; got shape {Qd.shape}.")
    n = Qd.shape[0]
    # The jitter follows the matrix's own size so that scaled inputs behave alike.
    jitter = float(eps) * max(float(np.abs(np.diag(Qd)).max(initial=0.0)), 1e-300)
    S = np.linalg.inv(Qd + jitter * np.eye(n))
    var = np.diag(S).copy()
    if constr is not None:
        A = np.atleast_2d(np.asarray(constr["A"], dtype=np.float64))
        if A.shape[1] != n:
            raise ValueError(f"constr['A'] must have {n} columns; got shape {A.shape}.")
        SA = S @ A.T
        var -= np.einsum("ij,ji->i", SA, np.linalg.solve(A @ SA, SA.T))
    if n and not (np.all(np.isfinite(var)) and np.all(var > 0)):
        raise ValueError(
            "Cannot scale Q: its constrained marginal variances are not all "
            "positive and finite."
        )
    gmean = float(np.exp(np.mean(np.log(var)))) if n else 1.0
    return {"Q": Q * gmean if hasattr(Q, "toarray") else Qd * gmean, "var": var / gmean}
