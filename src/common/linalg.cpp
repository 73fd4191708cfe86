// Linear algebra shared by the modules: `_nullspace`, the @ product and the
// two-dimension check with numpy's error.
#include "travex.hpp"

namespace travex {

namespace {

// Orthonormal basis of the null space of A from its full SVD: the rows of Vh
// past the numerical rank, transposed.
py::object nullspace(Call &c) {
    py::object np = c.ns(sym::np);
    const py::object &A = c.arg("A");
    const double rtol = c.f64("rtol");
    require_matrix(np, A, "_nullspace: A");
    py::tuple shape = A.attr("shape");
    // Compared as Python compares them: the object's `size` and `shape` may
    // be of any type.
    const py::object zero = py::int_(0), size = A.attr("size"), nrows = shape[0];
    if (size.equal(zero) || nrows.equal(zero))
        return np.attr("eye")(shape[1], py::arg("dtype") = np.attr("float64"));
    py::tuple usv = np.attr("linalg").attr("svd")(A, py::arg("full_matrices") = true);
    ContiguousF64 s = contiguous_f64(usv[1]);
    auto sv = s.unchecked<1>();
    double largest = 0.0;
    for (py::ssize_t i = 0; i < sv.shape(0); ++i)
        largest = std::max(largest, sv(i));
    const double threshold = sv.shape(0) > 0 ? rtol * largest : 0.0;
    py::ssize_t rank = 0;
    for (py::ssize_t i = 0; i < sv.shape(0); ++i)
        rank += sv(i) > threshold;
    py::object rows = steal(PySlice_New(py::int_(rank).ptr(), Py_None, Py_None));
    return usv[2][rows].attr("T");
}

} // namespace

Def nullspace_def() {
    return Def{
        .name = sym::_nullspace,
        .params = {{.name = "A", .annotation = "np.ndarray"},
                   {.name = "rtol", .annotation = "float", .dflt = py::float_(1e-12)}},
        .returns = "np.ndarray",
        .body = nullspace,
    };
}

void require_matrix(const py::object &np, const py::object &M, const char *what) {
    py::object ndim = index_of(M.attr("ndim"), std::string(what) + ".ndim");
    const long long n = clamped_ll(ndim);
    if (n == 2)
        return;
    py::object error = np.attr("linalg").attr("LinAlgError");
    // numpy's decompositions say "at least" for too few dimensions; its
    // matrix-only functions name exactly two for too many.
    const char *need = n < 2 ? "at least two-dimensional" : "two-dimensional";
    raise(error.ptr(),
          to_std(str_of(ndim)) + "-dimensional array given. Array must be " + need);
}

py::object matmul(const py::handle &a, const py::handle &b) {
    return steal(PyNumber_MatrixMultiply(a.ptr(), b.ptr()));
}

} // namespace travex
