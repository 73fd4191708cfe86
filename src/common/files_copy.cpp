// Whole files copied, with their metadata, through a ReplacingFile.
#include "travex.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#ifdef __linux__
#include <sys/sendfile.h>
#include <sys/xattr.h>
#endif

namespace travex {

namespace {

/// Copies the extended attributes of the open file `from` to `to`, each
/// where the file system and the caller's rights take it (as a copy does:
/// one it cannot read or set is left out).
void copy_xattrs(int from, int to) {
#ifdef __linux__
    ssize_t n = ::flistxattr(from, nullptr, 0);
    if (n <= 0)
        return;
    std::string names(static_cast<size_t>(n), '\0');
    n = ::flistxattr(from, names.data(), names.size());
    std::string value;
    for (size_t at = 0; n > 0 && at < static_cast<size_t>(n);) {
        const char *name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0)
            continue;
        value.resize(static_cast<size_t>(size));
        size = ::fgetxattr(from, name, value.data(), value.size());
        if (size >= 0)
            (void)::fsetxattr(to, name, value.data(), static_cast<size_t>(size), 0);
    }
#else
    (void)from;
    (void)to;
#endif
}

} // namespace

void ReplacingFile::copy_from(int src, const py::handle &source) {
    struct pollfd ends[2] = {{src, POLLIN, 0}, {fd_, POLLOUT, 0}};
    bool copied = false;
#ifdef __linux__
    // Copied by the kernel, in steps of flow: the handlers of a signal that
    // cut a call short run before the next call that may wait.
    int err = run_blocking([&] {
        return flow(ends, 2, [&](size_t most) {
            const ssize_t n = ::sendfile(fd_, src, nullptr, most);
            copied = copied || n > 0;
            return n;
        });
    });
#else
    int err = ENOSYS;
#endif
    if ((err == EINVAL || err == ENOSYS) && !copied) {
        // A source the kernel cannot send from (a pipe, some special files)
        // or a target it cannot send to: read and written in pieces through
        // a buffer of our own, in the same steps. A piece is written before
        // the next is read, so memory stays bounded whatever the source
        // holds, and a target that refuses the first piece (a full device)
        // fails at once.
        constexpr size_t kPiece = size_t(1) << 18;
        std::unique_ptr<char[]> buf(new char[kPiece]);
        size_t held = 0, written = 0;
        err = run_blocking([&] {
            return flow(ends, 2, [&](size_t most) {
                if (written < held) {
                    const ssize_t n = ::write(fd_, buf.get() + written,
                                              std::min(held - written, most));
                    if (n > 0)
                        written += static_cast<size_t>(n);
                    return n;
                }
                const ssize_t n = ::read(src, buf.get(), std::min(kPiece, most));
                held = n > 0 ? static_cast<size_t>(n) : 0;
                written = 0;
                return n;
            });
        });
    }
    if (err)
        raise_os_error(err, source, path_);
}

void ReplacingFile::keep_metadata_of(int src, const struct stat &st) {
    set_mode(st.st_mode);
    set_times_ = true;
    times_[0] = st.st_atim;
    times_[1] = st.st_mtim;
    if (!temp_.empty() || made_.made())
        copy_xattrs(src, fd_);
}

void copy_whole_file(const py::handle &source, const py::handle &target) {
    struct stat st;
    FileDesc src = open_for_reading(source, st);
    ReplacingFile out(target);
    if (S_ISREG(st.st_mode))
        out.reserve(static_cast<size_t>(st.st_size));
    out.copy_from(src.get(), source);
    out.keep_metadata_of(src.get(), st);
    out.commit();
}

} // namespace travex
