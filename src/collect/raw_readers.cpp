// The raw readers: lines, bytes, int32 and float64 values of a file, with
// every count checked against the bytes the file holds.
#include "collect.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace travex::collect {

namespace {

// Reads up to this size go to the file object as asked; larger ones first
// make sure the file holds that much, so a count taken from a corrupt file
// cannot make us allocate memory the data does not back.
constexpr long long kDirectRead = 1 << 16;
// Growth cap for the chunks of a read whose size cannot be checked first.
constexpr long long kMaxChunk = 1LL << 26;

/// True when `raw` is an unbuffered file (`file_io`) whose readinto is its
/// type's own, bound to it: not one set on the instance.
bool is_plain_file_io(const py::object &raw, const py::object &file_io) {
    if (Py_TYPE(raw.ptr()) != reinterpret_cast<PyTypeObject *>(file_io.ptr()))
        return false;
    py::object own = file_io.attr("readinto");
    py::object bound = raw.attr("readinto");
    if (!PyObject_TypeCheck(own.ptr(), &PyMethodDescr_Type) ||
        !PyCFunction_Check(bound.ptr()))
        return false;
    const auto *d = reinterpret_cast<const PyMethodDescrObject *>(own.ptr());
    const auto *m = reinterpret_cast<const PyCFunctionObject *>(bound.ptr());
    return m->m_ml == d->d_method && m->m_self == raw.ptr();
}

/// True for the standard binary file types, whose readinto fills a buffer
/// exactly as read would return it. A buffered file's readinto hands its raw
/// stream's readinto a view of our memory that owns nothing, so a buffered
/// file counts only over an unbuffered file whose readinto is FileIO's own.
bool is_standard_binary_file(const py::object &f) {
    py::module_ io = py::module_::import("io");
    py::object file_io = io.attr("FileIO");
    auto is_exact = [&](const py::object &type) {
        return Py_TYPE(f.ptr()) == reinterpret_cast<PyTypeObject *>(type.ptr());
    };
    if (is_exact(file_io))
        return true;
    // `raw` is a data descriptor of these exact types: no instance shadows it.
    for (const char *name : {"BufferedReader", "BufferedRandom"})
        if (is_exact(io.attr(name)))
            return is_plain_file_io(f.attr("raw"), file_io);
    return false;
}

// A result's storage from some offset on, as a file's readinto is given it:
// every view of it holds this object, and so the bytes, alive. Whether
// anything but us still holds it after the call tells whether user code kept
// a way to write into the bytes. What it holds cannot reach back to it, so
// the collector needs no tp_clear.
struct ReadTarget {
    PyObject_HEAD PyObject *bytes;
    Py_ssize_t offset;
};

int target_getbuffer(PyObject *self, Py_buffer *view, int flags) {
    auto *t = reinterpret_cast<ReadTarget *>(self);
    const Py_ssize_t size = PyBytes_GET_SIZE(t->bytes) - t->offset;
    // The buffer holds a reference to the target until it is released.
    return PyBuffer_FillInfo(view, self, PyBytes_AS_STRING(t->bytes) + t->offset, size,
                             0, flags);
}

int target_traverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(reinterpret_cast<ReadTarget *>(self)->bytes);
    return 0;
}

void target_dealloc(PyObject *self) {
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(reinterpret_cast<ReadTarget *>(self)->bytes);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyType_Slot target_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(target_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(target_traverse)},
    {Py_tp_free, reinterpret_cast<void *>(PyObject_GC_Del)},
    {Py_bf_getbuffer, reinterpret_cast<void *>(target_getbuffer)},
    {0, nullptr},
};

PyType_Spec target_type_desc = {
    "travex.collect._ReadTarget",
    sizeof(ReadTarget),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    target_slots,
};

PyTypeObject *target_type() {
    static PyTypeObject *tp = nullptr;
    return type_once(tp, target_type_desc);
}

/// A new target over `out` from `offset` on.
py::object new_target(const py::bytes &out, Py_ssize_t offset) {
    auto *t = PyObject_GC_New(ReadTarget, target_type());
    if (!t)
        throw py::error_already_set();
    t->bytes = py::object(out).release().ptr();
    t->offset = offset;
    PyObject_GC_Track(t);
    return steal(reinterpret_cast<PyObject *>(t));
}

/// True when anything but us holds `target` (the target itself, or a buffer
/// of it: every view holds one) or the bytes `out` it fills (reached through
/// the target's referents).
bool kept_elsewhere(const py::object &target, const py::bytes &out) {
    return Py_REFCNT(target.ptr()) > 1 || Py_REFCNT(out.ptr()) > 2;
}

/// `f.read(n)` through the file's readinto, read straight into a new bytes
/// object (for large reads backed by huge pages, as numpy's arrays are).
/// readinto is given a writable view of a ReadTarget, never of memory that
/// the view does not keep alive. What readinto does with the view is beyond
/// a reader's sight: handed on to a buffered file's readinto, it makes
/// CPython lend the readinto of that file's raw stream a view that owns
/// nothing, as CPython does with any buffer.
py::bytes read_into_new_bytes(const py::object &f, Py_ssize_t n) {
    py::bytes out = new_bytes_to_fill(n);
    py::object readinto = f.attr("readinto");
    // One readinto of an unbuffered file is one read(2), which the kernel
    // stops short of 2 GiB: ask again until the bytes are in or the data ends.
    Py_ssize_t done = 0;
    while (done < n) {
        py::object got;
        {
            py::object target = new_target(out, done);
            py::object view = steal(PyMemoryView_FromObject(target.ptr()));
            got = readinto(view);
            view = py::object();
            // Checked before the count is converted, which can run Python
            // code. Bytes that user code can still write into are left to it,
            // and the read goes on in a copy that nothing else can reach, so
            // the result cannot change once returned, and resize_bytes has
            // it alone.
            if (kept_elsewhere(target, out)) {
                py::bytes copy = new_bytes_to_fill(n);
                std::memcpy(PyBytes_AS_STRING(copy.ptr()), PyBytes_AS_STRING(out.ptr()),
                            static_cast<size_t>(n));
                out = std::move(copy);
            }
        }
        const Py_ssize_t count = got.is_none() ? 0 : got.cast<Py_ssize_t>();
        if (count <= 0)
            break;
        // A readinto replaced on the file object may claim more than it was
        // given room for; the count must not move past the buffer.
        if (count > n - done)
            raise_format(PyExc_OSError,
                         "raw readinto() returned invalid length %zd (should have been "
                         "between 0 and %zd)",
                         count, n - done);
        done += count;
    }
    if (done != n)
        resize_bytes(out, done);
    return out;
}

/// The bytes an in-memory binary file of the standard type holds past its
/// position, which stays where it is; -1 for any other file, and for one
/// with a read or readinto set on the instance. Asked through the type's own
/// methods, so nothing on the instance can claim a size the file does not
/// hold; its readinto fills a buffer exactly as read would return it.
long long in_memory_left(const py::object &f) {
    py::object type = py::module_::import("io").attr("BytesIO");
    if (!Py_IS_TYPE(f.ptr(), reinterpret_cast<PyTypeObject *>(type.ptr())))
        return -1;
    py::object own = f.attr("__dict__");
    if (contains(own, "read") || contains(own, "readinto"))
        return -1;
    py::object pos = type.attr("tell")(f);
    const auto end = type.attr("seek")(f, 0, 2).cast<long long>();
    type.attr("seek")(f, pos);
    return end - pos.cast<long long>();
}

/// `f.read(nbytes)` done in growing chunks that stop at the end of the data,
/// for sizes that may exceed what is left.
py::object read_in_chunks(const py::object &f, unsigned long long want) {
    py::object read = f.attr("read");
    py::list chunks;
    unsigned long long step = kDirectRead;
    while (want > 0) {
        const unsigned long long ask = std::min(want, step);
        py::object chunk = read(ask);
        chunks.append(chunk);
        const auto got = static_cast<unsigned long long>(py::len(chunk));
        if (got < ask || got >= want)
            break;
        want -= got;
        step = std::min<unsigned long long>(step * 2, kMaxChunk);
    }
    if (chunks.size() == 1)
        return chunks[0];
    // Join with the type the file gave (bytes, or str from a text file).
    py::object empty = chunks[0][py::slice(0, 0, 1)];
    return empty.attr("join")(chunks);
}

/// `f.read(nbytes)`, except that a size beyond the data is never allocated.
py::object bounded_read(const py::object &f, const py::object &nbytes) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(nbytes.ptr(), &overflow);
    if (n == -1 && PyErr_Occurred())
        throw py::error_already_set();
    if (overflow < 0 || (overflow == 0 && n <= kDirectRead))
        return f.attr("read")(nbytes);
    if (overflow == 0) {
        // An in-memory file (the vector file reader decodes bytes already
        // read through one) never allocates more than it holds; what it holds
        // is copied into new storage as a file's bytes are read.
        if (const long long held = in_memory_left(f); held >= 0)
            return n <= held ? read_into_new_bytes(f, n) : f.attr("read")(nbytes);
        const long long left = bytes_left(f);
        if (left >= 0 && n <= left)
            return is_standard_binary_file(f) ? read_into_new_bytes(f, n)
                                              : f.attr("read")(nbytes);
    }
    // Larger than any file can be, or than this one holds: read what there
    // is; the length test of the caller then reports the short file.
    return read_in_chunks(f, overflow ? ~0ULL : static_cast<unsigned long long>(n));
}

py::object read_bytes(Call &c) {
    py::object b = bounded_read(c.arg("f"), c.arg("nbytes"));
    if (!py::int_(py::len(b)).equal(c.arg("nbytes")))
        raise_unexpected_eof();
    if (!PyBytes_CheckExact(b.ptr()))
        raise(PyExc_TypeError, msg_expected("bytes", b.ptr()));
    return b;
}

/// `_read_int32s` and `_read_float64s`: `count` values of `width` bytes read
/// with `_read_bytes`, as a read-only view over the bytes read.
py::object read_values(Call &c, int width, const char *dtype) {
    py::object np = c.ns(sym::np);
    if (c.arg("count") <= py::int_(0)) {
        py::object type = np.attr(width == 4 ? "int32" : "float64");
        return np.attr("empty")(py::make_tuple(0), py::arg("dtype") = type);
    }
    py::object nbytes = py::int_(width) * c.arg("count");
    py::object b = c.ns(sym::_read_bytes)(c.arg("f"), nbytes);
    return np.attr("frombuffer")(b, py::arg("dtype") = dtype);
}

py::object read_int32s(Call &c) { return read_values(c, 4, "<i4"); }
py::object read_float64s(Call &c) { return read_values(c, 8, "<f8"); }

/// Appends each line of `data` (ended by LF, CR LF or a lone CR) to `out`,
/// decoded as UTF-8 with bad bytes replaced. Line ends are ASCII and never
/// inside a multi-byte sequence, so splitting before decoding gives what a
/// text-mode read gives.
void split_lines(const char *data, size_t size, py::list &out) {
    auto append = [&](size_t start, size_t end) {
        out.append(steal(PyUnicode_DecodeUTF8(data + start, end - start, "replace")));
    };
    size_t start = 0;
    for (size_t i = 0; i < size; ++i) {
        const char ch = data[i];
        if (ch != '\n' && ch != '\r')
            continue;
        append(start, i);
        if (ch == '\r' && i + 1 < size && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        append(start, size);
}

py::object read_lines(Call &c) {
    if (path_missing(c, c.arg("path")))
        return py::none();
    py::bytes data = read_file_bytes(c.arg("path"));
    py::list out;
    split_lines(PyBytes_AS_STRING(data.ptr()),
                static_cast<size_t>(PyBytes_GET_SIZE(data.ptr())), out);
    return out;
}

/// The int32 header of a counted vector file, or -1 when it cannot be read.
long long counted_header(const Call &c, const py::object &f) {
    long long n = -1;
    try_optional([&] {
        py::object head = c.ns(sym::_read_bytes)(f, 4);
        if (!PyBytes_Check(head.ptr()))
            raise(PyExc_TypeError, "a bytes-like object is required");
        ByteReader r(PyBytes_AS_STRING(head.ptr()),
                     static_cast<size_t>(PyBytes_GET_SIZE(head.ptr())));
        if (r.remaining() != 4)
            raise(PyExc_ValueError, "unpack requires a buffer of 4 bytes");
        n = r.i32();
    });
    return n;
}

/// The values of an open plain or counted vector file of `size` (> 0) bytes.
py::object read_vector_file(const Call &c, const py::object &f, long long size) {
    if (size >= 12) {
        py::object pos = f.attr("tell")();
        const long long n = counted_header(c, f);
        const long long rest = size - 4;
        // The count must describe the file exactly, so nothing is read or
        // allocated on the word of a header that the size contradicts.
        if (n >= 0 && n <= rest / 8 && rest == 8 * n) {
            py::object values;
            try_optional([&] {
                py::object got = c.ns(sym::_read_float64s)(f, n);
                if (py::object(got.attr("size")).equal(py::int_(n)))
                    values = got;
            });
            if (values)
                return values;
        }
        f.attr("seek")(pos);
    }
    py::object values = py::none();
    try_optional([&] {
        const long long left = bytes_left(f);
        // Our memory goes only to a standard file's readinto (see there).
        py::object rest = left >= 0 && is_standard_binary_file(f)
                              ? read_into_new_bytes(f, left)
                              : f.attr("read")();
        values = c.ns(sym::np).attr("frombuffer")(rest, "<f8");
    });
    return values;
}

/// What read_vector_file gives for a file whose bytes, `data`, are read.
py::object values_of_read(const Call &c, const py::bytes &data) {
    const Py_ssize_t size = PyBytes_GET_SIZE(data.ptr());
    if (size == 0)
        return new_f64({0});
    py::object f = py::module_::import("io").attr("BytesIO")(data);
    return read_vector_file(c, f, size);
}

/// A whole-file read of a path: its bytes, or why there are none.
struct PathBytes {
    /// Whether the file was opened; false when the open was refused, or
    /// failed before it was made.
    bool opened = false;
    /// Anything but a regular file (a FIFO, a tty, a device): its bytes come
    /// once, so it is never read a second time.
    bool stream = false;
    /// The bytes read; unset when the read failed after the open.
    std::optional<py::bytes> data;
};

/// Reads the file at `path` whole, once. An ordinary error of the open or the
/// read is dropped and leaves `data` unset. An error that a signal handler
/// raised while the read waited (a caller's time limit, KeyboardInterrupt)
/// reaches the caller, and the file is closed.
PathBytes read_path_bytes(const py::handle &path) {
    PathBytes out;
    try_optional([&] {
        struct stat st;
        FileDesc f;
        py::object name;
        if (open_for_reading_or_errno(path, st, f, name) != 0)
            return;
        out.opened = true;
        out.stream = !S_ISREG(st.st_mode);
        out.data = read_open_file(f, st, path);
    });
    return out;
}

py::object read_float64_auto(Call &c) {
    if (path_missing(c, c.arg("path")))
        return py::none();
    py::object getsize = c.ns(sym::os).attr("path").attr("getsize");
    const long long size = getsize(c.arg("path")).cast<long long>();
    if (size == 0) {
        // A FIFO or a /proc file reports no size either: it is read. An
        // empty file that cannot be opened is the empty array all the same;
        // a read that fails after the open is no empty file.
        PathBytes got = read_path_bytes(c.arg("path"));
        if (!got.opened)
            return new_f64({0});
        if (!got.data)
            return py::none();
        return values_of_read(c, *got.data);
    }
    py::object f = open_unbuffered(c.arg("path"));
    return closing(f, [&] { return read_vector_file(c, f, size); });
}

/// The float64 values of numeric text, or a null handle when `data` is not
/// strict UTF-8 or holds a token that float() refuses.
py::object parse_numeric_text(const py::bytes &data) {
    const auto size = static_cast<size_t>(PyBytes_GET_SIZE(data.ptr()));
    if (!is_strict_utf8(PyBytes_AS_STRING(data.ptr()), size))
        return py::object();
    PyObject *text = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(data.ptr()),
                                          static_cast<Py_ssize_t>(size), "strict");
    if (!text) {
        clear_error_of();
        return py::object();
    }
    py::object tokens = steal(
        PyUnicode_Split(py::reinterpret_steal<py::object>(text).ptr(), nullptr, -1));
    const Py_ssize_t n = PyList_GET_SIZE(tokens.ptr());
    auto out = new_f64({n});
    double *dst = out.mutable_data();
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *value = PyFloat_FromString(PyList_GET_ITEM(tokens.ptr(), i));
        if (!value) {
            clear_error_of();
            return py::object();
        }
        dst[i] = PyFloat_AS_DOUBLE(value);
        Py_DECREF(value);
    }
    return out;
}

py::object read_numeric_text_or_binary(Call &c) {
    const py::object path = c.arg("path");
    if (path_missing(c, path))
        return py::none();
    PathBytes got = read_path_bytes(path);
    // A file that cannot be opened is the vector reader's to answer for: its
    // error, or the empty array of an empty file.
    if (!got.opened)
        return c.ns(sym::_read_float64_auto)(path);
    // The path is read once: a read that failed is never tried again.
    if (!got.data)
        return py::none();
    // White space alone is text without numbers (an empty array), never
    // eight blanks to be taken for a float64 value.
    if (py::object values = parse_numeric_text(*got.data))
        return values;
    // Other bytes are a vector file, decoded from the bytes read: a file
    // replaced by rename meanwhile is never checked as one version and
    // decoded as another. A `_read_float64_auto` that a caller put in the
    // namespace is asked about a regular file by its path instead; a
    // stream's bytes are gone, so it is never asked about one.
    if (!got.stream) {
        py::object reader = c.ns(sym::_read_float64_auto);
        if (!is_own_function(reader, c.module(), sym::_read_float64_auto)) {
            got.data.reset();
            return reader(path);
        }
    }
    return values_of_read(c, *got.data);
}

} // namespace

void register_raw_readers(Table &t) {
    t.add(Def{.name = sym::_read_lines,
              .params = {{.name = "path", .annotation = "str"}},
              .returns = "Optional[List[str]]",
              .body = read_lines});
    t.add(Def{.name = sym::_read_bytes,
              .params = {{.name = "f"}, {.name = "nbytes", .annotation = "int"}},
              .returns = "bytes",
              .body = read_bytes});
    t.add(Def{.name = sym::_read_int32s,
              .params = {{.name = "f"}, {.name = "count", .annotation = "int"}},
              .returns = "np.ndarray",
              .body = read_int32s});
    t.add(Def{.name = sym::_read_float64s,
              .params = {{.name = "f"}, {.name = "count", .annotation = "int"}},
              .returns = "np.ndarray",
              .body = read_float64s});
    t.add(Def{.name = sym::_read_float64_auto,
              .params = {{.name = "path", .annotation = "str"}},
              .returns = "Optional[np.ndarray]",
              .body = read_float64_auto});
    t.add(Def{.name = sym::_read_numeric_text_or_binary,
              .params = {{.name = "path", .annotation = "str"}},
              .returns = "Optional[np.ndarray]",
              .body = read_numeric_text_or_binary});
}

} // namespace travex::collect
