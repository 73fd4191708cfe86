// The response values each likelihood supports.
#include "float_values.hpp"

#include <cstdint>

namespace travex::safety {

namespace {

// ---- what each likelihood asks of its response values ---------------------------

enum class Rule {
    positive, ///< finite and above zero (gamma, exponential, ...)
    count,    ///< finite whole numbers of at least zero (poisson, binomial, ...)
    finite,   ///< no infinity (gaussian, logistic, ...)
};

/// One response check: its name, the likelihoods that select it, the word its
/// messages use for them, and its rule.
struct Support {
    const char *name;
    std::vector<const char *> families;
    const char *word;
    Rule rule;
    const char *doc;
    /// The array path quotes the values as numpy prints an array ([-2. -1.]).
    bool array_text = false;
    /// Counts may not exceed the call's Ntrials.
    bool trials = false;
    /// The likelihoods are a set that each name is looked up in (so a name that
    /// cannot be hashed is an error), not names each compared for equality.
    bool family_set = false;
};

py::str msg_unreadable(const char *word) {
    return message("could not interpret response values for {} likelihood.")
        .format(word);
}

/// The refusal for `values`, quoted after the rule's words.
py::str msg_invalid(const Support &s, bool names_trials, const py::str &values) {
    const char *rule = "";
    switch (s.rule) {
    case Rule::positive:
        rule = "strictly positive response values";
        break;
    case Rule::count:
        rule = names_trials
                   ? "non-negative integer response values not exceeding Ntrials"
                   : "non-negative integer response values";
        break;
    case Rule::finite:
        rule = "finite response values (no Inf)";
        break;
    }
    return message("{} likelihood requires {}; found invalid entries (showing up to "
                   "5): {}")
        .format(s.word, rule, values);
}

/// Farther than 1e-10 from the nearest whole number. NaN and the infinities
/// are not (other tests judge them); from 2^52 up every double is whole.
bool off_whole(double v) {
    const double a = std::fabs(v);
    if (!(a < 0x1p52))
        return false;
    // Both differences are exact: a minus its integer part, and one minus a
    // fraction of at least one half.
    const double frac = a - static_cast<double>(static_cast<int64_t>(a));
    return std::min(frac, 1.0 - frac) > 1e-10;
}

/// Not a count: negative, infinite or fractional. NaN (missing) is none of these.
bool not_count(double v) { return v < 0.0 || std::isinf(v) || off_whole(v); }

/// The counts that are not counts or exceed their number of trials: one number
/// for every observation, or one per value of the response.
py::list counts_over_trials(const Call &c, const FloatValues &values,
                            const py::object &ntrials) {
    FloatValues trials = float_values(c, "Ntrials", ntrials);
    // Trials that cannot be matched with the responses leave the bound unchecked:
    // refused rather than skipped.
    if (trials.size() != 1 && trials.size() != values.size())
        refuse(c, msg_trials_length(trials.size(), py::int_(values.size())));
    const double *t = trials.data();
    const size_t step = trials.size() == 1 ? 0 : 1;
    // A NaN number of trials compares false and lets its count pass.
    return offending(values, [t, step](double v, size_t i) {
        return not_count(v) || v > t[i * step];
    });
}

void check_support(Call &c, const Support &s) {
    const py::object names = family_names(c);
    if (!(s.family_set ? has_member(names, s.families) : has_any(names, s.families)))
        return;
    const py::dict kwargs = c.dict("kwargs");
    py::object response = c.ns(sym::_extract_response_array)(kwargs);
    if (response.is_none())
        return;
    py::object ntrials = s.trials ? dict_get(kwargs, "Ntrials") : py::none();
    FloatValues values;
    const bool by_numpy = read_floats(c, response, values, msg_unreadable(s.word));
    // NaN marks a missing observation: never judged, never quoted.
    if (!any_present(values))
        return;
    py::list bad;
    switch (s.rule) {
    case Rule::positive:
        bad = offending(values, [](double v) { return v <= 0.0 || std::isinf(v); });
        break;
    case Rule::count:
        bad = ntrials.is_none() ? offending(values, not_count)
                                : counts_over_trials(c, values, ntrials);
        break;
    case Rule::finite:
        bad = offending(values, [](double v) { return std::isinf(v); });
        break;
    }
    if (bad.empty())
        return;
    // The binomial refusal names Ntrials whenever numpy read the response or
    // trials were compared.
    const bool names_trials = s.trials && (by_numpy || !ntrials.is_none());
    const py::str text = s.array_text && by_numpy ? array_text(bad) : str_of(bad);
    refuse(c, msg_invalid(s, names_trials, text));
}

// ---- beta -----------------------------------------------------------------------

/// "beta.censor.value" given in control['family'] (any value but None, 0
/// included) admits 0 and 1 themselves.
bool beta_censored(const py::dict &kwargs) {
    py::object block = control_entry(kwargs, "family");
    return PyDict_Check(block.ptr()) && !dict_get(block, "beta.censor.value").is_none();
}

py::object enforce_beta_support(Call &c) {
    if (!has_any(family_names(c), {"beta"}))
        return py::none();
    const py::dict kwargs = c.dict("kwargs");
    const bool censored = beta_censored(kwargs);
    py::object response = c.ns(sym::_extract_response_array)(kwargs);
    if (response.is_none())
        return py::none();
    FloatValues values;
    // With numpy present its reading decides: what it cannot read is refused.
    const bool by_numpy =
        read_floats(c, response, values, msg_unreadable("beta"), true);
    if (!any_present(values))
        return py::none();
    py::list bad =
        censored ? offending(values, [](double v) { return v < 0.0 || v > 1.0; })
                 : offending(values, [](double v) { return v <= 0.0 || v >= 1.0; });
    if (bad.empty())
        return py::none();
    refuse(c,
           message("beta likelihood requires response values in {} when censoring "
                   "{}; found invalid values (showing up to 5): {}")
               .format(censored ? "[0,1]" : "(0,1)", censored ? "enabled" : "disabled",
                       by_numpy ? array_text(bad) : str_of(bad)));
}

// ---- the checks -----------------------------------------------------------------

const std::vector<Support> &supports() {
    static const std::vector<Support> all = {
        {.name = sym::enforce_gamma_support,
         .families = {"gamma"},
         .word = "gamma",
         .rule = Rule::positive,
         .doc = "Validate that gamma response values are strictly positive (NaN "
                "allowed as missing data).",
         .array_text = true},
        {.name = sym::enforce_poisson_support,
         .families = {"poisson"},
         .word = "poisson",
         .rule = Rule::count,
         .doc = "Validate that Poisson response values are non-negative integers (NaN "
                "allowed as missing data)."},
        {.name = sym::enforce_nbinomial_support,
         .families = {"nbinomial", "nbinomial2"},
         .word = "nbinomial",
         .rule = Rule::count,
         .doc = "Validate that negative binomial response values are non-negative "
                "integers (NaN allowed as missing data).",
         .family_set = true},
        {.name = sym::enforce_binomial_support,
         .families = {"binomial", "xbinomial", "betabinomial"},
         .word = "binomial",
         .rule = Rule::count,
         .doc = "Validate that binomial response values are in valid range [0, "
                "Ntrials] (NaN allowed as missing data).",
         .trials = true,
         .family_set = true},
        {.name = sym::enforce_exponential_support,
         .families = {"exponential"},
         .word = "exponential",
         .rule = Rule::positive,
         .doc = "Validate that exponential response values are strictly positive (NaN "
                "allowed as missing data)."},
        {.name = sym::enforce_lognormal_support,
         .families = {"lognormal"},
         .word = "lognormal",
         .rule = Rule::positive,
         .doc = "Validate that lognormal response values are strictly positive (NaN "
                "allowed as missing data)."},
        {.name = sym::enforce_weibull_support,
         .families = {"weibull"},
         .word = "weibull",
         .rule = Rule::positive,
         .doc = "Validate that weibull response values are strictly positive (NaN "
                "allowed as missing data)."},
        {.name = sym::enforce_loglogistic_support,
         .families = {"loglogistic"},
         .word = "loglogistic",
         .rule = Rule::positive,
         .doc = "Validate that loglogistic response values are strictly positive (NaN "
                "allowed as missing data)."},
        {.name = sym::enforce_gaussian_support,
         .families = {"gaussian"},
         .word = "gaussian",
         .rule = Rule::finite,
         .doc = "Validate that gaussian response values have no Inf (NaN allowed as "
                "missing data)."},
        {.name = sym::enforce_logistic_support,
         .families = {"logistic"},
         .word = "logistic",
         .rule = Rule::finite,
         .doc = "Validate that logistic response values have no Inf (NaN allowed as "
                "missing data)."},
        {.name = sym::enforce_t_support,
         .families = {"t"},
         .word = "student-t",
         .rule = Rule::finite,
         .doc = "Validate that student-t response values have no Inf (NaN allowed as "
                "missing data)."},
        {.name = sym::enforce_sn_support,
         .families = {"sn"},
         .word = "skew-normal",
         .rule = Rule::finite,
         .doc = "Validate that skew-normal response values have no Inf (NaN allowed as "
                "missing data)."},
    };
    return all;
}

} // namespace

void register_response_checks(Table &t) {
    for (const Support &s : supports())
        t.add(Def{
            .name = s.name,
            .params = family_check_params(),
            .returns = "None",
            .doc = s.doc,
            .body = [&s](Call &c) -> py::object {
                check_support(c, s);
                return py::none();
            },
        });
    t.add(Def{
        .name = sym::enforce_beta_support,
        .params = family_check_params(),
        .returns = "None",
        .doc = "Validate that beta response values are in valid range (NaN allowed as "
               "missing data).",
        .body = enforce_beta_support,
    });
}

} // namespace travex::safety
