// Whole files replaced at once through a temporary name (ReplacingFile).
#include "travex.hpp"

#include <atomic>
#include <cstdio>
#include <unistd.h>
#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

namespace travex {

namespace {

/// The folder part of `path` with its last slash; empty for a bare name.
std::string folder_part(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

/// A file name beside `target` that no other writer picks: the process id,
/// a counter and the clock. Leading dot: a listing of the folder skips it.
std::string temp_name_beside(const std::string &target) {
    static std::atomic<unsigned long> counter{0};
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    char tail[96];
    std::snprintf(tail, sizeof tail, ".travex-%ld-%lu-%lx.tmp",
                  static_cast<long>(::getpid()), counter.fetch_add(1),
                  static_cast<unsigned long>(ts.tv_nsec ^ ts.tv_sec));
    return folder_part(target) + tail;
}

/// Whether this process may rename over any file of a sticky folder: it
/// has CAP_FOWNER (root usually has).
bool overrides_sticky_folders() {
#ifdef __linux__
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    if (::syscall(SYS_capget, &head, caps) == 0)
        return (caps[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32)) & 1u;
#endif
    return ::geteuid() == 0;
}

#ifdef O_PATH
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

/// Flushes to the disk so far (see travex_flush_count()).
std::atomic<unsigned long> flushes{0};

} // namespace

// Exported from every module's shared library (files.hpp).
extern "C" __attribute__((visibility("default"))) unsigned long travex_flush_count() {
    return flushes.load(std::memory_order_relaxed);
}

ReplacingFile::ReplacingFile(const py::handle &path) {
    py::bytes encoded = encode_path(path, path_);
    target_.assign(PyBytes_AS_STRING(encoded.ptr()),
                   static_cast<size_t>(PyBytes_GET_SIZE(encoded.ptr())));
    // Only this object's strings and descriptors are touched; opening a FIFO
    // waits for its reader, which may be another thread. A failed or
    // interrupted attempt leaves nothing open or made.
    const int err = run_blocking([this] {
        const int e = open_target();
        if (e)
            discard();
        return e;
    });
    if (err)
        raise_os_error(err, path_);
}

int ReplacingFile::open_target() {
    // A relative path is read from the working folder as it is now, and only
    // now: the temporary file and the rename then meet in one folder, whatever
    // another thread does to the working folder meanwhile.
    if (!target_.empty() && target_[0] != '/' && base_.get() < 0) {
        base_ = FileDesc(::open(".", kFolderFlags));
        if (base_.get() < 0)
            return errno;
    }
    // A name ending in a slash names a folder, which open() refuses to create
    // or to write (IsADirectoryError, or the error of the path before it):
    // the same open decides, where a look at the name would report a file
    // before the slash as ENOTDIR.
    if (!target_.empty() && target_.back() == '/')
        return open_in_place();
    // A name that appears or goes between the look and the open is looked at
    // again; only a writer racing on purpose keeps that up (EAGAIN then).
    for (int round = 0; round < 100; ++round) {
        struct stat st;
        if (::fstatat(dir(), target_.c_str(), &st, 0) != 0) {
            // Errors as open() gives them: ELOOP for a loop of links, ENOTDIR, ...
            if (errno != ENOENT)
                return errno;
            // Nothing there, or a link to nothing: no old content to keep, so
            // the file is made at the target itself and not flushed. The
            // exclusive create refuses a file that appeared meanwhile; that
            // one is replaced like any existing file.
            const int fd = made_.make(dir(), target_);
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
        // The file a link ends at is replaced, the link stays. A name whose
        // links lead to no such file (a file deleted but still open, seen
        // through /proc) is written through, as open() writes it.
        std::string end = target_;
        if (const int err = end_of_links(dir(), end))
            return err;
        if (end != target_) {
            struct stat est;
            if (::fstatat(dir(), end.c_str(), &est, AT_SYMLINK_NOFOLLOW) != 0 ||
                est.st_dev != st.st_dev || est.st_ino != st.st_ino)
                return open_in_place();
            target_ = std::move(end);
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
    const int probe = ::openat(dir(), target_.c_str(), O_WRONLY | O_CLOEXEC);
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
    // Decided before anything is written: a rename refused after the whole
    // file was written would leave the caller with neither.
    if (rename_refused(st))
        return write_through(probe);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = temp_name_beside(target_);
        // The owner's alone until the commit gives it its mode: another user
        // cannot open it half-written and go on reading it.
        fd_ = ::openat(dir(), temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                       0600);
        if (fd_ >= 0 || errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        const int err = errno;
        temp_.clear();
        // A folder that takes no new file from the caller.
        if (err == EACCES || err == EPERM)
            return write_through(probe);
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

// A sticky folder lets only the owner of a file, the folder's owner and a
// process with CAP_FOWNER rename over the file, however writable the file is.
bool ReplacingFile::rename_refused(const struct stat &file) const {
    const std::string folder = folder_part(target_);
    struct stat st;
    if (::fstatat(dir(), folder.empty() ? "." : folder.c_str(), &st, 0) != 0 ||
        !(st.st_mode & S_ISVTX))
        return false;
    const uid_t me = ::geteuid();
    return file.st_uid != me && st.st_uid != me && !overrides_sticky_folders();
}

// The file is written in place through the open that allowed it, as open()
// writes it. Its old content is then not protected: a failed write leaves it
// partly written.
int ReplacingFile::write_through(int probe) {
    if (::ftruncate(probe, 0) == 0) {
        fd_ = probe;
        return 0;
    }
    const int err = errno;
    ::close(probe);
    return err;
}

int ReplacingFile::open_in_place() {
    fd_ = ::openat(dir(), target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                   0666);
    return fd_ < 0 ? errno : 0;
}

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::discard() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlinkat(dir(), temp_.c_str(), 0);
    temp_.clear();
    made_.remove();
}

void ReplacingFile::reserve(size_t size) {
#ifdef __linux__
    if (size > 0 && !temp_.empty())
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

int ReplacingFile::finish_made_file() {
    if (set_times_ && ::futimens(fd_, times_) != 0)
        return errno;
    if (set_mode_ && ::fchmod(fd_, mode_) != 0)
        return errno;
    return 0;
}

void ReplacingFile::commit() {
    int err = 0;
    {
        // Flushing may wait for the disk; nothing Python owns is touched.
        py::gil_scoped_release nogil;
        if (temp_.empty()) { // written in place: a new file, or not a regular one
            if (made_.made())
                err = finish_made_file();
            if (::close(fd_) != 0 && errno != EINTR && !err)
                err = errno;
            fd_ = -1;
            if (!err)
                made_.keep();
        } else {
            err = finish_made_file();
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
            if (!err && ::renameat(dir(), temp_.c_str(), dir(), target_.c_str()) != 0)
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
