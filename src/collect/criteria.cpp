// The model criteria of a results folder: `_collect_cpo`, `_collect_gcpo`,
// `_collect_po`, `_collect_waic_from_po` and `_collect_mlik`.
#include "collect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace travex::collect {

namespace {

// The engine counts observations in a C int: a larger count is damage, and
// is never allowed to size an array.
constexpr double kMaxCount = std::numeric_limits<int32_t>::max();

/// A stored count of observations, truncated as int() does; nothing when it
/// is no finite number, below zero or beyond what the engine can count.
std::optional<py::ssize_t> observation_count(double x) {
    if (!std::isfinite(x))
        return std::nullopt;
    const double n = std::trunc(x);
    if (n < 0 || n > kMaxCount)
        return std::nullopt;
    return static_cast<py::ssize_t>(n);
}

// Beyond this every double is a whole number.
constexpr double kWholeFrom = 9007199254740992.0; // 2^53

// ---- files of (position, values...) records ---------------------------------------

/// The records after the count in `v`, `Width` numbers each (a position,
/// then its values), spread over the observations: one array for each of
/// the first `Columns` value columns, NaN where no record names the
/// observation. Nothing when the count is unusable, a record is cut short,
/// or a position is not one of the observations: such a file is unreadable.
/// A count below 1 (0, -0.0, a fraction) leaves no observation, so a file
/// with records after it is unreadable too; so is one whose count asks for
/// far more observations without a record than the file holds values.
template <py::ssize_t Width, py::ssize_t Columns>
std::optional<std::vector<Values>> spread_records(const Values &v) {
    static_assert(Columns < Width);
    const double *x = v.data();
    const py::ssize_t size = v.size();
    const std::optional<py::ssize_t> n = observation_count(x[0]);
    if (!n || (size - 1) % Width != 0 ||
        *n - (size - 1) / Width > std::max<py::ssize_t>(kMaxFill, size))
        return std::nullopt;
    // Every position is checked before anything is allocated or written, so
    // the writes below stay inside the arrays whatever the file holds.
    const auto limit = static_cast<double>(*n);
    for (py::ssize_t i = 1; i < size; i += Width)
        if (!is_position(x[i], limit))
            return std::nullopt;
    std::vector<Values> out;
    double *dst[Columns];
    for (py::ssize_t k = 0; k < Columns; ++k) {
        out.push_back(new_f64({*n}));
        dst[k] = out.back().mutable_data();
    }
    // Every entry below `filled` has been written: the engine gives positions
    // in increasing order, so the NaN of the gaps are written as the records
    // pass and each array is written once; a position already passed just
    // takes its new value, so one named twice keeps its last record.
    py::ssize_t filled = 0;
    for (py::ssize_t i = 1; i < size; i += Width) {
        const auto at = static_cast<py::ssize_t>(x[i]);
        if (at > filled)
            for (py::ssize_t k = 0; k < Columns; ++k)
                std::fill(dst[k] + filled, dst[k] + at, kNaN);
        filled = std::max(filled, at + 1);
        for (py::ssize_t k = 0; k < Columns; ++k)
            dst[k][at] = x[i + 1 + k];
    }
    for (py::ssize_t k = 0; k < Columns; ++k)
        std::fill(dst[k] + filled, dst[k] + *n, kNaN);
    return out;
}

/// `spread_records` of the file at `path`; nothing when it is missing, holds
/// no values or cannot be read.
template <py::ssize_t Width, py::ssize_t Columns>
std::optional<std::vector<Values>> spread_file(const Call &c, const py::object &path) {
    std::optional<Values> v = float64_values(c, path);
    if (!v)
        return std::nullopt;
    return spread_records<Width, Columns>(*v);
}

py::object collect_cpo(Call &c) {
    py::object dir = join(c, c.arg("results_dir"), "cpo");
    const bool present = is_dir(c, dir);
    py::dict out;
    for (const char *key : {"cpo", "pit", "failure"}) {
        py::object value = py::none();
        if (present) {
            py::object path = join(c, dir, py::str(std::string(key) + ".dat"));
            if (auto got = spread_file<2, 1>(c, path))
                value = (*got)[0];
        }
        out[key] = value;
    }
    return out;
}

/// The ordinates (and with `Columns` 2 the contributions) of the (position,
/// ordinate, contribution) records of "po"/"po.dat"; nothing without a
/// readable file.
template <py::ssize_t Columns>
std::optional<std::vector<Values>> po_columns(const Call &c) {
    py::object dir = join(c, c.arg("results_dir"), "po");
    if (!is_dir(c, dir))
        return std::nullopt;
    return spread_file<3, Columns>(c, join(c, dir, "po.dat"));
}

py::object collect_po(Call &c) {
    py::dict out;
    out["po"] = py::none();
    if (auto got = po_columns<1>(c)) {
        py::dict inner;
        inner["po"] = (*got)[0];
        out["po"] = inner;
    }
    return out;
}

/// The natural logarithm of each positive value, NaN elsewhere. numpy's own
/// log makes the values, so they match numpy's to the bit; every other entry
/// goes to it as 1, which raises no floating-point warning.
Values log_of_positive(const Call &c, const Values &x) {
    const py::ssize_t n = x.size();
    Values out = new_f64({n});
    const double *src = x.data();
    double *dst = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i)
        dst[i] = src[i] > 0 ? src[i] : 1.0;
    ContiguousF64 logs =
        contiguous_f64(c.ns(sym::np).attr("log")(out, py::arg("out") = out));
    if (logs.ndim() != 1 || logs.shape(0) != n)
        raise(PyExc_ValueError, "log gave no array of the values' shape");
    const double *l = logs.data();
    for (py::ssize_t i = 0; i < n; ++i)
        dst[i] = src[i] > 0 ? l[i] : kNaN;
    return out;
}

py::object collect_waic_from_po(Call &c) {
    std::optional<std::vector<Values>> got = po_columns<2>(c);
    if (!got)
        return py::none();
    const Values &po = (*got)[0], &contribution = (*got)[1];
    const py::ssize_t n = po.size();
    Values logs = log_of_positive(c, po);
    Values local = new_f64({n});
    const double *l = logs.data(), *p = contribution.data();
    double *w = local.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i)
        w[i] = -2.0 * (l[i] - p[i]);
    const double p_eff = nansum(p, n);
    py::dict out;
    out["waic"] = py::float_(-2.0 * (nansum(l, n) - p_eff));
    out["p.eff"] = py::float_(p_eff);
    out["local.waic"] = local;
    out["local.p.eff"] = contribution;
    return out;
}

// ---- grouped ordinates ------------------------------------------------------------

py::object slice(const py::object &a, py::ssize_t start, py::ssize_t stop) {
    return steal(PySequence_GetSlice(a.ptr(), start, stop));
}

py::dict gcpo_record(const py::object &gcpo, const py::object &kld,
                     const py::object &mean, const py::object &sd,
                     const py::object &groups) {
    py::dict out;
    out["gcpo"] = gcpo;
    out["kld"] = kld;
    out["mean"] = mean;
    out["sd"] = sd;
    out["groups"] = groups;
    return out;
}

py::dict group_entry(const py::object &idx, const py::object &corr) {
    py::dict out;
    out["idx"] = idx;
    out["corr"] = corr;
    return out;
}

/// The group records from `off` on: for each, its size m, then m indices and
/// m correlations (nothing more when m <= 0). The arrays are slices of
/// `rest`. Nothing when a size is no number, a record is cut short or an
/// index is not one of the `n` observations: the file is then unreadable.
std::optional<py::list> gcpo_groups(const py::object &rest, const double *x,
                                    py::ssize_t size, py::ssize_t off, double n) {
    py::list groups;
    py::object none = py::none();
    const double limit = std::min(n, kWholeFrom);
    while (off < size) {
        const double m = x[off++];
        if (!std::isfinite(m))
            return std::nullopt;
        if (std::trunc(m) <= 0) {
            groups.append(group_entry(none, none));
            continue;
        }
        if (std::trunc(m) > static_cast<double>(size - off) / 2)
            return std::nullopt;
        const auto count = static_cast<py::ssize_t>(m);
        for (py::ssize_t k = off; k < off + count; ++k)
            if (!is_position(x[k], limit))
                return std::nullopt;
        groups.append(group_entry(slice(rest, off, off + count),
                                  slice(rest, off + count, off + 2 * count)));
        off += 2 * count;
    }
    return groups;
}

py::object collect_gcpo(Call &c) {
    py::object none = py::none();
    py::dict missing = gcpo_record(none, none, none, none, none);
    py::object dir = join(c, c.arg("results_dir"), "gcpo");
    if (!is_dir(c, dir))
        return missing;
    std::optional<Values> v = float64_values(c, join(c, dir, "gcpo.dat"));
    if (!v)
        return missing;
    const double first = v->data()[0];
    // No array is sized by this count, so only a count that is no number or
    // below zero makes the file unreadable.
    if (!std::isfinite(first) || std::trunc(first) < 0)
        return missing;
    const double n = std::trunc(first);
    py::object rest = slice(*v, 1, v->size());
    const py::ssize_t size = v->size() - 1;
    // Slice bounds as Python's slicing clamps them to the values there are.
    auto bound = [&](double k) {
        return k * n >= static_cast<double>(size) ? size
                                                  : static_cast<py::ssize_t>(k * n);
    };
    std::optional<py::list> groups =
        gcpo_groups(rest, v->data() + 1, size, bound(4), n);
    if (!groups)
        return missing;
    return gcpo_record(slice(rest, 0, bound(1)), slice(rest, bound(1), bound(2)),
                       slice(rest, bound(2), bound(3)), slice(rest, bound(3), bound(4)),
                       *groups);
}

// ---- marginal likelihood ------------------------------------------------------------

py::object collect_mlik(Call &c) {
    py::dict out;
    out["mlik"] = py::none();
    py::object dir = join(c, c.arg("results_dir"), "marginal-likelihood");
    if (!is_dir(c, dir))
        return out;
    std::optional<py::array_t<double>> v =
        float64_values(c, join(c, dir, "marginal-likelihood.dat"));
    if (!v || v->size() < 2)
        return out;
    py::list values, labels;
    values.append(py::float_(v->data()[0]));
    values.append(py::float_(v->data()[1]));
    labels.append("log marginal-likelihood (integration)");
    labels.append("log marginal-likelihood (Gaussian)");
    py::object float_type = type_object(PyFloat_Type);
    out["mlik"] = c.ns(sym::pd).attr("Series")(values, py::arg("index") = labels,
                                               py::arg("dtype") = float_type);
    return out;
}

} // namespace

void register_criteria(Table &t) {
    add_collectors(t, {{sym::_collect_cpo, "Dict[str, Any]", collect_cpo},
                       {sym::_collect_gcpo, "Dict[str, Any]", collect_gcpo},
                       {sym::_collect_po, "Dict[str, Any]", collect_po},
                       {sym::_collect_waic_from_po, "Optional[Dict[str, Any]]",
                        collect_waic_from_po},
                       {sym::_collect_mlik, "Dict[str, Any]", collect_mlik}});
}

} // namespace travex::collect
