// The only way pybind11 is included, so every unit sees the same casters.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace travex {
namespace py = pybind11;
} // namespace travex
