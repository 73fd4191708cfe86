// `_collect_hyperpar`: the summaries and marginals of the hyperparameters, on
// the user's and the internal scale.
#include "collect.hpp"

#include <cmath>
#include <limits>

namespace travex::collect {

namespace {

// A stored first value within this of 0 marks the engine's block layout.
constexpr double kZero = 1e-12;

/// The (mean, sd) of a hyperparameter's "summary.dat": the second and third
/// values of three or more, the two values of two; nothing otherwise.
std::optional<std::pair<double, double>> mean_sd(const Call &c,
                                                 const py::object &path) {
    std::optional<py::array_t<double>> v = float64_values(c, path);
    if (!v || v->size() < 2)
        return std::nullopt;
    const double *x = v->data() + (v->size() >= 3 ? 1 : 0);
    return std::make_pair(x[0], x[1]);
}

/// `_interpret_vector_pairs(v)` as a checked (k, 2) float64 table; nothing
/// when it gives no pairs.
std::optional<ContiguousF64> vector_pairs(const Call &c, const py::array_t<double> &v) {
    py::object got = c.ns(sym::_interpret_vector_pairs)(v);
    if (got.is_none())
        return std::nullopt;
    ContiguousF64 pairs = contiguous_f64(got);
    if (pairs.ndim() != 2 || pairs.shape(1) != 2 || pairs.shape(0) == 0)
        return std::nullopt;
    return pairs;
}

/// The (level, value) pairs of a quantiles or cdf file as columns `level` +
/// `suffix`: in the engine's layout (0, count, then the pairs) the pairs after
/// the first two values, else the consecutive pairs of the whole file.
void add_levels(const Call &c, LabelledRows &table, const py::object &path,
                const char *suffix) {
    std::optional<py::array_t<double>> v = float64_values(c, path);
    if (!v)
        return;
    const double *x = v->data();
    const py::ssize_t size = v->size();
    py::object fmt = c.ns(sym::_fmt_prob);
    py::str tail(suffix);
    auto add = [&](const double *pairs, py::ssize_t count) {
        for (py::ssize_t k = 0; k < count; ++k)
            table.set(fmt(py::float_(pairs[2 * k])) + tail, pairs[2 * k + 1]);
    };
    if (size >= 2 && std::fabs(x[0]) < kZero && (size - 2) % 2 == 0) {
        add(x + 2, (size - 2) / 2);
        return;
    }
    if (auto pairs = vector_pairs(c, *v))
        add(pairs->data(), pairs->shape(0));
}

/// The mode of "mode.dat": the fourth value in the engine's layout (0, 1,
/// then one pair), else the second value of the first pair. A layout whose
/// count is no number is a damaged file and gives no mode.
std::optional<double> mode_of(const Call &c, const py::object &path) {
    std::optional<py::array_t<double>> v = float64_values(c, path);
    if (!v)
        return std::nullopt;
    const double *x = v->data();
    if (v->size() >= 4 && std::fabs(x[0]) < kZero) {
        if (!std::isfinite(x[1]))
            return std::nullopt;
        if (py_round(x[1]) == 1.0)
            return x[3];
    }
    if (auto pairs = vector_pairs(c, *v))
        return pairs->data()[1];
    return std::nullopt;
}

/// The summary table and marginals of one group of hyperparameter folders;
/// (None, None) for no folder. Each folder is one row; its values are put
/// under their labels, so a folder without some column has NaN there. Rows
/// of one name all stay in the table, and their densities all stay in the
/// marginals, a repeated name with ".1", ".2", ...
std::pair<py::object, py::object> one_group(const Call &c, const py::object &dir,
                                            const py::list &folders) {
    if (folders.empty())
        return {py::none(), py::none()};
    LabelledRows table;
    py::dict marginals;
    UniqueKeys keys(marginals);
    py::object to_xy = c.ns(sym::_to_xy_df);
    // Owned items: see src/README.md, loops that run Python code.
    for (py::handle name : snapshot(folders)) {
        py::object base = join(c, dir, name);
        py::object tag = first_line(c, join(c, base, "TAG"), "missing NAME");
        table.names.append(tag);
        table.start_row();
        auto summary = mean_sd(c, join(c, base, "summary.dat"));
        table.set(py::str("mean"), summary ? summary->first : kNaN);
        table.set(py::str("sd"), summary ? summary->second : kNaN);
        add_levels(c, table, join(c, base, "quantiles.dat"), "quant");
        if (auto mode = mode_of(c, join(c, base, "mode.dat")))
            table.set(py::str("mode"), *mode);
        add_levels(c, table, join(c, base, "cdf.dat"), "cdf");
        py::object density = decode_file(c, join(c, base, "marginal-densities.dat"),
                                         sym::omba_interpret_vector);
        if (!density.is_none())
            marginals[keys(tag)] = to_xy(density);
    }
    py::list labels = table.labels();
    auto [values, columns] = unpack_pair(
        c.ns(sym::_ensure_quant_mode_columns)(table.values(labels), labels));
    py::object frame = c.ns(sym::pd).attr("DataFrame")(
        values, py::arg("index") = table.names, py::arg("columns") = columns);
    return {frame, marginals.empty() ? py::object(py::none()) : py::object(marginals)};
}

py::object collect_hyperpar(Call &c) {
    const py::object &dir = c.arg("results_dir");
    py::list user, internal;
    // Owned items: see src/README.md, loops that run Python code.
    for (py::handle name : snapshot(sorted_list(c.ns(sym::os).attr("listdir")(dir)))) {
        if (!truth(name.attr("startswith")("hyperparameter")))
            continue;
        (truth(name.attr("endswith")("user-scale")) ? user : internal).append(name);
    }
    auto [user_summary, user_marginals] = one_group(c, dir, user);
    auto [summary, marginals] = one_group(c, dir, internal);
    py::dict out;
    out["summary.hyperpar"] = user_summary;
    out["marginals.hyperpar"] = user_marginals;
    out["internal.summary.hyperpar"] = summary;
    out["internal.marginals.hyperpar"] = marginals;
    return out;
}

} // namespace

void register_hyperpar(Table &t) {
    add_collectors(t, {{sym::_collect_hyperpar, "Dict[str, Any]", collect_hyperpar}});
}

} // namespace travex::collect
