// The names this module binds, reads back at call time or takes from the
// package's other modules, and those of the functions its functions make,
// one constant each: a misspelt name fails to compile, and every lookup
// leads to its name here.
#pragma once
#include "travex.hpp"

namespace travex::precinv::sym {

// Spelt once in the shared table, which reads them too.
using travex::sym::_nullspace;
using travex::sym::np;
using travex::sym::sp;

inline constexpr char _to_dense[] = "_to_dense";
inline constexpr char HAVE_SCIPY[] = "HAVE_SCIPY";
inline constexpr char precinv[] = "precinv";

} // namespace travex::precinv::sym
