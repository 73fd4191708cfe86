// Imports at start-up and imports of optional libraries.
#include "travex.hpp"

namespace travex {

py::object try_import(const char *name, PyObject *type) {
    py::object mod;
    // If try_optional_of absorbs the import's failure, `mod` stays a null handle.
    try_optional_of(type, [&] { mod = py::module_::import(name); });
    return mod;
}

void import_modules(py::module_ &m, std::initializer_list<const char *> names) {
    for (const char *name : names)
        m.attr(name) = py::module_::import(name);
}

void import_names(py::module_ &m, const char *module,
                  std::initializer_list<const char *> names) {
    py::module_ from = py::module_::import(module);
    for (const char *name : names)
        m.attr(name) = from.attr(name);
}

bool bind_optional(py::module_ &m, std::initializer_list<OptionalLib> libs,
                   const char *flag, Absent absent) {
    std::vector<py::object> found;
    // The imports run in `libs` order. A failure part-way leaves `found` partial, and it is then
    // never read.
    const bool present = try_optional([&] {
        for (const OptionalLib &lib : libs) {
            py::object got = py::module_::import(lib.module);
            found.push_back(lib.attr ? got.attr(lib.attr) : got);
        }
    });
    // With Absent::unbound, a missing group leaves its names as they were. `i` advances only when
    // the group imported, so `found` lines up with `libs`.
    if (present || absent == Absent::none) {
        size_t i = 0;
        for (const OptionalLib &lib : libs)
            m.attr(lib.name) = present ? found[i++] : py::object(py::none());
    }
    // The flag is set whether or not the group imported.
    if (flag)
        m.attr(flag) = present;
    return present;
}

} // namespace travex
