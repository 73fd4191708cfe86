// Module start-up: the import system's entry point and its error handling.
#include "travex.hpp"

namespace travex {

int run_start_up(PyObject *module, StartUp start_up) {
    try {
        py::module_ m = py::reinterpret_borrow<py::module_>(module);
        start_up(m);
        return 0;
    } catch (...) {
        set_python_error_from_current_exception();
        return -1;
    }
}

PyObject *module_def_init(PyModuleDef *def) {
    try {
        py::detail::get_internals();
    } catch (...) {
        set_python_error_from_current_exception();
        return nullptr;
    }
    return PyModuleDef_Init(def);
}

} // namespace travex
