#include "safety.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace travex::safety {

namespace {

// Up to this many offending values are quoted in a refusal.
constexpr size_t kShown = 5;

// ---- per-observation values as doubles ----------------------------------------------

/// A flat run of doubles: the buffer of a float64 array that `owner` keeps
/// alive, or a copy the check owns.
struct FloatValues {
    py::object owner{};
    const double *buffer = nullptr;
    size_t count = 0;
    std::vector<double> copy{};

    const double *data() const { return owner ? buffer : copy.data(); }
    size_t size() const { return owner ? count : copy.size(); }
    /// Reads `arr` through its C-contiguous float64 form (a copy only when it
    /// has another type or layout).
    void use(const py::handle &arr) {
        ContiguousF64 a = contiguous_f64(arr);
        buffer = a.data();
        count = static_cast<size_t>(a.size());
        owner = std::move(a);
    }
};

/// numpy's array of `value` as flat float64 when numpy gives it a real numeric
/// type, so the conversion is exact and cannot fail; otherwise false, and the
/// float-list conversion decides. numpy is looked up now: it may be missing.
bool numeric_buffer(const py::handle &value, FloatValues &out) {
    py::object np = try_import("numpy");
    if (!np)
        return false;
    try {
        py::object arr = np.attr("asarray")(value);
        const std::string kind = to_std(arr.attr("dtype").attr("kind"));
        if (kind != "b" && kind != "i" && kind != "u" && kind != "f")
            return false;
        // C order, as the flattened list reads; a float64 C-contiguous array
        // is used as it is, without a copy.
        out.use(arr);
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        return false;
    }
    return true;
}

/// `value` (E or Ntrials) as the flat float list the module's conversion makes
/// of it, without building that list for numeric arrays, lists and Series.
/// An iterator is refused here, before anything reads it: it would reach the
/// later checks of the call empty.
FloatValues float_values(const Call &c, const char *name, const py::handle &value) {
    if (is_one_shot(value))
        refuse(c, msg_one_shot(py::str(name)));
    FloatValues out;
    py::object convert = c.ns("_as_float_list");
    if (is_own_function(convert, c.module(), "_as_float_list") &&
        numeric_buffer(value, out))
        return out;
    for (py::handle v : convert(name, value))
        out.copy.push_back(as_double(v));
    return out;
}

/// The first values that `bad` picks (at most `shown`, at most five), in their
/// order, as a list of floats.
template <class Bad>
py::list offending(const FloatValues &values, Bad bad, size_t shown = kShown) {
    double found[kShown];
    shown = std::min(shown, kShown);
    size_t count = 0;
    const double *v = values.data();
    const size_t n = values.size();
    {
        // A pure scan of memory held by `values` (the caller's array is
        // referenced by it, so it stays alive while the lock is released).
        py::gil_scoped_release nogil;
        for (size_t i = 0; i < n && count < shown; ++i)
            if (bad(v[i]))
                found[count++] = v[i];
    }
    py::list out;
    for (size_t i = 0; i < count; ++i)
        out.append(py::float_(found[i]));
    return out;
}

/// True when `bad` picks some value; one pass that stops at the first.
template <class Bad> bool any_value(const FloatValues &values, Bad bad) {
    return !offending(values, bad, 1).empty();
}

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
    n_obs = c.ns("_infer_observation_count")(c.arg("kwargs"));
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
    if (py::object np = try_import("numpy")) {
        try {
            out.use(
                np.attr("asarray")(response, py::arg("dtype") = np.attr("float64")));
            return out;
        } catch (py::error_already_set &e) {
            if (!is_ordinary(e))
                throw;
        }
    }
    try {
        for (py::handle item : response)
            out.copy.push_back(as_double(steal(PyNumber_Float(item.ptr()))));
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        refuse_from(c,
                    message("could not interpret response when validating missing "
                            "'Ntrials'."),
                    e);
    }
    return out;
}

/// Without trials every observation must be a single trial: each finite value
/// 0 or 1 (missing and infinite values are not judged here).
void check_single_trials(const Call &c) {
    py::object response = c.ns("_extract_response_array")(c.arg("kwargs"));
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
    // A single count applies to every observation.
    py::object n_obs;
    if (values.size() != 1 && length_differs(c, values.size(), n_obs))
        refuse(c,
               message("'Ntrials' length ({}) must match number of observations ({}).")
                   .format(values.size(), n_obs));
    return py::none();
}

} // namespace

void register_exposure_checks(Table &t) {
    static const Exposure poisson{"poisson", ""};
    static const Exposure nbinomial{"nbinomial", " for nbinomial"};
    t.add(Def{
        .name = "enforce_poisson_exposure",
        .params = family_check_params(),
        .returns = "None",
        .body = [](Call &c) -> py::object {
            check_exposure(c, poisson);
            return py::none();
        },
    });
    t.add(Def{
        .name = "enforce_nbinomial_exposure",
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
        .name = "enforce_binomial_trials",
        .params = family_check_params(),
        .returns = "None",
        .body = enforce_binomial_trials,
    });
}

} // namespace travex::safety
