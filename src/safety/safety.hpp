#pragma once
#include "travex.hpp"

namespace travex::safety {

// ---- registration: each topic file adds its functions and values ---------------

void register_errors(Table &t);      ///< SafetyError
void register_conversions(Table &t); ///< flags, float lists, counts, the response
void register_families(Table &t);    ///< family names and the allowed-family check

// ---- errors.cpp: the refusal type and its messages -----------------------------

// Messages are Python text, never std::string: a user's name may hold a NUL or a
// lone surrogate, and the message must quote it whole.
/// Raises the module's SafetyError (as bound now) with `msg`.
[[noreturn]] void refuse(const Call &c, const py::str &msg);
/// Raises the module's SafetyError with `msg` and the caught error as cause.
[[noreturn]] void refuse_from(const Call &c, const py::str &msg,
                              py::error_already_set &cause);

py::str msg_not_numeric(const py::handle &name);
py::str msg_one_shot(const py::handle &name);
py::str msg_family_missing();
py::str msg_family_empty();
/// The refusal of `refused` names, listing the `allowed` ones (both sorted lists).
py::str msg_unsupported_family(const py::handle &refused, const py::handle &allowed);

// ---- inputs.cpp: reading loosely typed user input ------------------------------

/// `obj.get(key)`, through the object's own method for dict subclasses.
py::object dict_get(const py::handle &obj, const char *key);
/// `kwargs.get("model") or kwargs.get("formula")`.
py::object model_of(const py::dict &kwargs);
/// str or bytes, subclasses included.
bool is_text(const py::handle &obj);
/// hasattr(): only AttributeError means "absent".
bool has_attr(const py::handle &obj, const char *name);
/// An iterator whose `__iter__` returns itself: reading it would use it up.
bool is_one_shot(const py::handle &obj);

} // namespace travex::safety
