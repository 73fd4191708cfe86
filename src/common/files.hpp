// Files read and written at the interpreter boundary.
#pragma once

#include "pybind.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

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

/// `path` (str or path-like) encoded for the file system; `name` receives its
/// os.fspath() form, which errors name as open() does.
py::bytes encode_path(const py::handle &path, py::object &name);
/// open(2), retried when a signal interrupts it: a descriptor, or -1 and errno.
int open_retrying(const char *path, int flags, mode_t mode);

/// Opens `path` (str or path-like) read-only with open()'s errors: OSError
/// with errno and filename, IsADirectoryError for a directory. Fills `st`.
FileDesc open_for_reading(const py::handle &path, struct stat &st);
/// Reads up to `size` bytes into `dst`, retrying short reads: the count read,
/// or -errno.
ssize_t read_fully(int fd, char *dst, size_t size);
/// Everything left in a file, read until end of file: for pipes and special
/// files, and for what lies past a regular file's reported size.
std::string read_to_end(int fd, const py::handle &filename);
/// The whole file at `path` as a new bytes object; a regular file is read
/// with one read of its size straight into the result, then on to end of
/// file: /proc and /sys files and some network file systems report a size
/// of 0 (or too small) for files that have content.
py::bytes read_file_bytes(const py::handle &path);
/// A new bytes object of `size` bytes for the caller to fill before anyone
/// else sees it. Large ones ask for huge pages, as numpy does for its arrays,
/// so filling them costs far fewer page faults.
py::bytes new_bytes_to_fill(Py_ssize_t size);
/// Cuts a bytes object that only the caller holds down to `size` bytes.
void shrink_bytes(py::bytes &b, Py_ssize_t size);
/// Writes all `size` bytes to `fd`, retrying short writes; an error is
/// OSError with errno and `filename`.
void write_all(int fd, const void *data, size_t size, const py::handle &filename);

/// A file a writer makes new, removed again unless kept. The file a write to
/// a path creates is made: at the path itself, or, when the path is a
/// symbolic link to nothing (or a chain of them), at the end of the chain,
/// where open() would create it (a relative link target is read from the
/// link's folder). It is made exclusively, so nothing that was there, and
/// nothing put there meanwhile, is ever taken for it.
class NewFile {
  public:
    NewFile() = default;
    ~NewFile() { remove(); }
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    /// Makes the file for a write to `path`: an open descriptor, or -errno
    /// (-EEXIST when something is there after all). Runs without the
    /// interpreter.
    int make(const std::string &path);
    /// Makes the file for a write to `path` (str or path-like) and closes it
    /// when nothing is there yet (a link to nothing included), for a writer
    /// that opens the path itself. False when something is there, or when the
    /// file cannot be made: the writer then meets the name as it is and
    /// reports its own errors.
    bool make_if_missing(const py::handle &path);
    /// The file stays.
    void keep() noexcept { made_ = false; }
    /// Whether a file made here is still to be removed.
    bool made() const { return made_; }
    /// Removes the file made here, if the name still holds it: another writer
    /// may have put its own file there since.
    void remove() noexcept;

  private:
    std::string path_; ///< where the file was made
    bool made_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

/// The one way a whole file is written to a path that may already hold
/// content (kavlet and graph files, and every data file a writer puts at a
/// path it is given). An existing regular file is replaced only where the
/// caller could open it for writing: the same open that open(path, "w") makes,
/// without truncating, decides (effective ids, access lists, read-only and
/// append-only files, root as the kernel lets it); a refusal is OSError
/// naming `path` (PermissionError for EACCES) and leaves the file as it was.
/// The bytes go to a new file beside it (same folder, so the rename cannot
/// cross file systems), which `commit()` flushes to disk and renames over it.
/// Until then the target keeps its old content; without a commit (an
/// exception, a failed write, a full disk, a file-size limit) the temporary
/// file is removed again. So a failure, or a crash right after the commit,
/// never loses the old file.
///
/// A target that does not exist yet is a NewFile, made in place and not
/// flushed (there is nothing to lose: the flush would only wait for the
/// disk); without a commit it is removed again. A symbolic link to nothing is
/// such a target: the file is made at the end of its chain of links, and the
/// links stay.
///
/// The new file keeps the permission bits of the file it replaces (a new
/// target gets 0666 less the umask, as open() gives) and its owner and group
/// where the caller may give them (root); other hard links to the old file
/// keep the old content. A symbolic link to a file is followed: the file it
/// points to is replaced, the link stays. A target that exists and is not a
/// regular file (a FIFO, a device) is written directly, as open() writes it.
/// So is an existing file in a folder where no new file may be created, once
/// the open has allowed it: its old content is then not protected, and a
/// failed write leaves it partly written.
///
/// Use: `ReplacingFile f(path); f.write(...); ...; f.commit();`
class ReplacingFile {
  public:
    /// Opens the file written; errors are OSError naming `path` as open()
    /// names it.
    explicit ReplacingFile(const py::handle &path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;
    /// Reserves disk space for `size` bytes ahead of the large writes of a
    /// replacement; a refusal is no error (the writes then report a full
    /// disk). A new file is left to the file system's delayed allocation:
    /// reserved blocks made it slower to write and to remove than a plain one.
    void reserve(size_t size);
    /// Writes all `size` bytes.
    void write(const void *data, size_t size);
    /// Gives the finished file these permission bits instead.
    void set_mode(mode_t mode);
    /// Finishes the file: a replacement is flushed and renamed over the target.
    void commit();

  private:
    /// Picks how the target is written and opens the file for it: 0 or an
    /// errno. Runs without the interpreter.
    int open_target();
    int open_replacement();
    int open_in_place();
    void discard() noexcept;

    int fd_ = -1;
    py::object path_;    ///< the target as the caller named it (for errors)
    std::string target_; ///< file-system path that is replaced
    std::string temp_;   ///< empty when the target is written directly
    bool set_mode_ = false;
    mode_t mode_ = 0;
    NewFile made_; ///< the target, when it is a new file made here
};

/// A file opened for writing, created when missing and then truncated or
/// appended to, closed on every way out: a model file that grows line by line,
/// or a new data file. Errors carry errno and the path, as open() reports
/// them. A file that replaces existing content goes through ReplacingFile.
class OutFile {
  public:
    /// Opens `path` (str or path-like).
    explicit OutFile(const py::handle &path, bool append = false);
    ~OutFile();
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    /// Writes all `size` bytes.
    void write(const void *data, size_t size);
    /// Closes now and reports a failed close.
    void close();

  private:
    int fd_ = -1;
    py::object path_; ///< os.fspath() of the path, as errors name it
};

} // namespace travex
