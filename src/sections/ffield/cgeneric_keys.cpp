// Latent-field section: the cgeneric model's library, keys and data file.
#include "ffield.hpp"

namespace travex::sections::ffield {

namespace {

/// The text of a description's value on its key line, refused with a line
/// break in it.
py::str checked_text(const py::handle &value, const char *what) {
    py::str text = value_text(value);
    refuse_line_break(text, what);
    return text;
}

} // namespace

// Every value of the description is checked before the library is copied:
// a missing library or Q file would otherwise reach the engine as "None".
void write_cgeneric_keys(Effect &e) {
    if (!e.is({"cgeneric"}))
        return;
    const Call &c = e.c;
    py::str suffix(library_suffix(c));
    py::object desc = py::object(e.spec[py::str("cgeneric")])[py::str("model")];
    py::object shlib = desc[py::str("shlib")];
    if (shlib.is_none() ||
        (PyUnicode_Check(shlib.ptr()) && PyUnicode_GET_LENGTH(shlib.ptr()) == 0))
        raise(PyExc_ValueError,
              "cgeneric: 'shlib' must name the model's shared library.");
    py::object model_name = desc[py::str("model")];
    if (model_name.is_none())
        raise(PyExc_ValueError, "cgeneric: 'model' must name a model of the library.");
    py::str model = checked_text(model_name, "cgeneric.model");
    py::str n = int_text(desc[py::str("n")]);
    py::object get = desc.attr("get");
    py::object q = get(".q");
    py::object q_file;
    if (truth(q)) {
        q_file = get(".q.file");
        if (q_file.is_none())
            raise(PyExc_ValueError,
                  "cgeneric: '.q' is True but '.q.file' is not given.");
        q_file = checked_text(q_file, "cgeneric.q.file");
    }

    py::object copied = c.ns(sym::omba_copy_file_for_section)(
        shlib, e.data_dir, py::arg("suffix") = suffix);
    e.line("cgeneric.shlib", path_text(copied, "omba_copy_file_for_section()"));
    e.line("cgeneric.model", model);
    e.line("cgeneric.n", n);
    py::object boolean = c.ns(sym::omba_write_boolean_field);
    boolean("cgeneric.debug", get("debug"), e.file);
    boolean("cgeneric.q", q, e.file);
    if (q_file)
        e.line("cgeneric.q.file", q_file);

    const DataFile data = fresh_data_file(c, e.data_dir);
    const py::str line = data.line("cgeneric.data");
    c.ns(sym::omba_write_cgeneric_data)(
        get("data", py::dict()), data.path,
        "cgeneric.smatrices require scipy.sparse COO inputs.");
    c.ns(sym::_writeln)(e.file, line);
}

} // namespace travex::sections::ffield
