// What the model database says: link functions a likelihood accepts and the
// properties of a model.
#include "sections.hpp"

namespace travex::sections {

namespace {

// Callers strip first, so a text of blanks alone counts as empty too.
bool is_empty(const py::handle &s) { return length(s) == 0; }

// None gives None, and so does a dict whose get("model") is None or missing. Any other value, or
// the dict's entry, is taken as text and stripped, but not lower-cased; validate_link lowers it
// later. Example: {"model": " Probit "} gives "Probit".
py::object extract_link_model_value(Call &c) {
    py::object v = c.arg("link_val");
    if (v.is_none())
        return py::none();
    // PyDict_Check also accepts dict subclasses, whose own get is then called.
    if (PyDict_Check(v.ptr())) {
        v = v.attr("get")("model");
        if (v.is_none())
            return py::none();
    }
    return stripped(as_text(v));
}

// With no link_simple, None is returned before `family` is stripped, so `family` is not checked at
// all in that case.
py::object validate_link_simple(Call &c) {
    if (c.arg("link_simple").is_none())
        return py::none();
    py::object fam = stripped(c.arg("family"));
    py::object name = stripped(c.arg("link_simple"));
    // A blank name gives None before the database is asked.
    if (is_empty(name))
        return py::none();
    // For an empty family the database is skipped and the lower-cased name is returned.
    if (!is_empty(fam)) {
        // The database is optional help: any ordinary failure, or an answer
        // of the wrong kind, falls back to the name itself.
        py::object answer;
        // The answer is returned only when the call completed and gave None or a str. A None from
        // the database is kept, meaning the family does not support the link. A failure
        // try_optional catches, or an answer of any other type, falls through to the lower-cased
        // name.
        if (try_optional([&] {
                answer = c.ns(sym::_MODELS_DB)
                             .attr("validate_link_simple_function")(fam, name);
            }) &&
            (answer.is_none() || PyUnicode_Check(answer.ptr())))
            return answer;
    }
    // The name is already stripped, so " LOG " gives "log".
    return name.attr("lower")();
}

/// The family's own link when the database cannot say, or null. The family
/// is compared as text: it may hold characters UTF-8 cannot carry.
const char *canonical_link(const py::handle &family) {
    // Six families, looked up by the caller's lower-cased family; PyUnicode_CompareWithASCIIString
    // gives 0 for an equal text, and the first matching row wins.
    static const char *const table[][2] = {
        {"poisson", "log"}, {"gaussian", "identity"}, {"binomial", "logit"},
        {"gamma", "log"},   {"exponential", "log"},   {"weibull", "log"},
    };
    for (const auto &row : table)
        if (PyUnicode_CompareWithASCIIString(family.ptr(), row[0]) == 0)
            return row[1];
    return nullptr;
}

// `family` is stripped before `model` is read, so a family that is not a str is refused first.
// `_extract_link_model_value` is looked up in the module namespace at call time, so whatever is
// bound there now is used.
py::object validate_link(Call &c) {
    py::object fam = stripped(c.arg("family"));
    py::object extracted = c.ns(sym::_extract_link_model_value)(c.arg("model"));
    // A missing or empty link name becomes "default".
    if (extracted.is_none() || is_empty(extracted))
        extracted = py::str("default");
    py::object strcasecmp = c.ns(sym::omba_strcasecmp);
    // The result of omba_strcasecmp is taken by its truth value only.
    const bool asks_default = py::bool_(strcasecmp(extracted, "default"));
    // With no family, "default" comes back exactly as "default", and any other name lower-cased.
    if (is_empty(fam))
        return asks_default ? py::str("default") : extracted.attr("lower")();
    py::object answer;
    // The database's answer is stripped, and only a str is returned. Unlike validate_link_simple,
    // anything else, None included, falls through to the fallbacks below.
    if (try_optional([&] {
            answer = stripped(
                c.ns(sym::_MODELS_DB).attr("validate_link_function")(fam, extracted));
        }) &&
        PyUnicode_Check(answer.ptr()))
        return answer;
    // Only a default request uses the table, with the family lower-cased first. Example: family
    // "Poisson", model None and a failing database give "log". An unknown family with a default
    // request falls through and gives "default".
    if (asks_default) {
        if (const char *link = canonical_link(fam.attr("lower")()))
            return py::str(link);
    }
    // Example: model {"model": "Probit"} with no usable database answer gives "probit".
    return extracted.attr("lower")();
}

// A fresh OMBAModels from an import of travex.models at each call is used here, not the module's
// `_MODELS_DB`. stop_on_error is passed by keyword.
py::object model_properties(Call &c) {
    py::object db = py::module_::import("travex.models").attr(sym::OMBAModels)();
    const py::object &stop = c.arg("stop_on_error");
    py::object props = db.attr("get_model_properties")(c.arg("model"), c.arg("kind"),
                                                       py::arg("stop_on_error") = stop);
    py::dict out;
    // With no properties, the result holds only "nrow.ncol". It is true when `model` equals one of
    // five names exactly, case included; the `||` stops comparing once one matches.
    if (props.is_none()) {
        bool sized = false;
        for (const char *m :
             {"matern2d", "matern2dx2part0", "matern2dx2p1", "rw2d", "rw2diid"})
            sized = sized || c.arg("model").equal(py::str(m));
        out["nrow.ncol"] = sized;
        return out;
    }
    // `out` is a new dict, as the docstring promises, so the rename below works on it and not on
    // `props`.
    out = new_dict(props);
    // pop drops the underscore spelling; if both spellings were present, the underscore one's
    // value replaces the dotted one.
    if (out.contains("nrow_ncol"))
        out["nrow.ncol"] = out.attr("pop")("nrow_ncol");
    return out;
}

} // namespace

// The docstring for omba_model_validate_link_simple_function; it and the next two are passed as
// `.doc` in register_models_db.
const char *const kValidateLinkSimpleDoc =
    R"doc(The simple link function to write for a likelihood, or None.

The models database (`_MODELS_DB`, as found at call time) answers for a
non-empty `family`; when it fails with an ordinary error, or answers with
something other than a str or None, the stripped, lower-cased name is
taken.

Parameters
----------
family : str
    The likelihood's name; blanks around it are ignored.
link_simple : str or None
    The simple link's name; blanks around it are ignored.

Returns
-------
str or None
    The database's answer ("default" gives the family's own link; a link
    the family does not support gives None); the lower-cased name when
    `family` is empty or the database cannot answer; None when
    `link_simple` is None or blank.

Raises
------
TypeError
    `family` is not exactly a str, or `link_simple` neither a str nor
    None.
)doc";

const char *const kValidateLinkDoc =
    R"doc(The link function to write for a likelihood.

The link's name is `model` itself, or its "model" entry when it is a dict,
as a stripped text ("default" when there is none or it is empty). The
models database (`_MODELS_DB`, as found at call time) answers for a
non-empty `family`; when it fails with an ordinary error (an unknown
family or link) or answers with something other than a str, "default"
gives the family's canonical link where one is known (poisson, gamma,
exponential and weibull "log", gaussian "identity", binomial "logit"), and
any other name is taken lower-cased.

Parameters
----------
family : str
    The likelihood's name; blanks around it are ignored.
model : object
    The link: None, a name, or a dict with an optional "model"; any other
    value is taken as its str().

Returns
-------
str
    The link's name, lower-cased; "default" for an empty `family` and a
    default link.

Raises
------
TypeError
    `family` is not exactly a str.
)doc";

const char *const kModelPropertiesDoc =
    R"doc(The properties of a latent or group model from the models database.

The database is the package's travex.models, imported at each call.

Parameters
----------
model : str
    The model's name.
kind : str, optional
    "latent" or "group".
stop_on_error : bool, optional
    Passed to the database; with false an unknown `kind` gives no
    properties instead of an error. An unknown `model` is no error either
    way.

Returns
-------
dict
    A new dict of the database's properties, its "nrow_ncol" renamed
    "nrow.ncol" (latent models: "constr" and "nrow.ncol"; group models:
    "hyper"). When the database knows nothing:
    {"nrow.ncol": True} for matern2d, matern2dx2part0, matern2dx2p1, rw2d
    and rw2diid, else {"nrow.ncol": False}.

Raises
------
TypeError
    `model` or `kind` is not exactly a str.
ValueError
    An unknown `kind` while `stop_on_error` is true.
)doc";

// Adds four definitions. `_extract_link_model_value` has no docstring. omba_model_properties
// defaults `kind` to "latent" and `stop_on_error` to True. All four names also appear in the
// module's t.bind list.
void register_models_db(Table &t) {
    t.add(Def{.name = sym::_extract_link_model_value,
              .params = {{.name = "link_val", .annotation = "Any"}},
              .returns = "Optional[str]",
              .body = extract_link_model_value});
    t.add(Def{.name = sym::omba_model_validate_link_simple_function,
              .params = {{.name = "family", .annotation = "str"},
                         {.name = "link_simple", .annotation = "Optional[str]"}},
              .returns = "Optional[str]",
              .doc = kValidateLinkSimpleDoc,
              .body = validate_link_simple});
    t.add(Def{.name = sym::omba_model_validate_link_function,
              .params = {{.name = "family", .annotation = "str"},
                         {.name = "model", .annotation = "Any"}},
              .returns = "str",
              .doc = kValidateLinkDoc,
              .body = validate_link});
    t.add(
        Def{.name = sym::omba_model_properties,
            .params = {{.name = "model", .annotation = "str"},
                       {.name = "kind", .annotation = "str", .dflt = py::str("latent")},
                       {.name = "stop_on_error",
                        .annotation = "bool",
                        .dflt = py::bool_(true)}},
            .returns = "Dict[str, Any]",
            .doc = kModelPropertiesDoc,
            .body = model_properties});
}

} // namespace travex::sections
