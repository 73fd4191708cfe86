// The new files a writer makes, where open() would create them: at the path,
// or at the end of a chain of symbolic links to nothing.
#include "travex.hpp"

#include <unistd.h>

namespace travex {

namespace {

/// Links a name may pass through before the kernel gives up (its own limit).
constexpr int kMaxLinks = 40;

/// The target of the symbolic link at `path` into `to`: 0 or an errno.
int read_link(int dir, const std::string &path, std::string &to) {
    to.resize(256);
    for (;;) {
        const ssize_t n = ::readlinkat(dir, path.c_str(), to.data(), to.size());
        if (n < 0)
            return errno;
        if (static_cast<size_t>(n) < to.size()) {
            to.resize(static_cast<size_t>(n));
            return 0;
        }
        to.resize(to.size() * 2);
    }
}

} // namespace

int end_of_links(int dir, std::string &path) {
    std::string to;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode))
            return 0;
        if (hops == kMaxLinks)
            return ELOOP;
        if (const int err = read_link(dir, path, to))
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

int NewFile::make(int dir, const std::string &path) {
    std::string end = path;
    if (const int err = end_of_links(dir, end))
        return -err;
    const int fd =
        ::openat(dir, end.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlinkat(dir, end.c_str(), 0);
        return -err;
    }
    dir_ = dir;
    path_ = std::move(end);
    made_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return fd;
}

void NewFile::remove() noexcept {
    struct stat st;
    if (made_ && ::fstatat(dir_, path_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == dev_ && st.st_ino == ino_)
        ::unlinkat(dir_, path_.c_str(), 0);
    made_ = false;
}

} // namespace travex
