// Error messages, raising helpers and the translation of C++ exceptions into
// Python errors.
#include "travex.hpp"

#include <cerrno>
#include <cstdarg>
#include <new>

namespace travex {

// ---- messages ---------------------------------------------------------------

std::string msg_arg_type(const std::string &arg, const char *expected, PyObject *got) {
    PyObject *s = PyUnicode_FromFormat(
        "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
        arg.c_str(), expected, Py_TYPE(got)->tp_name);
    if (!s)
        throw py::error_already_set();
    return to_std(py::reinterpret_steal<py::object>(s));
}

std::string msg_expected(const char *expected, PyObject *got) {
    PyObject *s = PyUnicode_FromFormat("Expected %s, got %.200s", expected,
                                       Py_TYPE(got)->tp_name);
    if (!s)
        throw py::error_already_set();
    return to_std(py::reinterpret_steal<py::object>(s));
}

// ---- errors -------------------------------------------------------------------

void raise(PyObject *type) {
    PyErr_SetNone(type);
    throw py::error_already_set();
}

void raise(PyObject *type, const std::string &msg) {
    PyErr_SetString(type, msg.c_str());
    throw py::error_already_set();
}

void raise(PyObject *type, const char *msg) {
    PyErr_SetString(type, msg);
    throw py::error_already_set();
}

void raise(PyObject *type, const py::str &msg) {
    PyErr_SetObject(type, msg.ptr());
    throw py::error_already_set();
}

void raise_format(PyObject *type, const char *fmt, ...) {
    va_list vargs;
    va_start(vargs, fmt);
    PyObject *msg = PyUnicode_FromFormatV(fmt, vargs);
    va_end(vargs);
    if (!msg)
        throw py::error_already_set();
    raise(type, py::reinterpret_steal<py::str>(msg));
}

void raise_from_current(PyObject *type, const std::string &msg) {
    py::raise_from(type, msg.c_str());
    throw py::error_already_set();
}

void raise_os_error(int err, const py::handle &filename) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw py::error_already_set();
}

void raise_os_error(int err, const py::handle &filename, const py::handle &filename2) {
    errno = err;
    PyErr_SetFromErrnoWithFilenameObjects(PyExc_OSError, filename.ptr(),
                                          filename2.ptr());
    throw py::error_already_set();
}

bool is_ordinary(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

void set_python_error_from_current_exception() {
    try {
        throw;
    } catch (py::error_already_set &e) {
        e.restore();
    } catch (py::builtin_exception &e) {
        e.set_error();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
}

py::str expect_str(const py::handle &obj) {
    if (!PyUnicode_CheckExact(obj.ptr()))
        raise(PyExc_TypeError, msg_expected("str", obj.ptr()));
    return py::reinterpret_borrow<py::str>(obj);
}

void clear_error_of(PyObject *type) {
    if (!PyErr_ExceptionMatches(type))
        throw py::error_already_set();
    PyErr_Clear();
}

void raise_out_of_bounds(long long index, int axis, long long size) {
    raise(PyExc_IndexError, "index " + std::to_string(index) +
                                " is out of bounds for axis " + std::to_string(axis) +
                                " with size " + std::to_string(size));
}

void raise_unexpected_eof() { raise(PyExc_EOFError, "Unexpected EOF"); }

void raise_in_handler(const py::handle &type, const py::str &msg,
                      py::error_already_set &handled, bool as_cause) {
    handled.restore();
    PyObject *ptype, *pvalue, *ptb;
    PyErr_Fetch(&ptype, &pvalue, &ptb);
    PyErr_NormalizeException(&ptype, &pvalue, &ptb);
    if (ptb)
        PyException_SetTraceback(pvalue, ptb);
    Py_XDECREF(ptype);
    Py_XDECREF(ptb);
    PyObject *exc = PyObject_CallOneArg(type.ptr(), msg.ptr());
    if (!exc) {
        Py_XDECREF(pvalue);
        throw py::error_already_set();
    }
    if (as_cause) {
        Py_INCREF(pvalue);
        PyException_SetCause(exc, pvalue); // steals the new reference
    }
    PyException_SetContext(exc, pvalue); // steals pvalue
    // Restore, not SetObject: that would chain whatever exception the caller
    // is handling onto the new error as well.
    PyObject *exc_type = reinterpret_cast<PyObject *>(Py_TYPE(exc));
    Py_INCREF(exc_type);
    PyErr_Restore(exc_type, exc, nullptr);
    throw py::error_already_set();
}

} // namespace travex
