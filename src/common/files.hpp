// Files read and written at the interpreter boundary.
#pragma once

#include "pybind.hpp"

#include <sys/stat.h>
#include <sys/types.h>

namespace travex {

/// An open file descriptor, closed when it goes out of scope.
class FileDesc {
  public:
    explicit FileDesc(int fd) : fd_(fd) {}
    FileDesc(FileDesc &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDesc(const FileDesc &) = delete;
    FileDesc &operator=(const FileDesc &) = delete;
    ~FileDesc();
    int get() const { return fd_; }

  private:
    int fd_;
};

/// Opens `path` (str or path-like) read-only with open()'s errors: OSError
/// with errno and filename, IsADirectoryError for a directory. Fills `st`.
FileDesc open_for_reading(const py::handle &path, struct stat &st);
/// Reads up to `size` bytes into `dst`, retrying short reads: the count read,
/// or -errno.
ssize_t read_fully(int fd, char *dst, size_t size);
/// Everything left in a file that reports no size (pipes, special files).
std::string read_to_end(int fd, const py::handle &filename);
/// The whole file at `path` as a new bytes object; a regular file is read
/// with one read of its size straight into the result.
py::bytes read_file_bytes(const py::handle &path);
/// A new bytes object of `size` bytes for the caller to fill before anyone
/// else sees it. Large ones ask for huge pages, as numpy does for its arrays,
/// so filling them costs far fewer page faults.
py::bytes new_bytes_to_fill(Py_ssize_t size);
/// Cuts a bytes object that only the caller holds down to `size` bytes.
void shrink_bytes(py::bytes &b, Py_ssize_t size);

} // namespace travex
