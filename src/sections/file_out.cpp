// OutFile: a file opened for writing or appending, closed on every way out.
#include "sections.hpp"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <random>
#include <unistd.h>

namespace travex::sections {

namespace {

/// The path in the filesystem encoding, as open() takes it.
std::string fs_path(const py::handle &path) {
    py::object name = steal(PyUnicode_EncodeFSDefault(path.ptr()));
    std::string p(PyBytes_AS_STRING(name.ptr()),
                  static_cast<size_t>(PyBytes_GET_SIZE(name.ptr())));
    // open() reads the path as a NUL-terminated string, so an embedded null byte would cut it
    // short; such a path is refused here.
    if (p.find('\0') != std::string::npos)
        raise(PyExc_ValueError, "embedded null byte");
    return p;
}

int open_retrying(const std::string &path, int flags) {
    int fd;
    do {
        // The call is retried while a signal interrupts it (EINTR); mode 0666 applies only when
        // the file is created, narrowed by the process umask.
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

OutFile::OutFile(const py::handle &path, bool append)
    : path_(py::reinterpret_borrow<py::object>(path)) {
    // O_APPEND keeps the existing contents and O_TRUNC empties them; O_CLOEXEC keeps the
    // descriptor out of any child program.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd_ = open_retrying(fs_path(path), flags);
    if (fd_ < 0)
        raise_os_error(errno, path_);
}

OutFile::~OutFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void OutFile::write(const void *data, size_t size) { write_all(fd_, data, size, path_); }

void OutFile::close() {
    const int fd = fd_;
    // fd_ is cleared before closing, so the destructor never closes it a second time, even when
    // close() raises.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        raise_os_error(errno, path_);
}

} // namespace travex::sections
