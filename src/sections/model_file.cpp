// Key lines, section headers, path texts, the "$ombadatadir" form, fresh data
// files (pickled objects too), settings read under either spelling of a key,
// checked arrays and COO entries, 1-based numbers of a user's value: the
// pieces the section writers share.
#include "sections.hpp"

namespace travex::sections {

// ---- key lines and section headers ---------------------------------------------

void refuse_line_break(const py::handle &text, const char *what) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    if (PyUnicode_FindChar(text.ptr(), '\n', 0, n, 1) != -1 ||
        PyUnicode_FindChar(text.ptr(), '\r', 0, n, 1) != -1)
        raise(PyExc_ValueError, std::string(what) + " must not contain a line break: " +
                                    travex::repr(text));
}

py::str key_line(const py::handle &key, const py::handle &value) {
    py::str k = expect_str(key), v = expect_str(value);
    refuse_line_break(k, "key");
    refuse_line_break(v, "value");
    return py::str("").attr("join")(py::make_tuple(k, " = ", v, "\n"));
}

void write_key_line(const Call &c, const py::handle &file, const py::handle &key,
                    const py::handle &value) {
    py::str line = key_line(key, value);
    c.ns(sym::_writeln)(file, line);
}

py::str section_header(const Call &c, const py::handle &name, bool blank_before) {
    py::str sep = expect_str(c.ns(sym::omba_secsep)(name));
    return py::str((blank_before ? py::str("\n") : py::str("")) + sep + py::str("\n"));
}

// ---- paths and the data directory ----------------------------------------------

py::str path_text(const py::handle &path, const char *what) {
    if (path.is_none())
        raise(PyExc_ValueError, std::string(what) + " is None, which names no path");
    return expect_str(path);
}

Py_ssize_t leading_data_dir(const Call &c, const py::handle &path,
                            const py::handle &data_dir) {
    const Py_ssize_t given = PyUnicode_GET_LENGTH(data_dir.ptr());
    if (given == 0)
        return -1;
    py::object os = c.ns(sym::os);
    py::object seps = os.attr("sep");
    if (!os.attr("altsep").is_none())
        seps = seps + os.attr("altsep");
    // "dir/" and "dir" name the same directory: the separator is matched in
    // the path, so the replaced form keeps it.
    py::object dir = data_dir.attr("rstrip")(seps);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(dir.ptr());
    if (!truth(path.attr("startswith")(dir)))
        return -1;
    if (PyUnicode_GET_LENGTH(path.ptr()) == n)
        return n;
    const Py_UCS4 next = PyUnicode_ReadChar(path.ptr(), n);
    const Py_ssize_t nseps = PyUnicode_GET_LENGTH(seps.ptr());
    return PyUnicode_FindChar(seps.ptr(), next, 0, nseps, 1) >= 0 ? n : -1;
}

py::str data_dir_form(const Call &c, const py::handle &path,
                      const py::handle &data_dir) {
    const Py_ssize_t n = leading_data_dir(c, path, data_dir);
    if (n < 0)
        return py::reinterpret_borrow<py::str>(path);
    const Py_ssize_t len = PyUnicode_GET_LENGTH(path.ptr());
    py::object rest = steal(PyUnicode_Substring(path.ptr(), n, len));
    return py::str(py::str("$ombadatadir") + rest);
}

// ---- data files ------------------------------------------------------------------

py::str DataFile::line(const char *key) const { return key_line(py::str(key), name); }

DataFile fresh_data_file(const Call &c, const py::handle &data_dir,
                         const py::handle &suffix) {
    py::object tempfile = c.ns(sym::omba_tempfile);
    // No suffix is passed where none is asked for: a replacement may not take one.
    py::object given =
        suffix ? tempfile(py::arg("tmpdir") = data_dir, py::arg("suffix") = suffix)
               : tempfile(py::arg("tmpdir") = data_dir);
    py::str path = path_text(given, "omba_tempfile()");
    return {path, data_dir_form(c, path, data_dir)};
}

void write_whole_file(const py::handle &path, const void *data, size_t size) {
    ReplacingFile f(path);
    f.write(data, size);
    f.commit();
}

void write_matrix_file(const Call &c, const py::handle &file,
                       const py::handle &data_dir, const char *key,
                       const py::handle &matrix) {
    const DataFile data = fresh_data_file(c, data_dir);
    const py::str line = data.line(key);
    c.ns(sym::omba_write_kavlet_file)(matrix, py::arg("filename") = data.path);
    c.ns(sym::_writeln)(file, line);
}

void write_pickled_model(const Call &c, const py::handle &file,
                         const py::handle &data_dir, const char *file_key,
                         const char *model_key, const py::handle &obj,
                         const py::handle &name) {
    const DataFile data = fresh_data_file(c, data_dir);
    const py::str line = data.line(file_key);
    py::str model_line = key_line(py::str(model_key), name);
    // Pickled whole before the file is made: an object that cannot be
    // pickled leaves no partial file.
    py::object bytes = c.ns(sym::pickle).attr("dumps")(obj);
    if (!PyBytes_Check(bytes.ptr()))
        raise(PyExc_TypeError, msg_expected("bytes", bytes.ptr()));
    write_whole_file(data.path, PyBytes_AS_STRING(bytes.ptr()),
                     static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    c.ns(sym::_writeln)(file, line);
    c.ns(sym::_writeln)(file, model_line);
}

const char *library_suffix(const Call &c) {
    py::object os = c.ns(sym::omba_os_type)();
    if (os.equal(py::str("windows")))
        return ".dll";
    if (os.equal(py::str("linux")))
        return ".so";
    if (os.equal(py::str("mac")) || os.equal(py::str("mac.arm64")))
        return ".dylib";
    raise(PyExc_RuntimeError, "Unsupported platform for shared libraries.");
}

// ---- settings of a block ---------------------------------------------------------

bool absent_or_empty(const py::handle &value) {
    if (value.is_none())
        return true;
    const Py_ssize_t n = length_if_sized(value);
    return n >= 0 ? n == 0 : !truth(value);
}

py::object alt_key(const py::handle &block, const char *dotted, const char *underscored,
                   const py::object &dflt, bool by_length) {
    py::object get = block.attr("get");
    auto given = [by_length](const py::object &v) {
        return by_length ? !absent_or_empty(v) : truth(v);
    };
    py::object v = get(dotted);
    if (given(v))
        return v;
    v = get(underscored);
    return given(v) ? v : dflt;
}

py::object first_present(const py::dict &d, std::initializer_list<const char *> keys,
                         const py::object &dflt) {
    for (const char *key : keys) {
        py::str k(key);
        if (d.contains(k))
            return d[k];
    }
    return dflt;
}

bool is_one_of(const Call &c, const py::handle &x,
               std::initializer_list<const char *> names) {
    py::list choices;
    for (const char *name : names)
        choices.append(py::str(name));
    return truth(c.ns(sym::omba_one_of)(x, choices));
}

// ---- arrays and sparse matrices --------------------------------------------------

py::tuple sparse_shape(const py::handle &m) {
    py::tuple shape = py::tuple(m.attr("shape"));
    if (shape.size() > 2)
        raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (shape.size() < 2)
        raise(PyExc_ValueError, "not enough values to unpack (expected 2, got " +
                                    std::to_string(shape.size()) + ")");
    return shape;
}

py::array contiguous(const Call &c, const py::handle &arr, const char *dtype) {
    py::object r =
        c.ns(sym::np).attr("ascontiguousarray")(arr, py::arg("dtype") = dtype);
    const py::dtype want(dtype);
    if (!py::isinstance<py::array>(r) ||
        !py::reinterpret_borrow<py::array>(r).dtype().equal(want) ||
        !(py::reinterpret_borrow<py::array>(r).flags() & py::array::c_style))
        raise_format(
            PyExc_TypeError,
            "np.ascontiguousarray gave %R, not a C-contiguous array of dtype %R",
            Py_TYPE(r.ptr()), want.ptr());
    return py::reinterpret_borrow<py::array>(r);
}

namespace {

/// Index array `a` of a COO form checked: one dimension, `count` entries,
/// each in 0..limit-1.
void check_indices(const py::array &a, const char *name, py::ssize_t count,
                   long long limit, const char *who) {
    const std::string what = std::string(who) + ": COO " + name + " array";
    expect_shape(a, {count}, what.c_str());
    const auto *v = static_cast<const int64_t *>(a.data());
    for (py::ssize_t k = 0; k < count; ++k)
        if (v[k] < 0 || v[k] >= limit)
            raise(PyExc_ValueError, what + " holds " + std::to_string(v[k]) +
                                        ", outside 0.." + std::to_string(limit - 1) +
                                        ".");
}

} // namespace

CooEntries coo_entries(const Call &c, const py::handle &coo, long long nrow,
                       long long ncol, const char *who) {
    CooEntries e;
    e.row = contiguous(c, coo.attr("row"), "int64");
    e.col = contiguous(c, coo.attr("col"), "int64");
    e.count = e.row.size();
    check_indices(e.row, "row", e.count, nrow, who);
    check_indices(e.col, "col", e.count, ncol, who);
    return e;
}

// ---- numbers of a user's value ---------------------------------------------------

namespace {

/// A number as a refusal names it, as it was given: a float as its value's
/// repr, an int (a bool too, which numpy may already have made an int) as its
/// value in decimal, one past the interpreter's digit limit by its bit count, and
/// anything else as str() writes it (a Decimal, a Fraction, a numpy scalar).
py::str given_number_text(const py::handle &item) {
    PyObject *o = item.ptr();
    if (PyFloat_Check(o))
        return py::repr(steal(PyFloat_FromDouble(PyFloat_AS_DOUBLE(o))));
    const bool is_int = PyLong_Check(o);
    PyObject *text = is_int ? PyLong_Type.tp_repr(o) : PyObject_Str(o);
    if (text)
        return py::reinterpret_steal<py::str>(text);
    if (!is_int)
        throw py::error_already_set();
    clear_error_of(PyExc_ValueError);
    return py::str("of {} bits")
        .format(type_object(PyLong_Type).attr("bit_length")(item));
}

[[noreturn]] void refuse_one_based(const std::function<py::str()> &lead,
                                   const py::handle &item, bool below) {
    raise(PyExc_ValueError,
          py::str(lead() + given_number_text(item) +
                  py::str(below ? " is below 1" : " does not fit a 32-bit index")));
}

/// int(item). Its refusal names the number after `lead()`, keeping int()'s
/// text and type, but infinity's OverflowError becomes a ValueError, as
/// NaN's is: neither is a number an index can be. Any other error passes.
py::object int_or_refusal(const std::function<py::str()> &lead,
                          const py::handle &item) {
    try {
        return int_of(item);
    } catch (py::error_already_set &e) {
        const bool value =
            e.matches(PyExc_OverflowError) || e.type().is(py::handle(PyExc_ValueError));
        if (!value && !e.type().is(py::handle(PyExc_TypeError)))
            throw;
        // An error naming the number (the object's str() fails) comes with
        // int()'s as its context.
        py::str text;
        run_in_handler([&] {
            text = lead() + given_number_text(item) + py::str(": ") + str_of(e.value());
        });
        raise_in_handler(value ? PyExc_ValueError : PyExc_TypeError, text, e, true);
    }
}

} // namespace

void read_one_based_in_general(const Call &c, const py::handle &given, int64_t largest,
                               const std::function<py::str()> &lead,
                               std::vector<int64_t> &out) {
    py::array a = as_ndarray(given);
    if (a.dtype().kind() == 'i') {
        py::array flat = contiguous(c, a.attr("ravel")(), "int64");
        const auto *p = static_cast<const int64_t *>(flat.data());
        out.assign(p, p + flat.size());
        for (const int64_t v : out)
            if (v < 1 || v > largest)
                refuse_one_based(lead, py::int_(v), v < 1);
        return;
    }
    // Every other kind as Python objects, each converted by int(). Owned
    // items: see src/README.md, loops that run Python code.
    py::object objects = c.ns(sym::np).attr("asarray")(
        given, py::arg("dtype") = type_object(PyBaseObject_Type));
    py::tuple items = snapshot(objects.attr("ravel")());
    out.reserve(items.size());
    for (const py::handle item : items) {
        py::object n = int_or_refusal(lead, item);
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
        if (v == -1 && PyErr_Occurred())
            throw py::error_already_set();
        if (overflow != 0 || v < 1 || v > largest)
            refuse_one_based(lead, item, overflow < 0 || (overflow == 0 && v < 1));
        out.push_back(v);
    }
}

// ---- text ------------------------------------------------------------------------

py::object re_sub(const Call &c, const char *pattern, const char *repl,
                  const py::handle &text) {
    return c.ns(sym::re).attr("sub")(pattern, repl, text);
}

} // namespace travex::sections
