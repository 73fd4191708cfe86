// `_collect_random_like` and its forms for the random effects and the SPDE
// blocks: one folder per effect, each a summary of many elements.
#include "effect_tables.hpp"

namespace travex::collect {

namespace {

/// The stand-in for a summary table pandas could not build.
py::dict plain_table(const py::object &values, const py::object &rownames,
                     const py::object &colnames) {
    py::dict d;
    d["values"] = values;
    d["_rownames"] = rownames;
    d["_colnames"] = colnames;
    return d;
}

/// `pd.DataFrame(values, index=..., columns=...)`, or the plain table when
/// pandas refuses.
py::object table_or_plain(const Call &c, const py::object &values,
                          const py::object &index, const py::object &columns) {
    py::object table;
    const bool built = try_optional([&] {
        py::object frame = c.ns(sym::pd).attr("DataFrame");
        table = index.is_none() ? frame(values, py::arg("columns") = columns)
                                : frame(values, py::arg("index") = index,
                                        py::arg("columns") = columns);
    });
    return built ? table : plain_table(values, index, columns);
}

struct EffectTables {
    py::object summary = py::none();
    py::object marginals = py::none();
};

/// An effect with "summary.dat": its table (None when the file holds no
/// values) and its marginals labelled by the id names that fit.
EffectTables read_effect_summary(const Call &c, XyFrames &frames,
                                 const py::object &base,
                                 const py::object &summary_path) {
    EffectTables t;
    py::object element_names = py::none();
    py::object v = c.ns(sym::omba_read_binary_file)(summary_path);
    if (!v.is_none() && truth(v.attr("size"))) {
        py::object mat3 = c.ns(sym::_reshape_matrix_rowwise)(v, 3);
        const auto n = rows_of(mat3).cast<py::ssize_t>();
        auto [mat, columns] = summary_matrix(c, base, mat3, n);
        py::object ids = c.ns(sym::_read_lines)(join(c, base, "id-names.dat"));
        t.summary = table_or_plain(c, mat, py::none(), columns);
        if (!ids.is_none() && truth(ids) && py::len(ids) >= static_cast<size_t>(n)) {
            element_names = ids[py::slice(0, n, 1)];
            // The names take the place of the numbers in "ID"; a table
            // without rows keeps its float column.
            if (n > 0 && !PyDict_Check(t.summary.ptr()))
                t.summary[py::str("ID")] = element_names;
        }
    }
    v = py::none();
    t.marginals = marginal_tables(c, frames, base, element_names);
    return t;
}

/// An effect without "summary.dat": NaN rows as many as "N" says.
py::object nan_effect_table(const Call &c, const py::object &base) {
    py::array_t<double> rows = nan_rows_of_n(c, base);
    return table_or_plain(c, rows, index_labels(rows.shape(0)),
                          str_list({"mean", "sd", "kld"}));
}

py::object collect_random_like(Call &c) {
    const py::object &dir = c.arg("results_dir");
    py::str prefix = c.str("prefix");
    py::object keys[4];
    const char *parts[] = {"model.", "summary.", "marginals.", "size."};
    for (size_t k = 0; k < 4; ++k)
        keys[k] = steal(PyNumber_Add(py::str(parts[k]).ptr(), prefix.ptr()));
    py::list selected;
    for (py::handle name : sorted_entries(c, dir))
        if (has_prefix(name, prefix))
            selected.append(name);
    py::dict out;
    if (selected.empty()) {
        for (const py::object &key : keys)
            out[key] = py::none();
        return out;
    }

    py::list models;
    py::dict summaries, marginals, sizes;
    UniqueKeys unique(summaries);
    XyFrames frames(c);
    bool any_marginals = false;
    // Owned items: see src/README.md, loops that run Python code.
    for (py::handle name : snapshot(selected)) {
        py::object base = join(c, dir, name);
        py::object tag = first_line(c, join(c, base, "TAG"), "missing NAME");
        models.append(first_line(c, join(c, base, "MODEL"), "NoModelName"));
        py::object key = unique(tag);
        py::object summary_path = join(c, base, "summary.dat");
        EffectTables t;
        if (!path_missing(c, summary_path))
            t = read_effect_summary(c, frames, base, summary_path);
        else
            t.summary = nan_effect_table(c, base);
        any_marginals = any_marginals || !t.marginals.is_none();
        summaries[key] = t.summary;
        marginals[key] = t.marginals;
        sizes[key] = c.ns(sym::_collect_size)(base);
    }
    out[keys[0]] = models;
    out[keys[1]] = summaries;
    out[keys[2]] = any_marginals ? py::object(marginals) : py::none();
    out[keys[3]] = sizes;
    return out;
}

/// `_collect_random_like` for `prefix`, its four results under the keys of `name`.
py::object renamed_blocks(Call &c, const char *prefix, const char *name) {
    py::object got = c.ns(sym::_collect_random_like)(c.arg("results_dir"), prefix);
    py::object get = got.attr("get");
    py::dict out;
    for (const char *part : {"model.", "summary.", "marginals.", "size."})
        out[(std::string(part) + name).c_str()] = get(std::string(part) + prefix);
    return out;
}

} // namespace

void register_random_effects(Table &t) {
    const Param results_dir{.name = "results_dir", .annotation = "str"};
    t.add(Def{.name = sym::_collect_random_like,
              .params = {results_dir, {.name = "prefix", .annotation = "str"}},
              .returns = "Dict[str, Any]",
              .body = collect_random_like});
    // Function, directory prefix, and the name its keys carry.
    const std::string forms[][3] = {
        {sym::_collect_random, "random.effect", "random"},
        {sym::_collect_spde2_blc, "spde2.blc", "spde2.blc"},
        {sym::_collect_spde3_blc, "spde3.blc", "spde3.blc"}};
    for (const auto &[function, prefix, name] : forms)
        t.add(Def{.name = function,
                  .params = {results_dir},
                  .returns = "Dict[str, Any]",
                  .body = [prefix, name](Call &c) {
                      return renamed_blocks(c, prefix.c_str(), name.c_str());
                  }});
}

} // namespace travex::collect
