// `omba_write_kavlet_file`: dense and sparse matrices in the engine's binary
// matrix format.
#include "sections.hpp"

#include <climits>

namespace travex::sections {

namespace {

// Every ValueError raised in this file starts with this name, so the message names the function
// the caller used.
const char *const kWho = sym::omba_write_kavlet_file;

/// A whole kavlet file before anything is written: the header and the
/// payload arrays, little-endian and contiguous, in file order.
struct Kavlet {
    std::vector<int32_t> head; ///< header length, then the eight header words
    std::vector<py::array> payload;
};

// The header keeps each dimension as one int32 word, so any value that does not fit int32 is
// refused. The value is returned as long long so callers can multiply two dimensions without
// overflow before that product is checked as well.
long long checked_dim(const py::handle &v) {
    const long long x = clamped_ll(v);
    if (!fits_i32(x))
        raise(PyExc_ValueError,
              std::string(kWho) + ": dimensions outside the int32 range.");
    return x;
}

// Header words in order: 8, 0, the value count, rows, columns, the datatype (callers pass 0 for
// dense and 1 for sparse), 0 for int32 or 1 for float64 values, 0, 1. Only `elems` is checked
// here, so callers must check nrow and ncol first.
void set_header(Kavlet &k, long long elems, long long nrow, long long ncol,
                int datatype, bool integer) {
    // For a dense matrix `elems` is nrow*ncol. A 50000 x 50000 matrix passes both dimension
    // checks, but its 2,500,000,000 values are refused here.
    const long long e = checked_dim(py::int_(elems));
    k.head = {8,
              0,
              static_cast<int32_t>(e),
              static_cast<int32_t>(nrow),
              static_cast<int32_t>(ncol),
              datatype,
              integer ? 0 : 1,
              0,
              1};
    // The byte order is fixed here, so the header bytes match the little-endian payload on any
    // host.
    to_little_endian(k.head);
}

// Tested with numpy's issubdtype against np.integer. Signed and unsigned integer dtypes give true;
// bool and float dtypes give false and are written as float64.
bool is_integer_dtype(const Call &c, const py::handle &dtype) {
    py::object np = c.ns(sym::np);
    return np.attr("issubdtype")(dtype, np.attr("integer")).cast<bool>();
}

// Integer payloads are stored as int32: a value that would wrap is refused
// before the file is touched. The dtype and values judged are the array's
// own: a narrower `dtype` that a subclass claims would let a wide value wrap.
void check_int32_values(const py::handle &values) {
    py::array a = as_ndarray(values);
    const char kind = a.dtype().kind();
    const auto size = a.itemsize();
    // These cases cannot leave the int32 range: signed types up to 4 bytes and unsigned types up
    // to 2 bytes (uint16 tops out at 65535). An empty array has no min or max. uint32 or int64
    // arrays go on to the scan.
    if ((kind == 'i' && size <= 4) || (kind == 'u' && size <= 2) || a.size() == 0)
        return;
    // Only the extremes are compared: if both lie within [INT32_MIN, INT32_MAX], every value does.
    py::int_ lo = a.attr("min")(), hi = a.attr("max")();
    if (lo < py::int_(INT32_MIN) || hi > py::int_(INT32_MAX))
        raise(PyExc_ValueError,
              std::string(kWho) + ": integer values outside the int32 range.");
}

// Integer data is range-checked first, then the payload becomes one contiguous little-endian
// array, "<i4" for integers or "<f8" for everything else, ready for a raw byte write.
py::array values_payload(const Call &c, const py::handle &values, bool integer) {
    if (integer)
        check_int32_values(values);
    return contiguous(c, values, integer ? "<i4" : "<f8");
}

Kavlet sparse_kavlet(const Call &c, const py::handle &obj) {
    py::object coo = obj.attr("tocoo")();
    py::tuple shape = sparse_shape(coo);
    const long long nrow = checked_dim(shape[0]), ncol = checked_dim(shape[1]);
    const bool integer = is_integer_dtype(c, coo.attr("dtype"));
    // nnz is the number of stored entries. It becomes the header's value count and the length that
    // the row and data arrays must match.
    const long long elems = coo.attr("nnz").cast<long long>();
    Kavlet k;
    set_header(k, elems, nrow, ncol, 1, integer);
    const CooEntries e = coo_entries(c, coo, nrow, ncol, kWho);
    const std::string who(kWho);
    // The record is refused if the row array's length differs from the count in the header,
    // because the reader relies on that count to split the bytes.
    expect_shape(e.row, {static_cast<py::ssize_t>(elems)},
                 (who + ": COO row array").c_str());
    // Indices lie below nrow and ncol, which fit int32.
    k.payload.push_back(contiguous(c, e.row, "<i4"));
    k.payload.push_back(contiguous(c, e.col, "<i4"));
    k.payload.push_back(values_payload(c, coo.attr("data"), integer));
    expect_shape(k.payload.back(), {e.count}, (who + ": COO data array").c_str());
    return k;
}

Kavlet dense_kavlet(const Call &c, const py::handle &obj) {
    py::object a = c.ns(sym::np).attr("asarray")(obj);
    // A 1-D input becomes a single column: a length-5 vector is written as a 5 x 1 matrix.
    if (a.attr("ndim").cast<int>() == 1)
        a = a.attr("reshape")(-1, 1);
    // Scalars, None and arrays of three or more dimensions are refused here, before any file is
    // opened.
    if (a.attr("ndim").cast<int>() != 2)
        raise(PyExc_ValueError,
              std::string(kWho) + ": only vectors/matrices are supported.");
    py::tuple shape = a.attr("shape");
    const long long nrow = checked_dim(shape[0]), ncol = checked_dim(shape[1]);
    const bool integer = is_integer_dtype(c, a.attr("dtype"));
    Kavlet k;
    // Each factor is below 2^31, so the product fits long long; set_header then refuses it if it
    // exceeds int32.
    set_header(k, nrow * ncol, nrow, ncol, 0, integer);
    // The transpose laid out row by row is the matrix column by column.
    k.payload.push_back(values_payload(c, a.attr("T"), integer));
    // A 3 x 2 matrix gives a 2 x 3 payload. Its row-major bytes are column 1 (three values)
    // followed by column 2.
    expect_shape(k.payload.back(),
                 {static_cast<py::ssize_t>(ncol), static_cast<py::ssize_t>(nrow)},
                 (std::string(kWho) + ": values").c_str());
    return k;
}

// The whole Kavlet is built before the file is opened, so every shape, dtype and range refusal
// comes before any write. Then the header and payload are written in file order, and commit is the
// last step.
py::object write_kavlet(Call &c) {
    const py::object &obj = c.arg("obj");
    Kavlet k = is_sparse(c, obj) ? sparse_kavlet(c, obj) : dense_kavlet(c, obj);
    // The exact size is known in advance: 9 header words are 36 bytes, plus each payload array's
    // nbytes. An empty vector gives 36 bytes.
    size_t total = k.head.size() * sizeof(int32_t);
    for (const py::array &a : k.payload)
        total += static_cast<size_t>(a.nbytes());
    ReplacingFile f(c.arg("filename"));
    f.reserve(total);
    f.write(k.head.data(), k.head.size() * sizeof(int32_t));
    for (const py::array &a : k.payload)
        f.write(a.data(), static_cast<size_t>(a.nbytes()));
    f.commit();
    return py::none();
}

} // namespace

const char *const kWriteKavletDoc =
    R"doc(Write a vector or matrix as a kavlet file, the engine's binary matrix format.

The file is a header of nine little-endian int32 words (8, then version 0,
the number of values, rows, columns, 0 dense or 1 sparse, 0 int32 or 1
float64 values, 0 and 1) followed by the values: column by column for a
dense matrix, or the int32 rows, int32 columns and values of the stored
entries of a sparse one. Integer dtypes give int32 values, all others
(booleans among them) float64; a vector is one column, and an empty one
gives the header alone.

)doc" TRAVEX_REPLACED_WHOLE_DOC R"doc(
Parameters
----------
obj : array_like or scipy sparse matrix
    A vector or matrix: anything numpy turns into an array of one or two
    dimensions, or a scipy sparse matrix.
filename : str
    Path of the file to write.
debug : bool, optional
    Accepted; it changes nothing.

Returns
-------
None

Raises
------
ValueError
    `obj` is not a vector or matrix (None, a number, three dimensions), its
    values are not numbers, or a size or integer value lies outside the
    int32 range; nothing is written.
TypeError
    `filename` is not exactly a str; nothing is written.
OSError
    The file cannot be written.
)doc";

// The Python-visible name is the same symbol as kWho, so error messages name the function as it
// was called.
void register_kavlet(Table &t) {
    t.add(Def{
        .name = sym::omba_write_kavlet_file,
        .params = {{.name = "obj", .annotation = "Any"},
                   {.name = "filename", .annotation = "str"},
                   {.name = "debug", .annotation = "bool", .dflt = py::bool_(false)}},
        .returns = "None",
        .doc = kWriteKavletDoc,
        .body = write_kavlet});
}

} // namespace travex::sections
