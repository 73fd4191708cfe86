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
    if (p.find('\0') != std::string::npos)
        raise(PyExc_ValueError, "embedded null byte");
    return p;
}

int open_retrying(const std::string &path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

OutFile::OutFile(const py::handle &path, bool append)
    : path_(py::reinterpret_borrow<py::object>(path)) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd_ = open_retrying(fs_path(path), flags);
    if (fd_ < 0)
        raise_os_error(errno, path_);
}

OutFile::OutFile(int fd, const py::handle &path)
    : fd_(fd), path_(py::reinterpret_borrow<py::object>(path)) {}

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

WholeFile::WholeFile(const py::handle &path)
    : target_(fs_path(path)), path_(py::reinterpret_borrow<py::object>(path)) {
    struct stat st;
    const bool exists = ::lstat(target_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        out_ = std::make_unique<OutFile>(path);
        return;
    }
    const size_t slash = target_.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char tag[40];
        std::snprintf(tag, sizeof tag, ".omba_part_%016llx",
                      static_cast<unsigned long long>(rng()));
        temp_ = folder + tag;
        fd = open_retrying(temp_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int err = errno;
        temp_.clear();
        raise_os_error(err, path_);
    }
    out_ = std::make_unique<OutFile>(fd, path);
    // The replacement keeps the permissions the old file had.
    if (exists)
        (void)::fchmod(fd, st.st_mode & 07777);
}

WholeFile::~WholeFile() {
    out_.reset();
    if (!temp_.empty())
        ::unlink(temp_.c_str());
}

void WholeFile::reserve(size_t size) { out_->reserve(size); }

void WholeFile::write(const void *data, size_t size) { out_->write(data, size); }

void WholeFile::commit() {
    out_->close();
    if (temp_.empty())
        return;
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        raise_os_error(errno, path_);
    temp_.clear();
}

void to_little_endian(std::vector<int32_t> &v) {
    if (!host_little_endian())
        byteswap4(v.data(), v.size());
}

py::array contiguous(const Call &c, const py::handle &arr, const char *dtype) {
    return c.ns("np").attr("ascontiguousarray")(arr, py::arg("dtype") = dtype);
}

} // namespace travex::sections
