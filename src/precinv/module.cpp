#include "precinv.hpp"

using namespace travex;

// Start-up: numpy (required), scipy.sparse (optional), then the functions.
TRAVEX_MODULE(precinv, m) {
    m.attr("np") = py::module_::import("numpy");
    py::object sp = py::none();
    bool have_scipy = try_optional([&] { sp = py::module_::import("scipy.sparse"); });
    m.attr("sp") = sp;
    m.attr("HAVE_SCIPY") = have_scipy;
    define(m, {precinv::to_dense_def(), nullspace_def(), precinv::precinv_def()});
}
