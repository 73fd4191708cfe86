#include "precinv.hpp"

using namespace travex;

// Start-up: numpy (required), scipy.sparse (optional), then the functions.
TRAVEX_MODULE(precinv, m) {
    m.attr("np") = py::module_::import("numpy");
    py::object sp = try_import("scipy.sparse");
    m.attr("sp") = sp ? sp : py::none();
    m.attr("HAVE_SCIPY") = bool(sp);
    define(m, {precinv::to_dense_def(), nullspace_def(), precinv::precinv_def()});
}
