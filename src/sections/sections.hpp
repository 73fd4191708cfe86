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
void register_problem_section(Table &t); ///< `omba_problem_section`
void register_mode_update(Table &t);     ///< `omba_mode_section`, `omba_update_section`
void register_expert_section(Table &t);  ///< `omba_expert_section`
void register_solver_sections(Table &t); ///< pardiso, krodel, taucs and numa sections
void register_lincomb_section(Table &t); ///< `omba_lincomb_section`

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
/// The header line of a section: "!" + name + "!" and a line end, after an
/// empty line when `blank_before`.
py::str section_header(const Call &c, const py::handle &name, bool blank_before);

// ---- binary output (file_out.cpp) ---------------------------------------------

/// Writes `size` bytes as the whole new content of the file at `path` (str):
/// into a new file beside it that is renamed over `path` once complete, so a
/// failure leaves an existing file as it was and no partial file behind. An
/// existing target that is no regular file (a device, a pipe, a link) is
/// written directly.
void write_whole_file(const py::handle &path, const void *data, size_t size);

/// A file opened for writing (created, then truncated or appended to), closed
/// on every way out. Errors carry errno and the path, as open() reports them.
class OutFile {
  public:
    explicit OutFile(const py::handle &path, bool append = false);
    ~OutFile();
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    /// Reserves disk space for `size` bytes ahead of large writes (the
    /// filesystem then allocates once); a refusal is no error.
    void reserve(size_t size);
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

/// np.ascontiguousarray(arr, dtype=dtype): a C-contiguous array of that dtype.
py::array contiguous(const Call &c, const py::handle &arr, const char *dtype);

/// dict(obj): always a new plain dict (py::dict would borrow a dict as is).
inline py::dict new_dict(const py::handle &obj) {
    return type_object(PyDict_Type)(obj);
}

} // namespace travex::sections
