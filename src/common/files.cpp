// Files at the interpreter boundary: paths as open() takes them, descriptors,
// checked writes, and files written as they grow. Whole-file reads are in
// files_read.cpp, files replaced at once in files_replace.cpp.
#include "travex.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace travex {

FileDesc::~FileDesc() {
    if (fd_ >= 0)
        ::close(fd_);
}

py::bytes encode_path(const py::handle &path, py::object &name) {
    name = steal(PyOS_FSPath(path.ptr()));
    PyObject *encoded = nullptr;
    if (!PyUnicode_FSConverter(name.ptr(), &encoded))
        throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(encoded);
}

int open_retrying(const char *path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void write_all(int fd, const void *data, size_t size, const py::handle &filename) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t r = ::write(fd, p, size);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            raise_os_error(errno, filename);
        }
        p += r;
        size -= static_cast<size_t>(r);
    }
}

// ---- files written as they grow ----------------------------------------------------

OutFile::OutFile(const py::handle &path, bool append) {
    py::bytes encoded = encode_path(path, path_);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd_ = open_retrying(PyBytes_AS_STRING(encoded.ptr()), flags, 0666);
    if (fd_ < 0)
        raise_os_error(errno, path_);
}

OutFile::~OutFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void OutFile::write(const void *data, size_t size) {
    write_all(fd_, data, size, path_);
}

void OutFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        raise_os_error(errno, path_);
}

} // namespace travex
