// Transforms given as Python functions, written as R function text.
#include "sections.hpp"

namespace travex::sections {

namespace {

// Transforms given as Python callables become the engine's one-line R function
// text by rewriting their source text; nothing is evaluated.

const char *const kLambda = "lambda\\s+([^:]+):\\s*(.*)";
// The label as a dictionary key, with or without its closing quote, then the
// lambda written after it.
const char *const kAfterLabel = "[\"']?\\s*:\\s*(lambda\\s+[^:]+:\\s*.*)";
// A comma followed by the next quoted key of a dictionary literal, or by its
// closing brace: the end of the lambda's expression.
const char *const kNextEntry = ",\\s*(?:[\"']\\w+[\"']|\\})";

/// Where the lambda's expression ends in the rest of its line: at a comma or a
/// closing bracket outside any bracket the expression opened. The last entry
/// of a dictionary literal ("...: np.exp(u)}") or a lambda passed in a call
/// ("f(lambda x: np.log(x))") would otherwise keep the caller's closing
/// brackets, which the engine cannot read.
Py_ssize_t expression_end(const py::handle &text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    const int kind = PyUnicode_KIND(text.ptr());
    const void *data = PyUnicode_DATA(text.ptr());
    long depth = 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 ch = PyUnicode_READ(kind, data, i);
        if (ch == '(' || ch == '[' || ch == '{') {
            ++depth;
        } else if (ch == ')' || ch == ']' || ch == '}') {
            if (depth == 0)
                return i;
            --depth;
        } else if (ch == ',' && depth == 0) {
            return i;
        }
    }
    return n;
}

bool is_none_text(const py::handle &text) {
    return text.attr("lower")().equal(py::str("none"));
}

/// The callable's source lines, or "" when it has none to give.
py::object source_or_empty(const Call &c, const py::handle &fn) {
    py::object src = py::str("");
    try_optional_of({PyExc_OSError, PyExc_TypeError},
                    [&] { src = c.ns(sym::inspect).attr("getsource")(fn); });
    return src;
}

/// The lambda's match in `src`: after the label when one is given, else the
/// first lambda of the source. None when there is none.
py::object find_lambda(const Call &c, const py::object &src, const py::object &label) {
    py::object re = c.ns(sym::re);
    if (label.is_none() || py::len(label) == 0)
        return re.attr("search")(kLambda, src);
    py::object pattern = re.attr("escape")(label) + py::str(kAfterLabel);
    py::object after = re.attr("search")(pattern, src);
    if (after.is_none())
        return py::none();
    return re.attr("search")(kLambda, after.attr("group")(1));
}

py::object callable_to_r_function(Call &c) {
    const py::object &fn = c.arg("fn");
    if (fn.is_none())
        return py::none();
    if (PyUnicode_Check(fn.ptr())) {
        py::object text = stripped(fn);
        if (py::len(text) == 0 || is_none_text(text))
            return py::none();
        return text;
    }
    if (!PyCallable_Check(fn.ptr())) {
        py::object text = stripped(str_of(fn));
        return is_none_text(text) ? py::none() : text;
    }
    py::object src = source_or_empty(c, fn);
    if (py::len(src) == 0)
        return py::none();

    py::object re = c.ns(sym::re);
    py::object args = py::str("x"), expr;
    py::object m = find_lambda(c, src, c.arg("label"));
    if (!m.is_none()) {
        args = stripped(m.attr("group")(1));
        expr = m.attr("group")(2);
    } else {
        py::list returns = re.attr("findall")("return\\s+(.*)", src);
        if (returns.empty())
            return py::none();
        expr = returns[returns.size() - 1];
    }

    py::object pieces = re.attr("split")(kNextEntry, expr, py::arg("maxsplit") = 1);
    expr = stripped(pieces[py::int_(0)]);
    if (truth(expr.attr("endswith")(",")))
        expr = stripped(expr[py::slice(0, -1, 1)]);
    expr = stripped(steal(PyUnicode_Substring(expr.ptr(), 0, expression_end(expr))));
    if (py::len(expr) == 0)
        return py::none();

    expr = expr.attr("replace")("np.", "").attr("replace")("math.", "");
    expr = stripped(re.attr("sub")("\\s+", " ", expr));
    expr = expr.attr("rstrip")(";");
    if (is_none_text(expr))
        return py::none();

    args = args.attr("replace")("_", ".");
    expr = expr.attr("replace")("_", ".");
    // One plain argument name is renamed to x wherever it stands as a word.
    py::object name = stripped(args);
    if (!re.attr("match")("^([a-zA-Z_][a-zA-Z0-9_]*)$", name).is_none() &&
        !name.equal(py::str("x"))) {
        py::object word = py::str("\\b") + re.attr("escape")(name) + py::str("\\b");
        expr = re.attr("sub")(word, "x", expr);
        args = py::str("x");
    }
    args = re.attr("sub")("(\\w+)\\s*=\\s*", "\\1 = ", args);
    expr = re.attr("sub")("\\s*/\\s*", "/", expr);
    return py::str("function (") + args + py::str(") <<NEWLINE>>") + expr;
}

py::object func_to_source(Call &c) {
    const py::object &fn = c.arg("fn");
    if (PyUnicode_Check(fn.ptr()))
        return fn;
    if (!PyCallable_Check(fn.ptr()))
        return str_of(fn);
    py::object src;
    if (!try_optional([&] { src = c.ns(sym::inspect).attr("getsource")(fn); }))
        return py::repr(fn);
    return src.attr("replace")("\r", "").attr("replace")("\n", "\\n");
}

} // namespace

void register_transforms(Table &t) {
    t.add(Def{.name = sym::_callable_to_r_function,
              .params = {{.name = "fn", .annotation = "Any"},
                         {.name = "label",
                          .annotation = "Optional[str]",
                          .dflt = py::none()}},
              .returns = "Optional[str]",
              .body = callable_to_r_function});
    t.add(Def{.name = sym::_func_to_source,
              .params = {{.name = "fn", .annotation = "Any"}},
              .returns = "str",
              .body = func_to_source});
}

} // namespace travex::sections
