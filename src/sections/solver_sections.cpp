// The pardiso, krodel, taucs and numa sections.
#include "sections.hpp"

namespace travex::sections {

namespace {

// The engine's switch form: true writes "1" and false writes "0".
const char *flag_text(bool on) { return on ? "1" : "0"; }

/// int(v) as text, with a result below zero written as 0.
py::str non_negative_text(const py::handle &v) {
    // int_of converts as int() does, so 2.9 gives 2 and the text "7" gives 7; a failing conversion
    // raises here.
    py::object n = int_of(v);
    // PyObject_RichCompareBool returns -1 on error, 1 when the value is below zero and 0
    // otherwise; -1 is rethrown as the pending Python exception.
    const int below = PyObject_RichCompareBool(n.ptr(), py::int_(0).ptr(), Py_LT);
    if (below < 0)
        throw py::error_already_set();
    // For example, tile.size -3 writes "0" and 12 writes "12".
    return below ? py::str("0") : str_of(n);
}

/// The empty line and header of a solver section, then its type line.
void open_section(const Call &c, const py::handle &file, const char *name,
                  const char *type) {
    c.ns(sym::_writeln)(file, section_header(c, py::str(name), true));
    // The type is the first key line of each section.
    write_key_line(c, file, py::str("type"), py::str(type));
}

void close_section(const Call &c, const py::handle &file) {
    // The trailing blank line ends the section.
    c.ns(sym::_writeln)(file, py::str("\n"));
}

// Writes the header and type, then verbose, debug, parallel.reordering and nrhs, then the closing
// blank line. An error while converting nrhs leaves the earlier lines in the file.
py::object pardiso_section(Call &c) {
    const py::object &file = c.arg("file");
    // contr is read only by key with defaults, so missing keys never raise.
    py::dict contr = c.dict("contr");
    open_section(c, file, "OMBA.pardiso", "pardiso");
    // Both switches default to False and are written by their truth value.
    const bool verbose = truth(dict_get(contr, "verbose", py::bool_(false)));
    const bool debug = truth(dict_get(contr, "debug", py::bool_(false)));
    write_key_line(c, file, py::str("verbose"), py::str(flag_text(verbose)));
    write_key_line(c, file, py::str("debug"), py::str(flag_text(debug)));
    // The dotted spelling is listed first; the switch defaults to True when neither key is
    // present.
    py::object reorder = first_present(
        contr, {"parallel.reordering", "parallel_reordering"}, py::bool_(true));
    write_key_line(c, file, py::str("parallel.reordering"),
                   py::str(flag_text(truth(reorder))));
    // nrhs is written by int_text without the clamp of non_negative_text, so the default -1 stays
    // -1.
    py::object nrhs = first_present(contr, {"nrhs", "num_rhs"}, py::int_(-1));
    write_key_line(c, file, py::str("nrhs"), int_text(nrhs));
    close_section(c, file);
    return py::none();
}

py::object krodel_section(Call &c) {
    const py::object &file = c.arg("file");
    py::dict contr = c.dict("contr");
    open_section(c, file, "OMBA.krodel", "krodel");
    // A missing verbose defaults to None, whose truth value writes "0".
    const bool verbose = truth(dict_get(contr, "verbose", py::none()));
    write_key_line(c, file, py::str("verbose"), py::str(flag_text(verbose)));
    // The tile size has no underscore spelling.
    write_key_line(c, file, py::str("tile.size"),
                   non_negative_text(dict_get(contr, "tile.size", py::int_(0))));
    close_section(c, file);
    return py::none();
}

py::object taucs_section(Call &c) {
    const py::object &file = c.arg("file");
    py::dict contr = c.dict("contr");
    open_section(c, file, "OMBA.taucs", "taucs");
    // block.size defaults to 64 and is clamped at zero, so -8 writes "0".
    py::object size = first_present(contr, {"block.size", "block_size"}, py::int_(64));
    write_key_line(c, file, py::str("block.size"), non_negative_text(size));
    close_section(c, file);
    return py::none();
}

// The value, and when it is left open the package option, is read before
// anything is written; its truth is taken just before its line.
py::object numa_section(Call &c) {
    const py::object &file = c.arg("file");
    // Only None, given or missing, falls back to the "numa" package option; False in contr writes
    // 0 without consulting the option.
    py::object enable = dict_get(c.dict("contr"), "enable", py::none());
    if (enable.is_none())
        enable = c.ns(sym::omba_getOption)("numa");
    open_section(c, file, "OMBA.numa", "numa");
    write_key_line(c, file, py::str("enable"), py::str(flag_text(truth(enable))));
    close_section(c, file);
    return py::none();
}

// What help() shows: the four sections share their parameters and most of
// their errors; `converts` says whether an integer setting is converted.
std::string solver_doc(const char *what, const char *section, const char *settings,
                       bool converts) {
    // The shared parameter and return text, with the section's settings spliced in after "contr".
    std::string doc = std::string("Append the ") + what + " section (\"" + section +
                      "\") to the model file." + R"doc(

Parameters
----------
file : str
    Path of the model file, appended to.
data_dir : str
    The data directory (unused: the section has no data file).
contr : dict
    The section's settings: )doc" +
                      settings + R"doc(.

Returns
-------
None

Raises
------
TypeError
)doc";
    // Only sections with integer settings list the conversion errors. numa's TypeError comes from
    // the argument checks alone, so nothing is written when it is raised.
    if (converts)
        doc += "    `file` or `data_dir` is not exactly a str, or `contr` not\n"
               "    exactly a dict (nothing is written); an integer setting of a\n"
               "    type int() refuses, such as None (after the lines before it).\n"
               "ValueError\n"
               "    An integer setting that is a text int() cannot read, or a NaN\n"
               "    (after the lines before it).\n"
               "OverflowError\n"
               "    An integer setting that is an infinite float (after the lines\n"
               "    before it).\n";
    else
        doc += "    `file` or `data_dir` is not exactly a str, or `contr` not\n"
               "    exactly a dict; nothing is written.\n";
    // Every variant ends with the OSError entry.
    return doc + "OSError\n    The model file cannot be written.\n";
}

// All four sections take the same three parameters: file, data_dir and contr.
Def solver_def(const char *name, std::string doc, Body body) {
    return Def{.name = name,
               .params = {{.name = "file", .annotation = "str"},
                          {.name = "data_dir", .annotation = "str"},
                          {.name = "contr", .annotation = "dict"}},
               .returns = "None",
               .doc = std::move(doc),
               .body = std::move(body)};
}

} // namespace

void register_solver_sections(Table &t) {
    // The converts flag is true here and for krodel and taucs, whose integer settings go through
    // int().
    t.add(solver_def(sym::omba_pardiso_section,
                     solver_doc("pardiso solver", "OMBA.pardiso",
                                "\"verbose\" and \"debug\" (switches\n"
                                "    read by their truth value, default False),\n"
                                "    \"parallel.reordering\" or\n"
                                "    \"parallel_reordering\" (a switch, default\n"
                                "    True) and \"nrhs\" or \"num_rhs\" (the number\n"
                                "    of right-hand sides, written as int() of\n"
                                "    it, default -1)",
                                true),
                     pardiso_section));
    t.add(solver_def(sym::omba_krodel_section,
                     solver_doc("krodel solver", "OMBA.krodel",
                                "\"verbose\" (a switch read by its truth\n"
                                "    value) and \"tile.size\" (int() of it,\n"
                                "    below 0 written as 0, default 0)",
                                true),
                     krodel_section));
    t.add(solver_def(sym::omba_taucs_section,
                     solver_doc("taucs solver", "OMBA.taucs",
                                "\"block.size\" or \"block_size\" (int() of it,\n"
                                "    below 0 written as 0, default 64)",
                                true),
                     taucs_section));
    // numa has no integer setting, so its doc leaves out the conversion errors.
    t.add(solver_def(sym::omba_numa_section,
                     solver_doc("NUMA", "OMBA.numa",
                                "\"enable\" (a switch read by its truth value;\n"
                                "    None or missing takes the package option\n"
                                "    \"numa\", False)",
                                false),
                     numa_section));
}

} // namespace travex::sections
