// Directories and fresh temporary names: `omba_dir_create`, `omba_tempfile`.
#include "sections.hpp"

#include <cerrno>

namespace travex::sections {

namespace {

// A path that already exists (a directory, or a file the later write will
// trip over) is no error here; every other failure is the caller's.
py::object dir_create(Call &c) {
    // The first lambda is the test passed to try_optional_if with the makedirs call: only an
    // OSError whose errno equals EEXIST matches it. exist_ok=True already lets an existing
    // directory through, but makedirs still raises FileExistsError when the path is an existing
    // file. That is the case this test passes over, and the function then returns None.
    try_optional_if(
        [](const py::handle &error) {
            if (!PyErr_GivenExceptionMatches(error.ptr(), PyExc_OSError))
                return false;
            py::object err = error.attr("errno");
            // An OSError raised without an error number has errno None. Testing is_none first
            // keeps such an error from matching, so it propagates like any other failure.
            return !err.is_none() && err.equal(py::int_(EEXIST));
        },
        [&] {
            c.ns(sym::os).attr("makedirs")(c.arg("path"), py::arg("exist_ok") = true);
        });
    return py::none();
}

// The function only builds and returns a name. No file is opened or created under it, so the
// caller creates the file itself.
py::object tempfile(Call &c) {
    py::object tmpdir = c.arg("tmpdir");
    py::object os = c.ns(sym::os);
    if (tmpdir.is_none())
        tmpdir = os.attr("getcwd")();
    // The directory is created through the namespace's omba_dir_create before the name is built. A
    // tmpdir that is already an existing file therefore passes this step without an error.
    c.ns(sym::omba_dir_create)(tmpdir);
    py::object uid = c.ns(sym::uuid).attr("uuid4")().attr("hex");
    const double now = c.ns(sym::time).attr("time")().cast<double>();
    // The time in seconds is scaled to microseconds before the conversion. For example, a time()
    // of 12.3456789 gives 12345678.9, which becomes the integer 12345678.
    py::object stamp = steal(PyLong_FromDouble(now * 1e6)); // truncates toward zero
    // The uuid4 hex keeps two names made in the same microsecond apart. The suffix is joined on as
    // given, so ".dat" yields a name of the form omba_tmp_<stamp>_<hex>.dat.
    py::str base = py::str("omba_tmp_{}_{}{}").format(stamp, uid, c.arg("suffix"));
    return expect_str(os.attr("path").attr("join")(tmpdir, base));
}

} // namespace

const char *const kDirCreateDoc =
    R"doc(Create a directory and any missing parent directories.

A path that already exists is left as it is, also when it is a file.

Parameters
----------
path : str
    The directory to create.

Returns
-------
None

Raises
------
TypeError
    `path` is not exactly a str.
OSError
    The directory cannot be created (a parent that is a file, no
    permission, an empty path).
)doc";

const char *const kTempfileDoc =
    R"doc(A fresh file name in a directory, which is created when missing.

The name is "omba_tmp_" + the current time in microseconds since the epoch
+ "_" + 32 random hex digits + `suffix`; no file is created under it.

Parameters
----------
tmpdir : str or None, optional
    The directory, created with omba_dir_create when missing; None means
    the current working directory.
suffix : str, optional
    Text put at the end of the name, unchecked.

Returns
-------
str
    `tmpdir` joined with the new name (relative when `tmpdir` is).

Raises
------
TypeError
    `tmpdir` is neither a str nor None, or `suffix` is not a str.
OSError
    `tmpdir` is missing and cannot be created.
)doc";

// This registers both functions. omba_tempfile gets None for tmpdir (the working directory) and an
// empty suffix as its defaults.
void register_names(Table &t) {
    t.add(Def{.name = sym::omba_dir_create,
              .params = {{.name = "path", .annotation = "str"}},
              .returns = "None",
              .doc = kDirCreateDoc,
              .body = dir_create});
    t.add(Def{.name = sym::omba_tempfile,
              .params = {{.name = "tmpdir",
                          .annotation = "Optional[str]",
                          .dflt = py::none()},
                         {.name = "suffix", .annotation = "str", .dflt = py::str("")}},
              .returns = "str",
              .doc = kTempfileDoc,
              .body = tempfile});
}

} // namespace travex::sections
