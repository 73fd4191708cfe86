// Files read and written at the interpreter boundary.
#pragma once

#include "errors.hpp"
#include "pybind.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace travex {

/// An open file descriptor, closed when it goes out of scope.
class FileDesc {
  public:
    explicit FileDesc(int fd = -1) : fd_(fd) {}
    FileDesc(FileDesc &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDesc &operator=(FileDesc &&other) noexcept;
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

/// What a step of run_blocking returns when it made progress and has more to
/// do: negative, so that no errno is mistaken for it.
inline constexpr int kStepAgain = -1;

/// Runs `step` without the interpreter lock, since opening, reading and writing
/// may block (a FIFO waits for its other end, which may be a thread of this
/// process; a slow disk). `step` touches nothing Python owns, and only one of
/// its system calls may wait: a call alone, or after calls that do not (a look
/// at the path before the open that waits), or a step of flow, whose first call
/// is the one. It returns 0 (done), an errno, or kStepAgain (progress made,
/// more to do), and keeps its progress in what it captures. Before each step,
/// the first included, the handlers of pending signals run with the lock held,
/// as the interpreter runs them around its own system calls: a Ctrl-C pressed
/// while the caller prepared its data, or while a step ran (EINTR, or a call
/// that returned a partial count), ends the call before anything waits again.
/// An exception a handler raises (KeyboardInterrupt, a caller's time limit)
/// is marked as the caller's and thrown (check_signals); EINTR and
/// kStepAgain run `step` again.
template <class Step> int run_blocking(Step &&step) {
    for (;;) {
        check_signals();
        int err;
        {
            py::gil_scoped_release nogil;
            err = step();
        }
        if (err != EINTR && err != kStepAgain)
            return err;
    }
}

/// One step of run_blocking that moves data through `move(most)`: one system
/// call on the descriptors of `fds` (one or two) that moves at most `most`
/// bytes and returns the count it moved, 0 at the end, or -1 with errno set.
/// The step's first call may wait as long as its peer makes it. After it, `move`
/// is called again only once poll() finds every one of `fds` ready (poll
/// waits for that no longer than the step has left, and a signal ends its
/// wait), and only for `budget` bytes (16 MiB at most) in all and 5 ms from
/// the end of the first call. `budget` must be above 0: a first call that
/// moves nothing reads as the end. Those later calls are made with the
/// descriptors' files non-blocking (O_NONBLOCK, the flags found restored
/// before the step returns): a file whose readiness promises less than the
/// call asks for (a tty's room, a device whose reads are slow, a FIFO whose
/// room another writer took) makes the call move what it can at once, and
/// EAGAIN ends the step. The files must be the caller's own opens, which no
/// one else shares. So no call after the first waits on a file that honours
/// O_NONBLOCK (a pipe, a tty, a socket, most devices; a regular file on a
/// slow disk does not, and each of its calls may wait for the disk), and a
/// signal that cut the first call short (it then returns its count, not
/// EINTR) is handled within the step's 5 ms. Then the step returns
/// kStepAgain, and run_blocking takes the lock back and checks for signals
/// before the next call that may wait: each time it does, another busy
/// Python thread may hold the lock for a switch interval (5 ms). So a pipe
/// that its peer keeps filling (or draining) is read (or filled) at the
/// pipe's speed even while another thread runs Python code, and Ctrl-C ends
/// the transfer when the step ends: within a few milliseconds on a pipe or a
/// tty. On a device that is always ready, the call that a signal cut short
/// returns its count, and the step's next call may then move the rest of its
/// 16 MiB at once (/dev/urandom: about 50 ms typically, 150 ms at most as
/// measured on a loaded machine).
/// Returns 0 at the end, kStepAgain, or an errno.
int flow(struct pollfd *fds, nfds_t n, const std::function<ssize_t(size_t)> &move,
         size_t budget = SIZE_MAX);

/// Opens `path` (str or path-like) read-only into `f` and fills `st`: 0, or
/// the errno that refused it (EISDIR for a directory, which open() refuses,
/// though open(2) accepts it for reading). `name` receives the path as errors
/// name it. The open runs in a step of run_blocking (a FIFO waits for its
/// writer): an exception a signal handler raises meanwhile is thrown, and
/// `f` then holds nothing.
int open_for_reading_or_errno(const py::handle &path, struct stat &st, FileDesc &f,
                              py::object &name);
/// Opens `path` (str or path-like) read-only with open()'s errors: OSError
/// with errno and filename, IsADirectoryError for a directory. Fills `st`.
FileDesc open_for_reading(const py::handle &path, struct stat &st);
/// Reads up to `size` bytes into `dst`, retrying short reads: the count read,
/// or -errno. For a regular file, whose reads do not wait: callers run it
/// without the interpreter lock, and EINTR is retried.
ssize_t read_fully(int fd, char *dst, size_t size);
/// Storage that a read to end of file fills: `resize(n)`, called with the
/// interpreter lock held, makes it `n` bytes long, or longer (the vector file
/// reader rounds `n` up to whole float64 values), keeping its first bytes,
/// and returns where it starts. Only the reader holds it meanwhile.
using ResizeStorage = std::function<char *(size_t)>;
/// Reads everything left in `fd` into a storage `size` bytes long that
/// starts at `data` and holds `used` bytes already, growing it as the data
/// comes: without the interpreter lock, in steps of run_blocking that read on
/// while data flows (flow; a pipe's writer may stall). A full storage (a
/// regular file read to its reported size) grows only once a small read finds
/// more. Returns the count it holds then, its length cut to that. For pipes
/// and special files, and for what lies past a regular file's reported size.
size_t read_to_end(int fd, char *data, size_t used, size_t size,
                   const ResizeStorage &resize, const py::handle &filename);
/// The length of storage a read of a file that reports no size (a pipe, a
/// special file) starts with.
inline constexpr size_t kUnsizedRead = size_t(1) << 20;
/// Reads the whole file `f` (`st` is what open_for_reading filled) from where
/// it stands into a storage `size` bytes long at `data`: a regular file's
/// reported size (or less), else kUnsizedRead. A regular file is read with
/// one read of `size` bytes without the interpreter lock, then on to end of
/// file unless it came up short (it shrank); anything else is read to end of
/// file. Returns the count read, the storage cut to it.
size_t read_open_into(const FileDesc &f, const struct stat &st, char *data, size_t size,
                      const ResizeStorage &resize, const py::handle &path);
/// The whole file at `path` as a new bytes object; a regular file is read
/// with one read of its size straight into the result, then on to end of
/// file: /proc and /sys files and some network file systems report a size
/// of 0 (or too small) for files that have content.
py::bytes read_file_bytes(const py::handle &path);
/// The same for a file already opened by open_for_reading (`st` is what it
/// filled), read from where the descriptor stands.
py::bytes read_open_file(const FileDesc &f, const struct stat &st,
                         const py::handle &path);
/// A new bytes object of `size` bytes for the caller to fill before anyone
/// else sees it. Large ones ask for huge pages, as numpy does for its arrays,
/// so filling them costs far fewer page faults.
py::bytes new_bytes_to_fill(Py_ssize_t size);
/// Makes a bytes object that only the caller holds `size` bytes long,
/// keeping its first bytes (the rest of a longer one is not filled).
void resize_bytes(py::bytes &b, Py_ssize_t size);
/// Writes all `size` bytes to `fd` without the interpreter lock, one write(2)
/// a step of run_blocking: a signal that cut a write short is handled before
/// the rest is written, so Ctrl-C ends a write that waits on a stalled reader.
/// An error is OSError with errno and `filename`.
void write_all(int fd, const void *data, size_t size, const py::handle &filename);

/// Follows `path` through symbolic links to the name they end at, the first
/// one that is no link (it may not exist): where open() creates a file. A
/// relative `path` is read from the folder `dir` (a descriptor, or AT_FDCWD),
/// a relative link target from the link's folder. 0 or an errno.
int end_of_links(int dir, std::string &path);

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
    /// Makes the file for a write to `path`, a relative one read from the
    /// folder `dir` (a descriptor, or AT_FDCWD), which must stay open while
    /// the file may be removed: an open descriptor, or -errno (-EEXIST when
    /// something is there after all). Runs without the interpreter.
    int make(int dir, const std::string &path);
    /// The file stays.
    void keep() noexcept { made_ = false; }
    /// Whether a file made here is still to be removed.
    bool made() const { return made_; }
    /// Removes the file made here, if the name still holds it: another writer
    /// may have put its own file there since.
    void remove() noexcept;

  private:
    int dir_ = -1;     ///< the folder `path_` is read from
    std::string path_; ///< where the file was made
    bool made_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

/// The one way a whole file is written to a path that may already hold
/// content (kavlet, graph and cgeneric files, copies, and every data file a
/// writer puts at a path it is given, the lincomb data file among them). An
/// existing regular file is replaced only where the caller could open it for
/// writing: the same open that open(path, "w") makes, without truncating,
/// decides (effective ids, access lists, read-only and append-only files,
/// root as the kernel lets it); a refusal is OSError naming `path`
/// (PermissionError for EACCES) and leaves the file as it was.
/// The bytes go to a new file beside it (same folder, so the rename cannot
/// cross file systems), which `commit()` flushes to disk and renames over it.
/// Until then the target keeps its old content; without a commit (an
/// exception, a failed write, a full disk, a file-size limit, Ctrl-C) the
/// temporary file is removed again. So a failure, or a crash right after the
/// commit, never loses the old file. The temporary file is readable by its
/// owner alone until the commit gives it its mode: another user cannot open
/// it half-written. A folder with no free inode refuses the replacement
/// (ENOSPC) and the old file stays: writing it in place on a full disk could
/// lose it.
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
/// keep the old content, and so do its extended attributes and access lists:
/// they are not carried to the replacement. A symbolic link to a file is
/// followed: the file it points to is replaced, the link stays. A target that
/// exists and is not a regular file (a FIFO, a device) is written directly,
/// as open() writes it. So is an existing file whose folder takes no new file
/// from the caller, or lets the open write the file but refuses the rename
/// over it (a sticky folder, another user's file): once the open has allowed
/// it, the file is written in place through that open. Its old content is
/// then not protected: a failed write leaves it partly written. A path
/// ending in a slash is opened as open() opens it, and so refused as open()
/// refuses it (IsADirectoryError).
///
/// A relative path is read from the working folder as it is when the writer
/// starts: another thread changing it meanwhile changes nothing. Opening,
/// writing and copying run without the interpreter lock, in steps of
/// run_blocking: Ctrl-C ends them while they wait, and before the open
/// or a write begins when it was pressed while the data was prepared, and the
/// file is then dropped as after any failure.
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
    /// Writes everything left in the open file `src`, as a copy, by
    /// sendfile(2) in steps of run_blocking that go on while both ends are
    /// ready (flow); where the kernel cannot send between the two (a tty, a
    /// pipe or some devices as the source, a full device as the target),
    /// through a buffer of 256 KiB in the same steps. An error names `source`
    /// and the target.
    void copy_from(int src, const py::handle &source);
    /// Gives the finished file these permission bits instead.
    void set_mode(mode_t mode);
    /// Gives a file made here (new, or the replacement) the permission bits
    /// and times `st` describes and the extended attributes of the open file
    /// `src` (where the file system takes them), as a copy keeps them. A file
    /// written in place keeps its own.
    void keep_metadata_of(int src, const struct stat &st);
    /// Finishes the file: a replacement is flushed and renamed over the target.
    void commit();
    /// Whether the bytes go to a temporary file that the commit renames over
    /// an existing one; false for a new file and for one written in place.
    bool replaces() const { return !temp_.empty(); }

  private:
    /// Picks how the target is written and opens the file for it: 0 or an
    /// errno (EINTR: nothing is left open). Runs without the interpreter.
    int open_target();
    int open_replacement();
    int open_in_place();
    int write_through(int probe);
    bool rename_refused(const struct stat &file) const;
    /// Applies the mode and times asked for to a file made here: 0 or an errno.
    int finish_made_file();
    /// The folder a relative `target_` is read from.
    int dir() const { return base_.get() >= 0 ? base_.get() : AT_FDCWD; }
    void discard() noexcept;

    FileDesc base_; ///< the working folder at the start, for a relative path
    int fd_ = -1;
    py::object path_;    ///< the target as the caller named it (for errors)
    std::string target_; ///< file-system path that is replaced
    std::string temp_;   ///< empty when the target is written directly
    bool set_mode_ = false;
    mode_t mode_ = 0;
    bool set_times_ = false;
    struct timespec times_[2] = {};
    NewFile made_; ///< the target, when it is a new file made here
};

/// How many replacements have flushed to the disk so far. Read by the tests
/// through ctypes, so that which writes wait for the disk is seen without
/// timing them and without a name in any module's namespace.
extern "C" unsigned long travex_flush_count();

/// Copies the file `source` to `target` (both str or path-like) with its
/// data, permission bits, times and extended attributes, through a
/// ReplacingFile: `target` is replaced by its rules.
void copy_whole_file(const py::handle &source, const py::handle &target);

/// A file opened for appending, created when missing, closed on every way
/// out: the model file, which the section writers and `_writeln` grow a piece
/// at a time, one call after another. It is the one file not written through
/// ReplacingFile, and need not be: an append never touches the bytes already
/// there, so a failure (a refused value, a full disk, a file-size limit)
/// leaves the old content whole, with the lines written before the failure
/// after it, as the writers document; and replacing the whole model file for
/// each piece would copy it again and again. Errors carry errno and the path,
/// as open() reports them; opening and writing run without the interpreter
/// lock, one system call a step (run_blocking), so Ctrl-C ends them, also one
/// pressed before they began. Every other file, a data file above all, is
/// written whole through ReplacingFile.
class OutFile {
  public:
    /// Opens `path` (str or path-like) for appending.
    explicit OutFile(const py::handle &path);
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
