// Umbrella header: the first include of every translation unit. Each topic
// has its own header, named after what it holds.
#pragma once

#include "pybind.hpp"

#include "errors.hpp"
#include "files.hpp"
#include "function.hpp"
#include "imports.hpp"
#include "linalg.hpp"
#include "module.hpp"
#include "numpy_helpers.hpp"
#include "python.hpp"
#include "sym.hpp"
#include "values.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>
