// Umbrella header: the first include of every translation unit, and the only
// way pybind11 is included, so every unit sees the same casters.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace travex {

namespace py = pybind11;

// ---------------------------------------------------------------------------
// Function objects (function.cpp)
// ---------------------------------------------------------------------------

/// How an argument is tested and converted on entry.
enum class Check {
    Any,    ///< no test
    Str,    ///< exactly str
    Dict,   ///< exactly dict
    Tuple,  ///< exactly tuple
    List,   ///< exactly list (only where a module asks for it)
    Int,    ///< any number, converted as int() does
    Float,  ///< any number, converted as float() does
    Bool,   ///< truth value
    OptBool ///< True, False or None only
};

enum class Kind { PosOrKw, KwOnly, VarPos, VarKw };

/// One parameter of a function description. The check is derived from the
/// annotation text ("str", "Optional[dict]", "float", ...) unless set.
struct Param {
    std::string name;
    std::string annotation; ///< empty: no annotation
    py::object dflt;        ///< null handle: required
    Kind kind = Kind::PosOrKw;
    Check check = Check::Any;
    bool none_ok = false; ///< None passes the test (declared Optional[...])

    Param(std::string name, std::string annotation = "");
    Param(std::string name, std::string annotation, py::object dflt);
    Param &kwonly() {
        kind = Kind::KwOnly;
        return *this;
    }
    Param &as(Check c) {
        check = c;
        return *this;
    }
};

/// The checked arguments of one call, in parameter order, and the module
/// whose namespace the body reads at call time.
struct Call {
    py::module_ mod;
    std::vector<py::object> a;

    const py::object &operator[](size_t i) const { return a[i]; }
    /// A module attribute as it is now (replaced names take effect at once).
    py::object ns(const char *name) const { return mod.attr(name); }
};

using Body = std::function<py::object(Call &)>;

/// The declarative description of one module-level function.
struct Def {
    std::string name;
    std::vector<Param> params;
    std::string returns; ///< return annotation text; empty: none
    std::string doc;     ///< empty: no docstring
    Body body;
    std::string qualname; ///< empty: same as name
};

/// Creates a function object for `def` that reads `mod`'s namespace.
py::object make_function(const py::module_ &mod, Def def);

/// Creates the functions in order and binds each under its name in `mod`.
void define(py::module_ &mod, std::vector<Def> defs);

/// True when `obj` is the function that `define` bound as `name` for `mod`
/// (not a replacement a caller put in the namespace).
bool is_own_function(const py::handle &obj, const py::module_ &mod, const char *name);

/// Several groups of descriptions as one list, in order, for `define`.
std::vector<Def> joined(std::vector<std::vector<Def>> groups);

// ---------------------------------------------------------------------------
// Messages and errors (pyhelpers.cpp)
// ---------------------------------------------------------------------------

/// "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
std::string msg_arg_type(const std::string &arg, const char *expected, PyObject *got);
/// "Expected %s, got %.200s"
std::string msg_expected(const char *expected, PyObject *got);

/// Raises `type(msg)`; never returns.
[[noreturn]] void raise(PyObject *type, const std::string &msg);
/// Raises `type(msg)` with a message built as Python text: user text may hold
/// characters (NUL, lone surrogates of undecodable names) that a C string
/// cannot carry.
[[noreturn]] void raise_text(PyObject *type, const py::str &msg);
/// Raises `type(msg)` with the pending Python error as its cause.
[[noreturn]] void raise_from_current(PyObject *type, const std::string &msg);
/// Raises OSError (the errno's subclass) carrying errno and filename.
[[noreturn]] void raise_os_error(int err, const py::handle &filename);
/// True when the caught error belongs to the ordinary Exception family.
bool is_ordinary(const py::error_already_set &e);
/// Runs an optional start-up block (imports of optional libraries): true when
/// it completed, false when it raised an ordinary exception; anything else
/// (KeyboardInterrupt, SystemExit) propagates.
bool try_optional(const std::function<void()> &block);
/// Converts the C++ exception in flight into the pending Python error.
void set_python_error_from_current_exception();

/// A text that must be str: returns it, or raises TypeError "Expected str, got X".
py::str expect_str(const py::handle &obj);
/// The module `name` imported now, or a null handle when that import fails
/// with an ordinary exception (optional libraries are never cached).
py::object try_import(const char *name);
/// Drops the pending error when it is a `type` (by default any ordinary
/// exception); anything else (KeyboardInterrupt, SystemExit) is raised.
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

// ---------------------------------------------------------------------------
// Python semantics through the interpreter (pyhelpers.cpp)
// ---------------------------------------------------------------------------

std::string to_std(const py::handle &str_obj);  ///< str -> UTF-8
std::string repr(const py::handle &obj);        ///< repr(obj)
std::string float_repr(double x);               ///< repr(float(x))
std::string format(const py::handle &obj, const char *fmt); ///< format(obj, fmt)
/// Python's round(x) to an integral double (halves to even).
double py_round(double x);
/// int(round(x)) with the interpreter's errors for NaN and infinities.
double checked_round(double x);
/// One line on sys.stdout, as print() writes it.
void print_line(const std::string &line);
/// The truth value of `obj`, with the object's own errors passed on.
bool truth(const py::handle &obj);
/// The interpreter's spelling of `x` with one format code ('r', 'f', 'g', ...),
/// precision and Py_DTSF_* flags.
std::string spell(double x, char code, int precision, int flags = 0);
/// `obj` itself when it is a str (subclasses too), else str(obj).
py::object as_text(const py::handle &obj);
/// s.strip().lower(): the form in which names and words are compared.
py::object strip_lower(const py::handle &s);
/// True when `s` begins with `prefix`.
inline bool starts_with(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}
/// sorted(items): a new list.
py::list sorted_list(const py::handle &items);
/// A built-in type (float, dict, object, ...) as an object.
inline py::object type_object(PyTypeObject &type) {
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&type));
}

// ---------------------------------------------------------------------------
// numpy helpers (pyhelpers.cpp)
// ---------------------------------------------------------------------------

/// A new, owning, C-contiguous float64 array.
py::array_t<double> new_f64(std::vector<py::ssize_t> shape);
/// np.asarray(obj, dtype=np.float64), flattened to a C-contiguous 1-D array
/// (no copy when obj already is one).
py::array_t<double> as_flat_f64(const py::module_ &mod, const py::handle &obj);
/// M + value*I as a new array without forming I: a float64 n x n ndarray is
/// copied and its diagonal shifted; anything else goes through numpy.
py::object plus_diagonal(const py::object &np, const py::object &M, py::ssize_t n, double value);

/// Bounds-checked little-endian reader over bytes the caller keeps alive.
class ByteReader {
  public:
    ByteReader(const char *data, size_t size) : p_(data), end_(data + size) {}
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }
    /// Fails with EOFError "Unexpected EOF" unless n elements of `width`
    /// bytes are left; a count from a file never allocates past the data.
    void need(uint64_t n, size_t width) const;
    int32_t i32();
    double f64();
    const char *take(size_t nbytes);

  private:
    const char *p_;
    const char *end_;
};

/// Host byte order is little-endian (the file formats are).
constexpr bool host_little_endian() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return false;
#else
    return true;
#endif
}
void byteswap8(void *data, size_t count);
void byteswap4(void *data, size_t count);
/// A C-contiguous float64 array.
using ContiguousF64 = py::array_t<double, py::array::c_style | py::array::forcecast>;
/// `obj` itself when it is a C-contiguous float64 array, else numpy's
/// conversion of it (whose errors are passed on).
ContiguousF64 contiguous_f64(const py::handle &obj);

// ---------------------------------------------------------------------------
// Shared linear algebra (linalg.cpp)
// ---------------------------------------------------------------------------

/// The description of `_nullspace(A, rtol=1e-12)`, shared by the modules
/// that project onto the null space of a constraint matrix.
Def nullspace_def();
/// a @ b through the interpreter, so numpy and scipy types choose the product.
py::object matmul(const py::handle &a, const py::handle &b);

// ---------------------------------------------------------------------------
// Files (files.cpp)
// ---------------------------------------------------------------------------

/// An open file descriptor, closed when it goes out of scope.
class FileDesc {
  public:
    explicit FileDesc(int fd) : fd_(fd) {}
    FileDesc(FileDesc &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDesc(const FileDesc &) = delete;
    FileDesc &operator=(const FileDesc &) = delete;
    ~FileDesc();
    int get() const { return fd_; }

  private:
    int fd_;
};

/// Opens `path` (str or path-like) read-only with open()'s errors: OSError
/// with errno and filename, IsADirectoryError for a directory. Fills `st`.
FileDesc open_for_reading(const py::handle &path, struct stat &st);
/// Reads up to `size` bytes into `dst`, retrying short reads: the count read,
/// or -errno.
ssize_t read_fully(int fd, char *dst, size_t size);
/// Everything left in a file that reports no size (pipes, special files).
std::string read_to_end(int fd, const py::handle &filename);
/// The whole file at `path` as a new bytes object; a regular file is read
/// with one read of its size straight into the result.
py::bytes read_file_bytes(const py::handle &path);
/// A new bytes object of `size` bytes for the caller to fill before anyone
/// else sees it. Large ones ask for huge pages, as numpy does for its arrays,
/// so filling them costs far fewer page faults.
py::bytes new_bytes_to_fill(Py_ssize_t size);
/// Cuts a bytes object that only the caller holds down to `size` bytes.
void shrink_bytes(py::bytes &b, Py_ssize_t size);

// ---------------------------------------------------------------------------
// Module entry point (module.cpp)
// ---------------------------------------------------------------------------

using StartUp = void (*)(py::module_ &);
/// Runs a module's start-up on the module object made by the import system;
/// an exception fails the import with that very exception.
int run_start_up(PyObject *module, StartUp start_up);
/// Prepares pybind11 and hands the definition to the import system.
PyObject *module_def_init(PyModuleDef *def);

} // namespace travex

/// Defines extension module `name`; the block that follows is its start-up.
/// Unlike PYBIND11_MODULE, an error raised by the start-up reaches the
/// importer unchanged instead of being wrapped in an ImportError.
#define TRAVEX_MODULE(name, var)                                                         \
    static void travex_start_##name(::travex::py::module_ &);                            \
    static int travex_exec_##name(PyObject *m) {                                        \
        return ::travex::run_start_up(m, travex_start_##name);                           \
    }                                                                                    \
    static PyModuleDef_Slot travex_slots_##name[] = {                                    \
        {Py_mod_exec, reinterpret_cast<void *>(travex_exec_##name)}, {0, nullptr}};      \
    static PyModuleDef travex_def_##name = {PyModuleDef_HEAD_INIT, #name, nullptr, 0,    \
                                            nullptr, travex_slots_##name, nullptr,       \
                                            nullptr, nullptr};                           \
    extern "C" PYBIND11_EXPORT PyObject *PyInit_##name() {                               \
        PYBIND11_CHECK_PYTHON_VERSION                                                    \
        return ::travex::module_def_init(&travex_def_##name);                            \
    }                                                                                    \
    static void travex_start_##name(::travex::py::module_ &var)
