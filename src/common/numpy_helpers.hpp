// numpy arrays and raw little-endian bytes.
#pragma once

#include "pybind.hpp"

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace travex {

/// A new, owning, C-contiguous float64 array.
py::array_t<double> new_f64(std::vector<py::ssize_t> shape);
/// np.asarray(obj, dtype=np.float64), flattened to a C-contiguous 1-D array
/// (no copy when obj already is one).
py::array_t<double> as_flat_f64(const py::module_ &mod, const py::handle &obj);
/// M + value*I as a new array without forming I: a float64 n x n ndarray
/// (dimensions and dtype its own, whatever its attributes say) is copied and
/// its diagonal shifted; anything else goes through numpy.
py::object plus_diagonal(const py::object &np, const py::object &M, py::ssize_t n,
                         double value);

/// Bounds-checked little-endian reader over bytes the caller keeps alive.
class ByteReader {
  public:
    ByteReader(const char *data, size_t size) : p_(data), end_(data + size) {}
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }
    /// Fails with EOFError "Unexpected EOF" unless n elements of `width`
    /// bytes are left; a count from a file never allocates past the data.
    void need(uint64_t n, size_t width) const;
    int32_t i32();
    double f64();
    const char *take(size_t nbytes);

  private:
    const char *p_;
    const char *end_;
};

/// Host byte order is little-endian (the file formats are).
constexpr bool host_little_endian() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return false;
#else
    return true;
#endif
}
void byteswap8(void *data, size_t count);
void byteswap4(void *data, size_t count);
/// Refuses with ValueError "<what> has shape (a, b), expected (c, d)" an
/// array whose dimensions are not those the caller is about to index: arrays
/// that come from calls a user can override (numpy functions dispatched to
/// the argument's own type, replaceable module functions) are checked before
/// their memory is read.
void expect_shape(const py::array &a, const std::vector<py::ssize_t> &shape,
                  const char *what);
/// `obj` as the array type `Array` (a py::array_t<T, flags>): itself when it
/// already has that dtype and layout, else numpy's conversion, whose error is
/// raised (py::array_t::ensure would clear it and leave no error to raise).
template <class Array> Array converted(const py::handle &obj) {
    return Array(py::reinterpret_borrow<py::object>(obj));
}
/// np.asarray(obj) (a subclass becomes a plain ndarray), with numpy's own
/// error when it cannot make one.
py::array as_ndarray(const py::handle &obj);
/// A one-dimensional array of T read in place. Its length, stride and dtype
/// are read from the array struct: `size` or `shape` of a subclass can claim
/// anything, and a walk bounded by them would leave the buffer.
template <class T> class InPlace1D {
  public:
    /// `obj` when it is a one-dimensional ndarray (a subclass too) of T in
    /// host byte order; nothing for anything else.
    static std::optional<InPlace1D> of(const py::handle &obj) {
        if (!py::isinstance<py::array>(obj))
            return std::nullopt;
        auto a = py::reinterpret_borrow<py::array>(obj);
        if (a.ndim() != 1 || !a.dtype().equal(py::dtype::of<T>()))
            return std::nullopt;
        return InPlace1D(std::move(a));
    }
    const py::array &array() const { return a_; }
    py::ssize_t size() const { return size_; }
    py::ssize_t stride() const { return stride_; }
    /// Where element i (0 <= i < size()) starts; it may be unaligned.
    const char *at(py::ssize_t i) const { return base_ + i * stride_; }
    T operator[](py::ssize_t i) const {
        T v;
        std::memcpy(&v, at(i), sizeof v);
        return v;
    }

  private:
    explicit InPlace1D(py::array a)
        : a_(std::move(a)), base_(static_cast<const char *>(a_.data())),
          size_(a_.shape(0)), stride_(a_.strides(0)) {}
    py::array a_;
    const char *base_;
    py::ssize_t size_, stride_;
};
/// A C-contiguous float64 array.
using ContiguousF64 = py::array_t<double, py::array::c_style | py::array::forcecast>;
/// `obj` itself when it is a C-contiguous float64 array, else numpy's
/// conversion of it (whose errors are passed on).
ContiguousF64 contiguous_f64(const py::handle &obj);

} // namespace travex
