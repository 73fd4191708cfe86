// Error messages, raising helpers and the translation of C++ exceptions into
// Python errors.
#include "travex.hpp"

#include <cerrno>
#include <cstdarg>
#include <exception>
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

namespace {

/// The key of the mark in an exception's __dict__: a str, so that the
/// exception still pickles and copies as before. Null while it cannot be
/// made (no memory): then nothing is marked. Called with no error pending.
PyObject *signal_mark_key() noexcept {
    static PyObject *key = nullptr;
    if (!key) {
        key = PyUnicode_InternFromString("_travex_from_signal_handler");
        if (!key)
            PyErr_Clear();
    }
    return key;
}

/// Marks `error` as raised by a signal handler. Written into the instance's
/// own dict, so no __setattr__ of the exception's class runs. A mark that
/// cannot be made (no memory) is dropped: the error itself goes on.
void mark_signal_error(PyObject *error) noexcept {
    PyObject *key = signal_mark_key();
    if (!key)
        return;
    PyObject *dict = PyObject_GenericGetDict(error, nullptr);
    if (!dict || PyDict_SetItem(dict, key, Py_True) != 0)
        PyErr_Clear();
    Py_XDECREF(dict);
}

} // namespace

bool raised_by_signal_handler(const py::handle &error) noexcept {
    // Every exception instance keeps its attributes in the dict of the
    // BaseException layout; it is read without making one, and its keys are
    // compared by identity, so no attribute hook and no key's __eq__ runs.
    if (!PyExceptionInstance_Check(error.ptr()))
        return false;
    PyObject *dict = reinterpret_cast<PyBaseExceptionObject *>(error.ptr())->dict;
    if (!dict)
        return false;
    PyObject *key = signal_mark_key();
    if (!key)
        return false;
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(dict, &pos, &k, &v))
        if (k == key)
            return v == Py_True;
    return false;
}

void check_signals() {
    if (PyErr_CheckSignals() == 0)
        return;
    PyObject *error = PyErr_GetRaisedException();
    mark_signal_error(error);
    PyErr_SetRaisedException(error);
    throw py::error_already_set();
}

bool is_ordinary(const py::error_already_set &e) {
    return e.matches(PyExc_Exception) && !raised_by_signal_handler(e.value());
}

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
    PyObject *error = PyErr_GetRaisedException();
    const bool drop = error && PyErr_GivenExceptionMatches(error, type) &&
                      !raised_by_signal_handler(error);
    if (!drop) {
        PyErr_SetRaisedException(error);
        throw py::error_already_set();
    }
    Py_DECREF(error);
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

// ---- letting an error pass -----------------------------------------------------

py::error_already_set caught_as_python() {
    try {
        throw;
    } catch (py::error_already_set &e) {
        return e;
    } catch (...) {
        set_python_error_from_current_exception();
        return py::error_already_set();
    }
}

namespace {

/// The exception object of `error`, as `caught_as_python` gives it.
py::object error_object(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return caught_as_python().value();
    }
}

/// Makes `error` the exception being handled (sys.exception()) for as long
/// as it lives, so that errors raised meanwhile take it as their context.
class Handling {
  public:
    explicit Handling(const std::exception_ptr &error)
        : error_(error ? error_object(error) : py::object()),
          saved_(PyErr_GetHandledException()) {
        if (error_)
            PyErr_SetHandledException(error_.ptr());
    }
    ~Handling() {
        PyErr_SetHandledException(saved_);
        Py_XDECREF(saved_);
    }
    Handling(const Handling &) = delete;
    Handling &operator=(const Handling &) = delete;

  private:
    py::object error_;
    PyObject *saved_;
};

} // namespace

bool try_optional(const std::function<void()> &block) {
    return try_optional_if([](const py::handle &) { return true; }, block);
}

bool try_optional_of(PyObject *type, const std::function<void()> &block) {
    return try_optional_of({type}, block);
}

bool try_optional_of(std::initializer_list<PyObject *> types,
                     const std::function<void()> &block) {
    return try_optional_if(
        [types](const py::handle &error) {
            for (PyObject *type : types)
                if (PyErr_GivenExceptionMatches(error.ptr(), type))
                    return true;
            return false;
        },
        block);
}

bool try_optional_if(const std::function<bool(const py::handle &error)> &passes,
                     const std::function<void()> &block) {
    try {
        block();
        return true;
    } catch (...) {
        py::error_already_set error = caught_as_python();
        if (!is_ordinary(error) || !passes(error.value()))
            throw error;
        return false;
    }
}

py::object attr_or(const py::handle &obj, const char *name, py::object dflt) {
    if (PyObject *value = PyObject_GetAttrString(obj.ptr(), name))
        return py::reinterpret_steal<py::object>(value);
    clear_error_of(PyExc_AttributeError);
    return dflt;
}

bool has_attr(const py::handle &obj, const char *name) {
    return static_cast<bool>(attr_or(obj, name, py::object()));
}

void run_in_handler(const std::function<void()> &block) {
    Handling handling(std::current_exception());
    block();
}

void try_cleanup(const std::function<void()> &cleanup) {
    run_in_handler([&] { try_optional(cleanup); });
}

} // namespace travex
