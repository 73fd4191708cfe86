// Which likelihoods may be given a scale or an exposure.
#include "float_values.hpp"

#include <cmath>

namespace travex::safety {

namespace {

// ---- scale ------------------------------------------------------------------------

py::object enforce_scale_usage(Call &c) {
    // The family names are read once and sorted into two groups. The strict group needs every
    // scale entry above 0, and the lenient group accepts 0.
    py::object names = family_names(c);
    const bool strict = has_any(names, {"gaussian", "logistic", "t", "nbinomial"});
    // xbinomial also belongs to the lenient group, but it is kept apart because its entries are
    // additionally capped at 1.
    const bool xbinomial = has_any(names, {"xbinomial"});
    const bool lenient = xbinomial || has_any(names, {"gamma", "beta"});
    py::object scale = dict_get(c.dict("kwargs"), "scale");
    // A family in neither group may not take a scale at all. If the families fall in both groups,
    // the strict branch below decides, because it returns before the lenient checks run.
    if (!strict && !lenient) {
        if (!scale.is_none())
            refuse(c, message("'scale' is only permitted for gaussian, nbinomial, "
                              "xbinomial, gamma, beta, logistic, or t likelihoods."));
        return py::none();
    }
    if (scale.is_none())
        return py::none();
    FloatValues values =
        list_values(c.ns(sym::_normalize_positive_sequence)("scale", scale));
    // Offenders are quoted as the interpreter writes a list: [0.0, nan, -inf].
    if (strict) {
        // The negated test also catches NaN, because every comparison with NaN is false. For
        // example, [0.0, nan, 2.0] offends with 0.0 and nan.
        py::list bad = offending(values, [](double v) { return !(v > 0.0); });
        if (!bad.empty())
            refuse(c, message("all entries in 'scale' must be strictly positive for "
                              "gaussian/logistic/t/nbinomial; found invalid values {}.")
                          .format(bad));
        return py::none();
    }
    // Zero passes here. NaN is tested explicitly because v < 0.0 is false for NaN.
    py::list negative =
        offending(values, [](double v) { return v < 0.0 || std::isnan(v); });
    if (!negative.empty())
        refuse(c, message("'scale' must be non-negative for xbinomial/gamma/beta; "
                          "found invalid values {}.")
                      .format(negative));
    if (xbinomial) {
        // Values up to 1.000000000001 pass, so 1 + 1e-13 is accepted and 1.001 is refused.
        py::list above = offending(values, [](double v) { return v > 1.000000000001; });
        if (!above.empty())
            refuse(c, message("'scale' entries for xbinomial must be <= 1; found "
                              "values above 1: {}.")
                          .format(above));
    }
    return py::none();
}

// ---- exposure ---------------------------------------------------------------------

py::object enforce_exposure_usage(Call &c) {
    // Only poisson and nbinomial may carry an exposure. For other families, an absent E or an E of
    // None passes.
    if (has_any(family_names(c), {"poisson", "nbinomial"}))
        return py::none();
    if (!dict_get(c.dict("kwargs"), "E").is_none())
        refuse(c, message("'E' (exposure) is only permitted for poisson or nbinomial "
                          "likelihoods."));
    return py::none();
}

} // namespace

void register_usage_checks(Table &t) {
    t.add(Def{
        .name = sym::enforce_scale_usage,
        .params = family_check_params(),
        .returns = "None",
        .body = enforce_scale_usage,
    });
    t.add(Def{
        .name = sym::enforce_exposure_usage,
        .params = family_check_params(),
        .returns = "None",
        .body = enforce_exposure_usage,
    });
}

} // namespace travex::safety
