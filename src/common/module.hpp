// The module entry point: a start-up whose errors reach the importer unchanged.
#pragma once

#include "pybind.hpp"

namespace travex {

using StartUp = void (*)(py::module_ &);
/// Runs a module's start-up on the module object made by the import system;
/// an exception fails the import with that very exception.
int run_start_up(PyObject *module, StartUp start_up);
/// Prepares pybind11 and hands the definition to the import system.
PyObject *module_def_init(PyModuleDef *def);

} // namespace travex

/// Defines extension module `name`; the block that follows is its start-up.
/// Unlike PYBIND11_MODULE, an error raised by the start-up reaches the
/// importer unchanged instead of being wrapped in an ImportError. The entry
/// point is declared before its definition, as every shared function is.
#define TRAVEX_MODULE(name, var)                                                       \
    static void travex_start_##name(::travex::py::module_ &);                          \
    static int travex_exec_##name(PyObject *m) {                                       \
        return ::travex::run_start_up(m, travex_start_##name);                         \
    }                                                                                  \
    static PyModuleDef_Slot travex_slots_##name[] = {                                  \
        {Py_mod_exec, reinterpret_cast<void *>(travex_exec_##name)}, {0, nullptr}};    \
    static PyModuleDef travex_def_##name = {                                           \
        PyModuleDef_HEAD_INIT, #name,   nullptr, 0,      nullptr,                      \
        travex_slots_##name,   nullptr, nullptr, nullptr};                             \
    extern "C" PYBIND11_EXPORT PyObject *PyInit_##name();                              \
    extern "C" PYBIND11_EXPORT PyObject *PyInit_##name() {                             \
        PYBIND11_CHECK_PYTHON_VERSION                                                  \
        return ::travex::module_def_init(&travex_def_##name);                          \
    }                                                                                  \
    static void travex_start_##name(::travex::py::module_ &var)
