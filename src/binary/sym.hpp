// The names this module binds and reads back at call time, one constant each:
// a misspelt name fails to compile, and every lookup leads to its name here.
#pragma once

namespace travex::binary::sym {

inline constexpr char _F8_LE[] = "_F8_LE";
inline constexpr char _split_vector_blocks[] = "_split_vector_blocks";
inline constexpr char np[] = "np";
inline constexpr char omba_interpret_vector[] = "omba_interpret_vector";
inline constexpr char omba_interpret_vector_list[] = "omba_interpret_vector_list";
inline constexpr char omba_read_binary_file[] = "omba_read_binary_file";
inline constexpr char Path[] = "Path";

} // namespace travex::binary::sym
