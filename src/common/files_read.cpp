// Whole files read at the interpreter boundary.
#include "travex.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace travex {

FileDesc open_for_reading(const py::handle &path, struct stat &st) {
    py::object name;
    py::bytes encoded = encode_path(path, name);
    const char *cpath = PyBytes_AS_STRING(encoded.ptr());
    FileDesc f;
    // Opening a pipe waits for its writer, which may be another thread.
    const int err = run_blocking([&] {
        f = FileDesc(::open(cpath, O_RDONLY | O_CLOEXEC));
        if (f.get() < 0 || ::fstat(f.get(), &st) != 0)
            return errno;
        return 0;
    });
    if (err)
        raise_os_error(err, name);
    // open(2) accepts a directory for reading; open() refuses it.
    if (S_ISDIR(st.st_mode))
        raise_os_error(EISDIR, name);
    return f;
}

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

std::string read_to_end(int fd, const py::handle &filename) {
    std::string buf;
    char chunk[1 << 16];
    struct pollfd in = {fd, POLLIN, 0};
    // Only the local buffer and our descriptor are touched; a pipe's writer
    // may be a thread that needs the interpreter, or may stall.
    const int err = run_blocking([&] {
        return flow(&in, 1, [&](size_t most) {
            const ssize_t r = ::read(fd, chunk, std::min(sizeof chunk, most));
            if (r > 0)
                buf.append(chunk, static_cast<size_t>(r));
            return r;
        });
    });
    if (err)
        raise_os_error(err, filename);
    return buf;
}

py::bytes read_file_bytes(const py::handle &path) {
    struct stat st;
    FileDesc f = open_for_reading(path, st);
    return read_open_file(f, st, path);
}

py::bytes read_open_file(const FileDesc &f, const struct stat &st,
                         const py::handle &path) {
    if (!S_ISREG(st.st_mode)) {
        std::string all = read_to_end(f.get(), path);
        return py::bytes(all.data(), all.size());
    }
    const auto size = static_cast<Py_ssize_t>(st.st_size);
    py::bytes out = new_bytes_to_fill(size);
    char *dst = PyBytes_AS_STRING(out.ptr());
    ssize_t got;
    {
        // The bytes object is new and the descriptor ours: nothing Python sees.
        py::gil_scoped_release nogil;
        got = read_fully(f.get(), dst, static_cast<size_t>(size));
    }
    if (got < 0)
        raise_os_error(static_cast<int>(-got), path);
    // A file that shrank while being read gives what was there.
    if (got != size) {
        shrink_bytes(out, got);
        return out;
    }
    // The size may have been too small (a file that grew, or one whose file
    // system reports no size): what follows is read to end of file.
    const std::string rest = read_to_end(f.get(), path);
    if (rest.empty())
        return out;
    py::bytes all = new_bytes_to_fill(size + static_cast<Py_ssize_t>(rest.size()));
    std::memcpy(PyBytes_AS_STRING(all.ptr()), dst, static_cast<size_t>(size));
    std::memcpy(PyBytes_AS_STRING(all.ptr()) + size, rest.data(), rest.size());
    return all;
}

py::bytes new_bytes_to_fill(Py_ssize_t size) {
    PyObject *raw = PyBytes_FromStringAndSize(nullptr, size);
    if (!raw)
        throw py::error_already_set();
#ifdef MADV_HUGEPAGE
    constexpr Py_ssize_t kHugeFrom = Py_ssize_t(1) << 22;
    if (size >= kHugeFrom) {
        // Advice only: a kernel that refuses it still gives ordinary pages.
        auto start = reinterpret_cast<uintptr_t>(PyBytes_AS_STRING(raw));
        const uintptr_t offset = 4096 - start % 4096;
        ::madvise(reinterpret_cast<void *>(start + offset),
                  static_cast<size_t>(size) - offset, MADV_HUGEPAGE);
    }
#endif
    return py::reinterpret_steal<py::bytes>(raw);
}

void shrink_bytes(py::bytes &b, Py_ssize_t size) {
    PyObject *raw = b.release().ptr();
    if (_PyBytes_Resize(&raw, size) != 0)
        throw py::error_already_set();
    b = py::reinterpret_steal<py::bytes>(raw);
}

} // namespace travex
