// In-place kernels on LAPACK and BLAS: the symmetric inverse by recursive
// halvings, and Householder reflectors applied from both sides.
#include "precinv.hpp"

#include "lapack.hpp"

namespace travex::precinv {

namespace {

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
    L.trsm(&right, &lower, &transposed, &none, &h.m2, &h.m1, &one, h.a11, &ld, h.a21,
           &ld);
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
    L.trmm(&right, &lower, &none, &none, &h.m2, &h.m1, &minus_one, h.a11, &ld, h.a21,
           &ld);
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
    L.trmm(&left, &lower, &transposed, &none, &h.m2, &h.m1, &one, h.a22, &ld, h.a21,
           &ld);
    lower_gram(L, h.a22, h.m2, ld);
}

} // namespace

void mirror_lower(double *a, py::ssize_t m, py::ssize_t ld) {
    for_pairs(m, ld, [a](py::ssize_t lo, py::ssize_t up) { a[up] = a[lo]; });
}

int cholesky_inverse(const Routines &L, double *a, int m, int ld, bool both_triangles) {
    if (const int info = cholesky(L, a, m, ld))
        return info;
    triangular_inverse(L, a, m, ld);
    lower_gram(L, a, m, ld); // (L L^T)^-1 = L^-T L^-1
    if (both_triangles)
        mirror_lower(a, m, ld);
    return 0;
}

int Reflectors::factor() {
    int info = 0;
    L.geqrf(&n, &r, v, &n, tau, work, &lwork, &info);
    return info;
}

int Reflectors::conjugate(double *x, bool into) {
    char left = 'L', right = 'R', t = 'T', none = 'N';
    int info = 0;
    L.ormqr(&left, into ? &t : &none, &n, &n, &r, v, &n, tau, x, &n, work, &lwork,
            &info);
    if (info == 0)
        L.ormqr(&right, into ? &none : &t, &n, &n, &r, v, &n, tau, x, &n, work, &lwork,
                &info);
    return info;
}

void Reflectors::conjugate_lower(double *x, bool into) {
    for (int k = 0; k < r; ++k)
        reflect_lower(x, into ? k : r - 1 - k);
}

void Reflectors::reflect_lower(double *x, int i) {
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

int workspace(const Routines &L, int n, int r) {
    double size = 0.0, query = 0.0;
    int none = -1, info = 0;
    L.geqrf(&n, &r, nullptr, &n, nullptr, &size, &none, &info);
    check_arguments("dgeqrf", info);
    for (char side : {'L', 'R'}) {
        char t = 'T';
        L.ormqr(&side, &t, &n, &n, &r, nullptr, &n, nullptr, nullptr, &n, &query, &none,
                &info);
        check_arguments("dormqr", info);
        size = std::max(size, query);
    }
    return std::max(1, static_cast<int>(size));
}

} // namespace travex::precinv
