// The precinv module's header: the registration of its functions, numpy as
// the module imported it, the default jitter both routes add, and the entry
// to the factorised route (factorised.cpp) that the plain inverse tries first.
#pragma once
#include "travex.hpp"

#include "sym.hpp"

namespace travex::precinv {

/// `_to_dense`, `_nullspace` and `precinv`.
void register_inverse(Table &t);

/// numpy as the module imported it, with the functions the factorised route
/// stands in for (held by `precinv` as np, ndarray, inv and svd): when a
/// caller replaces any of them, the plain route runs.
struct NumpyAsImported {
    py::object np, ndarray, inv, svd;
};

/// The default jitter: trace(Qd) * 1e-12 / n, the trace taken by numpy.
inline double default_jitter(const py::object &np, const py::object &Qd,
                             py::ssize_t n) {
    return py::float_(np.attr("trace")(Qd)).cast<double>() * 1e-12 /
           static_cast<double>(n);
}

/// precinv's result through symmetric factorisations (Cholesky, Householder
/// reflectors for the constraints), or a null handle when that route does
/// not apply and the plain algorithm must run. `A` is the constraint matrix
/// as numpy converted it, or a null handle when there are no constraints.
py::object factorised_inverse(Call &c, const NumpyAsImported &orig,
                              const py::object &Qd, py::ssize_t n, const py::object &A);

} // namespace travex::precinv
