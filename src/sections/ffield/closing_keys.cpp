// Latent-field section: order, vb.correct, the section's end and A.local.
#include "ffield.hpp"

namespace travex::sections::ffield {

namespace {

/// The 0-based node indices of 1-based ones, sorted ascending, as
/// blank-separated decimal text (duplicates kept).
py::str node_indices(const Effect &e, const py::handle &vb) {
    py::object np = e.c.ns(sym::np);
    py::object shifted = np.attr("asarray")(vb) - py::int_(1);
    py::object idx =
        np.attr("asarray")(shifted, py::arg("dtype") = type_object(PyLong_Type));
    py::object negative =
        steal(PyObject_RichCompare(idx.ptr(), py::int_(0).ptr(), Py_LT));
    if (truth(np.attr("any")(negative)))
        raise(PyExc_ValueError, "vb.correct: converted to R->C indexing must be >= 0");
    py::list texts;
    for (py::handle x : np.attr("sort")(idx))
        texts.append(int_text(x));
    return py::str(" ").attr("join")(texts);
}

/// "-1" turns the correction on for every node and "-2" off; a single node
/// index n (1-based) writes n - 1, at least 0.
py::str vb_correct_text(const Effect &e) {
    py::object vb = e.get("vb.correct", py::bool_(true));
    py::object np = e.c.ns(sym::np);
    if (PyList_Check(vb.ptr()) || PyTuple_Check(vb.ptr()) ||
        py::isinstance(vb, np.attr("ndarray")))
        return node_indices(e, vb);
    // numpy's booleans switch the correction as True and False do, not as
    // the node indices 1 and 0.
    if (PyBool_Check(vb.ptr()) || py::isinstance(vb, np.attr("bool_")))
        return py::str(truth(vb) ? "-1" : "-2");
    py::object one_based;
    try {
        one_based = int_of(vb);
    } catch (py::error_already_set &err) {
        // A text that names no node would otherwise turn the correction off
        // without a word.
        if (PyUnicode_Check(vb.ptr())) {
            if (!err.matches(PyExc_ValueError))
                throw;
            raise(PyExc_ValueError,
                  py::str(py::str("vb.correct: {!r} is not a node index; give True, "
                                  "False, a node index or a list of node indices.")
                              .format(vb)));
        }
        if (!is_ordinary(err))
            throw;
        return py::str("-2");
    }
    py::object i = steal(PyNumber_Subtract(one_based.ptr(), py::int_(1).ptr()));
    return i < py::int_(0) ? py::str("0") : str_of(i);
}

/// Writes the local A matrix when it has an entry to write: a non-zero, or
/// for a sparse matrix any stored entry.
void write_local_a(const Effect &e) {
    py::object given = e.get("A.local");
    if (given.is_none())
        return;
    const Call &c = e.c;
    py::object A = c.ns(sym::_ensure_sparse_or_matrix)(given);
    const bool any = truth(c.ns(sym::_is_sparse)(A))
                         ? int_of(A.attr("nnz")) > py::int_(0)
                         : int_of(c.ns(sym::np).attr("count_nonzero")(A)) > py::int_(0);
    if (any)
        e.line("A.local", e.kavlet_file(A));
}

} // namespace

void write_closing_keys(Effect &e) {
    if (e.is({"ar", "fgn", "fgn2", "iidkd"}))
        e.line("order", int_text(e.get("order", py::int_(0))));
    e.line("vb.correct", vb_correct_text(e));
    e.c.ns(sym::_writeln)(e.file, py::str("\n"));
    // The engine reads the local A matrix after the section's end.
    write_local_a(e);
}

} // namespace travex::sections::ffield
