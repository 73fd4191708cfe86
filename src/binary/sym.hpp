// The names this module binds, reads back at call time or takes from the
// package's other modules, and those of the functions its functions make,
// one constant each: a misspelt name fails to compile, and every lookup
// leads to its name here.
#pragma once
#include "travex.hpp"

namespace travex::binary::sym {

// Spelt once in the shared table, which reads them too.
using travex::sym::np;

inline constexpr char _F8_LE[] = "_F8_LE";
inline constexpr char _split_vector_blocks[] = "_split_vector_blocks";
inline constexpr char List[] = "List";
inline constexpr char omba_interpret_vector[] = "omba_interpret_vector";
inline constexpr char omba_interpret_vector_list[] = "omba_interpret_vector_list";
inline constexpr char omba_read_binary_file[] = "omba_read_binary_file";
inline constexpr char Optional[] = "Optional";
inline constexpr char Path[] = "Path";
inline constexpr char Sequence[] = "Sequence";
inline constexpr char Tuple[] = "Tuple";

} // namespace travex::binary::sym
