// `_collect_model_matrix`: the model matrix from one of its kavlet files or
// from its coordinate files (i, j, v).
#include "collect.hpp"

#include <algorithm>
#include <cmath>

namespace travex::collect {

namespace {

// Kavlet files that may hold the matrix, in order of preference.
constexpr const char *kMatrixFiles[] = {"matrix.dat", "model-matrix.dat",
                                        "model.matrix.dat", "X.dat", "A.dat"};
// Indices and dimensions are whole numbers below this (2^63).
constexpr double kIndexBound = 9223372036854775808.0;

/// The whole number of a stored index or dimension, truncated toward zero;
/// nothing for a value that is no number or out of range, or below zero
/// (where -0.5 still counts as 0, as int() has it).
std::optional<int64_t> whole(double x) {
    if (!std::isfinite(x) || x <= -1.0 || x >= kIndexBound)
        return std::nullopt;
    return static_cast<int64_t>(std::trunc(x));
}

/// An index file as int64 values (truncated toward zero); nothing when it is
/// missing or unreadable, or holds a value that is no index.
std::optional<py::array_t<int64_t>> indices(const Call &c, const py::object &path) {
    py::object got = c.ns(sym::_read_float64_auto)(path);
    if (got.is_none())
        return std::nullopt;
    py::array_t<double> v = as_flat_f64(c.module(), got);
    py::array_t<int64_t> out(v.size());
    int64_t *dst = out.mutable_data();
    for (py::ssize_t k = 0; k < v.size(); ++k) {
        std::optional<int64_t> i = whole(v.data()[k]);
        if (!i)
            return std::nullopt;
        dst[k] = *i;
    }
    return out;
}

/// The largest index + 1, nothing for no index.
std::optional<int64_t> extent(const py::array_t<int64_t> &idx) {
    if (idx.size() == 0)
        return std::nullopt;
    return *std::max_element(idx.data(), idx.data() + idx.size()) + 1;
}

/// Every index below `bound` (none is negative).
bool within(const py::array_t<int64_t> &idx, int64_t bound) {
    return std::all_of(idx.data(), idx.data() + idx.size(),
                       [bound](int64_t i) { return i < bound; });
}

/// The matrix of the coordinate files, or None. A shape is taken from
/// "dim.dat" when it holds two dimensions, else from the largest indices; an
/// entry outside that shape, a damaged file or files of different lengths
/// give no matrix rather than a matrix that misplaces entries.
py::object from_coordinates(const Call &c, const py::object &folder) {
    auto i = indices(c, join(c, folder, "i.dat"));
    auto j = indices(c, join(c, folder, "j.dat"));
    py::object v = c.ns(sym::_read_float64_auto)(join(c, folder, "v.dat"));
    py::object dim = c.ns(sym::_read_float64_auto)(join(c, folder, "dim.dat"));
    if (!i || !j || v.is_none())
        return py::none();
    py::array_t<double> values = as_flat_f64(c.module(), v);
    if (i->size() != j->size() || j->size() != values.size())
        return py::none();
    std::optional<int64_t> rows, cols;
    py::array_t<double> d = dim.is_none() ? new_f64({0}) : as_flat_f64(c.module(), dim);
    if (d.size() >= 2) {
        rows = whole(d.data()[0]);
        cols = whole(d.data()[1]);
    } else {
        rows = extent(*i);
        cols = extent(*j);
    }
    if (!rows || !cols || !within(*i, *rows) || !within(*j, *cols))
        return py::none();
    return c.ns(sym::_scipy_or_dict)(py::make_tuple(*rows, *cols), *i, *j, values);
}

py::object collect_model_matrix(Call &c) {
    py::dict out;
    out["model.matrix"] = py::none();
    py::object folder = join(c, c.arg("results_dir"), "model.matrix");
    if (!is_dir(c, folder))
        return out;
    py::object read = c.ns(sym::_read_kavlet);
    for (const char *name : kMatrixFiles) {
        py::object m = read(join(c, folder, name));
        if (!m.is_none()) {
            out["model.matrix"] = m;
            return out;
        }
    }
    out["model.matrix"] = from_coordinates(c, folder);
    return out;
}

} // namespace

void register_model_matrix(Table &t) {
    add_collectors(
        t, {{sym::_collect_model_matrix, "Dict[str, Any]", collect_model_matrix}});
}

} // namespace travex::collect
