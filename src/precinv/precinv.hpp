#pragma once
#include "travex.hpp"

namespace travex::precinv {

/// `_to_dense` and `precinv`.
Def to_dense_def();
Def precinv_def();

} // namespace travex::precinv
