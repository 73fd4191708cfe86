// Arguments of a call: bound to parameters as compiled functions bind them,
// converted and checked on entry, and read by name in the body.
#include "travex.hpp"

#include "function_spec.hpp"

#include <algorithm>

namespace travex::detail {

namespace {

// The interpreter's compiled-function text for a wrong positional count.
[[noreturn]] void raise_argtuple(const Def &d, bool exact, Py_ssize_t min,
                                 Py_ssize_t max, Py_ssize_t found) {
    // A count below `min` reports `min` as "at least", otherwise `max` as "at most", and `exact`
    // overrides both words. Example: for (a, b=1), npos 2 and nreq 1, a call with 3 positionals
    // reports "takes at most 2 positional arguments (3 given)". The missing-positional loop passes
    // the index of the first unfilled parameter as `found`.
    const char *more_or_less;
    Py_ssize_t expected;
    if (found < min) {
        expected = min;
        more_or_less = "at least";
    } else {
        expected = max;
        more_or_less = "at most";
    }
    if (exact)
        more_or_less = "exactly";
    raise_format(
        PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
        d.name.c_str(), more_or_less, expected, expected == 1 ? "" : "s", found);
}

// `npos` counts the positional-or-keyword parameters and `nreq` those of them with no default;
// `varpos` and `varkw` are the slot indexes of *args and **kwargs, or -1 when there is none.
struct Shape {
    Py_ssize_t npos = 0, nreq = 0;
    Py_ssize_t varpos = -1, varkw = -1;
};

Shape shape_of(const Spec &sp) {
    Shape s;
    for (size_t i = 0; i < sp.slots.size(); ++i) {
        const Kind k = sp.slots[i].kind;
        if (k == Kind::PosOrKw) {
            ++s.npos;
            // A null default handle marks a required parameter.
            if (!sp.def.params[i].dflt)
                ++s.nreq;
        } else if (k == Kind::VarPos) {
            s.varpos = static_cast<Py_ssize_t>(i);
        } else if (k == Kind::VarKw) {
            s.varkw = static_cast<Py_ssize_t>(i);
        }
    }
    return s;
}

// Only positional-or-keyword and keyword-only slots can be named by a keyword, so the bare names
// of *args and **kwargs never match here. Returns the first matching index, or -1.
Py_ssize_t find_named(const Spec &sp, PyObject *key) {
    for (size_t i = 0; i < sp.slots.size(); ++i) {
        const Kind k = sp.slots[i].kind;
        if (k != Kind::PosOrKw && k != Kind::KwOnly)
            continue;
        if (PyUnicode_CompareWithASCIIString(key, sp.def.params[i].name.c_str()) == 0)
            return static_cast<Py_ssize_t>(i);
    }
    return -1;
}

// The default case covers Bool and OptBool. Any never reaches an error message, because neither of
// its tests can fail.
const char *type_word(Check c) {
    switch (c) {
    case Check::Str:
        return "str";
    case Check::Dict:
        return "dict";
    case Check::Tuple:
        return "tuple";
    case Check::Int:
        return "int";
    case Check::Float:
        return "float";
    default:
        return "bool";
    }
}

// Subclasses of str, dict and tuple are refused. Int, Float, Bool and Any pass here because
// check_args has already converted those values in its first pass.
bool exact_type_ok(Check c, PyObject *o) {
    switch (c) {
    case Check::Str:
        return PyUnicode_CheckExact(o);
    case Check::Dict:
        return PyDict_CheckExact(o);
    case Check::Tuple:
        return PyTuple_CheckExact(o);
    case Check::OptBool:
        return PyBool_Check(o);
    default:
        return true;
    }
}

} // namespace

// Every slot starts as a null handle, and a null slot means "not yet given". The keyword loop
// relies on this to tell a free parameter from one that already has a value.
std::vector<py::object> bind_args(const Spec &sp, PyObject *const *args,
                                  Py_ssize_t nargs, PyObject *kwnames) {
    const Def &d = sp.def;
    const Shape s = shape_of(sp);
    const bool exact = s.nreq == s.npos && s.varpos < 0;
    // A description with no parameters rejects any positional or keyword argument with the
    // interpreter's own texts for a no-argument function.
    if (d.params.empty()) { // compiled as a no-argument function
        if (nargs > 0)
            raise_format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)",
                         d.name.c_str(), nargs);
        if (kwnames && PyTuple_GET_SIZE(kwnames) > 0)
            raise_format(PyExc_TypeError, "%.200s() takes no keyword arguments",
                         d.name.c_str());
        return {};
    }
    if (nargs > s.npos && s.varpos < 0)
        raise_argtuple(d, exact, s.nreq, s.npos, nargs);

    std::vector<py::object> v(d.params.size());
    // Positionals fill slots 0 to ntaken-1 in order. Any surplus goes into the *args tuple, which
    // is empty when there is none.
    const Py_ssize_t ntaken = std::min(nargs, s.npos);
    for (Py_ssize_t i = 0; i < ntaken; ++i)
        v[i] = py::reinterpret_borrow<py::object>(args[i]);
    if (s.varpos >= 0) {
        py::tuple rest(nargs - ntaken);
        for (Py_ssize_t i = ntaken; i < nargs; ++i)
            rest[i - ntaken] = py::reinterpret_borrow<py::object>(args[i]);
        v[s.varpos] = std::move(rest);
    }

    // Keywords that name a free parameter are taken first; duplicates and
    // unknown names are reported after the missing positionals, as compiled
    // functions do.
    py::dict extra;
    PyObject *bad_key = nullptr;
    bool bad_is_duplicate = false;
    // In a vectorcall, the keyword values follow the positional values in `args`, so keyword j's
    // value is at `nargs + j`.
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, j);
        PyObject *val = args[nargs + j];
        Py_ssize_t idx = find_named(sp, key);
        // Only the first bad keyword is kept. It counts as a duplicate when it names a parameter
        // that is already filled. Example: f(a, b) called as f(1, a=2) reports "got multiple
        // values for keyword argument 'a'".
        if (idx >= 0 && !v[idx]) {
            v[idx] = py::reinterpret_borrow<py::object>(val);
        } else if (idx < 0 && s.varkw >= 0) {
            extra[key] = val;
        } else if (!bad_key) {
            bad_key = key;
            bad_is_duplicate = idx >= 0;
        }
    }
    // A missing required positional is reported before any bad keyword, with `found` set to the
    // index of the first gap.
    for (Py_ssize_t i = 0; i < s.npos; ++i) {
        if (!v[i]) {
            if (!d.params[i].dflt)
                raise_argtuple(d, exact, s.nreq, s.npos, i);
            v[i] = d.params[i].dflt;
        }
    }
    if (bad_key) {
        if (bad_is_duplicate)
            raise_format(PyExc_TypeError,
                         "%s() got multiple values for keyword argument '%U'",
                         d.name.c_str(), bad_key);
        raise_format(PyExc_TypeError,
                     "%.200s() got an unexpected keyword argument '%U'", d.name.c_str(),
                     bad_key);
    }
    for (size_t i = 0; i < d.params.size(); ++i) {
        if (sp.slots[i].kind == Kind::KwOnly && !v[i]) {
            if (!d.params[i].dflt)
                raise_format(PyExc_TypeError, "%s() needs keyword-only argument %s",
                             d.name.c_str(), d.params[i].name.c_str());
            v[i] = d.params[i].dflt;
        }
    }
    // **kwargs always gets a dict, empty when no keyword was left over.
    if (s.varkw >= 0)
        v[s.varkw] = std::move(extra);
    return v;
}

// Numbers and truth values are converted first, then the exact-type tests
// run in parameter order.
void check_args(const Spec &sp, std::vector<py::object> &v) {
    // The first pass converts values in place. For example, True passed to an int parameter fails
    // PyLong_CheckExact, because bool is a subclass, so it is passed through int_of. A value that
    // is not a number raises TypeError.
    const Def &d = sp.def;
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Slot &s = sp.slots[i];
        PyObject *o = v[i].ptr();
        // None passes both passes untouched for Optional[...] or "X | None" parameters.
        if (s.none_ok && o == Py_None)
            continue;
        if (s.check == Check::Bool) {
            v[i] = py::bool_(truth(o));
        } else if (s.check == Check::Int || s.check == Check::Float) {
            const bool is_int = s.check == Check::Int;
            if (is_int ? PyLong_CheckExact(o) : PyFloat_CheckExact(o))
                continue;
            if (!PyNumber_Check(o))
                raise(PyExc_TypeError,
                      msg_arg_type(d.params[i].name, type_word(s.check), o));
            v[i] = is_int ? int_of(v[i]) : float_of(v[i]);
        }
    }
    // The exact-type tests run only after every conversion, so a value already replaced by int_of,
    // float_of or py::bool_ is tested in its new form.
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Slot &s = sp.slots[i];
        PyObject *o = v[i].ptr();
        if (s.none_ok && o == Py_None)
            continue;
        if (!exact_type_ok(s.check, o))
            raise(PyExc_TypeError,
                  msg_arg_type(d.params[i].name, type_word(s.check), o));
    }
}

} // namespace travex::detail

namespace travex {

namespace {

[[noreturn]] void unknown_argument(const Def &d, std::string_view name) {
    raise(PyExc_SystemError,
          "travex: " + d.name + "() has no parameter '" + std::string(name) + "'");
}

// A body read an argument as a type its parameter does not guarantee.
[[noreturn]] void wrong_kind(const Def &d, std::string_view name, const char *what) {
    raise(PyExc_SystemError, "travex: " + d.name + "(): argument '" +
                                 std::string(name) + "' read as " + what +
                                 " but is not one");
}

} // namespace

// ---- arguments by name -----------------------------------------------------------

const py::object &Call::arg(std::string_view name) const {
    // This is a linear scan by name, with star prefixes already stripped by slot_of. `args_` is in
    // parameter order, as bind_args returns it.
    for (size_t i = 0; i < def_.params.size(); ++i)
        if (def_.params[i].name == name)
            return args_[i];
    unknown_argument(def_, name);
}

// On a repeated held name, the first entry wins.
const py::object &Call::held(std::string_view name) const {
    for (const auto &[held_name, value] : def_.held)
        if (held_name == name)
            return value;
    raise(PyExc_SystemError,
          "travex: " + def_.name + "() holds no object '" + std::string(name) + "'");
}

// -1.0 is also a valid result, so only a pending Python error marks a failure. It is rethrown as
// error_already_set so the interpreter sees that error.
double Call::f64(std::string_view name) const {
    const double v = PyFloat_AsDouble(arg(name).ptr());
    if (v == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return v;
}

// -1 is ambiguous here too. PyLong_AsLongLong leaves OverflowError pending for values outside long
// long.
long long Call::i64(std::string_view name) const {
    const long long v = PyLong_AsLongLong(arg(name).ptr());
    if (v == -1 && PyErr_Occurred())
        throw py::error_already_set();
    return v;
}

bool Call::flag(std::string_view name) const { return truth(arg(name)); }

// PyUnicode_Check accepts subclasses, and None fails it. Reading a Optional[str] parameter that
// holds None is therefore a SystemError.
py::str Call::str(std::string_view name) const {
    const py::object &o = arg(name);
    if (!PyUnicode_Check(o.ptr()))
        wrong_kind(def_, name, "str");
    return py::reinterpret_borrow<py::str>(o);
}

py::dict Call::dict(std::string_view name) const {
    const py::object &o = arg(name);
    if (!PyDict_Check(o.ptr()))
        wrong_kind(def_, name, "dict");
    return py::reinterpret_borrow<py::dict>(o);
}

} // namespace travex
