// The _safety module's header: the registration of each topic file, and what
// several of them share: refusals and their messages (refusals.cpp; the
// SafetyError type itself is made in errors.cpp), and reading loosely typed
// user input, numbers included (inputs.cpp).
#pragma once
#include "travex.hpp"

#include "sym.hpp"

#include <functional>

namespace travex::safety {

// ---- registration: each topic file adds its functions and values ---------------

void register_errors(Table &t);         ///< SafetyError
void register_conversions(Table &t);    ///< flags, float lists, counts, the response
void register_families(Table &t);       ///< family names and the allowed-family check
void register_hyper_checks(Table &t);   ///< hyper entries, family hyperparameter priors
void register_control_checks(Table &t); ///< control, its compute block
void register_usage_checks(Table &t);   ///< scale and exposure by likelihood
void register_random_checks(Table &t);  ///< the random-effect block
void register_exposure_checks(Table &t); ///< exposure and trials values
void register_family_variant(Table &t);  ///< the family block: keys, values, links
void register_capture(Table &t);         ///< the entry point and its order of checks
void register_response_checks(Table &t); ///< response values per likelihood
void register_survival(Table &t);        ///< the survival response
void register_untested_args(Table &t);   ///< arguments not yet supported
void register_offsets_weights(Table &t); ///< offset and weights values

// ---- refusals.cpp: raising SafetyError and the texts of refusals ---------------

// Messages are Python text, never std::string: a user's name may hold a NUL or a
// lone surrogate, and the message must quote it whole.
/// "travex safety check: " + `rest`: the start of every refusal.
py::str message(const char *rest);
/// Raises the module's SafetyError (as bound now) with `msg`.
[[noreturn]] void refuse(const Call &c, const py::str &msg);
/// Raises the module's SafetyError with `msg` and the caught error as cause.
[[noreturn]] void refuse_from(const Call &c, const py::str &msg,
                              py::error_already_set &cause);
/// In a catch handler: refuses the error caught with the text `msg()` makes
/// then, that error as its cause, when it is ordinary (a C++ error counted as
/// the Python error it becomes); rethrows any other.
[[noreturn]] void refuse_caught(const Call &c, const std::function<py::str()> &msg);
/// Returns what `block` returns; an ordinary error it raises (C++ errors
/// counted as the common rule counts them) is refused with the text `msg()`
/// makes then, that error as its cause. Interrupts and exits reach the caller
/// as they are.
template <class Block>
auto refuse_on_error(const Call &c, const std::function<py::str()> &msg, Block &&block)
    -> decltype(block()) {
    try {
        return block();
    } catch (...) {
        refuse_caught(c, msg);
    }
}

py::str msg_not_numeric(const py::handle &name);
py::str msg_one_shot(const py::handle &name);
/// `n` numbers of trials for `n_obs` observations.
py::str msg_trials_length(size_t n, const py::handle &n_obs);
py::str msg_family_missing();
py::str msg_family_empty();
/// The refusal of `refused` names, listing the `allowed` ones.
py::str msg_unsupported_family(const py::handle &refused, const py::handle &allowed);
/// Refuses `block` when it holds keys outside `allowed`. `msg` names those
/// keys as {found} and may name the allowed ones as {allowed}, each listed.
void refuse_keys_outside(const Call &c, const py::handle &block, const py::set &allowed,
                         const char *msg);
/// Items as refusals list them: each one's text, sorted, joined by ", ". Keys
/// that are not text are listed by their text instead of failing the sort.
py::str listed(const py::handle &items);

// ---- inputs.cpp: reading loosely typed user input ------------------------------

/// `kwargs.get("model") or kwargs.get("formula")`.
py::object model_of(const py::dict &kwargs);
/// str or bytes, subclasses included.
bool is_text(const py::handle &obj);
/// Refuses `value`, called `name`, when it is an iterator (its `__iter__`
/// returns itself): reading it would leave it empty for the later checks of the
/// call and for the model files.
void refuse_one_shot(const Call &c, const py::handle &value, const char *name);
/// The form in which names and settings are compared: the value's text,
/// stripped and lower-cased.
py::object normal_form(const py::handle &value);
/// A set of the given texts.
py::set text_set(const std::vector<const char *> &items);
/// A list of the given texts, in their order.
py::list text_list(const std::vector<const char *> &items);
/// `control[name]` of the call, read when its "control" is a dict (subclasses
/// included); None when it is absent, false or of another type.
py::object control_entry(const py::dict &kwargs, const char *name);
/// A new plain dict with the items of `value`, a dict (subclasses included);
/// anything else is refused with `refusal`.
py::dict dict_copy(const Call &c, const py::handle &value, const char *refusal);
/// numpy.asarray(value), numpy imported now; a null handle when numpy is
/// missing or cannot read the value (an ordinary error; others propagate).
py::object try_asarray(const py::handle &value);
/// The likelihood names a check looks at: a tuple of `families`, or, when that
/// is None, of `_normalize_family_spec` of the call's "family".
py::object family_names(const Call &c);
/// `(kwargs, *, families=None)`: the parameters of every check that takes the
/// call's likelihoods as a keyword.
std::vector<Param> family_check_params();
/// True when one of `names` equals one of `wanted`.
bool has_any(const py::handle &names, const std::vector<const char *> &wanted);
/// True when some entry of `names`, in order, is in the set of `wanted`: an entry
/// that cannot be hashed, reached before a match, raises the interpreter's
/// TypeError.
bool has_member(const py::handle &names, const std::vector<const char *> &wanted);

// ---- numbers: float() and int() as the interpreter converts them, except that a
// complex number is refused everywhere: numpy's complex scalars would otherwise
// give their real part with only a warning.

/// A number that is complex and not real: Python's complex, and numpy's complex
/// scalars, which numpy registers with the numbers module.
bool is_complex_number(const py::handle &item);
/// float()'s TypeError for a complex number of `type`.
[[noreturn]] void raise_complex(PyTypeObject *type);
/// float(x) as a double for a number (not text): floats, ints and objects with
/// __float__ or __index__.
double number_as_double(const py::handle &x);
/// float(item) as a new float; text that spells a number is read.
py::object real_float(const py::handle &item);
/// int(item) as a new int, with int()'s TypeError for a complex number.
py::object real_int(const py::handle &item);
/// float(value) as a double; a failure is refused with `refusal`, the error as
/// its cause.
double float_or_refuse(const Call &c, const py::handle &value, const char *refusal);

} // namespace travex::safety
