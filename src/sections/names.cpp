// Directories and fresh temporary names: `omba_dir_create`, `omba_tempfile`.
#include "sections.hpp"

#include <cerrno>

namespace travex::sections {

namespace {

// A path that already exists (a directory, or a file the later write will
// trip over) is no error here; every other failure is the caller's.
py::object dir_create(Call &c) {
    try {
        c.ns(sym::os).attr("makedirs")(c.arg("path"), py::arg("exist_ok") = true);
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
    py::object os = c.ns(sym::os);
    if (tmpdir.is_none())
        tmpdir = os.attr("getcwd")();
    c.ns(sym::omba_dir_create)(tmpdir);
    py::object uid = c.ns(sym::uuid).attr("uuid4")().attr("hex");
    const double now = c.ns(sym::time).attr("time")().cast<double>();
    py::object stamp = steal(PyLong_FromDouble(now * 1e6)); // truncates toward zero
    py::str base = py::str("omba_tmp_{}_{}{}").format(stamp, uid, c.arg("suffix"));
    return expect_str(os.attr("path").attr("join")(tmpdir, base));
}

} // namespace

void register_names(Table &t) {
    t.add(Def{.name = sym::omba_dir_create,
              .params = {{.name = "path", .annotation = "str"}},
              .returns = "None",
              .body = dir_create});
    t.add(Def{.name = sym::omba_tempfile,
              .params = {{.name = "tmpdir", .annotation = "Optional[str]",
                          .dflt = py::none()},
                         {.name = "suffix", .annotation = "str", .dflt = py::str("")}},
              .returns = "str",
              .body = tempfile});
}

} // namespace travex::sections
