// The model file and its data directory: what the section writers share. Key
// lines and section headers, the text of a path, a path's "$ombadatadir" form,
// data files under fresh names in the data directory, a shared library's file
// suffix, settings read under either spelling of a key, checked arrays and COO
// entries, 1-based numbers of a user's value, and re.sub.
#pragma once

#include "travex.hpp"

#include <functional>
#include <initializer_list>
#include <vector>

namespace travex::sections {

// ---- key lines and section headers ---------------------------------------------

/// Refuses a key, value or section name holding "\n" or "\r": one such
/// character would start a line of its own in the model file.
void refuse_line_break(const py::handle &text, const char *what);
/// The checked text key + " = " + value + "\n" (key and value must be str).
py::str key_line(const py::handle &key, const py::handle &value);
/// Appends one key line to `file` through the module's `_writeln`.
void write_key_line(const Call &c, const py::handle &file, const py::handle &key,
                    const py::handle &value);
/// The header line of a section: "!" + name + "!" and a line end, after an
/// empty line when `blank_before`.
py::str section_header(const Call &c, const py::handle &name, bool blank_before);

// ---- the writers' docstrings ----------------------------------------------------

/// The paragraph every docstring of a writer that replaces a file gives for
/// the cases where the file is written in place instead (files_replace.cpp).
/// It follows a paragraph and starts a new one, hence the blank line.
#define TRAVEX_WRITTEN_IN_PLACE_DOC                                                    \
    "\n"                                                                               \
    "The file is written in place instead, as open() writes it, when it is no\n"       \
    "regular file (a FIFO, a device), when the caller may not create a file in\n"      \
    "its folder, or when that folder is sticky and neither the file nor the\n"         \
    "folder is the caller's (unless the caller has CAP_FOWNER, as root has).\n"

/// The docstring paragraphs of a writer that makes a whole file: how an
/// existing file is replaced, and when it is written in place instead. Kept
/// one docstring line per line: the formatter would join the macro to the
/// line before it.
// clang-format off
#define TRAVEX_REPLACED_WHOLE_DOC                                                      \
    "An existing file is replaced once the new one is complete: the new one is\n"      \
    "written beside it and renamed over it, so a failed write leaves the old one\n"    \
    "whole; its extended attributes and access lists are not kept.\n"                  \
    TRAVEX_WRITTEN_IN_PLACE_DOC                                                        \
    "A failed write then leaves it partly written.\n"
// clang-format on

// ---- paths and the data directory ----------------------------------------------

/// `path` as the text of a path; None, which would be written as "None", is
/// refused with ValueError (`what` names where it came from), any other
/// value that is no str with TypeError.
py::str path_text(const py::handle &path, const char *what);
/// The length of `data_dir` where it leads `path`: `path` is the directory
/// itself or begins with it and a path separator. -1 otherwise, and always for
/// an empty `data_dir`. Both texts must be str.
Py_ssize_t leading_data_dir(const Call &c, const py::handle &path,
                            const py::handle &data_dir);
/// `path` as the model file names it: a leading `data_dir` becomes
/// "$ombadatadir"; the rest of the path, file names included, stays as it is.
py::str data_dir_form(const Call &c, const py::handle &path,
                      const py::handle &data_dir);

// ---- data files ------------------------------------------------------------------

/// A data file under a fresh name, before anything is written to it.
struct DataFile {
    py::str path; ///< where it is written, as `omba_tempfile` named it
    py::str name; ///< how the model file names it: the "$ombadatadir" form
    /// The checked key line `key` = name. Built before the file is written, a
    /// name the line refuses leaves no file behind.
    py::str line(const char *key) const;
};
/// A fresh name from the module's `omba_tempfile(tmpdir=data_dir)` (with
/// `suffix=suffix` when one is given), which also creates the data directory.
/// A replaced `omba_tempfile` giving None is refused, not written as "None":
/// ValueError "omba_tempfile() is None, which names no path".
DataFile fresh_data_file(const Call &c, const py::handle &data_dir,
                         const py::handle &suffix = py::handle());
/// Writes `size` bytes as the whole new content of the file at `path` through
/// the shared ReplacingFile: an existing file stays as it was until the new
/// one is complete.
void write_whole_file(const py::handle &path, const void *data, size_t size);
/// Writes `matrix` as a kavlet file under a fresh name in `data_dir` and
/// appends key + " = " + that name in its "$ombadatadir" form.
void write_matrix_file(const Call &c, const py::handle &file,
                       const py::handle &data_dir, const char *key,
                       const py::handle &matrix);

/// Pickles `obj` into a fresh file in `data_dir` and appends the lines
/// `file_key` (its "$ombadatadir" path) and `model_key` = `name`. Both lines
/// are checked and the object pickled before the file is made.
void write_pickled_model(const Call &c, const py::handle &file,
                         const py::handle &data_dir, const char *file_key,
                         const char *model_key, const py::handle &obj,
                         const py::handle &name);
/// The file suffix of a shared library on the host the module's
/// `omba_os_type()` names: ".dll", ".so" or ".dylib"; RuntimeError for any other.
const char *library_suffix(const Call &c);

// ---- settings of a block ---------------------------------------------------------

/// True when a setting counts as not given: None, a value with a length of 0,
/// or a value without a length whose truth value is false. Arrays are judged by
/// their length and never meet a truth test.
bool absent_or_empty(const py::handle &value);
/// The value under `dotted` when it is true, else under `underscored` when
/// that is true, else `dflt`. With `by_length`, "true" means not
/// absent_or_empty, so an array can be given.
py::object alt_key(const py::handle &block, const char *dotted, const char *underscored,
                   const py::object &dflt, bool by_length = false);
/// The value of the first of `keys` that `d` holds, None included; `dflt`
/// when it holds none of them (a dotted key before its underscore spelling).
py::object first_present(const py::dict &d, std::initializer_list<const char *> keys,
                         const py::object &dflt);
/// True when the module's `omba_one_of` finds `x` among `names`.
bool is_one_of(const Call &c, const py::handle &x,
               std::initializer_list<const char *> names);

// ---- arrays and sparse matrices --------------------------------------------------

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

// ---- numbers of a user's value ---------------------------------------------------

/// The items of `v`, an exact list or tuple, each read by `plain(item, x)`
/// into `out`: true when every item was read. `plain` takes what it can read
/// without running Python code (an exact int or float, a value in range) and
/// returns false for anything else, which empties `out` and leaves the value
/// to the caller's general conversion. The items are borrowed from the list's
/// own storage: nothing that could change the list runs while they are read,
/// and none is read after the first false.
template <class T, class Plain>
bool read_plain_items(const py::handle &v, Plain plain, std::vector<T> &out) {
    out.clear();
    PyObject *o = v.ptr();
    if (!PyList_CheckExact(o) && !PyTuple_CheckExact(o))
        return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    PyObject **items = PySequence_Fast_ITEMS(o);
    out.reserve(static_cast<size_t>(n));
    Py_ssize_t i = 0;
    for (T x; i < n && plain(items[i], x); ++i)
        out.push_back(x);
    if (i == n)
        return true;
    out.clear();
    return false;
}

/// `read_one_based` for a value that is not an exact list or tuple of plain
/// ints in range.
void read_one_based_in_general(const Call &c, const py::handle &given, int64_t largest,
                               const std::function<py::str()> &lead,
                               std::vector<int64_t> &out);

/// The 1-based numbers in `given` (indices, observation numbers): one number
/// or any nesting of sequences and arrays, flattened in row-major order, each
/// converted as int() converts it (2.9 gives 2, "7" gives 7), also where numpy
/// holds it as a float or an unsigned integer (numpy's own cast would make
/// NaN, infinity and numbers past int64 arbitrary integers). Every refusal
/// starts with `lead()` + the number as given: a float as its repr, an int
/// (a bool too) as its value in decimal (one too long for that as "of N
/// bits"), anything else as str() writes the object itself ("0.5" for a
/// Decimal, "1/2" for a Fraction). One below 1 or above `largest` is a ValueError: that
/// text + " is below 1" or " does not fit a 32-bit index". int()'s own ValueError and
/// TypeError (NaN, "abc", None, a complex) become that text + ": " + int()'s message,
/// of the same type and raised from it; its OverflowError (infinity) becomes a
/// ValueError so. Other errors pass as they are, an error in naming a number int()
/// refused (its str() fails) with int()'s as its context. `lead` is called only for
/// a refusal.
template <class Lead>
void read_one_based(const Call &c, const py::handle &given, int64_t largest,
                    const Lead &lead, std::vector<int64_t> &out) {
    // Plain ints in range are read here, inline in the caller's loop; anything
    // else goes the general way, which names what it refuses.
    auto plain = [largest](PyObject *item, int64_t &x) {
        if (!PyLong_CheckExact(item))
            return false;
        int overflow = 0;
        x = PyLong_AsLongLongAndOverflow(item, &overflow);
        return overflow == 0 && x >= 1 && x <= largest;
    };
    if (!read_plain_items(given, plain, out))
        read_one_based_in_general(c, given, largest, lead, out);
}

// ---- text ------------------------------------------------------------------------

/// re.sub(pattern, repl, text) through the module's `re`.
py::object re_sub(const Call &c, const char *pattern, const char *repl,
                  const py::handle &text);

} // namespace travex::sections
