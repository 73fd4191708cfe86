// `_read_kavlet`: the engine's dense or sparse matrix files; and making a
// sparse result dense for the readers that need the values.
#include "collect.hpp"

#include <algorithm>

namespace travex::collect {

namespace {

/// Header words the reader needs: version, elems, nrow, ncol, datatype,
/// valuetype; any further words are skipped.
constexpr long long kNeededWords = 6;

/// Reads the counted pieces of one open kavlet file. Every count is checked
/// against the bytes the file still holds before anything is read, so a
/// lying header is a file that cannot be read (None), never a large read.
class KavletReader {
  public:
    KavletReader(const Call &c, const py::object &f)
        : c_(c), f_(f), left_(bytes_left(f)) {}

    /// The bytes of `count` values of `width` bytes, or nothing when the file
    /// does not hold them.
    std::optional<py::bytes> piece(long long count, long long width) {
        if (count < 0 || (left_ >= 0 && count > left_ / width))
            return std::nullopt;
        py::object got = c_.ns(sym::_read_bytes)(f_, py::int_(count * width));
        // Only what was asked for is decoded, whatever the reader gave.
        if (!PyBytes_Check(got.ptr()) || PyBytes_GET_SIZE(got.ptr()) != count * width)
            return std::nullopt;
        if (left_ >= 0)
            left_ -= count * width;
        return py::reinterpret_borrow<py::bytes>(got);
    }

    /// Bytes the file still holds; -1 when it cannot tell (no regular file).
    long long remaining() const { return left_; }

    /// The values of a piece as a read-only array over its bytes.
    py::object values(const py::bytes &b, const char *dtype) const {
        return c_.ns(sym::np).attr("frombuffer")(b, py::arg("dtype") = dtype);
    }

  private:
    const Call &c_;
    const py::object &f_;
    long long left_;
};

ByteReader reader_of(const py::bytes &b) {
    return ByteReader(PyBytes_AS_STRING(b.ptr()),
                      static_cast<size_t>(PyBytes_GET_SIZE(b.ptr())));
}

py::object read_open_kavlet(const Call &c, const py::object &f) {
    KavletReader r(c, f);
    std::optional<py::bytes> length = r.piece(1, 4);
    if (!length)
        return py::none();
    const long long words = reader_of(*length).i32();
    std::optional<py::bytes> head = r.piece(words, 4);
    if (!head || words < kNeededWords)
        return py::none();
    ByteReader h = reader_of(*head);
    h.i32(); // version
    const long long elems = h.i32();
    const long long nrow = h.i32(), ncol = h.i32();
    const bool dense = h.i32() == 0;
    const bool integer = h.i32() == 0;
    const char *dtype = integer ? "<i4" : "<f8";
    const long long width = integer ? 4 : 8;

    if (dense) {
        // Dimensions must describe the payload exactly; a negative one is
        // no dimension at all.
        if (nrow < 0 || ncol < 0 || nrow * ncol != elems)
            return py::none();
        std::optional<py::bytes> payload = r.piece(elems, width);
        if (!payload)
            return py::none();
        // Stored column by column.
        return r.values(*payload, dtype)
            .attr("reshape")(py::make_tuple(nrow, ncol), py::arg("order") = "F");
    }

    // Rows, columns and values: the whole payload must be there before any
    // of it is read.
    if (elems < 0 || (r.remaining() >= 0 && elems > r.remaining() / (8 + width)))
        return py::none();
    std::optional<py::bytes> rows = r.piece(elems, 4);
    std::optional<py::bytes> cols = r.piece(elems, 4);
    std::optional<py::bytes> data = r.piece(elems, width);
    if (!rows || !cols || !data)
        return py::none();
    py::object header = r.values(*head, "<i4");
    py::tuple shape = py::make_tuple(header[py::int_(2)], header[py::int_(3)]);
    py::object i = r.values(*rows, "<i4"), j = r.values(*cols, "<i4");
    py::object x = r.values(*data, dtype);
    if (truth(c.ns(sym::_HAS_SCIPY)))
        return coo_matrix(c, shape, i, j, x);
    return triplet_dict(i, j, x, shape);
}

py::object read_kavlet(Call &c) {
    if (path_missing(c, c.arg("path")))
        return py::none();
    py::object result = py::none();
    // Best effort: a file that cannot be opened or read, or that scipy
    // refuses, is no matrix.
    try_optional([&] {
        py::object f = open_unbuffered(c.arg("path"));
        result = closing(f, [&] { return read_open_kavlet(c, f); });
    });
    return result;
}

} // namespace

namespace {

using Int32s = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;

/// The (rows, columns) of a matrix `shape`; nothing when it is no pair of
/// counts or the dense form would hold more than `max_entries` values.
std::optional<std::pair<py::ssize_t, py::ssize_t>> dense_dims(const py::object &shape,
                                                              long long max_entries) {
    std::optional<std::pair<py::ssize_t, py::ssize_t>> dims;
    try_optional([&] {
        py::tuple pair = steal(PySequence_Tuple(shape.ptr()));
        if (pair.size() != 2)
            return;
        const auto rows = steal(PyNumber_Index(pair[0].ptr())).cast<long long>();
        const auto cols = steal(PyNumber_Index(pair[1].ptr())).cast<long long>();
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
    if (rows->size() != count || cols->size() != count)
        return std::nullopt;
    const int32_t *r = rows->data(), *k = cols->data();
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
    return PyDict_Check(m.ptr()) ||
           (!py::isinstance<py::array>(m) && py::hasattr(m, "toarray"));
}

std::optional<ContiguousF64> densified(const Call &c, const py::object &m,
                                       long long max_entries) {
    if (PyDict_Check(m.ptr()))
        return dense_of_triplets(c, py::reinterpret_borrow<py::dict>(m), max_entries);
    auto dims = dense_dims(m.attr("shape"), max_entries);
    if (!dims)
        return std::nullopt;
    ContiguousF64 dense = contiguous_f64(m.attr("toarray")());
    if (dense.ndim() != 2 || dense.shape(0) != dims->first ||
        dense.shape(1) != dims->second)
        return std::nullopt;
    return dense;
}

void register_kavlet(Table &t) {
    t.add(Def{.name = sym::_read_kavlet,
              .params = {{.name = "path", .annotation = "str"}},
              .body = read_kavlet});
}

} // namespace travex::collect
