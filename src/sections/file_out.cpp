#include "sections.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace travex::sections {

namespace {

/// The file-system bytes of a str path; an embedded NUL is refused as open() does.
std::string fs_path(const py::handle &path) {
    py::object name = steal(PyUnicode_EncodeFSDefault(path.ptr()));
    std::string p(PyBytes_AS_STRING(name.ptr()),
                  static_cast<size_t>(PyBytes_GET_SIZE(name.ptr())));
    if (p.find('\0') != std::string::npos)
        raise(PyExc_ValueError, "embedded null byte");
    return p;
}

/// Writes all `size` bytes: 0, or the errno of the failed write.
int write_all(int fd, const char *p, size_t size) {
    while (size > 0) {
        const ssize_t r = ::write(fd, p, size);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += r;
        size -= static_cast<size_t>(r);
    }
    return 0;
}

/// A new file beside `target`, created exclusively: a name nobody else holds.
int create_beside(const std::string &target, std::string &tmp) {
    static std::atomic<unsigned long> counter{0};
    for (int attempt = 0;; ++attempt) {
        tmp = target + "." + std::to_string(::getpid()) + "." +
              std::to_string(counter.fetch_add(1)) + ".part";
        const int fd =
            ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EINTR && (errno != EEXIST || attempt >= 100))
            return -1;
    }
}

} // namespace

OutFile::OutFile(const py::handle &path, bool append)
    : path_(py::reinterpret_borrow<py::object>(path)) {
    const std::string p = fs_path(path);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    do {
        fd_ = ::open(p.c_str(), flags, 0666);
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
    if (const int err = write_all(fd_, static_cast<const char *>(data), size))
        raise_os_error(err, path_);
}

void OutFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        raise_os_error(errno, path_);
}

void write_whole_file(const py::handle &path, const void *data, size_t size) {
    const std::string target = fs_path(path);
    struct stat st;
    const bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        OutFile f(path);
        f.write(data, size);
        f.close();
        return;
    }
    std::string tmp;
    const int fd = create_beside(target, tmp);
    if (fd < 0)
        raise_os_error(errno, path);
    // A file that is replaced keeps its permission bits.
    if (exists)
        (void)::fchmod(fd, st.st_mode & 07777);
    int err = write_all(fd, static_cast<const char *>(data), size);
    if (::close(fd) != 0 && err == 0 && errno != EINTR)
        err = errno;
    if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        raise_os_error(err, path);
    }
}

void to_little_endian(std::vector<int32_t> &v) {
    if (!host_little_endian())
        byteswap4(v.data(), v.size());
}

py::array contiguous(const Call &c, const py::handle &arr, const char *dtype) {
    return c.ns("np").attr("ascontiguousarray")(arr, py::arg("dtype") = dtype);
}

} // namespace travex::sections
