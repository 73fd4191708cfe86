// The mode and update sections: what a previous fit found, written as data
// files for the engine to start from.
#include "sections.hpp"

#include <algorithm>
#include <cmath>

namespace travex::sections {

namespace {

// ---- mode section ----------------------------------------------------------------

/// The counted vector file of `values`: int32 n, then the n float64 values in
/// row-major order, little-endian; NaN and infinities are stored as 0.0.
std::string counted_vector(const py::handle &values, const char *key) {
    ContiguousF64 a = contiguous_f64(values);
    const size_t n = static_cast<size_t>(a.size());
    // The count field is an int32, so more than INT32_MAX values are refused before the 4 + 8n
    // byte buffer is allocated.
    if (n > static_cast<size_t>(INT32_MAX))
        raise(PyExc_ValueError, std::string(key) + ": " + std::to_string(n) +
                                    " values do not fit a 32-bit count");
    // The file holds four bytes of count, then eight per value: three values give a 28-byte file,
    // and zero values a 4-byte file holding only the count 0.
    std::string out(4 + 8 * n, '\0');
    int32_t count = static_cast<int32_t>(n);
    // The values are copied so that zeroing non-finite ones and swapping bytes work on a private
    // buffer, leaving the data that a refers to unchanged.
    std::vector<double> v(a.data(), a.data() + n);
    for (double &x : v)
        if (!std::isfinite(x))
            x = 0.0;
    // On a big-endian host both the count and the values are swapped, so the file is little-endian
    // on every host.
    if (!host_little_endian()) {
        byteswap4(&count, 1);
        byteswap8(v.data(), n);
    }
    std::memcpy(out.data(), &count, 4);
    // This is skipped when there are no values, since v.data() may then be null, which memcpy must
    // not receive even for a size of zero.
    if (n > 0)
        std::memcpy(out.data() + 4, v.data(), 8 * n);
    return out;
}

/// Takes "theta" or "x" from the result's mode when the block leaves it open
/// (the caller's block is updated, also with None), then writes its file and
/// key line.
void write_mode_values(const Call &c, const py::object &file, py::dict &args,
                       const py::object &result, const char *key,
                       const py::object &data_dir) {
    py::str k(key);
    // Only a missing or None value is filled, and only from a dict result; a text result gives no
    // values.
    if (dict_get(args, k, py::none()).is_none() && PyDict_Check(result.ptr())) {
        py::object mode = dict_get(result, "mode", py::dict());
        // With args {"result": {"mode": {"theta": [1, 2]}}}, args["theta"] becomes [1, 2] and is
        // written below. A mode without "theta" stores None, and nothing is written.
        args[k] = dict_get(mode, k, py::none());
    }
    py::object given = dict_get(args, k, py::none());
    if (given.is_none())
        return;
    // The values are converted and encoded before a data file is chosen, so a value that cannot be
    // read leaves neither a data file nor a key line.
    const std::string bytes = counted_vector(c.ns(sym::omba_text2vector)(given), key);
    const DataFile data = fresh_data_file(c, data_dir);
    const py::str line = data.line(key);
    write_whole_file(data.path, bytes.data(), bytes.size());
    // The data file is written before its key line is appended, so the model file never names a
    // file that was not written.
    c.ns(sym::_writeln)(file, line);
}

py::object mode_section(Call &c) {
    const py::object &file = c.arg("file");
    const py::object &data_dir = c.arg("data_dir");
    py::dict args = c.dict("args");
    py::object result = dict_get(args, "result", py::none());
    // With a result but no values, the header and the switches are still written; the section is
    // skipped only when all three are None.
    if (result.is_none() && dict_get(args, "theta", py::none()).is_none() &&
        dict_get(args, "x", py::none()).is_none())
        return py::none();

    c.ns(sym::_writeln)(file, section_header(c, py::str("OMBA.Control.Mode"), false));
    write_key_line(c, file, py::str("type"), py::str("mode"));
    // Any other text result passes this check and yields no values, since write_mode_values takes
    // values only from a dict.
    if (PyUnicode_Check(result.ptr()) &&
        truth(c.ns(sym::os).attr("path").attr("isfile")(result)))
        raise(PyExc_NotImplementedError,
              "Reading state from a file is not implemented in Python version.");

    write_mode_values(c, file, args, result, "theta", data_dir);
    write_mode_values(c, file, args, result, "x", data_dir);

    const bool restart = truth(dict_get(args, "restart", py::bool_(true)));
    const bool fixed = truth(dict_get(args, "fixed", py::bool_(false)));
    py::object boolean = c.ns(sym::omba_write_boolean_field);
    // restart defaults to true but is written as 0 whenever fixed holds: restart True and fixed
    // True give "restart = 0" and "fixed = 1".
    boolean("restart", py::bool_(restart && !fixed), file);
    boolean("fixed", py::bool_(fixed), file);
    // The key lines already end in "\n", so this adds an empty line closing the section.
    c.ns(sym::_writeln)(file, py::str("\n"));
    return py::none();
}

// ---- update section --------------------------------------------------------------

/// A results entry as float64 values, in row-major order or column by column.
/// None, as the results reader leaves an entry it could not read, counts as
/// absent: no values.
ContiguousF64 result_values(const Call &c, const py::object &v, bool by_column) {
    py::object np = c.ns(sym::np);
    if (v.is_none())
        return contiguous_f64(np.attr("empty")(0));
    if (!by_column)
        return as_flat_f64(c.module(), v);
    py::object a = np.attr("asarray")(v, py::arg("dtype") = np.attr("float64"));
    // Column by column means Fortran order: [[a, b], [c, d]] is laid out as a, c, b, d.
    return contiguous_f64(a.attr("ravel")(py::arg("order") = "F"));
}

py::object update_section(Call &c) {
    const py::object &file = c.arg("file");
    const py::object &data_dir = c.arg("data_dir");
    py::object result = dict_get(c.dict("contr"), "result", py::none());
    if (result.is_none())
        return py::none();
    // A missing mode or theta gives an empty list and so zero values, which ends the call before a
    // data file is chosen or any line is written.
    py::object mode = dict_get(result, "mode", py::dict());
    ContiguousF64 theta = result_values(c, dict_get(mode, "theta", py::list()), false);
    if (theta.size() == 0)
        return py::none();

    // The data file and its key line are settled before the header goes out, so a failure there
    // leaves the model file unchanged.
    const DataFile data = fresh_data_file(c, data_dir);
    const py::str line = data.line("filename");
    c.ns(sym::_writeln)(file, section_header(c, py::str("OMBA.update"), false));
    write_key_line(c, file, py::str("type"), py::str("update"));

    py::object misc = dict_get(result, "misc", py::dict());
    // A misc of None is read as an empty dict, so every entry below is absent.
    if (misc.is_none())
        misc = py::dict();
    auto entry = [&](const char *key, bool by_column) {
        return result_values(c, dict_get(misc, key, py::list()), by_column);
    };
    ContiguousF64 pos = entry("stdev.corr.positive", false);
    ContiguousF64 neg = entry("stdev.corr.negative", false);
    ContiguousF64 eigenvalues = entry("cov.intern.eigenvalues", false);
    ContiguousF64 eigenvectors = entry("cov.intern.eigenvectors", true);

    const py::ssize_t m = theta.size();
    // There is one row for the count, then every value of every part. With 2 hyperparameters, 2
    // and 2 corrections, 2 eigenvalues and a 2 × 2 eigenvector matrix, total is 1 + 2 + 2 + 2 + 2
    // + 4 = 13.
    const py::ssize_t total =
        1 + m + pos.size() + neg.size() + eigenvalues.size() + eigenvectors.size();
    // out is a total × 1 float64 column, whose first row holds the count stored as a double.
    py::array_t<double> out = new_f64({total, 1});
    double *d = out.mutable_data();
    *d++ = static_cast<double>(m);
    // The parts are copied in the order theta, positive correction, negative correction, with d
    // advanced past the last value written each time.
    for (const ContiguousF64 *part : {&theta, &pos, &neg})
        d = std::copy(part->data(), part->data() + part->size(), d);
    // An eigenvalue a little below zero is numerical noise of a zero one.
    for (py::ssize_t i = 0; i < eigenvalues.size(); ++i)
        *d++ = 1.0 / std::sqrt(std::max(eigenvalues.data()[i], 0.0) + 1e-32);
    std::copy(eigenvectors.data(), eigenvectors.data() + eigenvectors.size(), d);

    // The column is written to the data file first; the "filename" key line follows, then an empty
    // line closes the section.
    c.ns(sym::omba_write_kavlet_file)(out, data.path);
    c.ns(sym::_writeln)(file, line);
    c.ns(sym::_writeln)(file, py::str("\n"));
    return py::none();
}

} // namespace

const char *const kModeSectionDoc =
    R"doc(Append the mode section ("OMBA.Control.Mode") to the model file.

The hyperparameter values "theta" and latent-field values "x" are written
as counted vector files in `data_dir` (an int32 count, then float64 values;
NaN and infinities stored as 0), with the "restart" and "fixed" switches
(read by their truth value; "restart" is written as 0 when "fixed" is
true). A "theta" or "x" that `args` leaves missing or None is taken from
the "mode" entry of a previous fit's results dict given as "result", and
stored into `args` (None when the result has none): the caller's dict is
changed. Nothing is written when "result", "theta" and "x" are all None;
after an error the lines already written stay.

Parameters
----------
file : str
    Path of the model file, appended to.
args : dict
    The mode settings (control.mode): "result", "theta", "x", "restart",
    "fixed". Values may be text (numbers separated by blanks), arrays or
    sequences of numbers. A "result" that is neither a dict nor the name
    of an existing file gives no values.
data_dir : str
    The data directory.

Returns
-------
None

Raises
------
TypeError
    `file` or `data_dir` is not exactly a str, or `args` not exactly a
    dict; nothing is written. After the lines before it: a numpy array of
    objects that are not numbers.
ValueError
    A value that cannot be read as numbers (after the lines before it).
AttributeError
    The "mode" of a "result" dict is present but not a mapping (None, a
    list), when "theta" or "x" is taken from it (after the lines before
    it).
NotImplementedError
    "result" names an existing file (after the section's first lines).
OSError
    The model file or a data file cannot be written.
)doc";

const char *const kUpdateSectionDoc =
    R"doc(Append the update section ("OMBA.update") to the model file.

What a previous fit found about the hyperparameters (their mode,
"stdev.corr.positive", "stdev.corr.negative" and the eigenvalues and
eigenvectors of their internal covariance) is written as one kavlet
column in `data_dir`: the number of hyperparameters, the mode, the two
standard-deviation corrections, 1 / sqrt(max(eigenvalue, 0) + 1e-32) for
each eigenvalue (so 0, and any value below it, gives 1e16), then the
eigenvectors column by column. Entries that are missing or None are left
out. Nothing is written without a previous result or with a mode of no
values.

Parameters
----------
file : str
    Path of the model file, appended to.
data_dir : str
    The data directory.
contr : dict
    The update settings (control.update); only its "result", a previous
    fit's results dict, is read.

Returns
-------
None

Raises
------
TypeError
    `file` or `data_dir` is not exactly a str, or `contr` not exactly a
    dict; nothing is written. An entry holding objects that are not
    numbers (nothing is written when it is the mode).
AttributeError
    The result or its "mode" is not a mapping (nothing is written), or its
    "misc" is neither a mapping nor None (after the section's first
    lines).
ValueError
    An entry that cannot be read as numbers (nothing is written when it is
    the mode).
OSError
    The model file or the data file cannot be written.
)doc";

// The two sections take their parameters in different orders: file, args, data_dir for mode, but
// file, data_dir, contr for update.
void register_mode_update(Table &t) {
    t.add(Def{.name = sym::omba_mode_section,
              .params = {{.name = "file", .annotation = "str"},
                         {.name = "args", .annotation = "dict"},
                         {.name = "data_dir", .annotation = "str"}},
              .returns = "None",
              .doc = kModeSectionDoc,
              .body = mode_section});
    t.add(Def{.name = sym::omba_update_section,
              .params = {{.name = "file", .annotation = "str"},
                         {.name = "data_dir", .annotation = "str"},
                         {.name = "contr", .annotation = "dict"}},
              .returns = "None",
              .doc = kUpdateSectionDoc,
              .body = update_section});
}

} // namespace travex::sections
