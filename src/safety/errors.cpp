#include "safety.hpp"

namespace travex::safety {

namespace {

// Every refusal starts with this, so callers can tell the gate's messages apart.
constexpr const char *kPrefix = "travex safety check: ";

std::string prefixed(const std::string &rest) { return kPrefix + rest; }

} // namespace

py::object make_safety_error(const py::handle &module_name) {
    const std::string qualified = to_std(module_name) + ".SafetyError";
    PyObject *type = PyErr_NewExceptionWithDoc(
        qualified.c_str(),
        "Raised when user input violates the temporary safety restrictions.",
        PyExc_RuntimeError, nullptr);
    if (!type)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(type);
}

void refuse(const Call &c, const std::string &msg) {
    raise(c.ns("SafetyError").ptr(), msg);
}

void refuse_from(const Call &c, const std::string &msg, py::error_already_set &cause) {
    // The type is looked up before the cause is made pending again: no
    // attribute lookup may run with an error set.
    py::object type = c.ns("SafetyError");
    cause.restore();
    raise_from_current(type.ptr(), msg);
}

std::string msg_not_numeric(const py::handle &name) {
    return prefixed("could not interpret '" + to_std(name) + "' as numeric values.");
}

std::string msg_one_shot(const py::handle &name) {
    return prefixed(
        "'" + to_std(name) +
        "' is a one-shot iterator and would be used up; pass a list, tuple or "
        "array instead.");
}

std::string msg_family_missing() {
    return prefixed("please pass the 'family' argument explicitly.");
}

std::string msg_family_empty() { return prefixed("'family' may not be empty."); }

const char *msg_unsupported_family_template() {
    return "travex safety check: unsupported family requested: {}. Only {} allowed.";
}

} // namespace travex::safety
