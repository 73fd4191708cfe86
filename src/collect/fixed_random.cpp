#include "collect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace travex::collect {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- names and files of a results folder ----------------------------------------

/// The entry names of `dir` in code-point order.
py::list sorted_entries(const Call &c, const py::object &dir) {
    return sorted_list(c.ns("os").attr("listdir")(dir));
}

/// `name.startswith(prefix)` of two str.
bool has_prefix(const py::handle &name, const py::handle &prefix) {
    const Py_ssize_t r =
        PyUnicode_Tailmatch(name.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0)
        throw py::error_already_set();
    return r == 1;
}

/// `list(items)`: a new list.
py::list new_list(const py::handle &items) {
    py::object out = steal(PySequence_List(items.ptr()));
    return py::reinterpret_borrow<py::list>(out);
}

py::object concat(const py::handle &a, const char *b) {
    return steal(PyNumber_Add(a.ptr(), py::str(b).ptr()));
}

/// "index.1", "index.2", ..., "index.<count>".
py::list index_labels(py::ssize_t count) {
    py::list out(count);
    for (py::ssize_t k = 0; k < count; ++k)
        PyList_SET_ITEM(
            out.ptr(), k,
            steal(PyUnicode_FromFormat("index.%zd", k + 1)).release().ptr());
    return out;
}

py::list str_list(std::initializer_list<const char *> items) {
    py::list out;
    for (const char *s : items)
        out.append(s);
    return out;
}

// ---- marginal tables ---------------------------------------------------------------

/// `_to_xy_df` of decoded blocks. A block that is a float64 array of pairs
/// owned by nobody but the caller is wrapped without a copy: the table then
/// holds the only reference to its values, exactly as after a copy. Each table
/// gets its own index objects, since a name set on one must not show on another.
class XyFrames {
  public:
    explicit XyFrames(const Call &c)
        : c_(c), to_xy_(c.ns("_to_xy_df")),
          own_(is_own_function(to_xy_, c.module(), "_to_xy_df")) {}

    /// The marginal table of `block`, which the caller holds `known_refs` times.
    py::object operator()(const py::handle &block, Py_ssize_t known_refs) {
        if (!own_)
            return to_xy_(block);
        if (!frame_)
            prepare();
        if (!sole_pairs(block, known_refs))
            return to_xy_(block);
        py::array a = py::reinterpret_borrow<py::array>(block);
        py::object &range = ranges_[a.shape(0)];
        if (!range)
            range = range_(a.shape(0));
        py::object index = range.attr("view")();
        py::object columns = columns_.attr("view")();
        if (!from_blocks_.is_none()) {
            py::list blocks;
            blocks.append(py::make_tuple(a.attr("T"), placement_));
            return from_blocks_(blocks, index, columns);
        }
        return frame_(a, py::arg("index") = index, py::arg("columns") = columns,
                      py::arg("copy") = false);
    }

  private:
    /// A writeable C-contiguous float64 (k, 2) ndarray owning its memory and
    /// referenced only by the caller.
    bool sole_pairs(const py::handle &block, Py_ssize_t known_refs) const {
        if (Py_TYPE(block.ptr()) != reinterpret_cast<PyTypeObject *>(ndarray_.ptr()) ||
            Py_REFCNT(block.ptr()) != known_refs)
            return false;
        py::array a = py::reinterpret_borrow<py::array>(block);
        return a.ndim() == 2 && a.shape(1) == 2 &&
               a.dtype().equal(py::dtype::of<double>()) &&
               (a.flags() & py::array::c_style) && a.writeable() && a.owndata() &&
               !a.base();
    }

    void prepare() {
        py::object pd = c_.ns("pd");
        ndarray_ = c_.ns("np").attr("ndarray");
        frame_ = pd.attr("DataFrame");
        range_ = pd.attr("RangeIndex");
        columns_ = pd.attr("Index")(str_list({"x", "y"}));
        placement_ = c_.ns("np").attr("arange")(2);
        placement_.attr("setflags")(py::arg("write") = false);
        // The block-level constructor skips the checks and inference that the
        // DataFrame constructor repeats for every table; older pandas lack it.
        py::object api = py::getattr(pd, "api", py::none());
        py::object internals = py::getattr(api, "internals", py::none());
        from_blocks_ =
            py::getattr(internals, "create_dataframe_from_blocks", py::none());
    }

    const Call &c_;
    py::object to_xy_;
    bool own_;
    py::object ndarray_, frame_, range_, columns_, placement_, from_blocks_;
    std::unordered_map<py::ssize_t, py::object> ranges_;
};

/// The marginal tables of the blocks of `base`/"marginal-densities.dat", keyed
/// by `names` when it is a list of at least as many names as blocks, else by
/// index.1, index.2, ...; None when the file is missing, damaged or holds no
/// block.
py::object marginal_tables(const Call &c, XyFrames &frames, const py::object &base,
                           const py::object &names) {
    py::object blocks = decode_file(c, join(c, base, "marginal-densities.dat"),
                                    "omba_interpret_vector_list");
    if (blocks.is_none())
        return py::none();
    // Blocks of a list nobody else holds are reachable only through it. Any
    // other list is copied first: whoever holds it may change it meanwhile.
    const bool sole = PyList_CheckExact(blocks.ptr()) && Py_REFCNT(blocks.ptr()) == 1;
    py::list items = sole ? py::reinterpret_borrow<py::list>(blocks) : new_list(blocks);
    blocks = py::none();
    const auto count = static_cast<py::ssize_t>(items.size());
    py::list labels = !names.is_none() && py::len(names) >= static_cast<size_t>(count)
                          ? new_list(names)
                          : index_labels(count);
    py::dict out;
    UniqueKeys keys(out);
    for (py::ssize_t k = 0; k < count; ++k) {
        py::object key = keys(labels[k]);
        out[key] = frames(PyList_GET_ITEM(items.ptr(), k), sole ? 1 : 0);
    }
    return out;
}

// ---- summary tables of many elements
// --------------------------------------------------

/// `mat3` (ID, mean, sd per row) with the quantile, mode, cdf and kld columns
/// of the folder `base` beside it, in summary order: (matrix, column names).
std::pair<py::object, py::object> summary_matrix(const Call &c, const py::object &base,
                                                 const py::object &mat3,
                                                 py::ssize_t n) {
    py::list pieces, names = str_list({"ID", "mean", "sd"});
    pieces.append(mat3);
    py::int_ rows(n);
    auto levels = [&](const char *file, const char *suffix) {
        py::object got = c.ns("_read_quantcdf_block")(join(c, base, file), rows);
        if (got.is_none())
            return;
        auto [values, labels] = unpack_pair(got);
        pieces.append(values);
        for (py::handle label : labels)
            names.append(concat(label, suffix));
    };
    auto column = [&](const char *reader, const char *file, const char *name) {
        py::object got = c.ns(reader)(join(c, base, file), rows);
        if (!got.is_none()) {
            pieces.append(got);
            names.append(name);
        }
    };
    levels("quantiles.dat", "quant");
    column("_read_mode_block", "mode.dat", "mode");
    levels("cdf.dat", "cdf");
    column("_read_kld_column", "symmetric-kld.dat", "kld");
    py::object mat =
        pieces.size() == 1 ? mat3 : c.ns("np").attr("column_stack")(pieces);
    return unpack_pair(c.ns("_ensure_quant_mode_columns")(mat, names));
}

/// NaN rows, as many as the first line of `base`/"N" gives: the table of a
/// block whose summary was not written. No rows when the file is missing, has
/// no lines, does not start with a number, or gives a negative count or one
/// of more NaN values than a reader makes up for a stated size.
py::array_t<double> nan_rows_of_n(const Call &c, const py::object &base) {
    std::optional<py::array_t<double>> rows;
    try_optional([&] {
        py::object line = first_line(c, join(c, base, "N"), "0");
        py::object whole =
            steal(PyNumber_Long(steal(PyNumber_Float(line.ptr())).ptr()));
        const py::ssize_t n = PyLong_AsSsize_t(whole.ptr());
        if (n == -1 && PyErr_Occurred())
            throw py::error_already_set();
        if (n > 0 && n <= kMaxFill / 3)
            rows = new_f64({n, 3});
    });
    if (!rows)
        rows = new_f64({0, 3});
    std::fill(rows->mutable_data(), rows->mutable_data() + rows->size(), kNaN);
    return *rows;
}

py::object rows_of(const py::object &mat) { return mat.attr("shape")[py::int_(0)]; }

// ---- fixed effects
// ----------------------------------------------------------------------

/// The decoded file of one fixed effect as a float64 table of `width` columns
/// (at least `width` when `at_least`); nothing when the file gave nothing or
/// no such table (several blocks side by side where one was expected).
std::optional<ContiguousF64> decoded_table(const py::object &decoded, py::ssize_t width,
                                           bool at_least = false) {
    if (decoded.is_none() || !truth(decoded.attr("size")))
        return std::nullopt;
    ContiguousF64 a = contiguous_f64(decoded);
    if (a.ndim() != 2 || a.shape(0) == 0 || a.shape(1) < width ||
        (!at_least && a.shape(1) != width))
        return std::nullopt;
    return a;
}

/// The column order of the fixed-effects table: mean, sd, the quantiles and
/// cdf levels by probability with mode between them, kld, then the rest.
py::list fixed_column_order(const py::list &seen) {
    py::list out;
    std::vector<bool> placed(seen.size(), false);
    auto take = [&](Py_ssize_t k) {
        out.append(seen[k]);
        placed[k] = true;
    };
    auto take_named = [&](const char *name) {
        for (size_t k = 0; k < seen.size(); ++k)
            if (!placed[k] && py::str(name).equal(seen[k]))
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
    for (size_t k = 0; k < seen.size(); ++k)
        if (!placed[k])
            take(static_cast<Py_ssize_t>(k));
    return out;
}

/// One fixed effect's row: mean and sd, quantiles (else from mean and sd),
/// mode (else the mean), cdf levels and kld.
void read_fixed_row(const Call &c, const py::object &base, LabelledRows &table) {
    table.start_row();
    py::object fmt = c.ns("_fmt_prob");
    double mean = kNaN, sd = kNaN;
    py::object summary_path = join(c, base, "summary.dat");
    if (!path_missing(c, summary_path)) {
        py::object v = c.ns("_read_float64_auto")(summary_path);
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
            decode_file(c, join(c, base, file), "omba_interpret_vector"), 2);
        if (!pairs)
            return false;
        const double *p = pairs->data();
        for (py::ssize_t j = 0; j < pairs->shape(0); ++j)
            table.set(concat(fmt(py::float_(p[2 * j])), suffix), p[2 * j + 1]);
        return true;
    };
    if (!level_columns("quantiles.dat", "quant") && std::isfinite(mean) &&
        std::isfinite(sd)) {
        py::object z = c.ns("_Z_FALLBACK");
        py::float_ m(mean), s(sd);
        auto at = [&](double p) {
            py::object step =
                steal(PyNumber_Multiply(py::object(z[py::float_(p)]).ptr(), s.ptr()));
            return steal(
                PyNumber_Float(steal(PyNumber_Add(m.ptr(), step.ptr())).ptr()));
        };
        table.set(py::str("0.025quant"), at(0.025).cast<double>());
        table.set(py::str("0.5quant"), mean);
        table.set(py::str("0.975quant"), at(0.975).cast<double>());
    }

    auto mode = decoded_table(
        decode_file(c, join(c, base, "mode.dat"), "omba_interpret_vector"), 2, true);
    if (mode)
        table.set(py::str("mode"), mode->data()[1]);
    else if (std::isfinite(mean))
        table.set(py::str("mode"), mean);

    level_columns("cdf.dat", "cdf");

    double kld = kNaN;
    py::object k = c.ns("_read_float64_auto")(join(c, base, "symmetric-kld.dat"));
    if (!k.is_none()) {
        py::array_t<double> flat = as_flat_f64(c.module(), k);
        // An odd count is no list of pairs: the file is damaged.
        if (flat.size() >= 2 && flat.size() % 2 == 0)
            kld = flat.data()[1];
    }
    table.set(py::str("kld"), kld);
}

py::object collect_fixed(Call &c) {
    const py::object &dir = c.arg("results_dir");
    py::list selected;
    bool intercept = false;
    py::str prefix("fixed.effect"), intercept_name("intercept");
    for (py::handle name : sorted_entries(c, dir)) {
        if (has_prefix(name, prefix))
            selected.append(name);
        intercept = intercept || intercept_name.equal(name);
    }
    if (intercept)
        selected.append(intercept_name);
    py::dict out;
    if (selected.empty()) {
        for (const char *key : {"names.fixed", "summary.fixed", "marginals.fixed"})
            out[key] = py::none();
        return out;
    }

    LabelledRows table;
    XyFrames frames(c);
    py::dict marginals;
    UniqueKeys keys(marginals);
    for (py::handle entry : selected) {
        py::object base = join(c, dir, entry);
        py::object name = first_line(c, join(c, base, "TAG"), "NameMissing");
        table.names.append(name);
        read_fixed_row(c, base, table);

        py::object M = decode_file(c, join(c, base, "marginal-densities.dat"),
                                   "omba_interpret_vector");
        if (M.is_none() || !truth(M.attr("size"))) {
            auto placeholder = new_f64({3, 2});
            std::fill(placeholder.mutable_data(), placeholder.mutable_data() + 6, kNaN);
            M = std::move(placeholder);
        }
        marginals[keys(name)] = frames(M, 1);
    }

    py::list order = fixed_column_order(table.labels());
    py::object summary = c.ns("pd").attr("DataFrame")(table.values(order),
                                                      py::arg("index") = table.names,
                                                      py::arg("columns") = order);
    out["names.fixed"] = table.names;
    out["summary.fixed"] = summary;
    out["marginals.fixed"] = marginals;
    return out;
}

// ---- linear combinations
// ------------------------------------------------------------------

/// The combination names of "NAMES" without a leading "lincomb.", the first
/// `n` of them; None for a missing file, the empty list for one without lines.
py::object lincomb_names(const Call &c, const py::object &base, py::ssize_t n) {
    py::object lines = c.ns("_read_lines")(join(c, base, "NAMES"));
    if (lines.is_none() || !truth(lines))
        return lines;
    py::str prefix("lincomb.");
    const Py_ssize_t cut = PyUnicode_GetLength(prefix.ptr());
    py::list out;
    for (py::handle line : lines) {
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
    const char *kind = derived ? ".derived" : "";
    const std::string keys[] = {std::string("summary.lincomb") + kind,
                                std::string("marginals.lincomb") + kind,
                                std::string("size.lincomb") + kind};
    py::str prefix("lincomb"), derived_mark("derived.all");
    py::object chosen;
    for (py::handle name : sorted_entries(c, dir)) {
        if (!has_prefix(name, prefix))
            continue;
        const int has_mark = PySequence_Contains(name.ptr(), derived_mark.ptr());
        if (has_mark < 0)
            throw py::error_already_set();
        if ((has_mark == 1) == derived) {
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
    py::object frame = c.ns("pd").attr("DataFrame");
    py::object v = c.ns("omba_read_binary_file")(join(c, base, "summary.dat"));
    py::object summary, names = py::none();
    if (v.is_none() || !truth(v.attr("size"))) {
        summary = frame(nan_rows_of_n(c, base),
                        py::arg("columns") = str_list({"mean", "sd", "kld"}));
    } else {
        py::object mat3 = c.ns("_reshape_matrix_rowwise")(v, 3);
        const auto n = rows_of(mat3).cast<py::ssize_t>();
        auto [mat, columns] = summary_matrix(c, base, mat3, n);
        names = lincomb_names(c, base, n);
        summary = frame(mat, py::arg("columns") = columns);
        if (!names.is_none() && py::len(names) == py::len(summary))
            summary.attr("index") = names;
    }
    v = py::none();
    XyFrames frames(c);
    out[keys[0].c_str()] = summary;
    out[keys[1].c_str()] = marginal_tables(c, frames, base, names);
    out[keys[2].c_str()] = c.ns("_collect_size")(base);
    return out;
}

// ---- random effects and SPDE blocks
// ----------------------------------------------------------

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
        py::object frame = c.ns("pd").attr("DataFrame");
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
    py::object v = c.ns("omba_read_binary_file")(summary_path);
    if (!v.is_none() && truth(v.attr("size"))) {
        py::object mat3 = c.ns("_reshape_matrix_rowwise")(v, 3);
        const auto n = rows_of(mat3).cast<py::ssize_t>();
        auto [mat, columns] = summary_matrix(c, base, mat3, n);
        py::object ids = c.ns("_read_lines")(join(c, base, "id-names.dat"));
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
    for (py::handle name : selected) {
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
        sizes[key] = c.ns("_collect_size")(base);
    }
    out[keys[0]] = models;
    out[keys[1]] = summaries;
    out[keys[2]] = any_marginals ? py::object(marginals) : py::none();
    out[keys[3]] = sizes;
    return out;
}

/// `_collect_random_like` for `prefix`, its four results under the keys of `name`.
py::object renamed_blocks(Call &c, const char *prefix, const char *name) {
    py::object got = c.ns("_collect_random_like")(c.arg("results_dir"), prefix);
    py::object get = got.attr("get");
    py::dict out;
    for (const char *part : {"model.", "summary.", "marginals.", "size."})
        out[(std::string(part) + name).c_str()] = get(std::string(part) + prefix);
    return out;
}

} // namespace

py::object UniqueKeys::operator()(const py::object &name) {
    if (!d_.contains(name))
        return name;
    // Where the last search for this name stopped: many repeats of one name
    // stay linear.
    py::ssize_t k = next_.contains(name) ? next_[name].cast<py::ssize_t>() : 1;
    py::object key;
    do {
        key = steal(PyUnicode_FromFormat("%S.%zd", name.ptr(), k++));
    } while (d_.contains(key));
    next_[name] = py::int_(k);
    return key;
}

py::object first_line(const Call &c, const py::object &path, const char *fallback) {
    py::object lines = c.ns("_read_lines")(path);
    if (lines.is_none() || !truth(lines))
        return py::str(fallback);
    return lines[py::int_(0)];
}

py::object unless_malformed(const std::function<py::object()> &read) {
    try {
        return read();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_ValueError) && !e.matches(PyExc_OverflowError))
            throw;
        return py::none();
    }
}

py::object decode_file(const Call &c, const py::object &path, const char *decoder) {
    return unless_malformed(
        [&] { return c.ns(decoder)(c.ns("omba_read_binary_file")(path)); });
}

std::pair<py::object, py::object> unpack_pair(const py::object &pair) {
    py::tuple items = steal(PySequence_Tuple(pair.ptr()));
    if (items.size() > 2)
        raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (items.size() < 2)
        raise_format(PyExc_ValueError,
                     "not enough values to unpack (expected 2, got %zd)",
                     static_cast<Py_ssize_t>(items.size()));
    return {items[0], items[1]};
}

void LabelledRows::set(const py::object &column, double value) {
    py::object at = py::reinterpret_borrow<py::object>(
        PyDict_GetItemWithError(columns.ptr(), column.ptr()));
    if (!at) {
        if (PyErr_Occurred())
            throw py::error_already_set();
        at = py::int_(columns.size());
        columns[column] = at;
    }
    const auto k = at.cast<py::ssize_t>();
    auto &row = rows.back();
    for (auto &cell : row)
        if (cell.first == k) {
            cell.second = value; // a label given twice: the later value
            return;
        }
    row.emplace_back(k, value);
}

py::list LabelledRows::labels() const {
    py::list out;
    for (auto item : columns)
        out.append(item.first);
    return out;
}

py::array_t<double> LabelledRows::values(const py::list &order) const {
    const auto width = static_cast<py::ssize_t>(order.size());
    std::vector<py::ssize_t> column_at(width);
    for (py::ssize_t j = 0; j < width; ++j)
        column_at[columns[order[j]].cast<py::ssize_t>()] = j;
    const auto height = static_cast<py::ssize_t>(rows.size());
    auto out = new_f64({height, width});
    double *v = out.mutable_data();
    std::fill(v, v + height * width, kNaN);
    for (py::ssize_t i = 0; i < height; ++i)
        for (const auto &[k, value] : rows[i])
            v[i * width + column_at[k]] = value;
    return out;
}

void register_fixed_random(Table &t) {
    const Param results_dir{.name = "results_dir", .annotation = "str"};
    t.add(Def{.name = "_collect_fixed",
              .params = {results_dir},
              .returns = "Dict[str, Any]",
              .body = collect_fixed});
    t.add(Def{.name = "_collect_lincomb",
              .params = {results_dir, {.name = "derived", .annotation = "bool"}},
              .returns = "Dict[str, Any]",
              .body = collect_lincomb});
    t.add(Def{.name = "_collect_random_like",
              .params = {results_dir, {.name = "prefix", .annotation = "str"}},
              .returns = "Dict[str, Any]",
              .body = collect_random_like});
    // Function, directory prefix, and the name its keys carry.
    const std::string forms[][3] = {{"_collect_random", "random.effect", "random"},
                                    {"_collect_spde2_blc", "spde2.blc", "spde2.blc"},
                                    {"_collect_spde3_blc", "spde3.blc", "spde3.blc"}};
    for (const auto &[function, prefix, name] : forms)
        t.add(Def{.name = function,
                  .params = {results_dir},
                  .returns = "Dict[str, Any]",
                  .body = [prefix, name](Call &c) {
                      return renamed_blocks(c, prefix.c_str(), name.c_str());
                  }});
}

} // namespace travex::collect
