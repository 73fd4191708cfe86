#include "sections.hpp"

#include <cerrno>

namespace travex::sections {

namespace {

// A path that already exists (a directory, or a file the later write will
// trip over) is no error here; every other failure is the caller's.
py::object dir_create(Call &c) {
    try {
        c.ns("os").attr("makedirs")(c.arg("path"), py::arg("exist_ok") = true);
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OSError))
            throw;
        py::object err = e.value().attr("errno");
        if (err.is_none() || !err.equal(py::int_(EEXIST)))
            throw;
    }
    return py::none();
}

py::object tempfile(Call &c) {
    py::object tmpdir = c.arg("tmpdir");
    py::object os = c.ns("os");
    if (tmpdir.is_none())
        tmpdir = os.attr("getcwd")();
    c.ns("omba_dir_create")(tmpdir);
    py::object uid = c.ns("uuid").attr("uuid4")().attr("hex");
    const double now = c.ns("time").attr("time")().cast<double>();
    py::object stamp = steal(PyLong_FromDouble(now * 1e6)); // truncates toward zero
    py::str base = py::str("omba_tmp_{}_{}{}").format(stamp, uid, c.arg("suffix"));
    return expect_str(os.attr("path").attr("join")(tmpdir, base));
}

} // namespace

Py_ssize_t leading_data_dir(const Call &c, const py::handle &path,
                            const py::handle &data_dir) {
    const Py_ssize_t given = PyUnicode_GET_LENGTH(data_dir.ptr());
    if (given == 0)
        return -1;
    py::object os = c.ns("os");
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

void register_names(Table &t) {
    t.add(Def{.name = "omba_dir_create",
              .params = {{.name = "path", .annotation = "str"}},
              .returns = "None",
              .body = dir_create});
    t.add(Def{.name = "omba_tempfile",
              .params = {{.name = "tmpdir", .annotation = "Optional[str]",
                          .dflt = py::none()},
                         {.name = "suffix", .annotation = "str", .dflt = py::str("")}},
              .returns = "str",
              .body = tempfile});
}

} // namespace travex::sections
