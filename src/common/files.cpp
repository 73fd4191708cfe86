// Files at the interpreter boundary: paths as open() takes them, descriptors,
// the steps that move data while it flows (flow), checked writes, and files
// appended to (the model file). Whole-file reads are in files_read.cpp, files
// replaced at once in files_replace.cpp.
#include "travex.hpp"

#include <unistd.h>

#include <algorithm>

namespace travex {

FileDesc &FileDesc::operator=(FileDesc &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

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

namespace {

// How far and how long one step of flow goes on.
constexpr size_t kFlowBytes = size_t(16) << 20;
constexpr long long kFlowNanos = 5'000'000;

long long monotonic_nanos() {
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

/// Whether every one of the `n` descriptors is ready for its events (or has
/// hung up or failed, so that the next call returns at once) before the
/// monotonic time `until`; false when time is up or a signal came.
bool ready_before(struct pollfd *fds, nfds_t n, long long until) {
    for (nfds_t i = 0; i < n; ++i) {
        const long long left = until - monotonic_nanos();
        if (left <= 0)
            return false;
        // Waits for the rest of the step at most, and a signal ends the wait
        // at once (EINTR, never restarted): a writer that refills a pipe a
        // few microseconds after it was drained keeps the step going.
        const int ms = static_cast<int>((left + 999'999) / 1'000'000);
        if (::poll(&fds[i], 1, ms) != 1)
            return false;
    }
    return true;
}

/// The files of `fds` (two at most) made non-blocking for the rest of a
/// step, given their flags back once `restore` ran, or at the latest when it
/// goes out of scope, whatever way the step ends (a file whose flags the
/// kernel refuses to set back stays as it is).
class NonBlocking {
  public:
    NonBlocking(struct pollfd *fds, nfds_t n) : fds_(fds), n_(n) {}
    ~NonBlocking() { restore(); }
    NonBlocking(const NonBlocking &) = delete;
    NonBlocking &operator=(const NonBlocking &) = delete;
    /// Sets O_NONBLOCK on every file: 0 or an errno (nothing left changed).
    int set() {
        if (n_ > 2)
            return EINVAL;
        for (; set_ < n_; ++set_) {
            const int fl = ::fcntl(fds_[set_].fd, F_GETFL);
            if (fl < 0 || ::fcntl(fds_[set_].fd, F_SETFL, fl | O_NONBLOCK) != 0) {
                const int err = errno;
                restore();
                return err;
            }
            flags_[set_] = fl;
        }
        return 0;
    }
    /// Gives every file changed its flags back: 0 or the first errno.
    int restore() {
        int err = 0;
        while (set_ > 0) {
            --set_;
            if (::fcntl(fds_[set_].fd, F_SETFL, flags_[set_]) != 0 && err == 0)
                err = errno;
        }
        return err;
    }

  private:
    struct pollfd *fds_;
    nfds_t n_;
    nfds_t set_ = 0;
    int flags_[2] = {};
};

} // namespace

int flow(struct pollfd *fds, nfds_t n, const std::function<ssize_t(size_t)> &move,
         size_t budget) {
    const size_t most = std::min(budget, kFlowBytes);
    ssize_t r = move(most);
    if (r <= 0)
        return r < 0 ? errno : 0;
    // The time runs from the end of the first call's wait.
    const long long until = monotonic_nanos() + kFlowNanos;
    size_t moved = static_cast<size_t>(r);
    if (moved >= most || !ready_before(fds, n, until))
        return kStepAgain;
    // Readiness may promise less than a call asks for: the later calls move
    // what they can at once, and the step ends where one would wait.
    NonBlocking nonblocking(fds, n);
    if (nonblocking.set() != 0)
        return kStepAgain;
    int result = kStepAgain;
    for (;;) {
        r = move(most - moved);
        if (r <= 0) {
            if (r == 0)
                result = 0;
            else if (errno != EAGAIN && errno != EWOULDBLOCK)
                result = errno;
            break;
        }
        moved += static_cast<size_t>(r);
        if (moved >= most || !ready_before(fds, n, until))
            break;
    }
    // A file left non-blocking would fail the next step's first call.
    const int err = nonblocking.restore();
    return err != 0 && result == kStepAgain ? err : result;
}

void write_all(int fd, const void *data, size_t size, const py::handle &filename) {
    if (size == 0)
        return;
    const char *p = static_cast<const char *>(data);
    // The lock is released while write(2) may wait: a FIFO's reader may be a
    // thread of this process. The buffer is the caller's, held for the call.
    // A signal that comes after part of the buffer went through ends the
    // write with that count, not EINTR: one write a step, so that the
    // handlers run (Ctrl-C ends the call) before the next write waits again,
    // perhaps for a reader that no longer reads. The bytes written stay
    // written, as with open().
    const int err = run_blocking([&] {
        const ssize_t r = ::write(fd, p, size);
        if (r < 0)
            return errno;
        p += r;
        size -= static_cast<size_t>(r);
        return size > 0 ? kStepAgain : 0;
    });
    if (err)
        raise_os_error(err, filename);
}

// ---- files appended to -----------------------------------------------------------

OutFile::OutFile(const py::handle &path) {
    py::bytes encoded = encode_path(path, path_);
    const char *cpath = PyBytes_AS_STRING(encoded.ptr());
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    // Opening a FIFO waits for its reader.
    const int err = run_blocking([&] {
        fd_ = ::open(cpath, flags, 0666);
        return fd_ < 0 ? errno : 0;
    });
    if (err)
        raise_os_error(err, path_);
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
