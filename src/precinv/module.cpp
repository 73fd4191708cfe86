#include "precinv.hpp"

using namespace travex;

// Start-up: numpy (required), scipy.sparse (optional), then the functions.
PYBIND11_MODULE(precinv, m) {
    m.attr("np") = py::module_::import("numpy");
    try {
        m.attr("sp") = py::module_::import("scipy.sparse");
        m.attr("HAVE_SCIPY") = true;
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        m.attr("HAVE_SCIPY") = false;
        m.attr("sp") = py::none();
    }
    define(m, {precinv::to_dense_def(), nullspace_def(), precinv::precinv_def()});
}
