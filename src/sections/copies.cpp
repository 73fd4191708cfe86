// User files and folders copied into the data directory under fresh names.
#include "sections.hpp"

namespace travex::sections {

namespace {

bool exists(const Call &c, const py::handle &path) {
    return truth(c.ns(sym::os).attr("path").attr("lexists")(path));
}

/// A folder that one call made for its copies.
struct Made {
    DataFile at;
    bool is_new; ///< false when it was there before the call (a replaced
                 ///< `omba_tempfile` may name one): then it is never removed
};

/// Runs `copy`; when it fails, what `made` names goes before the error does,
/// so that no partly written copy is left in the data directory. An error of
/// that removal is dropped: the copy's own error is the one to report.
template <class F> void copy_or_remove(const Call &c, const Made &made, F &&copy) {
    try {
        copy();
    } catch (...) {
        if (made.is_new)
            try_cleanup([&] {
                py::object os = c.ns(sym::os);
                const py::str &path = made.at.path;
                if (truth(os.attr("path").attr("isdir")(path)) &&
                    !truth(os.attr("path").attr("islink")(path)))
                    c.ns(sym::shutil).attr("rmtree")(path);
                else
                    os.attr("remove")(path);
            });
        throw;
    }
}

/// A fresh folder in the data directory for one call's copies.
Made new_folder(const Call &c, const py::handle &data_dir) {
    DataFile at = fresh_data_file(c, data_dir);
    const bool is_new = !exists(c, at.path);
    c.ns(sym::omba_dir_create)(at.path);
    return {std::move(at), is_new};
}

/// True when the folder `dir` is one of those whose stat results `own`
/// lists, as os.stat (`stat`) and os.path.samestat (`samestat`) tell.
bool is_own_dir(const py::handle &dir, const py::handle &own, const py::handle &stat,
                const py::handle &samestat) {
    py::object st = stat(dir);
    for (py::handle o : own)
        if (truth(samestat(st, o)))
            return true;
    return false;
}

/// `skip_data_dir(src, names)`, the copy's `ignore`: the names in `src` of
/// the folders its copy leaves out.
py::object skip_own_dirs(Call &w) {
    py::list left_out;
    for (py::handle name : w.arg("names")) {
        py::object full = w.held("join")(w.arg("src"), name);
        if (truth(w.held("isdir")(full)) &&
            is_own_dir(full, w.held("own"), w.held("stat"), w.held("samestat")))
            left_out.append(name);
    }
    return left_out;
}

/// Copies `sources` into the folder `dest`: folders whole under their own
/// name (merged into one already there), anything else as a file keeping its
/// name. The data directory and `dest` are left out wherever they turn up: a
/// source folder that holds them would otherwise be copied into itself.
void copy_into(const Call &c, const py::tuple &sources, const py::object &dest,
               const py::handle &data_dir) {
    py::object os = c.ns(sym::os), shutil = c.ns(sym::shutil);
    py::object path = os.attr("path");
    py::object stat = os.attr("stat"), samestat = path.attr("samestat");
    py::object isdir = path.attr("isdir"), join = path.attr("join");
    py::tuple own = py::make_tuple(stat(data_dir), stat(dest));
    py::object ignore =
        make_function(c.module(), Def{.name = sym::skip_data_dir,
                                      .params = {{.name = "src"}, {.name = "names"}},
                                      .body = skip_own_dirs,
                                      .qualname = "copy_into.<locals>.skip_data_dir",
                                      .held = {{"own", own},
                                               {"stat", stat},
                                               {"samestat", samestat},
                                               {"isdir", isdir},
                                               {"join", join}}});
    py::object copy2 = shutil.attr("copy2");
    for (py::handle src : sources) {
        if (!truth(isdir(src))) {
            copy2(src, dest);
            continue;
        }
        if (is_own_dir(src, own, stat, samestat))
            continue;
        py::object target = join(dest, path.attr("basename")(src));
        shutil.attr("copytree")(src, target, py::arg("copy_function") = copy2,
                                py::arg("dirs_exist_ok") = true,
                                py::arg("ignore") = ignore);
    }
}

/// The entries of `dir` whose names start with `prefix`, joined to `dir`, in
/// listing order, as a tuple (see src/README.md, loops that run Python code).
py::tuple entries(const Call &c, const py::object &dir, const py::object &prefix) {
    py::object path = c.ns(sym::os).attr("path");
    py::list out;
    for (py::handle name : c.ns(sym::os).attr("listdir")(dir))
        if (truth(name.attr("startswith")(prefix)))
            out.append(path.attr("join")(dir, name));
    return snapshot(out);
}

py::object copy_file(Call &c) {
    const py::object &filename = c.arg("filename");
    if (filename.is_none() || PyUnicode_GET_LENGTH(filename.ptr()) == 0)
        return py::none();
    // The returned name goes into a key line: refused before anything is made.
    refuse_line_break(c.arg("suffix"), "suffix");
    const py::object &data_dir = c.arg("data_dir");
    c.ns(sym::omba_dir_create)(data_dir);
    const DataFile dest = fresh_data_file(c, data_dir, c.arg("suffix"));
    // Refused as shutil's copy refuses it: reading it would wait for a writer.
    const py::object st = c.ns(sym::os).attr("stat")(filename);
    if (S_ISFIFO(st.attr("st_mode").cast<long>()))
        raise(c.ns(sym::shutil).attr("SpecialFileError").ptr(),
              py::str(py::str("`{}` is a named pipe").format(filename)));
    // A name already there (a replaced `omba_tempfile` may give one) is
    // replaced by the writers' rules: only where open() allows, the old
    // content kept until the copy is complete; a folder there is refused.
    copy_whole_file(filename, dest.path);
    return dest.name;
}

// A folder that cannot be listed leaves the new folder empty: it stays, as
// after any other failure before the first copy.
py::object copy_dir(Call &c) {
    const py::object &data_dir = c.arg("data_dir");
    Made dest = new_folder(c, data_dir);
    py::tuple sources = entries(c, c.arg("dir_name"), py::str(""));
    copy_or_remove(c, dest, [&] { copy_into(c, sources, dest.at.path, data_dir); });
    return dest.at.name;
}

// The files of an SPDE model share a name prefix. They are copied, never
// moved: the user's files stay where they are.
py::object copy_dir_spde(Call &c) {
    py::object path = c.ns(sym::os).attr("path");
    const py::object &prefix = c.arg("prefix");
    py::object dir = path.attr("dirname")(prefix);
    py::str base = path.attr("basename")(prefix);
    // An empty base name would select every entry of the folder.
    if (PyUnicode_GET_LENGTH(base.ptr()) == 0)
        raise(PyExc_ValueError,
              py::str(py::str("omba_copy_dir_for_section_spde: prefix {!r} ends in a "
                              "path separator; it must end in the files' name prefix.")
                          .format(prefix)));
    refuse_line_break(base, "prefix");
    if (PyUnicode_GET_LENGTH(dir.ptr()) == 0)
        dir = py::str(".");
    const py::object &data_dir = c.arg("data_dir");
    Made dest = new_folder(c, data_dir);
    py::tuple sources = entries(c, dir, base);
    copy_or_remove(c, dest, [&] { copy_into(c, sources, dest.at.path, data_dir); });
    py::object tail = py::str("/") + base + py::str(".");
    return py::str(dest.at.name + tail);
}

} // namespace

const char *const kCopyFileDoc =
    R"doc(Copy a file into the data directory under a fresh temporary name.

The copy keeps the file's data, permission bits, times and extended
attributes. When copying fails, the partly written copy is removed; the
user's file is never changed.

A file already at the new name (possible when `omba_tempfile` has been
replaced) is replaced only where open() would write it, and keeps its old
content until the copy is complete; its own extended attributes and access
lists are not kept.
)doc" TRAVEX_WRITTEN_IN_PLACE_DOC R"doc(A failed copy then leaves it partly written.

Parameters
----------
filename : str or None
    The file to copy; None or "" copies nothing (and creates nothing).
data_dir : str
    The data directory, created when missing.
suffix : str, optional
    Suffix of the new name, such as ".so".

Returns
-------
str or None
    The new path with the data directory written as "$ombadatadir", as the
    model file names it; None when `filename` is None or "".

Raises
------
TypeError
    `filename` is neither a str nor None, or `data_dir` or `suffix` is not
    a str (a pathlib.Path is refused too).
ValueError
    `suffix` holds a line break; nothing is created.
OSError
    The file cannot be read or copied (missing, a folder, a named pipe), a
    folder is at the new name, or the data directory cannot be created.
)doc";

const char *const kCopyDirDoc =
    R"doc(Copy the contents of a directory into a new directory in the data directory.

Files are copied with their permission bits and times, sub-directories
whole (the data directory and the new directory are left out wherever they
turn up inside `dir_name`). Nothing of the user's is changed or removed.

Parameters
----------
dir_name : str
    The directory whose entries (files and whole sub-directories) are
    copied.
data_dir : str
    The data directory, created when missing.

Returns
-------
str
    The new directory with the data directory written as "$ombadatadir".

Raises
------
TypeError
    An argument that is not a str.
OSError
    `dir_name` cannot be listed (missing, not a directory): the new
    directory stays, empty. An entry cannot be read or copied: the new
    directory and what was copied into it are removed.
)doc";

const char *const kCopyDirSpdeDoc =
    R"doc(Copy the files of one SPDE prefix into a new directory in the data directory.

Every entry of the prefix's directory (the current directory for a prefix
without one) whose name starts with the prefix's last component is copied
into the new directory, a sub-directory whole. The sources are copied,
never moved: nothing of the user's is changed or removed, also when a copy
fails. No matching entry leaves the new directory empty.

Parameters
----------
prefix : str
    Path prefix of the files, such as "/tmp/x/mesh" for "/tmp/x/mesh.1",
    "/tmp/x/mesh.2", ...
data_dir : str
    The data directory, created when missing.

Returns
-------
str
    The new directory in "$ombadatadir" form + "/" + the prefix's last
    component + ".".

Raises
------
TypeError
    An argument that is not a str.
ValueError
    `prefix` ends in a path separator, or its last component holds a line
    break; nothing is created.
OSError
    The prefix's directory cannot be listed (missing): the new directory
    stays, empty. A source cannot be read or copied: the new directory and
    what was copied into it are removed.
)doc";

void register_copies(Table &t) {
    t.add(Def{.name = sym::omba_copy_file_for_section,
              .params = {{.name = "filename", .annotation = "Optional[str]"},
                         {.name = "data_dir", .annotation = "str"},
                         {.name = "suffix", .annotation = "str", .dflt = py::str("")}},
              .returns = "Optional[str]",
              .doc = kCopyFileDoc,
              .body = copy_file});
    t.add(Def{.name = sym::omba_copy_dir_for_section,
              .params = {{.name = "dir_name", .annotation = "str"},
                         {.name = "data_dir", .annotation = "str"}},
              .returns = "str",
              .doc = kCopyDirDoc,
              .body = copy_dir});
    t.add(Def{.name = sym::omba_copy_dir_for_section_spde,
              .params = {{.name = "prefix", .annotation = "str"},
                         {.name = "data_dir", .annotation = "str"}},
              .returns = "str",
              .doc = kCopyDirSpdeDoc,
              .body = copy_dir_spde});
}

} // namespace travex::sections
