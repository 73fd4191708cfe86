#include "binary.hpp"

namespace travex::binary {

namespace {

[[noreturn]] void raise_not_multiple() {
    raise(PyExc_ValueError, "buffer size must be a multiple of element size");
}

// The values of a regular file are read straight into the result array: one
// read of the file and no second copy.
py::object read_regular(int fd, size_t size, const py::object &path) {
    if (size % 8 != 0)
        raise_not_multiple();
    auto out = new_f64({static_cast<py::ssize_t>(size / 8)});
    char *dst = reinterpret_cast<char *>(out.mutable_data());
    ssize_t got;
    {
        // The array is new and the descriptor ours: nothing Python can see.
        py::gil_scoped_release nogil;
        got = read_fully(fd, dst, size);
    }
    if (got < 0)
        raise_os_error(static_cast<int>(-got), path);
    if (static_cast<size_t>(got) != size) { // shrank while being read
        if (got % 8 != 0)
            raise_not_multiple();
        out = py::array_t<double>(out[py::slice(0, got / 8, 1)]).attr("copy")();
    }
    if (!host_little_endian())
        byteswap8(out.mutable_data(), static_cast<size_t>(out.size()));
    return out;
}

// Pipes and special files report no size: read them whole, then convert.
py::object read_stream(int fd, const py::object &path) {
    std::string buf = read_to_end(fd, path);
    if (buf.size() % 8 != 0)
        raise_not_multiple();
    auto out = new_f64({static_cast<py::ssize_t>(buf.size() / 8)});
    std::memcpy(out.mutable_data(), buf.data(), buf.size());
    if (!host_little_endian())
        byteswap8(out.mutable_data(), static_cast<size_t>(out.size()));
    return out;
}

py::object read_binary_file(Call &c) {
    py::object path = c.ns("Path")(c.arg("path"));
    if (!path.attr("exists")().cast<bool>())
        return py::none();
    struct stat st;
    FileDesc f = open_for_reading(path, st);
    if (S_ISREG(st.st_mode))
        return read_regular(f.get(), static_cast<size_t>(st.st_size), path);
    return read_stream(f.get(), path);
}

} // namespace

void register_vector_file(Table &t) {
    // The dtype of the file's values.
    t.add("_F8_LE", py::str("<f8"));
    t.add(Def{
        .name = "omba_read_binary_file",
        .params = {{.name = "path", .annotation = "str | Path"}},
        .returns = "Optional[np.ndarray]",
        .body = read_binary_file,
    });
}

} // namespace travex::binary
