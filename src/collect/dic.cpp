// `_collect_dic`: the deviance information criterion of a results folder, with
// its per-observation and per-family parts.
#include "collect.hpp"

#include <algorithm>
#include <cmath>

namespace travex::collect {

namespace {

/// A per-observation file of the "dic" folder as flat float64 values: a
/// dense matrix in row order; a sparse one made dense first, its zeros being
/// values too. Nothing when `_read_kavlet` gives None or the sparse matrix
/// cannot be made dense within bounds.
std::optional<Values> per_observation(const Call &c, const py::object &dir,
                                      const char *name) {
    py::object m = c.ns(sym::_read_kavlet)(join(c, dir, name));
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
    py::object m = c.ns(sym::_read_kavlet)(join(c, dir, "family_idx.dat"));
    if (!py::isinstance(m, c.ns(sym::np).attr("ndarray")))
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
    locals[0] =
        elementwise(mean_dev, dev_mean, [](double e, double d) { return 2.0 * e - d; });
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

void register_dic(Table &t) {
    add_collectors(t, {{sym::_collect_dic, "Optional[Dict[str, Any]]", collect_dic}});
}

} // namespace travex::collect
