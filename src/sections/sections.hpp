// travex.sections writes the engine's model file and its data directory. This
// header is the module's index and every one of its files includes it first:
// the topic files in start-up order, the helper file they share
// (model_file.hpp), and the few helpers one topic file lends the others.
#pragma once
#include "travex.hpp"

#include "sym.hpp"

#include "model_file.hpp"

#include <climits>
#include <initializer_list>

namespace travex::sections {

// ---- topic files: each registers its functions; module.cpp binds the names -------

void register_options(Table &t);    ///< options.cpp: option defaults, platform, version
void register_lines(Table &t);      ///< lines.cpp: `_writeln`, separators, numbers
void register_names(Table &t);      ///< names.cpp: `omba_dir_create`, `omba_tempfile`
void register_text(Table &t);       ///< text_utils.cpp: text utilities, `match_arg`
void register_matrices(Table &t);   ///< matrices.cpp: dense and sparse matrices
void register_kavlet(Table &t);     ///< kavlet_writer.cpp: `omba_write_kavlet_file`
void register_graph(Table &t);      ///< graph_writer.cpp, graph_forms.cpp: graph files
void register_adjacency(Table &t);  ///< adjacency.cpp: `omba_graph_to_adjacency`
void register_control(Table &t);    ///< control_keys.cpp: key aliases, control defaults
void register_models_db(Table &t);  ///< models_db.cpp: links and model properties
void register_bmatrix(Table &t);    ///< bmatrix.cpp: `omba_parse_Bmatrix` and its test
void register_hyper(Table &t);      ///< hyper_block.cpp: hyperparameter blocks
void register_transforms(Table &t); ///< transforms.cpp: transforms as R function text
void register_data_section(Table &t); ///< data_section.cpp (with sem.cpp, cloglike.cpp)
void register_copies(Table &t);       ///< copies.cpp: user files into the data dir
void register_cgeneric(Table &t);     ///< cgeneric_data.cpp: `omba_write_cgeneric_data`
void register_problem_section(Table &t);   ///< problem_section.cpp (with gcpo.cpp)
void register_omba_section(Table &t);      ///< omba_section.cpp: `omba_omba_section`
void register_predictor_section(Table &t); ///< predictor_section.cpp, lp.scale
void register_linear_section(Table &t);    ///< linear_section.cpp, fixed-effect priors
void register_mode_update(Table &t);       ///< mode_update.cpp: mode and update
void register_expert_section(Table &t);    ///< expert_section.cpp
void register_solver_sections(Table &t);   ///< solver_sections.cpp: pardiso ... numa
void register_lincomb_section(Table &t);   ///< lincomb_section.cpp
void register_ffield(Table &t);            ///< ffield/: `omba_ffield_section`

// ---- values ---------------------------------------------------------------------

/// str(obj): always an exact str, also for a str subclass.
inline py::str str_of(const py::handle &obj) {
    return py::reinterpret_steal<py::str>(steal(PyObject_Str(obj.ptr())).release());
}
/// str(int(value)), with int()'s own errors.
inline py::str int_text(const py::handle &value) { return str_of(int_of(value)); }
/// float(value), with the interpreter's errors.
inline py::object float_of(const py::handle &value) {
    return steal(PyNumber_Float(value.ptr()));
}
/// float(value) as a double, with float()'s own errors.
inline double as_double(const py::handle &value) {
    return PyFloat_AS_DOUBLE(float_of(value).ptr());
}
/// dict(obj): always a new plain dict (py::dict would borrow a dict as is).
inline py::dict new_dict(const py::handle &obj) {
    return type_object(PyDict_Type)(obj);
}
/// s.strip()
inline py::object stripped(const py::handle &s) { return s.attr("strip")(); }
/// re.sub(pattern, repl, text) through the module's `re` (text_utils.cpp).
py::object re_sub(const Call &c, const char *pattern, const char *repl,
                  const py::handle &text);
/// True for an int, a float (subclasses, bool, too) or a numpy number or bool
/// (section_values.cpp).
bool is_number(const Call &c, const py::handle &x);

// ---- optional value lines (section_values.cpp) -------------------------------------

/// Appends key + " = " + str(value) unless `value` is None.
void write_value_if_set(const Call &c, const py::handle &file, const char *key,
                        const py::handle &value);
/// The same for numbers or lists of them (cdf, quantiles): numpy scalars and
/// arrays are written as the Python numbers and lists they hold.
void write_numbers_if_set(const Call &c, const py::handle &file, const char *key,
                          const py::handle &value);

// ---- the likelihood section (data_section.cpp; sem.cpp, cloglike.cpp) -------------

/// True when a setting counts as not given: None, a value with a length of 0,
/// or a value without a length whose truth value is false. Arrays are judged by
/// their length and never meet a truth test.
bool absent_or_empty(const py::handle &value);
/// The value under `dotted` when it is true, else under `underscored` when
/// that is true, else `dflt`. With `by_length`, "true" means not
/// absent_or_empty, so an array can be given.
py::object alt_key(const py::handle &block, const char *dotted, const char *underscored,
                   const py::object &dflt, bool by_length = false);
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
void write_sem_block(const LikelihoodSection &s);      ///< sem.cpp
void write_cloglike_block(const LikelihoodSection &s); ///< cloglike.cpp

// ---- the problem section's gcpo block (gcpo.cpp) -----------------------------------

/// Appends the gcpo lines of the "OMBA.Model" section to `file` and writes
/// their data files under fresh names in `data_dir`.
void write_gcpo_block(const Call &c, const py::handle &file, const py::handle &data_dir,
                      const py::dict &gcpo);

// ---- control sections (solver_sections.cpp, expert_section.cpp) -------------------

/// The value of the first of `keys` that `d` holds, None included; `dflt`
/// when it holds none of them (a dotted key before its underscore spelling).
py::object first_present(const py::dict &d, std::initializer_list<const char *> keys,
                         const py::object &dflt);
/// Pickles `obj` into a fresh file in `data_dir` and appends the lines
/// `file_key` (its "$ombadatadir" path) and `model_key` = `name`. Both lines
/// are checked and the object pickled before the file is made.
void write_pickled_model(const Call &c, const py::handle &file,
                         const py::handle &data_dir, const char *file_key,
                         const char *model_key, const py::handle &obj,
                         const py::handle &name);

// ---- little-endian output -------------------------------------------------------

/// Host int32 values as little-endian bytes, in place.
inline void to_little_endian(std::vector<int32_t> &v) {
    if (!host_little_endian())
        byteswap4(v.data(), v.size());
}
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

// ---- matrices (matrices.cpp) --------------------------------------------------------

/// The module flag `_HAVE_SCIPY` as it is now.
bool have_scipy(const Call &c);
/// A sparse matrix's shape, refused as `nrow, ncol = m.shape` refuses
/// anything but two values.
py::tuple sparse_shape(const py::handle &m);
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
CooEntries coo_entries(const Call &c, const py::handle &coo, long long nrow,
                       long long ncol, const char *who);

} // namespace travex::sections
