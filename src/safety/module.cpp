// The start-up of travex._safety: imports and flags, the export list, then
// every check bound in one ordered list.
#include "safety.hpp"

using namespace travex;

namespace {

// The star-import list; enforce_loglogistic_hyperstructure stays out of it.
const char *const kExports[] = {
    "SafetyError",
    "capture_user_call",
    "enforce_allowed_family",
    "enforce_gaussian_hyperstructure",
    "enforce_gamma_hyperstructure",
    "enforce_gamma_support",
    "enforce_logistic_hyperstructure",
    "enforce_sn_hyperstructure",
    "enforce_beta_hyperstructure",
    "enforce_t_hyperstructure",
    "enforce_scale_usage",
    "enforce_compute_section",
    "enforce_exposure_usage",
    "enforce_control_structure",
    "enforce_random_structure",
    "enforce_poisson_exposure",
    "enforce_nbinomial_exposure",
    "enforce_binomial_trials",
    "enforce_binomial_family_variant",
    "enforce_beta_support",
    "enforce_survival_response",
    "enforce_untested_arguments",
    "enforce_poisson_support",
    "enforce_nbinomial_support",
    "enforce_binomial_support",
    "enforce_exponential_support",
    "enforce_lognormal_support",
    "enforce_weibull_support",
    "enforce_loglogistic_support",
    "enforce_gaussian_support",
    "enforce_logistic_support",
    "enforce_t_support",
    "enforce_sn_support",
    "enforce_offset_values",
    "enforce_weights_values",
};

py::list export_list() {
    py::list all;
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
    m.attr(safety::sym::math) = py::module_::import("math");
    py::module_ typing = py::module_::import("typing");
    for (const char *name : {"Any", "Dict", "Iterable", "List", "Optional", "Tuple"})
        m.attr(name) = typing.attr(name);
    m.attr(safety::sym::is_omba_surv) = py::module_::import("travex.surv").attr("is_omba_surv");
    py::object np = try_import("numpy");
    m.attr(safety::sym::np) = np ? np : py::none();
    py::object sp = try_import("scipy.sparse");
    m.attr(safety::sym::sp) = sp ? sp : py::none();
    m.attr(safety::sym::_HAVE_SCIPY) = bool(sp);

    Table t(m);
    t.add(safety::sym::__all__, export_list());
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
