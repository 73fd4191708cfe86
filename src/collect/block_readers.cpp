// `_read_quantcdf_block` and `_read_mode_block`: the quantile, cdf and mode
// files of an effect with many elements, read into columns.
#include "collect.hpp"

namespace travex::collect {

namespace {

/// A row-major float64 table whose column 0 holds the levels and whose
/// columns 1, 3, ..., 2n-1 hold the values of the n rows of the effect.
struct LevelTable {
    py::array_t<double> owner;
    const double *data = nullptr;
    py::ssize_t rows = 0, width = 0;
};

/// Reads and decodes a quantiles, cdf or mode file into its level table, or
/// gives nothing (None for the caller) when the file holds no table for
/// `n_rows` rows. A malformed file (a size that is no whole number of values,
/// a count that is no number) is one that holds nothing.
std::optional<LevelTable> level_table(const Call &c) {
    const long long n = c.i64("n_rows");
    py::object v;
    py::object M = unless_malformed([&] {
        v = c.ns(sym::omba_read_binary_file)(c.arg("path"));
        if (v.is_none() || !truth(v.attr("size")))
            return py::object(py::none());
        return c.ns(sym::omba_interpret_vector)(v);
    });
    if (M.is_none() || !truth(M.attr("size")) || n < 0)
        return std::nullopt;

    LevelTable t;
    // The width that decides what is read is the array's own: a replaced
    // decoder's array may claim other dimensions.
    ContiguousF64 m = contiguous_f64(M);
    if (m.ndim() < 2)
        raise(PyExc_IndexError, "tuple index out of range"); // as M.shape[1]
    if (m.ndim() != 2)
        raise(PyExc_ValueError,
              "decoded vector blocks must form a two-dimensional array");
    if (m.size() == 0) // no level to read, whatever M's `size` said
        return std::nullopt;
    const long long cols = m.shape(1);
    if (n <= cols && (cols == 1 + 2 * n || cols == 2 * n)) {
        // The decoded blocks: levels from the first block, one value column
        // per block (the blocks' x columns in between are skipped).
        t.owner = std::move(m);
        t.rows = t.owner.shape(0);
        t.width = cols;
    } else {
        // The number of blocks differs from n_rows: the raw numbers read as
        // rows of 1 + 2 n_rows values.
        t.owner = as_flat_f64(c.module(), v);
        const long long size = t.owner.size();
        // n_rows >= size leaves fewer numbers than one row needs.
        if (n >= size || size % (1 + 2 * n) != 0)
            return std::nullopt;
        t.width = 1 + 2 * n;
        t.rows = size / t.width;
    }
    t.data = t.owner.data();
    return t;
}

py::object read_quantcdf_block(Call &c) {
    std::optional<LevelTable> t = level_table(c);
    if (!t)
        return py::none();
    const py::ssize_t n = c.i64("n_rows");
    auto values = new_f64({n, t->rows});
    double *out = values.mutable_data();
    py::list labels(t->rows);
    for (py::ssize_t j = 0; j < t->rows; ++j) {
        const double *row = t->data + j * t->width;
        labels[j] = py::str(prob_label(row[0]));
        for (py::ssize_t i = 0; i < n; ++i)
            out[i * t->rows + j] = row[1 + 2 * i];
    }
    return py::make_tuple(std::move(values), std::move(labels));
}

py::object read_mode_block(Call &c) {
    std::optional<LevelTable> t = level_table(c);
    if (!t)
        return py::none();
    const py::ssize_t n = c.i64("n_rows");
    auto modes = new_f64({n});
    double *out = modes.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i)
        out[i] = t->data[1 + 2 * i];
    return modes;
}

} // namespace

void register_block_readers(Table &t) {
    t.add(Def{.name = sym::_read_quantcdf_block,
              .params = {{.name = "path", .annotation = "str"},
                         {.name = "n_rows", .annotation = "int"}},
              .returns = "Optional[Tuple[np.ndarray, List[str]]]",
              .body = read_quantcdf_block});
    t.add(Def{.name = sym::_read_mode_block,
              .params = {{.name = "path", .annotation = "str"},
                         {.name = "n_rows", .annotation = "int"}},
              .returns = "Optional[np.ndarray]",
              .body = read_mode_block});
}

} // namespace travex::collect
