// Latent-field section: the z model's matrices.
#include "ffield.hpp"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace travex::sections::ffield {

namespace {

py::object negated(const py::handle &x) { return steal(PyNumber_Negative(x.ptr())); }

/// [[a, b], [c, d]] as nested lists, the form both block assemblers take.
py::object grid(py::object a, py::object b, py::object c, py::object d) {
    return py::cast(std::vector<std::vector<py::object>>{{a, b}, {c, d}});
}

struct ZBlocks {
    py::object A, B;
};

/// A CSR matrix's three arrays, checked: indptr rises from 0 to nnz over
/// rows + 1 entries, so every row range lies inside indices and data.
struct CsrParts {
    py::array indptr, indices, data;
    const int64_t *ptr() const { return static_cast<const int64_t *>(indptr.data()); }
    const int64_t *idx() const { return static_cast<const int64_t *>(indices.data()); }
    const double *val() const { return static_cast<const double *>(data.data()); }
};

/// Also checks every column index below `cols`: the product below indexes
/// with them.
CsrParts csr_parts(const Call &c, const py::object &m, py::ssize_t rows,
                   py::ssize_t cols) {
    CsrParts p{contiguous(c, m.attr("indptr"), "int64"),
               contiguous(c, m.attr("indices"), "int64"),
               contiguous(c, m.attr("data"), "float64")};
    expect_shape(p.indptr, {rows + 1}, "CSR indptr");
    const py::ssize_t nnz = p.indices.size();
    expect_shape(p.indices, {nnz}, "CSR indices");
    expect_shape(p.data, {nnz}, "CSR data");
    const int64_t *ptr = p.ptr(), *idx = p.idx();
    bool ok = ptr[0] == 0 && ptr[rows] == nnz;
    for (py::ssize_t i = 0; ok && i < rows; ++i)
        ok = ptr[i] <= ptr[i + 1];
    for (py::ssize_t k = 0; ok && k < nnz; ++k)
        ok = idx[k] >= 0 && idx[k] < cols;
    if (!ok)
        raise(PyExc_ValueError, "malformed CSR matrix");
    return p;
}

/// Appends row r of `p`, its columns shifted by `shift` and its values scaled.
void append_row(const CsrParts &p, py::ssize_t r, int64_t shift, double scale,
                int64_t *&idx, double *&val) {
    const int64_t *ptr = p.ptr(), *pi = p.idx();
    const double *pv = p.val();
    for (int64_t k = ptr[r]; k < ptr[r + 1]; ++k) {
        *idx++ = pi[k] + shift;
        *val++ = scale * pv[k];
    }
}

// Z'Z through a dense m x m accumulator reads Z once, in order; the sparse
// product instead fetches rows of Z in random order. Above this many cells
// the accumulator would cost more memory than it saves time.
constexpr py::ssize_t kDenseGramCells = 1 << 22;

/// Z'Z in CSR exactly as the sparse product `Z' @ Z` gives it: each sum taken
/// in row order of Z, the columns of a row in reverse order of first touch,
/// exact zeros dropped.
CsrParts gram_csr(const Call &c, const CsrParts &z, const py::object &tZ, py::ssize_t n,
                  py::ssize_t m) {
    if (m * m > kDenseGramCells) {
        py::object Zc =
            py::reinterpret_borrow<py::object>(tZ).attr("T").attr("tocsr")();
        return csr_parts(c, matmul(tZ, Zc).attr("tocsr")(), m, m);
    }
    const int64_t *zp = z.ptr(), *zi = z.idx();
    const double *zv = z.val();
    py::array_t<double> sums_a({m, m});
    py::array_t<int64_t> touch_a({m, m});
    double *sums = sums_a.mutable_data();
    int64_t *touch = touch_a.mutable_data();
    std::fill(sums, sums + m * m, 0.0);
    std::fill(touch, touch + m * m, int64_t{-1});
    for (py::ssize_t i = 0; i < n; ++i)
        for (int64_t a = zp[i]; a < zp[i + 1]; ++a) {
            const int64_t k = zi[a];
            const double v = zv[a];
            double *srow = sums + k * m;
            int64_t *trow = touch + k * m;
            for (int64_t b = zp[i]; b < zp[i + 1]; ++b) {
                const int64_t l = zi[b];
                srow[l] += v * zv[b];
                if (trow[l] < 0)
                    trow[l] = b;
            }
        }
    std::vector<std::pair<int64_t, int64_t>> order; // (touch, column)
    std::vector<int64_t> ptr(m + 1, 0), idx;
    std::vector<double> val;
    for (py::ssize_t k = 0; k < m; ++k) {
        order.clear();
        for (py::ssize_t l = 0; l < m; ++l)
            if (touch[k * m + l] >= 0 && sums[k * m + l] != 0)
                order.emplace_back(touch[k * m + l], l);
        std::sort(order.begin(), order.end(), std::greater<>());
        for (const auto &[t, l] : order) {
            idx.push_back(l);
            val.push_back(sums[k * m + l]);
        }
        ptr[k + 1] = static_cast<int64_t>(idx.size());
    }
    return CsrParts{py::array_t<int64_t>(ptr.size(), ptr.data()),
                    py::array_t<int64_t>(idx.size(), idx.data()),
                    py::array_t<double>(val.size(), val.data())};
}

/// prec * [[I, -Z], [-Z', Z'Z]] in CSR, each row the blocks' rows side by
/// side: one pass instead of stacking, which copies every entry several times.
py::object sparse_a(const Call &c, const py::object &Z, py::ssize_t n, py::ssize_t m,
                    double prec) {
    py::object Zc = Z.attr("tocsr")();
    py::object tZ = Z.attr("transpose")().attr("tocsr")();
    const CsrParts z = csr_parts(c, Zc, n, m), t = csr_parts(c, tZ, m, n);
    const CsrParts tt = gram_csr(c, z, tZ, n, m);
    const py::ssize_t nnz = n + z.indices.size() + t.indices.size() + tt.indices.size();
    py::array_t<int64_t> indptr(n + m + 1), indices(nnz);
    py::array_t<double> data(nnz);
    int64_t *ptr = indptr.mutable_data(), *idx = indices.mutable_data();
    double *val = data.mutable_data();
    const int64_t *start = idx;
    ptr[0] = 0;
    for (py::ssize_t i = 0; i < n; ++i) {
        *idx++ = i;
        *val++ = prec;
        append_row(z, i, n, -prec, idx, val);
        ptr[i + 1] = idx - start;
    }
    for (py::ssize_t k = 0; k < m; ++k) {
        append_row(t, k, 0, -prec, idx, val);
        append_row(tt, k, n, prec, idx, val);
        ptr[n + k + 1] = idx - start;
    }
    return c.ns(sym::sp).attr("csr_matrix")(py::make_tuple(data, indices, indptr),
                                            py::arg("shape") =
                                                py::make_tuple(n + m, n + m));
}

// A = prec * [[I, -Z], [-Z', Z'Z]] and B = [[0, 0], [0, Cm]]. A sparse Z is
// assembled in CSR throughout and never made dense.
ZBlocks z_blocks(const Effect &e, const py::object &Z, const py::object &n,
                 const py::object &m, double prec, bool use_sparse) {
    const Call &c = e.c;
    py::object eye = c.ns(use_sparse ? sym::_sparse_diag : sym::_diag);
    py::object block =
        use_sparse ? c.ns(sym::_sparse_block) : c.ns(sym::np).attr("block");
    ZBlocks out;
    if (use_sparse) {
        out.A = sparse_a(c, Z, n.cast<py::ssize_t>(), m.cast<py::ssize_t>(), prec);
    } else {
        py::object tZ = Z.attr("T");
        py::object A = block(grid(eye(n), negated(Z), negated(tZ), matmul(tZ, Z)));
        out.A = steal(PyNumber_Multiply(py::float_(prec).ptr(), A.ptr()));
    }
    py::object Cmat = e.get("Cmatrix");
    py::object Cm = !Cmat.is_none() ? c.ns(use_sparse ? sym::_ensure_sparse_or_matrix
                                                      : sym::_ensure_matrix)(Cmat)
                                    : eye(m);
    py::object zeros = c.ns(use_sparse ? sym::_sparse_zeros : sym::_zeros);
    py::object Z_n_n = zeros(n, n), Z_n_m = zeros(n, m), Z_m_n = zeros(m, n);
    out.B = block(grid(Z_n_n, Z_n_m, Z_m_n, Cm));
    return out;
}

/// The matrix as the engine reads it: sparse, without the zeros of a dense
/// block. Without scipy there is no sparse form, and the dense matrix is
/// written as it is.
py::object as_written(const Call &c, const py::object &x) {
    if (truth(c.ns(sym::_is_sparse)(x)) || !has_scipy(c))
        return x;
    return c.ns(sym::sp).attr("csr_matrix")(x);
}

} // namespace

// The z model's precision and Cmatrix reach the engine only through these
// two block matrices.
void write_z_keys(Effect &e) {
    if (!e.is({"z"}))
        return;
    const Call &c = e.c;
    py::object Z = c.ns(sym::_ensure_sparse_or_matrix)(e.spec[py::str("Z")]);
    py::tuple shape = sparse_shape(Z);
    py::object n = shape[0], m = shape[1];
    const double prec = as_double(e.get("precision", py::float_(1e8)));
    const bool use_sparse = truth(c.ns(sym::_is_sparse)(Z));
    const ZBlocks blocks = z_blocks(e, Z, n, m, prec, use_sparse);
    e.line("z.n", str_of(n));
    e.line("z.m", str_of(m));
    e.line("z.Amatrix", e.kavlet_file(as_written(c, blocks.A)));
    e.line("z.Bmatrix", e.kavlet_file(as_written(c, blocks.B)));
}

} // namespace travex::sections::ffield
