#include "safety.hpp"

namespace travex::safety {

namespace {

// Every refusal starts with this, so callers can tell the gate's messages apart.
constexpr const char *kPrefix = "travex safety check: ";

py::str prefixed(const char *rest) { return py::str(std::string(kPrefix) + rest); }

/// `SafetyError`, created once for the module named `module_name`.
py::object make_safety_error(const py::handle &module_name) {
    const std::string qualified = to_std(module_name) + ".SafetyError";
    return steal(PyErr_NewExceptionWithDoc(
        qualified.c_str(),
        "Raised when user input violates the temporary safety restrictions.",
        PyExc_RuntimeError, nullptr));
}

} // namespace

void register_errors(Table &t) {
    t.add("SafetyError", make_safety_error(t.module().attr("__name__")));
}

void refuse(const Call &c, const py::str &msg) {
    raise(c.ns("SafetyError").ptr(), msg);
}

void refuse_from(const Call &c, const py::str &msg, py::error_already_set &cause) {
    // As `raise SafetyError(msg) from cause`.
    raise_in_handler(c.ns("SafetyError"), msg, cause, true);
}

py::str msg_not_numeric(const py::handle &name) {
    return prefixed("could not interpret '{}' as numeric values.").format(name);
}

py::str msg_one_shot(const py::handle &name) {
    return prefixed("'{}' is a one-shot iterator and would be used up; pass a list, "
                    "tuple or array instead.")
        .format(name);
}

py::str msg_family_missing() {
    return prefixed("please pass the 'family' argument explicitly.");
}

py::str msg_family_empty() { return prefixed("'family' may not be empty."); }

py::str msg_unsupported_family(const py::handle &refused, const py::handle &allowed) {
    py::str sep(", ");
    return prefixed("unsupported family requested: {}. Only {} allowed.")
        .format(sep.attr("join")(refused), sep.attr("join")(allowed));
}

} // namespace travex::safety
