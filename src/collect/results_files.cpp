// The helpers the topic files share (see results_files.hpp): paths and
// optional files of a results folder, the collector table, keys and tables,
// probability labels and their order, sparse matrices and their dense form,
// and the deviance residuals' own entry of the results dict.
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
    // NaN counts as 0 in every branch, which is what makes the sum match nansum.
    auto v = [](double x) { return std::isnan(x) ? 0.0 : x; };
    if (n < 8) {
        // Starting from -0.0 keeps an all-negative-zero run negative; nansum's leading 0.0 + then
        // turns an empty or all-zero sum into +0.0.
        double r = -0.0;
        for (py::ssize_t i = 0; i < n; ++i)
            r += v(a[i]);
        return r;
    }
    if (n <= 128) {
        // Lane k sums elements k, k+8, k+16 and so on. For n = 20, the lanes cover elements 0..15
        // and elements 16..19 are added one by one after the lanes are combined.
        double r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = v(a[k]);
        py::ssize_t i = 8;
        for (; i < n - n % 8; i += 8)
            for (int k = 0; k < 8; ++k)
                r[k] += v(a[i + k]);
        // The lanes are combined in this fixed tree; another grouping would round differently and
        // lose bit equality with numpy.
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i)
            res += v(a[i]);
        return res;
    }
    py::ssize_t half = n / 2;
    // The split point is rounded down to a multiple of 8. For n = 300, half 150 becomes 144, and
    // the halves are 144 and 156 values, each split again since both exceed 128.
    half -= half % 8;
    return pairwise(a, half) + pairwise(a + half, n - half);
}

} // namespace

// The reduction starts from 0.0.
double nansum(const double *a, py::ssize_t n) { return 0.0 + pairwise(a, n); }

py::object remainder(const py::handle &a, const py::handle &b) {
    // The interpreter's %, so for ints the result takes the divisor's sign, and numpy scalars or
    // arrays apply their own rules.
    return steal(PyNumber_Remainder(a.ptr(), b.ptr()));
}

std::string prob_label(double p) { return spell(p, 'g', 6); }

// ---- paths --------------------------------------------------------------------------

bool path_missing(const Call &c, const py::handle &path) {
    // os.path.exists is also false for a broken symbolic link, which therefore counts as missing.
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
    // If body() raises, close is attempted through try_cleanup and the original exception is
    // rethrown. After a successful body, an error from close propagates and the result is lost.
    py::object result;
    try {
        result = body();
    } catch (...) {
        try_cleanup([&] { resource.attr("close")(); });
        throw;
    }
    resource.attr("close")();
    return result;
}

long long bytes_left(const py::object &f) {
    // The result stays -1 unless fstat succeeds on a regular file and tell answers. The max keeps
    // a position past the end at 0: for a size of 100 and tell 120, the answer is 0.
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
    // A reader answer of None and an empty line list both give the fallback as a str.
    if (lines.is_none() || !truth(lines))
        return py::str(fallback);
    return lines[py::int_(0)];
}

std::optional<py::array_t<double>> float64_values(const Call &c,
                                                  const py::object &path) {
    py::object v = c.ns(sym::_read_float64_auto)(path);
    if (v.is_none())
        return std::nullopt;
    // An empty flat array is treated like None, so callers never see zero values.
    py::array_t<double> flat = as_flat_f64(c.module(), v);
    if (flat.size() == 0)
        return std::nullopt;
    return flat;
}

py::object unless_malformed(const std::function<py::object()> &read) {
    py::object got = py::none();
    // Only ValueError and OverflowError are turned into None; any other exception from `read`
    // still propagates.
    try_optional_of({PyExc_ValueError, PyExc_OverflowError}, [&] { got = read(); });
    return got;
}

py::object decode_file(const Call &c, const py::object &path, const char *decoder) {
    return unless_malformed(
        [&] { return c.ns(decoder)(c.ns(sym::omba_read_binary_file)(path)); });
}

// ---- the collector table ------------------------------------------------------------

void add_collectors(Table &t, std::initializer_list<Collector> collectors) {
    // Each collector takes the single `results_dir: str` parameter, with its own return
    // annotation.
    for (const Collector &one : collectors)
        t.add(Def{.name = one.name,
                  .params = {{.name = "results_dir", .annotation = "str"}},
                  .returns = one.returns,
                  .body = one.body});
}

// ---- keys and tables ----------------------------------------------------------------

std::pair<py::object, py::object> unpack_pair(const py::object &pair) {
    // The pair is made a tuple first, so any iterable works. The length checks give the same
    // messages as `a, b = pair`.
    py::tuple items = tuple_of(pair);
    if (items.size() > 2)
        raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (items.size() < 2)
        raise_format(PyExc_ValueError,
                     "not enough values to unpack (expected 2, got %zd)",
                     static_cast<Py_ssize_t>(items.size()));
    return {items[0], items[1]};
}

// This does not insert anything. The caller stores the entry under the returned key, and a name
// not yet present is returned unchanged.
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
    // A lookup error raised by the label's hash or comparison is rethrown. Only a true absence
    // makes a new column at the next position.
    py::object at = py::reinterpret_borrow<py::object>(
        PyDict_GetItemWithError(columns.ptr(), column.ptr()));
    if (!at) {
        if (PyErr_Occurred())
            throw py::error_already_set();
        at = py::int_(made_);
        columns[column] = at;
        ++made_;
    }
    const py::ssize_t k = position(at);
    auto &row = rows.back();
    // This is a linear scan of the current row. start_row must have been called first, since
    // rows.back() needs a row.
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

py::ssize_t LabelledRows::position(const py::handle &at) const {
    py::ssize_t k = -1;
    // A stored value that is no int, or that overflows, leaves k at -1 and so raises IndexError
    // like an out-of-range position.
    if (PyLong_Check(at.ptr())) {
        k = PyLong_AsSsize_t(at.ptr());
        if (k == -1 && PyErr_Occurred())
            clear_error_of(PyExc_OverflowError);
    }
    if (k < 0 || k >= made_)
        raise(PyExc_IndexError, "column position out of range");
    return k;
}

py::array_t<double> LabelledRows::values(const py::list &order) const {
    const auto width = static_cast<py::ssize_t>(order.size());
    // Column -1: a position that `order` does not name, whose values stay out.
    std::vector<py::ssize_t> column_at(static_cast<size_t>(made_), -1);
    // A label in `order` that is not a column raises KeyError from the dict lookup. A label named
    // twice maps its position to the later j, so the earlier output column stays NaN.
    for (py::ssize_t j = 0; j < width; ++j)
        column_at[position(columns[order[j]])] = j;
    const auto height = static_cast<py::ssize_t>(rows.size());
    auto out = new_f64({height, width});
    double *v = out.mutable_data();
    std::fill(v, v + height * width, kNaN);
    // For example, with columns {a: 0, b: 1} and order [b, a], column_at is [1, 0], and a row
    // holding (0, 5.0) writes 5.0 into output column 1.
    for (py::ssize_t i = 0; i < height; ++i)
        for (const auto &[k, value] : rows[i])
            if (column_at[k] >= 0)
                v[i * width + column_at[k]] = value;
    return out;
}

// ---- summary column order -----------------------------------------------------------

namespace {

/// `name.endswith(suffix)`, through the name's own method unless it is a str.
bool ends_with(const py::handle &name, const char *suffix) {
    if (PyUnicode_CheckExact(name.ptr())) {
        py::str s(suffix);
        // Direction +1 matches at the end of the whole string, as str.endswith does.
        const Py_ssize_t r =
            PyUnicode_Tailmatch(name.ptr(), s.ptr(), 0, PY_SSIZE_T_MAX, +1);
        if (r < 0)
            throw py::error_already_set();
        return r == 1;
    }
    return truth(name.attr("endswith")(suffix));
}

/// The probability written before a label's suffix: `float(name[:-len(suffix)])`,
/// NaN when that fails. The cut is positional: the suffix is not checked.
py::object prob_from(const py::handle &name, Py_ssize_t suffix_len) {
    py::object key;
    const bool ok = try_optional([&] {
        // Any failure, such as a name shorter than the suffix or text that is no number, leaves ok
        // false and gives NaN. With suffix "q", "0.975q" gives 0.975.
        py::object front = name[py::slice(std::nullopt, -suffix_len, std::nullopt)];
        key = float_of(front);
    });
    return ok ? key : py::float_(NAN);
}

} // namespace

std::vector<Py_ssize_t> sorted_by_prob(const py::list &names, const char *suffix) {
    std::vector<Py_ssize_t> found;
    py::list keys;
    const auto suffix_len = static_cast<Py_ssize_t>(std::strlen(suffix));
    // Fetched afresh by index: see src/README.md, loops that run Python code.
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(names.ptr()); ++k) {
        py::object name = names[k];
        if (ends_with(name, suffix)) {
            found.push_back(k);
            keys.append(prob_from(name, suffix_len));
        }
    }
    py::module_ builtins = py::module_::import("builtins");
    // For example, names [mean, 0.975q, 0.025q] with suffix "q" give found [1, 2] and keys [0.975,
    // 0.025]. The sorted positions [1, 0] become [2, 1].
    py::object positions = builtins.attr("range")(found.size());
    py::object order =
        builtins.attr("sorted")(positions, py::arg("key") = keys.attr("__getitem__"));
    // A replaced builtins.sorted may give any numbers: each is checked.
    std::vector<Py_ssize_t> out;
    for (py::handle i : order) {
        // Numbers too large for Py_ssize_t raise IndexError rather than OverflowError.
        const Py_ssize_t at = PyNumber_AsSsize_t(i.ptr(), PyExc_IndexError);
        if (at == -1 && PyErr_Occurred())
            throw py::error_already_set();
        if (at < 0 || static_cast<size_t>(at) >= found.size())
            raise(PyExc_IndexError, "list index out of range");
        out.push_back(found[static_cast<size_t>(at)]);
    }
    return out;
}

// ---- sparse matrices ----------------------------------------------------------------

py::object coo_matrix(const Call &c, const py::object &shape, const py::object &rows,
                      const py::object &cols, const py::object &data) {
    return c.ns(sym::_scipy_coo)(py::make_tuple(data, py::make_tuple(rows, cols)),
                                 py::arg("shape") = shape);
}

py::dict triplet_dict(const py::object &rows, const py::object &cols,
                      const py::object &data, const py::object &shape) {
    py::dict d;
    d["rows"] = rows;
    d["cols"] = cols;
    d["data"] = data;
    d["shape"] = shape;
    return d;
}

namespace {

using Int32s = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

/// The (rows, columns) of a matrix `shape`; nothing when it is no pair of
/// counts or the dense form would hold more than `max_entries` values.
std::optional<std::pair<py::ssize_t, py::ssize_t>> dense_dims(const py::object &shape,
                                                              long long max_entries) {
    std::optional<std::pair<py::ssize_t, py::ssize_t>> dims;
    // Any failure, including a float that PyNumber_Index refuses, leaves dims empty, because
    // emplace is the last step.
    try_optional([&] {
        py::tuple pair = tuple_of(shape);
        if (pair.size() != 2)
            return;
        const auto rows = steal(PyNumber_Index(pair[0].ptr())).cast<long long>();
        const auto cols = steal(PyNumber_Index(pair[1].ptr())).cast<long long>();
        // Dividing instead of multiplying avoids overflow. With the limit 2^27 and 1000 columns,
        // at most 134217 rows pass. Zero columns allow any row count, since the dense form is then
        // empty.
        if (rows < 0 || cols < 0 || (cols > 0 && rows > max_entries / cols))
            return;
        dims.emplace(static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols));
    });
    return dims;
}

/// A one-dimensional int32 array as it is (contiguous); nothing for any
/// other object.
std::optional<Int32s> int32_vector(const py::handle &obj) {
    if (!py::isinstance<py::array>(obj))
        return std::nullopt;
    auto a = py::reinterpret_borrow<py::array>(obj);
    // Only an int32 dtype is taken; int64 or other index arrays are refused, not cast.
    if (a.ndim() != 1 || !a.dtype().equal(py::dtype::of<int32_t>()))
        return std::nullopt;
    return converted<Int32s>(a);
}

/// The dense form of the triplet dict that `_read_kavlet` gives without
/// scipy; repeated entries add up as in scipy's dense form.
std::optional<ContiguousF64> dense_of_triplets(const Call &c, const py::dict &d,
                                               long long max_entries) {
    for (const char *key : {"rows", "cols", "data", "shape"})
        if (!d.contains(key))
            return std::nullopt;
    auto dims = dense_dims(d["shape"], max_entries);
    std::optional<Int32s> rows = int32_vector(d["rows"]);
    std::optional<Int32s> cols = int32_vector(d["cols"]);
    if (!dims || !rows || !cols)
        return std::nullopt;
    const auto [nrow, ncol] = *dims;
    py::array_t<double> data = as_flat_f64(c.module(), d["data"]);
    const py::ssize_t count = data.size();
    // rows, cols and data must have one length, or the triplets do not line up.
    if (rows->size() != count || cols->size() != count)
        return std::nullopt;
    const int32_t *r = rows->data(), *k = cols->data();
    // Every index is checked before anything is written, so r * ncol + k stays inside the nrow x
    // ncol buffer.
    for (py::ssize_t i = 0; i < count; ++i)
        if (r[i] < 0 || r[i] >= nrow || k[i] < 0 || k[i] >= ncol)
            return std::nullopt;
    auto out = converted<ContiguousF64>(new_f64({nrow, ncol}));
    double *dst = out.mutable_data();
    std::fill(dst, dst + nrow * ncol, 0.0);
    const double *x = data.data();
    for (py::ssize_t i = 0; i < count; ++i)
        dst[r[i] * ncol + k[i]] += x[i];
    return out;
}

} // namespace

bool is_sparse_result(const py::handle &m) {
    // A dict is taken as the triplet form without looking at its keys; densified then checks them.
    return PyDict_Check(m.ptr()) ||
           (!py::isinstance<py::array>(m) && has_attr(m, "toarray"));
}

std::optional<ContiguousF64> densified(const Call &c, const py::object &m,
                                       long long max_entries) {
    if (PyDict_Check(m.ptr()))
        return dense_of_triplets(c, py::reinterpret_borrow<py::dict>(m), max_entries);
    // The stated shape is checked before toarray, so an oversized matrix is refused without being
    // built. The array toarray returns must then have that same shape.
    auto dims = dense_dims(m.attr("shape"), max_entries);
    if (!dims)
        return std::nullopt;
    ContiguousF64 dense = contiguous_f64(m.attr("toarray")());
    if (dense.ndim() != 2 || dense.shape(0) != dims->first ||
        dense.shape(1) != dims->second)
        return std::nullopt;
    return dense;
}

// ---- the results dict ---------------------------------------------------------------

py::dict deviance_residuals(const py::object &dic, const py::object &po) {
    py::dict residuals;
    residuals["deviance.residuals"] = py::none();
    // Both inputs must be present, `po` must hold "po", and `dic` must be non-empty. Otherwise the
    // entry stays None and `dic` is left untouched.
    if (!dic.is_none() && !po.is_none() && contains(po, "po") && truth(dic)) {
        py::str key("residuals.deviance");
        // get() gives None when the key is absent, and the key is deleted only if it is present,
        // so the residuals leave `dic` for their own entry.
        residuals["deviance.residuals"] = dic.attr("get")(key);
        if (contains(dic, key))
            dic.attr("__delitem__")(key);
    }
    return residuals;
}

} // namespace travex::collect
