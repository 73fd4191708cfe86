// `omba_parse_Bmatrix`: the SEM coefficient matrix read from its text form.
#include "sections.hpp"

namespace travex::sections {

namespace {

const char *const kNoVar = "<NO:VAR>";

/// float(text) when the interpreter reads it as a number, else null.
py::object as_number(const py::handle &text) {
    PyObject *v = PyFloat_FromString(text.ptr());
    if (!v) {
        clear_error_of(PyExc_ValueError);
        return py::object();
    }
    return py::reinterpret_steal<py::object>(v);
}

std::string cell_message(const py::handle &cell, const char *why) {
    return "omba_parse_Bmatrix: cell " + travex::repr(cell) + " " + why;
}

/// A cell is a number, a variable, or their product in either order. Cells
/// with more factors, two variables or two numbers are refused: only two
/// factors could be kept, and dropping one would change the model.
std::pair<double, py::object> parse_cell(const py::handle &cell) {
    if (!PyUnicode_CheckExact(cell.ptr()))
        raise(PyExc_TypeError, msg_arg_type("expr", "str", cell.ptr()));
    py::str text = cell.attr("replace")(" ", "").attr("replace")("\t", "");
    if (PyUnicode_GET_LENGTH(text.ptr()) == 0)
        return {0.0, py::str("")};
    py::list factors = text.attr("split")("*");
    if (factors.size() > 2)
        raise(PyExc_ValueError, cell_message(cell, "has more than two factors."));
    py::object first = as_number(factors[0]);
    if (factors.size() == 1)
        return first ? std::make_pair(first.cast<double>(), py::object(py::str(kNoVar)))
                     : std::make_pair(1.0, py::object(factors[0]));
    py::object second = as_number(factors[1]);
    if (!first && !second)
        raise(PyExc_ValueError, cell_message(cell, "has more than one variable."));
    if (first && second)
        raise(PyExc_ValueError, cell_message(cell, "has more than one number."));
    return first ? std::make_pair(first.cast<double>(), py::object(factors[1]))
                 : std::make_pair(second.cast<double>(), py::object(factors[0]));
}

py::object parse_bmatrix(Call &c) {
    py::object np = c.ns(sym::np);
    py::object obj_dtype = type_object(PyBaseObject_Type);
    // The dimensions are the array's own, read from its struct: a subclass's
    // `ndim`, `shape` and `size` can claim anything, 2**32 x 2**32 too. A
    // subclass is viewed as a plain ndarray, so numpy's own ravel and tolist
    // list the cells.
    py::array arr =
        as_ndarray(np.attr("asarray")(c.arg("mat"), py::arg("dtype") = obj_dtype));
    py::list cells = arr.attr("ravel")().attr("tolist")();
    const auto count = static_cast<py::ssize_t>(cells.size());
    // Cannot fail: a plain ndarray's ravel() lists its size() cells, and a
    // two-dimensional one has rows x cols of them. It stays because the loop
    // below writes one value per listed cell into the rows x cols matrix.
    if (count != arr.size())
        raise_format(PyExc_SystemError,
                     "omba_parse_Bmatrix: %zd cells listed from an array of %zd", count,
                     arr.size());
    py::ssize_t rows = count, cols = 1;
    if (arr.ndim() == 2) {
        rows = arr.shape(0);
        cols = arr.shape(1);
    }
    auto A = new_f64({rows, cols});
    double *a = A.mutable_data();
    py::list names;
    // Bounded by the count checked above, not by the list's size now: the
    // accessor refuses an index past a list that shrank.
    for (py::ssize_t k = 0; k < count; ++k) {
        auto parsed = parse_cell(cells[static_cast<size_t>(k)]);
        a[k] = parsed.first;
        names.append(parsed.second);
    }
    py::object B =
        np.attr("empty")(py::make_tuple(count), py::arg("dtype") = obj_dtype);
    B[py::slice(0, count, 1)] = names;
    py::dict out;
    out["A"] = A;
    out["B"] = B.attr("reshape")(rows, cols);
    return out;
}

py::object parse_bmatrix_test(Call &c) {
    py::list rows;
    rows.append(py::make_tuple("a*2", "-3*b", ".2*x", "0.213 * d"));
    rows.append(py::make_tuple("e * -2.34", "   2.2 ", "x", ""));
    py::object obj_dtype = type_object(PyBaseObject_Type);
    py::object mat = c.ns(sym::np).attr("array")(rows, py::arg("dtype") = obj_dtype);
    return c.ns(sym::omba_parse_Bmatrix)(mat);
}

} // namespace

const char *const kParseBmatrixDoc =
    R"doc(Split the cells of a SEM coefficient matrix into numbers and variables.

Each cell is a text: a number, a variable name, or their product "a*2" or
"2*a" (blanks and tabs ignored); an empty cell is the number 0 without a
variable. A cell with a number only gets the variable "<NO:VAR>", one with
a variable only the number 1.

Parameters
----------
mat : array_like
    The cells: a matrix of texts, or anything else numpy makes an object
    array of (a vector or a single text is taken as one column).

Returns
-------
dict
    {"A": float64 matrix of the numbers, "B": object matrix of the variable
    names}, both of `mat`'s shape (rows by one column when `mat` is not a
    matrix).

Raises
------
TypeError
    A cell that is not exactly a str (ragged rows make cells of lists).
ValueError
    A cell with more than two factors, two variables or two numbers.
)doc";

const char *const kParseBmatrixTestDoc =
    R"doc(omba_parse_Bmatrix on a fixed two by four example.

The cells are ("a*2", "-3*b", ".2*x", "0.213 * d") and ("e * -2.34",
"   2.2 ", "x", ""); omba_parse_Bmatrix is the module's, as found at call
time.

Parameters
----------
    It takes no arguments.

Returns
-------
dict
    What omba_parse_Bmatrix returns: "A" [[2, -3, 0.2, 0.213], [-2.34,
    2.2, 1, 0]] and "B" [["a", "b", "x", "d"], ["e", "<NO:VAR>", "x",
    ""]].

Raises
------
TypeError
    An argument is given.
)doc";

void register_bmatrix(Table &t) {
    t.add(Def{.name = sym::omba_parse_Bmatrix,
              .params = {{.name = "mat", .annotation = "Any"}},
              .returns = "Dict[str, np.ndarray]",
              .doc = kParseBmatrixDoc,
              .body = parse_bmatrix});
    t.add(Def{.name = sym::omba_parse_Bmatrix_test,
              .returns = "Dict[str, np.ndarray]",
              .doc = kParseBmatrixTestDoc,
              .body = parse_bmatrix_test});
}

} // namespace travex::sections
