// Arguments of the fit call not yet supported.
#include "float_values.hpp"

namespace travex::safety {

namespace {

/// A refused argument and what the message calls it.
struct Untested {
    const char *key;
    const char *description;
};

py::str msg_untested(const Untested &u) {
    return message("'{}' ({}) is not yet tested for input file parity with R-OMBA. "
                   "This feature will be enabled once testing coverage is complete.")
        .format(u.key, u.description);
}

py::str msg_quantiles() {
    return message("custom 'quantiles' values are not yet tested for input file "
                   "parity with R-OMBA. Please use the default quantiles (0.025, 0.5, "
                   "0.975) or omit the argument.");
}

/// True when `quantiles` reads as the default three, in their order. What
/// cannot be read as numbers is no default and is refused, the error as cause.
bool default_quantiles(const Call &c, const py::handle &quantiles) {
    // Reading an iterator would leave the model files without quantiles.
    refuse_one_shot(c, quantiles, "quantiles");
    FloatValues values;
    refuse_on_error(c, msg_quantiles, [&] {
        refuse_unbounded(quantiles);
        for (py::handle q : quantiles)
            values.copy.push_back(as_double(real_float(q)));
    });
    const std::vector<double> expected = {0.025, 0.5, 0.975};
    return values.copy == expected;
}

py::object enforce_untested_arguments(Call &c) {
    static const Untested untested[] = {
        // observation model, then output, then execution
        {"strata", "stratification specification"},
        {"lp_scale", "linear predictor scale"},
        {"link_covariates", "link function covariates"},
        {"selection", "selection specification"},
        {"silent", "silent mode"},
        {"omba_call", "custom OMBA binary path"},
        {"omba_arg", "custom OMBA arguments"},
        {"safe", "safe mode retry behavior"},
        {"debug", "debug mode"},
        {"dry_run", "dry run mode"},
        {"collect", "result collection flag"},
    };
    const py::dict kwargs = c.dict("kwargs");
    for (const Untested &u : untested) {
        py::object value = dict_get(kwargs, u.key);
        if (value.is_none())
            continue;
        // The default of these two is True itself; any other value is refused.
        const std::string key = u.key;
        if ((key == "safe" || key == "collect") && value.ptr() == Py_True)
            continue;
        refuse(c, msg_untested(u));
    }
    py::object quantiles = dict_get(kwargs, "quantiles");
    if (!quantiles.is_none() && !default_quantiles(c, quantiles))
        refuse(c, msg_quantiles());
    return py::none();
}

} // namespace

void register_untested_args(Table &t) {
    t.add(Def{
        .name = sym::enforce_untested_arguments,
        .params = {{.name = "kwargs", .annotation = "Dict[str, Any]"}},
        .returns = "None",
        .doc = "Block top-level arguments that have not been tested for input file "
               "parity with R-OMBA.\n\n"
               "These arguments may work but have not been verified to produce "
               "identical\n"
               "Model.ini and data files as R-OMBA. They will be enabled as testing "
               "coverage\n"
               "expands.",
        .body = enforce_untested_arguments,
    });
}

} // namespace travex::safety
