// LAPACK and BLAS from scipy, and the in-place kernels the factorised route
// builds on them. Shared by factorised.cpp and the lapack_*.cpp files only.
//
// Our arrays are row-major, so LAPACK sees their transposes: the same matrix
// for the symmetric ones, and X -> H^T X H commutes with transposition, so
// the general case holds too.
#pragma once

#include "precinv.hpp"

#include <algorithm>

namespace travex::precinv {

using CholeskyFn = void (*)(char *uplo, int *n, double *a, int *lda, int *info);
using TriangularInverseFn = void (*)(char *uplo, char *diag, int *n, double *a,
                                     int *lda, int *info);
using TrsmFn = void (*)(char *side, char *uplo, char *transa, char *diag, int *m,
                        int *n, double *alpha, double *a, int *lda, double *b,
                        int *ldb);
using SyrkFn = void (*)(char *uplo, char *trans, int *n, int *k, double *alpha,
                        double *a, int *lda, double *beta, double *c, int *ldc);
using TrmmFn = TrsmFn;
using SymvFn = void (*)(char *uplo, int *n, double *alpha, double *a, int *lda,
                        double *x, int *incx, double *beta, double *y, int *incy);
using Syr2Fn = void (*)(char *uplo, int *n, double *alpha, double *x, int *incx,
                        double *y, int *incy, double *a, int *lda);
using QrFn = void (*)(int *m, int *n, double *a, int *lda, double *tau, double *work,
                      int *lwork, int *info);
using ApplyQFn = void (*)(char *side, char *trans, int *m, int *n, int *k, double *a,
                          int *lda, double *tau, double *c, int *ldc, double *work,
                          int *lwork, int *info);

/// The routines the factorised route calls.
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

/// The routines from scipy's tables, or null when scipy or one of them is
/// missing (the plain route runs then).
const Routines *routines();

/// A negative info is a call this code got wrong, never a property of the data.
void check_arguments(const char *routine, int info);

// f(p, q) with the offsets p of (i, j) and q of (j, i), for every i > j of an
// m x m block with leading dimension ld, tile by tile so that both sides stay
// in cache.
template <class F> void for_pairs(py::ssize_t m, py::ssize_t ld, F f) {
    constexpr py::ssize_t tile = 16;
    for (py::ssize_t jb = 0; jb < m; jb += tile)
        for (py::ssize_t ib = jb; ib < m; ib += tile)
            for (py::ssize_t j = jb; j < std::min(jb + tile, m); ++j)
                for (py::ssize_t i = std::max(ib, j + 1); i < std::min(ib + tile, m);
                     ++i)
                    f(i + j * ld, j + i * ld);
}

/// The strictly upper triangle set from the lower one.
void mirror_lower(double *a, py::ssize_t m, py::ssize_t ld);

/// The inverse of a symmetric positive definite block in place, in the lower
/// triangle or both; > 0 when it is not positive definite.
int cholesky_inverse(const Routines &L, double *a, int m, int ld, bool both_triangles);

// H = H_1 ... H_r from the QR factorisation of the r x n row-space basis
// (LAPACK sees it as n x r), applied to n x n matrices from both sides.
struct Reflectors {
    const Routines &L;
    int n, r;
    double *v, *tau, *work;
    int lwork;
    double *u, *w; // two n-vectors of workspace

    int factor();
    // x <- H^T x H (into the basis) or H x H^T (back).
    int conjugate(double *x, bool into);
    // The same for a symmetric x kept in its lower triangle, one reflector
    // at a time (each H_i is symmetric): H_i x H_i = x - u p^T - p u^T with
    // u = (0, .., 0, 1, v_i), p = tau x u - (tau^2 / 2)(u^T x u) u. Reads and
    // writes half of x per reflector where ormqr's two sides pass over all of
    // it several times: the cheaper route for a few constraints.
    void conjugate_lower(double *x, bool into);
    void reflect_lower(double *x, int i);
};

/// Up to this many constraints, a symmetric Q takes conjugate_lower.
constexpr int kFewReflectors = 4;

/// Optimal workspace of the calls above (LAPACK's size query touches no data).
int workspace(const Routines &L, int n, int r);

} // namespace travex::precinv
