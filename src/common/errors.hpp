// Messages and errors: every way this package raises, and the one rule for
// letting an error pass.
#pragma once

#include "pybind.hpp"

#include <functional>
#include <initializer_list>
#include <string>

namespace travex {

/// "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
std::string msg_arg_type(const std::string &arg, const char *expected, PyObject *got);
/// "Expected %s, got %.200s"
std::string msg_expected(const char *expected, PyObject *got);

/// Raises `type()`, with no arguments (as a bare `raise AssertionError` does).
[[noreturn]] void raise(PyObject *type);
/// Raises `type(msg)`; never returns.
[[noreturn]] void raise(PyObject *type, const std::string &msg);
[[noreturn]] void raise(PyObject *type, const char *msg);
/// Raises `type(msg)` with a message built as Python text: user text may hold
/// characters (NUL, lone surrogates of undecodable names) that a C string
/// cannot carry.
[[noreturn]] void raise(PyObject *type, const py::str &msg);
/// Raises `type(PyUnicode_FromFormat(fmt, ...))`.
[[noreturn]] void raise_format(PyObject *type, const char *fmt, ...);
/// Takes ownership of a new reference returned by the C API; a null result
/// means the call failed and its pending error is thrown.
inline py::object steal(PyObject *result) {
    if (!result)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}
/// Raises `type(msg)` with the pending Python error as its cause.
[[noreturn]] void raise_from_current(PyObject *type, const std::string &msg);
/// Raises OSError (the errno's subclass) carrying errno and filename.
[[noreturn]] void raise_os_error(int err, const py::handle &filename);
/// Raises OSError carrying errno and two file names, as a copy names its
/// source and destination.
[[noreturn]] void raise_os_error(int err, const py::handle &filename,
                                 const py::handle &filename2);
/// True when the caught error belongs to the ordinary Exception family and
/// no signal handler raised it while the package waited (see check_signals).
bool is_ordinary(const py::error_already_set &e);
/// Runs the handlers of pending signals, as the interpreter does around its
/// own system calls. An exception a handler raises (a caller's time limit,
/// KeyboardInterrupt) is marked on the exception object itself and thrown:
/// it is the caller's, as with Python's own read(), and no catch of an
/// ordinary error drops it, also after it crossed a call through Python (a
/// collector calls the readers through the module's namespace).
void check_signals();
/// True when `error`, an exception object, was raised by a signal handler
/// that check_signals ran.
bool raised_by_signal_handler(const py::handle &error) noexcept;
/// Converts the C++ exception in flight into the pending Python error.
void set_python_error_from_current_exception();

/// A text that must be str: returns it, or raises TypeError "Expected str, got X".
py::str expect_str(const py::handle &obj);
/// Drops the pending error when it is a `type` (by default any ordinary
/// exception); anything else (KeyboardInterrupt, SystemExit, an error a
/// signal handler raised) is raised.
void clear_error_of(PyObject *type = PyExc_Exception);
/// IndexError with numpy's text for an index outside an axis.
[[noreturn]] void raise_out_of_bounds(long long index, int axis, long long size);
/// EOFError "Unexpected EOF": data ended before a count it declared.
[[noreturn]] void raise_unexpected_eof();
/// Raises `type(msg)` as a raise inside an except block for `handled` does:
/// `handled` becomes its context, and also its cause when `as_cause`
/// (raise ... from handled).
[[noreturn]] void raise_in_handler(const py::handle &type, const py::str &msg,
                                   py::error_already_set &handled, bool as_cause);
/// In a catch handler: runs `block` as inside an `except` block for the error
/// caught, so that an error it raises takes that one as its __context__, as an
/// error raised while Python handles another does (the traceback shows both).
void run_in_handler(const std::function<void()> &block);

// ---- letting an error pass ---------------------------------------------------------
// Where a failure is allowed (an optional library or file, a best guess, a
// clean-up) one rule decides what passes: an ordinary error, that is an
// instance of Exception, C++ errors counted as the Python errors they become
// (std::bad_alloc as MemoryError). Interrupts and exits (KeyboardInterrupt,
// SystemExit, GeneratorExit) always reach the caller, and so does an error
// that a signal handler raised while the package waited in run_blocking
// (check_signals marks it), whatever its type: OSError, TimeoutError,
// RuntimeError alike. A handler that Python's own file objects run (after
// EINTR) raises an unmarked error, which follows the rule for its type. An
// attribute test lets only AttributeError pass, as hasattr() does: "absent"
// means nothing else.

/// In a catch handler: the error caught, a Python error as it is, a C++ one
/// as the Python error it becomes. Handlers that decide by `is_ordinary`
/// catch (...) and ask this, so that C++ errors follow the rule too.
py::error_already_set caught_as_python();
/// Runs `block`: true when it completed, false when it raised an ordinary
/// error, which is dropped.
bool try_optional(const std::function<void()> &block);
/// As `try_optional`, passing only errors of `type`, an Exception subclass
/// (ImportError: a library that is not installed); any other error propagates.
bool try_optional_of(PyObject *type, const std::function<void()> &block);
/// As `try_optional_of`, passing errors of any of `types`, as
/// `except (OSError, TypeError)` does.
bool try_optional_of(std::initializer_list<PyObject *> types,
                     const std::function<void()> &block);
/// As `try_optional`, passing an ordinary error only when `passes(error)`,
/// called with its exception object before it is dropped, returns true (an
/// OSError of one errno; anything but MemoryError); any other error propagates.
bool try_optional_if(const std::function<bool(const py::handle &error)> &passes,
                     const std::function<void()> &block);
/// hasattr(obj, name): true when reading the attribute succeeds, false when
/// it raises AttributeError; any other error (an interrupt, an exit, the
/// error of a failing property) reaches the caller.
bool has_attr(const py::handle &obj, const char *name);
/// getattr(obj, name, dflt): the attribute, or `dflt` when reading it raises
/// AttributeError; any other error reaches the caller.
py::object attr_or(const py::handle &obj, const char *name, py::object dflt);
/// Clean-up in a catch handler, while the error caught is on its way to the
/// caller: `cleanup` runs as inside an `except` block for that error. An
/// ordinary error it raises is dropped, so the caller gets the first error; an
/// interrupt or exit takes its place, with the first error as its __context__.
void try_cleanup(const std::function<void()> &cleanup);

} // namespace travex
