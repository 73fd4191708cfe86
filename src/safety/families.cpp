// Family names as the checks compare them, and the allowed-family check.
#include "safety.hpp"

#include <iterator>

namespace travex::safety {

namespace {

// Returns a fresh list of normal_form names. None gives an empty list. A list, tuple or set is
// read item by item. Anything else, such as one string, is wrapped in a one-item tuple, so
// "Poisson" stays one name and is not split into characters. None items are skipped, so [None]
// also yields an empty list.
py::object normalize_family_spec(Call &c) {
    const py::object &family = c.arg("family");
    py::list names;
    if (family.is_none())
        return names;
    PyObject *f = family.ptr();
    const bool many = PyList_Check(f) || PyTuple_Check(f) || PySet_Check(f);
    py::object items = many ? family : py::object(py::make_tuple(family));
    for (py::handle item : items)
        if (!item.is_none())
            names.append(normal_form(item));
    return names;
}

// A dict is read through its "model" key with get, so a dict without that key comes back as None.
// The link check then skips it rather than refusing it.
py::object normalize_link_value(Call &c) {
    py::object link = c.arg("link_val");
    if (PyDict_Check(link.ptr()))
        link = link.attr("get")("model");
    if (link.is_none())
        return py::none();
    return normal_form(link);
}

// Both sides are put through normal_form before comparing. A missing "family" key and a spec that
// normalises to nothing, such as None or [None], are refused separately. Every name outside the
// allow-list is gathered into a set, so one refusal lists each bad name once.
py::object enforce_allowed_family(Call &c) {
    const py::dict kwargs = c.dict("kwargs");
    py::set allowed;
    for (py::handle item : c.arg("allowed"))
        allowed.add(normal_form(item));
    if (!kwargs.contains("family"))
        refuse(c, msg_family_missing());
    // Called through the module namespace, so a replaced `_normalize_family_spec` in that
    // namespace is the one used here.
    py::object normalized = c.ns(sym::_normalize_family_spec)(kwargs["family"]);
    if (!truth(normalized))
        refuse(c, msg_family_empty());
    py::set refused;
    for (py::handle name : normalized)
        if (!allowed.contains(name))
            refused.add(name);
    if (!refused.empty())
        refuse(c, msg_unsupported_family(refused, allowed));
    // A plain tuple, also when the namespace's normaliser hands back a tuple
    // subclass.
    return tuple_of(normalized);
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
    // The str objects are built from the C names on each call. The tuple keeps the table's order.
    py::tuple out(std::size(names));
    for (size_t i = 0; i < std::size(names); ++i)
        out[i] = py::str(names[i]);
    return out;
}

} // namespace

// Registers the normalisers before the check. The check looks up `_normalize_family_spec` by name
// when it runs.
void register_families(Table &t) {
    t.add(Def{
        .name = sym::_normalize_family_spec,
        .params = {{.name = "family", .annotation = "Any"}},
        .returns = "Iterable[str]",
        .body = normalize_family_spec,
    });
    t.add(Def{
        .name = sym::_normalize_link_value,
        .params = {{.name = "link_val", .annotation = "Any"}},
        .returns = "str | None",
        .doc = "Normalize a link value to a lowercase string.\n"
               "\n"
               "Handles both formats:\n"
               "- String format: 'neglog' -> 'neglog'\n"
               "- Dict format: {'model': 'neglog'} -> 'neglog'",
        .body = normalize_link_value,
    });
    t.add(Def{
        .name = sym::enforce_allowed_family,
        .params = {{.name = "kwargs", .annotation = "Dict[str, Any]"},
                   {.name = "allowed",
                    .annotation = "Iterable[str]",
                    .dflt = allowed_families(),
                    .kwonly = true}},
        .returns = "Tuple[str, ...]",
        .doc = "Ensure the caller supplied an explicit family drawn from the "
               "allow-list.",
        .body = enforce_allowed_family,
    });
}

} // namespace travex::safety
