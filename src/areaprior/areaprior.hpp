#pragma once
#include "travex.hpp"

namespace travex::areaprior {

/// `_get_num_threads`.
Def get_num_threads_def();

} // namespace travex::areaprior
