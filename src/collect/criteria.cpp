#include "collect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace travex::collect {

namespace {

using Values = py::array_t<double>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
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

/// True when `x` names one of `n` observations (n <= 2^53): a whole number
/// in 0..n-1. The range test comes first, so the integer conversion is
/// defined whenever it runs.
bool is_position(double x, double n) {
    return x >= 0 && x < n && static_cast<double>(static_cast<int64_t>(x)) == x;
}

/// The sum numpy's add.reduce takes of `n` values, NaN counted as 0: blocks
/// of up to 128 summed in eight lanes, larger runs split in halves. The same
/// order gives the same bits as numpy's nansum.
double pairwise(const double *a, py::ssize_t n) {
    auto v = [](double x) { return std::isnan(x) ? 0.0 : x; };
    if (n < 8) {
        double r = -0.0;
        for (py::ssize_t i = 0; i < n; ++i)
            r += v(a[i]);
        return r;
    }
    if (n <= 128) {
        double r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = v(a[k]);
        py::ssize_t i = 8;
        for (; i < n - n % 8; i += 8)
            for (int k = 0; k < 8; ++k)
                r[k] += v(a[i + k]);
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i)
            res += v(a[i]);
        return res;
    }
    py::ssize_t half = n / 2;
    half -= half % 8;
    return pairwise(a, half) + pairwise(a + half, n - half);
}

/// numpy.nansum of `n` values (the reduction starts from 0.0).
double nansum(const double *a, py::ssize_t n) { return 0.0 + pairwise(a, n); }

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
        contiguous_f64(c.ns("np").attr("log")(out, py::arg("out") = out));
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

// ---- deviance information criterion ----------------------------------------------

/// A per-observation file of the "dic" folder as flat float64 values: a
/// dense matrix in row order; a sparse one made dense first, its zeros being
/// values too. Nothing when `_read_kavlet` gives None or the sparse matrix
/// cannot be made dense within bounds.
std::optional<Values> per_observation(const Call &c, const py::object &dir,
                                      const char *name) {
    py::object m = c.ns("_read_kavlet")(join(c, dir, name));
    if (m.is_none())
        return std::nullopt;
    if (is_sparse_result(m)) {
        std::optional<ContiguousF64> dense = densified(c, m, kMaxDense);
        if (!dense)
            return std::nullopt;
        m = *dense;
    }
    return as_flat_f64(c.module(), m);
}

/// The 1-based family number of each observation from "family_idx.dat";
/// nothing when the file is missing or sparse, or holds an index that is
/// neither NaN nor a whole number in 0..n-1 (n observations).
std::optional<Values> family_numbers(const Call &c, const py::object &dir) {
    py::object m = c.ns("_read_kavlet")(join(c, dir, "family_idx.dat"));
    if (!py::isinstance(m, c.ns("np").attr("ndarray")))
        return std::nullopt;
    Values idx = as_flat_f64(c.module(), m);
    const py::ssize_t n = idx.size();
    Values out = new_f64({n});
    const double *src = idx.data();
    double *dst = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) {
        if (!std::isnan(src[i]) && !is_position(src[i], static_cast<double>(n)))
            return std::nullopt;
        dst[i] = src[i] + 1.0;
    }
    return out;
}

/// Observations grouped by family: `order` holds the positions of family 1,
/// then of family 2, ..., each in observation order; family j takes
/// order[start[j - 1]] up to order[start[j]].
struct FamilyGroups {
    std::vector<py::ssize_t> start, order;

    FamilyGroups(const double *family, py::ssize_t n, py::ssize_t k)
        : start(k + 1, 0), order() {
        for (py::ssize_t i = 0; i < n; ++i)
            if (!std::isnan(family[i]))
                ++start[static_cast<py::ssize_t>(family[i])];
        for (py::ssize_t j = 1; j <= k; ++j)
            start[j] += start[j - 1];
        order.resize(start[k]);
        std::vector<py::ssize_t> next(start.begin(), start.end() - 1);
        for (py::ssize_t i = 0; i < n; ++i)
            if (!std::isnan(family[i]))
                order[next[static_cast<py::ssize_t>(family[i]) - 1]++] = i;
    }

    /// nansum of `local` over each family's observations, one per family.
    Values sums(const double *local) const {
        const auto k = static_cast<py::ssize_t>(start.size()) - 1;
        Values out = new_f64({k});
        std::vector<double> gathered(order.size());
        for (size_t p = 0; p < order.size(); ++p)
            gathered[p] = local[order[p]];
        for (py::ssize_t j = 0; j < k; ++j)
            out.mutable_data()[j] =
                nansum(gathered.data() + start[j], start[j + 1] - start[j]);
        return out;
    }
};

/// `f(a[i], b[i])` for each observation; nothing unless both files were read
/// and hold the same number of observations.
template <class F>
std::optional<Values> elementwise(const std::optional<Values> &a,
                                      const std::optional<Values> &b, F f) {
    if (!a || !b || a->size() != b->size())
        return std::nullopt;
    const py::ssize_t n = a->size();
    Values out = new_f64({n});
    const double *x = a->data(), *y = b->data();
    double *dst = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i)
        dst[i] = f(x[i], y[i]);
    return out;
}

/// The sums per family of the local arrays there are (zeros for one that is
/// missing); nothing when no family number is given or a local array covers
/// other observations than the family file.
void add_family_sums(py::dict &record, const Values &family,
                     const std::optional<Values> (&locals)[3]) {
    const py::ssize_t n = family.size();
    const double *f = family.data();
    double largest = -1;
    for (py::ssize_t i = 0; i < n; ++i)
        if (!std::isnan(f[i]))
            largest = std::max(largest, f[i]);
    if (largest < 0)
        return;
    for (const auto &local : locals)
        if (local && local->size() != n)
            return;
    const auto k = static_cast<py::ssize_t>(largest);
    FamilyGroups groups(f, n, k);
    const char *keys[] = {"family.dic", "family.dic.sat", "family.p.eff"};
    for (size_t q = 0; q < 3; ++q) {
        if (locals[q]) {
            record[keys[q]] = groups.sums(locals[q]->data());
        } else {
            Values zeros = new_f64({k});
            std::fill(zeros.mutable_data(), zeros.mutable_data() + k, 0.0);
            record[keys[q]] = zeros;
        }
    }
}

py::object collect_dic(Call &c) {
    py::object dir = join(c, c.arg("results_dir"), "dic");
    if (!is_dir(c, dir))
        return py::none();
    std::optional<Values> summary = float64_values(c, join(c, dir, "dic.dat"));
    if (!summary || summary->size() < 4)
        return py::none();
    std::optional<Values> dev_mean = per_observation(c, dir, "deviance_e.dat");
    std::optional<Values> dev_mean_sat = per_observation(c, dir, "deviance_e_sat.dat");
    std::optional<Values> mean_dev = per_observation(c, dir, "e_deviance.dat");
    std::optional<Values> mean_dev_sat = per_observation(c, dir, "e_deviance_sat.dat");
    std::optional<Values> sign = per_observation(c, dir, "sign.dat");

    const double *s = summary->data();
    py::dict record;
    record["dic"] = py::float_(s[3]);
    record["p.eff"] = py::float_(s[2]);
    record["mean.deviance"] = py::float_(s[0]);
    record["deviance.mean"] = py::float_(s[1]);
    if (summary->size() >= 8) {
        record["mean.deviance.sat"] = py::float_(s[4]);
        record["deviance.mean.sat"] = py::float_(s[5]);
        record["dic.sat"] = py::float_(s[7]);
    }
    std::optional<Values> family = family_numbers(c, dir);
    if (family)
        record["family"] = *family;

    std::optional<Values> locals[3]; // dic, saturated dic, effective parameters
    locals[0] = elementwise(mean_dev, dev_mean,
                                [](double e, double d) { return 2.0 * e - d; });
    locals[2] =
        elementwise(mean_dev, dev_mean, [](double e, double d) { return e - d; });
    if (locals[0]) {
        record["local.dic"] = *locals[0];
        record["local.p.eff"] = *locals[2];
    }
    locals[1] = elementwise(mean_dev_sat, dev_mean_sat,
                                [](double e, double d) { return 2.0 * e - d; });
    if (locals[1])
        record["local.dic.sat"] = *locals[1];
    std::optional<Values> residuals =
        elementwise(mean_dev_sat, sign, [](double dev, double sgn) {
            // As numpy's maximum(0, dev) gives it: -0.0 stays -0.0.
            const double clipped = std::isnan(dev) ? 0.0 : (0.0 > dev ? 0.0 : dev);
            const double r = std::sqrt(clipped) * (std::isnan(sgn) ? 0.0 : sgn);
            return std::isnan(dev) ? kNaN : r;
        });
    if (residuals)
        record["residuals.deviance"] = *residuals;
    if (family)
        add_family_sums(record, *family, locals);
    return record;
}

} // namespace

std::optional<py::array_t<double>> float64_values(const Call &c,
                                                   const py::object &path) {
    py::object v = c.ns("_read_float64_auto")(path);
    if (v.is_none())
        return std::nullopt;
    py::array_t<double> flat = as_flat_f64(c.module(), v);
    if (flat.size() == 0)
        return std::nullopt;
    return flat;
}

void add_collectors(Table &t, std::initializer_list<Collector> collectors) {
    for (const Collector &one : collectors)
        t.add(Def{.name = one.name,
                  .params = {{.name = "results_dir", .annotation = "str"}},
                  .returns = one.returns,
                  .body = one.body});
}

void register_criteria(Table &t) {
    add_collectors(t, {{"_collect_dic", "Optional[Dict[str, Any]]", collect_dic},
                       {"_collect_cpo", "Dict[str, Any]", collect_cpo},
                       {"_collect_gcpo", "Dict[str, Any]", collect_gcpo},
                       {"_collect_po", "Dict[str, Any]", collect_po},
                       {"_collect_waic_from_po", "Optional[Dict[str, Any]]",
                        collect_waic_from_po}});
}

} // namespace travex::collect
