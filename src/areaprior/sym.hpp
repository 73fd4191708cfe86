// The names this module binds and reads back at call time, one constant each:
// a misspelt name fails to compile, and every lookup leads to its name here.
#pragma once

namespace travex::areaprior::sym {

inline constexpr char _connected_components_from_Q[] = "_connected_components_from_Q";
inline constexpr char _expit[] = "_expit";
inline constexpr char _get_num_threads[] = "_get_num_threads";
inline constexpr char _logit[] = "_logit";
inline constexpr char _nullspace[] = "_nullspace";
inline constexpr char _to_dense[] = "_to_dense";
inline constexpr char areaprior_phi[] = "areaprior_phi";
inline constexpr char areaprior_Q[] = "areaprior_Q";
inline constexpr char bym_constr_internal[] = "bym_constr_internal";
inline constexpr char HAVE_SCIPY[] = "HAVE_SCIPY";
inline constexpr char la[] = "la";
inline constexpr char math[] = "math";
inline constexpr char np[] = "np";
inline constexpr char os[] = "os";
inline constexpr char pc_rw2diid_phi[] = "pc_rw2diid_phi";
inline constexpr char scale_model_bym[] = "scale_model_bym";
inline constexpr char scale_model_bym_internal[] = "scale_model_bym_internal";
inline constexpr char scale_model_internal[] = "scale_model_internal";
inline constexpr char sparse_det_bym[] = "sparse_det_bym";
inline constexpr char ThreadPoolExecutor[] = "ThreadPoolExecutor";
inline constexpr char UnivariateSpline[] = "UnivariateSpline";

} // namespace travex::areaprior::sym
