// SafetyError, the type every refusal of the module raises.
#include "safety.hpp"

namespace travex::safety {

namespace {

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
    t.add(sym::SafetyError, make_safety_error(t.module().attr("__name__")));
}

} // namespace travex::safety
