// Whole files replaced at once through a temporary name, and the new files
// a writer makes.
#include "travex.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace travex {

namespace {

/// A file name beside `target` that no other writer picks: the process id,
/// a counter and the clock. Leading dot: a listing of the folder skips it.
std::string temp_name_beside(const std::string &target) {
    static std::atomic<unsigned long> counter{0};
    const size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "" : target.substr(0, slash + 1);
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char tail[96];
    std::snprintf(tail, sizeof tail, ".travex-%ld-%lu-%lx.tmp",
                  static_cast<long>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned long>(ts.tv_nsec ^ ts.tv_sec));
    return folder + tail;
}

/// Flushes to the disk so far (see travex_flush_count()).
std::atomic<unsigned long> flushes{0};

} // namespace

// Read by the tests through ctypes, so that which writes wait for the disk is
// seen without timing them and without a name in any module's namespace.
extern "C" __attribute__((visibility("default"))) unsigned long travex_flush_count() {
    return flushes.load(std::memory_order_relaxed);
}

namespace {

/// Links a name may pass through before the kernel gives up (its own limit).
constexpr int kMaxLinks = 40;

/// The target of the symbolic link at `path` into `to`: 0 or an errno.
int read_link(const std::string &path, std::string &to) {
    to.resize(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
        if (n < 0)
            return errno;
        if (static_cast<size_t>(n) < to.size()) {
            to.resize(static_cast<size_t>(n));
            return 0;
        }
        to.resize(to.size() * 2);
    }
}

/// Follows `path` through symbolic links to the name they end at, the first
/// one that is no link (it may not exist): where open() creates a file. A
/// relative link target is read from the link's folder. 0 or an errno.
int end_of_links(std::string &path) {
    std::string to;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        if (hops == kMaxLinks)
            return ELOOP;
        if (const int err = read_link(path, to))
            return err;
        if (to.empty())
            return ENOENT;
        if (to[0] == '/') {
            path = to;
        } else {
            const size_t slash = path.rfind('/');
            path = (slash == std::string::npos ? std::string()
                                               : path.substr(0, slash + 1)) +
                   to;
        }
    }
}

} // namespace

int NewFile::make(const std::string &path) {
    std::string end = path;
    if (const int err = end_of_links(end))
        return -err;
    const int fd =
        open_retrying(end.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(end.c_str());
        return -err;
    }
    path_ = std::move(end);
    made_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return fd;
}

bool NewFile::make_if_missing(const py::handle &path) {
    py::object name;
    py::bytes encoded = encode_path(path, name);
    const std::string p(PyBytes_AS_STRING(encoded.ptr()),
                        static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    int fd = -1;
    {
        py::gil_scoped_release nogil;
        struct stat st;
        if (::stat(p.c_str(), &st) != 0 && errno == ENOENT)
            fd = make(p);
        if (fd >= 0)
            ::close(fd);
    }
    return fd >= 0;
}

void NewFile::remove() noexcept {
    struct stat st;
    if (made_ && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ &&
        st.st_ino == ino_)
        ::unlink(path_.c_str());
    made_ = false;
}

ReplacingFile::ReplacingFile(const py::handle &path) {
    py::bytes encoded = encode_path(path, path_);
    target_.assign(PyBytes_AS_STRING(encoded.ptr()),
                   static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    int err;
    {
        // Only this object's strings and descriptors are touched; opening a
        // FIFO waits for its reader, which may be another thread.
        py::gil_scoped_release nogil;
        err = open_target();
    }
    if (fd_ < 0)
        raise_os_error(err, path_);
}

int ReplacingFile::open_target() {
    // A name that appears or goes between the look and the open is looked at
    // again; only a writer racing on purpose keeps that up (EAGAIN then).
    for (int round = 0; round < 100; ++round) {
        struct stat st;
        if (::stat(target_.c_str(), &st) != 0) {
            // Errors as open() gives them: ELOOP for a loop of links, ENOTDIR, ...
            if (errno != ENOENT)
                return errno;
            // Nothing there, or a link to nothing: no old content to keep, so
            // the file is made at the target itself and not flushed. The
            // exclusive create refuses a file that appeared meanwhile; that
            // one is replaced like any existing file.
            const int fd = made_.make(target_);
            if (fd >= 0) {
                fd_ = fd;
                return 0;
            }
            if (fd != -EEXIST)
                return -fd;
            continue;
        }
        if (!S_ISREG(st.st_mode))
            return open_in_place(); // a FIFO or a device: nothing to rename over
        struct stat lst;
        if (::lstat(target_.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            // The file the link points to is replaced, the link stays. A name
            // no path leads to (a file deleted but still open, seen through
            // /proc) is written through, as open() writes it.
            char *real = ::realpath(target_.c_str(), nullptr);
            if (!real)
                return open_in_place();
            target_ = real;
            std::free(real);
        }
        const int err = open_replacement();
        if (err != ENOENT)
            return err;
    }
    return EAGAIN;
}

int ReplacingFile::open_replacement() {
    // Replaced only where open(path, "w") would open the file: that same open,
    // without truncating, decides (the effective ids, access lists, a
    // read-only or append-only file, what root may). The rename alone asks
    // only for the folder, which may let anyone make files in it.
    const int probe = open_retrying(target_.c_str(), O_WRONLY | O_CLOEXEC, 0);
    if (probe < 0)
        return errno;
    struct stat st;
    if (::fstat(probe, &st) != 0) {
        const int err = errno;
        ::close(probe);
        return err;
    }
    if (!S_ISREG(st.st_mode)) { // replaced by a FIFO or a device meanwhile
        fd_ = probe;
        return 0;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = temp_name_beside(target_);
        fd_ =
            open_retrying(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0 || errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        int err = errno;
        temp_.clear();
        if (err == EACCES || err == EPERM) {
            // A folder that takes no new file: the file is written in place
            // through the open that allowed it, as open() writes it. Its old
            // content is then not protected: a failed write leaves it partly
            // written.
            if (::ftruncate(probe, 0) == 0) {
                fd_ = probe;
                return 0;
            }
            err = errno;
        }
        ::close(probe);
        return err;
    }
    ::close(probe);
    set_mode_ = true;
    mode_ = st.st_mode & 07777;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        (void)::fchown(fd_, st.st_uid, st.st_gid); // where allowed
    return 0;
}

int ReplacingFile::open_in_place() {
    fd_ =
        open_retrying(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ < 0 ? errno : 0;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
    made_.remove();
}

void ReplacingFile::reserve(size_t size) {
#ifdef __linux__
    if (size > 0 && !made_.made())
        (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
    (void)size;
#endif
}

void ReplacingFile::write(const void *data, size_t size) {
    write_all(fd_, data, size, path_);
}

void ReplacingFile::set_mode(mode_t mode) {
    set_mode_ = true;
    mode_ = mode & 07777;
}

void ReplacingFile::commit() {
    int err = 0;
    {
        // Flushing may wait for the disk; nothing Python owns is touched.
        py::gil_scoped_release nogil;
        if (temp_.empty()) { // written in place: a new file, or not a regular one
            if (made_.made() && set_mode_ && ::fchmod(fd_, mode_) != 0)
                err = errno;
            if (::close(fd_) != 0 && errno != EINTR && !err)
                err = errno;
            fd_ = -1;
            if (!err)
                made_.keep();
        } else {
            if (set_mode_ && ::fchmod(fd_, mode_) != 0)
                err = errno;
            // A file system that cannot flush (EINVAL) still renames.
            if (!err) {
                flushes.fetch_add(1, std::memory_order_relaxed);
                if (::fsync(fd_) != 0 && errno != EINVAL && errno != ENOTSUP)
                    err = errno;
            }
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0 && errno != EINTR && !err)
                err = errno;
            if (!err && ::rename(temp_.c_str(), target_.c_str()) != 0)
                err = errno;
            if (!err)
                temp_.clear();
        }
    }
    if (err) {
        discard();
        raise_os_error(err, path_);
    }
}

} // namespace travex
