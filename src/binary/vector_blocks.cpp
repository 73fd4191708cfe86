// Vector blocks: `_split_vector_blocks` and the two decoders of a value,
// count, pairs layout.
#include "binary.hpp"

#include <cmath>
#include <limits>

namespace travex::binary {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A short last block is padded with NaN up to its declared count; a count
// that would need more padding than this is a corrupt file, not data.
constexpr double kMaxPadding = 16777216.0; // 2^24 values

struct Block {
    double value;
    py::ssize_t start; ///< index of x1 in the flat vector
    py::ssize_t count; ///< declared pairs (0 for an empty block)
    py::ssize_t avail; ///< values present in the vector (< 2*count when short)
};

// One step per block: value, count (rounded half to even), then the pairs.
std::vector<Block> walk(const double *v, py::ssize_t n) {
    std::vector<Block> blocks;
    py::ssize_t i = 0;
    while (i + 1 < n) {
        const double value = v[i];
        const double count = checked_round(v[i + 1]);
        i += 2;
        if (count <= 0) {
            blocks.push_back({value, i, 0, 0});
            continue;
        }
        const double needed = 2.0 * count;
        const double left = static_cast<double>(n - i);
        if (needed <= left) {
            auto k = static_cast<py::ssize_t>(count);
            blocks.push_back({value, i, k, 2 * k});
            i += 2 * k;
            continue;
        }
        if (needed - left > kMaxPadding) {
            py::object declared = steal(PyLong_FromDouble(count));
            raise_format(PyExc_ValueError,
                         "vector block declares %S pairs but only %zd values remain; "
                         "refusing to pad more than %d missing values",
                         declared.ptr(), n - i, static_cast<int>(kMaxPadding));
        }
        blocks.push_back({value, i, static_cast<py::ssize_t>(count), n - i});
        i = n;
    }
    return blocks;
}

// A new (count, 2) array of the block's pairs, NaN where the vector ended.
py::array_t<double> copy_pairs(const double *v, const Block &b) {
    auto out = new_f64({b.count, 2});
    double *dst = out.mutable_data();
    std::memcpy(dst, v + b.start, static_cast<size_t>(b.avail) * sizeof(double));
    std::fill(dst + b.avail, dst + 2 * b.count, kNaN);
    return out;
}

py::object split_vector_blocks(Call &c) {
    py::array_t<double> flat = as_flat_f64(c.module(), c.arg("vec"));
    const double *v = flat.data();
    py::object f64 = c.ns(sym::np).attr("float64");
    py::list out;
    for (const Block &b : walk(v, flat.size())) {
        py::object pairs;
        if (b.count == 0)
            pairs = new_f64({0, 2});
        else if (b.avail < 2 * b.count)
            pairs = copy_pairs(v, b);
        else // complete blocks are views into the flattened input
            pairs = py::array_t<double>({b.count, py::ssize_t(2)},
                                        {py::ssize_t(16), py::ssize_t(8)}, v + b.start,
                                        flat);
        out.append(py::make_tuple(f64(b.value), pairs));
    }
    return out;
}

// Cell (row j, block k) of the block matrix, NaN past the block's pairs.
inline void put_pair(double *row, const double *v, const Block &b, py::ssize_t j,
                     py::ssize_t k) {
    double x = kNaN, y = kNaN;
    if (j < b.count) {
        const py::ssize_t at = 2 * j;
        if (at < b.avail)
            x = v[b.start + at];
        if (at + 1 < b.avail)
            y = v[b.start + at + 1];
    }
    row[1 + 2 * k] = y;
    row[2 + 2 * k] = x;
}

py::object interpret_vector(Call &c) {
    if (c.arg("vec").is_none())
        return py::none();
    py::array_t<double> flat = as_flat_f64(c.module(), c.arg("vec"));
    const double *v = flat.data();
    const std::vector<Block> blocks = walk(v, flat.size());
    const auto nb = static_cast<py::ssize_t>(blocks.size());
    if (nb == 0)
        return new_f64({0, 0});
    if (nb == 1)
        return copy_pairs(v, blocks[0]);
    py::ssize_t rows = 0, present = 0;
    for (const Block &b : blocks) {
        rows = std::max(rows, b.count);
        present += b.avail;
    }
    const py::ssize_t width = 1 + 2 * nb;
    if (rows == 0)
        return c.ns(sym::np).attr("zeros")(py::make_tuple(0, width));
    // Every block is padded to the longest: short blocks beside a long one
    // could ask for far more memory than the vector holds. The NaN cells are
    // bounded by the larger of the per-block cap and the vector's length.
    present += (blocks[0].avail + 1) / 2; // column 0 repeats block 0's x values
    const double cells = static_cast<double>(rows) * static_cast<double>(width);
    const double padding = cells - static_cast<double>(present);
    const double limit = std::max(kMaxPadding, static_cast<double>(flat.size()));
    if (padding > limit)
        raise_format(
            PyExc_ValueError,
            "vector of %zd values makes a block matrix of %zd x %zd with %S padding "
            "values; refusing more than %S",
            flat.size(), rows, width, steal(PyLong_FromDouble(padding)).ptr(),
            steal(PyLong_FromDouble(limit)).ptr());
    auto out = new_f64({rows, width});
    double *m = out.mutable_data();
    // Tiles of blocks keep both the blocks read and the row segments written
    // in cache; every cell is written once.
    constexpr py::ssize_t tile = 64;
    for (py::ssize_t k0 = 0; k0 < nb; k0 += tile) {
        const py::ssize_t k1 = std::min(nb, k0 + tile);
        for (py::ssize_t j = 0; j < rows; ++j) {
            double *row = m + j * width;
            for (py::ssize_t k = k0; k < k1; ++k)
                put_pair(row, v, blocks[k], j, k);
        }
    }
    for (py::ssize_t j = 0; j < rows; ++j)
        m[j * width] = m[j * width + 2]; // column 0 repeats block 0's x values
    return out;
}

py::object interpret_vector_list(Call &c) {
    if (c.arg("vec").is_none())
        return py::none();
    py::array_t<double> flat = as_flat_f64(c.module(), c.arg("vec"));
    const double *v = flat.data();
    const std::vector<Block> blocks = walk(v, flat.size());
    if (blocks.empty())
        return py::none();
    py::list out(blocks.size());
    for (size_t k = 0; k < blocks.size(); ++k)
        out[k] = copy_pairs(v, blocks[k]);
    return out;
}

// What help() shows: both decoders share the block layout, their parameter
// and their errors.
std::string decoder_doc(const char *summary, const char *returns) {
    return std::string(summary) + R"doc(

A vector block is a value, a count, then that many (x, y) pairs. The count
is rounded half to even; a count of 0 or less gives a block without pairs,
and a short last block is padded with NaN up to its count. A single number
left at the end is ignored; the block values are dropped.

Parameters
----------
vec : sequence of float or None
    The vector, as omba_read_binary_file returns it: anything numpy turns
    into float64 values, flattened in row-major order.

Returns
-------
)doc" + returns +
           R"doc(

Raises
------
ValueError
    A count that is NaN; blocks that ask for more NaN padding than a sound
    file can need (a damaged file); a `vec` that numpy cannot convert.
OverflowError
    A count that is infinite.
TypeError
    A `vec` that numpy cannot convert.
)doc";
}

} // namespace

void register_vector_blocks(Table &t) {
    t.add(Def{
        .name = sym::_split_vector_blocks,
        .params = {{.name = "vec", .annotation = "Sequence[float]"}},
        .returns = "List[Tuple[float, np.ndarray]]",
        .body = split_vector_blocks,
    });
    t.add(Def{
        .name = sym::omba_interpret_vector,
        .params = {{.name = "vec", .annotation = "Optional[Sequence[float]]"}},
        .returns = "Optional[np.ndarray]",
        .doc = decoder_doc(
            "Lay the vector blocks of a float64 vector side by side in one matrix.",
            "numpy.ndarray or None\n"
            "    None when `vec` is None; an empty (0, 0) array when it holds no\n"
            "    block; a copy of the (count, 2) pairs of a lone block. Otherwise a\n"
            "    float64 matrix with one row per pair of the longest block and\n"
            "    1 + 2 * blocks columns: column 0 the x values of block 0, then for\n"
            "    each block k its y values (column 1 + 2k) and x values (column\n"
            "    2 + 2k), NaN below its last pair."),
        .body = interpret_vector,
    });
    t.add(Def{
        .name = sym::omba_interpret_vector_list,
        .params = {{.name = "vec", .annotation = "Optional[Sequence[float]]"}},
        .returns = "Optional[List[np.ndarray]]",
        .doc = decoder_doc(
            "Split a float64 vector into the (x, y) pairs of its vector blocks.",
            "list of numpy.ndarray or None\n"
            "    One new (count, 2) float64 array per block, in vector order (shape\n"
            "    (0, 2) for a block without pairs); None when `vec` is None or holds\n"
            "    no block."),
        .body = interpret_vector_list,
    });
}

} // namespace travex::binary
