// Linear-combination sections and their one data file of records.
#include "sections.hpp"

namespace travex::sections {

namespace {

/// The model-file lines of one call. With the module's own `_writeln` in
/// place they are gathered and appended in large pieces, the same bytes as
/// one append per line; a replaced `_writeln` gets each line as it comes.
class ModelLines {
  public:
    ModelLines(const Call &c, py::object file)
        : c_(c), file_(std::move(file)),
          own_(is_own_function(c.ns(sym::_writeln), c.module(), sym::_writeln)) {}

    void add(const py::str &text) {
        if (!own_) {
            c_.ns(sym::_writeln)(file_, text);
            return;
        }
        Py_ssize_t n = 0;
        const char *s = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
        if (!s)
            throw py::error_already_set();
        buf_.append(s, static_cast<size_t>(n));
        if (buf_.size() >= kPiece)
            flush();
    }

    /// Appends what was gathered. It leaves the buffer first: a failed append
    /// is not made again by the clean-up after the failure.
    void flush() {
        if (buf_.empty())
            return;
        std::string piece;
        piece.swap(buf_);
        OutFile f(file_);
        f.write(piece.data(), piece.size());
        f.close();
    }

  private:
    static constexpr size_t kPiece = 1 << 16;
    const Call &c_;
    py::object file_;
    bool own_;
    std::string buf_;
};

/// The lincomb data file, open for the whole call and written through the
/// shared ReplacingFile; its bytes are gathered and written in large pieces.
/// `offset()` counts every byte given so far.
class RecordFile {
  public:
    explicit RecordFile(const py::handle &path) : f_(path) {}

    uint64_t offset() const { return written_ + buf_.size(); }
    void i32(int32_t v) { put(&v, 1); }
    void i32s(const int32_t *v, size_t n) { put(v, n); }
    void f64s(const double *v, size_t n) { put(v, n); }
    void bytes(const char *p, size_t n) { buf_.append(p, n); }

    void flush() {
        if (buf_.empty())
            return;
        try {
            f_.write(buf_.data(), buf_.size());
        } catch (...) {
            failed_ = true;
            throw;
        }
        written_ += buf_.size();
        buf_.clear();
    }
    void flush_if_large() {
        if (buf_.size() >= kPiece)
            flush();
    }
    /// The file as complete: a replacement takes the target's place.
    void close() {
        flush();
        try {
            f_.commit();
        } catch (...) {
            failed_ = true;
            throw;
        }
    }
    /// After a failure that is not its own write's or commit's (a refused
    /// combination, a failed model-file append): a new file keeps the records
    /// before it, as the model file keeps their sections. Otherwise nothing is
    /// done, and the ReplacingFile's rules hold: a file being replaced keeps
    /// its old content, a new file whose write failed is removed.
    void keep_what_was_written() {
        if (!f_.replaces() && !failed_)
            close();
    }

  private:
    template <class T> void put(const T *v, size_t n) { append_le(buf_, v, n); }
    static constexpr size_t kPiece = 1 << 22;
    ReplacingFile f_;
    std::string buf_;
    uint64_t written_ = 0;
    bool failed_ = false; ///< a write or the commit failed: nothing is kept
};

/// "weight": float64, flattened. Lists and tuples of plain numbers are read
/// directly, with the values numpy would give; anything else, or a plain int
/// past the float64 range, goes through numpy. Its OverflowError (a number
/// whose float() overflows: an int or a Fraction past that range; text or a
/// Decimal past it gives infinity) becomes a ValueError naming the section
/// `secname`, as an index past its range is refused.
void read_weights(const Call &c, const py::handle &v, const py::str &secname,
                  std::vector<double> &out) {
    auto plain = [](PyObject *item, double &x) {
        if (PyFloat_CheckExact(item)) {
            x = PyFloat_AS_DOUBLE(item);
            return true;
        }
        if (!PyLong_CheckExact(item))
            return false;
        x = PyLong_AsDouble(item);
        if (x == -1.0 && PyErr_Occurred()) {
            clear_error_of(PyExc_OverflowError);
            return false;
        }
        return true;
    };
    if (read_plain_items(v, plain, out))
        return;
    py::object np = c.ns(sym::np);
    py::object a;
    try {
        a = np.attr("asarray")(v, py::arg("dtype") = np.attr("float64"))
                .attr("ravel")();
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_OverflowError))
            throw;
        raise_in_handler(PyExc_ValueError,
                         py::str("lincomb {}: a weight does not fit a float64 ({})")
                             .format(secname, str_of(e.value())),
                         e, true);
    }
    py::array flat = contiguous(c, a, "float64");
    const auto *p = static_cast<const double *>(flat.data());
    out.assign(p, p + flat.size());
}

/// ValueError "lincomb " + the section name + `text`.
[[noreturn]] void refuse_entry(const py::str &secname, const py::object &text) {
    raise(PyExc_ValueError, py::str(py::str("lincomb ") + secname + text));
}

/// A count or length written as int32.
int32_t as_i32(size_t n, const py::str &secname, const char *what) {
    if (n > static_cast<size_t>(INT32_MAX))
        refuse_entry(secname,
                     py::str(": {}{} do not fit a 32-bit count").format(n, what));
    return static_cast<int32_t>(n);
}

/// Reads and writes one combination's record; its section name is `secname`.
class RecordWriter {
  public:
    RecordWriter(const Call &c, RecordFile &out) : c_(c), out_(out) {}

    void write(const py::str &secname, const py::handle &lc) {
        const Py_ssize_t declared = length(lc);
        // Owned items: see src/README.md, loops that run Python code. A sized
        // object whose iteration gives another count would leave a record
        // that disagrees with its own entry count, and a list changed while
        // it is read would too.
        py::tuple entries = snapshot(lc);
        const size_t n = entries.size();
        if (n != static_cast<size_t>(declared))
            refuse_entry(secname,
                         py::str(": length {} but {} entries").format(declared, n));
        out_.i32(as_i32(n, secname, " entries"));
        for (const py::handle entry : entries) {
            write_entry(secname, entry);
            out_.flush_if_large();
        }
    }

  private:
    void write_entry(const py::str &secname, const py::handle &entry) {
        if (!PyDict_Check(entry.ptr()) || PyDict_GET_SIZE(entry.ptr()) != 1)
            raise(PyExc_ValueError,
                  "Each lincomb entry must be a dict with single variable key.");
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        PyDict_Next(entry.ptr(), &pos, &key, &value);
        py::object vname = py::reinterpret_borrow<py::object>(key);
        py::object spec = py::reinterpret_borrow<py::object>(value);

        // Indices count from 1 and are stored as int32.
        auto lead = [&secname] {
            return py::str(py::str("lincomb ") + secname + py::str(": index "));
        };
        read_one_based(c_, dict_get(spec, idx_key_, empty_), INT32_MAX, lead, idx_);
        read_weights(c_, dict_get(spec, weight_key_, empty_), secname, weight_);
        if (idx_.empty() && weight_.size() == 1)
            idx_.assign(1, 1);
        if (idx_.empty() || weight_.empty())
            refuse_entry(secname, py::str(" has only zero entries; not allowed."));
        if (idx_.size() != weight_.size())
            raise(PyExc_ValueError, "idx and weight length mismatch.");
        idx32_.assign(idx_.begin(), idx_.end());

        // The name's length counts its UTF-8 bytes: the engine reads that many.
        py::str name = expect_str(vname);
        Py_ssize_t len = 0;
        const char *utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &len);
        if (!utf8)
            throw py::error_already_set();
        out_.i32(as_i32(static_cast<size_t>(len), secname, " name bytes"));
        out_.bytes(utf8, static_cast<size_t>(len));
        out_.bytes("", 1);
        out_.i32(as_i32(idx32_.size(), secname, " pairs"));
        out_.i32s(idx32_.data(), idx32_.size());
        out_.f64s(weight_.data(), weight_.size());
    }

    const Call &c_;
    RecordFile &out_;
    py::str idx_key_{"idx"}, weight_key_{"weight"};
    py::object empty_ = py::list();
    std::vector<int64_t> idx_;
    std::vector<int32_t> idx32_;
    std::vector<double> weight_;
};

/// "lincomb." + the name as text, or + the position zero-padded to `width`
/// digits for a false name. It becomes a section header line: a line break
/// or a "!" in it would end the header early.
py::str section_name(const Call &c, const py::handle &nm, Py_ssize_t i,
                     const py::object &width) {
    py::object text = truth(nm)
                          ? as_text(nm)
                          : c.ns(sym::omba_num)(py::int_(i), py::arg("width") = width);
    py::str secname =
        py::str(steal(PyUnicode_Concat(py::str("lincomb.").ptr(), text.ptr())));
    refuse_line_break(secname, "section name");
    if (PyUnicode_FindChar(secname.ptr(), '!', 0, PyUnicode_GET_LENGTH(secname.ptr()),
                           1) != -1)
        raise(PyExc_ValueError, py::str("section name must not contain '!': ") +
                                    py::str(py::repr(secname)));
    return secname;
}

py::object lincomb_section(Call &c) {
    const py::object &lincomb = c.arg("lincomb");
    if (lincomb.is_none())
        return py::none();
    const py::object &data_dir = c.arg("data_dir");
    py::dict contr = c.dict("contr");
    const DataFile fnm = fresh_data_file(c, data_dir);
    const py::str filename_line = fnm.line("filename");
    RecordFile data(fnm.path);
    ModelLines lines(c, c.arg("file"));
    try {
        // Owned items: see src/README.md, loops that run Python code.
        py::tuple combos = snapshot(steal(PyDict_Items(lincomb.ptr())));
        py::object width = c.ns(sym::omba_numlen)(py::int_(combos.size()));
        py::set seen;
        RecordWriter records(c, data);
        Py_ssize_t i = 0;
        for (const py::handle pair : combos) {
            py::object nm = pair[py::int_(0)], lc = pair[py::int_(1)];
            ++i;
            py::str secname = section_name(c, nm, i, width);
            if (seen.contains(secname))
                raise(PyExc_ValueError,
                      py::str("Duplicated name [") + secname +
                          py::str("] in 'lincomb'; need unique names or ''."));
            seen.add(secname);
            lines.add(section_header(c, secname, true));
            lines.add(key_line(py::str("type"), py::str("lincomb")));
            lines.add(key_line(py::str("lincomb.order"), str_of(py::int_(i))));
            const bool verbose = truth(dict_get(contr, "verbose", py::bool_(false)));
            lines.add(key_line(py::str("verbose"), py::str(verbose ? "1" : "0")));
            lines.add(
                key_line(py::str("file.offset"), str_of(py::int_(data.offset()))));
            records.write(secname, lc);
            lines.add(filename_line);
            lines.add(py::str("\n"));
        }
        // The model file first: a file at the data file's name is replaced
        // only once every section is written too.
        lines.flush();
        data.close();
    } catch (...) {
        // The sections before the failure stay, as appended line by line, and
        // so do their records where that loses no old content; the failure
        // reported is the first one.
        try_cleanup([&] { data.keep_what_was_written(); });
        try_cleanup([&] { lines.flush(); });
        throw;
    }
    return py::none();
}

} // namespace

const char *const kLincombSectionDoc =
    R"doc(Append one section per linear combination to the model file.

Each combination gets a section "lincomb." + its name (or, for a false
name, its 1-based position zero-padded to the digits of the number of
combinations) that points, by byte offset, to its record in one binary data
file in `data_dir` shared by all of them. A record lists each entry's
variable name, indices and weights. An empty `lincomb` leaves only an
empty data file.

After an error the model file keeps the lines of the combinations before
it, and of the failing one those before the failure (so without its
"filename" line), and a new data file keeps their records. When the data
file itself cannot be written (a full disk, a file-size limit), a new data
file is removed instead: the sections already written then name a file
that is gone. When the model file cannot be written (a missing folder), a
new data file still keeps the records.

A file already at the data file's name (a replaced `omba_tempfile` can give
one) is replaced only once every record and every section is written, and
keeps its old content after any failure, while the sections written before
the failure name it; its extended attributes and access lists are not kept.
)doc" TRAVEX_WRITTEN_IN_PLACE_DOC R"doc(A failure then leaves it partly written.

Parameters
----------
file : str
    Path of the model file, appended to.
data_dir : str
    The data directory, created when missing.
contr : dict
    Settings; only "verbose" is read.
lincomb : dict or None
    Name to combination: a sized sequence of entries, each a dict with one
    key, the variable name (a str), whose value is {"idx": indices
    (1-based), "weight": weights}; a single weight without indices stands
    for index 1. None writes nothing and creates nothing. The indices of
    an entry are flattened (any nesting of sequences and arrays) and each
    is converted as int() converts it, also from a float or unsigned
    array: 2.9 gives 2, "7" gives 7, a numpy complex scalar its real part
    with numpy's ComplexWarning (a Python complex, or an item of a numpy
    complex array, is refused). The weights are converted as numpy
    converts them to a flattened float64 array: text or a Decimal past the
    float64 range ("1e400") is written as infinity, None as NaN, and a
    numpy complex array or scalar as its real part with only numpy's
    ComplexWarning; of the numbers past the range only those whose float()
    overflows (an int, a Fraction) are refused.

Returns
-------
None

Raises
------
TypeError
    `file` or `data_dir` is not exactly a str, `contr` not exactly a dict,
    or `lincomb` neither exactly a dict nor None (nothing is written); a
    combination without a length; a variable name that is not a str; an
    index of a type int() refuses (None, a Python complex number); a
    weight of a type numpy's float64 conversion refuses (a Python complex
    number, a dict), with numpy's message.
ValueError
    A duplicated section name; a section name holding a line break or
    "!"; an entry that is not a dict with a single key; an entry without
    indices and weights ("has only zero entries"); "idx and weight length
    mismatch."; an index below 1, beyond the 32-bit range, NaN, infinite,
    or text int() cannot read ("abc"); indices or weights nested unevenly,
    or weights numpy's float64 conversion refuses by value (text such as
    "abc"), with numpy's message; a weight whose float() overflows (an int
    or a Fraction past the float64 range), as "lincomb " + the section
    name + ": a weight does not fit a float64 (...)".

    Every index refused, of either type, is named: "lincomb " + the
    section name + ": index " + the index as given (an int, a bool too,
    as its value in decimal, or by its bit count when it has more digits
    than Python's int-to-str limit allows: "index of 16610 bits" for
    10**5000; a float as its repr; any other object as str() writes it:
    "index 0.5" for Decimal("0.5"), "index 1/2" for Fraction(1, 2)),
    then " is below 1", " does not fit a 32-bit index", or ": " + int()'s
    message, raised from int()'s error (infinity's OverflowError too).
AttributeError
    An entry whose value has no get (a list, a number, None), after the
    lines and record bytes before it.
OSError
    The model file or the data file cannot be written.
)doc";

void register_lincomb_section(Table &t) {
    t.add(Def{.name = sym::omba_lincomb_section,
              .params = {{.name = "file", .annotation = "str"},
                         {.name = "data_dir", .annotation = "str"},
                         {.name = "contr", .annotation = "dict"},
                         {.name = "lincomb", .annotation = "Optional[dict]"}},
              .returns = "None",
              .doc = kLincombSectionDoc,
              .body = lincomb_section});
}

} // namespace travex::sections
