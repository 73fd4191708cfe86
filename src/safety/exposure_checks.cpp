// Exposure and trials values: their lengths against the observations, and
// their ranges.
#include "float_values.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace travex::safety {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

/// A finite double is a whole number. Those of magnitude 2^53 and up all
/// are; below that the integer cast is exact and defined (and far cheaper
/// than floor, which is a library call on the baseline instruction set).
bool whole(double v) {
    return std::fabs(v) >= 0x1p53 || v == static_cast<double>(static_cast<int64_t>(v));
}

/// NaN and the infinities are no numbers of trials.
bool not_whole(double v) { return !(std::isfinite(v) && whole(v)); }

/// True when `count` values disagree with the call's number of observations.
/// Returns that number through `n_obs` (None when it cannot be told).
bool length_differs(const Call &c, size_t count, py::object &n_obs) {
    n_obs = c.ns(sym::_infer_observation_count)(c.arg("kwargs"));
    return !n_obs.is_none() && py::int_(count).not_equal(n_obs);
}

// ---- exposure -----------------------------------------------------------------------

/// What tells the two exposure checks apart.
struct Exposure {
    const char *likelihood;
    const char *suffix; ///< appended to the wording of every refusal
};

py::str exposure_message(const Exposure &e, const char *before, const char *after) {
    return message((std::string(before) + e.suffix + after).c_str());
}

void check_exposure(Call &c, const Exposure &e) {
    if (!has_any(family_names(c), {e.likelihood}))
        return;
    py::object exposures = dict_get(c.dict("kwargs"), "E");
    if (exposures.is_none())
        return;
    FloatValues values = float_values(c, "E", exposures);
    if (values.size() == 0)
        refuse(c, exposure_message(e, "'E' (exposure) may not be empty", "."));
    // The exposure rules need numpy; without it the import error says so.
    py::module_::import("numpy");
    // One pass decides for valid exposures; the refusals' own scans run only
    // when some value is bad.
    if (any_value(values, [](double v) { return !(v > 0.0 && v < kInf); })) {
        py::list bad = offending(values, [](double v) { return !(v > 0.0); });
        if (!bad.empty())
            refuse(c, exposure_message(e, "'E' (exposure) must be strictly positive",
                                       "; found invalid values: {}.")
                          .format(bad));
        // An infinite exposure passes the positivity test but is no exposure.
        refuse(c, exposure_message(e, "'E' (exposure) must be finite",
                                   "; found invalid values: {}.")
                      .format(offending(values, [](double v) { return v == kInf; })));
    }
    py::object n_obs;
    if (length_differs(c, values.size(), n_obs))
        refuse(c, exposure_message(
                      e, "'E' length ({}) must match number of observations ({})", ".")
                      .format(values.size(), n_obs));
}

// ---- trials -------------------------------------------------------------------------

/// The response's values when no trials are given: numpy's float reading of
/// the whole array, or else float() of each element.
FloatValues response_values(const Call &c, const py::object &response) {
    FloatValues out;
    read_floats(c, response, out,
                message("could not interpret response when validating missing "
                        "'Ntrials'."));
    return out;
}

/// Without trials every observation must be a single trial: each finite value
/// 0 or 1 (missing and infinite values are not judged here).
void check_single_trials(const Call &c) {
    py::object response = c.ns(sym::_extract_response_array)(c.arg("kwargs"));
    if (response.is_none())
        refuse(c, message("provide 'Ntrials' for aggregated binomial responses "
                          "(currently missing)."));
    FloatValues values = response_values(c, response);
    if (any_value(values,
                  [](double v) { return std::isfinite(v) && v != 0.0 && v != 1.0; }))
        refuse(c, message("aggregated binomial data requires 'Ntrials'; response "
                          "contains values other than 0/1."));
}

py::object enforce_binomial_trials(Call &c) {
    const bool trials_family = has_any(
        family_names(c), {"binomial", "xbinomial", "betabinomial", "nbinomial2"});
    py::object ntrials = dict_get(c.dict("kwargs"), "Ntrials");
    if (!trials_family) {
        if (!ntrials.is_none())
            refuse(c,
                   message("'Ntrials' is only permitted for "
                           "binomial/xbinomial/betabinomial/nbinomial2 likelihoods."));
        return py::none();
    }
    if (ntrials.is_none()) {
        check_single_trials(c);
        return py::none();
    }
    // These rules work on the converted values alone: they hold with or
    // without numpy.
    FloatValues values = float_values(c, "Ntrials", ntrials);
    if (values.size() == 0)
        refuse(c, message("'Ntrials' may not be empty for binomial models."));
    if (any_value(values, [](double v) { return !(v > 0.0) || not_whole(v); })) {
        py::list bad = offending(values, [](double v) { return v <= 0.0; });
        if (!bad.empty())
            refuse(c, message("'Ntrials' must be positive; found invalid values: {}.")
                          .format(bad));
        refuse(c, message("'Ntrials' must be integers; found non-integer values: {}.")
                      .format(offending(values, not_whole)));
    }
    // One value per observation: a single count is a list of length 1 here
    // (only the support check lets one count stand for every observation).
    py::object n_obs;
    if (length_differs(c, values.size(), n_obs))
        refuse(c, msg_trials_length(values.size(), n_obs));
    return py::none();
}

} // namespace

void register_exposure_checks(Table &t) {
    static const Exposure poisson{"poisson", ""};
    static const Exposure nbinomial{"nbinomial", " for nbinomial"};
    t.add(Def{
        .name = sym::enforce_poisson_exposure,
        .params = family_check_params(),
        .returns = "None",
        .body = [](Call &c) -> py::object {
            check_exposure(c, poisson);
            return py::none();
        },
    });
    t.add(Def{
        .name = sym::enforce_nbinomial_exposure,
        .params = family_check_params(),
        .returns = "None",
        .doc = "Validate exposure (E) for nbinomial likelihood: must be strictly "
               "positive.",
        .body = [](Call &c) -> py::object {
            check_exposure(c, nbinomial);
            return py::none();
        },
    });
    t.add(Def{
        .name = sym::enforce_binomial_trials,
        .params = family_check_params(),
        .returns = "None",
        .body = enforce_binomial_trials,
    });
}

} // namespace travex::safety
