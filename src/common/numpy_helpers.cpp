// numpy arrays (new, flat and C-contiguous float64) and raw little-endian
// bytes read with bounds checks.
#include "travex.hpp"

namespace travex {

// ---- numpy ----------------------------------------------------------------------

py::array_t<double> new_f64(std::vector<py::ssize_t> shape) {
    return py::array_t<double>(std::move(shape));
}

py::array_t<double> as_flat_f64(const py::module_ &mod, const py::handle &obj) {
    py::object np = mod.attr(sym::np);
    py::object arr = np.attr("asarray")(obj, py::arg("dtype") = np.attr("float64"));
    py::object flat = arr.attr("ravel")();
    // ravel() of a non-contiguous view is already a copy; the cast below only
    // guarantees the C-contiguous float64 layout the walkers read.
    return contiguous_f64(flat);
}

py::object plus_diagonal(const py::object &np, const py::object &M, py::ssize_t n,
                         double value) {
    // n diagonal entries are written: the copy must be n x n, so M's own
    // dimensions decide, never the attributes a subclass can override.
    bool plain = py::isinstance<py::array>(M);
    if (plain) {
        auto a = py::reinterpret_borrow<py::array>(M);
        plain = a.ndim() == 2 && a.shape(0) == n && a.shape(1) == n &&
                a.dtype().equal(py::dtype::of<double>());
    }
    if (!plain) // other kinds and shapes: numpy's own result or error
        return M + py::float_(value) * np.attr("eye")(n);
    auto out = py::array_t<double, py::array::c_style>(
        np.attr("array")(M, py::arg("dtype") = np.attr("float64"),
                         py::arg("order") = "C", py::arg("copy") = true));
    expect_shape(out, {n, n}, "np.array(M)");
    double *d = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i)
        d[i * (n + 1)] += value;
    return out;
}

void ByteReader::need(uint64_t n, size_t width) const {
    if (width != 0 && n > remaining() / width)
        raise_unexpected_eof();
}

int32_t ByteReader::i32() {
    need(1, 4);
    int32_t v;
    std::memcpy(&v, p_, 4);
    if (!host_little_endian())
        byteswap4(&v, 1);
    p_ += 4;
    return v;
}

double ByteReader::f64() {
    need(1, 8);
    double v;
    std::memcpy(&v, p_, 8);
    if (!host_little_endian())
        byteswap8(&v, 1);
    p_ += 8;
    return v;
}

const char *ByteReader::take(size_t nbytes) {
    need(nbytes, 1);
    const char *p = p_;
    p_ += nbytes;
    return p;
}

void byteswap8(void *data, size_t count) {
    auto *p = static_cast<uint64_t *>(data);
    for (size_t i = 0; i < count; ++i)
        p[i] = __builtin_bswap64(p[i]);
}

void byteswap4(void *data, size_t count) {
    auto *p = static_cast<uint32_t *>(data);
    for (size_t i = 0; i < count; ++i)
        p[i] = __builtin_bswap32(p[i]);
}

void expect_shape(const py::array &a, const std::vector<py::ssize_t> &shape,
                  const char *what) {
    const auto nd = static_cast<size_t>(a.ndim());
    bool same = nd == shape.size();
    for (size_t k = 0; same && k < nd; ++k)
        same = a.shape(static_cast<py::ssize_t>(k)) == shape[k];
    if (same)
        return;
    py::tuple got(nd), want(shape.size());
    for (size_t k = 0; k < nd; ++k)
        got[k] = py::int_(a.shape(static_cast<py::ssize_t>(k)));
    for (size_t k = 0; k < shape.size(); ++k)
        want[k] = py::int_(shape[k]);
    raise_format(PyExc_ValueError, "%s has shape %S, expected %S", what, got.ptr(),
                 want.ptr());
}

ContiguousF64 contiguous_f64(const py::handle &obj) {
    return converted<ContiguousF64>(obj);
}

py::array as_ndarray(const py::handle &obj) {
    // What py::array::ensure() does, keeping the error that it would clear.
    using api = py::detail::npy_api;
    PyObject *a = api::get().PyArray_FromAny_(obj.ptr(), nullptr, 0, 0,
                                              api::NPY_ARRAY_ENSUREARRAY_, nullptr);
    if (!a)
        throw py::error_already_set();
    return py::reinterpret_steal<py::array>(a);
}

} // namespace travex
