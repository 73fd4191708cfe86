// Python semantics through the interpreter: str, repr, format, round, truth,
// sorting, the float spellings, and the heap types a module makes.
#include "travex.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace travex {

// ---- Python semantics -----------------------------------------------------------

std::string to_std(const py::handle &s) {
    Py_ssize_t n = 0;
    const char *p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
    if (!p)
        throw py::error_already_set();
    return std::string(p, static_cast<size_t>(n));
}

std::string repr(const py::handle &obj) { return to_std(py::repr(obj)); }

std::string float_repr(double x) { return spell(x, 'r', 0, Py_DTSF_ADD_DOT_0); }

std::string format(const py::handle &obj, const char *fmt) {
    PyObject *r = PyObject_Format(obj.ptr(), py::str(fmt).ptr());
    if (!r)
        throw py::error_already_set();
    return to_std(py::reinterpret_steal<py::object>(r));
}

bool is_strict_utf8(const char *text, size_t size) {
    const auto *data = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < size) {
        // ASCII eight bytes at a time.
        if (size - i >= 8) {
            uint64_t word;
            std::memcpy(&word, data + i, 8);
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = data[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The sequence's length and the range of its second byte.
        size_t n;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF)
            n = 2;
        else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 4;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else
            return false;
        // The length test comes before data[i + 1] is read, so a sequence cut off at the end
        // returns false without reading past size.
        if (size - i < n || data[i + 1] < lo || data[i + 1] > hi)
            return false;
        // Bytes after the second must be continuation bytes, of the form 10xxxxxx.
        for (size_t k = 2; k < n; ++k)
            if ((data[i + k] & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

double py_round(double x) {
    double r = std::round(x);
    if (std::fabs(x - r) == 0.5)
        r = 2.0 * std::round(x / 2.0);
    return r;
}

double checked_round(double x) {
    if (std::isnan(x))
        raise(PyExc_ValueError, "cannot convert float NaN to integer");
    if (std::isinf(x))
        raise(PyExc_OverflowError, "cannot convert float infinity to integer");
    return py_round(x);
}

void print_line(const std::string &line) { py::print(line); }
// The object is passed to print unchanged, so text that is not valid UTF-8 is not converted on the
// way.
void print_line(const py::handle &text) { py::print(text); }

bool truth(const py::handle &obj) {
    const int t = PyObject_IsTrue(obj.ptr());
    if (t < 0)
        throw py::error_already_set();
    return t != 0;
}

py::object as_text(const py::handle &obj) {
    if (PyUnicode_Check(obj.ptr()))
        return py::reinterpret_borrow<py::object>(obj);
    return str_of(obj);
}

py::object strip_lower(const py::handle &s) { return stripped(s).attr("lower")(); }

py::list sorted_list(const py::handle &items) {
    PyObject *l = PySequence_List(items.ptr());
    if (!l)
        throw py::error_already_set();
    auto out = py::reinterpret_steal<py::list>(l);
    if (PyList_Sort(l) < 0)
        throw py::error_already_set();
    return out;
}

std::vector<std::pair<py::object, py::object>> dict_items(const py::handle &d) {
    // PyDict_Check accepts dict subclasses, whose entries are read directly, without calling any
    // overridden methods.
    if (!PyDict_Check(d.ptr()))
        raise(PyExc_TypeError, msg_expected("dict", d.ptr()));
    std::vector<std::pair<py::object, py::object>> out;
    out.reserve(static_cast<size_t>(PyDict_GET_SIZE(d.ptr())));
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    // PyDict_Next runs no Python code: the references are taken before any can.
    while (PyDict_Next(d.ptr(), &pos, &key, &value))
        out.emplace_back(py::reinterpret_borrow<py::object>(key),
                         py::reinterpret_borrow<py::object>(value));
    return out;
}

py::tuple tuple_of(const py::handle &items) {
    PyObject *t = PySequence_Tuple(items.ptr());
    if (!t)
        throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(t);
}

PyTypeObject *type_once(PyTypeObject *&made, PyType_Spec &desc) {
    // Only a call that finds `made` null builds the type. Its single reference then stays in
    // `made`, and later calls return it without reading desc.
    if (!made)
        made = reinterpret_cast<PyTypeObject *>(
            steal(PyType_FromSpec(&desc)).release().ptr());
    return made;
}

std::string spell(double x, char code, int precision, int flags) {
    char *s = PyOS_double_to_string(x, code, precision, flags, nullptr);
    if (!s)
        throw py::error_already_set();
    std::string out(s);
    PyMem_Free(s);
    return out;
}

} // namespace travex
