#pragma once
#include "travex.hpp"

#include <climits>

namespace travex::sections {

// ---- function groups, each registered by module.cpp in start-up order ------

/// Option defaults, platform, version and reordering queries.
std::vector<Def> option_defs();
/// `_writeln`, `omba_secsep`, `omba_numlen`, `omba_num`,
/// `omba_write_boolean_field`, `_format_number`.
std::vector<Def> line_defs();
/// `omba_dir_create`, `omba_tempfile`.
std::vector<Def> name_defs();
/// Text utilities and `match_arg`.
std::vector<Def> text_defs();
/// Dense and sparse conversions, stacking and the int32/float64 casts.
std::vector<Def> matrix_defs();
/// `omba_write_kavlet_file`.
std::vector<Def> kavlet_defs();
/// `_omba_graph_binary_magic`, `_write_graph_binary`, `omba_write_graph`.
std::vector<Def> graph_defs();
/// `omba_graph_to_adjacency`.
std::vector<Def> adjacency_defs();
/// The two key-alias tables, bound before the normalisers are defined.
void bind_alias_tables(py::module_ &m);
/// Control default tables, `_key_to_underscore` and the two normalisers.
std::vector<Def> control_defs();
/// Link validation and model properties through the models database.
std::vector<Def> models_db_defs();
/// `omba_parse_Bmatrix`, `omba_parse_Bmatrix_test`.
std::vector<Def> bmatrix_defs();

// ---- model-file lines (lines.cpp): every writer appends through these -------

/// Refuses a key, value or section name holding "\n" or "\r": one such
/// character would start a line of its own in the model file.
void refuse_line_break(const py::handle &text, const char *what);
/// The checked text key + " = " + value + "\n" (key and value must be str).
py::str key_line(const py::handle &key, const py::handle &value);
/// Appends one key line to `file` through the module's `_writeln`.
void write_key_line(const Call &c, const py::handle &file, const py::handle &key,
                    const py::handle &value);

// ---- binary output (file_out.cpp) ---------------------------------------------

/// A file opened for appending (created when missing), closed on every way
/// out. Errors carry errno and the path, as open() reports them. Whole files
/// are written through ReplacingFile (files.hpp) instead.
class OutFile {
  public:
    explicit OutFile(const py::handle &path);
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

/// np.ascontiguousarray(arr, dtype=dtype): a C-contiguous array of that dtype
/// (checked: the argument's type can answer that call itself).
py::array contiguous(const Call &c, const py::handle &arr, const char *dtype);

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
