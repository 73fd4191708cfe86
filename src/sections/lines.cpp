#include "sections.hpp"

#include <cmath>

namespace travex::sections {

// ---- key lines ------------------------------------------------------------------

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
    c.ns("_writeln")(file, line);
}

namespace {

// ---- appending ----------------------------------------------------------------

// The file is opened (and so created) before the text is encoded: a text that
// cannot be encoded fails with the file in place, as a text-mode append does.
py::object writeln(Call &c) {
    OutFile f(c[0], true);
    PyObject *bytes = PyUnicode_AsUTF8String(c[1].ptr());
    if (!bytes)
        throw py::error_already_set();
    py::object hold = py::reinterpret_steal<py::object>(bytes);
    f.write(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
    f.close();
    return py::none();
}

py::object secsep(Call &c) {
    if (c[0].is_none() || PyUnicode_GET_LENGTH(c[0].ptr()) == 0)
        return py::str("!");
    refuse_line_break(c[0], "section name");
    return py::str("!") + py::str(c[0]) + py::str("!");
}

// ---- numbers --------------------------------------------------------------------

py::object numlen(Call &c) {
    py::int_ y = py::reinterpret_borrow<py::int_>(c[0]) + py::int_(1);
    if (y < py::int_(1))
        y = py::int_(1);
    const double lg = c.ns("math").attr("log10")(y).cast<double>();
    return py::int_(static_cast<long long>(std::max(1.0, std::ceil(lg))));
}

py::object num(Call &c) {
    const py::object &width = c[1];
    std::string padded;
    if (!width.is_none())
        padded = "0" + to_std(py::str(width)) + "d";
    auto fmt = [&](const py::handle &v) -> py::object {
        PyObject *x = PyNumber_Long(v.ptr());
        if (!x)
            throw py::error_already_set();
        py::object xi = py::reinterpret_steal<py::object>(x);
        if (width.is_none())
            return py::str(xi);
        return py::str(format(xi, padded.c_str()));
    };
    PyObject *i = c[0].ptr();
    if (PyList_Check(i) || PyTuple_Check(i) ||
        py::isinstance(c[0], c.ns("np").attr("ndarray"))) {
        py::list out;
        for (py::handle v : c[0])
            out.append(fmt(v));
        return std::move(out);
    }
    return fmt(c[0]);
}

py::object write_boolean_field(Call &c) {
    if (c[1].is_none())
        return py::none();
    write_key_line(c, c[2], c[0], py::str(c[1].ptr() == Py_True ? "1" : "0"));
    return py::none();
}

// Five decimals, trailing zeros and point dropped. Below 0.1 in magnitude a
// five-decimal text that does not read back as the same number would lose
// most of its digits (1.5e-05 as 0.00002), so six significant digits are
// written instead.
std::string spell_fraction(double x) {
    const double a = std::fabs(x);
    if (a >= 5e-6) {
        std::string s = spell(x, 'f', 5);
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
        if (a >= 0.1 || PyOS_string_to_double(s.c_str(), nullptr, nullptr) == x)
            return s;
    }
    return spell(x, 'g', 6);
}

py::object format_number(Call &c) {
    PyObject *v = c[0].ptr();
    if (PyBool_Check(v))
        return py::str(v == Py_True ? "1" : "0");
    if (PyLong_Check(v))
        return py::reinterpret_steal<py::object>(PyLong_Type.tp_repr(v));
    if (PyFloat_Check(v)) {
        const double x = PyFloat_AS_DOUBLE(v);
        if (std::isnan(x))
            return py::str("NaN");
        if (std::isinf(x))
            return py::str(x > 0 ? "Inf" : "-Inf");
        if (std::floor(x) == x) {
            PyObject *i = PyLong_FromDouble(x);
            if (!i)
                throw py::error_already_set();
            return py::str(py::reinterpret_steal<py::object>(i));
        }
        return py::str(spell_fraction(x));
    }
    return as_text(c[0]);
}

} // namespace

std::vector<Def> line_defs() {
    return {
        Def{"_writeln",
            {Param("filepath", "str"), Param("text", "str")},
            "None",
            "",
            writeln},
        Def{"omba_secsep",
            {Param("name", "str | None", py::none())},
            "str",
            "",
            secsep},
        Def{"omba_numlen", {Param("x", "int")}, "int", "", numlen},
        Def{"omba_num",
            {Param("i", "Union[int, Sequence[int]]"),
             Param("width", "Optional[int]", py::none())},
            "Union[str, List[str]]",
            "",
            num},
        Def{"omba_write_boolean_field",
            {Param("tag", "str"), Param("val", "Optional[bool]"), Param("file", "str")},
            "None",
            "",
            write_boolean_field},
        Def{"_format_number", {Param("val", "Any")}, "str", "", format_number},
    };
}

} // namespace travex::sections
