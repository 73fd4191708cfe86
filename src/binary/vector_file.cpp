// The float64 vector file reader `omba_read_binary_file`.
#include "binary.hpp"

namespace travex::binary {

namespace {

[[noreturn]] void raise_not_multiple() {
    raise(PyExc_ValueError, "buffer size must be a multiple of element size");
}

/// The values of `nbytes` bytes (a multiple of 8) in host order.
py::array_t<double> values_of(const char *data, size_t nbytes) {
    if (nbytes % 8 != 0)
        raise_not_multiple();
    auto out = new_f64({static_cast<py::ssize_t>(nbytes / 8)});
    std::memcpy(out.mutable_data(), data, nbytes);
    if (!host_little_endian())
        byteswap8(out.mutable_data(), static_cast<size_t>(out.size()));
    return out;
}

// The values of a regular file are read straight into the result array: one
// read of the file and no second copy. Bytes past the reported size (a file
// that grew, or a /proc or /sys file that reports none) are read on to end
// of file.
py::object read_regular(int fd, size_t size, const py::object &path) {
    auto out = new_f64({static_cast<py::ssize_t>(size / 8)});
    char *dst = reinterpret_cast<char *>(out.mutable_data());
    ssize_t got;
    {
        // The array is new and the descriptor ours: nothing Python can see.
        py::gil_scoped_release nogil;
        got = read_fully(fd, dst, size - size % 8);
    }
    if (got < 0)
        raise_os_error(static_cast<int>(-got), path);
    if (static_cast<size_t>(got) == size - size % 8) {
        const std::string rest = read_to_end(fd, path);
        if (rest.empty() && size % 8 == 0) {
            if (!host_little_endian())
                byteswap8(out.mutable_data(), static_cast<size_t>(out.size()));
            return out;
        }
        std::string all(dst, static_cast<size_t>(got));
        all += rest;
        return values_of(all.data(), all.size());
    }
    return values_of(dst, static_cast<size_t>(got)); // shrank while being read
}

py::object read_binary_file(Call &c) {
    py::object path = c.ns(sym::Path)(c.arg("path"));
    if (!truth(path.attr("exists")()))
        return py::none();
    struct stat st;
    FileDesc f = open_for_reading(path, st);
    if (S_ISREG(st.st_mode))
        return read_regular(f.get(), static_cast<size_t>(st.st_size), path);
    // Pipes and special files report no size: read them whole, then convert.
    const std::string all = read_to_end(f.get(), path);
    return values_of(all.data(), all.size());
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
