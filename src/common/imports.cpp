// Imports of optional libraries.
#include "travex.hpp"

namespace travex {

bool try_optional(const std::function<void()> &block) {
    try {
        block();
        return true;
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        return false;
    }
}

py::object try_import(const char *name) {
    py::object mod;
    try_optional([&] { mod = py::module_::import(name); });
    return mod;
}

} // namespace travex
