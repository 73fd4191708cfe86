// dict.get, `in`, len(), int(), operator.index(), float(), str(), dict(),
// strip() and the sparse-matrix test, as Python asks them.
#include "travex.hpp"

#include <climits>

namespace travex {

py::object dict_get(const py::handle &mapping, const py::handle &key,
                    const py::object &dflt) {
    if (PyDict_CheckExact(mapping.ptr())) {
        // The returned reference is borrowed. NULL stands for both "missing" and "comparison
        // failed", so PyErr_Occurred tells them apart.
        PyObject *v = PyDict_GetItemWithError(mapping.ptr(), key.ptr());
        if (v)
            return py::reinterpret_borrow<py::object>(v);
        if (PyErr_Occurred())
            throw py::error_already_set();
        return dflt;
    }
    // A dict subclass or any other mapping goes through its own get, so an overridden get is
    // honored.
    return mapping.attr("get")(key, dflt);
}

py::object dict_get(const py::handle &mapping, const char *key,
                    const py::object &dflt) {
    return dict_get(mapping, py::str(key), dflt);
}

bool contains(const py::handle &container, const py::handle &item) {
    // Returns -1 when __contains__, iteration or a comparison raises.
    const int found = PySequence_Contains(container.ptr(), item.ptr());
    if (found < 0)
        throw py::error_already_set();
    return found == 1;
}

bool contains(const py::handle &container, const char *item) {
    return contains(container, py::str(item));
}

Py_ssize_t length(const py::handle &obj) {
    const Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n < 0)
        throw py::error_already_set();
    return n;
}

// A generator, for example, has no len: its TypeError is cleared and -1 is returned. An error of
// any other type is thrown.
Py_ssize_t length_if_sized(const py::handle &obj, PyObject *dropped) {
    const Py_ssize_t n = PyObject_Length(obj.ptr());
    if (n >= 0)
        return n;
    clear_error_of(dropped);
    return -1;
}

py::object int_of(const py::handle &value) {
    if (PyLong_CheckExact(value.ptr()))
        return py::reinterpret_borrow<py::object>(value);
    return steal(PyNumber_Long(value.ptr()));
}

// Only a TypeError is replaced. For example, (1.5, "count") gives "count must be an int, not
// float"; other errors raised by __index__ propagate.
py::object index_of(const py::handle &given, const std::string &what) {
    PyObject *index = PyNumber_Index(given.ptr());
    if (!index) {
        clear_error_of(PyExc_TypeError);
        raise_format(PyExc_TypeError, "%s must be an int, not %.200s", what.c_str(),
                     Py_TYPE(given.ptr())->tp_name);
    }
    return steal(index);
}

py::str int_text(const py::handle &value) { return str_of(int_of(value)); }

py::object float_of(const py::handle &value) {
    return steal(PyNumber_Float(value.ptr()));
}

double as_double(const py::handle &value) {
    return PyFloat_AS_DOUBLE(float_of(value).ptr());
}

py::str str_of(const py::handle &obj) {
    return py::reinterpret_steal<py::str>(steal(PyObject_Str(obj.ptr())).release());
}

py::dict new_dict(const py::handle &obj) { return type_object(PyDict_Type)(obj); }

py::object stripped(const py::handle &s) { return s.attr("strip")(); }

// -1 is also a real result, so only -1 with an error pending is a failure. For example, 2**70
// gives LLONG_MAX and -(2**70) gives LLONG_MIN.
long long clamped_ll(const py::handle &v) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred())
        throw py::error_already_set();
    return overflow ? (overflow > 0 ? LLONG_MAX : LLONG_MIN) : x;
}

bool has_scipy(const Call &c, const char *flag) { return truth(c.ns(flag)); }

bool is_sparse(const Call &c, const py::handle &x, const char *flag) {
    // && stops early, so when the flag is false sp is never read and issparse is never called.
    return has_scipy(c, flag) && truth(c.ns(sym::sp).attr("issparse")(x));
}

} // namespace travex
