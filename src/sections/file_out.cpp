#include "sections.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace travex::sections {

OutFile::OutFile(const py::handle &path, bool append)
    : path_(py::reinterpret_borrow<py::object>(path)) {
    py::object name = steal(PyUnicode_EncodeFSDefault(path.ptr()));
    const char *p = PyBytes_AS_STRING(name.ptr());
    if (std::strlen(p) != static_cast<size_t>(PyBytes_GET_SIZE(name.ptr())))
        raise(PyExc_ValueError, "embedded null byte");
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    do {
        fd_ = ::open(p, flags, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        raise_os_error(errno, path_);
}

OutFile::~OutFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void OutFile::reserve(size_t size) {
#ifdef __linux__
    if (size > 0)
        (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
    (void)size;
#endif
}

void OutFile::write(const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t r = ::write(fd_, p, size);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            raise_os_error(errno, path_);
        }
        p += r;
        size -= static_cast<size_t>(r);
    }
}

void OutFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        raise_os_error(errno, path_);
}

void to_little_endian(std::vector<int32_t> &v) {
    if (!host_little_endian())
        byteswap4(v.data(), v.size());
}

py::array contiguous(const Call &c, const py::handle &arr, const char *dtype) {
    return c.ns("np").attr("ascontiguousarray")(arr, py::arg("dtype") = dtype);
}

} // namespace travex::sections
