#include "sections.hpp"

namespace travex::sections {

namespace {

py::object strip(const py::handle &s) { return s.attr("strip")(); }

bool is_empty(const py::handle &s) { return PyObject_Length(s.ptr()) == 0; }

py::object extract_link_model_value(Call &c) {
    py::object v = c[0];
    if (v.is_none())
        return py::none();
    if (PyDict_Check(v.ptr())) {
        v = v.attr("get")("model");
        if (v.is_none())
            return py::none();
    }
    return strip(as_text(v));
}

py::object validate_link_simple(Call &c) {
    if (c[1].is_none())
        return py::none();
    py::object fam = strip(c[0]);
    py::object name = strip(c[1]);
    if (is_empty(name))
        return py::none();
    if (!is_empty(fam)) {
        // The database is optional help: any ordinary failure, or an answer
        // of the wrong kind, falls back to the name itself.
        try {
            py::object answer =
                c.ns("_MODELS_DB").attr("validate_link_simple_function")(fam, name);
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
    py::object fam = strip(c[0]);
    py::object extracted = c.ns("_extract_link_model_value")(c[1]);
    if (extracted.is_none() || is_empty(extracted))
        extracted = py::str("default");
    py::object strcasecmp = c.ns("omba_strcasecmp");
    const bool asks_default = py::bool_(strcasecmp(extracted, "default"));
    if (is_empty(fam))
        return asks_default ? py::str("default") : extracted.attr("lower")();
    try {
        py::object answer =
            strip(c.ns("_MODELS_DB").attr("validate_link_function")(fam, extracted));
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
    py::object db = py::module_::import("travex.models").attr("OMBAModels")();
    py::object props =
        db.attr("get_model_properties")(c[0], c[1], py::arg("stop_on_error") = c[2]);
    py::dict out;
    if (props.is_none()) {
        bool sized = false;
        for (const char *m :
             {"matern2d", "matern2dx2part0", "matern2dx2p1", "rw2d", "rw2diid"})
            sized = sized || c[0].equal(py::str(m));
        out["nrow.ncol"] = sized;
        return std::move(out);
    }
    out = new_dict(props);
    if (out.contains("nrow_ncol"))
        out["nrow.ncol"] = out.attr("pop")("nrow_ncol");
    return std::move(out);
}

} // namespace

std::vector<Def> models_db_defs() {
    return {
        Def{"_extract_link_model_value",
            {Param("link_val", "Any")},
            "Optional[str]",
            "",
            extract_link_model_value},
        Def{"omba_model_validate_link_simple_function",
            {Param("family", "str"), Param("link_simple", "Optional[str]")},
            "Optional[str]",
            "",
            validate_link_simple},
        Def{"omba_model_validate_link_function",
            {Param("family", "str"), Param("model", "Any")},
            "str",
            "",
            validate_link},
        Def{"omba_model_properties",
            {Param("model", "str"), Param("kind", "str", py::str("latent")),
             Param("stop_on_error", "bool", py::bool_(true))},
            "Dict[str, Any]",
            "",
            model_properties},
    };
}

} // namespace travex::sections
