// `capture_user_call`: the entry point and the order of its checks.
#include "safety.hpp"

namespace travex::safety {

namespace {

/// A check of the fit call, and whether it takes the call's likelihoods.
struct Step {
    const char *name;
    bool families;
};

// The order of the checks: the first refusal ends the call, so it decides
// which message a call that breaks several rules gets.
constexpr Step kSteps[] = {
    {sym::enforce_gaussian_hyperstructure, true},
    {sym::enforce_gamma_hyperstructure, true},
    {sym::enforce_gamma_support, true},
    {sym::enforce_logistic_hyperstructure, true},
    {sym::enforce_loglogistic_hyperstructure, true},
    {sym::enforce_sn_hyperstructure, true},
    {sym::enforce_t_hyperstructure, true},
    {sym::enforce_beta_hyperstructure, true},
    {sym::enforce_scale_usage, true},
    {sym::enforce_control_structure, true},
    {sym::enforce_random_structure, false},
    {sym::enforce_compute_section, false},
    {sym::enforce_exposure_usage, true},
    {sym::enforce_poisson_exposure, true},
    {sym::enforce_nbinomial_exposure, true},
    {sym::enforce_binomial_trials, true},
    {sym::enforce_binomial_family_variant, true},
    {sym::enforce_beta_support, true},
    {sym::enforce_survival_response, true},
    {sym::enforce_poisson_support, true},
    {sym::enforce_nbinomial_support, true},
    {sym::enforce_binomial_support, true},
    {sym::enforce_exponential_support, true},
    {sym::enforce_lognormal_support, true},
    {sym::enforce_weibull_support, true},
    {sym::enforce_loglogistic_support, true},
    {sym::enforce_gaussian_support, true},
    {sym::enforce_logistic_support, true},
    {sym::enforce_t_support, true},
    {sym::enforce_sn_support, true},
    {sym::enforce_offset_values, false},
    {sym::enforce_weights_values, false},
    {sym::enforce_untested_arguments, false},
};

py::object capture_user_call(Call &c) {
    // A shallow copy: the caller's dict gains no key, while nested values are
    // the caller's own objects.
    py::dict captured = steal(PyDict_Copy(c.dict("kwargs").ptr()));
    captured["__args__"] = c.arg("args");
    // Settled once; every check gets this very tuple (the control check takes
    // nothing but an exact tuple).
    py::tuple families = tuple_of(c.ns(sym::enforce_allowed_family)(captured));
    captured["__families__"] = families;
    for (const Step &step : kSteps) {
        // Looked up now, so that a replaced check takes effect at once.
        py::object check = c.ns(step.name);
        if (step.families)
            check(captured, py::arg("families") = families);
        else
            check(captured);
    }
    return captured;
}

} // namespace

void register_capture(Table &t) {
    t.add(Def{
        .name = sym::capture_user_call,
        .params = {{.name = "args", .annotation = "Tuple[Any, ...]"},
                   {.name = "kwargs", .annotation = "Dict[str, Any]"}},
        .returns = "Dict[str, Any]",
        .doc = "Snapshot the raw arguments supplied by the user.\n"
               "\n"
               "Parameters\n"
               "----------\n"
               "args:\n"
               "    Positional arguments as received by the public entry point.\n"
               "kwargs:\n"
               "    Keyword arguments as received by the public entry point.\n"
               "\n"
               "Returns\n"
               "-------\n"
               "dict\n"
               "    A shallow copy of the keyword arguments for downstream use.\n"
               "\n"
               "Notes\n"
               "-----\n"
               "This helper exists so that we can enforce feature allow-lists before\n"
               "the main solver pipeline runs.  For now it performs a defensive copy\n"
               "of the inputs; future revisions can add validation without changing\n"
               "the call sites.",
        .body = capture_user_call,
    });
}

} // namespace travex::safety
