// The names the shared layer binds or reads back from a module's namespace at
// call time, one constant each: a misspelt name fails to compile. A module
// that binds one of them takes it into its own table with a using-declaration,
// so the name the module binds and the name the shared layer reads are one.
#pragma once

namespace travex::sym {

/// The optional-scipy flag `is_sparse` reads unless told another.
inline constexpr char _HAVE_SCIPY[] = "_HAVE_SCIPY";
inline constexpr char _nullspace[] = "_nullspace";
inline constexpr char np[] = "np";
inline constexpr char sp[] = "sp";

} // namespace travex::sym
