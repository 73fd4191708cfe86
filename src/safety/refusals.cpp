// Refusals: raising SafetyError, and the texts of the refusals several checks
// share.
#include "safety.hpp"

namespace travex::safety {

namespace {

// Every refusal starts with this, so callers can tell the gate's messages apart.
constexpr const char *kPrefix = "travex safety check: ";

} // namespace

// Builds the prefix and `rest` as one std::string before turning it into Python text, so `rest`
// may carry format placeholders that callers fill afterwards with str.format.
py::str message(const char *rest) { return py::str(std::string(kPrefix) + rest); }

// SafetyError is looked up through the call's namespace on every refusal, so whatever the module
// binds to that name at the time is what gets raised.
void refuse(const Call &c, const py::str &msg) {
    raise(c.ns(sym::SafetyError).ptr(), msg);
}

void refuse_from(const Call &c, const py::str &msg, py::error_already_set &cause) {
    // As `raise SafetyError(msg) from cause`.
    raise_in_handler(c.ns(sym::SafetyError), msg, cause, true);
}

// Must run inside a catch handler. `msg` is called only once the caught error is known to be
// ordinary, so the refusal text is built only when it is used.
void refuse_caught(const Call &c, const std::function<py::str()> &msg) {
    py::error_already_set error = caught_as_python();
    if (!is_ordinary(error))
        throw error;
    refuse_from(c, msg(), error);
}

py::str msg_not_numeric(const py::handle &name) {
    return message("could not interpret '{}' as numeric values.").format(name);
}

py::str msg_one_shot(const py::handle &name) {
    return message("'{}' is a one-shot iterator and would be used up; pass a list, "
                   "tuple or array instead.")
        .format(name);
}

py::str msg_trials_length(size_t n, const py::handle &n_obs) {
    return message("'Ntrials' length ({}) must match number of observations ({}).")
        .format(n, n_obs);
}

py::str msg_family_missing() {
    return message("please pass the 'family' argument explicitly.");
}

py::str msg_family_empty() { return message("'family' may not be empty."); }

py::str msg_unsupported_family(const py::handle &refused, const py::handle &allowed) {
    return message("unsupported family requested: {}. Only {} allowed.")
        .format(listed(refused), listed(allowed));
}

void refuse_keys_outside(const Call &c, const py::handle &block, const py::set &allowed,
                         const char *msg) {
    py::list found;
    // Keys are collected in the block's iteration order; `listed` sorts them afterwards. An empty
    // block refuses nothing.
    for (py::handle key : block)
        if (!allowed.contains(key))
            found.append(key);
    if (!found.empty())
        refuse(c, message(msg).format(py::arg("found") = listed(found),
                                      py::arg("allowed") = listed(allowed)));
}

py::str listed(const py::handle &items) {
    py::list texts;
    // Each item becomes text before sorting, so mixed key types never meet in a comparison. For
    // example, "zeta", "alpha" gives "alpha, zeta".
    for (py::handle item : items)
        texts.append(as_text(item));
    return py::str(", ").attr("join")(sorted_list(texts));
}

} // namespace travex::safety
