#include "ffield.hpp"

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

// A = prec * [[I, -Z], [-Z', Z'Z]] and B = [[0, 0], [0, Cm]]. A sparse Z is
// assembled in CSR throughout and never made dense.
ZBlocks z_blocks(const Effect &e, const py::object &Z, const py::object &n,
                 const py::object &m, double prec, bool use_sparse) {
    const Call &c = e.c;
    py::object tZ = use_sparse ? Z.attr("transpose")().attr("tocsr")() : Z.attr("T");
    py::object eye = c.ns(use_sparse ? "_sparse_diag" : "_diag");
    py::object block = use_sparse ? c.ns("_sparse_block") : c.ns("np").attr("block");
    ZBlocks out;
    py::object A = block(grid(eye(n), negated(Z), negated(tZ), matmul(tZ, Z)));
    out.A = steal(PyNumber_Multiply(py::float_(prec).ptr(), A.ptr()));
    py::object Cmat = e.get("Cmatrix");
    py::object Cm = !Cmat.is_none() ? c.ns(use_sparse ? "_ensure_sparse_or_matrix"
                                                       : "_ensure_matrix")(Cmat)
                                     : eye(m);
    py::object zeros = c.ns(use_sparse ? "_sparse_zeros" : "_zeros");
    py::object Z_n_n = zeros(n, n), Z_n_m = zeros(n, m), Z_m_n = zeros(m, n);
    out.B = block(grid(Z_n_n, Z_n_m, Z_m_n, Cm));
    return out;
}

/// The matrix as the engine reads it: sparse, without the zeros of a dense
/// block. Without scipy there is no sparse form, and the dense matrix is
/// written as it is.
py::object as_written(const Call &c, const py::object &x) {
    if (truth(c.ns("_is_sparse")(x)) || !have_scipy(c))
        return x;
    return c.ns("sp").attr("csr_matrix")(x);
}

} // namespace

// The z model's precision and Cmatrix reach the engine only through these
// two block matrices.
void write_z_keys(Effect &e) {
    if (!e.is({"z"}))
        return;
    const Call &c = e.c;
    py::object Z = c.ns("_ensure_sparse_or_matrix")(e.spec[py::str("Z")]);
    py::tuple shape = sparse_shape(Z);
    py::object n = shape[0], m = shape[1];
    const double prec = double_of(e.get("precision", py::float_(1e8)));
    const bool use_sparse = truth(c.ns("_is_sparse")(Z));
    const ZBlocks blocks = z_blocks(e, Z, n, m, prec, use_sparse);
    e.line("z.n", str_of(n));
    e.line("z.m", str_of(m));
    e.line("z.Amatrix", e.kavlet_file(as_written(c, blocks.A)));
    e.line("z.Bmatrix", e.kavlet_file(as_written(c, blocks.B)));
}

} // namespace travex::sections::ffield
