#include "sections.hpp"

namespace travex::sections {

bool have_scipy(const Call &c) { return truth(c.ns("_HAVE_SCIPY")); }

bool is_sparse(const Call &c, const py::handle &x) {
    return have_scipy(c) && c.ns("sp").attr("issparse")(x).cast<bool>();
}

namespace {

const char *const kNotMatrix = "Expected matrix-like (2D).";

void refuse_none(const py::handle &x) {
    if (x.is_none())
        raise(PyExc_ValueError, "matrix is None");
}

// Dense path shared by both conversions: a vector becomes a column, anything
// else must already be two-dimensional; the result is always a new array.
py::object dense_matrix(const Call &c, const py::handle &x) {
    py::object np = c.ns("np");
    py::object a = np.attr("asarray")(x);
    if (a.attr("ndim").cast<int>() == 1)
        a = a.attr("reshape")(-1, 1);
    if (a.attr("ndim").cast<int>() != 2)
        raise(PyExc_ValueError, kNotMatrix);
    return a.attr("astype")(np.attr("float64"));
}

py::object ensure_matrix(Call &c) {
    refuse_none(c[0]);
    if (is_sparse(c, c[0]))
        return c[0].attr("toarray")().attr("astype")(c.ns("np").attr("float64"));
    return dense_matrix(c, c[0]);
}

py::object ensure_sparse_or_matrix(Call &c) {
    refuse_none(c[0]);
    if (is_sparse(c, c[0])) {
        if (!py::object(c[0].attr("ndim")).equal(py::int_(2)))
            raise(PyExc_ValueError, kNotMatrix);
        return c[0].attr("astype")(c.ns("np").attr("float64"));
    }
    return dense_matrix(c, c[0]);
}

py::object sparse_diag(Call &c) {
    if (have_scipy(c))
        return c.ns("sp").attr("eye")(c[0], py::arg("dtype") = c[1],
                                      py::arg("format") = "csr");
    return c.ns("np").attr("eye")(c[0], py::arg("dtype") = c[1]);
}

py::object sparse_zeros(Call &c) {
    py::tuple shape = py::make_tuple(c[0], c[1]);
    if (have_scipy(c))
        return c.ns("sp").attr("csr_matrix")(shape, py::arg("dtype") = c[2]);
    return c.ns("np").attr("zeros")(shape, py::arg("dtype") = c[2]);
}

bool any_sparse(const Call &c, const py::handle &blocks) {
    if (!have_scipy(c))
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
                                   : c.ns("sp").attr("csr_matrix")(b));
    return out;
}

py::object stack(const Call &c, const char *how) {
    if (any_sparse(c, c[0]))
        return c.ns("sp").attr(how)(csr_blocks(c, c[0]), py::arg("format") = "csr");
    return c.ns("np").attr(how)(c[0]);
}

py::object sparse_block(Call &c) {
    bool sparse = false;
    if (have_scipy(c))
        for (py::handle row : c[0])
            if ((sparse = any_sparse(c, row)))
                break;
    if (!sparse)
        return c.ns("np").attr("block")(c[0]);
    py::object sp = c.ns("sp");
    py::list rows;
    for (py::handle row : c[0])
        rows.append(sp.attr("hstack")(csr_blocks(c, row), py::arg("format") = "csr"));
    return sp.attr("vstack")(rows, py::arg("format") = "csr");
}

py::object as_dtype(const Call &c, const char *dtype) {
    py::object np = c.ns("np");
    return np.attr("asarray")(c[0], py::arg("dtype") = np.attr(dtype));
}

} // namespace

std::vector<Def> matrix_defs() {
    py::object float_type = type_object(PyFloat_Type);
    return {
        Def{"_ensure_matrix", {Param("x", "Any")}, "np.ndarray", "", ensure_matrix},
        Def{"_is_sparse",
            {Param("x", "Any")},
            "bool",
            "",
            [](Call &c) -> py::object { return py::bool_(is_sparse(c, c[0])); }},
        Def{"_ensure_sparse_or_matrix",
            {Param("x", "Any")},
            "",
            "",
            ensure_sparse_or_matrix},
        Def{"_sparse_diag",
            {Param("n", "int"), Param("dtype", "", float_type)},
            "",
            "",
            sparse_diag},
        Def{"_sparse_zeros",
            {Param("m", "int"), Param("n", "int"), Param("dtype", "", float_type)},
            "",
            "",
            sparse_zeros},
        Def{"_sparse_hstack",
            {Param("blocks")},
            "",
            "",
            [](Call &c) { return stack(c, "hstack"); }},
        Def{"_sparse_vstack",
            {Param("blocks")},
            "",
            "",
            [](Call &c) { return stack(c, "vstack"); }},
        Def{"_sparse_block", {Param("block_list")}, "", "", sparse_block},
        Def{"_np_to_int32",
            {Param("x", "Sequence[int]")},
            "np.ndarray",
            "",
            [](Call &c) { return as_dtype(c, "int32"); }},
        Def{"_np_to_float64",
            {Param("x", "Sequence[float]")},
            "np.ndarray",
            "",
            [](Call &c) { return as_dtype(c, "float64"); }},
    };
}

} // namespace travex::sections
