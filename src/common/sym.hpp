// The names the shared layer binds or reads back from a module's namespace at
// call time, one constant each: a misspelt name fails to compile.
#pragma once

namespace travex::sym {

inline constexpr char _HAVE_SCIPY[] = "_HAVE_SCIPY";
inline constexpr char _nullspace[] = "_nullspace";
inline constexpr char np[] = "np";
inline constexpr char sp[] = "sp";

} // namespace travex::sym
