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
/// `M.shape[k]` as a size: a shape item that is no int is a TypeError naming
/// it ("<what>.shape[k]"), one past the C range numpy's OverflowError.
py::ssize_t dimension_of(const py::object &M, int k, const char *what);

} // namespace travex
