// The names this module binds, reads back at call time or takes from the
// package's other modules, and those of the functions its functions make,
// one constant each: a misspelt name fails to compile, and every lookup
// leads to its name here.
#pragma once
#include "travex.hpp"

namespace travex::areaprior::sym {

// Spelt once in the shared table, which reads them too.
using travex::sym::_nullspace;
using travex::sym::np;

inline constexpr char _compute_d_for_phi[] = "_compute_d_for_phi";
inline constexpr char _connected_components_from_Q[] = "_connected_components_from_Q";
inline constexpr char _expit[] = "_expit";
inline constexpr char _get_num_threads[] = "_get_num_threads";
inline constexpr char _logit[] = "_logit";
inline constexpr char _to_dense[] = "_to_dense";
inline constexpr char areaprior_phi[] = "areaprior_phi";
inline constexpr char areaprior_Q[] = "areaprior_Q";
inline constexpr char bym_constr_internal[] = "bym_constr_internal";
inline constexpr char Dict[] = "Dict";
inline constexpr char HAVE_SCIPY[] = "HAVE_SCIPY";
inline constexpr char la[] = "la";
inline constexpr char List[] = "List";
inline constexpr char math[] = "math";
inline constexpr char Optional[] = "Optional";
inline constexpr char os[] = "os";
inline constexpr char pc_rw2diid_phi[] = "pc_rw2diid_phi";
inline constexpr char prior_phi[] = "prior_phi";
inline constexpr char scale_model_bym[] = "scale_model_bym";
inline constexpr char scale_model_bym_internal[] = "scale_model_bym_internal";
inline constexpr char scale_model_internal[] = "scale_model_internal";
inline constexpr char sparse_det_bym[] = "sparse_det_bym";
inline constexpr char ThreadPoolExecutor[] = "ThreadPoolExecutor";
inline constexpr char Tuple[] = "Tuple";
inline constexpr char Union[] = "Union";
inline constexpr char UnivariateSpline[] = "UnivariateSpline";

} // namespace travex::areaprior::sym
