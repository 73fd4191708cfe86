#include "binary.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace travex::binary {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Reads up to `size` bytes into `dst`; returns the count read or -errno.
ssize_t read_fully(int fd, char *dst, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t r = ::read(fd, dst + done, size - done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (r == 0)
            break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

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
    return std::move(out);
}

// Pipes and special files report no size: read them whole, then convert.
py::object read_stream(int fd, const py::object &path) {
    std::string buf;
    char chunk[1 << 16];
    for (;;) {
        ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            raise_os_error(errno, path);
        }
        if (r == 0)
            break;
        buf.append(chunk, static_cast<size_t>(r));
    }
    if (buf.size() % 8 != 0)
        raise_not_multiple();
    auto out = new_f64({static_cast<py::ssize_t>(buf.size() / 8)});
    std::memcpy(out.mutable_data(), buf.data(), buf.size());
    if (!host_little_endian())
        byteswap8(out.mutable_data(), static_cast<size_t>(out.size()));
    return std::move(out);
}

py::object read_binary_file(Call &c) {
    py::object path = c.ns("Path")(c[0]);
    if (!path.attr("exists")().cast<bool>())
        return py::none();
    py::bytes encoded = py::reinterpret_steal<py::bytes>(
        PyUnicode_EncodeFSDefault(py::str(path.attr("__fspath__")()).ptr()));
    if (!encoded)
        throw py::error_already_set();
    Fd f;
    f.fd = ::open(PyBytes_AS_STRING(encoded.ptr()), O_RDONLY | O_CLOEXEC);
    if (f.fd < 0)
        raise_os_error(errno, path);
    struct stat st;
    if (::fstat(f.fd, &st) != 0)
        raise_os_error(errno, path);
    if (S_ISDIR(st.st_mode))
        raise_os_error(EISDIR, path);
    if (S_ISREG(st.st_mode))
        return read_regular(f.fd, static_cast<size_t>(st.st_size), path);
    return read_stream(f.fd, path);
}

} // namespace

Def read_binary_file_def() {
    return Def{"omba_read_binary_file",
               {Param("path", "str | Path")},
               "Optional[np.ndarray]",
               "",
               read_binary_file};
}

} // namespace travex::binary
