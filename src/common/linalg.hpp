// Linear algebra shared by the modules.
#pragma once

#include "pybind.hpp"

#include "function.hpp"

namespace travex {

/// The description of `_nullspace(A, rtol=1e-12)`, shared by the modules
/// that project onto the null space of a constraint matrix: each adds it to
/// its own Table (`t.add(nullspace_def())`) and lists "_nullspace" in its
/// start-up order.
Def nullspace_def();
/// a @ b through the interpreter, so numpy and scipy types choose the product.
py::object matmul(const py::handle &a, const py::handle &b);
/// Refuses an array `M` that is not two-dimensional with numpy's
/// LinAlgError and numpy's text for its number of dimensions; an `ndim` that
/// is no int with TypeError, naming `M` as `what` ("_nullspace: A").
void require_matrix(const py::object &np, const py::object &M, const char *what);

} // namespace travex
