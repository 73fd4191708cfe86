#pragma once
#include "travex.hpp"

namespace travex::precinv {

/// `_to_dense`, `_nullspace` and `precinv`.
void register_inverse(Table &t);

} // namespace travex::precinv
