#include "safety.hpp"

#include <iterator>

namespace travex::safety {

namespace {

// Names are compared only in this form: the item's text, stripped and
// lower-cased, so " Gaussian " and "gaussian" are the same likelihood.
py::object normal_form(const py::handle &item) { return strip_lower(as_text(item)); }

py::object normalize_family_spec(Call &c) {
    const py::object &family = c[0];
    py::list names;
    if (family.is_none())
        return std::move(names);
    PyObject *f = family.ptr();
    const bool many = PyList_Check(f) || PyTuple_Check(f) || PySet_Check(f);
    py::object items = many ? family : py::object(py::make_tuple(family));
    for (py::handle item : items)
        if (!item.is_none())
            names.append(normal_form(item));
    return std::move(names);
}

py::object normalize_link_value(Call &c) {
    py::object link = c[0];
    if (PyDict_Check(link.ptr()))
        link = link.attr("get")("model");
    if (link.is_none())
        return py::none();
    return normal_form(link);
}

py::object enforce_allowed_family(Call &c) {
    const auto kwargs = py::reinterpret_borrow<py::dict>(c[0]);
    py::set allowed;
    for (py::handle item : c[1])
        allowed.add(normal_form(item));
    if (!kwargs.contains("family"))
        refuse(c, msg_family_missing());
    py::object normalized = c.ns("_normalize_family_spec")(kwargs["family"]);
    if (!truth(normalized))
        refuse(c, msg_family_empty());
    py::set refused;
    for (py::handle name : normalized)
        if (!allowed.contains(name))
            refused.add(name);
    if (!refused.empty())
        refuse(c, msg_unsupported_family(sorted_list(refused), sorted_list(allowed)));
    return py::tuple(normalized);
}

/// The default allow-list, made once at start-up and reachable only as the
/// default of `allowed`.
py::tuple allowed_families() {
    static const char *const names[] = {
        "gaussian",
        "poisson",
        "binomial",
        "xbinomial",
        "gamma",
        "nbinomial",
        "nbinomial2",
        "beta",
        "betabinomial",
        "exponential",
        "exponentialsurv",
        "gammasurv",
        "lognormal",
        "lognormalsurv",
        "logistic",
        "loglogistic",
        "loglogisticsurv",
        "sn",
        "t",
        "weibull",
        "weibullsurv",
    };
    py::tuple out(std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
        out[i] = py::str(names[i]);
    return out;
}

} // namespace

Def normalize_family_spec_def() {
    return Def{"_normalize_family_spec",
               {Param("family", "Any")},
               "Iterable[str]",
               "",
               normalize_family_spec};
}

Def normalize_link_value_def() {
    return Def{"_normalize_link_value",
               {Param("link_val", "Any")},
               "str | None",
               "Normalize a link value to a lowercase string.\n"
               "\n"
               "Handles both formats:\n"
               "- String format: 'neglog' -> 'neglog'\n"
               "- Dict format: {'model': 'neglog'} -> 'neglog'",
               normalize_link_value};
}

Def enforce_allowed_family_def() {
    return Def{
        "enforce_allowed_family",
        {Param("kwargs", "Dict[str, Any]"),
         Param("allowed", "Iterable[str]", allowed_families()).kwonly()},
        "Tuple[str, ...]",
        "Ensure the caller supplied an explicit family drawn from the allow-list.",
        enforce_allowed_family};
}

} // namespace travex::safety
