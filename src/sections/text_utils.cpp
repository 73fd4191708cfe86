// Text utilities of the writers: trimming, pasting, name fixing, case-blind
// comparison, `omba_text2vector` and `match_arg`.
#include "sections.hpp"

namespace travex::sections {

namespace {

py::object ifelse(Call &c) { return truth(c.arg("cond")) ? c.arg("a") : c.arg("b"); }

py::object one_of(Call &c) {
    for (py::handle choice : c.arg("choices")) {
        if (truth(steal(PyObject_RichCompare(c.arg("x").ptr(), choice.ptr(), Py_EQ))))
            return py::bool_(true);
    }
    return py::bool_(false);
}

py::object paste(Call &c) {
    py::list texts;
    for (py::handle item : c.arg("parts"))
        texts.append(as_text(item));
    return py::str("").attr("join")(texts);
}

py::object strcasecmp(Call &c) {
    if (c.arg("a").is_none() || c.arg("b").is_none())
        return py::bool_(false);
    return py::bool_(strip_lower(c.arg("a")).equal(strip_lower(c.arg("b"))));
}

py::object trim(Call &c) {
    return expect_str(re_sub(c, "^\\s+|\\s+$", "", c.arg("s")));
}

py::object trim_family(Call &c) { return expect_str(c.ns(sym::omba_trim)(c.arg("s"))); }

// Runs of separators become "_" one pass at a time: the "_" made for blanks
// is a word character to the second pass.
py::object namefix(Call &c) {
    py::object s = re_sub(c, "^\\s+|\\s+$", "", c.arg("s"));
    s = re_sub(c, "[ \\t\\r\\n]+", "_", s);
    return expect_str(re_sub(c, "[^\\w:\\.]+", "_", s));
}

py::object text2vector(Call &c) {
    py::object np = c.ns(sym::np);
    py::object f64 = np.attr("float64");
    const py::object &text = c.arg("text");
    if (PyUnicode_Check(text.ptr())) {
        py::object tokens = c.ns(sym::re).attr("split")("[ ,\\t]+", stripped(text));
        py::list values;
        for (py::handle token : tokens) {
            if (PyUnicode_GET_LENGTH(token.ptr()) == 0)
                continue;
            values.append(steal(PyFloat_FromString(token.ptr())));
        }
        return np.attr("array")(values, py::arg("dtype") = f64);
    }
    // asarray: a subclass such as numpy's matrix would stay two-dimensional.
    if (py::isinstance(text, np.attr("ndarray")))
        return np.attr("asarray")(text.attr("astype")(f64, py::arg("order") = "C"))
            .attr("reshape")(-1);
    try {
        py::object items = steal(PySequence_List(text.ptr()));
        return np.attr("array")(items, py::arg("dtype") = f64).attr("ravel")();
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        raise_in_handler(PyExc_ValueError,
                         py::str("omba_text2vector: unsupported input type."), e,
                         false);
    }
}

py::object checked_choice(py::object choice) {
    if (!choice.is_none())
        expect_str(choice);
    return choice;
}

py::object match_arg(Call &c) {
    const py::object &x = c.arg("x"), &choices = c.arg("choices");
    if (x.is_none())
        return checked_choice(choices[py::int_(0)]);
    py::object x_low = strip_lower(x);
    std::vector<py::object> all, lowered;
    for (py::handle choice : choices) {
        all.push_back(py::reinterpret_borrow<py::object>(choice));
        lowered.push_back(choice.attr("lower")());
    }
    for (size_t k = 0; k < all.size(); ++k)
        if (x_low.equal(lowered[k]))
            return checked_choice(all[k]);
    std::vector<py::object> matches;
    for (size_t k = 0; k < all.size(); ++k)
        if (truth(lowered[k].attr("startswith")(x_low)))
            matches.push_back(all[k]);
    if (matches.size() == 1 || (matches.size() >= 2 && truth(c.arg("several_ok"))))
        return checked_choice(matches[0]);
    if (x_low.equal(py::str("default")))
        return checked_choice(choices[py::int_(0)]);
    raise(PyExc_ValueError,
               py::str("match_arg: '") + x + py::str("' not in ") + py::str(choices));
}

} // namespace

void register_text(Table &t) {
    t.add(Def{.name = sym::omba_ifelse,
              .params = {{.name = "cond", .annotation = "bool"},
                         {.name = "a", .annotation = "Any"},
                         {.name = "b", .annotation = "Any"}},
              .returns = "Any",
              .body = ifelse});
    t.add(Def{.name = sym::omba_one_of,
              .params = {{.name = "x", .annotation = "Any"},
                         {.name = "choices", .annotation = "Sequence[Any]"}},
              .returns = "bool",
              .body = one_of});
    t.add(Def{.name = sym::omba_paste,
              .params = {{.name = "parts", .annotation = "Sequence[Any]"}},
              .returns = "str",
              .body = paste});
    t.add(Def{.name = sym::omba_strcasecmp,
              .params = {{.name = "a", .annotation = "Optional[str]"},
                         {.name = "b", .annotation = "Optional[str]"}},
              .returns = "bool",
              .body = strcasecmp});
    t.add(Def{.name = sym::omba_trim,
              .params = {{.name = "s", .annotation = "str"}},
              .returns = "str",
              .body = trim});
    t.add(Def{.name = sym::omba_trim_family,
              .params = {{.name = "s", .annotation = "str"}},
              .returns = "str",
              .body = trim_family});
    t.add(Def{.name = sym::omba_namefix,
              .params = {{.name = "s", .annotation = "str"}},
              .returns = "str",
              .body = namefix});
    t.add(Def{.name = sym::omba_text2vector,
              .params = {{.name = "text",
                          .annotation = "Union[str, Sequence[float], np.ndarray]"}},
              .returns = "np.ndarray",
              .body = text2vector});
    t.add(Def{.name = sym::match_arg,
              .params = {{.name = "x", .annotation = "Optional[str]"},
                         {.name = "choices", .annotation = "Sequence[str]"},
                         {.name = "several_ok", .annotation = "bool",
                          .dflt = py::bool_(false)}},
              .returns = "Optional[str]",
              .body = match_arg});
}

} // namespace travex::sections
