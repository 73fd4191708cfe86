// The control argument: the links of its family and predictor blocks, its vb
// and inference strategies, and its compute block.
#include "safety.hpp"

namespace travex::safety {

namespace {

// ---- control ----------------------------------------------------------------------

/// The link configuration of a family or predictor block; only gamma and
/// gammasurv take one.
void check_control_link(const Call &c, const py::handle &families,
                        const py::handle &link) {
    // Any family named gamma or gammasurv in the tuple admits a link. The family test comes before
    // the dict test, so a non-dict link under other families gets the likelihood refusal.
    if (!has_any(families, {"gamma", "gammasurv"}))
        refuse(c, message("control.link is only allowed for gamma likelihoods."));
    if (!PyDict_Check(link.ptr()))
        refuse(c, message("control.link configuration must be a dict."));
    py::object model = dict_get(link, "model");
    if (model.is_none())
        refuse(c, message("control.link['model'] must be specified."));
    py::object model_norm = normal_form(model);
    auto model_is = [&](const char *name) { return model_norm.equal(py::str(name)); };
    // When gammasurv is among the families, its rules apply even if gamma is there too. With
    // ("gamma", "gammasurv") and model "log", this branch accepts it and returns before any
    // quantile is read. Only a quantile model goes on to the quantile checks.
    if (families.contains(py::str("gammasurv"))) {
        if (!model_is("log") && !model_is("neglog") && !model_is("quantile"))
            refuse(c, message("only 'log', 'neglog', or 'quantile' control.link model "
                              "is allowed for gammasurv."));
        if (!model_is("quantile"))
            return;
    } else if (!model_is("quantile")) {
        refuse(c, message("only 'quantile' control.link model is allowed for gamma."));
    }
    py::object quantile = dict_get(link, "quantile");
    if (quantile.is_none())
        refuse(c, message("control.link['quantile'] must be provided when "
                          "model='quantile'."));
    // Written as a negated conjunction so that NaN, whose comparisons are all false, is refused
    // along with 0.0 and 1.0. For example, 0.5 passes and 1.0 is refused.
    const double q = float_or_refuse(c, quantile, "quantile must be numeric.");
    if (!(q > 0.0 && q < 1.0))
        refuse(c, message("quantile must be in (0,1)."));
}

/// The link configuration a block holds: "control.link" when true, else
/// "control_link" (None when absent).
py::object link_of(const py::handle &block) {
    // A falsy value under "control.link", such as an empty dict, falls through to "control_link".
    // Either key may hold the configuration.
    py::object link = dict_get(block, "control.link");
    return truth(link) ? link : dict_get(block, "control_link");
}

void check_predictor(const Call &c, const py::handle &families,
                     const py::handle &block) {
    if (!PyDict_Check(block.ptr()))
        refuse(c, message("control['predictor'] must be a dict."));
    py::set allowed = text_set({"compute", "link"});
    if (block.contains(py::str("control.link")) ||
        block.contains(py::str("control_link"))) {
        // Runs when either spelling is present. If "control.link" is falsy and "control_link" is
        // absent, link_of returns None, and check_control_link refuses it as not a dict.
        check_control_link(c, families, link_of(block));
        allowed.add(py::str("control.link"));
    }
    refuse_keys_outside(c, block, allowed,
                        "unsupported keys in control['predictor']: {found}.");
    // Here compute must be an exact bool, so 0 and 1 are refused. The compute section, by
    // contrast, accepts ints equal to 0 or 1.
    if (block.contains(py::str("compute")) &&
        !PyBool_Check(dict_get(block, "compute").ptr()))
        refuse(c, message("control['predictor']['compute'] must be True/False."));
}

/// A strategy of the `omba` block, compared with "_" read as ".".
void check_choice(const Call &c, const char *name, const py::handle &value,
                  const py::set &allowed) {
    // Any error from normalising or from replace becomes the must-be-a-string refusal. Every
    // underscore is replaced, so "user_std" becomes "user.std" and "simplified_laplace" becomes
    // "simplified.laplace".
    py::object normalized = refuse_on_error(
        c,
        [&] { return message("control['omba']['{}'] must be a string.").format(name); },
        [&] { return normal_form(value).attr("replace")("_", "."); });
    // The refusal quotes the caller's value as given, not its normalised form.
    if (!allowed.contains(normalized))
        refuse(c, message("control['omba']['{}'] must be one of {}; got '{}'.")
                      .format(name, listed(allowed), as_text(value)));
}

void check_control_vb(const Call &c, const py::handle &vb) {
    if (!PyDict_Check(vb.ptr()))
        refuse(c, message("control['omba']['control_vb'] must be a dict."));
    py::set allowed =
        text_set({"enable", "strategy", "iter_max", "hessian_update",
                  "hessian_strategy", "verbose", "f_enable_limit", "emergency"});
    // Keys are judged before values, so an unknown key is reported even when a strategy is also
    // bad.
    refuse_keys_outside(c, vb, allowed,
                        "control['omba']['control_vb'] supports only {allowed} keys; "
                        "found {found}.");
    // Unlike check_choice, strategy and hessian_strategy are compared after normal_form alone. An
    // underscore is not read as a dot here.
    py::object strategy = dict_get(vb, "strategy");
    if (!strategy.is_none() &&
        !text_set({"mean", "variance"}).contains(normal_form(strategy)))
        refuse(c, message("control['omba']['control_vb']['strategy'] must be 'mean' or "
                          "'variance'; got '{}'.")
                      .format(as_text(strategy)));
    py::object hessian = dict_get(vb, "hessian_strategy");
    py::set hessians = text_set({"default", "full", "partial", "diagonal"});
    if (!hessian.is_none() && !hessians.contains(normal_form(hessian)))
        refuse(c, message("control['omba']['control_vb']['hessian_strategy'] must be "
                          "one of 'default', 'full', 'partial', 'diagonal'; got '{}'.")
                      .format(as_text(hessian)));
}

void check_omba(const Call &c, const py::handle &block) {
    if (!PyDict_Check(block.ptr()))
        refuse(c, message("control['omba'] must be a dict when provided."));
    py::set allowed = text_set(
        {"strategy", "int.strategy", "int_strategy", "control_vb", "adaptive_max"});
    // Unknown keys are refused first, then control_vb, strategy and int.strategy are checked in
    // that order. That order decides which refusal a block with several faults gets.
    refuse_keys_outside(c, block, allowed,
                        "control['omba'] currently supports only {allowed} overrides; "
                        "found {found}.");
    py::object vb = dict_get(block, "control_vb");
    if (!vb.is_none())
        check_control_vb(c, vb);
    py::object strategy = dict_get(block, "strategy");
    if (!strategy.is_none())
        check_choice(c, "strategy", strategy,
                     text_set({"auto", "gaussian", "simplified.laplace", "laplace",
                               "adaptive"}));
    // Two spellings of one setting; the dotted one wins when both hold a value.
    py::object int_strategy = dict_get(block, "int.strategy");
    // A None under "int.strategy" also falls back to "int_strategy". A bad value is reported under
    // the name "int.strategy" whichever spelling supplied it.
    if (int_strategy.is_none() && block.contains(py::str("int_strategy")))
        int_strategy = dict_get(block, "int_strategy");
    if (!int_strategy.is_none())
        check_choice(c, "int.strategy", int_strategy,
                     text_set({"auto", "ccd", "grid", "eb", "user", "user.std"}));
}

py::object enforce_control_structure(Call &c) {
    py::object control = dict_get(c.dict("kwargs"), "control");
    // When the caller passes no families, the registered default is an empty tuple. Any link
    // configuration is then refused by the gamma test.
    const py::object &families = c.arg("families");
    if (control.is_none())
        return py::none();
    if (!PyDict_Check(control.ptr()))
        refuse(c, message("'control' must be a dict when provided."));
    // Sixteen blocks are accepted, but only family, predictor and omba are inspected here. The
    // contents of compute are judged by enforce_compute_section, a later step of
    // capture_user_call.
    py::set blocks =
        text_set({"family", "predictor", "omba", "compute", "fixed", "mode", "expert",
                  "hazard", "lincomb", "update", "lp_scale", "pardiso", "krodel",
                  "taucs", "numa", "only_hyperparam"});
    refuse_keys_outside(c, control, blocks, "unsupported keys in 'control': {found}.");
    py::object family = dict_get(control, "family");
    if (!family.is_none()) {
        // The family block must be a dict, but its keys are not restricted. Only its link, when
        // link_of finds one, is checked.
        if (!PyDict_Check(family.ptr()))
            refuse(c, message("control['family'] must be a dict."));
        py::object link = link_of(family);
        if (!link.is_none())
            check_control_link(c, families, link);
    }
    py::object predictor = dict_get(control, "predictor");
    if (!predictor.is_none())
        check_predictor(c, families, predictor);
    py::object omba = dict_get(control, "omba");
    if (!omba.is_none())
        check_omba(c, omba);
    // Returns None both when control is absent and after every check has passed. A failing check
    // ends the call through refuse instead.
    return py::none();
}

// ---- the compute block --------------------------------------------------------------

py::object enforce_compute_section(Call &c) {
    py::object compute = control_entry(c.dict("kwargs"), "compute");
    if (compute.is_none())
        return py::none();
    if (!PyDict_Check(compute.ptr()))
        refuse(c, message("control['compute'] must be a dict if provided."));
    // One list serves both as the set of allowed keys and as the keys whose values are checked
    // below.
    const std::vector<const char *> switches = {
        "config", "dic", "cpo", "mlik", "return_marginals", "waic", "po"};
    refuse_keys_outside(c, compute, text_set(switches),
                        "unsupported keys in control['compute']: {found}. Allowed: "
                        "{allowed}.");
    // Only keys that are present are judged; a missing switch is not required. numpy's bool_ and
    // integer scalars are neither Python bools nor ints, so they are refused.
    for (const char *name : switches) {
        if (!compute.contains(py::str(name)))
            continue;
        py::object value = dict_get(compute, name);
        // True and False, or an int equal to 0 or 1; 1.0 and "true" are refused.
        const bool is_switch = PyBool_Check(value.ptr()) ||
                               (PyLong_Check(value.ptr()) &&
                                (value.equal(py::int_(0)) || value.equal(py::int_(1))));
        if (!is_switch)
            refuse(c,
                   message("control['compute']['{}'] must be boolean.").format(name));
    }
    return py::none();
}

} // namespace

// Both checks take kwargs first. Only the structure check declares families, matching how
// capture_user_call calls the compute check with kwargs alone.
void register_control_checks(Table &t) {
    t.add(Def{
        .name = sym::enforce_control_structure,
        .params = {{.name = "kwargs", .annotation = "Dict[str, Any]"},
                   {.name = "families",
                    .annotation = "Tuple[str, ...]",
                    .dflt = py::tuple()}},
        .returns = "None",
        .doc = "Allow only ``family`` and ``predictor`` keys in control, and constrain "
               "predictor.",
        .body = enforce_control_structure,
    });
    t.add(Def{
        .name = sym::enforce_compute_section,
        .params = {{.name = "kwargs", .annotation = "Dict[str, Any]"}},
        .returns = "None",
        .body = enforce_compute_section,
    });
}

} // namespace travex::safety
