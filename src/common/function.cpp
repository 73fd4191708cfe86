#include "travex.hpp"

#include <structmember.h>

#include <algorithm>
#include <cctype>
#include <set>

// Module-level functions are instances of one small callable type: it parses
// arguments from the function's declarative description (with the same texts
// the interpreter's compiled functions give), runs the C++ body with the
// module whose namespace it reads, and answers inspect.signature(), help()
// and pickle from the same description.

namespace travex {

namespace {

// ---- what an annotation text means on entry ------------------------------------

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

std::string strip(const std::string &s) {
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The names an annotation text may use. A misspelt one would otherwise pass
// as "any type" without anybody noticing.
const std::set<std::string> &known_type_names() {
    static const std::set<std::string> names = {
        "Any",      "Callable", "Dict",         "Iterable",     "List",       "Mapping",
        "Optional", "Path",     "Sequence",     "Tuple",        "Union",      "None",
        "bool",     "bytes",    "dict",         "float",        "int",        "list",
        "object",   "str",      "tuple",        "np.ndarray",   "pd.DataFrame", "pd.Series",
        "sp.spmatrix", "os.PathLike", "SafetyError", "OmbaGraph", "...",
    };
    return names;
}

// Checks that `t` is a well-formed type expression over the known names:
// NAME, NAME[expr, ...], expr | expr.
class AnnotationParser {
  public:
    explicit AnnotationParser(const std::string &text) : s_(text) {}
    bool valid() {
        if (!expr())
            return false;
        skip();
        return i_ == s_.size();
    }

  private:
    void skip() {
        while (i_ < s_.size() && s_[i_] == ' ')
            ++i_;
    }
    bool eat(char ch) {
        skip();
        if (i_ < s_.size() && s_[i_] == ch) {
            ++i_;
            return true;
        }
        return false;
    }
    bool name() {
        skip();
        size_t b = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) ||
                                  s_[i_] == '_' || s_[i_] == '.'))
            ++i_;
        return i_ > b && known_type_names().count(s_.substr(b, i_ - b)) > 0;
    }
    bool term() {
        if (!name())
            return false;
        if (eat('[')) {
            if (eat(']'))
                return true; // Tuple[()]-like empty forms are not used; allow "X[]"
            do {
                if (!expr())
                    return false;
            } while (eat(','));
            return eat(']');
        }
        return true;
    }
    bool expr() {
        do {
            if (!term())
                return false;
        } while (eat('|'));
        return true;
    }
    const std::string &s_;
    size_t i_ = 0;
};

// The declared type decides the entry test: exact str/dict/tuple, numbers
// converted, booleans by truth value, Optional[...] also lets None through.
Slot slot_of(const std::string &fn, Param &p) {
    Slot s;
    if (p.name.rfind("**", 0) == 0) {
        s.kind = Kind::VarKw;
        p.name = p.name.substr(2);
    } else if (p.name.rfind("*", 0) == 0) {
        s.kind = Kind::VarPos;
        p.name = p.name.substr(1);
    } else if (p.kwonly) {
        s.kind = Kind::KwOnly;
    }
    std::string t = strip(p.annotation);
    if (t.empty())
        return s;
    if (!AnnotationParser(t).valid())
        raise(PyExc_RuntimeError, "travex: " + fn + "(): unknown annotation text '" +
                                      p.annotation + "' for parameter '" + p.name + "'");
    if (starts_with(t, "Optional[") && t.back() == ']') {
        s.none_ok = true;
        t = strip(t.substr(9, t.size() - 10));
    } else if (t.size() > 7 && t.compare(t.size() - 7, 7, " | None") == 0) {
        s.none_ok = true;
        t = strip(t.substr(0, t.size() - 7));
    }
    if (t == "str")
        s.check = Check::Str;
    else if (t == "dict" || starts_with(t, "Dict[") || starts_with(t, "dict["))
        s.check = Check::Dict;
    else if (t == "tuple" || starts_with(t, "Tuple[") || starts_with(t, "tuple["))
        s.check = Check::Tuple;
    else if (t == "int")
        s.check = Check::Int;
    else if (t == "float")
        s.check = Check::Float;
    else if (t == "bool")
        s.check = s.none_ok ? Check::OptBool : Check::Bool;
    return s;
}

// ---- the callable type -----------------------------------------------------

struct FuncObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject *dict;
    Spec *spec;
    PyObject *mod;
    PyObject *signature; // built on first request
};

// The interpreter's compiled-function text for a wrong positional count.
[[noreturn]] void raise_argtuple(const Def &d, bool exact, Py_ssize_t min, Py_ssize_t max,
                                 Py_ssize_t found) {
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
    raise_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 d.name.c_str(), more_or_less, expected, expected == 1 ? "" : "s", found);
}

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

std::vector<py::object> bind(const Spec &sp, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    const Def &d = sp.def;
    const Shape s = shape_of(sp);
    const bool exact = s.nreq == s.npos && s.varpos < 0;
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
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, j);
        PyObject *val = args[nargs + j];
        Py_ssize_t idx = find_named(sp, key);
        if (idx >= 0 && !v[idx]) {
            v[idx] = py::reinterpret_borrow<py::object>(val);
        } else if (idx < 0 && s.varkw >= 0) {
            extra[key] = val;
        } else if (!bad_key) {
            bad_key = key;
            bad_is_duplicate = idx >= 0;
        }
    }
    for (Py_ssize_t i = 0; i < s.npos; ++i) {
        if (!v[i]) {
            if (!d.params[i].dflt)
                raise_argtuple(d, exact, s.nreq, s.npos, i);
            v[i] = d.params[i].dflt;
        }
    }
    if (bad_key) {
        if (bad_is_duplicate)
            raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                         d.name.c_str(), bad_key);
        raise_format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%U'",
                     d.name.c_str(), bad_key);
    }
    for (size_t i = 0; i < d.params.size(); ++i) {
        if (sp.slots[i].kind == Kind::KwOnly && !v[i]) {
            if (!d.params[i].dflt)
                raise_format(PyExc_TypeError, "%s() needs keyword-only argument %s",
                             d.name.c_str(), d.params[i].name.c_str());
            v[i] = d.params[i].dflt;
        }
    }
    if (s.varkw >= 0)
        v[s.varkw] = std::move(extra);
    return v;
}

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

// Numbers and truth values are converted first, then the exact-type tests
// run in parameter order.
void check_args(const Spec &sp, std::vector<py::object> &v) {
    const Def &d = sp.def;
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Slot &s = sp.slots[i];
        PyObject *o = v[i].ptr();
        if (s.none_ok && o == Py_None)
            continue;
        if (s.check == Check::Bool) {
            v[i] = py::bool_(truth(o));
        } else if (s.check == Check::Int || s.check == Check::Float) {
            const bool is_int = s.check == Check::Int;
            if (is_int ? PyLong_CheckExact(o) : PyFloat_CheckExact(o))
                continue;
            if (!PyNumber_Check(o))
                raise(PyExc_TypeError, msg_arg_type(d.params[i].name, type_word(s.check), o));
            v[i] = steal(is_int ? PyNumber_Long(o) : PyNumber_Float(o));
        }
    }
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Slot &s = sp.slots[i];
        PyObject *o = v[i].ptr();
        if (s.none_ok && o == Py_None)
            continue;
        if (!exact_type_ok(s.check, o))
            raise(PyExc_TypeError, msg_arg_type(d.params[i].name, type_word(s.check), o));
    }
}

// A body either returns a result with no error pending or throws; anything
// else is a fault in the body, reported as the interpreter reports it for
// compiled functions.
PyObject *checked_result(const Def &d, py::object r) {
    try {
        if (!r) {
            if (PyErr_Occurred())
                return nullptr;
            raise(PyExc_SystemError, d.name + "() returned NULL without setting an exception");
        }
        if (PyErr_Occurred()) {
            r = py::object();
            py::error_already_set pending;
            raise_in_handler(type_object(*reinterpret_cast<PyTypeObject *>(PyExc_SystemError)),
                             py::str(d.name + "() returned a result with an exception set"),
                             pending, true);
        }
        return r.release().ptr();
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

PyObject *func_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf,
                          PyObject *kwnames) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    const Spec &sp = *f->spec;
    py::object r;
    try {
        std::vector<py::object> v = bind(sp, args, PyVectorcall_NARGS(nargsf), kwnames);
        check_args(sp, v);
        Call c(py::reinterpret_borrow<py::module_>(f->mod), sp.def, std::move(v));
        r = sp.def.body(c);
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
    return checked_result(sp.def, std::move(r));
}

void func_dealloc(PyObject *self) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    PyTypeObject *tp = Py_TYPE(self);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->mod);
    Py_CLEAR(f->signature);
    delete f->spec;
    tp->tp_free(self);
    Py_DECREF(tp);
}

const std::string &qualname_of(const Def &d) { return d.qualname.empty() ? d.name : d.qualname; }

PyObject *func_repr(PyObject *self) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    return PyUnicode_FromFormat("<function %s>", qualname_of(f->spec->def).c_str());
}

py::object build_signature(const Spec &sp) {
    py::module_ inspect = py::module_::import("inspect");
    py::object P = inspect.attr("Parameter");
    py::object empty = P.attr("empty");
    py::list params;
    for (size_t i = 0; i < sp.slots.size(); ++i) {
        const Param &p = sp.def.params[i];
        const Kind k = sp.slots[i].kind;
        const char *kind = k == Kind::PosOrKw  ? "POSITIONAL_OR_KEYWORD"
                           : k == Kind::KwOnly ? "KEYWORD_ONLY"
                           : k == Kind::VarPos ? "VAR_POSITIONAL"
                                               : "VAR_KEYWORD";
        py::object ann = p.annotation.empty() ? empty : py::object(py::str(p.annotation));
        py::object dflt = p.dflt ? p.dflt : empty;
        params.append(P(p.name, P.attr(kind), py::arg("default") = dflt,
                        py::arg("annotation") = ann));
    }
    py::object ret = sp.def.returns.empty() ? empty : py::object(py::str(sp.def.returns));
    return inspect.attr("Signature")(params, py::arg("return_annotation") = ret);
}

PyObject *func_get_signature(PyObject *self, void *) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    try {
        if (!f->signature)
            f->signature = build_signature(*f->spec).release().ptr();
        return Py_NewRef(f->signature);
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

// The module's namespace, as a Python function's globals: typing.get_type_hints
// resolves annotation texts such as "np.ndarray" in it.
PyObject *func_get_globals(PyObject *self, void *) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    return Py_NewRef(PyModule_GetDict(f->mod));
}

// Bound to an instance the way a Python function is, so the object is a
// method descriptor and inspect/pydoc treat it as a routine.
PyObject *func_descr_get(PyObject *self, PyObject *obj, PyObject *) {
    if (obj == nullptr || obj == Py_None)
        return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

// Pickled by reference, as module-level functions are: the module and the
// qualified name, looked up again on loading.
PyObject *func_reduce(PyObject *self, PyObject *) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    return PyUnicode_FromString(qualname_of(f->spec->def).c_str());
}

PyMethodDef func_methods[] = {
    {"__reduce__", func_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef func_getset[] = {
    {"__signature__", func_get_signature, nullptr, nullptr, nullptr},
    {"__globals__", func_get_globals, nullptr, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef func_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(FuncObject, dict), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FuncObject, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot func_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(func_dealloc)},
    {Py_tp_call, reinterpret_cast<void *>(PyVectorcall_Call)},
    {Py_tp_repr, reinterpret_cast<void *>(func_repr)},
    {Py_tp_descr_get, reinterpret_cast<void *>(func_descr_get)},
    {Py_tp_methods, func_methods},
    {Py_tp_getset, func_getset},
    {Py_tp_members, func_members},
    {0, nullptr},
};

PyType_Spec func_type_desc = {
    "travex.function",
    sizeof(FuncObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION |
        Py_TPFLAGS_METHOD_DESCRIPTOR,
    func_slots,
};

PyTypeObject *func_type() {
    // One type per extension module; created on first use under the GIL.
    static PyTypeObject *tp = nullptr;
    if (!tp)
        tp = reinterpret_cast<PyTypeObject *>(steal(PyType_FromSpec(&func_type_desc)).release().ptr());
    return tp;
}

py::object annotations_of(const Def &d) {
    py::dict ann;
    for (const Param &p : d.params)
        if (!p.annotation.empty())
            ann[py::str(p.name)] = py::str(p.annotation);
    if (!d.returns.empty())
        ann["return"] = py::str(d.returns);
    return ann;
}

py::object defaults_of(const Spec &sp, bool kwonly) {
    const Kind want = kwonly ? Kind::KwOnly : Kind::PosOrKw;
    py::list found;
    py::dict named;
    for (size_t i = 0; i < sp.slots.size(); ++i) {
        const Param &p = sp.def.params[i];
        if (sp.slots[i].kind != want || !p.dflt)
            continue;
        if (kwonly)
            named[py::str(p.name)] = p.dflt;
        else
            found.append(p.dflt);
    }
    if (kwonly)
        return named.empty() ? py::none() : py::object(named);
    return found.empty() ? py::none() : py::object(py::tuple(found));
}

[[noreturn]] void unknown_argument(const Def &d, std::string_view name) {
    raise(PyExc_SystemError,
          "travex: " + d.name + "() has no parameter '" + std::string(name) + "'");
}

// A body read an argument as a type its parameter does not guarantee.
[[noreturn]] void wrong_kind(const Def &d, std::string_view name, const char *what) {
    raise(PyExc_SystemError, "travex: " + d.name + "(): argument '" + std::string(name) +
                                 "' read as " + what + " but is not one");
}

} // namespace

// ---- arguments by name -----------------------------------------------------------

const py::object &Call::arg(std::string_view name) const {
    for (size_t i = 0; i < def_.params.size(); ++i)
        if (def_.params[i].name == name)
            return args_[i];
    unknown_argument(def_, name);
}

double Call::f64(std::string_view name) const {
    const double v = PyFloat_AsDouble(arg(name).ptr());
    if (v == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return v;
}

long long Call::i64(std::string_view name) const {
    const long long v = PyLong_AsLongLong(arg(name).ptr());
    if (v == -1 && PyErr_Occurred())
        throw py::error_already_set();
    return v;
}

bool Call::flag(std::string_view name) const { return truth(arg(name)); }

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

// ---- function objects ----------------------------------------------------------

py::object make_function(const py::module_ &mod, Def def) {
    auto spec = std::make_unique<Spec>();
    spec->def = std::move(def);
    for (Param &p : spec->def.params)
        spec->slots.push_back(slot_of(spec->def.name, p));

    PyTypeObject *tp = func_type();
    auto *f = PyObject_New(FuncObject, tp);
    if (!f)
        throw py::error_already_set();
    f->vectorcall = func_vectorcall;
    f->dict = nullptr;
    f->mod = nullptr;
    f->signature = nullptr;
    f->spec = nullptr;
    py::object self = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(f));
    f->spec = spec.release();
    f->mod = py::object(mod).release().ptr();
    f->dict = steal(PyDict_New()).release().ptr();

    const Spec &sp = *f->spec;
    const Def &d = sp.def;
    py::dict dict = py::reinterpret_borrow<py::dict>(f->dict);
    dict["__name__"] = py::str(d.name);
    dict["__qualname__"] = py::str(qualname_of(d));
    dict["__module__"] = mod.attr("__name__");
    dict["__doc__"] = d.doc.empty() ? py::none() : py::object(py::str(d.doc));
    dict["__annotations__"] = annotations_of(d);
    dict["__defaults__"] = defaults_of(sp, false);
    dict["__kwdefaults__"] = defaults_of(sp, true);
    return self;
}

// The function type is private to each extension module and cannot be
// instantiated from Python, so type, module and name identify the original.
bool is_own_function(const py::handle &obj, const py::module_ &mod, const char *name) {
    if (Py_TYPE(obj.ptr()) != func_type())
        return false;
    const auto *f = reinterpret_cast<const FuncObject *>(obj.ptr());
    const Def &d = f->spec->def;
    return f->mod == mod.ptr() && d.qualname.empty() && d.name == name;
}

// ---- registration -----------------------------------------------------------------

void Table::add(Def def) {
    std::string name = def.name;
    add(name, make_function(mod_, std::move(def)));
}

void Table::add(const std::string &name, py::object value) {
    for (const auto &e : entries_)
        if (e.first == name)
            raise(PyExc_RuntimeError, "travex: '" + name + "' is registered twice");
    entries_.emplace_back(name, std::move(value));
}

void Table::bind(const std::vector<std::string> &order) {
    std::set<std::string> listed;
    for (const std::string &name : order)
        if (!listed.insert(name).second)
            raise(PyExc_RuntimeError, "travex: '" + name + "' is listed twice");
    for (const auto &e : entries_)
        if (!listed.count(e.first))
            raise(PyExc_RuntimeError,
                  "travex: '" + e.first + "' is registered but not on the start-up list");
    for (const std::string &name : order) {
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const auto &e) { return e.first == name; });
        if (it == entries_.end())
            raise(PyExc_RuntimeError,
                  "travex: '" + name + "' is on the start-up list but not registered");
        mod_.attr(name.c_str()) = it->second;
    }
}

} // namespace travex

