// Linear (fixed-effect) sections and their priors.
#include "sections.hpp"

namespace travex::sections {

namespace {

/// A prior setting for the effect `name`: one number for every effect, or a
/// dict by effect name with an optional "default" entry. None when the
/// setting gives nothing for this effect.
py::object parse_fixed_prior(Call &c) {
    // Checks run in order: None, then any number, then a dict. Any other value, such as a text or
    // a list, falls through to None.
    const py::object &prior = c.arg("prior");
    if (prior.is_none())
        return py::none();
    // A number applies to every effect: prior=0.5 gives 0.5 whatever the name.
    if (is_number(c, prior))
        return float_of(prior);
    if (PyDict_Check(prior.ptr())) {
        // The label is tried before "default". With {"x": 1, "default": 0}, effect x gets 1.0 and
        // effect y gets 0.0. A key present with None is passed to float_of and refused rather than
        // skipped.
        py::object keys[] = {c.arg("name"), py::str("default")};
        for (const py::object &key : keys)
            if (prior.contains(key))
                return float_of(prior[key]);
    }
    // Returns None rather than a default; effect_prior then substitutes the package default.
    return py::none();
}

// The trimmed label must be exactly "(Intercept)", with blanks allowed inside the brackets. "(
// Intercept )" matches; "(Intercept) x" does not, because of the anchors.
bool is_intercept(const Call &c, const py::handle &label) {
    py::object trimmed = c.ns(sym::omba_trim)(label);
    return !c.ns(sym::re).attr("match")("^\\(\\s*Intercept\\s*\\)$", trimmed).is_none();
}

/// The intercept's prior value: the first of the keys present, even when it
/// holds None; else the package default.
py::object intercept_prior(const py::dict &fixed, const py::dict &defaults,
                           const char *dotted, const char *underscored) {
    // When both keys are present, the dotted one ("mean.intercept") wins over the underscored one.
    for (const char *key : {dotted, underscored})
        if (fixed.contains(key))
            return float_of(fixed[key]);
    // Only the dotted name is looked up in the defaults, so the defaults dict must hold
    // "mean.intercept" and "prec.intercept".
    return float_of(defaults[dotted]);
}

py::object effect_prior(const Call &c, const py::dict &fixed, const py::dict &defaults,
                        const char *key) {
    // The registered omba_parse_fixed_prior is looked up in the namespace, so a replacement there
    // takes effect. A missing key gives None through get, which that function also returns as
    // None.
    py::object v =
        c.ns(sym::omba_parse_fixed_prior)(c.arg("label"), fixed.attr("get")(key));
    // The package default is used only when the parse yields None; a value it finds but cannot
    // convert raises instead.
    return float_of(v.is_none() ? py::object(defaults[key]) : v);
}

// Each line is appended through _writeln as it is made: header, dir, type, covariates, compute,
// the optional cdf and quantiles, mean, precision, then a blank line. An error partway through
// leaves the earlier lines in the file.
py::object linear_section(Call &c) {
    const py::object &file = c.arg("file");
    py::dict fixed = c.dict("control_fixed");
    c.ns(sym::_writeln)(file, section_header(c, c.arg("label"), false));
    write_key_line(c, file, py::str("dir"), c.arg("results_dir"));
    write_key_line(c, file, py::str("type"), py::str("linear"));
    write_key_line(c, file, py::str("covariates"), c.arg("file_fixed"));
    // only_hyperparam forces compute to 0; otherwise "compute" is read by truth value and counts
    // as true when missing.
    const bool compute = !c.flag("only_hyperparam") &&
                         truth(fixed.attr("get")("compute", py::bool_(true)));
    write_key_line(c, file, py::str("compute"), py::str(compute ? "1" : "0"));
    write_numbers_if_set(c, file, "cdf", fixed.attr("get")("cdf"));
    write_numbers_if_set(c, file, "quantiles", fixed.attr("get")("quantiles"));

    // The defaults are fetched through the namespace on each call, before the prior is chosen.
    py::dict defaults = c.ns(sym::omba_set_control_fixed_default)();
    py::object mean, prec;
    // The label decides which set of keys the prior is read from.
    if (is_intercept(c, c.arg("label"))) {
        mean = intercept_prior(fixed, defaults, "mean.intercept", "mean_intercept");
        prec = intercept_prior(fixed, defaults, "prec.intercept", "prec_intercept");
    } else {
        mean = effect_prior(c, fixed, defaults, "mean");
        prec = effect_prior(c, fixed, defaults, "prec");
    }
    // The prior is written only after both values are converted, so a refused value leaves no mean
    // line.
    write_key_line(c, file, py::str("mean"), as_text(mean));
    write_key_line(c, file, py::str("precision"), as_text(prec));
    c.ns(sym::_writeln)(file, py::str("\n"));

    // The returned floats are the same values that were written to the model file.
    py::dict result;
    result["label"] = c.arg("label");
    result["prior.mean"] = mean;
    result["prior.prec"] = prec;
    return result;
}

} // namespace

const char *const kLinearSectionDoc =
    R"doc(Append the section of one fixed effect, named by its label, to the model file.

Writes where its results go, its covariate file, whether its marginal is
computed, its "cdf" and "quantiles" when `control_fixed` sets them (the
str() of the value, numpy numbers shown as plain ones), and the mean and
precision of its prior. The lines are appended as they are made: after an
error the lines already written stay.

The prior of "(Intercept)" (blanks inside the brackets allowed) is
"mean.intercept" or "mean_intercept" and "prec.intercept" or
"prec_intercept", the first key present, converted with float(). Any other
label takes "mean" and "prec" through omba_parse_fixed_prior: a number, or
a dict by effect label with an optional "default"; a setting that gives
nothing for the label (missing, None, a text, a list) takes the package
default.

Parameters
----------
file : str
    Path of the model file, appended to.
file_fixed : str
    Name of the covariate file.
label : str
    The effect's label, also the section name.
results_dir : str
    The folder of the effect's results.
control_fixed : dict
    The fixed-effect settings (control.fixed): "mean", "prec",
    "mean.intercept", "prec.intercept", "compute", "cdf", "quantiles".
only_hyperparam : bool
    Write "compute = 0" (as does a false "compute"); read by its truth
    value.

Returns
-------
dict
    {"label": `label`, "prior.mean": float, "prior.prec": float}, the prior
    that was written.

Raises
------
TypeError
    Before anything is written: `file`, `file_fixed`, `label` or
    `results_dir` is not exactly a str, or `control_fixed` not exactly a
    dict. After the lines before the prior: a prior value float() refuses
    (None or a list under an intercept key or in a dict by label).
ValueError
    `label` holds a line break (nothing is written); after the lines
    before the prior, a prior text float() cannot read, such as "abc",
    under an intercept key or in a dict by label.
OSError
    The model file cannot be written.
)doc";

const char *const kParseFixedPriorDoc =
    R"doc(One fixed effect's prior value from a prior setting.

Parameters
----------
name : str
    The effect's label.
prior : object
    The setting: None, a number (Python or numpy, booleans too) for every
    effect, or a dict by effect label with an optional "default" entry.

Returns
-------
float or None
    float() of the number, or of the dict's entry for `name` (else its
    "default"); None when the setting gives nothing for `name` (None, a
    dict without either key, or any other value such as a text or a
    list).

Raises
------
TypeError
    `name` is not exactly a str, or the dict's entry is of a type float()
    refuses (None, a list).
ValueError
    The dict's entry is a text float() cannot read.
)doc";

// Both functions are registered; effect_prior reaches omba_parse_fixed_prior through this
// registered name.
void register_linear_section(Table &t) {
    t.add(Def{.name = sym::omba_linear_section,
              .params = {{.name = "file", .annotation = "str"},
                         {.name = "file_fixed", .annotation = "str"},
                         {.name = "label", .annotation = "str"},
                         {.name = "results_dir", .annotation = "str"},
                         {.name = "control_fixed", .annotation = "Dict[str, Any]"},
                         {.name = "only_hyperparam", .annotation = "bool"}},
              .returns = "Dict[str, Any]",
              .doc = kLinearSectionDoc,
              .body = linear_section});
    t.add(Def{.name = sym::omba_parse_fixed_prior,
              .params = {{.name = "name", .annotation = "str"},
                         {.name = "prior", .annotation = "Any"}},
              .returns = "Optional[float]",
              .doc = kParseFixedPriorDoc,
              .body = parse_fixed_prior});
}

} // namespace travex::sections
