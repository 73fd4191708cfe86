// What the model database says: link functions a likelihood accepts and the
// properties of a model.
#include "sections.hpp"

namespace travex::sections {

namespace {

bool is_empty(const py::handle &s) { return length(s) == 0; }

py::object extract_link_model_value(Call &c) {
    py::object v = c.arg("link_val");
    if (v.is_none())
        return py::none();
    if (PyDict_Check(v.ptr())) {
        v = v.attr("get")("model");
        if (v.is_none())
            return py::none();
    }
    return stripped(as_text(v));
}

py::object validate_link_simple(Call &c) {
    if (c.arg("link_simple").is_none())
        return py::none();
    py::object fam = stripped(c.arg("family"));
    py::object name = stripped(c.arg("link_simple"));
    if (is_empty(name))
        return py::none();
    if (!is_empty(fam)) {
        // The database is optional help: any ordinary failure, or an answer
        // of the wrong kind, falls back to the name itself.
        try {
            py::object answer =
                c.ns(sym::_MODELS_DB).attr("validate_link_simple_function")(fam, name);
            if (answer.is_none() || PyUnicode_Check(answer.ptr()))
                return answer;
        } catch (py::error_already_set &e) {
            if (!is_ordinary(e))
                throw;
        }
    }
    return name.attr("lower")();
}

/// The family's own link when the database cannot say, or null. The family
/// is compared as text: it may hold characters UTF-8 cannot carry.
const char *canonical_link(const py::handle &family) {
    static const char *const table[][2] = {
        {"poisson", "log"},  {"gaussian", "identity"}, {"binomial", "logit"},
        {"gamma", "log"},    {"exponential", "log"},   {"weibull", "log"},
    };
    for (const auto &row : table)
        if (PyUnicode_CompareWithASCIIString(family.ptr(), row[0]) == 0)
            return row[1];
    return nullptr;
}

py::object validate_link(Call &c) {
    py::object fam = stripped(c.arg("family"));
    py::object extracted = c.ns(sym::_extract_link_model_value)(c.arg("model"));
    if (extracted.is_none() || is_empty(extracted))
        extracted = py::str("default");
    py::object strcasecmp = c.ns(sym::omba_strcasecmp);
    const bool asks_default = py::bool_(strcasecmp(extracted, "default"));
    if (is_empty(fam))
        return asks_default ? py::str("default") : extracted.attr("lower")();
    try {
        py::object answer =
            stripped(c.ns(sym::_MODELS_DB).attr("validate_link_function")(fam, extracted));
        if (PyUnicode_Check(answer.ptr()))
            return answer;
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
    }
    if (asks_default) {
        if (const char *link = canonical_link(fam.attr("lower")()))
            return py::str(link);
    }
    return extracted.attr("lower")();
}

py::object model_properties(Call &c) {
    py::object db = py::module_::import("travex.models").attr(sym::OMBAModels)();
    const py::object &stop = c.arg("stop_on_error");
    py::object props = db.attr("get_model_properties")(c.arg("model"), c.arg("kind"),
                                                       py::arg("stop_on_error") = stop);
    py::dict out;
    if (props.is_none()) {
        bool sized = false;
        for (const char *m :
             {"matern2d", "matern2dx2part0", "matern2dx2p1", "rw2d", "rw2diid"})
            sized = sized || c.arg("model").equal(py::str(m));
        out["nrow.ncol"] = sized;
        return out;
    }
    out = new_dict(props);
    if (out.contains("nrow_ncol"))
        out["nrow.ncol"] = out.attr("pop")("nrow_ncol");
    return out;
}

} // namespace

void register_models_db(Table &t) {
    t.add(Def{.name = sym::_extract_link_model_value,
              .params = {{.name = "link_val", .annotation = "Any"}},
              .returns = "Optional[str]",
              .body = extract_link_model_value});
    t.add(Def{.name = sym::omba_model_validate_link_simple_function,
              .params = {{.name = "family", .annotation = "str"},
                         {.name = "link_simple", .annotation = "Optional[str]"}},
              .returns = "Optional[str]",
              .body = validate_link_simple});
    t.add(Def{.name = sym::omba_model_validate_link_function,
              .params = {{.name = "family", .annotation = "str"},
                         {.name = "model", .annotation = "Any"}},
              .returns = "str",
              .body = validate_link});
    t.add(Def{.name = sym::omba_model_properties,
              .params = {{.name = "model", .annotation = "str"},
                         {.name = "kind", .annotation = "str",
                          .dflt = py::str("latent")},
                         {.name = "stop_on_error", .annotation = "bool",
                          .dflt = py::bool_(true)}},
              .returns = "Dict[str, Any]",
              .body = model_properties});
}

} // namespace travex::sections
