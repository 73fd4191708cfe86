// The start of the model file: its comment header, the libR section and the
// problem section (gcpo.cpp writes that section's gcpo block).
#include "sections.hpp"

namespace travex::sections {

namespace {

// The writer's own version, recorded in the comment header and as romba.version.
const char *const kWriterVersion = "py-omba-sections 0.1.0";

// Concatenates the parts with no separator; each part must pass expect_str, so a non-text part
// raises before anything is joined. For example "###  " and "1.0" give "###  1.0".
py::str joined(std::initializer_list<py::handle> parts) {
    py::tuple t(parts.size());
    size_t i = 0;
    for (const py::handle &p : parts)
        t[i++] = expect_str(p);
    // PyUnicode_Join returns a new reference, which steal takes over so that the returned py::str
    // owns it.
    return py::str(steal(PyUnicode_Join(py::str("").ptr(), t.ptr())));
}

// A comment of the header stays one line whatever the platform puts into it
// (a working folder may hold a line break; the engine would read the rest as
// a line of its own).
py::str comment(std::initializer_list<py::handle> parts) {
    py::object text = joined(parts);
    // Order matters: "\r\n" is replaced first so that a Windows break becomes one space. Replacing
    // "\r" first would turn "a\r\nb" into "a  b" rather than "a b".
    for (const char *br : {"\r\n", "\r", "\n"})
        text = text.attr("replace")(br, " ");
    // The single trailing newline ends the comment line once all inner breaks are gone.
    return py::str(text) + py::str("\n");
}

// Every text of the header and the libR section, built and checked before the
// first append, so a refused value leaves the model file untouched.
std::vector<py::str> header_texts(Call &c) {
    py::object sys = c.ns(sym::sys), os = c.ns(sym::os), platform = c.ns(sym::platform);
    py::object basename = os.attr("path").attr("basename");
    // Breaks equal to os.linesep become spaces here; comment() later flattens any breaks that
    // remain.
    py::object version =
        py::str(sys.attr("version")).attr("replace")(os.attr("linesep"), " ");
    py::str executable = path_text(sys.attr("executable"), "sys.executable");
    // The local time of the call, as its str() text.
    py::str now = str_of(c.ns(sym::_dt).attr("datetime").attr("now")());
    // Only the last path component of the results directory is kept, so "/tmp/run" gives "run";
    // the result must be a str.
    py::str result_base = expect_str(basename(c.arg("result_dir")));
    // R_HOME from the environment, or "/usr/lib/R" when it is unset.
    py::object r_home = os.attr("environ").attr("get")("R_HOME", "/usr/lib/R");
    // The texts are written in this order. key_line only builds a line, so nothing reaches the
    // file here. With result_dir "/tmp/run", the "##ombaresdir" line carries "run-%d".
    return {
        py::str(""),
        comment({py::str("###  "), py::str(kWriterVersion)}),
        comment({py::str("###  Python "), platform.attr("python_version")(),
                 py::str(" on "), platform.attr("platform")()}),
        comment({py::str("###  "), c.ns(sym::omba_os_type)(), py::str(" - "),
                 c.ns(sym::omba_os_32or64bit)(), py::str("bit  "), now}),
        py::str("\n### [[[start of output from sessionInfo()]]]\n"),
        comment({py::str("###   sys.version: "), version}),
        comment({py::str("###   sys.executable: "), executable}),
        comment({py::str("###   cwd: "), os.attr("getcwd")()}),
        py::str("### [[[end of output from sessionInfo()]]]\n\n"),
        key_line(py::str("ombadatadir"), c.arg("data_dir")),
        key_line(py::str("ombaresdir"), c.arg("result_dir")),
        key_line(py::str("##ombadatadir"), basename(c.arg("data_dir"))),
        key_line(py::str("##ombaresdir"), result_base + py::str("-%d")),
        joined({py::str("\n"), c.ns(sym::omba_secsep)("OMBA.libR"), py::str("\n")}),
        key_line(py::str("type"), py::str("libR")),
        key_line(py::str("R_HOME"), r_home),
    };
}

// An optional switch left as None takes the package option of that name.
py::object switch_or_option(Call &c, const char *param, const char *option) {
    // The argument wins. Only None falls back to the package option, and an option that is itself
    // None passes through as None.
    py::object v = c.arg(param);
    if (v.is_none())
        v = c.ns(sym::omba_getOption)(option);
    // PyBool_Check accepts only True and False, so internal_opt=1 or a numpy bool raises
    // TypeError.
    if (!v.is_none() && !PyBool_Check(v.ptr()))
        raise(PyExc_TypeError, msg_expected("bool", v.ptr()));
    return v;
}

// A solver or strategy name: None and "" take `fallback`; the lower-cased text
// is matched against `choices`.
py::str matched_choice(Call &c, const char *param, py::object fallback,
                       std::initializer_list<const char *> choices) {
    py::object v = c.arg(param);
    if (v.is_none() || PyUnicode_GET_LENGTH(v.ptr()) == 0)
        v = std::move(fallback);
    if (!v.is_none() && !PyUnicode_Check(v.ptr()))
        raise(PyExc_TypeError, msg_expected("str", v.ptr()));
    // match_arg is given the choices as a Python list of texts.
    py::list names;
    for (const char *name : choices)
        names.append(py::str(name));
    // Lower-casing first makes the match case-blind, so "PARDISO" is matched as "pardiso"; the
    // matched choice must be a str.
    return expect_str(c.ns(sym::match_arg)(as_text(v).attr("lower")(), names));
}

// Writes the "OMBA.Model" section in a fixed order: the separator, the type and version lines, the
// switches, the gcpo block, smtp, openmp.strategy, the optional quantiles and a closing blank
// line.
void write_model_section(Call &c, const py::object &file) {
    py::object writeln = c.ns(sym::_writeln);
    writeln(file, joined({py::str("\n"), c.ns(sym::omba_secsep)("OMBA.Model"),
                          py::str("\n")}));
    write_key_line(c, file, py::str("type"), py::str("problem"));
    // The text "$ombaresdir" is written as it stands, not the path taken from result_dir.
    write_key_line(c, file, py::str("dir"), py::str("$ombaresdir"));
    write_key_line(c, file, py::str("romba.version"), py::str(kWriterVersion));
    // The build date comes from the package's own omba_version("date").
    write_key_line(c, file, py::str("romba.bdate"), c.ns(sym::omba_version)("date"));

    // Each switch line goes through omba_write_boolean_field with its tag, value and file, in that
    // argument order.
    auto boolean = [&](const char *tag, const py::object &val) {
        c.ns(sym::omba_write_boolean_field)(tag, val, file);
    };
    // Each pair holds the key written to the file and the parameter it is read from; the lines
    // follow this table's order.
    const std::pair<const char *, const char *> switches[] = {
        {"return.marginals", "return_marginals"},
        {"return.marginals.predictor", "return_marginals_predictor"},
        {"hyperparameters", "hyperpar"},
        {"cpo", "cpo"},
        {"po", "po"},
        {"dic", "dic"},
        {"mlik", "mlik"},
        {"q", "q"},
        {"graph", "graph"},
    };
    for (const auto &[tag, param] : switches)
        boolean(tag, py::bool_(c.flag(param)));
    boolean("internal.opt", switch_or_option(c, "internal_opt", "internal.opt"));
    boolean("save.memory", switch_or_option(c, "save_memory", "save.memory"));
    // Only a config equal to the text "lite" selects the light form.
    const bool lite = as_text(c.arg("config")).equal(py::str("lite"));
    // "lite" also switches config on. config="lite" writes config 1 and config.lite 1, config=True
    // writes 1 and 0, and config=False writes 0 and 0.
    boolean("config", py::bool_(lite || c.flag("config")));
    boolean("config.lite", py::bool_(lite));
    // None writes no likelihood.info line at all, rather than a 0.
    if (!c.is_none("likelihood_info"))
        boolean("likelihood.info", c.arg("likelihood_info"));

    // The gcpo lines sit between the switches and smtp, and their data files go to data_dir.
    write_gcpo_block(c, file, c.arg("data_dir"), c.dict("gcpo"));

    // Without an smtp argument the package option "smtp" is the fallback, and it is matched
    // against the same five choices.
    write_key_line(c, file, py::str("smtp"),
                   matched_choice(c, "smtp", c.ns(sym::omba_getOption)("smtp"),
                                  {"band", "taucs", "pardiso", "krodel", "default"}));
    // For example "Pardiso.Nested" matches "pardiso.nested" and is then reduced to "pardiso"
    // below; plain "pardiso" has no dot and stays as it is.
    py::str strategy =
        matched_choice(c, "openmp_strategy", py::str("default"),
                       {"default", "small", "medium", "large", "huge", "pardiso.serial",
                        "pardiso.parallel", "pardiso.nested", "pardiso"});
    // The engine knows one pardiso strategy; the detailed names select it.
    if (to_std(strategy).rfind("pardiso.", 0) == 0)
        strategy = py::str("pardiso");
    write_key_line(c, file, py::str("openmp.strategy"), strategy);

    // Each quantile goes through as_double and float_repr, so [0.025, 1] writes "0.025 1.0". An
    // empty sequence leaves the value empty.
    if (!c.is_none("quantiles")) {
        py::list texts;
        for (py::handle q : c.arg("quantiles"))
            texts.append(py::str(float_repr(as_double(q))));
        write_key_line(c, file, py::str("quantiles"), py::str(" ").attr("join")(texts));
    }
    // The blank line closes the section.
    writeln(file, py::str("\n"));
}

// Header texts are written only after header_texts has returned all of them. The model section
// follows, and an error inside it leaves the header and every earlier line in the file.
py::object problem_section(Call &c) {
    const py::object &file = c.arg("file");
    std::vector<py::str> header = header_texts(c);
    py::object writeln = c.ns(sym::_writeln);
    for (const py::str &text : header)
        writeln(file, text);
    write_model_section(c, file);
    return py::none();
}

} // namespace

// The help() text of omba_problem_section; its Raises entries separate the checks made before
// writing from the errors raised after some lines are written.
const char *const kProblemSectionDoc =
    R"doc(Start the model file: its comment header and the problem section.

Appends (creating the file when missing) a comment header naming the
writer, interpreter and machine, the "ombadatadir" and "ombaresdir" lines,
the "OMBA.libR" section, and the "OMBA.Model" section: the output and
computation switches, the gcpo settings (with their data files in
`data_dir`), the sparse solver, the parallel strategy and the quantiles.
No directory is created; the lines already written stay after an error.

Parameters
----------
file : str
    Path of the model file, appended to.
data_dir, result_dir : str
    The data directory and the results directory, written as paths.
hyperpar, return_marginals, return_marginals_predictor : bool
    Output switches, each written as 1 or 0 from its truth value (any
    object is accepted).
dic, cpo, po, mlik, q, graph : bool
    Output switches, each written as 1 or 0 from its truth value.
gcpo : dict
    The gcpo settings ("enable", "num.level.sets", "size.max", "groups",
    "friends", "keep", "remove", "selection", "weights", ...).
quantiles : sequence of float or None
    Quantiles to compute, written as given: each is converted with float()
    (numbers, booleans, numeric texts) and written in Python's float form,
    with no range check; an empty sequence writes "quantiles = " without
    values. None writes no quantiles line.
smtp : str or None
    Sparse solver: "band", "taucs", "pardiso", "krodel" or "default", in
    any case (a unique prefix will do); None and "" take the package option
    "smtp" ("default").
openmp_strategy : str or None
    "default", "small", "medium", "large", "huge", "pardiso" or one of
    "pardiso.serial", "pardiso.parallel", "pardiso.nested" (written as
    "pardiso"), in any case (a unique prefix will do); None and "" mean
    "default".
config : bool or str
    "lite" stores the light form of the posterior configurations; any
    other value stores them by its truth value.
likelihood_info : bool or None
    True or False is written; None writes nothing.
internal_opt, save_memory : bool or None
    True or False is written; None takes the package options (True and
    False).

Returns
-------
None

Raises
------
TypeError
    Checked before anything is written: `file`, `data_dir` or `result_dir`
    is not exactly a str, `gcpo` not exactly a dict, `smtp` or
    `openmp_strategy` neither a str nor None, or `likelihood_info`,
    `internal_opt` or `save_memory` neither True, False nor None (1 and
    numpy booleans are refused). After the lines before them are written:
    `quantiles` that cannot be iterated, or a quantile float() refuses.
ValueError
    After the lines before it are written: an `smtp` or `openmp_strategy`
    that matches no choice, or several; gcpo "keep" and "remove", or
    "groups" and "friends", given together; a quantile or gcpo setting
    that is not a number.
OSError
    The model file or a data file cannot be written.
)doc";

void register_problem_section(Table &t) {
    // Binds problem_section under omba_problem_section with these twenty parameters and their
    // annotations.
    t.add(
        Def{.name = sym::omba_problem_section,
            .params = {{.name = "file", .annotation = "str"},
                       {.name = "data_dir", .annotation = "str"},
                       {.name = "result_dir", .annotation = "str"},
                       {.name = "hyperpar", .annotation = "bool"},
                       {.name = "return_marginals", .annotation = "bool"},
                       {.name = "return_marginals_predictor", .annotation = "bool"},
                       {.name = "dic", .annotation = "bool"},
                       {.name = "cpo", .annotation = "bool"},
                       {.name = "gcpo", .annotation = "Dict[str, Any]"},
                       {.name = "po", .annotation = "bool"},
                       {.name = "mlik", .annotation = "bool"},
                       {.name = "quantiles", .annotation = "Optional[Sequence[float]]"},
                       {.name = "smtp", .annotation = "Optional[str]"},
                       {.name = "q", .annotation = "bool"},
                       {.name = "openmp_strategy", .annotation = "Optional[str]"},
                       {.name = "graph", .annotation = "bool"},
                       {.name = "config", .annotation = "Union[bool, str]"},
                       {.name = "likelihood_info", .annotation = "Optional[bool]"},
                       {.name = "internal_opt", .annotation = "Optional[bool]"},
                       {.name = "save_memory", .annotation = "Optional[bool]"}},
            .returns = "None",
            .doc = kProblemSectionDoc,
            .body = problem_section});
}

} // namespace travex::sections
