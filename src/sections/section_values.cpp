// Values on the lines of the control sections: what counts as a number, and
// lines written only when a value is set.
#include "sections.hpp"

namespace travex::sections {

// Values of the control sections: what counts as a number, optional value
// lines and the matrix files that a line names.

bool is_number(const Call &c, const py::handle &x) {
    PyObject *o = x.ptr();
    if (PyLong_Check(o) || PyFloat_Check(o))
        return true;
    // numpy scalars (np.int64, np.float32, np.bool_) are numbers to the user
    // even though they are no int or float.
    py::object np = c.ns(sym::np);
    return py::isinstance(x, np.attr("number")) || py::isinstance(x, np.attr("bool_"));
}

void write_value_if_set(const Call &c, const py::handle &file, const char *key,
                        const py::handle &value) {
    if (!value.is_none())
        write_key_line(c, file, py::str(key), as_text(value));
}

namespace {

// numpy scalars display as "np.float64(0.5)" inside a list and arrays without
// commas; as the Python numbers they hold, a list of them displays as one of
// plain numbers.
py::object plain_number(const py::object &np, const py::handle &value) {
    if (py::isinstance(value, np.attr("generic")) ||
        py::isinstance(value, np.attr("ndarray")))
        return value.attr("tolist")();
    return py::reinterpret_borrow<py::object>(value);
}

/// The value, or the list or tuple of its items, with numpy numbers as plain
/// ones (one level deep: a list may hold itself).
py::object plain_numbers(const Call &c, const py::handle &value) {
    py::object np = c.ns(sym::np);
    PyObject *o = value.ptr();
    if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o))
        return plain_number(np, value);
    py::list items;
    for (py::handle item : value)
        items.append(plain_number(np, item));
    if (PyTuple_CheckExact(o))
        return steal(PyList_AsTuple(items.ptr()));
    return items;
}

} // namespace

void write_numbers_if_set(const Call &c, const py::handle &file, const char *key,
                          const py::handle &value) {
    if (!value.is_none())
        write_value_if_set(c, file, key, plain_numbers(c, value));
}

} // namespace travex::sections
