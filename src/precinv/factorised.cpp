// precinv through symmetric factorisations. U (U^T M U)^-1 U^T is the same
// matrix for every orthonormal basis U of the null space of A, so the basis
// can be the trailing columns of the Householder reflectors of A's row space:
// S is read off H^T M H, inverted through Cholesky, and H [0 0; 0 S^-1] H^T
// is the result. About n^3 flops where the written products take ten times
// that, and one n x n array instead of several.
//
// LAPACK and BLAS come from scipy's tables of exported functions (Fortran
// convention: every argument by pointer, column-major). Our arrays are
// row-major, so LAPACK sees their transposes: the same matrix for the
// symmetric ones, and X -> H^T X H commutes with transposition, so the
// general case holds too.
#include "precinv.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace travex::precinv {

namespace {

// ---- LAPACK and BLAS from scipy -------------------------------------------------

using CholeskyFn = void (*)(char *uplo, int *n, double *a, int *lda, int *info);
using TriangularInverseFn = void (*)(char *uplo, char *diag, int *n, double *a, int *lda,
                                     int *info);
using TrsmFn = void (*)(char *side, char *uplo, char *transa, char *diag, int *m, int *n,
                        double *alpha, double *a, int *lda, double *b, int *ldb);
using SyrkFn = void (*)(char *uplo, char *trans, int *n, int *k, double *alpha, double *a,
                        int *lda, double *beta, double *c, int *ldc);
using TrmmFn = TrsmFn;
using SymvFn = void (*)(char *uplo, int *n, double *alpha, double *a, int *lda, double *x,
                        int *incx, double *beta, double *y, int *incy);
using Syr2Fn = void (*)(char *uplo, int *n, double *alpha, double *x, int *incx, double *y,
                        int *incy, double *a, int *lda);
using QrFn = void (*)(int *m, int *n, double *a, int *lda, double *tau, double *work, int *lwork,
                      int *info);
using ApplyQFn = void (*)(char *side, char *trans, int *m, int *n, int *k, double *a, int *lda,
                          double *tau, double *c, int *ldc, double *work, int *lwork, int *info);

// The routines this file calls.
struct Routines {
    CholeskyFn potf2 = nullptr, lauu2 = nullptr;
    TriangularInverseFn trti2 = nullptr;
    QrFn geqrf = nullptr;
    ApplyQFn ormqr = nullptr;
    SyrkFn syrk = nullptr;
    TrsmFn trsm = nullptr;
    TrmmFn trmm = nullptr;
    SymvFn symv = nullptr;
    Syr2Fn syr2 = nullptr;
};

constexpr std::string_view kCholeskySig = "void (char *, int *, double *, int *, int *)";
constexpr std::string_view kTriangularInverseSig =
    "void (char *, char *, int *, double *, int *, int *)";
constexpr std::string_view kSyrkSig =
    "void (char *, char *, int *, int *, double *, double *, int *, double *, double *, int *)";
constexpr std::string_view kTriangularSolveSig =
    "void (char *, char *, char *, char *, int *, int *, double *, double *, int *, double *, "
    "int *)";
constexpr std::string_view kSymvSig =
    "void (char *, int *, double *, double *, int *, double *, int *, double *, double *, int *)";
constexpr std::string_view kSyr2Sig =
    "void (char *, int *, double *, double *, int *, double *, int *, double *, int *)";
constexpr std::string_view kQrSig =
    "void (int *, int *, double *, int *, double *, double *, int *, int *)";
constexpr std::string_view kApplyQSig =
    "void (char *, char *, int *, int *, int *, double *, int *, double *, double *, int *, "
    "double *, int *, int *)";

// The exported-function table of one of scipy's compiled modules, or null.
py::object table_of(const char *module) {
    py::object mod = try_import(module);
    if (!mod)
        return {};
    py::object capi = py::getattr(mod, "__pyx_capi__", py::none());
    if (!PyDict_Check(capi.ptr()))
        return {};
    return capi;
}

// Sets `fn` to the function `name` of `capi` when the signature the table
// declares is the one called here (the tables spell double through a
// typedef); true when found.
template <class Fn>
bool take(const py::object &capi, const char *name, std::string_view signature, Fn &fn) {
    PyObject *capsule = PyDict_GetItemString(capi.ptr(), name); // borrowed
    if (!capsule || !PyCapsule_CheckExact(capsule))
        return false;
    const char *declared = PyCapsule_GetName(capsule);
    if (!declared) {
        if (PyErr_Occurred())
            clear_error_of();
        return false;
    }
    std::string text(declared);
    for (std::string_view real : {"__pyx_t_5scipy_6linalg_13cython_lapack_d",
                                  "__pyx_t_5scipy_6linalg_11cython_blas_d"})
        for (size_t at; (at = text.find(real)) != std::string::npos;)
            text.replace(at, real.size(), "double");
    if (text != signature)
        return false;
    void *address = PyCapsule_GetPointer(capsule, declared);
    if (!address) {
        clear_error_of();
        return false;
    }
    fn = reinterpret_cast<Fn>(address);
    return true;
}

// Loaded on first use and kept (scipy's libraries stay loaded with their
// modules); a failed look-up is tried again on the next call, as optional
// imports are.
const Routines *routines() {
    static Routines table;
    static bool ready = false;
    if (ready)
        return &table;
    py::object lp = table_of("scipy.linalg.cython_lapack");
    py::object bl = lp ? table_of("scipy.linalg.cython_blas") : py::object();
    if (!bl)
        return nullptr;
    Routines found;
    if (!take(lp, "dpotf2", kCholeskySig, found.potf2) ||
        !take(lp, "dlauu2", kCholeskySig, found.lauu2) ||
        !take(lp, "dtrti2", kTriangularInverseSig, found.trti2) ||
        !take(lp, "dgeqrf", kQrSig, found.geqrf) || !take(lp, "dormqr", kApplyQSig, found.ormqr) ||
        !take(bl, "dsyrk", kSyrkSig, found.syrk) ||
        !take(bl, "dtrsm", kTriangularSolveSig, found.trsm) ||
        !take(bl, "dtrmm", kTriangularSolveSig, found.trmm) ||
        !take(bl, "dsymv", kSymvSig, found.symv) || !take(bl, "dsyr2", kSyr2Sig, found.syr2))
        return nullptr;
    table = found;
    lp.release(); // the tables hold the capsules the pointers came from
    bl.release();
    ready = true;
    return &table;
}

// A negative info is a call this code got wrong, never a property of the data.
void check_arguments(const char *routine, int info) {
    if (info < 0)
        raise_format(PyExc_SystemError, "precinv: %s refused argument %d", routine, -info);
}

// ---- loops over whole matrices ------------------------------------------------------

// f(p, q) with the offsets p of (i, j) and q of (j, i), for every i > j of an
// m x m block with leading dimension ld, tile by tile so that both sides stay
// in cache.
template <class F>
void for_pairs(py::ssize_t m, py::ssize_t ld, F f) {
    constexpr py::ssize_t tile = 16;
    for (py::ssize_t jb = 0; jb < m; jb += tile)
        for (py::ssize_t ib = jb; ib < m; ib += tile)
            for (py::ssize_t j = jb; j < std::min(jb + tile, m); ++j)
                for (py::ssize_t i = std::max(ib, j + 1); i < std::min(ib + tile, m); ++i)
                    f(i + j * ld, j + i * ld);
}

void mirror_lower(double *a, py::ssize_t m, py::ssize_t ld) {
    for_pairs(m, ld, [a](py::ssize_t lo, py::ssize_t up) { a[up] = a[lo]; });
}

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

// The symmetric inverse as three recursive halvings of the block (column-major,
// order m, leading dimension ld, lower triangle): Cholesky, inverse of the
// factor, product of the inverse with its transpose. All the work lies in
// large BLAS-3 calls, and blocks up to kLeaf in LAPACK's unblocked routines.
// BLAS-3 threads only where the size pays for it and keeps its threads
// independent; scipy's library threads its blocked potrf, trtri and lauum
// with threads that wait on each other (lauum at every size), and on a busy
// machine a 45 x 45 inverse then took a large fraction of a second.
constexpr int kLeaf = 64;

struct Halves {
    int m1, m2;
    double *a11, *a21, *a22;
    Halves(double *a, int m, int ld)
        : m1(m / 2), m2(m - m / 2), a11(a), a21(a + m / 2),
          a22(a + m / 2 + static_cast<py::ssize_t>(m / 2) * ld) {}
};

// A = L L^T, L in place of the lower triangle (the strictly upper one is not
// written); info > 0: the leading minor of that order is not positive definite.
int cholesky(const Routines &L, double *a, int m, int ld) {
    char lower = 'L', right = 'R', transposed = 'T', none = 'N';
    int info = 0;
    if (m <= kLeaf) {
        L.potf2(&lower, &m, a, &ld, &info);
        return info;
    }
    Halves h(a, m, ld);
    double one = 1.0, minus_one = -1.0;
    if ((info = cholesky(L, h.a11, h.m1, ld)) != 0)
        return info;
    // L21 = A21 L11^-T, then A22 - L21 L21^T
    L.trsm(&right, &lower, &transposed, &none, &h.m2, &h.m1, &one, h.a11, &ld, h.a21, &ld);
    L.syrk(&lower, &none, &h.m2, &h.m1, &minus_one, h.a21, &ld, &one, h.a22, &ld);
    if ((info = cholesky(L, h.a22, h.m2, ld)) != 0)
        return info + h.m1;
    return 0;
}

// L^-1 in place of a non-singular lower triangular L.
void triangular_inverse(const Routines &L, double *a, int m, int ld) {
    char lower = 'L', left = 'L', right = 'R', none = 'N';
    if (m <= kLeaf) {
        int info = 0;
        L.trti2(&lower, &none, &m, a, &ld, &info);
        return;
    }
    Halves h(a, m, ld);
    double one = 1.0, minus_one = -1.0;
    triangular_inverse(L, h.a11, h.m1, ld);
    triangular_inverse(L, h.a22, h.m2, ld);
    // (L^-1)21 = -L22^-1 L21 L11^-1: products with the inverted halves
    L.trmm(&right, &lower, &none, &none, &h.m2, &h.m1, &minus_one, h.a11, &ld, h.a21, &ld);
    L.trmm(&left, &lower, &none, &none, &h.m2, &h.m1, &one, h.a22, &ld, h.a21, &ld);
}

// L^T L in place of the lower triangular L.
void lower_gram(const Routines &L, double *a, int m, int ld) {
    char lower = 'L', left = 'L', transposed = 'T', none = 'N';
    if (m <= kLeaf) {
        int info = 0;
        L.lauu2(&lower, &m, a, &ld, &info);
        return;
    }
    Halves h(a, m, ld);
    double one = 1.0;
    lower_gram(L, h.a11, h.m1, ld); // L11^T L11 + L21^T L21, then L22^T L21
    L.syrk(&lower, &transposed, &h.m1, &h.m2, &one, h.a21, &ld, &one, h.a11, &ld);
    L.trmm(&left, &lower, &transposed, &none, &h.m2, &h.m1, &one, h.a22, &ld, h.a21, &ld);
    lower_gram(L, h.a22, h.m2, ld);
}

// The inverse of a symmetric positive definite block in place, in the lower
// triangle or both; > 0 when it is not positive definite.
int cholesky_inverse(const Routines &L, double *a, int m, int ld, bool both_triangles) {
    if (const int info = cholesky(L, a, m, ld))
        return info;
    triangular_inverse(L, a, m, ld);
    lower_gram(L, a, m, ld); // (L L^T)^-1 = L^-T L^-1
    if (both_triangles)
        mirror_lower(a, m, ld);
    return 0;
}

// H = H_1 ... H_r from the QR factorisation of the r x n row-space basis
// (LAPACK sees it as n x r), applied to n x n matrices from both sides.
struct Reflectors {
    const Routines &L;
    int n, r;
    double *v, *tau, *work;
    int lwork;
    double *u, *w; // two n-vectors of workspace

    int factor() {
        int info = 0;
        L.geqrf(&n, &r, v, &n, tau, work, &lwork, &info);
        return info;
    }
    // x <- H^T x H (into the basis) or H x H^T (back).
    int conjugate(double *x, bool into) {
        char left = 'L', right = 'R', t = 'T', none = 'N';
        int info = 0;
        L.ormqr(&left, into ? &t : &none, &n, &n, &r, v, &n, tau, x, &n, work, &lwork, &info);
        if (info == 0)
            L.ormqr(&right, into ? &none : &t, &n, &n, &r, v, &n, tau, x, &n, work, &lwork, &info);
        return info;
    }
    // The same for a symmetric x kept in its lower triangle, one reflector
    // at a time (each H_i is symmetric): H_i x H_i = x - u p^T - p u^T with
    // u = (0, .., 0, 1, v_i), p = tau x u - (tau^2 / 2)(u^T x u) u. Reads and
    // writes half of x per reflector where ormqr's two sides pass over all of
    // it several times: the cheaper route for a few constraints.
    void conjugate_lower(double *x, bool into) {
        for (int k = 0; k < r; ++k)
            reflect_lower(x, into ? k : r - 1 - k);
    }
    void reflect_lower(double *x, int i) {
        char lower = 'L';
        int step = 1;
        double t = tau[i], zero = 0.0, minus_one = -1.0;
        std::fill(u, u + i, 0.0);
        u[i] = 1.0;
        const double *vi = v + static_cast<py::ssize_t>(i) * n; // column i of the n x r V
        std::copy(vi + i + 1, vi + n, u + i + 1);
        L.symv(&lower, &n, &t, x, &n, u, &step, &zero, w, &step); // tau x u
        double uw = 0.0;
        for (int k = i; k < n; ++k)
            uw += u[k] * w[k];
        for (int k = i; k < n; ++k)
            w[k] -= 0.5 * t * uw * u[k];
        L.syr2(&lower, &n, &minus_one, u, &step, w, &step, x, &n);
    }
};

// Up to this many constraints, a symmetric Q takes conjugate_lower.
constexpr int kFewReflectors = 4;

// Optimal workspace of the calls above (LAPACK's size query touches no data).
int workspace(const Routines &L, int n, int r) {
    double size = 0.0, query = 0.0;
    int none = -1, info = 0;
    L.geqrf(&n, &r, nullptr, &n, nullptr, &size, &none, &info);
    check_arguments("dgeqrf", info);
    for (char side : {'L', 'R'}) {
        char t = 'T';
        L.ormqr(&side, &t, &n, &n, &r, nullptr, &n, nullptr, nullptr, &n, &query, &none, &info);
        check_arguments("dormqr", info);
        size = std::max(size, query);
    }
    return std::max(1, static_cast<int>(size));
}

// ---- checks with the GIL held ----------------------------------------------------------

bool is_plain_ndarray(const NumpyAsImported &orig, const py::object &obj) {
    return Py_TYPE(obj.ptr()) == reinterpret_cast<PyTypeObject *>(orig.ndarray.ptr());
}

// A plain n x n ndarray of float64 or integers: numpy's inverse of it is float64.
bool square_numbers(const NumpyAsImported &orig, const py::object &M, py::ssize_t n) {
    if (!is_plain_ndarray(orig, M))
        return false;
    auto a = py::reinterpret_borrow<py::array>(M);
    const char kind = a.dtype().kind();
    const bool numbers = (kind == 'f' && a.itemsize() == 8) || kind == 'i' || kind == 'u';
    // LAPACK takes orders and workspace sizes as int
    return numbers && a.ndim() == 2 && n >= 1 && n <= (1 << 24) && a.shape(0) == n &&
           a.shape(1) == n;
}

bool is_finite(const ContiguousF64 &a) {
    return std::all_of(a.data(), a.data() + a.size(), [](double x) { return std::isfinite(x); });
}

// The callable names this route stands in for are still the module's own.
bool nothing_replaced(Call &c, const NumpyAsImported &orig) {
    py::object np = c.ns("np");
    if (!np.is(orig.np))
        return false;
    py::object linalg = np.attr("linalg");
    return py::object(linalg.attr("inv")).is(orig.inv) &&
           py::object(linalg.attr("svd")).is(orig.svd) &&
           is_own_function(c.ns("_to_dense"), c.module(), "_to_dense") &&
           is_own_function(c.ns("_nullspace"), c.module(), "_nullspace");
}

// `_nullspace`'s default tolerance, so that m is the same on both routes.
constexpr double kNullspaceRtol = 1e-12;

// Rank of A by `_nullspace`'s rule and an orthonormal basis of its row space
// (r x n), from the thin SVD.
std::pair<py::ssize_t, py::array_t<double>> row_space(const py::object &np, const ContiguousF64 &A,
                                              py::ssize_t n) {
    py::tuple usv = np.attr("linalg").attr("svd")(A, py::arg("full_matrices") = false);
    ContiguousF64 s = contiguous_f64(usv[1]), vh = contiguous_f64(usv[2]);
    if (s.ndim() != 1 || vh.ndim() != 2 || vh.shape(1) != n || vh.shape(0) < s.shape(0))
        raise(PyExc_SystemError, "precinv: unexpected shape from numpy's SVD");
    const double *sv = s.data();
    const double largest = s.size() ? *std::max_element(sv, sv + s.size()) : 0.0;
    const double threshold = kNullspaceRtol * largest;
    const auto rank = std::count_if(sv, sv + s.size(), [&](double x) { return x > threshold; });
    py::array_t<double> basis = new_f64({rank, n});
    std::copy(vh.data(), vh.data() + rank * n, basis.mutable_data());
    return {rank, std::move(basis)};
}

// B's trailing m x m block replaced by numpy's inverse of it (numpy's errors
// for a singular block reach the caller).
void general_inverse_of_block(const py::object &np, py::array_t<double> &B, py::ssize_t r,
                              py::ssize_t n) {
    const py::ssize_t m = n - r;
    py::object block = B[py::make_tuple(py::slice(r, n, 1), py::slice(r, n, 1))];
    ContiguousF64 inv = contiguous_f64(np.attr("linalg").attr("inv")(block));
    if (inv.ndim() != 2 || inv.shape(0) != m || inv.shape(1) != m)
        raise(PyExc_SystemError, "precinv: unexpected shape from numpy's inverse");
    double *b = B.mutable_data();
    for (py::ssize_t i = 0; i < m; ++i)
        std::copy(inv.data() + i * m, inv.data() + (i + 1) * m, b + (r + i) * n + r);
}

} // namespace

py::object factorised_inverse(Call &c, const NumpyAsImported &orig, const py::object &Qd,
                              py::ssize_t n, const py::object &A) {
    if (!nothing_replaced(c, orig) || !square_numbers(orig, Qd, n))
        return {};
    if (A) { // otherwise numpy's own errors follow on the plain route
        if (!is_plain_ndarray(orig, A))
            return {};
        auto a = py::reinterpret_borrow<py::array>(A);
        if (a.ndim() != 2 || a.shape(1) != n)
            return {};
    }
    const Routines *lp = routines();
    if (!lp)
        return {};
    const Routines &L = *lp;
    py::object np = c.ns("np");

    py::ssize_t rank = 0;
    py::array_t<double> basis;
    if (A) {
        ContiguousF64 Af = contiguous_f64(A);
        if (!is_finite(Af))
            return {};
        if (Af.shape(0) > 0)
            std::tie(rank, basis) = row_space(np, Af, n);
        if (rank == n)
            return np.attr("zeros")(py::make_tuple(n, n), py::arg("dtype") = np.attr("float64"));
    }

    // From here on the work is on B, this call's own copy of Q.
    py::array_t<double> B = new_f64({n, n});
    double *b = B.mutable_data();
    Kind kind;
    {
        ContiguousF64 q = contiguous_f64(Qd);
        kind = copy_of(q.data(), b, n);
    }
    if (kind == Kind::NonFinite)
        return {};
    const bool symmetric = kind == Kind::Symmetric;
    const int ni = static_cast<int>(n);

    if (!A) {
        if (!symmetric)
            return {};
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

    const double jitter = c.is_none("jitter") ? default_jitter(np, Qd, n) : c.f64("jitter");
    for (py::ssize_t i = 0; i < n; ++i)
        b[i * (n + 1)] += jitter;

    const int r = static_cast<int>(rank), m = ni - r;
    const bool lower_only = symmetric && r <= kFewReflectors;
    py::array_t<double> tau, work, vectors;
    Reflectors H{L, ni, r, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
    if (r > 0) {
        H.lwork = workspace(L, ni, r);
        tau = new_f64({r});
        work = new_f64({H.lwork});
        vectors = new_f64({2, n});
        H.v = basis.mutable_data();
        H.tau = tau.mutable_data();
        H.work = work.mutable_data();
        H.u = vectors.mutable_data();
        H.w = H.u + n;
    }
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
    }
    check_arguments("dormqr", info);
    return B;
}

} // namespace travex::precinv
