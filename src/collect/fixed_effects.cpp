// `_collect_fixed` and `_collect_lincomb`: the fixed effects, one folder each,
// and the linear combinations, one folder of many elements.
#include "effect_tables.hpp"

#include <algorithm>
#include <cmath>

namespace travex::collect {

namespace {

// ---- fixed effects ------------------------------------------------------------------

/// The decoded file of one fixed effect as a float64 table of `width` columns
/// (at least `width` when `at_least`); nothing when the file gave nothing or
/// no such table (several blocks side by side where one was expected).
std::optional<ContiguousF64> decoded_table(const py::object &decoded, py::ssize_t width,
                                           bool at_least = false) {
    // An empty decoded array (size 0) counts as no table, as does None.
    if (decoded.is_none() || !truth(decoded.attr("size")))
        return std::nullopt;
    ContiguousF64 a = contiguous_f64(decoded);
    // Example: quantiles as three (probability, value) rows give a 3×2 table and pass with width
    // 2; a 3×4 table, two blocks side by side, is refused unless `at_least` is set, as it is for
    // the mode.
    if (a.ndim() != 2 || a.shape(0) == 0 || a.shape(1) < width ||
        (!at_least && a.shape(1) != width))
        return std::nullopt;
    return a;
}

/// The column order of the fixed-effects table: mean, sd, the quantiles and
/// cdf levels by probability with mode between them, kld, then the rest.
py::list fixed_column_order(const py::list &seen) {
    // Each label is placed at most once by name; `take` itself does not check `placed`, so
    // positions from `sorted_by_prob` are appended as given.
    py::list out;
    // Owned items: see src/README.md, loops that run Python code. A
    // position past them is refused.
    const py::tuple labels = snapshot(seen);
    std::vector<bool> placed(labels.size(), false);
    auto take = [&](Py_ssize_t k) {
        // Positions from `sorted_by_prob` are checked against the snapshot, not against the live
        // `seen`, so an out-of-range one raises IndexError instead of reading past the tuple.
        if (k < 0 || static_cast<size_t>(k) >= labels.size())
            raise(PyExc_IndexError, "column position out of range");
        out.append(labels[k]);
        placed[k] = true;
    };
    // Every unplaced label equal to `name` is taken, so duplicate labels stay together in their
    // original order.
    auto take_named = [&](const char *name) {
        for (size_t k = 0; k < labels.size(); ++k)
            if (!placed[k] && py::str(name).equal(labels[k]))
                take(static_cast<Py_ssize_t>(k));
    };
    take_named("mean");
    take_named("sd");
    for (Py_ssize_t k : sorted_by_prob(seen, "quant"))
        take(k);
    take_named("mode");
    for (Py_ssize_t k : sorted_by_prob(seen, "cdf"))
        take(k);
    take_named("kld");
    // Labels matched by no earlier step keep their original relative order at the end.
    for (size_t k = 0; k < labels.size(); ++k)
        if (!placed[k])
            take(static_cast<Py_ssize_t>(k));
    return out;
}

/// One fixed effect's row: mean and sd, quantiles (else from mean and sd),
/// mode (else the mean), cdf levels and kld.
void read_fixed_row(const Call &c, const py::object &base, LabelledRows &table) {
    // The row is opened before any `set`, so every value below lands in this effect's row.
    table.start_row();
    py::object fmt = c.ns(sym::_fmt_prob);
    double mean = kNaN, sd = kNaN;
    py::object summary_path = join(c, base, "summary.dat");
    // Mean and sd stay NaN when the summary file is missing, unreadable or holds fewer than three
    // values; positions 1 and 2 are read, position 0 is unused here.
    if (!path_missing(c, summary_path)) {
        py::object v = c.ns(sym::_read_float64_auto)(summary_path);
        if (!v.is_none()) {
            py::array_t<double> flat = as_flat_f64(c.module(), v);
            if (flat.size() >= 3) {
                mean = flat.data()[1];
                sd = flat.data()[2];
            }
        }
    }
    table.set(py::str("mean"), mean);
    table.set(py::str("sd"), sd);

    auto level_columns = [&](const char *file, const char *suffix) {
        auto pairs = decoded_table(
            decode_file(c, join(c, base, file), sym::omba_interpret_vector), 2);
        if (!pairs)
            return false;
        const double *p = pairs->data();
        // Row j is read as (probability, value); the label is the formatted probability plus the
        // suffix, such as "quant" or "cdf".
        for (py::ssize_t j = 0; j < pairs->shape(0); ++j)
            table.set(concat(fmt(py::float_(p[2 * j])), suffix), p[2 * j + 1]);
        return true;
    };
    // The fallback runs only when no quantile table was read and both mean and sd are finite; it
    // writes just the 0.025, 0.5 and 0.975 columns, the median being the mean itself.
    if (!level_columns("quantiles.dat", "quant") && std::isfinite(mean) &&
        std::isfinite(sd)) {
        py::object z = c.ns(sym::_Z_FALLBACK);
        py::float_ m(mean), s(sd);
        // The arithmetic runs on Python objects, as mean + z[p] * sd, with whatever numeric type
        // `_Z_FALLBACK` holds, then becomes a float.
        auto at = [&](double p) {
            py::object step =
                steal(PyNumber_Multiply(py::object(z[py::float_(p)]).ptr(), s.ptr()));
            return float_of(steal(PyNumber_Add(m.ptr(), step.ptr())));
        };
        table.set(py::str("0.025quant"), at(0.025).cast<double>());
        table.set(py::str("0.5quant"), mean);
        table.set(py::str("0.975quant"), at(0.975).cast<double>());
    }

    // The mode is the second value of the first row; if there is no mode table and the mean is not
    // finite, this row gets no mode value.
    auto mode = decoded_table(
        decode_file(c, join(c, base, "mode.dat"), sym::omba_interpret_vector), 2, true);
    if (mode)
        table.set(py::str("mode"), mode->data()[1]);
    else if (std::isfinite(mean))
        table.set(py::str("mode"), mean);

    level_columns("cdf.dat", "cdf");

    double kld = kNaN;
    // As for the summary, the kld is the value at position 1.
    py::object k = c.ns(sym::_read_float64_auto)(join(c, base, "symmetric-kld.dat"));
    if (!k.is_none()) {
        py::array_t<double> flat = as_flat_f64(c.module(), k);
        // An odd count is no list of pairs: the file is damaged.
        if (flat.size() >= 2 && flat.size() % 2 == 0)
            kld = flat.data()[1];
    }
    // Mean, sd and kld are set for every row, NaN when absent, so these columns always exist.
    table.set(py::str("kld"), kld);
}

py::object collect_fixed(Call &c) {
    const py::object &dir = c.arg("results_dir");
    py::list selected;
    bool intercept = false;
    py::str prefix("fixed.effect"), intercept_name("intercept");
    // Entries come in code-point order; the intercept is appended after every "fixed.effect" entry
    // wherever it sorts.
    for (py::handle name : sorted_entries(c, dir)) {
        if (has_prefix(name, prefix))
            selected.append(name);
        intercept = intercept || intercept_name.equal(name);
    }
    if (intercept)
        selected.append(intercept_name);
    py::dict out;
    // With no effect folder, all three keys are present and hold None.
    if (selected.empty()) {
        for (const char *key : {"names.fixed", "summary.fixed", "marginals.fixed"})
            out[key] = py::none();
        return out;
    }

    LabelledRows table;
    XyFrames frames(c);
    py::dict marginals;
    UniqueKeys keys(marginals);
    // Owned items: see src/README.md, loops that run Python code.
    for (py::handle entry : snapshot(selected)) {
        py::object base = join(c, dir, entry);
        // The TAG's first line names the row, or "NameMissing" when it cannot be read;
        // `table.names` keeps it as read, while the marginals go through `keys`.
        py::object name = first_line(c, join(c, base, "TAG"), "NameMissing");
        table.names.append(name);
        read_fixed_row(c, base, table);

        py::object M = decode_file(c, join(c, base, "marginal-densities.dat"),
                                   sym::omba_interpret_vector);
        // A missing or empty marginal gets a 3×2 NaN table, so every effect still has a marginal
        // entry.
        if (M.is_none() || !truth(M.attr("size"))) {
            auto placeholder = new_f64({3, 2});
            std::fill(placeholder.mutable_data(), placeholder.mutable_data() + 6, kNaN);
            M = std::move(placeholder);
        }
        // `known_refs` is 1 because `M` is the only reference held here; a fresh placeholder thus
        // qualifies to be wrapped without a copy.
        marginals[keys(name)] = frames(M, 1);
    }

    // The column order is fixed only after all rows are read, from the labels seen across them.
    py::list order = fixed_column_order(table.labels());
    py::object summary = c.ns(sym::pd).attr("DataFrame")(table.values(order),
                                                         py::arg("index") = table.names,
                                                         py::arg("columns") = order);
    out["names.fixed"] = table.names;
    out["summary.fixed"] = summary;
    out["marginals.fixed"] = marginals;
    return out;
}

// ---- linear combinations ------------------------------------------------------------

/// The combination names of "NAMES" without a leading "lincomb.", the first
/// `n` of them; None for a missing file, the empty list for one without lines.
py::object lincomb_names(const Call &c, const py::object &base, py::ssize_t n) {
    py::object lines = c.ns(sym::_read_lines)(join(c, base, "NAMES"));
    // None or an empty list is returned unchanged, keeping a missing file apart from an empty one.
    if (lines.is_none() || !truth(lines))
        return lines;
    py::str prefix("lincomb.");
    const Py_ssize_t cut = PyUnicode_GetLength(prefix.ptr());
    py::list out;
    for (py::handle line : lines) {
        // At most `n` names are kept; a shorter file gives fewer, and then the summary keeps its
        // default index.
        if (static_cast<py::ssize_t>(out.size()) == n)
            break;
        if (has_prefix(line, prefix))
            out.append(steal(PyUnicode_Substring(line.ptr(), cut, PY_SSIZE_T_MAX)));
        else
            out.append(line);
    }
    return out;
}

py::object collect_lincomb(Call &c) {
    const py::object &dir = c.arg("results_dir");
    const bool derived = c.flag("derived");
    // With `derived`, each key gains ".derived", e.g. "summary.lincomb.derived".
    const char *kind = derived ? ".derived" : "";
    const std::string keys[] = {std::string("summary.lincomb") + kind,
                                std::string("marginals.lincomb") + kind,
                                std::string("size.lincomb") + kind};
    py::str prefix("lincomb"), derived_mark("derived.all");
    py::object chosen;
    for (py::handle name : sorted_entries(c, dir)) {
        if (!has_prefix(name, prefix))
            continue;
        // The first sorted "lincomb" entry is chosen whose name contains "derived.all" exactly
        // when derived results are asked for.
        if (contains(name, derived_mark) == derived) {
            chosen = py::reinterpret_borrow<py::object>(name);
            break;
        }
    }
    py::dict out;
    if (!chosen) {
        for (const std::string &key : keys)
            out[key.c_str()] = py::none();
        return out;
    }

    py::object base = join(c, dir, chosen);
    py::object frame = c.ns(sym::pd).attr("DataFrame");
    py::object v = c.ns(sym::omba_read_binary_file)(join(c, base, "summary.dat"));
    py::object summary, names = py::none();
    // With no summary values, the NaN rows from "N" fill mean, sd and kld; `names` stays None, so
    // the marginals are keyed index.1, index.2, ....
    if (v.is_none() || !truth(v.attr("size"))) {
        summary = frame(nan_rows_of_n(c, base),
                        py::arg("columns") = str_list({"mean", "sd", "kld"}));
    } else {
        // The flat values become rows of three: ID, mean and sd.
        py::object mat3 = c.ns(sym::_reshape_matrix_rowwise)(v, 3);
        const auto n = rows_of(mat3).cast<py::ssize_t>();
        auto [mat, columns] = summary_matrix(c, base, mat3, n);
        names = lincomb_names(c, base, n);
        summary = frame(mat, py::arg("columns") = columns);
        // The names become the index only when their count equals the row count.
        if (!names.is_none() && py::len(names) == py::len(summary))
            summary.attr("index") = names;
    }
    // The summary array is dropped before the marginal densities are decoded, so it is not held
    // meanwhile.
    v = py::none();
    XyFrames frames(c);
    out[keys[0].c_str()] = summary;
    out[keys[1].c_str()] = marginal_tables(c, frames, base, names);
    out[keys[2].c_str()] = c.ns(sym::_collect_size)(base);
    return out;
}

} // namespace

void register_fixed_effects(Table &t) {
    const Param results_dir{.name = "results_dir", .annotation = "str"};
    // Both collectors share the `results_dir` parameter; only the lincomb collector takes
    // `derived`.
    t.add(Def{.name = sym::_collect_fixed,
              .params = {results_dir},
              .returns = "Dict[str, Any]",
              .body = collect_fixed});
    t.add(Def{.name = sym::_collect_lincomb,
              .params = {results_dir, {.name = "derived", .annotation = "bool"}},
              .returns = "Dict[str, Any]",
              .body = collect_lincomb});
}

} // namespace travex::collect
