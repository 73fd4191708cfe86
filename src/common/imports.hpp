// Imports of optional libraries: a failed import is an absent library, never
// an error, unless it is an interrupt or an exit.
#pragma once

#include "pybind.hpp"

#include <functional>

namespace travex {

/// Runs an optional start-up block (imports of optional libraries): true when
/// it completed, false when it raised an ordinary exception; anything else
/// (KeyboardInterrupt, SystemExit) propagates.
bool try_optional(const std::function<void()> &block);
/// The module `name` imported now, or a null handle when that import fails
/// with an ordinary exception (optional libraries are never cached).
py::object try_import(const char *name);

} // namespace travex
