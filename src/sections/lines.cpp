// Appending to the model file (`_writeln`), section separators, and the
// spelling of numbers and switches on key lines.
#include "sections.hpp"

#include <cmath>

namespace travex::sections {

namespace {

// ---- appending ----------------------------------------------------------------

// The file is opened (and so created) before the text is encoded: a text that
// cannot be encoded fails with the file in place, as a text-mode append does.
py::object writeln(Call &c) {
    OutFile f(c.arg("filepath"));
    // The text is encoded to UTF-8 and written byte for byte. No line break is added and no
    // line-ending translation happens, so each caller supplies its own "\n", as key_line and
    // section_header do.
    py::object bytes = steal(PyUnicode_AsUTF8String(c.arg("text").ptr()));
    f.write(PyBytes_AS_STRING(bytes.ptr()),
            static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    f.close();
    return py::none();
}

py::object secsep(Call &c) {
    // None and "" are answered before the line-break check. Any other name is wrapped, so
    // secsep("Data") gives "!Data!", which section_header turns into the line "!Data!\n".
    if (c.arg("name").is_none() || PyUnicode_GET_LENGTH(c.arg("name").ptr()) == 0)
        return py::str("!");
    refuse_line_break(c.arg("name"), "section name");
    return py::str("!") + str_of(c.arg("name")) + py::str("!");
}

// ---- numbers --------------------------------------------------------------------

py::object numlen(Call &c) {
    // Adding 1 before log10 makes exact powers of ten count right: x = 9 gives log10(10) = 1, so 1
    // digit; x = 10 gives log10(11) ≈ 1.04, ceiled to 2.
    py::int_ y = py::reinterpret_borrow<py::int_>(c.arg("x")) + py::int_(1);
    // Clamping keeps log10 out of its domain error: x = -5 gives y = -4, raised to 1, so log10 is
    // 0 and the count is 1 digit.
    if (y < py::int_(1))
        y = py::int_(1);
    // math.log10 is given the Python int itself, so integers too large for a double are still
    // measured.
    const double lg = as_double(c.ns(sym::math).attr("log10")(y));
    // The ceiling is 0 only for y = 1 (x of 0 or below), and max turns that into 1 digit.
    return py::int_(static_cast<long long>(std::max(1.0, std::ceil(lg))));
}

py::object num(Call &c) {
    const py::object &width = c.arg("width");
    std::string padded;
    if (!width.is_none())
        padded = "0" + to_std(str_of(width)) + "d";
    auto fmt = [&](const py::handle &v) -> py::object {
        // int() runs before formatting, so 3.9 becomes "3" and the text "12" is parsed to 12
        // before the padded spec applies.
        py::object xi = int_of(v);
        if (width.is_none())
            return str_of(xi);
        return py::str(format(xi, padded.c_str()));
    };
    PyObject *i = c.arg("i").ptr();
    // Only lists, tuples and numpy arrays are mapped value by value, each giving a new list. Any
    // other iterable, such as a set or a generator, goes to int() whole.
    if (PyList_Check(i) || PyTuple_Check(i) ||
        py::isinstance(c.arg("i"), c.ns(sym::np).attr("ndarray"))) {
        py::list out;
        for (py::handle v : c.arg("i"))
            out.append(fmt(v));
        return out;
    }
    return fmt(c.arg("i"));
}

py::object write_boolean_field(Call &c) {
    if (c.arg("val").is_none())
        return py::none();
    // val is compared by identity with the True singleton: True gives "tag = 1" and False gives
    // "tag = 0" through write_key_line.
    const char *value = c.arg("val").ptr() == Py_True ? "1" : "0";
    write_key_line(c, c.arg("file"), c.arg("tag"), py::str(value));
    return py::none();
}

// Five decimals, trailing zeros and point dropped. Below 0.1 in magnitude a
// five-decimal text that does not read back as the same number would lose
// most of its digits (1.5e-05 as 0.00002), so six significant digits are
// written instead.
std::string spell_fraction(double x) {
    const double a = std::fabs(x);
    // Below 5e-6 in magnitude five decimals round to zero, so the significant-digit form is taken
    // without trying them.
    if (a >= 5e-6) {
        std::string s = spell(x, 'f', 5);
        // Trailing zeros and then a bare point are stripped: 2.5 gives "2.50000" and then "2.5";
        // 3.000001 gives "3.00000", then "3.", then "3".
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
        // From 0.1 up, five decimals are used as they are. Below that they are kept only when they
        // read back as x exactly, so 0.05 stays "0.05".
        if (a >= 0.1 || PyOS_string_to_double(s.c_str(), nullptr, nullptr) == x)
            return s;
    }
    return spell(x, 'g', 6);
}

py::object format_number(Call &c) {
    PyObject *v = c.arg("val").ptr();
    // PyLong_Check also accepts bools, so bools are answered first, as "1" and "0".
    if (PyBool_Check(v))
        return py::str(v == Py_True ? "1" : "0");
    // int's own repr slot is called rather than repr(), so a subclass of int with its own __repr__
    // still gives plain decimal digits.
    if (PyLong_Check(v)) // past the interpreter's digit limit: its ValueError
        return steal(PyLong_Type.tp_repr(v));
    if (PyFloat_Check(v)) {
        const double x = PyFloat_AS_DOUBLE(v);
        if (std::isnan(x))
            return py::str("NaN");
        if (std::isinf(x))
            return py::str(x > 0 ? "Inf" : "-Inf");
        // An integral float is written as the exact int it holds: 3.0 gives "3", 1e20 gives
        // "100000000000000000000", and -0.0 gives "0".
        if (std::floor(x) == x)
            return str_of(steal(PyLong_FromDouble(x)));
        return py::str(spell_fraction(x));
    }
    return as_text(c.arg("val"));
}

} // namespace

const char *const kWriteBooleanFieldDoc =
    R"doc(Append the key line "tag = 1" or "tag = 0" to the model file.

Parameters
----------
tag : str
    The key.
val : bool or None
    True writes 1, False writes 0; None writes nothing (the file is not
    even created).
file : str
    Path of the model file, appended to.

Returns
-------
None

Raises
------
TypeError
    `val` is not exactly True, False or None (1, 0 and numpy booleans are
    refused), or `tag` or `file` is not a str; nothing is written.
ValueError
    `tag` holds a line break.
OSError
    The file cannot be opened for appending.
)doc";

const char *const kSecsepDoc =
    R"doc(The separator around a section name in a section header.

Parameters
----------
name : str or None, optional
    The section name.

Returns
-------
str
    "!" + `name` + "!"; a lone "!" for None or "".

Raises
------
TypeError
    `name` is neither a str nor None.
ValueError
    `name` holds a line break.
)doc";

const char *const kNumlenDoc =
    R"doc(The number of decimal digits of a non-negative integer.

Computed as max(1, ceil(log10(x + 1))) in floating point: exact for x below
10**15; from there on a power of ten can come out one digit short.

Parameters
----------
x : int
    The number; a float or bool is converted with int() first.

Returns
-------
int
    The digit count; 1 for any x below 10.

Raises
------
TypeError
    `x` is not a number.
ValueError
    `x` is a NaN (int() of it).
OverflowError
    `x` is an infinite float (int() of it).
)doc";

const char *const kNumDoc =
    R"doc(Integers as decimal texts, optionally zero-padded to a width.

Parameters
----------
i : int or sequence of int
    One number, or a list, tuple or numpy array of numbers; each is
    converted with int() (a float is truncated, a numeric text parsed).
width : int or None, optional
    Minimum width, reached with leading zeros (after the sign of a negative
    number); None or 0 pads nothing. A float is converted with int().

Returns
-------
str or list of str
    The text of `i`, or a new list of texts for a list, tuple or array.

Raises
------
TypeError
    `width` is neither a number nor None, or a value of a type int()
    refuses (a set is such a value: it is not taken as a sequence).
ValueError
    A text that int() cannot read, a NaN (in `i` or as `width`), or a
    negative `width`.
OverflowError
    An infinite float, in `i` or as `width` (int() of it).
)doc";

// Each function is registered under its sym name with its parameter names, annotations and
// defaults; _writeln and _format_number carry no docstring.
void register_lines(Table &t) {
    t.add(Def{.name = sym::_writeln,
              .params = {{.name = "filepath", .annotation = "str"},
                         {.name = "text", .annotation = "str"}},
              .returns = "None",
              .body = writeln});
    t.add(Def{
        .name = sym::omba_secsep,
        .params = {{.name = "name", .annotation = "str | None", .dflt = py::none()}},
        .returns = "str",
        .doc = kSecsepDoc,
        .body = secsep});
    t.add(Def{.name = sym::omba_numlen,
              .params = {{.name = "x", .annotation = "int"}},
              .returns = "int",
              .doc = kNumlenDoc,
              .body = numlen});
    t.add(Def{.name = sym::omba_num,
              .params = {{.name = "i", .annotation = "Union[int, Sequence[int]]"},
                         {.name = "width",
                          .annotation = "Optional[int]",
                          .dflt = py::none()}},
              .returns = "Union[str, List[str]]",
              .doc = kNumDoc,
              .body = num});
    t.add(Def{.name = sym::omba_write_boolean_field,
              .params = {{.name = "tag", .annotation = "str"},
                         {.name = "val", .annotation = "Optional[bool]"},
                         {.name = "file", .annotation = "str"}},
              .returns = "None",
              .doc = kWriteBooleanFieldDoc,
              .body = write_boolean_field});
    t.add(Def{.name = sym::_format_number,
              .params = {{.name = "val", .annotation = "Any"}},
              .returns = "str",
              .body = format_number});
}

} // namespace travex::sections
