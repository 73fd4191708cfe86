#pragma once
#include "travex.hpp"

namespace travex::binary {

/// `omba_read_binary_file`.
Def read_binary_file_def();
/// `_split_vector_blocks`, `omba_interpret_vector`, `omba_interpret_vector_list`.
std::vector<Def> vector_block_defs();

} // namespace travex::binary
