// The float64 vector file reader `omba_read_binary_file`.
#include "binary.hpp"

namespace travex::binary {

namespace {

[[noreturn]] void raise_not_multiple() {
    raise(PyExc_ValueError, "buffer size must be a multiple of element size");
}

/// `out`, a new array that only the caller holds, made `n` float64 values
/// long; the values it held stay. Made read-only for the call: numpy's
/// resize() fills the new part of a writable array with zeros, touching all
/// of it, and leaves that of a read-only one as the allocator gave it. The
/// reader fills it, so memory no read reaches is never touched. That is
/// numpy's behaviour, not a promise; the memory benchmark is its guard: a
/// numpy that zero-fills raises the FIFO read's peak memory in
/// benchmarks/bench_binary.py (bench_fifo_memory) above its target, which
/// the benchmark marks MISSED.
char *resize_values(py::array_t<double> &out, size_t n) {
    out.attr("setflags")(py::arg("write") = false);
    out.attr("resize")(py::make_tuple(n), py::arg("refcheck") = false);
    out.attr("setflags")(py::arg("write") = true);
    return reinterpret_cast<char *>(out.mutable_data());
}

// The values are read straight into the result array: no second copy. A
// regular file's reported size is read in one read; the bytes past it (a
// file that grew, or a /proc or /sys file that reports none) and those of a
// pipe or special file, which report no size, are read on to end of file
// into the growing array.
py::object read_binary_file(Call &c) {
    py::object path = c.ns(sym::Path)(c.arg("path"));
    if (!truth(path.attr("exists")()))
        return py::none();
    struct stat st;
    FileDesc f = open_for_reading(path, st);
    const size_t size =
        S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) / 8 * 8 : kUnsizedRead;
    auto out = new_f64({static_cast<py::ssize_t>(size / 8)});
    const size_t got = read_open_into(
        f, st, reinterpret_cast<char *>(out.mutable_data()), size,
        [&](size_t n) { return resize_values(out, (n + 7) / 8); }, path);
    if (got % 8 != 0)
        raise_not_multiple();
    if (!host_little_endian())
        byteswap8(out.mutable_data(), static_cast<size_t>(out.size()));
    return out;
}

} // namespace

// What help() shows for the reader.
const char *const kReadBinaryFileDoc =
    R"doc(Read a file of little-endian float64 values into a new array.

The file has no header: its length divided by 8 is the number of values,
read in file order whatever the byte order of the host.

Parameters
----------
path : str or pathlib.Path
    Path of the file; anything that pathlib.Path accepts.

Returns
-------
numpy.ndarray or None
    A new one-dimensional float64 array that owns its data (empty for an
    empty file), or None when nothing exists at `path` (a symbolic link
    to nothing counts as nothing).

Raises
------
ValueError
    The file's length is not a multiple of 8 bytes.
OSError
    The path exists but cannot be read (a directory, no permission).
TypeError
    `path` is not something pathlib.Path accepts.
)doc";

void register_vector_file(Table &t) {
    // The dtype of the file's values.
    t.add(sym::_F8_LE, py::str("<f8"));
    t.add(Def{
        .name = sym::omba_read_binary_file,
        .params = {{.name = "path", .annotation = "str | Path"}},
        .returns = "Optional[np.ndarray]",
        .doc = kReadBinaryFileDoc,
        .body = read_binary_file,
    });
}

} // namespace travex::binary
