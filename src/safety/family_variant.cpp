// `enforce_binomial_family_variant`: the keys, variant, hyperparameters,
// censoring value and link the family block may hold for the call's likelihoods.
#include "safety.hpp"

#include <cmath>
#include <vector>

namespace travex::safety {

namespace {

// ---- the likelihoods of the call ----------------------------------------------------

/// Which likelihoods the call names. The two binomial names share a flag, as do
/// the two loglogistic ones, except where the link sets tell them apart.
struct Flags {
    // A name can set more than one flag: "loglogisticsurv" sets loglogistic and loglogisticsurv,
    // and "xbinomial" sets only binomial.
    bool binomial, nbinomial, nbinomial2, betabinomial, beta, logistic, loglogistic,
        loglogistic_only, loglogisticsurv, weibull, weibullsurv, exponential,
        exponentialsurv, lognormal, lognormalsurv, sn, t, gaussian, poisson, gamma,
        gammasurv;
};

// Each flag is a membership test on the call's family names. Example: ["loglogistic"] sets
// loglogistic and loglogistic_only, while ["loglogisticsurv"] leaves loglogistic_only false. That
// difference is what lets the link table give each its own set.
Flags flags_of(const py::handle &names) {
    return {
        .binomial = has_any(names, {"binomial", "xbinomial"}),
        .nbinomial = has_any(names, {"nbinomial"}),
        .nbinomial2 = has_any(names, {"nbinomial2"}),
        .betabinomial = has_any(names, {"betabinomial"}),
        .beta = has_any(names, {"beta"}),
        .logistic = has_any(names, {"logistic"}),
        .loglogistic = has_any(names, {"loglogistic", "loglogisticsurv"}),
        .loglogistic_only = has_any(names, {"loglogistic"}),
        .loglogisticsurv = has_any(names, {"loglogisticsurv"}),
        .weibull = has_any(names, {"weibull"}),
        .weibullsurv = has_any(names, {"weibullsurv"}),
        .exponential = has_any(names, {"exponential"}),
        .exponentialsurv = has_any(names, {"exponentialsurv"}),
        .lognormal = has_any(names, {"lognormal"}),
        .lognormalsurv = has_any(names, {"lognormalsurv"}),
        .sn = has_any(names, {"sn"}),
        .t = has_any(names, {"t"}),
        .gaussian = has_any(names, {"gaussian"}),
        .poisson = has_any(names, {"poisson"}),
        .gamma = has_any(names, {"gamma"}),
        .gammasurv = has_any(names, {"gammasurv"}),
    };
}

using Flag = bool Flags::*;

// Walks the listed pointers-to-member and stops at the first flag that is set. An empty list gives
// false.
bool any_of(const Flags &f, std::initializer_list<Flag> which) {
    for (Flag flag : which)
        if (f.*flag)
            return true;
    return false;
}

/// Every likelihood the check knows; names outside them set no flag.
bool names_a_known_likelihood(const Flags &f) {
    // loglogistic_only and loglogisticsurv are left out because loglogistic already covers both. A
    // call that names only unknown families gets false here, and the check returns before reading
    // the block.
    return any_of(f, {&Flags::binomial, &Flags::betabinomial, &Flags::nbinomial,
                      &Flags::nbinomial2, &Flags::beta, &Flags::logistic,
                      &Flags::loglogistic, &Flags::weibull, &Flags::weibullsurv,
                      &Flags::exponential, &Flags::exponentialsurv, &Flags::lognormal,
                      &Flags::lognormalsurv, &Flags::sn, &Flags::t, &Flags::gaussian,
                      &Flags::poisson, &Flags::gamma, &Flags::gammasurv});
}

// ---- keys and values of the block ---------------------------------------------------

/// The keys the block may hold: the union over the call's likelihoods.
py::set allowed_keys(const Flags &f) {
    // Keys are added per feature, so the result is the union over all named likelihoods. Example:
    // ["poisson"] admits only "link", ["gamma"] admits "hyper", "link" and "control.link", and
    // ["binomial","beta"] admits "variant", "hyper", "beta.censor.value" and "link".
    py::set keys;
    if (any_of(f, {&Flags::binomial, &Flags::betabinomial, &Flags::nbinomial,
                   &Flags::nbinomial2, &Flags::loglogistic, &Flags::weibull,
                   &Flags::weibullsurv}))
        keys.add(py::str("variant"));
    if (any_of(f, {&Flags::nbinomial, &Flags::nbinomial2, &Flags::betabinomial,
                   &Flags::beta, &Flags::logistic, &Flags::weibull, &Flags::weibullsurv,
                   &Flags::lognormal, &Flags::lognormalsurv, &Flags::loglogistic,
                   &Flags::sn, &Flags::t, &Flags::gaussian, &Flags::gamma,
                   &Flags::gammasurv, &Flags::exponentialsurv}))
        keys.add(py::str("hyper"));
    if (f.beta)
        keys.add(py::str("beta.censor.value"));
    // Every known likelihood takes a link, and the check has returned already
    // when the call names none of them.
    keys.add(py::str("link"));
    if (any_of(f, {&Flags::gamma, &Flags::gammasurv, &Flags::weibull,
                   &Flags::weibullsurv, &Flags::nbinomial}))
        keys.add(py::str("control.link"));
    return keys;
}

// The value must convert through real_int; any failure becomes the integer refusal with the error
// attached. The allowed values depend on the whole call, not on one likelihood.
void check_variant(const Call &c, const Flags &f, const py::handle &block) {
    py::object value = dict_get(block, "variant");
    py::object variant = refuse_on_error(
        c,
        [] {
            return message("control['family']['variant'] must be an integer (0 or 1).");
        },
        [&] { return real_int(value); });
    py::list allowed;
    // nbinomial2 wins over everything else: a call naming nbinomial2 alongside binomial or
    // nbinomial accepts only 0.
    if (f.nbinomial2) {
        allowed.append(0);
    } else {
        allowed.append(0);
        allowed.append(1);
        // Only nbinomial adds 2. Example: ["binomial","nbinomial"] accepts 0, 1 and 2, while
        // ["binomial"] accepts 0 and 1.
        if (f.nbinomial)
            allowed.append(2);
    }
    if (!allowed.contains(variant))
        refuse(c, message("control['family']['variant'] must be one of {} for the "
                          "requested family.")
                      .format(allowed));
}

// A missing or None "hyper" passes. Only the container's type is checked here, not the entries
// inside it.
void check_hyper(const Call &c, const Flags &f, const py::handle &block) {
    py::object hyper = dict_get(block, "hyper");
    if (hyper.is_none())
        return;
    // nbinomial2 admits the key but not a value for it.
    if (!any_of(f, {&Flags::nbinomial, &Flags::betabinomial, &Flags::beta,
                    &Flags::logistic, &Flags::lognormal, &Flags::lognormalsurv,
                    &Flags::weibull, &Flags::weibullsurv, &Flags::loglogistic,
                    &Flags::sn, &Flags::t, &Flags::gaussian, &Flags::gamma,
                    &Flags::gammasurv, &Flags::exponentialsurv}))
        refuse(c, message("control['family']['hyper'] is only allowed for "
                          "gaussian/gamma/gammasurv/exponentialsurv/nbinomial/"
                          "betabinomial/beta/logistic/lognormal/lognormalsurv/weibull/"
                          "weibullsurv/loglogistic/loglogisticsurv/sn/t."));
    // A tuple is refused here even though its items could be dicts.
    if (!PyDict_Check(hyper.ptr()) && !PyList_Check(hyper.ptr()))
        refuse(c,
               message("control['family']['hyper'] must be a dict or list of dicts."));
}

// NaN is no censoring value: it is refused with the range message, as are the
// infinities.
void check_censor_value(const Call &c, const py::handle &block) {
    // None is treated the same as an absent key.
    py::object value = dict_get(block, "beta.censor.value");
    if (value.is_none())
        return;
    double censor;
    try {
        // real_float runs first, so a text such as "0.1" is judged by that conversion and not read
        // as a number by this code.
        censor = as_double(real_float(value));
    } catch (py::error_already_set &e) {
        // An int too large for a double is not a malformed value: its
        // OverflowError reaches the caller.
        if (!e.matches(PyExc_TypeError) && !e.matches(PyExc_ValueError))
            throw;
        refuse_from(
            c, message("control['family']['beta.censor.value'] must be a number."), e);
    }
    // The test is written as the negation of the in-range test so that NaN, for which both
    // comparisons are false, is refused. The bounds make 0 accepted and 0.5 refused.
    if (!(censor >= 0.0 && censor < 0.5))
        refuse(c, message("control['family']['beta.censor.value'] must be in [0, 0.5); "
                          "got {}.")
                      .format(py::float_(censor)));
}

// ---- link sets ----------------------------------------------------------------------

struct LinkSet {
    const char *likelihood; ///< the name the refusal shows
    // The flag that decides whether this set applies to the call.
    Flag gate;
    std::vector<const char *> links; ///< in code-point order, as the refusal lists them
};

// Tested in this order: the first set that lacks the link refuses it.
const std::vector<LinkSet> &link_sets() {
    // Built once, on first use, and shared by every later call.
    static const std::vector<LinkSet> table = {
        {"beta",
         &Flags::beta,
         {"cauchit", "ccloglog", "cloglog", "default", "loga", "logit", "loglog",
          "probit"}},
        {"exponential", &Flags::exponential, {"default", "log"}},
        {"exponentialsurv", &Flags::exponentialsurv, {"default", "log", "neglog"}},
        {"lognormal", &Flags::lognormal, {"default", "identity"}},
        {"lognormalsurv", &Flags::lognormalsurv, {"default", "identity"}},
        {"logistic", &Flags::logistic, {"default", "identity"}},
        {"sn", &Flags::sn, {"default", "identity"}},
        {"loglogistic", &Flags::loglogistic_only, {"default", "log", "neglog"}},
        {"loglogisticsurv", &Flags::loglogisticsurv, {"default", "log", "neglog"}},
        {"weibull", &Flags::weibull, {"default", "log", "neglog", "quantile"}},
        {"weibullsurv", &Flags::weibullsurv, {"default", "log", "neglog", "quantile"}},
        {"t", &Flags::t, {"default", "identity"}},
        {"gaussian",
         &Flags::gaussian,
         {"cauchit", "default", "identity", "log", "loga", "logit", "logoffset"}},
        {"poisson", &Flags::poisson, {"default", "log", "logoffset", "quantile"}},
        // xbinomial shares this set and its message.
        {"binomial",
         &Flags::binomial,
         {"cauchit", "ccloglog", "cgevit", "cloglog", "default", "gevit", "log", "loga",
          "logit", "logitoffset", "loglog", "powerlogit", "pquantile", "probit",
          "quantile", "robit", "sn", "sslogit"}},
        {"gamma", &Flags::gamma, {"default", "log", "quantile"}},
        {"nbinomial", &Flags::nbinomial, {"default", "log", "logoffset", "quantile"}},
        {"betabinomial",
         &Flags::betabinomial,
         {"cauchit", "ccloglog", "cloglog", "default", "loga", "logit", "loglog",
          "probit", "robit", "sn"}},
        {"gammasurv", &Flags::gammasurv, {"default", "log", "neglog", "quantile"}},
    };
    return table;
}

void check_links(const Call &c, const Flags &f, const py::handle &block) {
    // Every set whose flag is on must contain the link, so a call naming several likelihoods needs
    // a link that all of them accept. Example: ["gaussian","poisson"] with "identity" passes
    // gaussian's set, then is refused at poisson's set.
    for (const LinkSet &set : link_sets()) {
        if (!(f.*set.gate) || !block.contains("link"))
            continue;
        py::object link = dict_get(block, "link");
        if (link.is_none())
            continue;
        // A dict link without "model" normalises to None and is skipped, as is a link that is
        // None.
        py::object normal = c.ns(sym::_normalize_link_value)(link);
        if (normal.is_none())
            continue;
        py::list links = text_list(set.links);
        // The refusal quotes the caller's original link through as_text, not its normalised form.
        if (!links.contains(normal))
            refuse(c, message("control['family']['link'] for {} must be one of {}; got "
                              "'{}'.")
                          .format(set.likelihood, links, as_text(link)));
    }
}

// ---- the check ----------------------------------------------------------------------

py::object enforce_binomial_family_variant(Call &c) {
    // Unknown-only calls and calls without a family block pass untouched. Beyond that, the order
    // is fixed: the block type, then unknown keys, then each value check. Any key not admitted for
    // these likelihoods is therefore refused before a value is looked at.
    const Flags f = flags_of(family_names(c));
    if (!names_a_known_likelihood(f))
        return py::none();
    py::object block = control_entry(c.dict("kwargs"), "family");
    if (block.is_none())
        return py::none();
    if (!PyDict_Check(block.ptr()))
        refuse(c, message("control['family'] must be a dict when specifying family "
                          "options."));
    refuse_keys_outside(c, block.attr("keys")(), allowed_keys(f),
                        "control['family'] only accepts {allowed} for these "
                        "likelihoods: {found}.");
    if (block.contains("variant"))
        check_variant(c, f, block);
    check_hyper(c, f, block);
    // allowed_keys admits "beta.censor.value" only with beta, so the flag test repeats that rule
    // and reads the value only for beta calls.
    if (f.beta && block.contains("beta.censor.value"))
        check_censor_value(c, block);
    check_links(c, f, block);
    return py::none();
}

} // namespace

// Takes the shared family-check parameters, so it is called like the other enforce_* checks.
void register_family_variant(Table &t) {
    t.add(Def{
        .name = sym::enforce_binomial_family_variant,
        .params = family_check_params(),
        .returns = "None",
        .body = enforce_binomial_family_variant,
    });
}

} // namespace travex::safety
