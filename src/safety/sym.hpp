// The names this module binds, reads back at call time or takes from the
// package's other modules, and those of the functions its functions make,
// one constant each: a misspelt name fails to compile, and every lookup
// leads to its name here.
#pragma once
#include "travex.hpp"

namespace travex::safety::sym {

// Spelt once in the shared table, which reads them too.
using travex::sym::_HAVE_SCIPY;
using travex::sym::np;
using travex::sym::sp;

// Each name is an inline constexpr char array: every unit that includes this header shares one
// definition, and the array's size is fixed at compile time. `__all__` is Python's list of a
// module's public names.
inline constexpr char __all__[] = "__all__";
inline constexpr char _as_float_list[] = "_as_float_list";
inline constexpr char _coerce_length[] = "_coerce_length";
inline constexpr char _extract_response_array[] = "_extract_response_array";
// The survival check calls this with the call's kwargs and refuses the call when the result is
// None.
inline constexpr char _get_response_object[] = "_get_response_object";
inline constexpr char _infer_observation_count[] = "_infer_observation_count";
inline constexpr char _is_truthy[] = "_is_truthy";
inline constexpr char _normalize_family_spec[] = "_normalize_family_spec";
inline constexpr char _normalize_hyper_entries[] = "_normalize_hyper_entries";
inline constexpr char _normalize_link_value[] = "_normalize_link_value";
// The scale check calls this with ("scale", value) and reads the result as a list of floats before
// testing the entries.
inline constexpr char _normalize_positive_sequence[] = "_normalize_positive_sequence";
inline constexpr char _validate_gaussian_family_block[] =
    "_validate_gaussian_family_block";
// Spelt as in Python's typing module, whose names the parameter annotations such as "Dict[str,
// Any]" use.
inline constexpr char Any[] = "Any";
inline constexpr char capture_user_call[] = "capture_user_call";
inline constexpr char Dict[] = "Dict";
inline constexpr char enforce_allowed_family[] = "enforce_allowed_family";
inline constexpr char enforce_beta_hyperstructure[] = "enforce_beta_hyperstructure";
inline constexpr char enforce_beta_support[] = "enforce_beta_support";
inline constexpr char enforce_binomial_family_variant[] =
    "enforce_binomial_family_variant";
inline constexpr char enforce_binomial_support[] = "enforce_binomial_support";
inline constexpr char enforce_binomial_trials[] = "enforce_binomial_trials";
inline constexpr char enforce_compute_section[] = "enforce_compute_section";
inline constexpr char enforce_control_structure[] = "enforce_control_structure";
// The scale and exposure checks use these names when they register with family_check_params.
inline constexpr char enforce_exponential_support[] = "enforce_exponential_support";
inline constexpr char enforce_exposure_usage[] = "enforce_exposure_usage";
inline constexpr char enforce_gamma_hyperstructure[] = "enforce_gamma_hyperstructure";
inline constexpr char enforce_gamma_support[] = "enforce_gamma_support";
inline constexpr char enforce_gaussian_hyperstructure[] =
    "enforce_gaussian_hyperstructure";
inline constexpr char enforce_gaussian_support[] = "enforce_gaussian_support";
inline constexpr char enforce_logistic_hyperstructure[] =
    "enforce_logistic_hyperstructure";
inline constexpr char enforce_logistic_support[] = "enforce_logistic_support";
inline constexpr char enforce_loglogistic_hyperstructure[] =
    "enforce_loglogistic_hyperstructure";
inline constexpr char enforce_loglogistic_support[] = "enforce_loglogistic_support";
inline constexpr char enforce_lognormal_support[] = "enforce_lognormal_support";
inline constexpr char enforce_nbinomial_exposure[] = "enforce_nbinomial_exposure";
inline constexpr char enforce_nbinomial_support[] = "enforce_nbinomial_support";
inline constexpr char enforce_offset_values[] = "enforce_offset_values";
inline constexpr char enforce_poisson_exposure[] = "enforce_poisson_exposure";
inline constexpr char enforce_poisson_support[] = "enforce_poisson_support";
inline constexpr char enforce_random_structure[] = "enforce_random_structure";
// Registered by register_usage_checks together with enforce_exposure_usage, so the two checks take
// the same parameters.
inline constexpr char enforce_scale_usage[] = "enforce_scale_usage";
inline constexpr char enforce_sn_hyperstructure[] = "enforce_sn_hyperstructure";
inline constexpr char enforce_sn_support[] = "enforce_sn_support";
// Registered by register_survival. The function it names returns None when the families hold no
// survival likelihood, or once the response has passed.
inline constexpr char enforce_survival_response[] = "enforce_survival_response";
inline constexpr char enforce_t_hyperstructure[] = "enforce_t_hyperstructure";
inline constexpr char enforce_t_support[] = "enforce_t_support";
// Registered by register_untested_args with a single "kwargs" parameter rather than the
// family-check parameters.
inline constexpr char enforce_untested_arguments[] = "enforce_untested_arguments";
inline constexpr char enforce_weibull_support[] = "enforce_weibull_support";
inline constexpr char enforce_weights_values[] = "enforce_weights_values";
// Read back at call time and applied to the response. A false result refuses the call before any
// field is read.
inline constexpr char is_omba_surv[] = "is_omba_surv";
inline constexpr char Iterable[] = "Iterable";
inline constexpr char List[] = "List";
inline constexpr char lookup_by_name[] = "lookup_by_name";
inline constexpr char math[] = "math";
inline constexpr char Optional[] = "Optional";
inline constexpr char SafetyError[] = "SafetyError";
inline constexpr char Tuple[] = "Tuple";

} // namespace travex::safety::sym
