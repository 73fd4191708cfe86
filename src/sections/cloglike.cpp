// The cloglike block of the likelihood section: its library, model and data
// file.
#include "sections.hpp"

namespace travex::sections {

namespace {

bool is_empty_text(const py::handle &v) {
    return PyUnicode_Check(v.ptr()) && PyUnicode_GET_LENGTH(v.ptr()) == 0;
}

} // namespace

void write_cloglike_block(const LikelihoodSection &s) {
    if (!s.is("cloglike"))
        return;
    const Call &c = s.c;
    py::object outer = s.control.attr("get")("cloglike");
    if (outer.is_none() || !contains(outer, "cloglike"))
        raise(PyExc_ValueError, "control$cloglike must be provided for 'cloglike'.");
    py::object spec = outer[py::str("cloglike")];
    const char *suffix = library_suffix(c);

    // The engine must be given a library and a model name: an absent one
    // would reach the model file as the text "None".
    py::object shlib = spec[py::str("shlib")];
    if (shlib.is_none() || is_empty_text(shlib))
        raise(PyExc_ValueError, "cloglike: 'shlib' must name a shared library file.");
    py::object copied = c.ns(sym::omba_copy_file_for_section)(
        shlib, s.data_dir, py::arg("suffix") = suffix);
    if (copied.is_none())
        raise(PyExc_ValueError, "cloglike: 'shlib' must name a shared library file.");
    s.line("cloglike.shlib", copied);
    py::object model = spec[py::str("model")];
    if (model.is_none())
        raise(PyExc_ValueError, "cloglike: 'model' must name a model of the library.");
    s.line("cloglike.model", str_of(model));
    c.ns(sym::omba_write_boolean_field)("cloglike.debug", spec.attr("get")("debug"),
                                        s.file);

    py::object data = spec[py::str("data")];
    const DataFile fresh = fresh_data_file(c, s.data_dir);
    const py::str line = fresh.line("cloglike.data");
    c.ns(sym::omba_write_cgeneric_data)(data, fresh.path,
                                        "smatrices require scipy.sparse COO inputs.");
    c.ns(sym::_writeln)(s.file, line);
}

} // namespace travex::sections
