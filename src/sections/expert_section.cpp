// The expert section (cpo indices, global constraints, ...) and pickled
// model objects in the data directory.
#include "sections.hpp"

namespace travex::sections {

namespace {

/// "cpo.idx": the 1-based observation numbers as the engine's 0-based
/// indices, separated by single blanks. A number below 1 names no
/// observation, and one past the 32-bit range no index the engine can hold.
py::str cpo_indices(const Call &c, const py::handle &given) {
    // The upper bound passed is INT32_MAX + 1. Because each number N is written as N - 1, the
    // largest index written is INT32_MAX.
    std::vector<int64_t> numbers;
    read_one_based(
        c, given, int64_t{INT32_MAX} + 1,
        [] { return py::str("cpo.idx: observation number "); }, numbers);
    // Numbers are written in the order given, blank-separated and 0-based: [1, 3, 10] gives "0 2
    // 9".
    std::string text;
    for (const int64_t v : numbers) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(v - 1);
    }
    return py::str(text);
}

void write_global_constraints(const Call &c, const py::object &file,
                              const py::object &data_dir, const py::object &constr) {
    // Constraints are written only when "A" is present and not None; "e" is read only after that.
    py::object given = dict_get(constr, "A", py::none());
    if (given.is_none())
        return;
    py::object np = c.ns(sym::np);
    py::object A = c.ns(sym::_ensure_sparse_or_matrix)(given);
    // e is read as a float64 array and flattened, so a column vector and a plain list are taken
    // alike.
    py::object e =
        np.attr("asarray")(constr[py::str("e")], py::arg("dtype") = np.attr("float64"))
            .attr("ravel")();
    py::object nrow = py::tuple(A.attr("shape"))[0];
    // The row count of A must equal e's length: a 3×5 A needs three values in e.
    if (!nrow.equal(e.attr("size")))
        raise(PyExc_ValueError, "globalconstr: nrow(A) must equal length(e).");
    // A sparse A is made dense, because both kinds are written as one dense column.
    if (is_sparse(c, A))
        A = A.attr("toarray")();
    py::object write = c.ns(sym::omba_write_kavlet_file);

    // The key line is made before the data file is written, and it is appended only after the
    // write.
    const DataFile a_file = fresh_data_file(c, data_dir);
    const py::str a_line = a_file.line("globalconstr.A.file");
    // Column by column as one column: the transpose read row by row.
    write(A.attr("T").attr("reshape")(-1, 1), a_file.path);
    c.ns(sym::_writeln)(file, a_line);

    const DataFile e_file = fresh_data_file(c, data_dir);
    const py::str e_line = e_file.line("globalconstr.e.file");
    write(e.attr("reshape")(-1, 1), e_file.path);
    c.ns(sym::_writeln)(file, e_line);
}

py::object expert_section(Call &c) {
    const py::object &file = c.arg("file");
    const py::object &data_dir = c.arg("data_dir");
    py::dict args = c.dict("args");
    py::object boolean = c.ns(sym::omba_write_boolean_field);
    auto switch_line = [&](const char *tag, const py::object &val) {
        boolean(tag, val, file);
    };

    // The header comes first, then the "type expert" line.
    c.ns(sym::_writeln)(file, section_header(c, py::str("OMBA.Expert"), false));
    write_key_line(c, file, py::str("type"), py::str("expert"));

    // The manual CPO set is read by its truth. Only then is "cpo.idx" converted and written.
    if (truth(dict_get(args, "cpo.manual", py::bool_(false)))) {
        switch_line("cpo.manual", py::bool_(true));
        write_key_line(c, file, py::str("cpo.idx"),
                       cpo_indices(c, dict_get(args, "cpo.idx", py::none())));
    }

    py::object jp = dict_get(args, "jp", py::none());
    if (!jp.is_none())
        write_pickled_model(c, file, data_dir, "jp.file", "jp.model", jp,
                            py::str(".omba.jp.model"));

    // This switch is always written, with False when it is absent.
    switch_line("disable.gaussian.check",
                dict_get(args, "disable.gaussian.check", py::bool_(false)));

    py::object user_keys = dict_get(args, "__user_keys__", py::tuple());
    auto named = [&](const char *key) { return contains(user_keys, key); };
    // "dot.product.gain" is written only when the container under "__user_keys__" names one of its
    // two spellings.
    if (named("dot.product.gain") || named("dot_product_gain"))
        switch_line("dot.product.gain",
                    first_present(args, {"dot.product.gain", "dot_product_gain"},
                                  py::bool_(false)));

    // "opt.solve" is always written from the first spelling present, with False otherwise.
    switch_line("opt.solve",
                first_present(args, {"opt.solve", "opt_solve"}, py::bool_(false)));

    // The first of the three spellings whose value is not None wins, and it is written under the
    // dotted name. When none is found, no line is written.
    for (const char *key : {"opt.num.threads", "opt_num_threads", "opt.num_threads"}) {
        py::object v = dict_get(args, key, py::none());
        if (!v.is_none()) {
            switch_line("opt.num.threads", v);
            break;
        }
    }

    py::object constr = dict_get(args, "globalconstr", py::none());
    if (!constr.is_none())
        write_global_constraints(c, file, data_dir, constr);

    // A blank line ends the section.
    c.ns(sym::_writeln)(file, py::str("\n"));
    return py::none();
}

} // namespace

const char *const kExpertSectionDoc =
    R"doc(Append the expert section ("OMBA.Expert") to the model file.

Writes the rarely used settings: a manual set of CPO observations, a user
object ("jp") pickled into `data_dir`, four switches and global linear
constraints A x = e as two kavlet files. The section is written even when
`args` is empty; after an error the lines already written stay.

Parameters
----------
file : str
    Path of the model file, appended to.
args : dict
    The expert settings (control.expert): "cpo.manual" (read by its truth
    value), "cpo.idx" (1-based observation numbers, converted as int()
    converts them: 2.9 gives 2, "7" gives 7, a numpy complex scalar its
    real part with numpy's ComplexWarning), "jp" (any object pickle can
    take), the switches "disable.gaussian.check", "opt.solve",
    "opt.num.threads" and "dot.product.gain" (written only when the
    container under "__user_keys__" names it), and "globalconstr" ({"A":
    matrix, "e": vector}; an "A" that is missing or None writes no
    constraints).
data_dir : str
    The data directory.

Returns
-------
None

Raises
------
TypeError
    `file` or `data_dir` is not exactly a str, or `args` not exactly a
    dict (nothing is written). After the lines before it: a switch that is
    not True, False or None (1 and numpy booleans are refused), a manual
    CPO set without "cpo.idx", a "cpo.idx" value of a type int() refuses
    (None, a Python complex number, an item of a numpy complex array), or
    a "jp" that refuses pickling (a generator, a lock; no jp file is
    left).
ValueError
    After the lines before it: "globalconstr: nrow(A) must equal
    length(e).", an A that is not a matrix, or "cpo.idx" values that are
    not observation numbers (not numbers, NaN, infinite, below 1, or
    beyond the 32-bit range); a fractional one is truncated, not refused.
    A "cpo.idx" number refused, of either type, is named: "cpo.idx:
    observation number " + the number as given (an int, a bool too, as
    its value in decimal, or by its bit count when it has more digits
    than Python's int-to-str limit allows: "observation number of 16610
    bits" for 10**5000; a float as its repr; any other object as str()
    writes it), then " is below 1", " does not fit a 32-bit index", or
    ": " + int()'s message, raised from int()'s error (infinity's
    OverflowError too).
KeyError
    "globalconstr" has an "A" but no "e".
AttributeError
    "globalconstr" is not a dict; "jp" is a local function or a lambda
    (pickle's "Can't pickle local object ..."); no jp file is left.
pickle.PicklingError
    "jp" is another function that pickle cannot find by its name (a lambda
    bound to a module name); no jp file is left.
OSError
    The model file or a data file cannot be written.
)doc";

// Registers omba_expert_section with three required parameters and no defaults.
void register_expert_section(Table &t) {
    t.add(Def{.name = sym::omba_expert_section,
              .params = {{.name = "file", .annotation = "str"},
                         {.name = "args", .annotation = "dict"},
                         {.name = "data_dir", .annotation = "str"}},
              .returns = "None",
              .doc = kExpertSectionDoc,
              .body = expert_section});
}

} // namespace travex::sections
