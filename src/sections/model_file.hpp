// The model file and its data directory: what the section writers share. Key
// lines and section headers, the text of a path, a path's "$ombadatadir" form,
// and data files under fresh names in the data directory.
#pragma once

#include "travex.hpp"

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

} // namespace travex::sections
