// The effect collectors' shared parts (see effect_tables.hpp): entries of a
// results folder, marginal tables of decoded blocks, summary matrices.
#include "effect_tables.hpp"

#include <algorithm>

namespace travex::collect {

// ---- names and files of a results folder ----------------------------------------

py::tuple sorted_entries(const Call &c, const py::object &dir) {
    return snapshot(sorted_list(c.ns(sym::os).attr("listdir")(dir)));
}

bool has_prefix(const py::handle &name, const py::handle &prefix) {
    const Py_ssize_t r =
        PyUnicode_Tailmatch(name.ptr(), prefix.ptr(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0)
        throw py::error_already_set();
    return r == 1;
}

py::list new_list(const py::handle &items) {
    py::object out = steal(PySequence_List(items.ptr()));
    return py::reinterpret_borrow<py::list>(out);
}

py::object concat(const py::handle &a, const char *b) {
    return steal(PyNumber_Add(a.ptr(), py::str(b).ptr()));
}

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

py::object XyFrames::operator()(const py::handle &block, Py_ssize_t known_refs) {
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

bool XyFrames::sole_pairs(const py::handle &block, Py_ssize_t known_refs) const {
    if (Py_TYPE(block.ptr()) != reinterpret_cast<PyTypeObject *>(ndarray_.ptr()) ||
        Py_REFCNT(block.ptr()) != known_refs)
        return false;
    py::array a = py::reinterpret_borrow<py::array>(block);
    return a.ndim() == 2 && a.shape(1) == 2 &&
           a.dtype().equal(py::dtype::of<double>()) &&
           (a.flags() & py::array::c_style) && a.writeable() && a.owndata() &&
           !a.base();
}

void XyFrames::prepare() {
    py::object pd = c_.ns(sym::pd);
    ndarray_ = c_.ns(sym::np).attr("ndarray");
    frame_ = pd.attr("DataFrame");
    range_ = pd.attr("RangeIndex");
    columns_ = pd.attr("Index")(str_list({"x", "y"}));
    placement_ = c_.ns(sym::np).attr("arange")(2);
    placement_.attr("setflags")(py::arg("write") = false);
    // The block-level constructor skips the checks and inference that the
    // DataFrame constructor repeats for every table; older pandas lack it.
    py::object api = attr_or(pd, "api", py::none());
    py::object internals = attr_or(api, "internals", py::none());
    from_blocks_ = attr_or(internals, "create_dataframe_from_blocks", py::none());
}

/// The marginal tables of the blocks of `base`/"marginal-densities.dat", keyed
/// by `names` when it is a list of at least as many names as blocks, else by
/// index.1, index.2, ...; None when the file is missing, damaged or holds no
/// block.
py::object marginal_tables(const Call &c, XyFrames &frames, const py::object &base,
                           const py::object &names) {
    py::object blocks = decode_file(c, join(c, base, "marginal-densities.dat"),
                                    sym::omba_interpret_vector_list);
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
    // Fetched afresh by index: see src/README.md, loops that run Python code. A
    // list that shrinks stops the loop as it would stop a Python `for`.
    for (py::ssize_t k = 0; k < count && k < PyList_GET_SIZE(items.ptr()); ++k) {
        py::object block =
            py::reinterpret_borrow<py::object>(PyList_GET_ITEM(items.ptr(), k));
        py::object key = keys(labels[k]);
        out[key] = frames(block, sole ? 2 : 0);
    }
    return out;
}

// ---- summary tables of many elements ------------------------------------------------

/// `mat3` (ID, mean, sd per row) with the quantile, mode, cdf and kld columns
/// of the folder `base` beside it, in summary order: (matrix, column names).
std::pair<py::object, py::object> summary_matrix(const Call &c, const py::object &base,
                                                 const py::object &mat3,
                                                 py::ssize_t n) {
    py::list pieces, names = str_list({"ID", "mean", "sd"});
    pieces.append(mat3);
    py::int_ rows(n);
    auto levels = [&](const char *file, const char *suffix) {
        py::object got = c.ns(sym::_read_quantcdf_block)(join(c, base, file), rows);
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
    column(sym::_read_mode_block, "mode.dat", "mode");
    levels("cdf.dat", "cdf");
    column(sym::_read_kld_column, "symmetric-kld.dat", "kld");
    py::object mat =
        pieces.size() == 1 ? mat3 : c.ns(sym::np).attr("column_stack")(pieces);
    return unpack_pair(c.ns(sym::_ensure_quant_mode_columns)(mat, names));
}

/// NaN rows, as many as the first line of `base`/"N" gives: the table of a
/// block whose summary was not written. No rows when the file is missing, has
/// no lines, does not start with a number, or gives a negative count or one
/// of more NaN values than a reader makes up for a stated size.
py::array_t<double> nan_rows_of_n(const Call &c, const py::object &base) {
    std::optional<py::array_t<double>> rows;
    try_optional([&] {
        py::object line = first_line(c, join(c, base, "N"), "0");
        py::object whole = int_of(float_of(line));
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

} // namespace travex::collect
