// Hyperparameter entries of the family block and the priors each family's
// hyperparameters may take.
#include "float_values.hpp"

#include <cmath>
#include <vector>

namespace travex::safety {

namespace {

// ---- hyper entries ----------------------------------------------------------------

py::dict entry_copy(const Call &c, const py::handle &entry) {
    // Every non-dict entry is refused with the same message, whichever shape the hyper block had.
    return dict_copy(c, entry,
                     "hyperparameter entries must be dicts (with 'prior', 'param', "
                     "etc.).");
}

/// One key of these makes a dict a single entry; without any it maps names to
/// entries.
bool is_single_entry(const py::handle &hyper) {
    // Any one of these keys is enough. {"prior": "loggamma", "param": [1, 0.01]} is one entry,
    // while {"prec": {...}} is a map from names to entries.
    for (const char *field :
         {"prior", "param", "initial", "fixed", "to_theta", "from_theta"})
        if (hyper.contains(py::str(field)))
            return true;
    return false;
}

// The block's "hyper" is replaced only once every entry has been copied, so a
// refused call leaves the caller's block as it was.
py::object normalize_hyper_entries(Call &c) {
    // Returns (name, entry) pairs and rewrites block["hyper"] into a standard shape. A list keeps
    // its order with None names and stays a list. A single entry becomes a one-item list named
    // after the first allowed name. A map is keyed by allowed names only.
    py::dict block = c.dict("family_block");
    const py::object &allowed_names = c.arg("allowed_names");
    py::object hyper = dict_get(block, "hyper");
    py::list pairs;
    // An absent or None hyper leaves the block untouched and yields no pairs.
    if (hyper.is_none())
        return pairs;
    if (PyList_Check(hyper.ptr())) {
        py::list copies;
        for (py::handle entry : hyper)
            copies.append(entry_copy(c, entry));
        block["hyper"] = copies;
        for (py::handle copy : copies)
            pairs.append(py::make_tuple(py::none(), copy));
        return pairs;
    }
    if (!PyDict_Check(hyper.ptr()))
        refuse(c, message("control['family']['hyper'] must be a list or dict when "
                          "overriding hyperparameters."));
    // A dict holding an entry field is taken as one entry even if it also has name keys, so those
    // keys are never checked against allowed_names.
    if (is_single_entry(hyper)) {
        py::object copy = entry_copy(c, hyper);
        py::object name = py::none();
        if (truth(allowed_names)) {
            // Only the first item is read. Example: allowed_names ["prec","skew"] names a single
            // entry "prec"; with no allowed names it stays None.
            py::iterator first = py::iter(allowed_names);
            if (first != py::iterator::sentinel())
                name = py::reinterpret_borrow<py::object>(*first);
        }
        py::list stored;
        stored.append(copy);
        block["hyper"] = stored;
        pairs.append(py::make_tuple(name, copy));
        return pairs;
    }
    // A map needs names to check its keys against, so it is refused when none are given or the
    // given ones are empty.
    if (allowed_names.is_none() || !truth(allowed_names))
        refuse(c, message("provide hyperparameters as a list or map by known keys for "
                          "this likelihood."));
    // allowed_names is read exactly once into a list. That one list gives both the order of the
    // pairs and the set of known keys.
    py::object order = steal(PySequence_List(allowed_names.ptr()));
    const py::set known = steal(PySet_New(order.ptr()));
    refuse_keys_outside(c, hyper, known,
                        "unsupported hyperparameter keys {found} for this likelihood.");
    py::dict by_name;
    // Pairs follow allowed_names, not the caller's key order. Example: {"skew": a, "prec": b} with
    // names ["prec","skew"] yields prec first, then skew.
    for (py::handle name : order) {
        if (!hyper.contains(name))
            continue;
        py::object copy = entry_copy(c, hyper[name]);
        pairs.append(py::make_tuple(name, copy));
        by_name[name] = copy;
    }
    block["hyper"] = by_name;
    return pairs;
}

// ---- gaussian -------------------------------------------------------------------

/// The block the hyperparameter checks look at: `control["family"]` when the
/// call uses one of `triggers` and both are dicts, else a null handle.
py::object checked_family_block(const Call &c,
                                const std::vector<const char *> &triggers) {
    // Returns a null handle, which tests false, when no trigger family is named, the block is
    // absent or it is not a dict. A non-dict block is not refused here.
    if (!has_any(family_names(c), triggers))
        return {};
    py::object block = control_entry(c.dict("kwargs"), "family");
    return PyDict_Check(block.ptr()) ? block : py::object();
}

py::object enforce_gaussian_hyperstructure(Call &c) {
    // Called through the namespace, so a replaced `_validate_gaussian_family_block` is the one
    // applied.
    if (py::object block = checked_family_block(c, {"gaussian"}))
        c.ns(sym::_validate_gaussian_family_block)(block);
    return py::none();
}

// Checks one gaussian entry in turn: its keys, its prior name, the read-only precoffset entry, and
// the loggamma parameters. A missing "id" reads as "", so only an entry whose normalised id is
// "precoffset" gets the read-only rules.
void check_gaussian_entry(const Call &c, const py::handle &entry) {
    if (!PyDict_Check(entry.ptr()))
        refuse(c, message("entries within control['family']['hyper'] must be dicts."));
    py::set keys = text_set({"prior", "param", "initial", "fixed", "id"});
    refuse_keys_outside(c, entry, keys,
                        "unsupported keys in gaussian hyper specification: {found}.");
    py::object prior = dict_get(entry, "prior");
    const bool precoffset =
        normal_form(dict_get(entry, "id", py::str(""))).equal(py::str("precoffset"));
    // A missing or None prior leaves prior_norm null, so prior_is is false for every name and
    // neither the prior rule nor the loggamma check applies.
    py::object prior_norm = prior.is_none() ? py::object() : normal_form(prior);
    auto prior_is = [&](const char *name) {
        return prior_norm && prior_norm.equal(py::str(name));
    };
    // "none" is accepted only on the precoffset entry.
    if (prior_norm && !prior_is("loggamma") && !prior_is("pc.prec") &&
        !(precoffset && prior_is("none")))
        refuse(c, message("unsupported prior '{}' for gaussian; allowed: loggamma, "
                          "pc.prec.")
                      .format(as_text(prior)));
    if (precoffset) {
        if (prior_norm && !prior_is("none"))
            refuse(c, message("gaussian 'precoffset' prior is read-only (must remain "
                              "'none')."));
        // Any truthy param is refused; an empty list or None passes.
        if (entry.contains(py::str("param")) && truth(dict_get(entry, "param")))
            refuse(c, message("gaussian 'precoffset' does not accept custom 'param'."));
        // Read as every other flag of the call is: the text "false" is false.
        if (entry.contains(py::str("fixed")) &&
            !truth(c.ns(sym::_is_truthy)(dict_get(entry, "fixed"))))
            refuse(c, message("gaussian 'precoffset' must stay 'fixed = True'."));
    }
    if (prior_is("loggamma")) {
        // (shape, rate): exactly two values, positive and finite.
        py::object params = dict_get(entry, "param");
        FloatValues vals;
        if (!params.is_none())
            vals = list_values(c.ns(sym::_as_float_list)("param", params));
        // A missing param gives zero values and is refused. Example: [1, 0.00005] passes, while
        // [1], [0, 1] and [inf, 1] are refused.
        if (vals.size() != 2 ||
            any_value(vals, [](double x) { return !(x > 0.0 && std::isfinite(x)); }))
            refuse(c, message("loggamma prior requires two positive parameters (shape, "
                              "rate)."));
    }
}

py::object validate_gaussian_family_block(Call &c) {
    py::dict block = c.dict("family_block");
    // For gaussian the block may hold nothing but "hyper".
    refuse_keys_outside(c, block, text_set({"hyper"}),
                        "unsupported keys in control['family'] for gaussian: {found}.");
    py::object hyper = dict_get(block, "hyper");
    // None, an empty list or an empty dict all pass with nothing to check.
    if (!truth(hyper))
        return py::none();
    // Unlike the other likelihoods, a dict of named entries is refused for gaussian.
    if (!PyList_Check(hyper.ptr()) && !PyTuple_Check(hyper.ptr()))
        refuse(c, message("control['family']['hyper'] must be a list of dicts."));
    for (py::handle entry : hyper)
        check_gaussian_entry(c, entry);
    return py::none();
}

// ---- the other likelihoods: one driver, one rule each -----------------------------

/// The priors accepted for one kind of hyperparameter and the refusal otherwise.
struct PriorRule {
    std::vector<const char *> priors;
    const char *refusal;
};

/// What sets one likelihood's hyperparameter check apart.
struct HyperRule {
    const char *function;
    std::vector<const char *> triggers; ///< likelihoods the check applies to
    std::vector<const char *> names;    ///< empty: none passed to the normalisation
    // The refusal for an entry that has no prior.
    const char *missing_prior;
    // When set, an entry whose "fixed" is truthy may leave out its prior.
    bool fixed_needs_no_prior = false;
    /// Entries of a list are named by their position in `names`, the order in
    /// which the engine reads them.
    bool by_position = false;
    const char *special_name = nullptr; ///< the name `special` applies to
    // Applied only to entries whose name equals special_name; every other entry, including unnamed
    // ones, gets `other`.
    PriorRule special = {};
    PriorRule other = {};
};

const std::vector<HyperRule> &hyper_rules() {
    // Each rule becomes its own registered check. For beta, names is empty: the normaliser then
    // gets no names, so a map-shaped hyper is refused and single entries stay unnamed.
    static const std::vector<HyperRule> rules = {
        {
            .function = sym::enforce_gamma_hyperstructure,
            .triggers = {"gamma", "gammasurv"},
            .names = {"prec"},
            .missing_prior =
                "gamma/gammasurv hyperparameters require explicit 'prior'.",
            .other = {{"loggamma", "pc.prec"},
                      "gamma/gammasurv hyperparameters currently support only "
                      "'loggamma' or 'pc.prec' prior."},
        },
        {
            .function = sym::enforce_beta_hyperstructure,
            .triggers = {"beta"},
            .names = {},
            .missing_prior = "beta hyperparameters require explicit 'prior'.",
            .other = {{"loggamma", "pc.prec"},
                      "beta hyperparameters currently support only 'loggamma' or "
                      "'pc.prec' prior."},
        },
        {
            .function = sym::enforce_logistic_hyperstructure,
            .triggers = {"logistic"},
            .names = {"prec"},
            .missing_prior = "logistic hyperparameters require explicit 'prior'.",
            .other = {{"loggamma", "pc.prec"},
                      "logistic hyperparameters currently support only 'loggamma' or "
                      "'pc.prec' prior."},
        },
        {
            .function = sym::enforce_loglogistic_hyperstructure,
            .triggers = {"loglogistic", "loglogisticsurv"},
            .names = {"alpha"},
            .missing_prior = "loglogistic hyperparameters require explicit 'prior'.",
            .other = {{"loggamma", "pc.prec"},
                      "loglogistic hyperparameters currently support only 'loggamma' "
                      "or 'pc.prec' prior."},
        },
        {
            .function = sym::enforce_sn_hyperstructure,
            .triggers = {"sn"},
            .names = {"prec", "skew"},
            .missing_prior = "skew-normal hyperparameters require explicit 'prior'.",
            .fixed_needs_no_prior = true,
            .by_position = true,
            .special_name = "skew",
            .special = {{"pc.sn"},
                        "skew parameter for skew-normal supports only 'pc.sn' prior."},
            .other = {{"loggamma", "pc.prec"},
                      "precision parameter for skew-normal supports only 'loggamma' or "
                      "'pc.prec' prior."},
        },
        {
            .function = sym::enforce_t_hyperstructure,
            .triggers = {"t"},
            .names = {"prec", "dof"},
            .missing_prior = "student-t hyperparameters require explicit 'prior'.",
            .fixed_needs_no_prior = true,
            .by_position = true,
            .special_name = "prec",
            .special = {{"loggamma", "pc.prec"},
                        "precision parameter for student-t supports only 'loggamma' or "
                        "'pc.prec' prior."},
            .other = {{"pc.dof", "pcdof"},
                      "degrees-of-freedom parameter for student-t supports only "
                      "'pc.dof' prior."},
        },
    };
    return rules;
}

// Compares the already-normalised prior against each listed name in turn.
bool accepts(const PriorRule &rule, const py::handle &prior_norm) {
    for (const char *prior : rule.priors)
        if (prior_norm.equal(py::str(prior)))
            return true;
    return false;
}

// Normalises the block through the namespace, then checks each pair in order.
py::object enforce_hyper_rule(Call &c, const HyperRule &rule) {
    py::object block = checked_family_block(c, rule.triggers);
    if (!block)
        return py::none();
    py::list names = text_list(rule.names);
    py::object normalize = c.ns(sym::_normalize_hyper_entries);
    // Rules with no names leave allowed_names at its None default rather than passing an empty
    // list.
    py::object entries = rule.names.empty()
                             ? normalize(block)
                             : normalize(block, py::arg("allowed_names") = names);
    size_t position = 0;
    for (py::handle pair : entries) {
        py::object name = pair[py::int_(0)];
        py::object entry = pair[py::int_(1)];
        // Only unnamed pairs are renamed. Example for t: a list of three entries names the first
        // "prec" and the second "dof". The third stays None, so the `other` rule requires pc.dof
        // of it.
        if (rule.by_position && name.is_none() && position < py::len(names))
            name = names[position];
        // Every pair advances the position, named or not.
        ++position;
        py::object prior = dict_get(entry, "prior");
        if (prior.is_none()) {
            py::object fixed = dict_get(entry, "fixed");
            // "fixed" is read through `_is_truthy`, so the text "false" does not excuse a missing
            // prior.
            if (rule.fixed_needs_no_prior && !fixed.is_none() &&
                truth(c.ns(sym::_is_truthy)(fixed)))
                continue;
            refuse(c, message(rule.missing_prior));
        }
        // An unnamed entry never equals special_name.
        const bool special =
            rule.special_name && name.equal(py::str(rule.special_name));
        const PriorRule &applies = special ? rule.special : rule.other;
        if (!accepts(applies, normal_form(prior)))
            refuse(c, message(applies.refusal));
    }
    return py::none();
}

} // namespace

void register_hyper_checks(Table &t) {
    t.add(Def{
        .name = sym::_normalize_hyper_entries,
        .params = {{.name = "family_block", .annotation = "Dict[str, Any]"},
                   {.name = "allowed_names",
                    .annotation = "Optional[Iterable[str]]",
                    .dflt = py::none(),
                    .kwonly = true}},
        .returns = "list[tuple[Optional[str], Dict[str, Any]]]",
        .body = normalize_hyper_entries,
    });
    t.add(Def{
        .name = sym::_validate_gaussian_family_block,
        .params = {{.name = "family_block", .annotation = "Dict[str, Any]"}},
        .returns = "None",
        .body = validate_gaussian_family_block,
    });
    t.add(Def{
        .name = sym::enforce_gaussian_hyperstructure,
        .params = family_check_params(),
        .returns = "None",
        .body = enforce_gaussian_hyperstructure,
    });
    // Each lambda keeps a reference into the static rule table, which lives until the program
    // ends, so the reference stays valid whenever the check is called.
    for (const HyperRule &rule : hyper_rules())
        t.add(Def{
            .name = rule.function,
            .params = family_check_params(),
            .returns = "None",
            .body = [&rule](Call &c) { return enforce_hyper_rule(c, rule); },
        });
}

} // namespace travex::safety
