// The predictor section with its A matrices and cross constraint, and the
// lp.scale section.
#include "sections.hpp"

namespace travex::sections {

namespace {

// ---- cross-constraint groups ----------------------------------------------------

/// The group code of each predictor row: 0 for None, else the rank of its
/// value among the distinct values other than None (1 for the smallest).
py::array_t<int32_t> cross_codes(const Call &c, const py::handle &cross) {
    // The cross values are flattened to one dimension, so a column or a row of values gives the
    // same item list.
    py::object flat = c.ns(sym::np).attr("asarray")(cross).attr("ravel")();
    // Owned items: see src/README.md, loops that run Python code. One code is
    // written per item: the count is that of the items, never a `size` the
    // array may claim.
    py::tuple elems = snapshot(flat.attr("tolist")());
    const auto rows = static_cast<py::ssize_t>(elems.size());
    // The count is compared as a Python integer against c.arg("n") + c.arg("m"). For example, n =
    // 3 and m = 2 need exactly 5 items.
    if (!py::int_(rows).equal(c.arg("n") + c.arg("m")))
        raise(PyExc_ValueError, "Length of cross must equal n+m.");
    // None is left out of the groups; its rows get code 0 below.
    py::set distinct;
    for (py::handle e : elems)
        if (!e.is_none())
            distinct.add(e);
    py::dict rank;
    // The ranks follow the sorted distinct values and start at 1. For example, cross [None, 3, 1,
    // 3] gives 1 → 1 and 3 → 2, so the codes are 0, 2, 1, 2.
    long long k = 0;
    // Owned items: see src/README.md, loops that run Python code.
    for (py::handle level : snapshot(sorted_list(distinct)))
        rank[level] = py::int_(++k);
    // The group count must fit in 32 bits because the codes are stored as int32.
    if (!fits_i32(k))
        raise(PyExc_ValueError, "Too many cross-constraint groups.");

    // The codes form a column of shape (rows, 1), with one row per predictor entry.
    py::array_t<int32_t> codes({rows, py::ssize_t{1}});
    int32_t *out = codes.mutable_data();
    py::ssize_t i = 0;
    // Lookup goes by Python equality, so equal values such as 1 and 1.0 fall into the same group.
    for (py::handle e : elems)
        out[i++] = e.is_none() ? 0 : py::cast<int32_t>(rank[e]);
    return codes;
}

// ---- the observation matrix ------------------------------------------------------

/// Refuses an A with a row of zeros: that row would observe nothing.
void refuse_zero_rows(const Call &c, const py::object &A) {
    // The absolute values are summed along each row. asarray turns the sum into an array whether A
    // is dense or sparse before it is flattened.
    py::object abs_a = steal(PyNumber_Absolute(A.ptr()));
    py::object sums =
        c.ns(sym::np).attr("asarray")(abs_a.attr("sum")(py::arg("axis") = 1));
    py::array_t<double> row_sums = as_flat_f64(c.module(), sums);
    const double *v = row_sums.data();
    long long zero_rows = 0;
    // Only sums exactly equal to 0.0 count. For example, rows [1, -1] and [0, 0] give one zero
    // row, because the absolute value makes the first sum 2.
    for (py::ssize_t i = 0; i < row_sums.size(); ++i)
        zero_rows += v[i] == 0.0;
    // The message reports the count, for example "1 rows in control.predictor(list(A=A)) have only
    // zeros; not allowed.".
    if (zero_rows > 0)
        raise(PyExc_ValueError, std::to_string(zero_rows) +
                                    " rows in control.predictor(list(A=A)) have only "
                                    "zeros; not allowed.");
}

/// [[I, -A], [-A', A'A]], sparse when A is.
py::object extended_matrix(const Call &c, const py::object &A) {
    // The result is (m + n) square: the m × m identity and -A (m × n) on top, and -A' (n × m) with
    // A'A (n × n) below.
    py::object At = A.attr("T");
    py::object neg_a = steal(PyNumber_Negative(A.ptr()));
    py::object neg_at = steal(PyNumber_Negative(At.ptr()));
    py::object ata = matmul(At, A);
    const py::object &m = c.arg("m");
    // A sparse A keeps the block matrix sparse through the namespace's _sparse_diag and
    // _sparse_block. A dense A uses numpy stacking.
    if (truth(c.ns(sym::_is_sparse)(A))) {
        py::list top, bottom, blocks;
        top.append(c.ns(sym::_sparse_diag)(m));
        top.append(neg_a);
        bottom.append(neg_at);
        bottom.append(ata);
        blocks.append(top);
        blocks.append(bottom);
        return c.ns(sym::_sparse_block)(blocks);
    }
    py::object np = c.ns(sym::np);
    py::object top = np.attr("hstack")(py::make_tuple(c.ns(sym::_diag)(m), neg_a));
    py::object bottom = np.attr("hstack")(py::make_tuple(neg_at, ata));
    return np.attr("vstack")(py::make_tuple(top, bottom));
}

void observation_lines(const Call &c, const py::object &file, const py::dict &spec,
                       const py::object &value) {
    // A text is refused before conversion because the extended matrix needs numeric entries.
    if (PyUnicode_Check(value.ptr()))
        raise(PyExc_ValueError,
              "Aext computation requires A as matrix; provide matrix for A.");
    py::object A = c.ns(sym::_ensure_sparse_or_matrix)(value);
    // The shape must equal the tuple (m, n) exactly; a transposed A is refused.
    if (!py::object(A.attr("shape")).equal(py::make_tuple(c.arg("m"), c.arg("n"))))
        raise(PyExc_ValueError, "A must be m x n.");
    refuse_zero_rows(c, A);
    const py::object &data_dir = c.arg("data_dir");
    // A is written before Aext, and the AextPrecision line follows both matrix files.
    write_matrix_file(c, file, data_dir, "A", A);
    write_matrix_file(c, file, data_dir, "Aext", extended_matrix(c, A));
    // The precision defaults to 1.0 when absent. It is written through float_repr.
    const double precision = as_double(spec.attr("get")("precision", py::float_(1.0)));
    write_key_line(c, file, py::str("AextPrecision"), py::str(float_repr(precision)));
}

py::object predictor_section(Call &c) {
    const py::object &file = c.arg("file");
    py::dict spec = c.dict("predictor_spec");
    auto get = [&](const char *key) { return spec.attr("get")(key); };
    // The header and the fixed keys type, dir, n and m come first, in this order.
    c.ns(sym::_writeln)(file, section_header(c, py::str("Predictor"), false));
    write_key_line(c, file, py::str("type"), py::str("predictor"));
    write_key_line(c, file, py::str("dir"), py::str("predictor"));
    write_key_line(c, file, py::str("n"), str_of(c.arg("n")));
    write_key_line(c, file, py::str("m"), str_of(c.arg("m")));
    py::object boolean = c.ns(sym::omba_write_boolean_field);
    boolean("fixed", get("fixed"), file);
    // A missing compute counts as True. An explicit None is passed on as it is.
    boolean("compute", spec.attr("get")("compute", py::bool_(true)), file);
    write_numbers_if_set(c, file, "cdf", get("cdf"));
    write_numbers_if_set(c, file, "quantiles", get("quantiles"));
    write_value_if_set(c, file, "offset", c.arg("file_offset"));
    write_value_if_set(c, file, "link.fitted.values", c.arg("file_link_fitted_values"));
    c.ns(sym::omba_write_hyper)(get("hyper"), py::arg("file") = file,
                                py::arg("data_dir") = c.arg("data_dir"));

    // Emptiness by length: an array has no single truth value.
    py::object cross = get("cross");
    // The cross-constraint file is written before any A and Aext files.
    if (!cross.is_none() && py::len(cross) > 0)
        write_matrix_file(c, file, c.arg("data_dir"), "cross.constraint",
                          cross_codes(c, cross));
    py::object A = get("A");
    if (!A.is_none())
        observation_lines(c, file, spec, A);
    // A closing newline ends the section.
    c.ns(sym::_writeln)(file, py::str("\n"));
    return py::none();
}

// ---- lp.scale ----------------------------------------------------------------------

py::object lp_scale_section(Call &c) {
    const py::object &file = c.arg("file");
    c.ns(sym::_writeln)(file, section_header(c, py::str("OMBA.lp.scale"), false));
    write_key_line(c, file, py::str("type"), py::str("lp.scale"));
    // The hyperparameter lines depend on write_hyper alone. When it is false, "hyper" is not read.
    if (c.flag("write_hyper"))
        c.ns(sym::omba_write_hyper)(c.dict("contr").attr("get")("hyper"),
                                    py::arg("file") = file,
                                    py::arg("data_dir") = c.arg("data_dir"));
    c.ns(sym::_writeln)(file, py::str("\n"));
    return py::none();
}

} // namespace

const char *const kPredictorSectionDoc =
    R"doc(Append the linear-predictor section ("Predictor") to the model file.

Writes the sizes n and m, the "fixed" and "compute" switches, the cdf and
quantile settings, the offset and link files, the predictor's
hyperparameters, optional cross-constraint groups and an optional
observation matrix A with its block matrix Aext, as kavlet files in
`data_dir`. The lines are appended as they are made: after an error the
lines already written stay.

Parameters
----------
file : str
    Path of the model file, appended to.
n, m : int
    Sizes of the predictor: A has m rows and n columns, "cross" n + m
    entries.
predictor_spec : dict
    The predictor settings (control.predictor): "fixed" and "compute"
    (True, False or None), "cdf" and "quantiles" (written as the str() of
    the value, numpy numbers as plain ones), "hyper" (a list or None),
    "cross" (n + m group values, None for no group), "A" (a dense or scipy
    sparse m by n matrix) and "precision" (of Aext, default 1.0).
file_offset : str or None
    Name of the offset file.
data_dir : str
    The data directory.
file_link_fitted_values : str or None
    Name of the file of link numbers of the fitted values.

Returns
-------
None

Raises
------
TypeError
    Before anything is written: `file` or `data_dir` is not exactly a str,
    `n` or `m` not a number, `predictor_spec` not exactly a dict, or an
    optional file name neither a str nor None. After the lines before it:
    a "fixed" or "compute" that is not True, False or None (1 and numpy
    booleans are refused), or a "hyper" that is not a list or None.
ValueError
    After the lines before it: "Length of cross must equal n+m.", "A must
    be m x n.", rows of A that hold only zeros, an A given as a text, or
    settings that are not numbers.
AttributeError
    After the lines before it: an entry of "hyper" that is not a dict, as
    omba_write_hyper raises it.
OSError
    The model file or a data file cannot be written.
)doc";

const char *const kLpScaleSectionDoc =
    R"doc(Append the lp.scale section ("OMBA.lp.scale") to the model file.

Parameters
----------
file : str
    Path of the model file, appended to.
contr : dict
    The lp.scale settings (control.lp.scale); its "hyper" list is written
    with omba_write_hyper.
data_dir : str
    The data directory, for table priors.
write_hyper : bool, optional
    Write the hyperparameter lines; read by its truth value ("hyper" is
    then not read at all).

Returns
-------
None

Raises
------
TypeError
    `file` or `data_dir` is not exactly a str, or `contr` not exactly a
    dict (nothing is written); a "hyper" that is not a list or None (after
    the section's first lines).
ValueError
    A hyperparameter value that is not a number.
AttributeError
    An entry of "hyper" that is not a dict, as omba_write_hyper raises it
    (after the section's first lines).
OSError
    The model file or a table file cannot be written.
)doc";

void register_predictor_section(Table &t) {
    t.add(Def{
        .name = sym::omba_predictor_section,
        .params = {{.name = "file", .annotation = "str"},
                   {.name = "n", .annotation = "int"},
                   {.name = "m", .annotation = "int"},
                   {.name = "predictor_spec", .annotation = "Dict[str, Any]"},
                   {.name = "file_offset", .annotation = "Optional[str]"},
                   {.name = "data_dir", .annotation = "str"},
                   {.name = "file_link_fitted_values", .annotation = "Optional[str]"}},
        .returns = "None",
        .doc = kPredictorSectionDoc,
        .body = predictor_section});
    t.add(Def{.name = sym::omba_lp_scale_section,
              .params = {{.name = "file", .annotation = "str"},
                         {.name = "contr", .annotation = "Dict[str, Any]"},
                         {.name = "data_dir", .annotation = "str"},
                         {.name = "write_hyper",
                          .annotation = "bool",
                          .dflt = py::bool_(true)}},
              .returns = "None",
              .doc = kLpScaleSectionDoc,
              .body = lp_scale_section});
}

} // namespace travex::sections
