// Imports at start-up, binding what they give under the module's own names,
// and imports of optional libraries: a failed optional import is an absent
// library when the error may pass (errors.hpp states the rule).
#pragma once

#include "pybind.hpp"

#include <initializer_list>

namespace travex {

/// The module `name` imported now, or a null handle when that import fails
/// with an ordinary error of `type` (optional libraries are never cached).
py::object try_import(const char *name, PyObject *type = PyExc_Exception);

/// `import a, b, ...`: each module bound in `m` under its own name, in order.
void import_modules(py::module_ &m, std::initializer_list<const char *> names);
/// `from module import a, b, ...`: each bound in `m` under its own name, in
/// order.
void import_names(py::module_ &m, const char *module,
                  std::initializer_list<const char *> names);

/// One library of an optional group: the module `module`, or its attribute
/// `attr` when one is given, bound in the namespace as `name`.
struct OptionalLib {
    const char *module;
    const char *name;
    const char *attr = nullptr;
};

/// What an absent optional group leaves under its names.
enum class Absent { none, unbound };

/// Imports `libs` as one optional group, then binds each under its name in
/// `m`, in order, and then `flag` (when given) to whether the group imported.
/// When any of them fails with an ordinary exception the whole group is
/// absent: each name is bound to None, or left unbound. Returns whether the
/// group imported.
bool bind_optional(py::module_ &m, std::initializer_list<OptionalLib> libs,
                   const char *flag = nullptr, Absent absent = Absent::none);

} // namespace travex
