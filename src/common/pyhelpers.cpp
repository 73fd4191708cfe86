/*
 * Builds the messages and raises the Python errors the bindings use, answers Python questions
 * (str, repr, format, rounding, truth, sorting, float spelling) through the interpreter, and holds
 * the float64 array helpers and the little-endian ByteReader. Each raiser first sets the
 * interpreter's error indicator and then throws py::error_already_set, so pybind11 carries that
 * exact exception back to Python. set_python_error_from_current_exception goes the other way,
 * turning a caught C++ exception into a pending Python error. ByteReader calls need() before every
 * read and moves its cursor only after the bytes are copied, so a short buffer raises EOFError and
 * leaves the cursor where it was.
 */
#include "travex.hpp"

#include <cerrno>
#include <cmath>
#include <new>

namespace travex {

// ---- messages ---------------------------------------------------------------

std::string msg_arg_type(const std::string &arg, const char *expected, PyObject *got) {
    // %.200s caps each inserted name at 200 characters, so a long argument or type name cannot
    // make the message unbounded.
    PyObject *s = PyUnicode_FromFormat(
        "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg.c_str(),
        expected, Py_TYPE(got)->tp_name);
    // A NULL result means the interpreter has already set an error, such as MemoryError, and that
    // error is thrown as it is.
    if (!s)
        throw py::error_already_set();
    return to_std(py::reinterpret_steal<py::object>(s));
}

// For example, msg_expected("str", an int) gives "Expected str, got int".
std::string msg_expected(const char *expected, PyObject *got) {
    PyObject *s = PyUnicode_FromFormat("Expected %s, got %.200s", expected, Py_TYPE(got)->tp_name);
    if (!s)
        throw py::error_already_set();
    return to_std(py::reinterpret_steal<py::object>(s));
}

// ---- errors -------------------------------------------------------------------

void raise(PyObject *type, const std::string &msg) {
    // error_already_set fetches the indicator set here, so the error must be set before the throw.
    PyErr_SetString(type, msg.c_str());
    throw py::error_already_set();
}

// The message stays a Python object, so text that a C string cannot carry reaches the exception
// intact.
void raise_text(PyObject *type, const py::str &msg) {
    PyErr_SetObject(type, msg.ptr());
    throw py::error_already_set();
}

// Expects a Python error to be pending already; the new error is raised with that one as its
// cause.
void raise_from_current(PyObject *type, const std::string &msg) {
    py::raise_from(type, msg.c_str());
    throw py::error_already_set();
}

void raise_os_error(int err, const py::handle &filename) {
    // The errno value decides which OSError subclass is built, so FileNotFoundError or
    // PermissionError comes from err, with filename attached.
    errno = err;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    throw py::error_already_set();
}

// Only subclasses of Exception count; KeyboardInterrupt and SystemExit derive from BaseException
// alone, so they are not ordinary.
bool is_ordinary(const py::error_already_set &e) { return e.matches(PyExc_Exception); }

// Returns false and drops the error when the block raises an ordinary Python exception; any other
// Python error, and any other C++ exception, propagates.
bool try_optional(const std::function<void()> &block) {
    try {
        block();
        return true;
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        return false;
    }
}

// Must run inside a catch block, because the bare throw rethrows the exception being handled.
// bad_alloc is caught before std::exception, its base, so it becomes MemoryError and not
// RuntimeError.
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
    // The check is exact, so a str subclass is refused as well.
    if (!PyUnicode_CheckExact(obj.ptr()))
        raise(PyExc_TypeError, msg_expected("str", obj.ptr()));
    return py::reinterpret_borrow<py::str>(obj);
}

// Gives a null object when the import raises an ordinary exception, such as ImportError; callers
// test it with !mod. Interrupts propagate.
py::object try_import(const char *name) {
    py::object mod;
    try_optional([&] { mod = py::module_::import(name); });
    return mod;
}

// Precondition: a Python error is pending. One that is not `type`, or a subclass of it, is thrown
// as it is.
void clear_error_of(PyObject *type) {
    if (!PyErr_ExceptionMatches(type))
        throw py::error_already_set();
    PyErr_Clear();
}

// For example, (5, 0, 3) gives "index 5 is out of bounds for axis 0 with size 3".
void raise_out_of_bounds(long long index, int axis, long long size) {
    raise(PyExc_IndexError, "index " + std::to_string(index) +
                                " is out of bounds for axis " + std::to_string(axis) +
                                " with size " + std::to_string(size));
}

void raise_unexpected_eof() { raise(PyExc_EOFError, "Unexpected EOF"); }

void raise_in_handler(const py::handle &type, const py::str &msg,
                      py::error_already_set &handled, bool as_cause) {
    // The handled error goes back into the indicator so it can be fetched as one normalized
    // exception. Its traceback is stored on the value, which then holds everything that is kept.
    handled.restore();
    PyObject *ptype, *pvalue, *ptb;
    PyErr_Fetch(&ptype, &pvalue, &ptb);
    PyErr_NormalizeException(&ptype, &pvalue, &ptb);
    if (ptb)
        PyException_SetTraceback(pvalue, ptb);
    Py_XDECREF(ptype);
    Py_XDECREF(ptb);
    // The new exception is type(msg). If that call fails, the handled value is released and the
    // call's own error is raised.
    PyObject *exc = PyObject_CallOneArg(type.ptr(), msg.ptr());
    if (!exc) {
        Py_XDECREF(pvalue);
        throw py::error_already_set();
    }
    if (as_cause) {
        // SetCause steals a reference, and SetContext steals another, so a second one is taken.
        // SetCause also sets __suppress_context__, which makes it read like "raise ... from".
        Py_INCREF(pvalue);
        PyException_SetCause(exc, pvalue); // steals the new reference
    }
    PyException_SetContext(exc, pvalue); // steals pvalue
    // Restore, not SetObject: that would chain whatever exception the caller
    // is handling onto the new error as well.
    PyObject *exc_type = reinterpret_cast<PyObject *>(Py_TYPE(exc));
    // PyErr_Restore steals all three references. The type gets its own, and exc's single reference
    // passes to the indicator.
    Py_INCREF(exc_type);
    PyErr_Restore(exc_type, exc, nullptr);
    throw py::error_already_set();
}

// ---- Python semantics -----------------------------------------------------------

std::string to_std(const py::handle &s) {
    Py_ssize_t n = 0;
    // The UTF-8 buffer belongs to the str object. Copying it by size keeps embedded NULs. A str
    // holding lone surrogates fails here and raises.
    const char *p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
    if (!p)
        throw py::error_already_set();
    return std::string(p, static_cast<size_t>(n));
}

std::string repr(const py::handle &obj) { return to_std(py::repr(obj)); }

// 'r' gives the shortest text that reads back as the same double, and ADD_DOT_0 makes an integral
// value spell as "1.0", not "1".
std::string float_repr(double x) { return spell(x, 'r', 0, Py_DTSF_ADD_DOT_0); }

std::string format(const py::handle &obj, const char *fmt) {
    PyObject *r = PyObject_Format(obj.ptr(), py::str(fmt).ptr());
    if (!r)
        throw py::error_already_set();
    return to_std(py::reinterpret_steal<py::object>(r));
}

// Halves go to even. For 2.5, std::round gives 3; the distance is 0.5, so r = 2*round(1.25) = 2.
// For -3.5, r = 2*round(-1.75) = -4. For 2.4, r stays 2.
double py_round(double x) {
    double r = std::round(x);
    if (std::fabs(x - r) == 0.5)
        r = 2.0 * std::round(x / 2.0);
    return r;
}

// NaN and the infinities are refused before rounding, with the messages and error types that int()
// uses.
double checked_round(double x) {
    if (std::isnan(x))
        raise(PyExc_ValueError, "cannot convert float NaN to integer");
    if (std::isinf(x))
        raise(PyExc_OverflowError, "cannot convert float infinity to integer");
    return py_round(x);
}

// Goes through Python's print, so a replaced or redirected sys.stdout receives the line.
void print_line(const std::string &line) { py::print(line); }

bool truth(const py::handle &obj) {
    // PyObject_IsTrue returns -1 when __bool__ or __len__ raises.
    const int t = PyObject_IsTrue(obj.ptr());
    if (t < 0)
        throw py::error_already_set();
    return t != 0;
}

py::object as_text(const py::handle &obj) {
    // PyUnicode_Check also accepts subclasses, which are returned unchanged.
    if (PyUnicode_Check(obj.ptr()))
        return py::reinterpret_borrow<py::object>(obj);
    PyObject *s = PyObject_Str(obj.ptr());
    if (!s)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

py::object strip_lower(const py::handle &s) {
    // strip and lower are looked up on the object, so a value without them raises AttributeError.
    return s.attr("strip")().attr("lower")();
}

py::list sorted_list(const py::handle &items) {
    // PySequence_List always builds a new list, so sorting it in place never touches `items`. The
    // list is owned before the sort, so it is freed if the sort raises.
    PyObject *l = PySequence_List(items.ptr());
    if (!l)
        throw py::error_already_set();
    auto out = py::reinterpret_steal<py::list>(l);
    if (PyList_Sort(l) < 0)
        throw py::error_already_set();
    return out;
}

std::string spell(double x, char code, int precision, int flags) {
    // The buffer is allocated with PyMem and must be freed with PyMem_Free once it has been
    // copied.
    char *s = PyOS_double_to_string(x, code, precision, flags, nullptr);
    if (!s)
        throw py::error_already_set();
    std::string out(s);
    PyMem_Free(s);
    return out;
}

// ---- numpy ----------------------------------------------------------------------

py::array_t<double> new_f64(std::vector<py::ssize_t> shape) {
    // The values are not initialized.
    return py::array_t<double>(std::move(shape));
}

py::array_t<double> as_flat_f64(const py::module_ &mod, const py::handle &obj) {
    // np is read from the module's namespace at each call, so the module's current binding is
    // used.
    py::object np = mod.attr("np");
    py::object arr = np.attr("asarray")(obj, py::arg("dtype") = np.attr("float64"));
    py::object flat = arr.attr("ravel")();
    // ravel() of a non-contiguous view is already a copy; the cast below only
    // guarantees the C-contiguous float64 layout the walkers read.
    return contiguous_f64(flat);
}

py::object plus_diagonal(const py::object &np, const py::object &M, py::ssize_t n, double value) {
    py::object float64 = np.attr("float64");
    // The fast path takes a two-dimensional float64 ndarray of shape (n, n); anything else is left
    // to numpy's arithmetic.
    const bool plain = py::isinstance<py::array>(M) && M.attr("ndim").cast<int>() == 2 &&
                       py::object(M.attr("dtype")).equal(float64) &&
                       py::object(M.attr("shape")).equal(py::make_tuple(n, n));
    if (!plain) // other kinds and shapes: numpy's own result or error
        return M + py::float_(value) * np.attr("eye")(n);
    auto out = py::array_t<double, py::array::c_style>(
        np.attr("array")(M, py::arg("dtype") = float64, py::arg("order") = "C",
                         py::arg("copy") = true));
    double *d = out.mutable_data();
    // In row-major order, diagonal entry i sits at i*(n+1); for n = 3 that is offsets 0, 4 and 8.
    // The copy leaves M unchanged.
    for (py::ssize_t i = 0; i < n; ++i)
        d[i * (n + 1)] += value;
    return std::move(out);
}

void ByteReader::need(uint64_t n, size_t width) const {
    // Dividing keeps n*width from overflowing. With 10 bytes left and width 4, n = 2 passes (10/4
    // = 2) and n = 3 raises. A width of 0 never raises.
    if (width != 0 && n > remaining() / width)
        raise_unexpected_eof();
}

int32_t ByteReader::i32() {
    need(1, 4);
    int32_t v;
    // memcpy reads from a position that may be unaligned. Bytes are swapped only on a big-endian
    // host, because the data is little-endian.
    std::memcpy(&v, p_, 4);
    if (!host_little_endian())
        byteswap4(&v, 1);
    p_ += 4;
    return v;
}

double ByteReader::f64() {
    need(1, 8);
    double v;
    std::memcpy(&v, p_, 8);
    if (!host_little_endian())
        byteswap8(&v, 1);
    p_ += 8;
    return v;
}

// Returns a pointer into the caller's buffer, valid only while that buffer lives. nbytes = 0
// returns the current position without moving it.
const char *ByteReader::take(size_t nbytes) {
    need(nbytes, 1);
    const char *p = p_;
    p_ += nbytes;
    return p;
}

// Reverses the byte order of count 8-byte words in place.
void byteswap8(void *data, size_t count) {
    auto *p = static_cast<uint64_t *>(data);
    for (size_t i = 0; i < count; ++i)
        p[i] = __builtin_bswap64(p[i]);
}

void byteswap4(void *data, size_t count) {
    auto *p = static_cast<uint32_t *>(data);
    for (size_t i = 0; i < count; ++i)
        p[i] = __builtin_bswap32(p[i]);
}

ContiguousF64 contiguous_f64(const py::handle &obj) {
    auto a = ContiguousF64::ensure(obj);
    if (!a)
        throw py::error_already_set();
    return a;
}

} // namespace travex
