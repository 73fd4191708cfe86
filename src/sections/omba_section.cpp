// The inference-control section (`omba_omba_section`): merged settings,
// leading keys, the numerical, search and VB lines.
#include "sections.hpp"

#include <cfloat>
#include <cmath>

namespace travex::sections {

namespace {

// This is the float-to-text step used for every float line in the section, through float_repr.
py::str repr_text(double x) { return py::str(float_repr(x)); }

/// The settings of one call (defaults and the user's block merged) and the
/// model file they are written to.
class Settings {
  public:
    // Settings holds the Call by reference, so it must not outlive the call that built it. Every
    // writer appends to the same file at once, so the order of method calls in leading_lines and
    // closing_lines is exactly the order of lines in the model file.
    Settings(const Call &c, py::object file, py::dict merged)
        : c_(c), file_(std::move(file)), merged_(std::move(merged)) {}

    /// The setting, None when it is missing.
    py::object get(const char *key) const { return merged_.attr("get")(key); }
    /// The setting, `dflt` only when it is missing (an explicit None stays).
    py::object present_or(const char *key, const py::object &dflt) const {
        // This differs from set_or: a key that is present with the value None comes back as None
        // here rather than as dflt.
        return merged_.attr("get")(key, dflt);
    }
    /// The setting, `dflt` when it is missing or None: a None would otherwise
    /// be written as the text "None".
    py::object set_or(const char *key, const py::object &dflt) const {
        // Example: numint_relerr set to None in the user's block gives the default 1e-5 rather
        // than the text "None".
        py::object v = get(key);
        return v.is_none() ? dflt : v;
    }

    void line(const char *key, const py::handle &text) const {
        // The key is wrapped as a Python str before it is handed to write_key_line with the bound
        // file.
        write_key_line(c_, file_, py::str(key), text);
    }
    /// key + " = " + str(value), for a value that is not None.
    void value_if_set(const char *key, const py::handle &value) const {
        write_value_if_set(c_, file_, key, value);
    }
    /// The boolean line of `tag`: "1", "0", or none for None.
    void boolean(const char *tag, const py::handle &value) const {
        // The tag, value and file go to the namespace's omba_write_boolean_field, which decides
        // between "1", "0" and no line.
        c_.ns(sym::omba_write_boolean_field)(tag, value, file_);
    }
    void text(const char *text) const { c_.ns(sym::_writeln)(file_, py::str(text)); }

    const Call &call() const { return c_; }
    const py::object &file() const { return file_; }

  private:
    // This is a reference to the caller's Call. It is used for namespace lookups in every writer.
    const Call &c_;
    py::object file_;
    // These are the merged settings from merged_settings. Lookups never change them.
    py::dict merged_;
};

// ---- merging ------------------------------------------------------------------

/// The user's settings over the package defaults, with the VB settings of
/// all three sources under "control_vb" and the tolerances completed.
py::dict merged_settings(const Call &c) {
    // Defaults and user settings pass through the same normalizer, so a user key replaces the
    // default key of the same normalized name.
    py::object normalize = c.ns(sym::_normalize_control_omba_dict);
    py::object normalize_vb = c.ns(sym::_normalize_control_vb_dict);
    py::dict defaults = normalize(c.ns(sym::control_omba_default)());
    py::dict user = normalize(c.arg("omba_spec"));
    py::str control_vb("control_vb");

    // Defaults are copied first and user entries second, so a user value overwrites the default of
    // the same key. control_vb is skipped here because it is merged on its own below.
    py::dict merged;
    // Held entries: see src/README.md, loops that run Python code.
    for (const py::dict &source : {defaults, user})
        for (const auto &item : dict_items(source))
            if (!control_vb.equal(item.first))
                merged[item.first] = item.second;

    // VB settings are layered in three steps: the VB package defaults, then the control_vb of the
    // defaults, then the user's control_vb. Each update wins key by key, so a user control_vb with
    // one key keeps every other default key. A missing control_vb counts as an empty dict.
    py::dict vb = normalize_vb(c.ns(sym::control_vb_default)());
    vb.attr("update")(normalize_vb(defaults.attr("get")(control_vb, py::dict())));
    vb.attr("update")(normalize_vb(user.attr("get")(control_vb, py::dict())));
    merged[control_vb] = vb;

    // Missing tolerances derive from "tolerance", which defaults to 0.005. That gives tolerance_f
    // 0.002, tolerance_g 0.005, tolerance_x 0.001 and tolerance_step 5e-6.
    const double tol = as_double(merged.attr("get")("tolerance", py::float_(0.005)));
    const std::pair<const char *, double> tolerances[] = {
        {"tolerance_f", tol * 0.4},
        {"tolerance_g", tol},
        {"tolerance_x", tol * 0.2},
        {"tolerance_step", tol / 1000.0},
    };
    // A derived value is stored only when the key is missing or None. An explicit tolerance_f from
    // the user or the defaults is kept as it is.
    for (const auto &[key, value] : tolerances)
        if (merged.attr("get")(key).is_none())
            merged[key] = py::float_(value);
    return merged;
}

// ---- from the header to "step.len" ---------------------------------------------

void write_design(const Settings &s, const py::object &data_dir) {
    const Call &c = s.call();
    // The design matrix is required and written only for these three integration strategies. Any
    // other strategy skips it, even when int_design is given.
    py::list user_strategies;
    for (const char *name : {"user", "user.std", "user.expert"})
        user_strategies.append(py::str(name));
    if (!truth(c.ns(sym::omba_one_of)(s.get("int_strategy"), user_strategies)))
        return;
    py::object design = s.get("int_design");
    if (design.is_none())
        raise(PyExc_ValueError, "control.omba: int.strategy requires 'int.design'.");
    // The design goes through _ensure_matrix and into its own data file under data_dir.
    // write_matrix_file is given the model file and the key "int.design".
    write_matrix_file(c, s.file(), data_dir, "int.design",
                      c.ns(sym::_ensure_matrix)(design));
}

/// The engine's reordering code: a name (or a dict naming one) through the
/// module's table, anything else as its integer.
py::str reordering_code(const Settings &s) {
    // A dict form supplies its "name" entry, which defaults to "default". For example, "amd" maps
    // to 1 through omba_reorderings_name2code, and an unknown name maps to -1.
    py::object r = s.present_or("reordering", py::str("default"));
    if (PyDict_Check(r.ptr()))
        r = r.attr("get")("name", "default");
    if (PyUnicode_Check(r.ptr())) {
        // The table looks up plain texts only.
        py::object name = str_of(r);
        return as_text(s.call().ns(sym::omba_reorderings_name2code)(name));
    }
    // A value that is neither a dict nor a text is written as an integer text, so a code of 2
    // gives "2".
    return int_text(r);
}

/// An integer setting written only when it is set and not below `lowest`.
void int_if_at_least(const Settings &s, const char *key, const char *tag, long lowest) {
    py::object v = s.get(key);
    if (v.is_none())
        return;
    // The value is converted with int_of before the comparison. For example, restart = -1 writes
    // no line, while 0 writes "restart = 0".
    py::object i = int_of(v);
    if (i >= py::int_(lowest))
        s.line(tag, str_of(i));
}

void leading_lines(const Settings &s, const py::object &data_dir) {
    const Call &c = s.call();
    // The section header comes first, so every line below belongs to OMBA.Parameters.
    c.ns(sym::_writeln)(s.file(), section_header(c, py::str("OMBA.Parameters"), false));
    s.line("type", py::str("omba"));
    s.value_if_set("int.strategy", s.get("int_strategy"));
    write_design(s, data_dir);
    s.value_if_set("strategy", s.get("strategy"));
    // present_or means the default of 25 applies only when the key is absent.
    s.line("adaptive.max", int_text(s.present_or("adaptive_max", py::int_(25))));
    s.boolean("fast", s.get("fast"));
    s.value_if_set("linear.correction", s.get("linear_correction"));
    s.value_if_set("h", s.get("h"));
    s.value_if_set("dz", s.get("dz"));
    s.value_if_set("interpolator", s.get("interpolator"));
    s.value_if_set("diff.log.dens", s.get("diff_logdens"));
    // A missing print_joint_hyper counts as True, so the fp.hyperparam line is written unless the
    // setting is explicitly false.
    if (truth(s.present_or("print_joint_hyper", py::bool_(true))))
        s.line("fp.hyperparam", py::str("joint.dat"));
    const std::pair<const char *, const char *> tolerances[] = {
        {"tolerance.f", "tolerance_f"},
        {"tolerance.g", "tolerance_g"},
        {"tolerance.x", "tolerance_x"},
        {"tolerance.step", "tolerance_step"},
    };
    // All four tolerance lines are always written. This relies on merged_settings having filled
    // every one of these keys.
    for (const auto &[tag, key] : tolerances)
        s.line(tag, as_text(s.get(key)));
    s.boolean("hessian.force.diagonal", s.get("force_diagonal"));
    s.boolean("skip.configurations", s.get("skip_configurations"));
    s.boolean("adjust.weights", s.get("adjust_weights"));
    s.boolean("lincomb.derived.correlation.matrix",
              s.get("lincomb_derived_correlation_matrix"));
    // Any value other than None raises here. The lines written above stay in the file.
    if (!s.get("lincomb_derived_only").is_none())
        raise(PyExc_ValueError,
              "Option control.omba$lincomb.derived.only is disabled.");
    int_if_at_least(s, "restart", "restart", 0);
    s.value_if_set("optimiser", s.get("optimiser"));
    // When verbose is false, the line is still written but commented out with a leading "##".
    if (truth(s.get("verbose")))
        s.line("optpar.fp", py::str("stdout"));
    else
        s.line("## optpar.fp", py::str("stdout"));
    // The reordering line is always written, with "default" (code -1) when the setting is absent.
    s.line("reordering", reordering_code(s));
    s.value_if_set("cpo.diff", s.get("cpo_diff"));
    py::object npoints = s.get("npoints");
    if (!npoints.is_none())
        s.line("n.points", int_text(npoints));
    s.value_if_set("cutoff", s.get("cutoff"));
    s.boolean("adapt.hessian.mode", s.get("adapt_hessian_mode"));
    int_if_at_least(s, "adapt_hessian_max_trials", "adapt.hessian.max.trials", 0);
    py::object scale = s.get("adapt_hessian_scale");
    // A scale below 1.0 writes nothing. Otherwise the value is written through int_text.
    if (!scale.is_none() && as_double(scale) >= 1.0)
        s.line("adapt.hessian.scale", int_text(scale));
    s.value_if_set("step.len", s.get("step_len"));
}

// ---- from "stencil" to the end ---------------------------------------------------

py::str stencil_text(const Settings &s) {
    // A missing or None stencil writes "5". Any other value is converted with int_of, and only a
    // result equal to 5, 7 or 9 is written.
    py::object v = s.get("stencil");
    if (v.is_none())
        return py::str("5");
    py::object i = int_of(v);
    for (int allowed : {5, 7, 9})
        if (i.equal(py::int_(allowed)))
            return str_of(i);
    raise(PyExc_ValueError, "stencil must be 5, 7, or 9.");
}

// A missing, None or negative diagonal writes "0". For example, 0.25 is written through
// float_repr.
py::str diagonal_text(const Settings &s) {
    py::object v = s.get("diagonal");
    if (!v.is_none()) {
        const double d = as_double(v);
        if (d >= 0.0)
            return repr_text(d);
    }
    return py::str("0");
}

// A text value counts as "skip" after stripping and lowering. " SKIP " gives "0", and every other
// text, including the default "keep", gives "1". A non-text value is written as an integer.
py::str b_strategy_text(const Settings &s) {
    py::object v = s.present_or("b_strategy", py::str("keep"));
    if (PyUnicode_Check(v.ptr()))
        return py::str(strip_lower(v).equal(py::str("skip")) ? "0" : "1");
    return int_text(v);
}

/// The search lines, up to "stupid.search.factor".
void search_lines(const Settings &s) {
    s.line("stencil", stencil_text(s));
    s.line("diagonal", diagonal_text(s));
    // Limits read with present_or take their default only when the key is absent. Those read with
    // set_or also replace an explicit None.
    s.line("numint.maxfeval",
           int_text(s.present_or("numint_maxfeval", py::int_(100000))));
    s.line("numint.relerr", as_text(s.set_or("numint_relerr", py::float_(1e-5))));
    s.line("numint.abserr", as_text(s.set_or("numint_abserr", py::float_(1e-6))));
    // The default cmin of minus infinity is passed through _format_number before it becomes text.
    s.line("cmin", as_text(s.call().ns(sym::_format_number)(
                       s.set_or("cmin", py::float_(-INFINITY)))));
    s.line("b.strategy", b_strategy_text(s));
    s.line("nr.step.factor", as_text(s.set_or("step_factor", py::float_(-0.1))));
    s.line("global.node.factor",
           as_text(s.set_or("global_node_factor", py::float_(2.0))));
    // The default degree 2147483647 is the largest 32-bit signed integer.
    s.line("global.node.degree",
           int_text(s.present_or("global_node_degree", py::int_(2147483647))));
    s.boolean("stupid.search", s.get("stupid_search"));
    s.line("stupid.search.max.iter",
           int_text(s.present_or("stupid_search_max_iter", py::int_(1000))));
    s.line("stupid.search.factor",
           as_text(s.set_or("stupid_search_factor", py::float_(1.05))));
}

/// str(value).lower(); None takes `dflt`.
py::object lower_text(const py::object &value, const char *dflt) {
    // This is used for the VB strategy texts and the three numeric-method names, so "Central" is
    // written as "central".
    return as_text(value.is_none() ? py::str(dflt) : value).attr("lower")();
}

void vb_lines(const Settings &s, const py::object &vb, const py::object &mode) {
    auto get = [&](const char *key, const py::object &dflt) {
        return vb.attr("get")(key, dflt);
    };
    // A missing enable counts as "auto". Any text becomes True only when the run mode is exactly
    // "compact"; a bool passes through unchanged.
    py::object enable = get("enable", py::str("auto"));
    // A text (such as "auto") leaves the choice to the run mode.
    if (PyUnicode_Check(enable.ptr()))
        enable = py::bool_(mode.equal(py::str("compact")));
    s.boolean("control.vb.enable", enable);
    s.boolean("control.vb.verbose", get("verbose", py::bool_(true)));
    s.line("control.vb.strategy", lower_text(vb.attr("get")("strategy"), "mean"));
    // The value is rounded by checked_round and raised to at least 1, so 0 is written as 1.
    const double update = checked_round(as_double(get("hessian_update", py::int_(2))));
    s.line("control.vb.hessian.update",
           str_of(steal(PyLong_FromDouble(std::max(update, 1.0)))));
    py::object strategy = lower_text(vb.attr("get")("hessian_strategy"), "default");
    // The text "default" is written as "full"; any other strategy is written lowered as given.
    if (strategy.equal(py::str("default")))
        strategy = py::str("full");
    s.line("control.vb.hessian.strategy", strategy);

    // None would read as one NaN limit; it takes the defaults instead.
    py::object limit = vb.attr("get")("f_enable_limit");
    if (limit.is_none())
        limit = py::make_tuple(30, 25, 1024, 768);
    // The limits are flattened to float64 and matched to the four tags in order. Missing positions
    // are written as 0.0 and extra values are ignored, so (10, 20) gives 10, 20, 0 and 0.
    py::array_t<double> limits = as_flat_f64(s.call().module(), limit);
    const double *values = limits.data();
    const py::ssize_t size = limits.size();
    const char *const limit_tags[] = {
        "control.vb.f.enable.limit.mean", "control.vb.f.enable.limit.variance",
        "control.vb.f.enable.limit.mean.max", "control.vb.f.enable.limit.variance.max"};
    for (py::ssize_t i = 0; i < 4; ++i)
        s.line(limit_tags[i], repr_text(i < size ? values[i] : 0.0));

    s.line("control.vb.iter.max", int_text(get("iter_max", py::int_(25))));
    // The absolute value is written, so an emergency of -25 gives 25.0.
    s.line("control.vb.emergency",
           repr_text(std::fabs(as_double(get("emergency", py::float_(25.0))))));
}

/// The "use.directions" switch: a bool as it is, a number by its truth value,
/// anything else on; a matrix given as an array or a list of rows is written
/// to a data file.
void directions_lines(const Settings &s, const py::object &data_dir) {
    const Call &c = s.call();
    // The default is on. A bool or a number is read by its truth value, so 0 turns the switch off.
    // Any other value, such as a list or an array, leaves it on.
    py::object value = s.present_or("use_directions", py::bool_(true));
    bool on = true;
    if (PyBool_Check(value.ptr()) || is_number(c, value))
        on = truth(value);
    s.boolean("use.directions", py::bool_(on));
    // Only a list or a numpy ndarray counts as a matrix. A tuple turns the switch on but writes no
    // matrix file.
    const bool matrix = PyList_Check(value.ptr()) ||
                        py::isinstance(value, c.ns(sym::np).attr("ndarray"));
    if (on && matrix)
        write_matrix_file(c, s.file(), data_dir, "use.directions.matrix",
                          c.ns(sym::_ensure_matrix)(value));
}

void closing_lines(const Settings &s, const py::object &data_dir,
                   const py::object &mode) {
    // The closing order is fixed: search lines, VB lines, numeric methods, directions, and then
    // the remaining switches.
    search_lines(s);
    // merged_settings always stores control_vb, so the empty-dict default applies only to Settings
    // built some other way.
    py::object vb = s.present_or("control_vb", py::dict());
    vb_lines(s, vb, mode);

    // All three are computed before the first is written.
    py::object gradient = lower_text(s.get("num_gradient"), "central");
    py::object hessian = lower_text(s.get("num_hessian"), "central");
    py::object optimise = lower_text(s.get("optimise_strategy"), "smart");
    s.line("num.gradient", gradient);
    s.line("num.hessian", hessian);
    s.line("optimise.strategy", optimise);

    directions_lines(s, data_dir);
    // The default is the square root of the double epsilon, about 1.49e-8. A value of zero or
    // below writes no line, and others are written by spell in 'e' format with 6 digits.
    const double diagonal = as_double(
        s.present_or("constr_marginal_diagonal", py::float_(std::sqrt(DBL_EPSILON))));
    if (diagonal > 0.0)
        s.line("constr.marginal.diagonal", py::str(spell(diagonal, 'e', 6)));
    s.boolean("improved.simplified.laplace", s.get("improved_simplified_laplace"));
    s.boolean("parallel.linesearch", s.get("parallel_linesearch"));
    s.boolean("compute.initial.values", s.get("compute_initial_values"));
    s.boolean("hessian.correct.skewness.only", s.get("hessian_correct_skewness_only"));
    // A blank line ends the section.
    s.text("\n");
}

py::object omba_section(Call &c) {
    // Settings are merged before the first write. An error while merging or normalizing therefore
    // leaves the model file untouched.
    Settings s(c, c.arg("file"), merged_settings(c));
    leading_lines(s, c.arg("data_dir"));
    // leading_lines must run before closing_lines because the engine reads the lines in this
    // written order.
    closing_lines(s, c.arg("data_dir"), c.arg("omba_mode"));
    return py::none();
}

} // namespace

const char *const kOmbaSectionDoc =
    R"doc(Append the inference-control section ("OMBA.Parameters") to the model file.

The package's default settings are merged with `omba_spec` (dotted and
underscore keys alike) and written as a fixed sequence of lines:
integration strategy and design, optimiser and Hessian settings,
reordering, numerical integration, the VB correction and more. A design
or direction matrix is written as a kavlet file in `data_dir`. The lines
are appended as they are made: after an error the lines already written
stay.

Parameters
----------
file : str
    Path of the model file, appended to.
omba_spec : dict
    The user's inference-control settings (control.omba).
data_dir : str
    The data directory.
omba_mode : str
    The run mode; with a VB "enable" setting that is missing or a text
    (such as "auto"), VB is on only in "compact" mode.

Returns
-------
None

Raises
------
TypeError
    Before anything is written: `file`, `data_dir` or `omba_mode` is not
    exactly a str, `omba_spec` not exactly a dict, or a settings key is not
    a str. After the lines before it: a switch that is not True, False or
    None (1 and numpy booleans are refused).
ValueError
    A setting the engine cannot take, for example "stencil must be 5, 7,
    or 9.", an integration strategy without "int.design", a set
    "lincomb.derived.only", or a value that is not a number.
OSError
    The model file or a data file cannot be written.
)doc";

// This registers omba_omba_section with four required parameters and no defaults.
void register_omba_section(Table &t) {
    t.add(Def{.name = sym::omba_omba_section,
              .params = {{.name = "file", .annotation = "str"},
                         {.name = "omba_spec", .annotation = "Dict[str, Any]"},
                         {.name = "data_dir", .annotation = "str"},
                         {.name = "omba_mode", .annotation = "str"}},
              .returns = "None",
              .doc = kOmbaSectionDoc,
              .body = omba_section});
}

} // namespace travex::sections
