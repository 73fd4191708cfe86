// `_collect_predictor`: the linear predictor and fitted values, their
// summaries, marginals and size.
#include "collect.hpp"

#include <algorithm>
#include <climits>

namespace travex::collect {

namespace {

constexpr const char *kResultKeys[] = {
    "summary.linear.predictor", "marginals.linear.predictor", "summary.fitted.values",
    "marginals.fitted.values", "size.linear.predictor"};

/// Row names a size record may ask for beyond the summary's rows. The names
/// only label rows, so a count far beyond them (a corrupt "size.dat") must not
/// turn into millions of strings; up to this many extra the mismatch is kept
/// as it is, and the table becomes the fallback dict either way.
constexpr long long kExtraNames = 1LL << 20;

/// The files of one predictor folder.
struct Folder {
    const Call &c;
    py::object dir;

    py::object file(const char *name) const { return join(c, dir, name); }
    /// The folder takes part: a directory holding "summary.dat".
    bool present() const {
        return is_dir(c, dir) && !path_missing(c, file("summary.dat"));
    }
};

/// `count` for `range(1, count + 1)`: an integer (TypeError otherwise), none
/// below 1, and at most `cap`.
long long name_count(const py::object &count, long long cap) {
    py::object index = steal(PyNumber_Index(count.ptr()));
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred())
        throw py::error_already_set();
    if (overflow < 0 || (overflow == 0 && v <= 0))
        return 0;
    return overflow > 0 ? cap : std::min(v, cap);
}

/// Appends `prefix` + `_omba_num(k)` for k = 1 … count: one call with the
/// counters as an array, which labels them all at once.
void append_names(const Call &c, py::list &out, const std::string &prefix,
                  long long count) {
    if (count <= 0)
        return;
    py::object labels =
        c.ns(sym::_omba_num)(c.ns(sym::np).attr("arange")(1, count + 1));
    py::str head(prefix);
    for (py::handle label : labels)
        out.append(steal(PyNumber_Add(head.ptr(), label.ptr())));
}

/// What a size record says of the names: a two-part predictor (nrep 2) has
/// Ntotal - n "APredictor." rows before its n "Predictor." rows; a one-part
/// one has Ntotal "Predictor." rows.
struct Layout {
    bool two_part = false;
    py::object n, ntotal, n_a;
};

Layout layout_of(const py::object &size) {
    py::object get = size.attr("get");
    Layout l;
    l.two_part = py::object(get("nrep", 1)).equal(py::int_(2));
    l.n = get("n", 0);
    l.ntotal = get("Ntotal", 0);
    l.n_a = steal(PyNumber_Subtract(l.ntotal.ptr(), l.n.ptr()));
    return l;
}

/// The summary row names: two-part, the "APredictor." then the "Predictor."
/// names; one-part, Ntotal "Predictor." names.
py::list row_names(const Call &c, const Layout &l, const std::string &prefix,
                   long long n_rows) {
    const long long budget = n_rows + kExtraNames;
    py::list names;
    if (l.two_part) {
        const long long a = name_count(l.n_a, budget);
        append_names(c, names, prefix + "APredictor.", a);
        append_names(c, names, prefix + "Predictor.", name_count(l.n, budget - a));
    } else {
        append_names(c, names, prefix + "Predictor.", name_count(l.ntotal, budget));
    }
    return names;
}

/// The marginals dict of a folder, or None. Two-part: block k takes the k-th
/// summary row name, and blocks beyond those names go on with the "Predictor."
/// numbers, so that no block is lost. One-part: one "Predictor." name per
/// block (the n names when n equals the block count are the same names).
py::object marginals(const Call &c, const Folder &f, const Layout &l,
                     const std::string &prefix) {
    py::object vec = c.ns(sym::omba_read_binary_file)(f.file("marginal-densities.dat"));
    py::object blocks = c.ns(sym::omba_interpret_vector_list)(vec);
    if (blocks.is_none())
        return py::none();
    const long long count = static_cast<long long>(py::len(blocks));
    const long long n_a = l.two_part ? name_count(l.n_a, count) : 0;
    py::list names;
    append_names(c, names, prefix + "APredictor.", n_a);
    append_names(c, names, prefix + "Predictor.", count - n_a);
    py::dict out;
    py::object to_xy = c.ns(sym::_to_xy_df);
    for (long long k = 0; k < count; ++k)
        out[names[k]] = to_xy(blocks[py::int_(k)]);
    return out;
}

/// The mean and sd columns of "summary.dat" (rows of a dropped number, the
/// mean, the sd); no rows when the file holds no values.
py::object summary_columns(const Call &c, const Folder &f) {
    py::object d = c.ns(sym::omba_read_binary_file)(f.file("summary.dat"));
    if (d.is_none() || !truth(d.attr("size")))
        return c.ns(sym::np).attr("empty")(py::make_tuple(0, 2));
    py::object rows = c.ns(sym::_reshape_matrix_rowwise)(d, 3);
    return rows[py::make_tuple(whole_axis(), py::slice(1, std::nullopt, std::nullopt))];
}

/// M with the quantile, mode, cdf and (with `kld`) divergence columns that
/// their files give, and the labels of all columns, put in label order.
std::pair<py::object, py::object> with_columns(const Call &c, const Folder &f,
                                               py::object M, bool kld) {
    py::object n_rows = M.attr("shape")[py::int_(0)];
    py::list pieces, labels;
    pieces.append(M);
    labels.append("mean");
    labels.append("sd");
    auto levels = [&](const char *file, const char *suffix) {
        py::object got = c.ns(sym::_read_quantcdf_block)(f.file(file), n_rows);
        if (got.is_none())
            return;
        auto [values, level_labels] = unpack_pair(got);
        pieces.append(values);
        py::str tail(suffix);
        for (py::handle label : level_labels)
            labels.append(steal(PyNumber_Add(label.ptr(), tail.ptr())));
    };
    auto column = [&](const py::object &got, const char *label) {
        if (got.is_none())
            return;
        pieces.append(got);
        labels.append(label);
    };
    levels("quantiles.dat", "quant");
    column(c.ns(sym::_read_mode_block)(f.file("mode.dat"), n_rows), "mode");
    levels("cdf.dat", "cdf");
    if (kld)
        column(c.ns(sym::_read_kld_column)(f.file("symmetric-kld.dat"), n_rows), "kld");
    // One stack of all pieces: the matrix that stacking them one by one gives,
    // without copying the growing matrix once per piece.
    if (PyList_GET_SIZE(pieces.ptr()) > 1) {
        M = c.ns(sym::np).attr("column_stack")(pieces);
        pieces = py::list();
    }
    return unpack_pair(c.ns(sym::_ensure_quant_mode_columns)(M, labels));
}

/// Stores the table of (M, labels, names) under `key`, or the fallback dict
/// when the frame cannot be built.
void store_table(const Call &c, py::dict &result, const char *key, const py::object &M,
                 const py::object &labels, const py::list &names) {
    if (!try_optional([&] {
            result[key] = c.ns(sym::pd).attr("DataFrame")(
                M, py::arg("columns") = labels, py::arg("index") = names);
        })) {
        py::dict fallback;
        fallback["values"] = M;
        fallback["_rownames"] = names;
        fallback["_colnames"] = labels;
        result[key] = fallback;
    }
}

/// The number of rows of a matrix, for the row-name budget.
long long row_count(const py::object &M) {
    return name_count(M.attr("shape")[py::int_(0)], LLONG_MAX - kExtraNames);
}

/// Reads one folder that takes part: its table under `table_key`, its
/// marginals under `marginals_key`. The predictor folder also stores its size
/// record, read right after the summary; the fitted values are named from the
/// record stored before.
void collect_folder(const Call &c, py::dict &result, const Folder &f, bool fitted) {
    py::object M = summary_columns(c, f);
    const long long n_rows = row_count(M);
    if (!fitted) // read even when the summary has no rows
        result["size.linear.predictor"] = c.ns(sym::_collect_size)(f.dir);
    auto [table, labels] = with_columns(c, f, std::move(M), !fitted);
    py::object size = result["size.linear.predictor"];
    const Layout l = layout_of(size.is_none() ? py::dict() : size);
    const std::string prefix = fitted ? "fitted." : "";
    const char *key = fitted ? "summary.fitted.values" : "summary.linear.predictor";
    store_table(c, result, key, table, labels, row_names(c, l, prefix, n_rows));
    result[fitted ? "marginals.fitted.values" : "marginals.linear.predictor"] =
        marginals(c, f, l, prefix);
}

py::object collect_predictor(Call &c) {
    py::dict result;
    for (const char *key : kResultKeys)
        result[key] = py::none();
    const py::object &dir = c.arg("results_dir");
    Folder linear{c, join(c, dir, "predictor")};
    if (linear.present())
        collect_folder(c, result, linear, false);
    Folder fitted{c, join(c, dir, "predictor-user-scale")};
    if (fitted.present())
        collect_folder(c, result, fitted, true);
    return result;
}

} // namespace

void register_predictor(Table &t) {
    t.add(Def{.name = sym::_collect_predictor,
              .params = {{.name = "results_dir", .annotation = "str"}},
              .returns = "Dict[str, Any]",
              .body = collect_predictor});
}

} // namespace travex::collect
