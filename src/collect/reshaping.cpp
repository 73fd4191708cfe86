// Reshaping decoded values: vector pairs and lists, row-wise matrices, PBM
// pixels, and the sparse matrix or its triplet dict.
#include "collect.hpp"

#include <cmath>

namespace travex::collect {

namespace {

// None or a zero-size array gives None. An odd count of values loses its last one so that
// reshape(-1, 2) can pair the rest. For example, 7 values become a 3x2 array built from the first
// 6.
py::object interpret_vector_pairs(Call &c) {
    py::object vec = c.arg("vec");
    if (vec.is_none() || !truth(vec.attr("size")))
        return py::none();
    if (truth(remainder(vec.attr("size"), py::int_(2))))
        vec = vec[py::slice(std::nullopt, -1, std::nullopt)];
    return vec.attr("reshape")(-1, 2);
}

/// `int(x)` of a count as a double (truncated toward zero; NaN and the
/// infinities raise as int() does), clamped far beyond any vector length.
double count_of(const py::handle &x) {
    py::object n = int_of(x);
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred())
        throw py::error_already_set();
    // A count too large for a long long has overflow at +1 or -1, so it becomes plus or minus
    // infinity. The caller's length test ends the walk on plus infinity. Minus infinity falls into
    // the non-positive case.
    return overflow ? overflow * HUGE_VAL : static_cast<double>(v);
}

// `vec` is a run of records, each a count n followed by n pairs. For [2, a, b, c, d, 0, 1, e, f]
// the result is [[[a, b], [c, d]], a 0x2 array, [[e, f]]]. A count too large for what remains ends
// the walk, and that record is dropped.
py::object interpret_vector_list(Call &c) {
    const py::object &vec = c.arg("vec");
    if (vec.is_none())
        return py::none();
    // One-dimensional float64 arrays are walked in place, bounded by their own
    // length (a subclass's `size` may claim any other), and their records made
    // views directly; anything else goes through indexing as written.
    const std::optional<InPlace1D<double>> direct = InPlace1D<double>::of(vec);
    const py::ssize_t size =
        direct ? direct->size() : py::int_(vec.attr("size")).cast<py::ssize_t>();
    if (size == 0)
        return py::none();
    py::object zeros = c.ns(sym::np).attr("zeros");
    // In-place values are truncated toward zero as int() would. Only NaN and the infinities go
    // through count_of, so they raise or clamp exactly as on the indexing path.
    auto count_at = [&](py::ssize_t i) {
        if (!direct)
            return count_of(vec[py::int_(i)]);
        const double x = (*direct)[i];
        return std::isfinite(x) ? std::trunc(x) : count_of(py::float_(x));
    };
    // The in-place record is a strided n x 2 view starting at element i, with `vec`'s array as its
    // base, so its values share `vec`'s memory.
    auto record = [&](py::ssize_t i, py::ssize_t n) -> py::object {
        if (!direct)
            return vec[py::slice(i, i + 2 * n, std::nullopt)].attr("reshape")(n, 2);
        const py::ssize_t stride = direct->stride();
        return py::array(direct->array().dtype(), {n, py::ssize_t(2)},
                         {2 * stride, stride}, direct->at(i), direct->array());
    };

    py::list out;
    py::ssize_t i = 0;
    while (i < size) {
        const double n = count_at(i);
        ++i;
        // Zero or negative counts, minus infinity included, give an empty 0x2 record and consume
        // only the count itself.
        if (n <= 0) {
            out.append(zeros(py::make_tuple(0, 2)));
            continue;
        }
        // Compared in double so that infinite counts need no cast. For example, size 6 with count
        // 3 at index 0 leaves 5 values after i is advanced; 3 > 2.5, so the walk stops.
        if (n > static_cast<double>(size - i) / 2)
            break; // the last record is cut short: dropped
        // Here n is whole and at most (size - i) / 2, so it fits in py::ssize_t.
        const auto pairs = static_cast<py::ssize_t>(n);
        out.append(record(i, pairs));
        i += 2 * pairs;
    }
    // No complete record, for example when the first count is already too large, gives None rather
    // than an empty list.
    if (out.empty())
        return py::none();
    return out;
}

// The values are laid out row by row, ncol per row. For example, 6 values with ncol 3 give 2 rows.
// A size that is no multiple of ncol gives an empty (0, ncol) array instead of raising.
py::object reshape_matrix_rowwise(Call &c) {
    const py::object &vec = c.arg("vec");
    const py::object &ncol = c.arg("ncol");
    if (truth(remainder(vec.attr("size"), ncol)))
        return c.ns(sym::np).attr("empty")(py::make_tuple(0, ncol));
    return vec.attr("reshape")(-1, ncol);
}

py::object read_pbm_pixels(Call &c) {
    if (!truth(c.ns(sym::_HAS_PIL)) || path_missing(c, c.arg("path")))
        return py::none();
    py::object pixels = py::none();
    // Unreadable or undecodable pictures count as absent.
    try_optional([&] {
        // The image is closed both after array() succeeds and when it raises.
        py::object image = c.ns(sym::Image).attr("open")(c.arg("path"));
        pixels = closing(image, [&] { return c.ns(sym::np).attr("array")(image); });
    });
    return pixels;
}

// Without scipy, rows and cols become int32 and data becomes Python float, which numpy's astype
// takes as float64. This is the triplet dict that dense_of_triplets accepts.
py::object scipy_or_dict(Call &c) {
    if (has_scipy(c, sym::_HAS_SCIPY))
        return coo_matrix(c, c.arg("shape"), c.arg("i"), c.arg("j"), c.arg("x"));
    py::object int32 = c.ns(sym::np).attr("int32");
    py::object float64 = type_object(PyFloat_Type);
    py::object rows = c.arg("i").attr("astype")(int32);
    py::object cols = c.arg("j").attr("astype")(int32);
    return triplet_dict(rows, cols, c.arg("x").attr("astype")(float64), c.arg("shape"));
}

} // namespace

void register_reshaping(Table &t) {
    t.add(Def{.name = sym::_interpret_vector_pairs,
              .params = {{.name = "vec", .annotation = "Optional[np.ndarray]"}},
              .returns = "Optional[np.ndarray]",
              .body = interpret_vector_pairs});
    t.add(Def{.name = sym::_interpret_vector_list,
              .params = {{.name = "vec", .annotation = "Optional[np.ndarray]"}},
              .returns = "Optional[List[np.ndarray]]",
              .body = interpret_vector_list});
    t.add(Def{.name = sym::_reshape_matrix_rowwise,
              .params = {{.name = "vec", .annotation = "np.ndarray"},
                         {.name = "ncol", .annotation = "int"}},
              .returns = "np.ndarray",
              .body = reshape_matrix_rowwise});
    t.add(Def{.name = sym::_read_pbm_pixels,
              .params = {{.name = "path", .annotation = "str"}},
              .returns = "Optional[np.ndarray]",
              .body = read_pbm_pixels});
    t.add(Def{.name = sym::_scipy_or_dict,
              .params = {{.name = "shape", .annotation = "Tuple[int, int]"},
                         {.name = "i", .annotation = "np.ndarray"},
                         {.name = "j", .annotation = "np.ndarray"},
                         {.name = "x", .annotation = "np.ndarray"}},
              .body = scipy_or_dict});
}

} // namespace travex::collect
