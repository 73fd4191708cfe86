// Dense and sparse matrices: conversions to the forms the file writers take
// and sparse building blocks.
#include "sections.hpp"

namespace travex::sections {

namespace {

const char *const kNotMatrix = "Expected matrix-like (2D).";

// None is refused by name. np.asarray(None) would give a zero-dimensional object array, and the
// caller would see only kNotMatrix.
void refuse_none(const py::handle &x) {
    if (x.is_none())
        raise(PyExc_ValueError, "matrix is None");
}

// Dense path shared by both conversions: a vector becomes a column, anything
// else must already be two-dimensional; the result is always a new array.
py::object dense_matrix(const Call &c, const py::handle &x) {
    py::object np = c.ns(sym::np);
    py::object a = np.attr("asarray")(x);
    // A vector becomes one column: [1, 2, 3] of shape (3,) becomes shape (3, 1). A scalar (ndim 0)
    // or a 3-D array is left as it is and is refused below.
    if (a.attr("ndim").cast<int>() == 1)
        a = a.attr("reshape")(-1, 1);
    if (a.attr("ndim").cast<int>() != 2)
        raise(PyExc_ValueError, kNotMatrix);
    // astype copies by default, so the result never shares memory with x. Int or bool input
    // becomes float64, and values numpy cannot convert raise here.
    return a.attr("astype")(np.attr("float64"));
}

py::object ensure_matrix(Call &c) {
    refuse_none(c.arg("x"));
    if (is_sparse(c, c.arg("x")))
        return c.arg("x").attr("toarray")().attr("astype")(
            c.ns(sym::np).attr("float64"));
    return dense_matrix(c, c.arg("x"));
}

py::object ensure_sparse_or_matrix(Call &c) {
    refuse_none(c.arg("x"));
    if (is_sparse(c, c.arg("x"))) {
        // A sparse input keeps its sparse form. One that is not 2-D is refused, rather than turned
        // into a column as a dense vector is.
        if (!py::object(c.arg("x").attr("ndim")).equal(py::int_(2)))
            raise(PyExc_ValueError, kNotMatrix);
        return c.arg("x").attr("astype")(c.ns(sym::np).attr("float64"));
    }
    return dense_matrix(c, c.arg("x"));
}

py::object sparse_diag(Call &c) {
    // With scipy the identity is a CSR matrix; without it, a dense numpy array of the same n × n
    // shape. Callers must accept either.
    if (has_scipy(c))
        return c.ns(sym::sp).attr("eye")(c.arg("n"), py::arg("dtype") = c.arg("dtype"),
                                         py::arg("format") = "csr");
    return c.ns(sym::np).attr("eye")(c.arg("n"), py::arg("dtype") = c.arg("dtype"));
}

py::object sparse_zeros(Call &c) {
    // This gives an m × n block of zeros: a CSR matrix with no stored entries under scipy,
    // otherwise a dense array.
    py::tuple shape = py::make_tuple(c.arg("m"), c.arg("n"));
    if (has_scipy(c))
        return c.ns(sym::sp).attr("csr_matrix")(shape,
                                                py::arg("dtype") = c.arg("dtype"));
    return c.ns(sym::np).attr("zeros")(shape, py::arg("dtype") = c.arg("dtype"));
}

bool any_sparse(const Call &c, const py::handle &blocks) {
    // Without scipy no block counts as sparse, so stacking falls back to numpy.
    if (!has_scipy(c))
        return false;
    for (py::handle b : blocks)
        if (is_sparse(c, b))
            return true;
    return false;
}

// scipy's stacking reads its list of blocks as a numpy object array, which
// fails for dense blocks that numpy can broadcast together (a row of dense
// blocks only, or blocks of one row height); as CSR they always stack.
py::list csr_blocks(const Call &c, const py::handle &blocks) {
    py::list out;
    for (py::handle b : blocks)
        out.append(is_sparse(c, b) ? py::reinterpret_borrow<py::object>(b)
                                   : c.ns(sym::sp).attr("csr_matrix")(b));
    return out;
}

py::object stack(const Call &c, const char *how) {
    const py::object &blocks = c.arg("blocks");
    // A single sparse block sends every block through scipy, giving a CSR result. With none, numpy
    // stacks the list as given and the result is dense.
    if (any_sparse(c, blocks))
        return c.ns(sym::sp).attr(how)(csr_blocks(c, blocks),
                                       py::arg("format") = "csr");
    return c.ns(sym::np).attr(how)(blocks);
}

py::object sparse_block(Call &c) {
    bool sparse = false;
    if (has_scipy(c))
        for (py::handle row : c.arg("block_list"))
            if ((sparse = any_sparse(c, row)))
                break;
    if (!sparse)
        return c.ns(sym::np).attr("block")(c.arg("block_list"));
    py::object sp = c.ns(sym::sp);
    py::list rows;
    for (py::handle row : c.arg("block_list"))
        rows.append(sp.attr("hstack")(csr_blocks(c, row), py::arg("format") = "csr"));
    return sp.attr("vstack")(rows, py::arg("format") = "csr");
}

py::object as_dtype(const Call &c, const char *dtype) {
    py::object np = c.ns(sym::np);
    // np.asarray may return x itself when it already is an array of that dtype, unlike
    // dense_matrix, which always copies.
    return np.attr("asarray")(c.arg("x"), py::arg("dtype") = np.attr(dtype));
}

// Dense whatever scipy's presence: the writers build these blocks with numpy.
py::object diag(Call &c) {
    py::object np = c.ns(sym::np);
    py::object eye = np.attr("eye")(c.arg("n"), py::arg("dtype") = np.attr("float64"));
    // The identity is scaled by val: n = 3 and val = 2.0 give 2.0 on the diagonal and 0 elsewhere.
    return eye * c.arg("val");
}

py::object zeros(Call &c) {
    py::object np = c.ns(sym::np);
    return np.attr("zeros")(py::make_tuple(c.arg("r"), c.arg("c")),
                            py::arg("dtype") = np.attr("float64"));
}

} // namespace

void register_matrices(Table &t) {
    // The Python float type is the default dtype of _sparse_diag and _sparse_zeros; numpy and
    // scipy read it as float64.
    const py::object float_type = type_object(PyFloat_Type);
    t.add(Def{.name = sym::_ensure_matrix,
              .params = {{.name = "x", .annotation = "Any"}},
              .returns = "np.ndarray",
              .body = ensure_matrix});
    t.add(Def{.name = sym::_is_sparse,
              .params = {{.name = "x", .annotation = "Any"}},
              .returns = "bool",
              .body = [](Call &c) -> py::object {
                  return py::bool_(is_sparse(c, c.arg("x")));
              }});
    // There is no return annotation here or on the sparse builders below, because their result is
    // sparse or dense depending on the input or on scipy.
    t.add(Def{.name = sym::_ensure_sparse_or_matrix,
              .params = {{.name = "x", .annotation = "Any"}},
              .body = ensure_sparse_or_matrix});
    t.add(Def{.name = sym::_sparse_diag,
              .params = {{.name = "n", .annotation = "int"},
                         {.name = "dtype", .dflt = float_type}},
              .body = sparse_diag});
    t.add(Def{.name = sym::_sparse_zeros,
              .params = {{.name = "m", .annotation = "int"},
                         {.name = "n", .annotation = "int"},
                         {.name = "dtype", .dflt = float_type}},
              .body = sparse_zeros});
    t.add(Def{.name = sym::_sparse_hstack,
              .params = {{.name = "blocks"}},
              .body = [](Call &c) { return stack(c, "hstack"); }});
    t.add(Def{.name = sym::_sparse_vstack,
              .params = {{.name = "blocks"}},
              .body = [](Call &c) { return stack(c, "vstack"); }});
    t.add(Def{.name = sym::_sparse_block,
              .params = {{.name = "block_list"}},
              .body = sparse_block});
    t.add(Def{.name = sym::_np_to_int32,
              .params = {{.name = "x", .annotation = "Sequence[int]"}},
              .returns = "np.ndarray",
              .body = [](Call &c) { return as_dtype(c, "int32"); }});
    t.add(Def{.name = sym::_np_to_float64,
              .params = {{.name = "x", .annotation = "Sequence[float]"}},
              .returns = "np.ndarray",
              .body = [](Call &c) { return as_dtype(c, "float64"); }});
    t.add(
        Def{.name = sym::_diag,
            .params = {{.name = "n", .annotation = "int"},
                       {.name = "val", .annotation = "float", .dflt = py::float_(1.0)}},
            .returns = "np.ndarray",
            .body = diag});
    t.add(Def{.name = sym::_zeros,
              .params = {{.name = "r", .annotation = "int"},
                         {.name = "c", .annotation = "int"}},
              .returns = "np.ndarray",
              .body = zeros});
}

} // namespace travex::sections
