// The start-up of travex._safety: imports and flags, the export list, then
// every check bound in one ordered list.
#include "safety.hpp"

using namespace travex;

namespace {

// The star-import list; enforce_loglogistic_hyperstructure stays out of it.
const char *const kExports[] = {
    safety::sym::SafetyError,
    safety::sym::capture_user_call,
    safety::sym::enforce_allowed_family,
    safety::sym::enforce_gaussian_hyperstructure,
    safety::sym::enforce_gamma_hyperstructure,
    safety::sym::enforce_gamma_support,
    safety::sym::enforce_logistic_hyperstructure,
    safety::sym::enforce_sn_hyperstructure,
    safety::sym::enforce_beta_hyperstructure,
    safety::sym::enforce_t_hyperstructure,
    safety::sym::enforce_scale_usage,
    safety::sym::enforce_compute_section,
    safety::sym::enforce_exposure_usage,
    safety::sym::enforce_control_structure,
    safety::sym::enforce_random_structure,
    safety::sym::enforce_poisson_exposure,
    safety::sym::enforce_nbinomial_exposure,
    safety::sym::enforce_binomial_trials,
    safety::sym::enforce_binomial_family_variant,
    safety::sym::enforce_beta_support,
    safety::sym::enforce_survival_response,
    safety::sym::enforce_untested_arguments,
    safety::sym::enforce_poisson_support,
    safety::sym::enforce_nbinomial_support,
    safety::sym::enforce_binomial_support,
    safety::sym::enforce_exponential_support,
    safety::sym::enforce_lognormal_support,
    safety::sym::enforce_weibull_support,
    safety::sym::enforce_loglogistic_support,
    safety::sym::enforce_gaussian_support,
    safety::sym::enforce_logistic_support,
    safety::sym::enforce_t_support,
    safety::sym::enforce_sn_support,
    safety::sym::enforce_offset_values,
    safety::sym::enforce_weights_values,
};

// Built fresh at each start-up from kExports in array order; names bound later but missing here,
// such as the underscore helpers, stay reachable as attributes yet are skipped by a star import.
py::list export_list() {
    py::list all;
    // append converts each C string to a Python str, so __all__ holds str names as a star import
    // expects.
    for (const char *name : kExports)
        all.append(name);
    return all;
}

} // namespace

// Start-up in binding order: standard library and typing names, the survival
// recogniser of the package (required), numpy and scipy.sparse (optional),
// then the export list, the error type and the functions in source order.
TRAVEX_MODULE(_safety, m) {
    m.doc() = "Safety gate helpers for travex public entry points.";
    import_modules(m, {safety::sym::math});
    // The typing names land in the module namespace beside the checks, so annotation strings such
    // as "Dict[str, Any]" in the Def parameter lists name objects the module holds.
    import_names(m, "typing",
                 {safety::sym::Any, safety::sym::Dict, safety::sym::Iterable,
                  safety::sym::List, safety::sym::Optional, safety::sym::Tuple});
    // Only is_omba_surv is taken from travex.surv, bound under the same name.
    import_names(m, "travex.surv", {safety::sym::is_omba_surv});
    // Unlike scipy.sparse below, numpy gets no presence flag of its own.
    bind_optional(m, {{"numpy", safety::sym::np}});
    // scipy.sparse is bound as sp, and _HAVE_SCIPY is the name given for recording whether that
    // import succeeded.
    bind_optional(m, {{"scipy.sparse", safety::sym::sp}}, safety::sym::_HAVE_SCIPY);

    // The Table gathers definitions first; the register_* calls below only add to it, so the bind
    // list, not their order, decides the order in which names reach the module.
    Table t(m);
    // __all__ is added to the table like any function, so it is bound through the same list and
    // must be named there.
    t.add(safety::sym::__all__, export_list());
    // Each register_* call adds the Defs of one group of checks, as register_offsets_weights adds
    // its two value validators.
    safety::register_errors(t);
    safety::register_conversions(t);
    safety::register_families(t);
    safety::register_hyper_checks(t);
    safety::register_control_checks(t);
    safety::register_usage_checks(t);
    safety::register_random_checks(t);
    safety::register_exposure_checks(t);
    safety::register_family_variant(t);
    safety::register_capture(t);
    safety::register_response_checks(t);
    safety::register_survival(t);
    safety::register_untested_args(t);
    safety::register_offsets_weights(t);
    // Names reach the module in this order, which differs from kExports: underscore helpers are
    // interleaved, and enforce_loglogistic_hyperstructure is bound though kExports omits it, so a
    // star import skips it while attribute access still finds it.
    t.bind({
        safety::sym::__all__,
        safety::sym::SafetyError,
        safety::sym::_is_truthy,
        safety::sym::capture_user_call,
        safety::sym::_normalize_family_spec,
        safety::sym::_normalize_link_value,
        safety::sym::enforce_allowed_family,
        safety::sym::_validate_gaussian_family_block,
        safety::sym::enforce_gaussian_hyperstructure,
        safety::sym::enforce_gamma_hyperstructure,
        safety::sym::enforce_beta_hyperstructure,
        safety::sym::enforce_logistic_hyperstructure,
        safety::sym::enforce_loglogistic_hyperstructure,
        safety::sym::enforce_sn_hyperstructure,
        safety::sym::enforce_t_hyperstructure,
        safety::sym::enforce_scale_usage,
        safety::sym::enforce_control_structure,
        safety::sym::_normalize_positive_sequence,
        safety::sym::_as_float_list,
        safety::sym::_coerce_length,
        safety::sym::_infer_observation_count,
        safety::sym::_get_response_object,
        safety::sym::_extract_response_array,
        safety::sym::_normalize_hyper_entries,
        safety::sym::enforce_compute_section,
        safety::sym::enforce_exposure_usage,
        safety::sym::enforce_random_structure,
        safety::sym::enforce_poisson_exposure,
        safety::sym::enforce_nbinomial_exposure,
        safety::sym::enforce_binomial_trials,
        safety::sym::enforce_binomial_family_variant,
        safety::sym::enforce_gamma_support,
        safety::sym::enforce_beta_support,
        safety::sym::enforce_survival_response,
        safety::sym::enforce_untested_arguments,
        safety::sym::enforce_poisson_support,
        safety::sym::enforce_nbinomial_support,
        safety::sym::enforce_binomial_support,
        safety::sym::enforce_exponential_support,
        safety::sym::enforce_lognormal_support,
        safety::sym::enforce_weibull_support,
        safety::sym::enforce_loglogistic_support,
        safety::sym::enforce_gaussian_support,
        safety::sym::enforce_logistic_support,
        safety::sym::enforce_t_support,
        safety::sym::enforce_sn_support,
        safety::sym::enforce_offset_values,
        safety::sym::enforce_weights_values,
    });
}
