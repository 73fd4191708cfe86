// precinv's start-up: imports and the ordered list of its names.
#include "precinv.hpp"

using namespace travex;

// Start-up in binding order: numpy (required), scipy.sparse (optional), then
// the functions.
TRAVEX_MODULE(precinv, m) {
    m.doc() =
        "Covariance matrices from precision matrices.\n"
        "\n"
        "precinv inverts a precision matrix Q or, given linear constraints A x = e,\n"
        "returns the generalised inverse of Q on the null space of A, as intrinsic\n"
        "models (singular until constrained) need.";
    m.attr(precinv::sym::np) = py::module_::import("numpy");
    bind_optional(m, {{"scipy.sparse", precinv::sym::sp}}, precinv::sym::HAVE_SCIPY);

    Table t(m);
    precinv::register_inverse(t);
    t.bind({precinv::sym::_to_dense, precinv::sym::_nullspace, precinv::sym::precinv});
}
