// precinv through symmetric factorisations. U (U^T M U)^-1 U^T is the same
// matrix for every orthonormal basis U of the null space of A, so the basis
// can be the trailing columns of the Householder reflectors of A's row space:
// S is read off H^T M H, inverted through Cholesky, and H [0 0; 0 S^-1] H^T
// is the result. About n^3 flops where the written products take ten times
// that, and one n x n array instead of several.
#include "precinv.hpp"

#include "lapack.hpp"

#include <algorithm>
#include <cmath>

namespace travex::precinv {

namespace {

enum class Kind { NonFinite, General, Symmetric };

// b = q (n x n), and what the factorisations need to know of q (with the GIL
// held: q is the caller's array).
Kind copy_of(const double *q, double *b, py::ssize_t n) {
    std::copy(q, q + n * n, b);
    bool finite = true, symmetric = true;
    for (py::ssize_t i = 0; i < n; ++i)
        finite &= std::isfinite(b[i * (n + 1)]);
    for_pairs(n, n, [&](py::ssize_t p, py::ssize_t t) {
        finite &= std::isfinite(b[p]) & std::isfinite(b[t]);
        symmetric &= b[p] == b[t];
    });
    return !finite ? Kind::NonFinite : symmetric ? Kind::Symmetric : Kind::General;
}

// ---- checks with the GIL held
// ----------------------------------------------------------

bool is_plain_ndarray(const NumpyAsImported &orig, const py::object &obj) {
    return Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject *>(orig.ndarray.ptr());
}

// A plain n x n ndarray of float64 or integers: numpy's inverse of it is float64.
bool square_numbers(const NumpyAsImported &orig, const py::object &M, py::ssize_t n) {
    if (!is_plain_ndarray(orig, M))
        return false;
    auto a = py::reinterpret_borrow<py::array>(M);
    const char kind = a.dtype().kind();
    const bool numbers =
        (kind == 'f' && a.itemsize() == 8) || kind == 'i' || kind == 'u';
    // LAPACK takes orders and workspace sizes as int
    return numbers && a.ndim() == 2 && n >= 1 && n <= (1 << 24) && a.shape(0) == n &&
           a.shape(1) == n;
}

bool is_finite(const ContiguousF64 &a) {
    return std::all_of(a.data(), a.data() + a.size(),
                       [](double x) { return std::isfinite(x); });
}

// The callable names this route stands in for are still the module's own.
bool nothing_replaced(Call &c, const NumpyAsImported &orig) {
    py::object np = c.ns(sym::np);
    if (!np.is(orig.np))
        return false;
    py::object linalg = np.attr("linalg");
    return py::object(linalg.attr("inv")).is(orig.inv) &&
           py::object(linalg.attr("svd")).is(orig.svd) &&
           is_own_function(c.ns(sym::_to_dense), c.module(), sym::_to_dense) &&
           is_own_function(c.ns(sym::_nullspace), c.module(), sym::_nullspace);
}

// `_nullspace`'s default tolerance, so that m is the same on both routes.
constexpr double kNullspaceRtol = 1e-12;

// Rank of A by `_nullspace`'s rule and an orthonormal basis of its row space
// (r x n), from the thin SVD.
std::pair<py::ssize_t, py::array_t<double>>
row_space(const py::object &np, const ContiguousF64 &A, py::ssize_t n) {
    py::tuple usv = np.attr("linalg").attr("svd")(A, py::arg("full_matrices") = false);
    ContiguousF64 s = contiguous_f64(usv[1]), vh = contiguous_f64(usv[2]);
    if (s.ndim() != 1 || vh.ndim() != 2 || vh.shape(1) != n || vh.shape(0) < s.shape(0))
        raise(PyExc_SystemError, "precinv: unexpected shape from numpy's SVD");
    const double *sv = s.data();
    const double largest = s.size() ? *std::max_element(sv, sv + s.size()) : 0.0;
    const double threshold = kNullspaceRtol * largest;
    const auto rank =
        std::count_if(sv, sv + s.size(), [&](double x) { return x > threshold; });
    py::array_t<double> basis = new_f64({rank, n});
    std::copy(vh.data(), vh.data() + rank * n, basis.mutable_data());
    return {rank, std::move(basis)};
}

// B's trailing m x m block replaced by numpy's inverse of it (numpy's errors
// for a singular block reach the caller).
void general_inverse_of_block(const py::object &np, py::array_t<double> &B,
                              py::ssize_t r, py::ssize_t n) {
    const py::ssize_t m = n - r;
    py::object block = B[py::make_tuple(py::slice(r, n, 1), py::slice(r, n, 1))];
    ContiguousF64 inv = contiguous_f64(np.attr("linalg").attr("inv")(block));
    if (inv.ndim() != 2 || inv.shape(0) != m || inv.shape(1) != m)
        raise(PyExc_SystemError, "precinv: unexpected shape from numpy's inverse");
    double *b = B.mutable_data();
    for (py::ssize_t i = 0; i < m; ++i)
        std::copy(inv.data() + i * m, inv.data() + (i + 1) * m, b + (r + i) * n + r);
}

// ---- the route in steps
// --------------------------------------------------------------

// The route takes plain float64 or integer arrays of the right shape, and only
// while numpy and the functions it stands in for are the module's own.
bool route_applies(Call &c, const NumpyAsImported &orig, const py::object &Qd,
                   py::ssize_t n, const py::object &A) {
    if (!nothing_replaced(c, orig) || !square_numbers(orig, Qd, n))
        return false;
    if (A) { // otherwise numpy's own errors follow on the plain route
        if (!is_plain_ndarray(orig, A))
            return false;
        auto a = py::reinterpret_borrow<py::array>(A);
        if (a.ndim() != 2 || a.shape(1) != n)
            return false;
    }
    return true;
}

// The rank of A and a basis of its row space (none when A has no rows);
// false when A holds a value that is not finite.
bool constraint_space(const py::object &np, const py::object &A, py::ssize_t n,
                      py::ssize_t &rank, py::array_t<double> &basis) {
    ContiguousF64 Af = contiguous_f64(A);
    if (!is_finite(Af))
        return false;
    if (Af.shape(0) > 0)
        std::tie(rank, basis) = row_space(np, Af, n);
    return true;
}

// B = Q, and what the factorisations need to know of Q.
Kind copy_into(py::array_t<double> &B, const py::object &Qd, py::ssize_t n) {
    ContiguousF64 q = contiguous_f64(Qd);
    return copy_of(q.data(), B.mutable_data(), n);
}

// Q^-1 in place of B = Q for a symmetric Q, or null when Q is not positive
// definite.
py::object symmetric_inverse(const Routines &L, py::array_t<double> &B, py::ssize_t n) {
    double *b = B.mutable_data();
    const int ni = static_cast<int>(n);
    int info;
    {
        py::gil_scoped_release nogil; // B only
        info = cholesky_inverse(L, b, ni, ni, true);
    }
    check_arguments("dpotf2", info);
    if (info > 0) // not positive definite: numpy's inverse decides
        return {};
    return B;
}

// Q + jitter I in place of B = Q: the matrix the constrained result inverts.
void add_jitter(Call &c, const py::object &np, const py::object &Qd,
                py::array_t<double> &B, py::ssize_t n) {
    double *b = B.mutable_data();
    const double jitter =
        c.is_none("jitter") ? default_jitter(np, Qd, n) : c.f64("jitter");
    for (py::ssize_t i = 0; i < n; ++i)
        b[i * (n + 1)] += jitter;
}

// The reflectors of the row-space basis with workspaces of their own, which
// belong to this call alone.
struct OwnReflectors {
    py::array_t<double> tau, work, vectors;
    Reflectors H;

    OwnReflectors(const Routines &L, py::array_t<double> &basis, int n, int r)
        : H{L, n, r, nullptr, nullptr, nullptr, 0, nullptr, nullptr} {
        if (r == 0)
            return;
        H.lwork = workspace(L, n, r);
        tau = new_f64({r});
        work = new_f64({H.lwork});
        vectors = new_f64({2, n});
        H.v = basis.mutable_data();
        H.tau = tau.mutable_data();
        H.work = work.mutable_data();
        H.u = vectors.mutable_data();
        H.w = H.u + n;
    }
};

// B <- H [0 0; 0 S^-1] H^T from B holding S^-1 in its trailing block; run
// without the GIL.
int out_of_basis(Reflectors &H, double *b, py::ssize_t n, int r, bool symmetric,
                 bool lower_only) {
    int info = 0;
    for (py::ssize_t i = 0; i < n; ++i)
        std::fill(b + i * n, b + i * n + (i < r ? n : r), 0.0);
    if (lower_only) {
        H.conjugate_lower(b, false);
        mirror_lower(b, n, n); // a covariance matrix, symmetric to the last bit
    } else {
        if (r > 0)
            info = H.conjugate(b, false);
        if (symmetric) // as above
            for_pairs(n, n, [b](py::ssize_t p, py::ssize_t q) {
                b[p] = b[q] = 0.5 * (b[p] + b[q]);
            });
    }
    return info;
}

// The constrained result in place of B = Q + jitter I, or null when S is not
// positive definite.
py::object inverse_in_null_space(const Routines &L, const py::object &np,
                                 py::array_t<double> &B, py::array_t<double> &basis,
                                 py::ssize_t rank, bool symmetric) {
    const py::ssize_t n = B.shape(0);
    double *b = B.mutable_data();
    const int ni = static_cast<int>(n), r = static_cast<int>(rank), m = ni - r;
    const bool lower_only = symmetric && r <= kFewReflectors;
    OwnReflectors own(L, basis, ni, r);
    Reflectors &H = own.H;
    double *S = b + static_cast<py::ssize_t>(r) * (n + 1); // the trailing m x m block
    int info = 0, cholesky = 0;
    {
        // B, the basis and the workspaces belong to this call alone.
        py::gil_scoped_release nogil;
        if (r > 0 && (info = H.factor()) == 0) {
            if (lower_only)
                H.conjugate_lower(b, true);
            else
                info = H.conjugate(b, true);
        }
        if (info == 0 && symmetric)
            cholesky = cholesky_inverse(L, S, m, ni, !lower_only);
    }
    check_arguments("dgeqrf/dormqr", info);
    check_arguments("dpotf2", cholesky);
    if (cholesky > 0) // S is not positive definite: the written algorithm decides
        return {};
    if (!symmetric)
        general_inverse_of_block(np, B, r, n);
    {
        py::gil_scoped_release nogil; // as above
        info = out_of_basis(H, b, n, r, symmetric, lower_only);
    }
    check_arguments("dormqr", info);
    return B;
}

} // namespace

py::object factorised_inverse(Call &c, const NumpyAsImported &orig,
                              const py::object &Qd, py::ssize_t n,
                              const py::object &A) {
    if (!route_applies(c, orig, Qd, n, A))
        return {};
    const Routines *L = routines();
    if (!L)
        return {};
    py::object np = c.ns(sym::np);

    py::ssize_t rank = 0;
    py::array_t<double> basis;
    if (A) {
        if (!constraint_space(np, A, n, rank, basis))
            return {};
        if (rank == n)
            return np.attr("zeros")(py::make_tuple(n, n),
                                    py::arg("dtype") = np.attr("float64"));
    }

    // From here on the work is on B, this call's own copy of Q.
    py::array_t<double> B = new_f64({n, n});
    const Kind kind = copy_into(B, Qd, n);
    if (kind == Kind::NonFinite)
        return {};
    const bool symmetric = kind == Kind::Symmetric;
    if (!A)
        return symmetric ? symmetric_inverse(*L, B, n) : py::object();
    add_jitter(c, np, Qd, B, n);
    return inverse_in_null_space(*L, np, B, basis, rank, symmetric);
}

} // namespace travex::precinv
