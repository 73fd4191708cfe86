#include "travex.hpp"

#include <structmember.h>

// Module-level functions are instances of one small callable type: it parses
// arguments from the function's declarative description (with the same texts
// a compiled-Python function would give), runs the C++ body with the module
// whose namespace it reads, and answers inspect.signature() from the same
// description.

namespace travex {

namespace {

// ---- parameter descriptions ------------------------------------------------

std::string strip(const std::string &s) {
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The declared type decides the entry test: exact str/dict/tuple, numbers
// converted, booleans by truth value, Optional[...] also lets None through.
void derive_check(Param &p) {
    std::string t = strip(p.annotation);
    if (starts_with(t, "Optional[") && t.back() == ']') {
        p.none_ok = true;
        t = strip(t.substr(9, t.size() - 10));
    } else if (t.size() > 7 && t.compare(t.size() - 7, 7, " | None") == 0) {
        p.none_ok = true;
        t = strip(t.substr(0, t.size() - 7));
    }
    if (t == "str")
        p.check = Check::Str;
    else if (t == "dict" || starts_with(t, "Dict[") || starts_with(t, "dict["))
        p.check = Check::Dict;
    else if (t == "tuple" || starts_with(t, "Tuple[") || starts_with(t, "tuple["))
        p.check = Check::Tuple;
    else if (t == "int")
        p.check = Check::Int;
    else if (t == "float")
        p.check = Check::Float;
    else if (t == "bool")
        p.check = p.none_ok ? Check::OptBool : Check::Bool;
    else
        p.check = Check::Any;
}

void derive_kind(Param &p) {
    if (starts_with(p.name, "**")) {
        p.kind = Kind::VarKw;
        p.name = p.name.substr(2);
    } else if (starts_with(p.name, "*")) {
        p.kind = Kind::VarPos;
        p.name = p.name.substr(1);
    }
}

} // namespace

Param::Param(std::string name_, std::string annotation_)
    : name(std::move(name_)), annotation(std::move(annotation_)) {
    derive_kind(*this);
    derive_check(*this);
}

Param::Param(std::string name_, std::string annotation_, py::object dflt_)
    : Param(std::move(name_), std::move(annotation_)) {
    dflt = std::move(dflt_);
}

namespace {

// ---- the callable type -----------------------------------------------------

struct FuncObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject *dict;
    Def *def;
    PyObject *mod;
    PyObject *signature; // built on first request
};

// Cython-compatible positional-count message.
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
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 d.name.c_str(), more_or_less, expected, expected == 1 ? "" : "s", found);
    throw py::error_already_set();
}

struct Shape {
    Py_ssize_t npos = 0, nreq = 0;
    Py_ssize_t varpos = -1, varkw = -1;
};

Shape shape_of(const Def &d) {
    Shape s;
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Param &p = d.params[i];
        if (p.kind == Kind::PosOrKw) {
            ++s.npos;
            if (!p.dflt)
                ++s.nreq;
        } else if (p.kind == Kind::VarPos) {
            s.varpos = static_cast<Py_ssize_t>(i);
        } else if (p.kind == Kind::VarKw) {
            s.varkw = static_cast<Py_ssize_t>(i);
        }
    }
    return s;
}

Py_ssize_t find_named(const Def &d, PyObject *key) {
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Param &p = d.params[i];
        if (p.kind != Kind::PosOrKw && p.kind != Kind::KwOnly)
            continue;
        if (PyUnicode_CompareWithASCIIString(key, p.name.c_str()) == 0)
            return static_cast<Py_ssize_t>(i);
    }
    return -1;
}

std::vector<py::object> bind(const Def &d, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames) {
    const Shape s = shape_of(d);
    const bool exact = s.nreq == s.npos && s.varpos < 0;
    if (d.params.empty()) { // compiled as a no-argument function
        if (nargs > 0) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)",
                         d.name.c_str(), nargs);
            throw py::error_already_set();
        }
        if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
            PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments",
                         d.name.c_str());
            throw py::error_already_set();
        }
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
    // Python functions do.
    py::dict extra;
    PyObject *bad_key = nullptr;
    bool bad_is_duplicate = false;
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t j = 0; j < nkw; ++j) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, j);
        PyObject *val = args[nargs + j];
        Py_ssize_t idx = find_named(d, key);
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
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                         d.name.c_str(), bad_key);
        else
            PyErr_Format(PyExc_TypeError, "%.200s() got an unexpected keyword argument '%U'",
                         d.name.c_str(), bad_key);
        throw py::error_already_set();
    }
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Param &p = d.params[i];
        if (p.kind == Kind::KwOnly && !v[i]) {
            if (!p.dflt) {
                PyErr_Format(PyExc_TypeError, "%s() needs keyword-only argument %s",
                             d.name.c_str(), p.name.c_str());
                throw py::error_already_set();
            }
            v[i] = p.dflt;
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
    case Check::List:
        return "list";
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
    case Check::List:
        return PyList_CheckExact(o);
    case Check::OptBool:
        return PyBool_Check(o);
    default:
        return true;
    }
}

// Numbers and truth values are converted first, then the exact-type tests
// run in parameter order.
void check_args(const Def &d, std::vector<py::object> &v) {
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Param &p = d.params[i];
        PyObject *o = v[i].ptr();
        if (p.none_ok && o == Py_None)
            continue;
        if (p.check == Check::Bool) {
            v[i] = py::bool_(truth(o));
        } else if (p.check == Check::Int || p.check == Check::Float) {
            bool is_int = p.check == Check::Int;
            if (is_int ? PyLong_CheckExact(o) : PyFloat_CheckExact(o))
                continue;
            if (!PyNumber_Check(o))
                raise(PyExc_TypeError, msg_arg_type(p.name, type_word(p.check), o));
            PyObject *r = is_int ? PyNumber_Long(o) : PyNumber_Float(o);
            if (!r)
                throw py::error_already_set();
            v[i] = py::reinterpret_steal<py::object>(r);
        }
    }
    for (size_t i = 0; i < d.params.size(); ++i) {
        const Param &p = d.params[i];
        PyObject *o = v[i].ptr();
        if (p.none_ok && o == Py_None)
            continue;
        if (!exact_type_ok(p.check, o))
            raise(PyExc_TypeError, msg_arg_type(p.name, type_word(p.check), o));
    }
}

PyObject *func_vectorcall(PyObject *self, PyObject *const *args, size_t nargsf,
                          PyObject *kwnames) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    try {
        Call c{py::reinterpret_borrow<py::module_>(f->mod),
               bind(*f->def, args, PyVectorcall_NARGS(nargsf), kwnames)};
        check_args(*f->def, c.a);
        py::object r = f->def->body(c);
        if (!r)
            Py_RETURN_NONE;
        return r.release().ptr();
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

void func_dealloc(PyObject *self) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    PyTypeObject *tp = Py_TYPE(self);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->mod);
    Py_CLEAR(f->signature);
    delete f->def;
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyObject *func_repr(PyObject *self) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    return PyUnicode_FromFormat("<function %s>", f->def->qualname.empty()
                                                     ? f->def->name.c_str()
                                                     : f->def->qualname.c_str());
}

py::object build_signature(const Def &d) {
    py::module_ inspect = py::module_::import("inspect");
    py::object P = inspect.attr("Parameter");
    py::object empty = inspect.attr("Parameter").attr("empty");
    py::list params;
    for (const Param &p : d.params) {
        const char *kind = p.kind == Kind::PosOrKw  ? "POSITIONAL_OR_KEYWORD"
                           : p.kind == Kind::KwOnly ? "KEYWORD_ONLY"
                           : p.kind == Kind::VarPos ? "VAR_POSITIONAL"
                                                    : "VAR_KEYWORD";
        py::object ann = p.annotation.empty() ? empty : py::object(py::str(p.annotation));
        py::object dflt = p.dflt ? p.dflt : empty;
        params.append(P(p.name, P.attr(kind), py::arg("default") = dflt,
                        py::arg("annotation") = ann));
    }
    py::object ret = d.returns.empty() ? empty : py::object(py::str(d.returns));
    return inspect.attr("Signature")(params, py::arg("return_annotation") = ret);
}

PyObject *func_get_signature(PyObject *self, void *) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    try {
        if (!f->signature)
            f->signature = build_signature(*f->def).release().ptr();
        Py_INCREF(f->signature);
        return f->signature;
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
}

PyGetSetDef func_getset[] = {
    {"__signature__", func_get_signature, nullptr, nullptr, nullptr},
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
    {Py_tp_getset, func_getset},
    {Py_tp_members, func_members},
    {0, nullptr},
};

PyType_Spec func_type_desc = {
    "travex.function",
    sizeof(FuncObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    func_slots,
};

PyTypeObject *func_type() {
    // One type per extension module; created on first use under the GIL.
    static PyTypeObject *tp = nullptr;
    if (!tp) {
        tp = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&func_type_desc));
        if (!tp)
            throw py::error_already_set();
    }
    return tp;
}

py::object annotations_of(const Def &d) {
    py::dict ann;
    for (const Param &p : d.params)
        if (!p.annotation.empty())
            ann[py::str(p.name)] = py::str(p.annotation);
    if (!d.returns.empty())
        ann["return"] = py::str(d.returns);
    return std::move(ann);
}

py::object defaults_of(const Def &d, bool kwonly) {
    if (kwonly) {
        py::dict kw;
        for (const Param &p : d.params)
            if (p.kind == Kind::KwOnly && p.dflt)
                kw[py::str(p.name)] = p.dflt;
        return kw.empty() ? py::none() : py::object(kw);
    }
    py::list pos;
    for (const Param &p : d.params)
        if (p.kind == Kind::PosOrKw && p.dflt)
            pos.append(p.dflt);
    return pos.empty() ? py::none() : py::object(py::tuple(pos));
}

} // namespace

py::object make_function(const py::module_ &mod, Def def) {
    PyTypeObject *tp = func_type();
    auto *f = PyObject_New(FuncObject, tp);
    if (!f)
        throw py::error_already_set();
    f->vectorcall = func_vectorcall;
    f->dict = nullptr;
    f->mod = nullptr;
    f->signature = nullptr;
    f->def = nullptr;
    py::object self = py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(f));
    f->def = new Def(std::move(def));
    f->mod = py::object(mod).release().ptr();
    f->dict = PyDict_New();
    if (!f->dict)
        throw py::error_already_set();

    const Def &d = *f->def;
    py::dict dict = py::reinterpret_borrow<py::dict>(f->dict);
    dict["__name__"] = py::str(d.name);
    dict["__qualname__"] = py::str(d.qualname.empty() ? d.name : d.qualname);
    dict["__module__"] = mod.attr("__name__");
    dict["__doc__"] = d.doc.empty() ? py::none() : py::object(py::str(d.doc));
    dict["__annotations__"] = annotations_of(d);
    dict["__defaults__"] = defaults_of(d, false);
    dict["__kwdefaults__"] = defaults_of(d, true);
    return self;
}

void define(py::module_ &mod, std::vector<Def> defs) {
    for (Def &d : defs) {
        std::string name = d.name;
        mod.attr(name.c_str()) = make_function(mod, std::move(d));
    }
}

// The function type is private to each extension module and cannot be
// instantiated from Python, so type, module and name identify the original.
bool is_own_function(const py::handle &obj, const py::module_ &mod, const char *name) {
    if (Py_TYPE(obj.ptr()) != func_type())
        return false;
    const auto *f = reinterpret_cast<const FuncObject *>(obj.ptr());
    return f->mod == mod.ptr() && f->def->qualname.empty() && f->def->name == name;
}

std::vector<Def> joined(std::vector<std::vector<Def>> groups) {
    std::vector<Def> all;
    for (std::vector<Def> &group : groups)
        for (Def &d : group)
            all.push_back(std::move(d));
    return all;
}

} // namespace travex
