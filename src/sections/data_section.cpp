// The likelihood section (`omba_data_section`): its frame, likelihood keys,
// link, mixture and pom keys; sem.cpp and cloglike.cpp add their blocks.
#include "sections.hpp"

#include <cmath>

namespace travex::sections {

// Appends one "key value" line of this section to the section's file through write_key_line, with
// the C key turned into a Python str.
void LikelihoodSection::line(const char *key, const py::handle &value) const {
    write_key_line(c, file, py::str(key), value);
}

// Tests the section's family against a single name through is_one_of, the same test the callers
// use for lists of names.
bool LikelihoodSection::is(const char *name) const {
    return is_one_of(c, family, {name});
}

namespace {

/// str(float(v)), with the conversion's own errors.
py::str str_of_float(const py::handle &v) { return str_of(float_of(v)); }

// Gives os.path.dirname of the path. The link and mixture hyperparameters get the model file's own
// directory as their data directory, while the likelihood's hyperparameters get s.data_dir.
py::object dirname(const Call &c, const py::handle &path) {
    return c.ns(sym::os).attr("path").attr("dirname")(path);
}

// Passes file, prefix and data_dir to omba_write_hyper as keywords. The prefix is "" for the
// likelihood, "link." for the link and "mix." for the mixture.
void call_write_hyper(const Call &c, const py::handle &hyper, const py::handle &file,
                      const char *prefix, const py::handle &data_dir) {
    c.ns(sym::omba_write_hyper)(hyper, py::arg("file") = file,
                                py::arg("prefix") = prefix,
                                py::arg("data_dir") = data_dir);
}

// ---- frame and likelihood keys -----------------------------------------------------

void write_censoring(const LikelihoodSection &s) {
    const Call &c = s.c;
    // The fallback for the interval is the "cenpoisson.I" entry of the defaults from
    // omba_set_control_family_default. It is used when control holds neither spelling.
    py::object defaults = c.ns(sym::omba_set_control_family_default)();
    py::object dflt = defaults[py::str("cenpoisson.I")];
    py::object given = alt_key(s.control, "cenpoisson.I", "cenpoisson_I", dflt, true);
    auto I = as_flat_f64(c.module(), given);
    if (I.size() != 2)
        raise(PyExc_ValueError, "cenpoisson.I must be length 2.");
    // Negative bounds become 0 and a reversed pair is swapped. (-3, 2) gives lo 0 and hi 2, and
    // (5, 1) gives lo 1 and hi 5. A NaN bound fails the "< 0" test and is kept, so only the
    // isfinite check below refuses it.
    double lo = I.at(0) < 0 ? 0.0 : I.at(0), hi = I.at(1) < 0 ? 0.0 : I.at(1);
    if (hi < lo)
        std::swap(lo, hi);
    if (!std::isfinite(lo) || !std::isfinite(hi))
        raise(PyExc_ValueError, "cenpoisson.I must be finite.");
    // PyLong_FromDouble truncates toward zero, so the bounds are written as whole numbers: (0.5,
    // 2.7) is written "0 2".
    s.line("cenpoisson.I", str_of(steal(PyLong_FromDouble(lo))) + py::str(" ") +
                               str_of(steal(PyLong_FromDouble(hi))));
}

// Uses Python's rich comparison, so Python ints, floats and numpy scalars compare as they would in
// Python, and the result is read by its truth.
bool compares(const py::handle &a, const py::handle &b, int op) {
    return truth(steal(PyObject_RichCompare(a.ptr(), b.ptr(), op)));
}

void write_beta_censoring(const LikelihoodSection &s) {
    const char *const kRange = "beta.censor.value must be in [0, 1/2).";
    py::object v =
        alt_key(s.control, "beta.censor.value", "beta_censor_value", py::float_(0.0));
    // The accepted range is [0, 0.5). 0 and 0.49 pass, while -0.1 and 0.5 raise.
    if (compares(v, py::int_(0), Py_LT) || compares(v, py::float_(0.5), Py_GE))
        raise(PyExc_ValueError, kRange);
    // NaN passes both comparisons but lies in no interval.
    if (std::isnan(as_double(v)))
        raise(PyExc_ValueError, kRange);
    // The value is written as str(float(v)), so an int 0 is written "0.0".
    s.line("beta.censor.value", str_of_float(v));
}

/// The link settings ("control.link", else "control_link", else {}). Both
/// the quantile and the link keys read them as a dict, so anything else is
/// refused by name before the section starts.
py::object link_settings(const LikelihoodSection &s) {
    py::object link = alt_key(s.control, "control.link", "control_link", py::dict());
    if (!PyDict_Check(link.ptr())) {
        // The error names "control.link" when that key holds a truthy value, and "control_link"
        // otherwise.
        const bool dotted = truth(s.control.attr("get")("control.link"));
        raise(PyExc_TypeError, std::string(dotted ? "control.link" : "control_link") +
                                   " must be a dict, not " +
                                   Py_TYPE(link.ptr())->tp_name);
    }
    return link;
}

/// The link quantile: -1 when none is given. Python and numpy numbers are
/// taken as numbers; any other value is refused rather than silently dropped.
double link_quantile(const LikelihoodSection &s) {
    const char *const kRange = "quantile must be numeric in (0,1).";
    py::object link = link_settings(s);
    py::object q = link.attr("get")("quantile");
    if (q.is_none())
        return -1.0;
    // bool is a subclass of int, so PyLong_Check admits True. It becomes 1.0 and is then refused
    // by the range test.
    py::object np = s.c.ns(sym::np);
    const bool number = PyLong_Check(q.ptr()) || PyFloat_Check(q.ptr()) ||
                        py::isinstance(q, np.attr("integer")) ||
                        py::isinstance(q, np.attr("floating"));
    if (!number)
        raise(PyExc_ValueError, kRange);
    const double x = as_double(q);
    // The negated test also refuses NaN, which fails both comparisons. 0.5 passes, while 0, 1 and
    // 1.5 raise.
    if (!(x > 0 && x < 1))
        raise(PyExc_ValueError, kRange);
    return x;
}

void write_bgev(const LikelihoodSection &s) {
    const Call &c = s.c;
    py::object settings =
        alt_key(s.control, "control.bgev", "control_bgev", py::dict());
    py::object np = c.ns(sym::np);
    // Each entry of the bgev settings becomes its own "bgev.<name>" line, with its values cast to
    // float, flattened and joined by blanks. {"q": [[0.1], [0.5]]} gives "bgev.q 0.1 0.5".
    for (py::handle pair : settings.attr("items")()) {
        py::object name = pair[py::int_(0)], value = pair[py::int_(1)];
        py::object values = np.attr("asarray")(value)
                                .attr("astype")(type_object(PyFloat_Type))
                                .attr("ravel")();
        py::list texts;
        for (py::handle v : values)
            texts.append(str_of(v));
        write_key_line(c, s.file, py::str("bgev.") + str_of(name),
                       py::str(" ").attr("join")(texts));
    }
}

void write_likelihood_keys(const LikelihoodSection &s) {
    const Call &c = s.c;
    py::object get = s.control.attr("get");
    // The variant defaults to 0 and is written as integer text.
    s.line("variant", int_text(get("variant", 0)));
    if (is_one_of(c, s.family,
                  {"cenpoisson", "zeroinflatedcenpoisson0", "zeroinflatedcenpoisson1"}))
        write_censoring(s);
    if (s.is("beta"))
        write_beta_censoring(s);
    // A "quantile" placed in control itself is refused, because the quantile is read only from the
    // link settings.
    if (!get("quantile").is_none())
        raise(PyExc_ValueError, "control.family(list(quantile=...)) is disabled; use "
                                "control.link(list(quantile=...)).");
    // With no link quantile this writes the sentinel -1 as "-1.0"; a quantile of 0.25 is written
    // "0.25".
    s.line("quantile", str_of(py::float_(link_quantile(s))));
    if (s.is("gev"))
        s.line("gev.scale.xi", str_of_float(alt_key(s.control, "gev.scale.xi",
                                                    "gev_scale_xi", py::float_(0.01))));
    if (s.is("bgev"))
        write_bgev(s);
    // The likelihood's own hyperparameters are written with no prefix and with s.data_dir as their
    // directory.
    call_write_hyper(c, get("hyper"), s.file, "", s.data_dir);
}

// ---- link keys --------------------------------------------------------------------

[[noreturn]] void refuse_link(const py::str &model, const char *why) {
    // Builds the message from the model name and the reason, for example "For link-model special1,
    // 'order' must be specified."
    raise(PyExc_ValueError, py::str(py::str("For link-model ") + model + py::str(why)));
}

void write_link_keys(const LikelihoodSection &s) {
    const Call &c = s.c;
    py::object get = s.control.attr("get");
    // Unlike alt_key, this uses the dotted spelling only when its value is truthy. A falsy
    // "link.simple" falls through to "link_simple".
    py::object simple = get("link.simple");
    if (!truth(simple))
        simple = get("link_simple");
    py::object ls =
        c.ns(sym::omba_model_validate_link_simple_function)(s.family, simple);
    if (!ls.is_none())
        s.line("link.simple", ls);

    py::dict L = new_dict(link_settings(s));
    py::object strcasecmp = c.ns(sym::omba_strcasecmp);
    py::object obsolete = get("link");
    // The obsolete control "link" counts only when it is set and differs from "default" as
    // omba_strcasecmp compares them. It then fills the link model, unless the link settings
    // already name a model other than "default".
    if (!obsolete.is_none() && !truth(strcasecmp(obsolete, "default"))) {
        if (L.contains("model") && !truth(strcasecmp(L["model"], "default")))
            raise(PyExc_ValueError, "Both control.family$link (OBSOLETE) and "
                                    "control.family$control.link$model are set.");
        L["model"] = obsolete;
    }
    // The validated model name must be a str. It drives every model-specific check below.
    py::str model = expect_str(
        c.ns(sym::omba_model_validate_link_function)(s.family, L.attr("get")("model")));
    s.line("link.model", model);

    py::object order = L.attr("get")("order");
    // "order" is required for special1 and refused for every other model.
    if (is_one_of(c, model, {"special1"})) {
        if (order.is_none())
            refuse_link(model, ", 'order' must be specified.");
        s.line("link.order", int_text(order));
    } else if (!order.is_none()) {
        refuse_link(model, ", 'order' must be NULL/None.");
    }

    py::object variant = L.attr("get")("variant");
    // "variant" is required for logoffset, where its integer text must be "0" or "1". Every other
    // model refuses it.
    if (is_one_of(c, model, {"logoffset"})) {
        if (variant.is_none())
            refuse_link(model, ", 'variant' must be 0 or 1.");
        py::str v = int_text(variant);
        if (!v.equal(py::str("0")) && !v.equal(py::str("1")))
            refuse_link(model, ", 'variant' must be 0 or 1.");
        s.line("link.variant", v);
    } else if (!variant.is_none()) {
        refuse_link(model, ", 'variant' is not used.");
    }

    if (is_one_of(c, model, {"loga"})) {
        py::object a = L.attr("get")("a");
        // Only Python ints and floats (and bools, as ints) are numbers here. Anything else,
        // including None, becomes NaN and fails the range test. a = 1 is written "1.0", and a = 0
        // raises.
        const bool number = PyLong_Check(a.ptr()) || PyFloat_Check(a.ptr());
        const double x = number ? as_double(a) : NAN;
        if (!(x > 0 && x <= 1))
            refuse_link(model, ", 'a' must be numeric and 0 < a <= 1.");
        s.line("link.a", str_of(py::float_(x)));
    }

    // The link's hyperparameters get the "link." prefix and the model file's directory as their
    // data directory.
    call_write_hyper(c, L.attr("get")("hyper"), s.file, "link.", dirname(c, s.file));

    const py::object &covariates = c.arg("link_covariates");
    if (!covariates.is_none()) {
        py::object M = c.ns(sym::_ensure_matrix)(covariates);
        // The key line is made before the covariate file is written, and it is appended only after
        // the kavlet file has been written.
        const DataFile data = fresh_data_file(c, s.data_dir);
        const py::str line = data.line("link.covariates");
        c.ns(sym::omba_write_kavlet_file)(M, py::arg("filename") = data.path);
        c.ns(sym::_writeln)(s.file, line);
    }
}

// ---- mixture and pom keys -----------------------------------------------------------

void write_mixture_keys(const LikelihoodSection &s) {
    const Call &c = s.c;
    py::object M = alt_key(s.control, "control.mix", "control_mix", py::dict());
    // The mixture is on only when control.mix is truthy and its "model" is truthy. "mix.use" is
    // written either way, so a section without a mixture still says it is off.
    const bool on = truth(M) && truth(M.attr("get")("model"));
    c.ns(sym::omba_write_boolean_field)("mix.use", py::bool_(on), s.file);
    if (!on)
        return;
    s.line("mix.model", str_of(M[py::str("model")]));
    // npoints defaults to 5 and is converted to int first; 4 raises and 7 is written "7".
    py::object n = int_of(M.attr("get")("npoints", 5));
    if (compares(n, py::int_(5), Py_LT))
        raise(PyExc_ValueError, "mix.npoints must be >= 5");
    s.line("mix.npoints", str_of(n));
    py::list choices;
    for (const char *name : {"default", "quadrature", "simpson"})
        choices.append(py::str(name));
    // match_arg picks the integrator among the three choices, with "default" when none is given.
    s.line("mix.integrator",
           c.ns(sym::match_arg)(M.attr("get")("integrator", "default"), choices));
    call_write_hyper(c, M.attr("get")("hyper"), s.file, "mix.", dirname(c, s.file));
}

void write_pom_keys(const LikelihoodSection &s) {
    // The pom keys are written only for the "pom" family.
    if (!s.is("pom"))
        return;
    py::object P = alt_key(s.control, "control.pom", "control_pom", py::dict());
    py::object cdf = P.attr("get")("cdf");
    if (!cdf.is_none()) {
        const char *chosen = nullptr;
        // The cdf is compared by equality with each allowed name. Anything matching neither
        // raises, and the canonical name is written.
        for (const char *name : {"logit", "probit"})
            if (compares(cdf, py::str(name), Py_EQ))
                chosen = name;
        if (!chosen)
            raise(PyExc_ValueError, "pom.cdf must be 'logit' or 'probit'");
        s.line("pom.cdf", py::str(chosen));
    }
    py::object fast = P.attr("get")("fast");
    // "fast" is written as a boolean of its truth, and only when it is given.
    if (!fast.is_none())
        s.c.ns(sym::omba_write_boolean_field)("pom.fast.probit", py::bool_(truth(fast)),
                                              s.file);
}

// ---- entry points -----------------------------------------------------------------

py::object data_section(Call &c) {
    py::object data_dir = c.arg("data_dir");
    // A data_dir of None means the current working directory, read once here and shared by every
    // block of the section.
    if (data_dir.is_none())
        data_dir = c.ns(sym::os).attr("getcwd")();
    LikelihoodSection s{.c = c,
                        .file = c.arg("file"),
                        .family = c.arg("family"),
                        .control = c.arg("control"),
                        .data_dir = data_dir};
    // The texts given as arguments and the link settings are checked before
    // the section starts, so a refused one leaves no half-written header.
    py::str name = py::str("OMBA.Data") + c.str("i_family");
    refuse_line_break(name, "section name");
    for (const char *arg :
         {"family", "file_data", "file_weights", "file_attr", "file_lp_scale"})
        refuse_line_break(c.arg(arg), "value");
    // Called only for its check, so link settings that are not a dict raise before the header is
    // written; the result is dropped.
    link_settings(s);

    py::object sep = c.ns(sym::omba_secsep);
    py::object writeln = c.ns(sym::_writeln);
    // The header is the separator, the section name, the separator again and a newline.
    writeln(s.file, sep() + name + sep() + py::str("\n"));
    s.line("type", py::str("data"));
    s.line("likelihood", s.family);
    s.line("filename", c.arg("file_data"));
    s.line("weights", c.arg("file_weights"));
    s.line("attributes", c.arg("file_attr"));
    s.line("lpscale", c.arg("file_lp_scale"));
    // The blocks run in a fixed order: likelihood keys, link, mixture, pom, sem and cloglike. That
    // order is the order of their lines in the section.
    write_likelihood_keys(s);
    write_link_keys(s);
    write_mixture_keys(s);
    write_pom_keys(s);
    write_sem_block(s);
    write_cloglike_block(s);
    // A blank line ends the section.
    writeln(s.file, py::str("\n"));
    return py::none();
}

py::object family_section(Call &c) {
    py::object writer = c.ns(sym::omba_data_section);
    // Calls omba_data_section with the given args tuple and kwargs dict, and drops its result.
    steal(PyObject_Call(writer.ptr(), c.arg("args").ptr(), c.arg("kwargs").ptr()));
    return py::none();
}

} // namespace

const char *const kDataSectionDoc =
    R"doc(Append the likelihood section of one likelihood to the model file.

The section "OMBA.Data" + `i_family` names the likelihood's data files and
writes its variant and likelihood-specific keys, its hyperparameters, its
link function, mixture and pom settings, and for "sem" and "cloglike" their
blocks and data files. The lines are appended as they are made: after an
error the lines already written stay.

Parameters
----------
file : str
    Path of the model file, appended to.
family : str
    The likelihood's name.
file_data, file_weights, file_attr, file_lp_scale : str
    Names of the response, weights, attributes and lp.scale data files,
    written unchanged.
control : dict
    The likelihood's settings (control.family). It is changed in one way
    only: the hyperparameter entries in its "hyper", and in the "hyper" of
    its "control.link" and "control.mix", get "to.theta" and "from.theta"
    set, as omba_write_hyper sets them.
i_family : str, optional
    Suffix of the section name.
link_covariates : array_like or None, optional
    Matrix of link covariates, written as a kavlet file.
data_dir : str or None, optional
    The data directory; None means the current directory.

Returns
-------
None

Raises
------
TypeError
    Before anything is written: `file`, `family`, a file name or
    `i_family` is not exactly a str, `control` not exactly a dict, or
    `data_dir` neither a str nor None, or link settings ("control.link",
    else "control_link") that are not a dict, such as "control.link must
    be a dict, not str". After the lines before it: a setting of the wrong
    type, such as a "hyper" that is not a list or None.
ValueError
    Before anything is written: `family`, a file name or the section name
    holds a line break. After the lines before it: settings the engine
    cannot take, for example "cenpoisson.I must be length 2.",
    "mix.npoints must be >= 5", "pom.cdf must be 'logit' or 'probit'", a
    "quantile" in `control` itself, a link quantile outside (0, 1), a
    link-model setting that does not fit the model, link covariates that
    are not a matrix, or a value that is not a number.
AttributeError
    After the lines before it: an entry of a "hyper" list (the
    likelihood's, the link's or the mixture's) that is not a dict, as
    omba_write_hyper raises it; "control.mix" or "control.pom" settings
    without get (a text, a list), "control.bgev" settings without items().
RuntimeError
    "cloglike" on a platform without shared libraries.
OSError
    The model file or a data file cannot be written.
)doc";

const char *const kFamilySectionDoc =
    R"doc(Append a likelihood section: the same call as omba_data_section.

Parameters
----------
*args, **kwargs
    Passed to omba_data_section unchanged.

Returns
-------
None

Raises
------
TypeError, ValueError, AttributeError, RuntimeError, OSError
    As omba_data_section.
)doc";

void register_data_section(Table &t) {
    t.add(Def{.name = sym::omba_data_section,
              .params = {{.name = "file", .annotation = "str"},
                         {.name = "family", .annotation = "str"},
                         {.name = "file_data", .annotation = "str"},
                         {.name = "file_weights", .annotation = "str"},
                         {.name = "file_attr", .annotation = "str"},
                         {.name = "file_lp_scale", .annotation = "str"},
                         {.name = "control", .annotation = "Dict[str, Any]"},
                         {.name = "i_family", .annotation = "str", .dflt = py::str("")},
                         {.name = "link_covariates",
                          .annotation = "Optional[Union[np.ndarray, Sequence[float], "
                                        "Sequence[Sequence[float]]]]",
                          .dflt = py::none()},
                         {.name = "data_dir",
                          .annotation = "Optional[str]",
                          .dflt = py::none()}},
              .returns = "None",
              .doc = kDataSectionDoc,
              .body = data_section});
    t.add(Def{.name = sym::omba_family_section,
              .params = {{.name = "*args"}, {.name = "**kwargs"}},
              .returns = "None",
              .doc = kFamilySectionDoc,
              .body = family_section});
}

} // namespace travex::sections
