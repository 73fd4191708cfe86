// The names this module binds and reads back at call time, one constant each:
// a misspelt name fails to compile, and every lookup leads to its name here.
#pragma once

namespace travex::precinv::sym {

inline constexpr char _nullspace[] = "_nullspace";
inline constexpr char _to_dense[] = "_to_dense";
inline constexpr char HAVE_SCIPY[] = "HAVE_SCIPY";
inline constexpr char np[] = "np";
inline constexpr char precinv[] = "precinv";
inline constexpr char sp[] = "sp";

} // namespace travex::precinv::sym
