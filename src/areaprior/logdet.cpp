// `sparse_det_bym`: the log-determinant of Q in the constraints' null space.
#include "areaprior.hpp"

#include <cmath>

namespace travex::areaprior {

namespace {

/// 2 * sum(log(diag(L))) of a Cholesky factor.
double logdet_of_factor(const py::object &L) {
    // The factor is read as a contiguous float64 array, and only its diagonal. For L = diag(2, 3)
    // the sum is log 2 + log 3 = log 6, doubled to log 36, which is the log-determinant of L L' =
    // diag(4, 9).
    ContiguousF64 f = contiguous_f64(L);
    auto v = f.unchecked<2>();
    // The smaller extent bounds the loop, so a factor that is not square still has only its
    // diagonal read.
    const py::ssize_t m = std::min(v.shape(0), v.shape(1));
    double s = 0.0;
    for (py::ssize_t i = 0; i < m; ++i)
        s += std::log(v(i, i));
    return 2.0 * s;
}

// One retry on a failed factorisation, with an absolute 1e-12 on the
// diagonal; a second failure reaches the caller.
py::object cholesky_factor(Call &c, const py::object &R) {
    py::object np = c.ns(sym::np);
    py::object cholesky = np.attr("linalg").attr("cholesky");
    const py::ssize_t m = R.attr("shape")[py::int_(0)].cast<py::ssize_t>();
    py::object la = c.ns(sym::la);
    // scipy is used only when the flag is set and `la` was bound. The error type caught must come
    // from the same library as the factorisation, since each library raises its own LinAlgError.
    const bool by_scipy = has_scipy(c, sym::HAVE_SCIPY) && !la.is_none();
    const py::object failed =
        (by_scipy ? la : py::object(np.attr("linalg"))).attr("LinAlgError");
    py::object L;
    // cho_factor returns a (factor, lower) pair and only the factor is kept. Whatever its unused
    // upper triangle holds does not matter, because only the diagonal is read later.
    if (try_optional_of(failed.ptr(), [&] {
            if (by_scipy)
                L = la.attr("cho_factor")(R, py::arg("lower") = true)[py::int_(0)];
            else
                L = cholesky(R);
        }))
        return L;
    // The retry always uses numpy, whichever library failed first, and its error is not caught.
    // The 1e-12 is not scaled by the size of R.
    return cholesky(plus_diagonal(np, R, m, 1e-12));
}

// log det(U' (Q + delta I) U), U an orthonormal basis of the null space of the
// constraints and delta proportional to the mean diagonal of Q.
py::object sparse_det_bym(Call &c) {
    py::object np = c.ns(sym::np);
    // The dense form of Q supplies n, the jitter's scale and the matrix that is projected.
    py::object Qd = c.ns(sym::_to_dense)(c.arg("Q"));
    const py::ssize_t n = Qd.attr("shape")[py::int_(0)].cast<py::ssize_t>();
    py::object constr = c.arg("constr");
    // Only here is `adjust_for_con_comp` used; a given `constr` skips bym_constr_internal
    // entirely.
    if (constr.is_none()) {
        py::object bc = c.ns(sym::bym_constr_internal)(
            Qd, py::arg("adjust_for_con_comp") = c.arg("adjust_for_con_comp"));
        constr = bc[py::str("constr")];
        if (c.is_none("rankdef"))
            bc[py::str("rankdef")]; // read like the constraints, not used
    }
    py::object A =
        np.attr("asarray")(constr[py::str("A")], py::arg("dtype") = np.attr("float64"));
    // With k independent constraints over n regions, U is n by n - k, so R below is square of
    // order n - k.
    py::object U = c.ns(sym::_nullspace)(A);
    const double dmean =
        py::float_(np.attr("mean")(np.attr("diag")(Qd))).cast<double>();
    // For diag(Q) = [2, 4] and eps = 1e-5, dmean = 3 and delta = 3e-5. Since U has orthonormal
    // columns, U'(delta I)U = delta I, so the jitter shifts every eigenvalue of U'QU by exactly
    // delta.
    const double delta = dmean * c.f64("eps");
    py::object R = matmul(matmul(U.attr("T"), plus_diagonal(np, Qd, n, delta)), U);
    const double logdet = logdet_of_factor(cholesky_factor(c, R));
    // With `log` false the result is math.exp of the log-determinant, which raises OverflowError
    // above about 709.
    if (c.flag("log"))
        return py::float_(logdet);
    return c.ns(sym::math).attr("exp")(logdet);
}

} // namespace

const char *const kSparseDetDoc =
    R"doc(Log-determinant of a precision matrix restricted by linear constraints.

With U an orthonormal basis of the null space of the constraint matrix A,
this is log det(U^T (Q + delta I) U), delta being `eps` times the mean of
the diagonal of Q. When the Cholesky factorisation fails, it is retried
once with 1e-12 added to the diagonal. The computation is dense.

Parameters
----------
Q : array_like
    Square precision matrix of order n, as for bym_constr_internal.
rankdef : int or None, optional
    Accepted for compatibility; it does not change the result.
adjust_for_con_comp : bool, optional
    Passed to bym_constr_internal when `constr` is None.
log : bool, optional
    Return the log-determinant (True) or the determinant (False).
constr : dict or None, optional
    Constraints; only its "A" (k by n) is read. None: the constraints of
    bym_constr_internal(Q).
eps : float, optional
    Relative size of the diagonal jitter.

Returns
-------
float
    The log-determinant, or its exponential when `log` is false.

Raises
------
numpy.linalg.LinAlgError
    The restricted matrix is not positive definite even after the retry;
    "A" is None or has other than two dimensions; the SVD of "A" does not
    converge (NaN in it).
KeyError
    `constr` has no "A".
ValueError
    numpy cannot convert Q or "A" to float64 (text); Q is a vector (without
    `constr`) or a matrix that is not square; "A" has a column count other
    than n; Q holds NaN or infinities.
IndexError
    Q has no dimensions (None, a number).
OverflowError
    `log` is false and the determinant is too large for a float.
TypeError
    `constr` is neither a dict nor None; `rankdef` or `eps` is not a
    number; Q holds objects that are not numbers.
)doc";

// The `_nullspace` definition is added here because sparse_det_bym looks it up by name at call
// time. The default of `eps` is read from the module's tolerances once, at registration.
void register_logdet(Table &t) {
    t.add(nullspace_def());
    t.add(Def{
        .name = sym::sparse_det_bym,
        .params =
            {
                {.name = "Q", .annotation = "np.ndarray"},
                {.name = "rankdef", .annotation = "Optional[int]", .dflt = py::none()},
                {.name = "adjust_for_con_comp",
                 .annotation = "bool",
                 .dflt = py::bool_(true)},
                {.name = "log", .annotation = "bool", .dflt = py::bool_(true)},
                {.name = "constr",
                 .annotation = "Optional[Dict[str, np.ndarray]]",
                 .dflt = py::none()},
                {.name = "eps",
                 .annotation = "float",
                 .dflt = default_tolerances(t.module()).jitter},
            },
        .returns = "float",
        .doc = kSparseDetDoc,
        .body = sparse_det_bym,
    });
}

} // namespace travex::areaprior
