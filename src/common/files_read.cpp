// Whole files read at the interpreter boundary.
#include "travex.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace travex {

int open_for_reading_or_errno(const py::handle &path, struct stat &st, FileDesc &f,
                              py::object &name) {
    py::bytes encoded = encode_path(path, name);
    const char *cpath = PyBytes_AS_STRING(encoded.ptr());
    // Opening a pipe waits for its writer, which may be another thread.
    const int err = run_blocking([&] {
        f = FileDesc(::open(cpath, O_RDONLY | O_CLOEXEC));
        if (f.get() < 0 || ::fstat(f.get(), &st) != 0)
            return errno;
        return 0;
    });
    if (err == 0 && S_ISDIR(st.st_mode))
        return EISDIR;
    return err;
}

FileDesc open_for_reading(const py::handle &path, struct stat &st) {
    py::object name;
    FileDesc f;
    if (const int err = open_for_reading_or_errno(path, st, f, name))
        raise_os_error(err, name);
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

namespace {

/// The length a storage holding `used` bytes grows to: four times as long
/// up to 64 MiB, twice beyond, so that a long read grows it in few steps
/// (each takes the lock, which a busy thread may hold for a switch
/// interval). What no read reaches is never touched, and so takes no memory;
/// the final cut gives it back.
size_t grown(size_t used) {
    return std::max(used < (size_t(64) << 20) ? 4 * used : 2 * used, kUnsizedRead);
}

} // namespace

size_t read_to_end(int fd, char *data, size_t used, size_t size,
                   const ResizeStorage &resize, const py::handle &filename) {
    if (used == size) {
        // Most files end where their reported size ends: a small read tells
        // before the storage grows. It may wait on a pipe's writer.
        char probe[256];
        ssize_t got = 0;
        const int err = run_blocking([&] {
            got = ::read(fd, probe, sizeof probe);
            return got < 0 ? errno : 0;
        });
        if (err)
            raise_os_error(err, filename);
        if (got == 0)
            return used;
        data = resize(size = grown(used));
        std::memcpy(data + used, probe, static_cast<size_t>(got));
        used += static_cast<size_t>(got);
    }
    struct pollfd in = {fd, POLLIN, 0};
    for (bool end = false; !end;) {
        // The storage grows with the lock held, between the steps.
        if (used == size)
            data = resize(size = grown(used));
        // Only the storage, which no one else holds yet, and our descriptor
        // are touched; a pipe's writer may be a thread that needs the
        // interpreter, or may stall.
        const int err = run_blocking([&] {
            const int r = flow(
                &in, 1,
                [&](size_t most) {
                    const ssize_t n = ::read(fd, data + used, most);
                    if (n > 0)
                        used += static_cast<size_t>(n);
                    return n;
                },
                size - used);
            end = r == 0;
            return r == kStepAgain ? 0 : r;
        });
        if (err)
            raise_os_error(err, filename);
    }
    if (used != size)
        resize(used);
    return used;
}

py::bytes read_file_bytes(const py::handle &path) {
    struct stat st;
    FileDesc f = open_for_reading(path, st);
    return read_open_file(f, st, path);
}

size_t read_open_into(const FileDesc &f, const struct stat &st, char *data, size_t size,
                      const ResizeStorage &resize, const py::handle &path) {
    if (!S_ISREG(st.st_mode))
        return read_to_end(f.get(), data, 0, size, resize, path);
    ssize_t got;
    {
        // The storage is new and the descriptor ours: nothing Python sees.
        py::gil_scoped_release nogil;
        got = read_fully(f.get(), data, size);
    }
    if (got < 0)
        raise_os_error(static_cast<int>(-got), path);
    // A file that shrank while being read gives what was there.
    if (static_cast<size_t>(got) < size) {
        resize(static_cast<size_t>(got));
        return static_cast<size_t>(got);
    }
    // The size may have been too small (a file that grew, or one whose file
    // system reports no size): what follows is read to end of file.
    return read_to_end(f.get(), data, size, size, resize, path);
}

py::bytes read_open_file(const FileDesc &f, const struct stat &st,
                         const py::handle &path) {
    const auto size =
        static_cast<Py_ssize_t>(S_ISREG(st.st_mode) ? st.st_size : kUnsizedRead);
    py::bytes out = new_bytes_to_fill(size);
    read_open_into(
        f, st, PyBytes_AS_STRING(out.ptr()), static_cast<size_t>(size),
        [&](size_t n) {
            resize_bytes(out, static_cast<Py_ssize_t>(n));
            return PyBytes_AS_STRING(out.ptr());
        },
        path);
    return out;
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

void resize_bytes(py::bytes &b, Py_ssize_t size) {
    PyObject *raw = b.release().ptr();
    if (_PyBytes_Resize(&raw, size) != 0)
        throw py::error_already_set();
    b = py::reinterpret_steal<py::bytes>(raw);
}

} // namespace travex
