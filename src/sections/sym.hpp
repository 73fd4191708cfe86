// The names this module binds, reads back at call time or takes from the
// package's other modules, and those of the functions its functions make,
// one constant each: a misspelt name fails to compile, and every lookup
// leads to its name here.
#pragma once
#include "travex.hpp"

namespace travex::sections::sym {

// Spelt once in the shared table, which reads them too.
using travex::sym::_HAVE_SCIPY;
using travex::sym::np;
using travex::sym::sp;

// Registered by register_transforms for callable_to_r_function. It returns None for None, for an
// empty or "none" text, and for a callable without source. Otherwise it returns one-line R
// function text beginning "function (", with the argument renamed to x when it is a single plain
// name.
inline constexpr char _callable_to_r_function[] = "_callable_to_r_function";
inline constexpr char _CONTROL_OMBA_KEY_ALIASES[] = "_CONTROL_OMBA_KEY_ALIASES";
inline constexpr char _CONTROL_VB_KEY_ALIASES[] = "_CONTROL_VB_KEY_ALIASES";
inline constexpr char _default_random_hyper[] = "_default_random_hyper";
inline constexpr char _diag[] = "_diag";
inline constexpr char _dt[] = "_dt";
inline constexpr char _ensure_matrix[] = "_ensure_matrix";
inline constexpr char _ensure_sparse_or_matrix[] = "_ensure_sparse_or_matrix";
inline constexpr char _extract_link_model_value[] = "_extract_link_model_value";
inline constexpr char _format_number[] = "_format_number";
// Registered by register_transforms for func_to_source. A str comes back unchanged and a
// non-callable as its str(). A callable comes back as its source, with carriage returns dropped
// and newlines written as backslash-n, or as its repr when try_optional reports that getsource
// failed.
inline constexpr char _func_to_source[] = "_func_to_source";
inline constexpr char _is_sparse[] = "_is_sparse";
inline constexpr char _key_to_underscore[] = "_key_to_underscore";
inline constexpr char _MODELS_DB[] = "_MODELS_DB";
inline constexpr char _normalize_control_omba_dict[] = "_normalize_control_omba_dict";
inline constexpr char _normalize_control_vb_dict[] = "_normalize_control_vb_dict";
inline constexpr char _np_to_float64[] = "_np_to_float64";
inline constexpr char _np_to_int32[] = "_np_to_int32";
inline constexpr char _omba_graph_binary_magic[] = "_omba_graph_binary_magic";
inline constexpr char _OMBAModels[] = "_OMBAModels";
inline constexpr char _sparse_block[] = "_sparse_block";
inline constexpr char _sparse_diag[] = "_sparse_diag";
inline constexpr char _sparse_hstack[] = "_sparse_hstack";
inline constexpr char _sparse_vstack[] = "_sparse_vstack";
inline constexpr char _sparse_zeros[] = "_sparse_zeros";
inline constexpr char _write_graph_binary[] = "_write_graph_binary";
inline constexpr char _writeln[] = "_writeln";
inline constexpr char _zeros[] = "_zeros";
// Any, Dict, List, Mapping, Optional, Sequence, Tuple and Union sit in the table like any other
// name. The annotations that register_text and register_transforms pass are plain strings such as
// "Sequence[Any]" and "Optional[str]", not these constants.
inline constexpr char Any[] = "Any";
inline constexpr char areaprior_phi[] = "areaprior_phi";
inline constexpr char areaprior_Q[] = "areaprior_Q";
inline constexpr char control_omba[] = "control_omba";
inline constexpr char control_omba_default[] = "control_omba_default";
inline constexpr char control_vb[] = "control_vb";
inline constexpr char control_vb_default[] = "control_vb_default";
inline constexpr char Dict[] = "Dict";
// The string keeps the Python module's own spelling and only the C++ identifier takes the trailing
// underscore, so lookups through this constant still find errno.
inline constexpr char errno_[] = "errno"; // a C macro
inline constexpr char fnmatch[] = "fnmatch";
// Read at call time by source_or_empty and func_to_source, which call its getsource;
// source_or_empty turns an OSError or TypeError from it into an empty text.
inline constexpr char inspect[] = "inspect";
inline constexpr char io[] = "io";
inline constexpr char json[] = "json";
inline constexpr char List[] = "List";
inline constexpr char Mapping[] = "Mapping";
// Bound by register_text without the omba_ prefix that every other text utility it registers
// carries, so callers look it up as match_arg.
inline constexpr char match_arg[] = "match_arg";
inline constexpr char math[] = "math";
inline constexpr char omba_copy_dir_for_section[] = "omba_copy_dir_for_section";
inline constexpr char omba_copy_dir_for_section_spde[] =
    "omba_copy_dir_for_section_spde";
inline constexpr char omba_copy_file_for_section[] = "omba_copy_file_for_section";
inline constexpr char omba_data_section[] = "omba_data_section";
inline constexpr char omba_dir_create[] = "omba_dir_create";
inline constexpr char omba_enabled_Caldrix_features[] = "omba_enabled_Caldrix_features";
inline constexpr char omba_expert_section[] = "omba_expert_section";
inline constexpr char omba_family_section[] = "omba_family_section";
inline constexpr char omba_ffield_section[] = "omba_ffield_section";
inline constexpr char omba_getOption[] = "omba_getOption";
inline constexpr char omba_graph_to_adjacency[] = "omba_graph_to_adjacency";
// Bound by the first of register_text's nine t.add calls. Each of those names has its constant in
// this table, so a new utility needs an entry here before its Def can name it.
inline constexpr char omba_ifelse[] = "omba_ifelse";
inline constexpr char omba_krodel_section[] = "omba_krodel_section";
inline constexpr char omba_lincomb_section[] = "omba_lincomb_section";
inline constexpr char omba_linear_section[] = "omba_linear_section";
inline constexpr char omba_lp_scale_section[] = "omba_lp_scale_section";
inline constexpr char omba_mode_section[] = "omba_mode_section";
inline constexpr char omba_model_properties[] = "omba_model_properties";
inline constexpr char omba_model_validate_link_function[] =
    "omba_model_validate_link_function";
inline constexpr char omba_model_validate_link_simple_function[] =
    "omba_model_validate_link_simple_function";
inline constexpr char omba_namefix[] = "omba_namefix";
inline constexpr char omba_num[] = "omba_num";
inline constexpr char omba_numa_section[] = "omba_numa_section";
inline constexpr char omba_numlen[] = "omba_numlen";
inline constexpr char omba_omba_section[] = "omba_omba_section";
inline constexpr char omba_one_of[] = "omba_one_of";
inline constexpr char omba_os_32or64bit[] = "omba_os_32or64bit";
inline constexpr char omba_os_type[] = "omba_os_type";
inline constexpr char omba_pardiso_section[] = "omba_pardiso_section";
inline constexpr char omba_parse_Bmatrix[] = "omba_parse_Bmatrix";
inline constexpr char omba_parse_Bmatrix_test[] = "omba_parse_Bmatrix_test";
inline constexpr char omba_parse_fixed_prior[] = "omba_parse_fixed_prior";
inline constexpr char omba_paste[] = "omba_paste";
inline constexpr char omba_predictor_section[] = "omba_predictor_section";
inline constexpr char omba_problem_section[] = "omba_problem_section";
inline constexpr char omba_read_graph[] = "omba_read_graph";
inline constexpr char omba_reorderings_code2name[] = "omba_reorderings_code2name";
inline constexpr char omba_reorderings_name2code[] = "omba_reorderings_name2code";
inline constexpr char omba_secsep[] = "omba_secsep";
inline constexpr char omba_set_control_compute_default[] =
    "omba_set_control_compute_default";
inline constexpr char omba_set_control_family_default[] =
    "omba_set_control_family_default";
inline constexpr char omba_set_control_fixed_default[] =
    "omba_set_control_fixed_default";
inline constexpr char omba_set_control_omba_default[] = "omba_set_control_omba_default";
inline constexpr char omba_strcasecmp[] = "omba_strcasecmp";
inline constexpr char omba_taucs_section[] = "omba_taucs_section";
inline constexpr char omba_tempfile[] = "omba_tempfile";
// Bound by register_text for text2vector, which reads np and re from the namespace at each call
// rather than holding them.
inline constexpr char omba_text2vector[] = "omba_text2vector";
// Bound by register_text and also read back at call time by trim_family through c.ns, so rebinding
// omba_trim in the module changes what omba_trim_family returns as well.
inline constexpr char omba_trim[] = "omba_trim";
inline constexpr char omba_trim_family[] = "omba_trim_family";
inline constexpr char omba_update_section[] = "omba_update_section";
inline constexpr char omba_version[] = "omba_version";
inline constexpr char omba_write_boolean_field[] = "omba_write_boolean_field";
inline constexpr char omba_write_cgeneric_data[] = "omba_write_cgeneric_data";
inline constexpr char omba_write_graph[] = "omba_write_graph";
inline constexpr char omba_write_hyper[] = "omba_write_hyper";
inline constexpr char omba_write_kavlet_file[] = "omba_write_kavlet_file";
inline constexpr char OmbaGraph[] = "OmbaGraph";
inline constexpr char OMBAModels[] = "OMBAModels";
inline constexpr char Optional[] = "Optional";
inline constexpr char os[] = "os";
inline constexpr char pickle[] = "pickle";
inline constexpr char platform[] = "platform";
inline constexpr char random[] = "random";
// Read at call time by text2vector for split, and by the transform helpers for search, escape,
// findall, split, match and sub.
inline constexpr char re[] = "re";
inline constexpr char Sequence[] = "Sequence";
inline constexpr char shutil[] = "shutil";
inline constexpr char skip_data_dir[] = "skip_data_dir";
inline constexpr char string[] = "string";
// As with errno, the string keeps the Python module name and only the C++ identifier is changed.
inline constexpr char struct_[] = "struct"; // a C++ keyword
inline constexpr char sys[] = "sys";
inline constexpr char time[] = "time";
inline constexpr char Tuple[] = "Tuple";
inline constexpr char types[] = "types";
inline constexpr char Union[] = "Union";
inline constexpr char uuid[] = "uuid";
inline constexpr char wrapped[] = "wrapped";

} // namespace travex::sections::sym
