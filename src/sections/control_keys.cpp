// Control settings: the key-alias tables, the control defaults, and the
// normalisers that give every key its underscore spelling.
#include "sections.hpp"

namespace travex::sections {

namespace {

// Pairs of a dotted control key and its underscore spelling, made into a dict by alias_table. A
// key found here wins over plain dot replacement, so "diff.log.dens" becomes "diff_logdens" rather
// than "diff_log_dens".
const char *const kOmbaAliases[][2] = {
    {"diff.log.dens", "diff_logdens"},
    {"print.joint.hyper", "print_joint_hyper"},
    {"force.diagonal", "force_diagonal"},
    {"skip.configurations", "skip_configurations"},
    {"adjust.weights", "adjust_weights"},
    {"lincomb.derived.correlation.matrix", "lincomb_derived_correlation_matrix"},
    {"numint.maxfeval", "numint_maxfeval"},
    {"numint.relerr", "numint_relerr"},
    {"numint.abserr", "numint_abserr"},
    {"b.strategy", "b_strategy"},
    {"step.len", "step_len"},
    {"step.factor", "step_factor"},
    {"global.node.factor", "global_node_factor"},
    {"global.node.degree", "global_node_degree"},
    {"stupid.search.max.iter", "stupid_search_max_iter"},
    {"stupid.search.factor", "stupid_search_factor"},
    {"num.gradient", "num_gradient"},
    {"num.hessian", "num_hessian"},
    {"optimise.strategy", "optimise_strategy"},
    {"use.directions", "use_directions"},
    {"constr.marginal.diagonal", "constr_marginal_diagonal"},
    {"improved.simplified.laplace", "improved_simplified_laplace"},
    {"parallel.linesearch", "parallel_linesearch"},
    {"compute.initial.values", "compute_initial_values"},
    {"hessian.correct.skewness.only", "hessian_correct_skewness_only"},
    {"control.vb", "control_vb"},
    {"int.strategy", "int_strategy"},
    {"int.design", "int_design"},
    {"diff.logdens", "diff_logdens"},
    {"print_joint_hyper", "print_joint_hyper"},
    {"adapt.hessian.mode", "adapt_hessian_mode"},
    {"adapt.hessian.max.trials", "adapt_hessian_max_trials"},
    {"adapt.hessian.scale", "adapt_hessian_scale"},
    {"cpo.diff", "cpo_diff"},
};

// Aliases for the keys inside a control.vb dict; normalize_vb passes them to key_to_underscore
// under the name _CONTROL_VB_KEY_ALIASES.
const char *const kVbAliases[][2] = {
    {"f.enable.limit", "f_enable_limit"},
    {"iter.max", "iter_max"},
    {"hessian.update", "hessian_update"},
    {"hessian.strategy", "hessian_strategy"},
};

// N is deduced from the array, so a row added to either table needs no count kept by hand; on a
// repeated first column the later row's value is the one kept.
template <size_t N> py::dict alias_table(const char *const (&rows)[N][2]) {
    py::dict t;
    for (const auto &row : rows)
        t[py::str(row[0])] = py::str(row[1]);
    return t;
}

// Builds a Python list of str in the order given, for the option lists of the default dicts.
py::list strings(std::initializer_list<const char *> items) {
    py::list out;
    for (const char *s : items)
        out.append(py::str(s));
    return out;
}

// Each call builds a new dict, so a caller that changes the result does not change the next call's
// defaults.
py::object fixed_default(Call &) {
    py::dict d;
    d["mean"] = 0.0;
    d["prec"] = 0.001;
    d["mean.intercept"] = 0.0;
    d["prec.intercept"] = 0.0;
    return d;
}

py::object family_default(Call &c) {
    py::dict d;
    // The interval is a numpy array built from the tuple (0, 0) through the np namespace entry,
    // not a Python list.
    d["cenpoisson.I"] = c.ns(sym::np).attr("array")(py::make_tuple(0, 0));
    return d;
}

py::object omba_default(Call &) {
    py::dict vb, d;
    // The nested keys keep their dotted spelling, the form kVbAliases maps to underscores.
    vb["strategy"] = strings({"default", "diag", "full"});
    vb["hessian.strategy"] = strings({"default", "always", "periodic"});
    d["control.vb"] = vb;
    return d;
}

py::object compute_default(Call &) {
    py::dict gcpo, d;
    gcpo["strategy"] = strings({"single", "joint"});
    d["control.gcpo"] = gcpo;
    return d;
}

// The alias table is looked up first and dot replacement is only the fallback: with the OMBA table
// "int.strategy" gives "int_strategy" by alias, while "a.b.c" is absent and gives "a_b_c" with
// every dot replaced.
py::object key_to_underscore(Call &c) {
    const py::dict aliases = py::reinterpret_borrow<py::dict>(c.arg("aliases"));
    if (aliases.contains(c.arg("key"))) {
        py::object v = aliases[c.arg("key")];
        // A None alias value is returned as None; any other value must pass expect_str.
        return v.is_none() ? v : py::object(expect_str(v));
    }
    return c.arg("key").attr("replace")(".", "_");
}

// None gives an empty dict. Keys are renamed and values kept as given; when two keys reach the
// same underscore form, the one met later in the dict wins.
py::object normalize_vb(Call &c) {
    py::dict out;
    if (c.arg("spec").is_none())
        return out;
    py::object to_underscore = c.ns(sym::_key_to_underscore);
    py::object aliases = c.ns(sym::_CONTROL_VB_KEY_ALIASES);
    // Held entries: see src/README.md, loops that run Python code.
    for (const auto &item : dict_items(c.arg("spec"))) {
        // The "__control__" entry is dropped, never copied into the result.
        if (py::str("__control__").equal(item.first))
            continue;
        out[to_underscore(item.first, aliases)] = item.second;
    }
    return out;
}

// Works like normalize_vb, except that a dict under control.vb or control_vb is itself normalised
// and merged into one control_vb dict. Given both {"control.vb": {"iter.max": 5}} and
// {"control_vb": {"iter_max": 9}} in that order, the result's control_vb is {"iter_max": 9}.
py::object normalize_omba(Call &c) {
    py::dict out;
    if (c.arg("spec").is_none())
        return out;
    py::object to_underscore = c.ns(sym::_key_to_underscore);
    py::object aliases = c.ns(sym::_CONTROL_OMBA_KEY_ALIASES);
    py::object normalize_vb = c.ns(sym::_normalize_control_vb_dict);
    py::str control_vb("control_vb");
    // Held entries: see src/README.md, loops that run Python code.
    for (const auto &item : dict_items(c.arg("spec"))) {
        if (py::str("__control__").equal(item.first))
            continue;
        py::object key = to_underscore(item.first, aliases);
        // PyDict_Check also accepts dict subclasses; a control_vb value that is no dict takes the
        // else branch and replaces whatever was merged before.
        if (key.equal(control_vb) && PyDict_Check(item.second.ptr())) {
            if (!out.contains(control_vb))
                out[control_vb] = py::dict();
            // A dict subclass is taken as the plain dict of its items.
            py::object vb = PyDict_CheckExact(item.second.ptr())
                                ? py::reinterpret_borrow<py::object>(item.second)
                                : py::object(new_dict(item.second));
            // update merges field by field, so an earlier control.vb entry keeps those of its
            // fields that a later one leaves out.
            out[control_vb].attr("update")(normalize_vb(vb));
        } else {
            out[key] = item.second;
        }
    }
    return out;
}

} // namespace

// The four docstrings below are attached to the default builders through Def.doc; they take no
// parameters, hence the TypeError on any argument.
const char *const kFixedDefaultDoc =
    R"doc(The package defaults of the fixed-effect priors.

Parameters
----------
    It takes no arguments.

Returns
-------
dict
    A new dict: {"mean": 0.0, "prec": 0.001, "mean.intercept": 0.0,
    "prec.intercept": 0.0}.

Raises
------
TypeError
    An argument is given.
)doc";

const char *const kFamilyDefaultDoc =
    R"doc(The package defaults of the likelihood settings.

Parameters
----------
    It takes no arguments.

Returns
-------
dict
    A new dict: {"cenpoisson.I": numpy.array([0, 0])}, the censoring
    interval.

Raises
------
TypeError
    An argument is given.
)doc";

const char *const kOmbaDefaultDoc =
    R"doc(The package defaults of the inference-control settings.

Parameters
----------
    It takes no arguments.

Returns
-------
dict
    A new dict: {"control.vb": {"strategy": ["default", "diag", "full"],
    "hessian.strategy": ["default", "always", "periodic"]}}.

Raises
------
TypeError
    An argument is given.
)doc";

const char *const kComputeDefaultDoc =
    R"doc(The package defaults of the compute settings.

Parameters
----------
    It takes no arguments.

Returns
-------
dict
    A new dict: {"control.gcpo": {"strategy": ["single", "joint"]}}.

Raises
------
TypeError
    An argument is given.
)doc";

// The alias tables are registered as plain dict values. key_to_underscore receives its table as an
// argument, and the normalisers fetch both the table and the function through c.ns each time they
// run.
void register_control(Table &t) {
    t.add(sym::_CONTROL_OMBA_KEY_ALIASES, alias_table(kOmbaAliases));
    t.add(sym::_CONTROL_VB_KEY_ALIASES, alias_table(kVbAliases));
    const char *dict_result = "Dict[str, Any]";
    t.add(Def{.name = sym::omba_set_control_fixed_default,
              .returns = dict_result,
              .doc = kFixedDefaultDoc,
              .body = fixed_default});
    t.add(Def{.name = sym::omba_set_control_family_default,
              .returns = dict_result,
              .doc = kFamilyDefaultDoc,
              .body = family_default});
    t.add(Def{.name = sym::omba_set_control_omba_default,
              .returns = dict_result,
              .doc = kOmbaDefaultDoc,
              .body = omba_default});
    t.add(Def{.name = sym::omba_set_control_compute_default,
              .returns = dict_result,
              .doc = kComputeDefaultDoc,
              .body = compute_default});
    // Both parameters have no default, so every caller must pass the alias table explicitly.
    t.add(Def{.name = sym::_key_to_underscore,
              .params = {{.name = "key", .annotation = "str"},
                         {.name = "aliases", .annotation = "Dict[str, str]"}},
              .returns = "str",
              .body = key_to_underscore});
    t.add(Def{.name = sym::_normalize_control_vb_dict,
              .params = {{.name = "spec", .annotation = "Optional[Dict[str, Any]]"}},
              .returns = dict_result,
              .body = normalize_vb});
    // normalize_omba reaches _normalize_control_vb_dict by its registered name, so that entry must
    // be in the table whenever a control_vb dict is normalised.
    t.add(Def{.name = sym::_normalize_control_omba_dict,
              .params = {{.name = "spec", .annotation = "Optional[Dict[str, Any]]"}},
              .returns = dict_result,
              .body = normalize_omba});
}

} // namespace travex::sections
