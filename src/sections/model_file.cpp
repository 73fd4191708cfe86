// Key lines, section headers, path texts, the "$ombadatadir" form and fresh
// data files: the pieces every section writer builds its lines from.
#include "sections.hpp"

namespace travex::sections {

// ---- key lines and section headers ---------------------------------------------

void refuse_line_break(const py::handle &text, const char *what) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    if (PyUnicode_FindChar(text.ptr(), '\n', 0, n, 1) != -1 ||
        PyUnicode_FindChar(text.ptr(), '\r', 0, n, 1) != -1)
        raise(PyExc_ValueError, std::string(what) + " must not contain a line break: " +
                                    travex::repr(text));
}

py::str key_line(const py::handle &key, const py::handle &value) {
    py::str k = expect_str(key), v = expect_str(value);
    refuse_line_break(k, "key");
    refuse_line_break(v, "value");
    return py::str("").attr("join")(py::make_tuple(k, " = ", v, "\n"));
}

void write_key_line(const Call &c, const py::handle &file, const py::handle &key,
                    const py::handle &value) {
    py::str line = key_line(key, value);
    c.ns(sym::_writeln)(file, line);
}

py::str section_header(const Call &c, const py::handle &name, bool blank_before) {
    py::str sep = expect_str(c.ns(sym::omba_secsep)(name));
    return py::str((blank_before ? py::str("\n") : py::str("")) + sep + py::str("\n"));
}

// ---- paths and the data directory ----------------------------------------------

py::str path_text(const py::handle &path, const char *what) {
    if (path.is_none())
        raise(PyExc_ValueError, std::string(what) + " is None, which names no path");
    return expect_str(path);
}

Py_ssize_t leading_data_dir(const Call &c, const py::handle &path,
                            const py::handle &data_dir) {
    const Py_ssize_t given = PyUnicode_GET_LENGTH(data_dir.ptr());
    if (given == 0)
        return -1;
    py::object os = c.ns(sym::os);
    py::object seps = os.attr("sep");
    if (!os.attr("altsep").is_none())
        seps = seps + os.attr("altsep");
    // "dir/" and "dir" name the same directory: the separator is matched in
    // the path, so the replaced form keeps it.
    py::object dir = data_dir.attr("rstrip")(seps);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(dir.ptr());
    if (!truth(path.attr("startswith")(dir)))
        return -1;
    if (PyUnicode_GET_LENGTH(path.ptr()) == n)
        return n;
    const Py_UCS4 next = PyUnicode_ReadChar(path.ptr(), n);
    const Py_ssize_t nseps = PyUnicode_GET_LENGTH(seps.ptr());
    return PyUnicode_FindChar(seps.ptr(), next, 0, nseps, 1) >= 0 ? n : -1;
}

py::str data_dir_form(const Call &c, const py::handle &path,
                      const py::handle &data_dir) {
    const Py_ssize_t n = leading_data_dir(c, path, data_dir);
    if (n < 0)
        return py::reinterpret_borrow<py::str>(path);
    const Py_ssize_t len = PyUnicode_GET_LENGTH(path.ptr());
    py::object rest = steal(PyUnicode_Substring(path.ptr(), n, len));
    return py::str(py::str("$ombadatadir") + rest);
}

// ---- data files ------------------------------------------------------------------

py::str DataFile::line(const char *key) const { return key_line(py::str(key), name); }

DataFile fresh_data_file(const Call &c, const py::handle &data_dir,
                         const py::handle &suffix) {
    py::object tempfile = c.ns(sym::omba_tempfile);
    // No suffix is passed where none is asked for: a replacement may not take one.
    py::object given =
        suffix ? tempfile(py::arg("tmpdir") = data_dir, py::arg("suffix") = suffix)
               : tempfile(py::arg("tmpdir") = data_dir);
    py::str path = path_text(given, "omba_tempfile()");
    return {path, data_dir_form(c, path, data_dir)};
}

void write_whole_file(const py::handle &path, const void *data, size_t size) {
    ReplacingFile f(path);
    f.write(data, size);
    f.commit();
}

void write_matrix_file(const Call &c, const py::handle &file,
                       const py::handle &data_dir, const char *key,
                       const py::handle &matrix) {
    const DataFile data = fresh_data_file(c, data_dir);
    const py::str line = data.line(key);
    c.ns(sym::omba_write_kavlet_file)(matrix, py::arg("filename") = data.path);
    c.ns(sym::_writeln)(file, line);
}

} // namespace travex::sections
