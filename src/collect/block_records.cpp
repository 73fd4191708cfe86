// `_collect_size` and `_read_kld_column`: the size record and the kld column of
// one block folder.
#include "collect.hpp"

#include <cmath>

namespace travex::collect {

namespace {

constexpr const char *kSizeKeys[] = {"n", "N", "Ntotal", "ngroup", "nrep"};

/// The size record of the five values, each truncated toward zero.
py::dict size_record(const double (&values)[5]) {
    py::dict record;
    for (size_t k = 0; k < 5; ++k)
        record[kSizeKeys[k]] = steal(PyLong_FromDouble(values[k]));
    return record;
}

/// NaN or not positive: the stored value gives way to its fallback.
bool unset(double x) { return std::isnan(x) || x <= 0; }

py::object collect_size(Call &c) {
    py::object vv =
        c.ns(sym::_read_float64_auto)(join(c, c.arg("dirpath"), "size.dat"));
    const double zeros[5] = {0, 0, 0, 0, 0};
    if (vv.is_none() || !py::object(vv.attr("size")).equal(py::int_(5)))
        return size_record(zeros);
    py::array_t<double> flat = as_flat_f64(c.module(), vv);
    // Five values are read: the count is the array's own, not the `size` that
    // a replaced reader's array may claim.
    if (flat.size() != 5)
        return size_record(zeros);
    double v[5];
    std::copy(flat.data(), flat.data() + 5, v);
    // A count that is no number, negative or infinite makes the record
    // unreadable, as a missing file does: one bad block never stops the
    // collection of the others.
    if (std::isnan(v[0]) || v[0] < 0)
        return size_record(zeros);
    if (unset(v[1]))
        v[1] = v[0];
    if (unset(v[2]))
        v[2] = v[1];
    for (size_t k : {3, 4})
        if (unset(v[k]))
            v[k] = 1;
    for (double x : v)
        if (std::isinf(x))
            return size_record(zeros);
    return size_record(v);
}

py::object read_kld_column(Call &c) {
    py::object vec = c.ns(sym::_read_float64_auto)(c.arg("path"));
    if (vec.is_none())
        return py::none();
    const long long size = py::int_(vec.attr("size")).cast<long long>();
    if (size == 0 || size % 2 != 0)
        return py::none();
    // The second number of each (index, kld) pair, as a view of the values.
    py::object col = vec.attr("reshape")(-1, 2)[py::make_tuple(whole_axis(), 1)];
    const py::object &n_rows = c.arg("n_rows");
    if (py::int_(size / 2).equal(n_rows))
        return col;
    if (size == 2 && c.i64("n_rows") >= 0)
        return c.ns(sym::np).attr("full")(n_rows, col[py::int_(0)],
                                          py::arg("dtype") = type_object(PyFloat_Type));
    return py::none();
}

} // namespace

void register_block_records(Table &t) {
    t.add(Def{.name = sym::_collect_size,
              .params = {{.name = "dirpath", .annotation = "str"}},
              .returns = "Dict[str, int]",
              .body = collect_size});
    t.add(Def{.name = sym::_read_kld_column,
              .params = {{.name = "path", .annotation = "str"},
                         {.name = "n_rows", .annotation = "int"}},
              .returns = "Optional[np.ndarray]",
              .body = read_kld_column});
}

} // namespace travex::collect
