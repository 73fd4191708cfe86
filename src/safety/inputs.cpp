#include "safety.hpp"

namespace travex::safety {

py::object dict_get(const py::handle &obj, const char *key) {
    if (PyDict_CheckExact(obj.ptr())) {
        PyObject *v = PyDict_GetItemString(obj.ptr(), key);
        return v ? py::reinterpret_borrow<py::object>(v) : py::none();
    }
    return obj.attr("get")(key);
}

py::object model_of(const py::dict &kwargs) {
    py::object model = dict_get(kwargs, "model");
    if (truth(model))
        return model;
    return dict_get(kwargs, "formula");
}

bool is_text(const py::handle &obj) {
    return PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr());
}

bool has_attr(const py::handle &obj, const char *name) {
    try {
        steal(PyObject_GetAttrString(obj.ptr(), name));
        return true;
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_AttributeError))
            throw;
        return false;
    }
}

bool is_one_shot(const py::handle &obj) {
    if (is_text(obj) || !has_attr(obj, "__iter__"))
        return false;
    try {
        return steal(PyObject_GetIter(obj.ptr())).is(obj);
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        return false;
    }
}

} // namespace travex::safety
