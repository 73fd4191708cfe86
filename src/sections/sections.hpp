#pragma once
#include "travex.hpp"

#include <climits>
#include <initializer_list>

namespace travex::sections {

// ---- registration, one function per topic file; module.cpp binds the names ---

void register_options(Table &t);    ///< option defaults, platform, version, reorderings
void register_lines(Table &t);      ///< `_writeln`, section separators, numbers
void register_names(Table &t);      ///< `omba_dir_create`, `omba_tempfile`
void register_text(Table &t);       ///< text utilities and `match_arg`
void register_matrices(Table &t);   ///< dense and sparse matrices and conversions
void register_kavlet(Table &t);     ///< `omba_write_kavlet_file`
void register_graph(Table &t);      ///< binary graph files
void register_adjacency(Table &t);  ///< `omba_graph_to_adjacency`
void register_control(Table &t);    ///< key-alias tables, control defaults, normalisers
void register_models_db(Table &t);  ///< links and model properties from the database
void register_bmatrix(Table &t);    ///< `omba_parse_Bmatrix`, `omba_parse_Bmatrix_test`
void register_hyper(Table &t);      ///< hyperparameter blocks and their defaults
void register_transforms(Table &t); ///< transforms as R function text
void register_data_section(Table &t); ///< `omba_data_section`, `omba_family_section`
void register_copies(Table &t);       ///< user files and folders into the data dir
void register_cgeneric(Table &t);     ///< `omba_write_cgeneric_data`
void register_problem_section(Table &t); ///< `omba_problem_section`
void register_omba_section(Table &t);      ///< `omba_omba_section`
void register_predictor_section(Table &t); ///< predictor and lp.scale sections
void register_linear_section(Table &t);    ///< linear sections, fixed-effect priors
void register_mode_update(Table &t);     ///< `omba_mode_section`, `omba_update_section`
void register_expert_section(Table &t);  ///< `omba_expert_section`
void register_solver_sections(Table &t); ///< pardiso, krodel, taucs and numa sections
void register_lincomb_section(Table &t); ///< `omba_lincomb_section`
void register_ffield(Table &t);          ///< `omba_ffield_section`

// ---- model-file lines (lines.cpp): every writer appends through these -------

/// Refuses a key, value or section name holding "\n" or "\r": one such
/// character would start a line of its own in the model file.
void refuse_line_break(const py::handle &text, const char *what);
/// The checked text key + " = " + value + "\n" (key and value must be str).
py::str key_line(const py::handle &key, const py::handle &value);
/// Appends one key line to `file` through the module's `_writeln`.
void write_key_line(const Call &c, const py::handle &file, const py::handle &key,
                    const py::handle &value);

// ---- text (text_utils.cpp) ----------------------------------------------------

/// s.strip()
inline py::object stripped(const py::handle &s) { return s.attr("strip")(); }
/// re.sub(pattern, repl, text) through the module's `re`.
py::object re_sub(const Call &c, const char *pattern, const char *repl,
                  const py::handle &text);

// ---- data-directory names (names.cpp) ------------------------------------------

/// The length of `data_dir` where it leads `path`: `path` is the directory
/// itself or begins with it and a path separator. -1 otherwise, and always for
/// an empty `data_dir`. Both texts must be str.
Py_ssize_t leading_data_dir(const Call &c, const py::handle &path,
                            const py::handle &data_dir);
/// `path` as the model file names it: a leading `data_dir` becomes
/// "$ombadatadir"; the rest of the path, file names included, stays as it is.
py::str data_dir_form(const Call &c, const py::handle &path,
                      const py::handle &data_dir);
// ---- the problem section (problem_section.cpp, gcpo.cpp) ----------------------

/// `path` as the text of a path; None, which would be written as "None", is
/// refused (`what` names where it came from).
py::str path_text(const py::handle &path, const char *what);
/// Appends the gcpo lines of the "OMBA.Model" section to `file` and writes
/// their data files under fresh names in `data_dir`.
void write_gcpo_block(const Call &c, const py::handle &file, const py::handle &data_dir,
                      const py::dict &gcpo);

// ---- the likelihood section (data_section.cpp, sem.cpp, cloglike.cpp) -----------

/// True when a setting counts as not given: None, a value with a length of 0,
/// or a value without a length whose truth value is false. Arrays are judged by
/// their length and never meet a truth test.
bool absent_or_empty(const py::handle &value);
/// The value under `dotted` when it is true, else under `underscored` when
/// that is true, else `dflt`. With `by_length`, "true" means not
/// absent_or_empty, so an array can be given.
py::object alt_key(const py::handle &block, const char *dotted, const char *underscored,
                   const py::object &dflt, bool by_length = false);

/// `key in settings`, with the container's own errors.
bool has_key(const py::handle &settings, const char *key);
/// True when the module's `omba_one_of` finds `x` among `names`.
bool is_one_of(const Call &c, const py::handle &x,
               std::initializer_list<const char *> names);

/// One likelihood section while it is written: the call, the model file, the
/// likelihood's name and settings, and the data directory of the call.
struct LikelihoodSection {
    const Call &c;
    py::object file, family, control, data_dir;
    /// Appends key + " = " + value through the module's `_writeln`.
    void line(const char *key, const py::handle &value) const;
    /// True when the likelihood is `name` (the module's `omba_one_of`).
    bool is(const char *name) const;
};

void write_sem_block(const LikelihoodSection &s);
void write_cloglike_block(const LikelihoodSection &s);
// ---- values of the control sections (section_values.cpp) ---------------------

/// float(value), with the interpreter's errors.
inline py::object float_of(const py::handle &value) {
    return steal(PyNumber_Float(value.ptr()));
}
/// float(value) as a double.
inline double double_of(const py::handle &value) {
    return PyFloat_AS_DOUBLE(float_of(value).ptr());
}
/// int(value), with the interpreter's errors.
inline py::object int_of(const py::handle &value) {
    if (PyLong_CheckExact(value.ptr()))
        return py::reinterpret_borrow<py::object>(value);
    return steal(PyNumber_Long(value.ptr()));
}
/// True for an int, a float (subclasses, bool, too) or a numpy number or bool.
bool is_number(const Call &c, const py::handle &x);
/// Appends key + " = " + str(value) unless `value` is None.
void write_value_if_set(const Call &c, const py::handle &file, const char *key,
                        const py::handle &value);
/// The same for numbers or lists of them (cdf, quantiles): numpy scalars and
/// arrays are written as the Python numbers and lists they hold.
void write_numbers_if_set(const Call &c, const py::handle &file, const char *key,
                          const py::handle &value);
/// Writes `matrix` as a kavlet file under a fresh name in `data_dir` and
/// appends key + " = " + that path in its "$ombadatadir" form.
void write_matrix_file(const Call &c, const py::handle &file,
                       const py::handle &data_dir, const char *key,
                       const py::handle &matrix);
/// Appends the line "!" + name + "!" that opens a section.
void write_section_header(const Call &c, const py::handle &file,
                          const py::handle &name);

// ---- binary output (file_out.cpp) ---------------------------------------------

/// A file opened for appending (created when missing), closed on every way
/// out. Errors carry errno and the path, as open() reports them. Whole files
/// are written through ReplacingFile (files.hpp) instead.
// ---- control sections (solver_sections.cpp; used by the writers beside it) ------

/// mapping.get(key, dflt): a plain dict is read directly, anything else
/// through its own get (an object without one fails as the lookup would).
py::object get_or(const py::handle &mapping, const py::handle &key,
                  const py::object &dflt);
py::object get_or(const py::handle &mapping, const char *key, const py::object &dflt);
/// The value of the first of `keys` that `d` holds, None included; `dflt`
/// when it holds none of them (a dotted key before its underscore spelling).
py::object first_present(const py::dict &d, std::initializer_list<const char *> keys,
                         const py::object &dflt);
/// A fresh data-file name in `data_dir` (mode_update.cpp) and the key line
/// `key` that names it in "$ombadatadir" form. The line is built and checked
/// before the caller makes the file, so a refused one leaves no file; a
/// replaced `omba_tempfile` giving None is refused, not written as "None".
std::pair<py::str, py::str> data_file_line(const Call &c, const py::handle &data_dir,
                                           const char *key);
/// Pickles `obj` into a fresh file in `data_dir` and appends the lines
/// `file_key` (its "$ombadatadir" path) and `model_key` = `name`. Both lines
/// are checked and the object pickled before the file is made.
void write_pickled_model(const Call &c, const py::handle &file,
                         const py::handle &data_dir, const char *file_key,
                         const char *model_key, const py::handle &obj,
                         const py::handle &name);
/// The header line of a section: "!" + name + "!" and a line end, after an
/// empty line when `blank_before`.
py::str section_header(const Call &c, const py::handle &name, bool blank_before);

// ---- binary output (file_out.cpp) ---------------------------------------------

/// Writes `size` bytes as the whole new content of the file at `path` through
/// the shared ReplacingFile: an existing file stays as it was until the new
/// one is complete.
void write_whole_file(const py::handle &path, const void *data, size_t size);

/// A file opened for writing (created, then truncated or appended to), closed
/// on every way out. Errors carry errno and the path, as open() reports them.
class OutFile {
  public:
    explicit OutFile(const py::handle &path, bool append = false);
    ~OutFile();
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    /// Writes all `size` bytes.
    void write(const void *data, size_t size);
    /// Closes now and reports a failed close.
    void close();

  private:
    int fd_ = -1;
    py::object path_;
};


/// Host int32 values as little-endian bytes, in place.
void to_little_endian(std::vector<int32_t> &v);

/// Appends n int32 or float64 values to `buf` as little-endian bytes.
template <class T> void append_le(std::string &buf, const T *v, size_t n) {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8);
    const size_t at = buf.size();
    buf.append(reinterpret_cast<const char *>(v), n * sizeof(T));
    if (!host_little_endian()) {
        if constexpr (sizeof(T) == 4)
            byteswap4(buf.data() + at, n);
        else
            byteswap8(buf.data() + at, n);
    }
}

/// True when the value lies in the int32 range.
inline bool fits_i32(long long v) { return v >= INT32_MIN && v <= INT32_MAX; }

/// An int as long long; values past that range become its nearest end.
inline long long clamped_ll(const py::handle &v) {
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (x == -1 && PyErr_Occurred())
        throw py::error_already_set();
    return overflow ? (overflow > 0 ? LLONG_MAX : LLONG_MIN) : x;
}

/// The module flag `_HAVE_SCIPY` as it is now.
bool have_scipy(const Call &c);
/// scipy's issparse(x), false without scipy.
bool is_sparse(const Call &c, const py::handle &x);
/// A sparse matrix's shape, refused as `nrow, ncol = m.shape` refuses
/// anything but two values.
py::tuple sparse_shape(const py::handle &m);

/// np.ascontiguousarray(arr, dtype=dtype): a C-contiguous array of that dtype
/// (checked: the argument's type can answer that call itself).
py::array contiguous(const Call &c, const py::handle &arr, const char *dtype);

/// str(obj): always an exact str, also for a str subclass.
inline py::str str_of(const py::handle &obj) {
    return py::reinterpret_steal<py::str>(steal(PyObject_Str(obj.ptr())).release());
}

/// str(int(value)), with int()'s own errors.
inline py::str int_text(const py::handle &value) {
    return str_of(steal(PyNumber_Long(value.ptr())));
}

/// float(value) as a double, with float()'s own errors.
inline double as_double(const py::handle &value) {
    py::object f = steal(PyNumber_Float(value.ptr()));
    return PyFloat_AS_DOUBLE(f.ptr());
}
/// The entries of a sparse matrix's COO form, checked before any is read:
/// three one-dimensional arrays of one length, rows in 0..nrow-1 and columns
/// in 0..ncol-1 (a COO form whose parts were changed by hand can hold
/// anything). ValueError names `who` and the fault.
struct CooEntries {
    py::array row, col; ///< int64
    py::ssize_t count = 0;
};
CooEntries coo_entries(const Call &c, const py::handle &coo, long long nrow, long long ncol,
                       const char *who);

/// dict(obj): always a new plain dict (py::dict would borrow a dict as is).
inline py::dict new_dict(const py::handle &obj) {
    return type_object(PyDict_Type)(obj);
}

} // namespace travex::sections
