// Summary-table helpers: `_to_xy_df`, `_fmt_prob`, `_ensure_quant_mode_columns`
// and `_omba_num`.
#include "collect.hpp"

#include <cmath>
#include <cstdio>
#include <type_traits>

namespace travex::collect {

namespace {

py::object to_xy_df(Call &c) {
    py::object a = c.ns(sym::np).attr("asarray")(c.arg("a"));
    int ndim = a.attr("ndim").cast<int>();
    if (ndim == 1 && !truth(remainder(a.attr("size"), py::int_(2)))) {
        a = a.attr("reshape")(-1, 2);
        ndim = 2;
    }
    py::object frame = c.ns(sym::pd).attr("DataFrame");
    if (ndim == 2 && py::object(a.attr("shape")[py::int_(1)]).equal(py::int_(2))) {
        py::list columns;
        columns.append("x");
        columns.append("y");
        return frame(a, py::arg("columns") = columns);
    }
    return frame(a);
}

py::object fmt_prob(Call &c) { return py::str(prob_label(c.f64("p"))); }

py::object ensure_quant_mode_columns(Call &c) {
    const py::object &names_arg = c.arg("colnames");
    if (!PyList_CheckExact(names_arg.ptr()))
        raise(PyExc_TypeError, msg_arg_type("colnames", "list", names_arg.ptr()));
    py::list names = py::reinterpret_borrow<py::list>(names_arg);
    const std::vector<Py_ssize_t> quant = sorted_by_prob(names, "quant");
    const std::vector<Py_ssize_t> cdf = sorted_by_prob(names, "cdf");

    // Each entry keeps the position it came from, so repeated labels keep
    // their own columns. The single-use labels appear once, from their first
    // position.
    py::list final_names;
    std::vector<Py_ssize_t> positions;
    auto take = [&](Py_ssize_t k) {
        final_names.append(names[k]);
        positions.push_back(k);
    };
    auto take_single = [&](const char *label) {
        py::str s(label);
        const Py_ssize_t k = PySequence_Index(names.ptr(), s.ptr());
        if (k >= 0) {
            final_names.append(s);
            positions.push_back(k);
        } else {
            clear_error_of(PyExc_ValueError);
        }
    };
    take_single("ID");
    take_single("mean");
    take_single("sd");
    for (Py_ssize_t k : quant)
        take(k);
    take_single("mode");
    for (Py_ssize_t k : cdf)
        take(k);
    take_single("kld");
    py::object ordered = steal(PyList_GetSlice(final_names.ptr(), 0, PY_SSIZE_T_MAX));
    // Fetched afresh by index: see src/README.md, loops that run Python code.
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(names.ptr()); ++k)
        if (!contains(ordered, names[k]))
            take(k);

    const py::object &mat = c.arg("mat");
    if (!truth(mat.attr("size")))
        return py::make_tuple(mat, final_names);
    py::array_t<py::ssize_t> idx(static_cast<py::ssize_t>(positions.size()));
    std::copy(positions.begin(), positions.end(), idx.mutable_data());
    return py::make_tuple(mat[py::make_tuple(whole_axis(), idx)], final_names);
}

// ---- row numbers ----------------------------------------------------------------

/// format(v, "03d") of a whole number.
py::str three_digits(long long v) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%03lld", v);
    return py::str(buf, static_cast<size_t>(n));
}

/// `_fmt(int(item))` of one item: None and exact ints pass the first step,
/// other numbers go through int(), anything else is refused.
py::str number_label(const py::handle &item) {
    PyObject *o = item.ptr();
    if (o != Py_None && !PyLong_CheckExact(o) && !PyNumber_Check(o))
        raise(PyExc_TypeError, msg_expected("int", o));
    py::object v = int_of(item);
    // v is an int: the only failure left is a value beyond 64 bits.
    int overflow = 0;
    const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    return overflow ? py::str(format(v, "03d")) : three_digits(x);
}

/// Labels of a one-dimensional integer or float64 array, read in place.
template <typename T> py::list labels_of(const InPlace1D<T> &a) {
    const py::ssize_t n = a.size();
    py::list out(n);
    for (py::ssize_t k = 0; k < n; ++k) {
        const T v = a[k];
        if constexpr (std::is_floating_point_v<T>) {
            // int() truncates toward zero; NaN, infinities and values beyond
            // 64 bits take the interpreter's own conversion and errors.
            if (std::isfinite(v) && std::fabs(v) < 9.2e18)
                out[k] = three_digits(static_cast<long long>(v));
            else
                out[k] = number_label(py::float_(v));
        } else {
            out[k] = three_digits(static_cast<long long>(v));
        }
    }
    return out;
}

py::object omba_num(Call &c) {
    const py::object &x = c.arg("x");
    if (!py::isinstance<py::array>(x))
        return number_label(x);
    if (auto a = InPlace1D<int64_t>::of(x))
        return labels_of(*a);
    if (auto a = InPlace1D<int32_t>::of(x))
        return labels_of(*a);
    if (auto a = InPlace1D<double>::of(x))
        return labels_of(*a);
    py::list out;
    for (py::handle item : x)
        out.append(number_label(item));
    return out;
}

} // namespace

void register_summary_tables(Table &t) {
    t.add(Def{.name = sym::_to_xy_df,
              .params = {{.name = "a", .annotation = "np.ndarray"}},
              .returns = "pd.DataFrame",
              .body = to_xy_df});
    t.add(Def{.name = sym::_fmt_prob,
              .params = {{.name = "p", .annotation = "float"}},
              .returns = "str",
              .body = fmt_prob});
    t.add(Def{.name = sym::_ensure_quant_mode_columns,
              .params = {{.name = "mat", .annotation = "np.ndarray"},
                         {.name = "colnames", .annotation = "List[str]"},
                         {.name = "*_"},
                         {.name = "**__"}},
              .returns = "Tuple[np.ndarray, List[str]]",
              .body = ensure_quant_mode_columns});
    t.add(Def{.name = sym::_omba_num,
              .params = {{.name = "x", .annotation = "int | np.ndarray"}},
              .returns = "str | List[str]",
              .body = omba_num});
}

} // namespace travex::collect
