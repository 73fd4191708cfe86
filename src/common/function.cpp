// The callable type of module-level functions, and the function objects made
// from descriptions.
#include "travex.hpp"

#include "function_spec.hpp"

#include <structmember.h>

#include <utility>

// Module-level functions are instances of one small callable type: it parses
// arguments from the function's declarative description (with the same texts
// the interpreter's compiled functions give), runs the C++ body with the
// module whose namespace it reads, and answers inspect.signature(), help()
// and pickle from the same description.

namespace travex {

using detail::Kind;
using detail::Spec;

namespace {

// Every Python object a function object holds is in these fields or in its
// description (the parameters' defaults, `Def::held`): `func_traverse` shows
// them all to the garbage collector.
struct FuncObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    PyObject *dict;
    Spec *spec;
    PyObject *mod;       // null once the collector has cleared the object
    PyObject *signature; // built on first request
};

// A body either returns a result with no error pending or throws; anything
// else is a fault in the body, reported as the interpreter reports it for
// compiled functions.
PyObject *checked_result(const Def &d, py::object r) {
    try {
        if (!r) {
            if (PyErr_Occurred())
                return nullptr;
            raise(PyExc_SystemError,
                  d.name + "() returned NULL without setting an exception");
        }
        if (PyErr_Occurred()) {
            r = py::object();
            py::error_already_set pending;
            raise_in_handler(
                type_object(*reinterpret_cast<PyTypeObject *>(PyExc_SystemError)),
                py::str(d.name + "() returned a result with an exception set"), pending,
                true);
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
    if (!f->mod) {
        PyErr_Format(PyExc_SystemError, "%s() called after it was cleared",
                     sp.def.name.c_str());
        return nullptr;
    }
    // Held for the call: the body may drop every other reference to it.
    py::object keep = py::reinterpret_borrow<py::object>(self);
    py::object r;
    try {
        std::vector<py::object> v =
            detail::bind_args(sp, args, PyVectorcall_NARGS(nargsf), kwnames);
        detail::check_args(sp, v);
        Call c(py::reinterpret_borrow<py::module_>(f->mod), sp.def, std::move(v));
        r = sp.def.body(c);
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
    return checked_result(sp.def, std::move(r));
}

int func_traverse(PyObject *self, visitproc visit, void *arg) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->dict);
    Py_VISIT(f->mod);
    Py_VISIT(f->signature);
    if (f->spec) {
        for (const Param &p : f->spec->def.params)
            Py_VISIT(p.dflt.ptr());
        for (const auto &held : f->spec->def.held)
            Py_VISIT(held.second.ptr());
    }
    return 0;
}

// Drops every Python object the function holds, its body with whatever that
// captured among them. The module goes first: a call made while the rest is
// released (by a finalizer) is refused instead of running half cleared.
int func_clear(PyObject *self) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    Py_CLEAR(f->mod);
    Py_CLEAR(f->dict);
    Py_CLEAR(f->signature);
    if (f->spec) {
        Def &d = f->spec->def;
        Body body = std::exchange(d.body, nullptr);
        auto held = std::exchange(d.held, {});
        for (Param &p : d.params)
            p.dflt = py::object();
    }
    return 0;
}

void func_dealloc(PyObject *self) {
    auto *f = reinterpret_cast<FuncObject *>(self);
    PyTypeObject *tp = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    func_clear(self);
    delete f->spec;
    tp->tp_free(self);
    Py_DECREF(tp);
}

const std::string &qualname_of(const Def &d) {
    return d.qualname.empty() ? d.name : d.qualname;
}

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
        py::object ann =
            p.annotation.empty() ? empty : py::object(py::str(p.annotation));
        py::object dflt = p.dflt ? p.dflt : empty;
        params.append(P(p.name, P.attr(kind), py::arg("default") = dflt,
                        py::arg("annotation") = ann));
    }
    py::object ret =
        sp.def.returns.empty() ? empty : py::object(py::str(sp.def.returns));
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
    if (!f->mod) {
        PyErr_SetString(PyExc_AttributeError, "__globals__");
        return nullptr;
    }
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
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FuncObject, vectorcall), READONLY,
     nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot func_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void *>(func_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void *>(func_traverse)},
    {Py_tp_clear, reinterpret_cast<void *>(func_clear)},
    {Py_tp_free, reinterpret_cast<void *>(PyObject_GC_Del)},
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
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
        Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_METHOD_DESCRIPTOR,
    func_slots,
};

PyTypeObject *func_type() {
    static PyTypeObject *tp = nullptr;
    return type_once(tp, func_type_desc);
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

} // namespace

// ---- function objects ----------------------------------------------------------

py::object make_function(const py::module_ &mod, Def def) {
    auto spec = std::make_unique<Spec>();
    spec->def = std::move(def);
    for (Param &p : spec->def.params)
        spec->slots.push_back(detail::slot_of(spec->def.name, p));

    PyTypeObject *tp = func_type();
    auto *f = PyObject_GC_New(FuncObject, tp);
    if (!f)
        throw py::error_already_set();
    f->vectorcall = func_vectorcall;
    f->dict = nullptr;
    f->mod = nullptr;
    f->signature = nullptr;
    f->spec = nullptr;
    py::object self =
        py::reinterpret_steal<py::object>(reinterpret_cast<PyObject *>(f));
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
    PyObject_GC_Track(self.ptr());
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

namespace {

/// The definition a module object was made from; never null.
PyModuleDef *module_def(PyObject *mod) {
    PyModuleDef *def = PyModule_GetDef(mod);
    if (!def) {
        if (PyErr_Occurred())
            throw py::error_already_set();
        raise(PyExc_SystemError, "module made without a definition");
    }
    return def;
}

} // namespace

py::object held_of_made(const py::handle &obj, const py::module_ &mod, BodyFn body,
                        std::string_view name) {
    if (Py_TYPE(obj.ptr()) != func_type())
        return py::object();
    const auto *f = reinterpret_cast<const FuncObject *>(obj.ptr());
    const Def &d = f->spec->def;
    const BodyFn *made_with = d.body.target<BodyFn>();
    // Any module object of the same definition: a second import of the
    // module (after sys.modules lost the first) makes another one.
    if (!f->mod || !made_with || *made_with != body ||
        module_def(f->mod) != module_def(mod.ptr()))
        return py::object();
    for (const auto &held : d.held)
        if (held.first == name)
            return held.second;
    return py::object();
}

} // namespace travex
