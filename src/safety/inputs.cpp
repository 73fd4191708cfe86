// Reading loosely typed user input: the call's entries, texts, names, and
// numbers converted as float() and int() do (complex refused).
#include "safety.hpp"

namespace travex::safety {

namespace {

/// An iterator whose `__iter__` returns itself: reading it would use it up.
bool is_one_shot(const py::handle &obj) {
    // Texts iterate afresh each time, so they are never one-shot; without __iter__ there is
    // nothing to use up.
    if (is_text(obj) || !has_attr(obj, "__iter__"))
        return false;
    bool itself = false;
    // iter() of an iterator or generator returns the same object, while a list gives a new
    // list_iterator: for a generator g the test is true, for [1, 2] false. Unless the call
    // completes, itself stays false.
    try_optional([&] { itself = steal(PyObject_GetIter(obj.ptr())).is(obj); });
    return itself;
}

} // namespace

// A falsy model such as None, '' or {} falls through to the formula: {'model': {}, 'formula': f}
// yields f.
py::object model_of(const py::dict &kwargs) {
    py::object model = dict_get(kwargs, "model");
    if (truth(model))
        return model;
    return dict_get(kwargs, "formula");
}

bool is_text(const py::handle &obj) {
    return PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr());
}

void refuse_one_shot(const Call &c, const py::handle &value, const char *name) {
    if (is_one_shot(value))
        refuse(c, msg_one_shot(py::str(name)));
}

// Names are compared only in this form, so " Gaussian " and "gaussian" are the
// same likelihood.
py::object normal_form(const py::handle &value) { return strip_lower(as_text(value)); }

py::set text_set(const std::vector<const char *> &items) {
    py::set out;
    for (const char *item : items)
        out.add(py::str(item));
    return out;
}

py::list text_list(const std::vector<const char *> &items) {
    py::list out;
    for (const char *item : items)
        out.append(py::str(item));
    return out;
}

py::object control_entry(const py::dict &kwargs, const char *name) {
    py::object control = dict_get(kwargs, "control");
    // An absent or false control is an empty dict; one of another type holds
    // nothing these checks read.
    if (!truth(control) || !PyDict_Check(control.ptr()))
        return py::none();
    return dict_get(control, name);
}

py::dict dict_copy(const Call &c, const py::handle &value, const char *refusal) {
    if (!PyDict_Check(value.ptr()))
        refuse(c, message(refusal));
    // PyDict_Copy is shallow: nested values in the copy are still the caller's objects.
    return steal(PyDict_Copy(value.ptr()));
}

py::object try_asarray(const py::handle &value) {
    py::object arr;
    // If numpy is absent or the conversion does not complete, arr stays a null object that callers
    // must test.
    if (py::object np = try_import("numpy"))
        try_optional([&] { arr = np.attr("asarray")(value); });
    return arr;
}

py::object family_names(const Call &c) {
    const py::object &families = c.arg("families");
    // Explicit families win even when empty; only None falls back to kwargs["family"], passed
    // through the _normalize_family_spec found via c.ns.
    if (!families.is_none())
        return tuple_of(families);
    py::object family = dict_get(c.arg("kwargs"), "family");
    py::object names = c.ns(sym::_normalize_family_spec)(family);
    return tuple_of(names);
}

std::vector<Param> family_check_params() {
    return {{.name = "kwargs", .annotation = "Dict[str, Any]"},
            {.name = "families",
             .annotation = "Iterable[str] | None",
             .dflt = py::none(),
             .kwonly = true}};
}

// Uses the containment of names itself: keys for a dict, and a substring test for a str, so
// "gauss" matches "gaussian".
bool has_any(const py::handle &names, const std::vector<const char *> &wanted) {
    for (const char *name : wanted)
        if (names.contains(py::str(name)))
            return true;
    return false;
}

// Iterates names against a frozenset of wanted instead, so a str is read one character at a time
// and an iterator is used up.
bool has_member(const py::handle &names, const std::vector<const char *> &wanted) {
    py::object members = steal(PyFrozenSet_New(text_set(wanted).ptr()));
    for (py::handle name : names)
        if (contains(members, name))
            return true;
    return false;
}

bool is_complex_number(const py::handle &item) {
    PyObject *o = item.ptr();
    // Floats, ints and texts are the common items; only others can be complex.
    if (PyFloat_Check(o) || PyLong_Check(o) || is_text(item))
        return false;
    if (PyComplex_Check(o))
        return true;
    // Reached only for other types: those registered as numbers.Complex but not numbers.Real count
    // as complex.
    py::module_ numbers = py::module_::import("numbers");
    return py::isinstance(item, numbers.attr("Complex")) &&
           !py::isinstance(item, numbers.attr("Real"));
}

void raise_complex(PyTypeObject *type) {
    // Worded like float()'s own TypeError; %.200s caps the type name.
    raise_format(PyExc_TypeError,
                 "float() argument must be a string or a real number, not '%.200s'",
                 type->tp_name);
}

double number_as_double(const py::handle &x) {
    if (is_complex_number(x))
        raise_complex(Py_TYPE(x.ptr()));
    const double v = PyFloat_AsDouble(x.ptr());
    // -1.0 is also the error signal: x = -1 gives -1.0 with no error set, so only a pending error
    // raises.
    if (v == -1.0 && PyErr_Occurred())
        throw py::error_already_set();
    return v;
}

py::object real_float(const py::handle &item) {
    // The complex test comes first, so complex items get float()'s wording here.
    if (is_complex_number(item))
        raise_complex(Py_TYPE(item.ptr()));
    return float_of(item);
}

py::object real_int(const py::handle &item) {
    if (is_complex_number(item))
        raise_format(PyExc_TypeError,
                     "int() argument must be a string, a bytes-like object or a real "
                     "number, not '%.200s'",
                     Py_TYPE(item.ptr())->tp_name);
    return int_of(item);
}

double float_or_refuse(const Call &c, const py::handle &value, const char *refusal) {
    return refuse_on_error(
        c, [&] { return message(refusal); },
        [&] { return as_double(real_float(value)); });
}

} // namespace travex::safety
