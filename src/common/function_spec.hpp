// A function description as the function type uses it: each parameter's kind
// and entry test, parsed once. Shared by the function_*.cpp files only.
#pragma once

#include "function.hpp"

#include <string>
#include <vector>

namespace travex::detail {

enum class Kind { PosOrKw, KwOnly, VarPos, VarKw };

enum class Check { Any, Str, Dict, Tuple, Int, Float, Bool, OptBool };

/// A parameter as the parser uses it: the description's name without its
/// star prefix, its kind, and the entry test its annotation asks for.
struct Slot {
    Kind kind = Kind::PosOrKw;
    Check check = Check::Any;
    bool none_ok = false; ///< declared Optional[...] or "X | None"
};

/// A description with its parsed parameters; owned by one function object.
struct Spec {
    Def def;
    std::vector<Slot> slots;
};

/// The slot of parameter `p` of function `fn`; strips the star prefix from
/// `p.name`. An annotation text the parser does not know raises RuntimeError.
Slot slot_of(const std::string &fn, Param &p);

/// The call's arguments in parameter order, defaults filled in; the
/// interpreter's compiled-function texts for a call that does not fit.
std::vector<py::object> bind_args(const Spec &sp, PyObject *const *args,
                                  Py_ssize_t nargs, PyObject *kwnames);

/// Converts numbers and truth values, then runs the exact-type tests.
void check_args(const Spec &sp, std::vector<py::object> &v);

} // namespace travex::detail
