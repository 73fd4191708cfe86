#pragma once
// What the two configuration readers share (configs.cpp, configs_preopt.cpp):
// the field reader of an open configuration file, sparsity patterns, record
// memory, the folder's tag files, and opening d/<sub>/configs.dat.
#include "collect.hpp"

#include <algorithm>
#include <cstring>

namespace travex::collect {

// Records' arrays are carved from slabs of about this size: a few large
// allocations, which the kernel can back with huge pages, instead of one
// per array.
constexpr long long kSlabBytes = 32LL << 20;
// Small fields are read through a buffer of this size; larger ones go
// straight from the file into their arrays.
constexpr size_t kBufferBytes = 1 << 16;
// Only a regular file has a known end: a pipe or device could block the open
// or feed counts without end.
constexpr const char *kNotRegular = "configuration files must be regular files";

/// `count`, or 0 for a negative one.
inline long long positive(long long count) { return std::max(count, 0LL); }

/// The fields of one open configuration file, read in file order. With the
/// module's own raw readers in place the reader takes the bytes from the file
/// itself, straight into the arrays they end up in; otherwise every field goes
/// through the named raw readers. Either way a count is checked against the
/// bytes the file still holds before anything is allocated for it.
class FieldReader {
  public:
    FieldReader(const Call &c, const py::object &f, bool direct)
        : c_(c), f_(f), direct_(direct), left_(bytes_left(f)) {
        if (left_ < 0)
            raise(PyExc_OSError, kNotRegular);
        if (direct_) {
            fd_ = f.attr("fileno")().cast<int>();
            buf_.resize(kBufferBytes);
        }
    }

    /// Bytes the file holds after the fields read so far.
    long long remaining() const { return direct_ ? left_ : bytes_left(f_); }

    /// EOFError "Unexpected EOF" unless `count` values of `width` bytes remain.
    void need(long long count, long long width) const {
        const long long left = remaining();
        if (count > 0 && left >= 0 && count > left / width)
            raise_unexpected_eof();
    }

    /// What `_read_int32s(f, count)` gives: a read-only int32 view.
    py::object int32s(long long count) {
        return values(count, 4, sym::_read_int32s, "<i4");
    }
    /// What `_read_float64s(f, count)` gives: a read-only float64 view.
    py::object float64s(long long count) {
        return values(count, 8, sym::_read_float64s, "<f8");
    }

    /// `count` float64 values into `dst` (nothing for a count of 0 or less).
    void float64s_into(double *dst, long long count) {
        if (count <= 0)
            return;
        if (!direct_) {
            py::object got = c_.ns(sym::_read_float64s)(f_, count);
            ContiguousF64 a = contiguous_f64(got);
            if (a.ndim() != 1 || a.size() != count)
                raise(PyExc_ValueError, "_read_float64s gave another number of values");
            std::copy(a.data(), a.data() + count, dst);
            return;
        }
        need(count, 8);
        take(reinterpret_cast<char *>(dst), count * 8);
        if (!host_little_endian())
            byteswap8(dst, static_cast<size_t>(count));
    }

    double float64() {
        double v;
        float64s_into(&v, 1);
        return v;
    }

    /// The next `R string`. Inside a configuration file its count word must be
    /// there: a file that ends before it ends inside the strings it declared.
    py::object r_string() {
        need(1, 4);
        if (!direct_)
            return c_.ns(sym::_read_r_string)(f_);
        int32_t count;
        take(reinterpret_cast<char *>(&count), 4);
        if (!host_little_endian())
            byteswap4(&count, 1);
        if (count <= 0)
            return py::str("");
        need(count, 1);
        std::string text(static_cast<size_t>(count), '\0');
        take(text.data(), count);
        return steal(PyUnicode_DecodeUTF8(text.data(), count, "replace"));
    }

  private:
    /// `name`(f, count), or in direct mode the same view made here.
    py::object values(long long count, long long width, const char *name,
                      const char *dtype) {
        if (!direct_)
            return c_.ns(name)(f_, count);
        py::object np = c_.ns(sym::np);
        if (count <= 0) {
            py::object type = np.attr(width == 4 ? "int32" : "float64");
            return np.attr("empty")(py::make_tuple(0), py::arg("dtype") = type);
        }
        need(count, width);
        py::bytes b = new_bytes_to_fill(static_cast<Py_ssize_t>(count * width));
        take(PyBytes_AS_STRING(b.ptr()), count * width);
        return np.attr("frombuffer")(b, py::arg("dtype") = dtype);
    }

    /// The next `n` bytes of the file (which `need` found there) into `dst`.
    void take(char *dst, long long n) {
        const auto have = static_cast<long long>(end_ - pos_);
        const long long first = std::min(have, n);
        std::memcpy(dst, buf_.data() + pos_, static_cast<size_t>(first));
        pos_ += static_cast<size_t>(first);
        left_ -= first;
        dst += first;
        n -= first;
        if (n == 0)
            return;
        if (n >= static_cast<long long>(buf_.size())) {
            fill(dst, n, n);
            left_ -= n;
            return;
        }
        pos_ = 0;
        end_ = static_cast<size_t>(
            fill(buf_.data(), n, std::min<long long>(left_, buf_.size())));
        std::memcpy(dst, buf_.data(), static_cast<size_t>(n));
        pos_ = static_cast<size_t>(n);
        left_ -= n;
    }

    /// Reads up to `most` bytes into `dst`; fewer than `least` is a file that
    /// shrank under us. Returns the count read.
    long long fill(char *dst, long long least, long long most) {
        ssize_t got;
        {
            // The memory is ours alone until the arrays are handed out.
            py::gil_scoped_release nogil;
            got = read_fully(fd_, dst, static_cast<size_t>(most));
        }
        if (got < 0)
            raise_os_error(static_cast<int>(-got), f_.attr("name"));
        if (got < least)
            raise_unexpected_eof();
        return got;
    }

    const Call &c_;
    const py::object &f_;
    const bool direct_;
    long long left_;
    int fd_ = -1;
    std::vector<char> buf_;
    size_t pos_ = 0, end_ = 0;
};

using Int32Array = py::array_t<int32_t, py::array::c_style>;

/// The values of an int32 array a raw reader gave, checked to be `count` of them.
Int32Array int32_values(const py::object &got, long long count);

/// The int32 value of a one-value header field.
long long header_word(FieldReader &r);

/// A stored sparsity pattern (i[k], j[k]) and its mirror: the positions k
/// with i[k] != j[k] stand for a second entry (j[k], i[k]) that the file does
/// not hold. Found once, shared by every record's matrices.
struct Pattern {
    py::object i, j;       ///< as read
    py::object rows, cols; ///< i then j[dif], j then i[dif] (i and j with no dif)
    long long nz = 0, mirrored = 0;
    /// The positions dif as runs (first, length) of consecutive positions,
    /// which engine patterns mostly are: each run is one block copy.
    std::vector<std::pair<long long, long long>> runs;

    /// Stored plus mirrored entries.
    long long entries() const { return nz + mirrored; }

    /// Reads `nz` values into `dst` and appends their mirror images.
    void read_values(FieldReader &r, double *dst) const {
        r.float64s_into(dst, nz);
        double *out = dst + nz;
        for (const auto &[first, length] : runs) {
            std::memcpy(out, dst + first, static_cast<size_t>(length) * sizeof(double));
            out += length;
        }
    }
};

Pattern read_pattern(FieldReader &r, long long nz);

/// Float64 memory for the arrays of the records, in slabs of whole records.
/// Slabs are taken only for records whose bytes the file was found to hold.
class RecordSlabs {
  public:
    RecordSlabs(long long per_record, long long records)
        : per_(per_record), left_(records) {}

    /// The memory of the next record.
    double *next() {
        if (used_ == in_slab_) {
            const long long fit =
                per_ > 0 ? std::max(1LL, kSlabBytes / (8 * per_)) : left_;
            in_slab_ = std::min(fit, left_);
            used_ = 0;
            slab_ = new_f64({in_slab_ * per_});
        }
        --left_;
        return slab_.mutable_data() + per_ * used_++;
    }

    /// `count` values at `p` (in the current slab) as an array that keeps its
    /// slab alive.
    py::array view(double *p, long long count) const {
        return py::array(py::dtype::of<double>(), {count}, {py::ssize_t(8)}, p, slab_);
    }

  private:
    long long per_, left_;
    long long in_slab_ = 0, used_ = 0;
    py::array_t<double> slab_;
};

/// `_read_lines(path)`, with a missing file as no lines.
py::object lines_of(const Call &c, const py::object &path);

/// int(float(line)) + add of every line.
py::list whole_numbers(const py::object &lines, long long add);

/// The contents of a configuration folder: {"tag", "start", "length"}.
py::dict contents_of(const Call &c, const py::object &dir);

/// The lines of "theta-tag.dat" of the folder `dir`, its contents put in
/// out["contents"].
py::object theta_tags_and_contents(const Call &c, py::dict &out, const py::object &dir);

/// The `constraint block` after the count nc, or None when nc <= 0.
py::object constraints(FieldReader &r, long long n);

/// A record's theta: None without hyperparameters, a Series indexed by the
/// theta tags when there is one tag per value, else the array.
py::object theta_of(const Call &c, const py::object &values, const py::object &tags,
                    long long ntheta);

/// Puts the log posteriors of the records relative to their largest values
/// and gives "max.log.posterior": the largest log.posterior.orig, or None.
py::object normalise(const py::list &records, const std::vector<double> &lp,
                     const std::vector<double> &lp_orig);

/// The mirrored sparse matrix of a pattern and its values.
py::object matrix(const Call &c, const py::tuple &shape, const Pattern &p,
                  const py::object &values);

using Reader = py::object (*)(const Call &, FieldReader &, const py::object &);

/// d/`sub`/configs.dat read by `read`: None when it does not exist, and None
/// for any ordinary error on the way (no partial result).
py::object collect_configs(const Call &c, const char *sub, Reader read,
                           std::initializer_list<const char *> readers);

} // namespace travex::collect
