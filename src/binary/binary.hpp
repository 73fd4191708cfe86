// The binary module's header: the registration of its two topic files, the
// vector file and the vector blocks.
#pragma once
#include "travex.hpp"

#include "sym.hpp"

namespace travex::binary {

// Each topic file adds its functions and values to the module's Table;
// module.cpp binds them in start-up order.

/// `_F8_LE`, `omba_read_binary_file`.
void register_vector_file(Table &t);
/// `_split_vector_blocks`, `omba_interpret_vector`, `omba_interpret_vector_list`.
void register_vector_blocks(Table &t);

} // namespace travex::binary
