// `omba_write_cgeneric_data`: the data file of a cgeneric or cloglike model.
#include "sections.hpp"

#include <cmath>
#include <optional>
#include <type_traits>

namespace travex::sections {

namespace {

const char *const kBlocks[] = {"ints", "doubles", "characters", "matrices",
                               "smatrices"};

[[noreturn]] void refuse_size() {
    raise(PyExc_ValueError,
          "omba_write_cgeneric_data: a count or size outside the int32 range.");
}

/// The whole file before any of it is written: little-endian header words and
/// texts, and the converted arrays between them, in file order.
class Layout {
  public:
    void i32(long long v) {
        if (!fits_i32(v))
            refuse_size();
        int32_t w = static_cast<int32_t>(v);
        if (!host_little_endian())
            byteswap4(&w, 1);
        head_.append(reinterpret_cast<const char *>(&w), sizeof w);
    }
    /// The length in UTF-8 bytes, then the bytes: the length is what a reader
    /// allocates and reads.
    void text(const py::handle &s) {
        Py_ssize_t n = 0;
        const char *p = PyUnicode_AsUTF8AndSize(s.ptr(), &n);
        if (!p)
            throw py::error_already_set();
        i32(n);
        head_.append(p, static_cast<size_t>(n));
    }
    /// A C-contiguous little-endian array, written as its raw bytes.
    void array(py::array a) {
        heads_.push_back(std::move(head_));
        head_.clear();
        arrays_.push_back(std::move(a));
    }
    void write_to(ReplacingFile &f) const {
        size_t total = head_.size();
        for (size_t k = 0; k < arrays_.size(); ++k)
            total += heads_[k].size() + static_cast<size_t>(arrays_[k].nbytes());
        f.reserve(total);
        for (size_t k = 0; k < arrays_.size(); ++k) {
            f.write(heads_[k].data(), heads_[k].size());
            f.write(arrays_[k].data(), static_cast<size_t>(arrays_[k].nbytes()));
        }
        f.write(head_.data(), head_.size());
    }

  private:
    std::string head_;               ///< bytes after the last array
    std::vector<std::string> heads_; ///< heads_[k] precedes arrays_[k]
    std::vector<py::array> arrays_;
};

/// A vector's values are counted by its length; a single number has none.
void refuse_unsized(const py::array &a) {
    if (a.ndim() == 0)
        raise(PyExc_TypeError, "len() of unsized object");
}

// ---- ints: whole numbers in the int32 range, never wrapped or truncated ------------

enum class Refusal { None, NotWhole, Range };

template <class T> Refusal narrow(const T *src, int32_t *dst, size_t n) {
    for (size_t k = 0; k < n; ++k) {
        const T x = src[k];
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(x) || x != std::trunc(x))
                return Refusal::NotWhole;
            if (x < INT32_MIN || x > INT32_MAX)
                return Refusal::Range;
        } else if constexpr (std::is_signed_v<T>) {
            if (x < INT32_MIN || x > INT32_MAX)
                return Refusal::Range;
        } else if (x > static_cast<T>(INT32_MAX)) {
            return Refusal::Range;
        }
        dst[k] = static_cast<int32_t>(x);
    }
    return Refusal::None;
}

/// The values of an array read as T (numpy's cast, whose errors are raised).
template <class T>
using Source = py::array_t<T, py::array::c_style | py::array::forcecast>;

template <class T> py::array narrowed(const Source<T> &src, const py::handle &name) {
    py::array_t<int32_t> out(src.size());
    const Refusal r =
        narrow(src.data(), out.mutable_data(), static_cast<size_t>(src.size()));
    if (r != Refusal::None)
        raise(PyExc_ValueError,
              py::str(py::str("omba_write_cgeneric_data: ints entry {!r} holds {}.")
                          .format(name, r == Refusal::Range
                                            ? "a value outside the int32 range"
                                            : "a value that is not a whole number")));
    if (!host_little_endian())
        byteswap4(out.mutable_data(), static_cast<size_t>(out.size()));
    return out;
}

/// Texts and objects read as numbers ("2.0" is the whole number 2). What
/// float64 cannot read goes to `_np_to_int32`, the format's own conversion:
/// its result, or its error, is the answer.
py::array read_values(const Call &c, const py::handle &value, const py::array &a,
                      const py::handle &name) {
    std::optional<Source<double>> values;
    try_optional([&] { values = converted<Source<double>>(a); });
    if (values)
        return narrowed<double>(*values, name);
    return contiguous(c, c.ns(sym::_np_to_int32)(value), "<i4");
}

py::array int_values(const Call &c, const py::handle &value, const py::handle &name) {
    py::array a = as_ndarray(value);
    refuse_unsized(a);
    const char kind = a.dtype().kind();
    const auto size = a.itemsize();
    if (kind == 'b' || (kind == 'i' && size <= 4) || (kind == 'u' && size <= 2))
        return contiguous(c, a, "<i4"); // exact: every value fits
    if (kind == 'i')
        return narrowed<int64_t>(converted<Source<int64_t>>(a), name);
    if (kind == 'u')
        return narrowed<uint64_t>(converted<Source<uint64_t>>(a), name);
    if (kind == 'f' || kind == 'c')
        return narrowed<double>(converted<Source<double>>(a), name);
    return read_values(c, value, a, name);
}

// ---- the other payloads ------------------------------------------------------------

py::array double_values(const Call &c, const py::handle &value) {
    py::array a = as_ndarray(c.ns(sym::_np_to_float64)(value));
    refuse_unsized(a);
    return contiguous(c, a, "<f8");
}

py::array matrix_values(const Call &c, const py::handle &value) {
    py::array a = as_ndarray(c.ns(sym::_ensure_matrix)(value));
    if (a.ndim() != 2)
        raise(PyExc_ValueError, "Expected matrix-like (2D).");
    return contiguous(c, a, "<f8");
}

/// Indices of a coordinate-form matrix, each checked against its axis and
/// written 1-based.
py::array one_based(const py::handle &idx, long long bound, py::ssize_t nnz) {
    auto src = converted<Source<int64_t>>(idx);
    if (src.size() != nnz)
        raise(PyExc_ValueError, "omba_write_cgeneric_data: a sparse matrix has index "
                                "and value arrays of different lengths.");
    py::array_t<int32_t> out(nnz);
    const int64_t *p = src.data();
    int32_t *q = out.mutable_data();
    for (py::ssize_t k = 0; k < nnz; ++k) {
        if (p[k] < 0 || p[k] >= bound)
            raise(PyExc_ValueError, "omba_write_cgeneric_data: a sparse matrix index "
                                    "lies outside its shape.");
        q[k] = static_cast<int32_t>(p[k] + 1);
    }
    if (!host_little_endian())
        byteswap4(q, static_cast<size_t>(nnz));
    return out;
}

long long dimension(const py::handle &v) {
    const long long x = clamped_ll(steal(PyNumber_Index(v.ptr())));
    if (x < 0 || !fits_i32(x))
        refuse_size();
    return x;
}

void add_sparse(const Call &c, Layout &out, const py::handle &name,
                const py::handle &value) {
    if (!is_sparse(c, value))
        raise(PyExc_ValueError, c.str("smatrix_message"));
    py::object coo = value.attr("tocoo")();
    py::tuple shape = sparse_shape(coo);
    const long long nrow = dimension(shape[0]), ncol = dimension(shape[1]);
    py::array values = contiguous(c, coo.attr("data"), "<f8");
    const py::ssize_t nnz = values.size();
    py::array rows = one_based(coo.attr("row"), nrow, nnz);
    py::array cols = one_based(coo.attr("col"), ncol, nnz);
    out.text(name);
    out.i32(nrow);
    out.i32(ncol);
    out.i32(nnz);
    out.array(rows);
    out.array(cols);
    out.array(values);
}

/// One item: its value converted first, then its name and payload.
void add_item(const Call &c, Layout &out, const char *block, const py::handle &name,
              const py::handle &value) {
    if (!PyUnicode_Check(name.ptr()))
        raise(PyExc_TypeError, msg_expected("str", name.ptr()));
    const std::string_view kind(block);
    if (kind == "smatrices")
        return add_sparse(c, out, name, value);
    if (kind == "characters") {
        py::object text = as_text(value);
        out.text(name);
        out.text(text);
        return;
    }
    if (kind == "matrices") {
        py::array m = matrix_values(c, value);
        out.text(name);
        out.i32(m.shape(0));
        out.i32(m.shape(1));
        out.array(m);
        return;
    }
    // The count is the number of values that follow, whatever the shape.
    py::array v = kind == "ints" ? int_values(c, value, name) : double_values(c, value);
    out.text(name);
    out.i32(v.size());
    out.array(v);
}

// Everything is converted and checked before the file is touched; the file
// then replaces any old one whole.
py::object write_cgeneric_data(Call &c) {
    py::object get = c.arg("data").attr("get");
    Layout out;
    for (const char *block : kBlocks) {
        py::object entries = get(block, py::dict());
        length(entries);
        // Owned items: see src/README.md, loops that run Python code.
        py::tuple items = snapshot(entries.attr("items")());
        out.i32(static_cast<long long>(items.size()));
        for (py::handle item : items)
            add_item(c, out, block, item[py::int_(0)], item[py::int_(1)]);
    }
    ReplacingFile f(c.arg("filename"));
    out.write_to(f);
    f.commit();
    return py::none();
}

} // namespace

const char *const kWriteCgenericDoc =
    R"doc(Write the named data of a compiled user model as a cgeneric data file.

The binary file holds five blocks in this order, each an int32 count then
its named items: "ints" (int32 vectors of whole numbers), "doubles"
(float64 vectors), "characters" (texts; another value as its str()),
"matrices" (dense float64; a vector is one column) and "smatrices" (sparse,
from scipy). Every value is checked before the file is made: a refused one
leaves no file.

)doc" TRAVEX_REPLACED_WHOLE_DOC R"doc(
Parameters
----------
data : dict
    Up to five entries, "ints", "doubles", "characters", "matrices" and
    "smatrices", each a dict from item name to value; a missing entry is an
    empty block, and other keys are ignored. Any mapping with get() will
    do.
filename : str
    Path of the file to write.
smatrix_message : str
    Message of the ValueError for an "smatrices" item that is not a scipy
    sparse matrix.

Returns
-------
None

Raises
------
ValueError
    An "smatrices" item that is not a sparse matrix (or no scipy), a
    matrix that is None or has no two dimensions (a number, three
    dimensions), values that are not numbers, an "ints" value that is not
    a whole number, or a count or integer outside the int32 range.
TypeError
    A block or value without a length, a name that is not a str, or
    `filename` or `smatrix_message` that is not exactly a str.
AttributeError
    `data` or a block has no get() or items() (a list).
OSError
    The file cannot be written.
)doc";

void register_cgeneric(Table &t) {
    t.add(Def{.name = sym::omba_write_cgeneric_data,
              .params = {{.name = "data", .annotation = "Mapping[str, Any]"},
                         {.name = "filename", .annotation = "str"},
                         {.name = "smatrix_message", .annotation = "str"}},
              .returns = "None",
              .doc = kWriteCgenericDoc,
              .body = write_cgeneric_data});
}

} // namespace travex::sections
