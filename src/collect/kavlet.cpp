// `_read_kavlet`: the engine's dense or sparse matrix files.
#include "collect.hpp"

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
    if (has_scipy(c, sym::_HAS_SCIPY))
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

void register_kavlet(Table &t) {
    t.add(Def{.name = sym::_read_kavlet,
              .params = {{.name = "path", .annotation = "str"}},
              .body = read_kavlet});
}

} // namespace travex::collect
