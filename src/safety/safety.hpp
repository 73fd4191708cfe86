#pragma once
#include "travex.hpp"

namespace travex::safety {

// ---- errors.cpp: the refusal type and its messages -----------------------------

/// `SafetyError`, created once for the module named `module_name`.
py::object make_safety_error(const py::handle &module_name);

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

// ---- the functions, one description each, in the module's source order --------

Def is_truthy_def();
Def normalize_family_spec_def();
Def normalize_link_value_def();
Def enforce_allowed_family_def();
Def normalize_positive_sequence_def();
Def as_float_list_def();
Def coerce_length_def();
Def infer_observation_count_def();
Def get_response_object_def();
Def extract_response_array_def();

} // namespace travex::safety
