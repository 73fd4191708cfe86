// The helpers the topic files share (see results_files.hpp): paths and
// optional files of a results folder, the collector table, keys and tables.
#include "results_files.hpp"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>

namespace travex::collect {

namespace {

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

} // namespace

// The reduction starts from 0.0.
double nansum(const double *a, py::ssize_t n) { return 0.0 + pairwise(a, n); }

// ---- paths --------------------------------------------------------------------------

bool path_missing(const Call &c, const py::handle &path) {
    return !c.ns(sym::os).attr("path").attr("exists")(path).cast<bool>();
}

py::object join(const Call &c, const py::handle &dir, const py::handle &name) {
    return c.ns(sym::os).attr("path").attr("join")(dir, name);
}
py::object join(const Call &c, const py::handle &dir, const char *name) {
    return join(c, dir, py::str(name));
}

bool is_dir(const Call &c, const py::handle &path) {
    return truth(c.ns(sym::os).attr("path").attr("isdir")(path));
}

bool is_regular_file(const Call &c, const py::handle &path) {
    return truth(c.ns(sym::os).attr("path").attr("isfile")(path));
}

// ---- files --------------------------------------------------------------------------

py::object open_unbuffered(const py::object &path) {
    // Unbuffered: large reads go straight into the bytes returned.
    return py::module_::import("io").attr("open")(path, "rb", py::arg("buffering") = 0);
}

py::object closing(const py::object &resource,
                   const std::function<py::object()> &body) {
    py::object result;
    try {
        result = body();
    } catch (...) {
        try_optional([&] { resource.attr("close")(); });
        throw;
    }
    resource.attr("close")();
    return result;
}

long long bytes_left(const py::object &f) {
    long long left = -1;
    try_optional([&] {
        int fd = f.attr("fileno")().cast<int>();
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return;
        long long pos = f.attr("tell")().cast<long long>();
        left = std::max(0LL, static_cast<long long>(st.st_size) - pos);
    });
    return left;
}

py::object first_line(const Call &c, const py::object &path, const char *fallback) {
    py::object lines = c.ns(sym::_read_lines)(path);
    if (lines.is_none() || !truth(lines))
        return py::str(fallback);
    return lines[py::int_(0)];
}

std::optional<py::array_t<double>> float64_values(const Call &c,
                                                  const py::object &path) {
    py::object v = c.ns(sym::_read_float64_auto)(path);
    if (v.is_none())
        return std::nullopt;
    py::array_t<double> flat = as_flat_f64(c.module(), v);
    if (flat.size() == 0)
        return std::nullopt;
    return flat;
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
        [&] { return c.ns(decoder)(c.ns(sym::omba_read_binary_file)(path)); });
}

// ---- the collector table ------------------------------------------------------------

void add_collectors(Table &t, std::initializer_list<Collector> collectors) {
    for (const Collector &one : collectors)
        t.add(Def{.name = one.name,
                  .params = {{.name = "results_dir", .annotation = "str"}},
                  .returns = one.returns,
                  .body = one.body});
}

// ---- keys and tables ----------------------------------------------------------------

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

} // namespace travex::collect
