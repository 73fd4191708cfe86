// The names this module binds, reads back at call time or takes from the
// package's other modules, and those of the functions its functions make,
// one constant each: a misspelt name fails to compile, and every lookup
// leads to its name here.
#pragma once
#include "travex.hpp"

namespace travex::collect::sym {

// Spelt once in the shared table, which reads them too.
using travex::sym::np;

// Bound only when the import from the package fails: a list whose one entry is the folder of the
// module's own file, and the folders are tried in list order for a sibling binary module.
inline constexpr char _CANDIDATE_PATHS[] = "_CANDIDATE_PATHS";
inline constexpr char _collect_cpo[] = "_collect_cpo";
inline constexpr char _collect_dic[] = "_collect_dic";
inline constexpr char _collect_fixed[] = "_collect_fixed";
inline constexpr char _collect_gcpo[] = "_collect_gcpo";
inline constexpr char _collect_graph[] = "_collect_graph";
inline constexpr char _collect_hyperpar[] = "_collect_hyperpar";
inline constexpr char _collect_lincomb[] = "_collect_lincomb";
inline constexpr char _collect_misc[] = "_collect_misc";
inline constexpr char _collect_misc_configs[] = "_collect_misc_configs";
inline constexpr char _collect_misc_configs_preopt[] = "_collect_misc_configs_preopt";
inline constexpr char _collect_mlik[] = "_collect_mlik";
inline constexpr char _collect_model_matrix[] = "_collect_model_matrix";
inline constexpr char _collect_po[] = "_collect_po";
inline constexpr char _collect_predictor[] = "_collect_predictor";
inline constexpr char _collect_q[] = "_collect_q";
inline constexpr char _collect_random[] = "_collect_random";
inline constexpr char _collect_random_like[] = "_collect_random_like";
inline constexpr char _collect_size[] = "_collect_size";
inline constexpr char _collect_spde2_blc[] = "_collect_spde2_blc";
inline constexpr char _collect_spde3_blc[] = "_collect_spde3_blc";
inline constexpr char _collect_waic_from_po[] = "_collect_waic_from_po";
// The registered function orders columns as ID, mean, sd, the quant columns by probability, mode,
// the cdf columns, kld, and then every other column in its first order.
inline constexpr char _ensure_quant_mode_columns[] = "_ensure_quant_mode_columns";
inline constexpr char _fmt_prob[] = "_fmt_prob";
// Set true before any lookup, and set to false only when the stub is bound.
inline constexpr char _HAS_BINARY_HELPERS[] = "_HAS_BINARY_HELPERS";
inline constexpr char _HAS_PIL[] = "_HAS_PIL";
inline constexpr char _HAS_SCIPY[] = "_HAS_SCIPY";
inline constexpr char _interpret_vector_list[] = "_interpret_vector_list";
inline constexpr char _interpret_vector_pairs[] = "_interpret_vector_pairs";
// Both the stub function's name and the attribute that holds it. The stub takes any arguments and
// raises RuntimeError, and all three helper names are bound to it.
inline constexpr char _missing[] = "_missing";
// The folder of the file the loader reports for this extension, bound only on the fallback path.
inline constexpr char _MODULE_DIR[] = "_MODULE_DIR";
// The registered function turns an int, or each entry of an array, into at least three digits: 7
// gives "007" and 1234 gives "1234".
inline constexpr char _omba_num[] = "_omba_num";
// Rebound to each candidate folder before it is tried, so after the loop it names the last folder
// looked in.
inline constexpr char _path[] = "_path";
inline constexpr char _read_bytes[] = "_read_bytes";
inline constexpr char _read_float64_auto[] = "_read_float64_auto";
inline constexpr char _read_float64s[] = "_read_float64s";
inline constexpr char _read_int32s[] = "_read_int32s";
inline constexpr char _read_kavlet[] = "_read_kavlet";
inline constexpr char _read_kld_column[] = "_read_kld_column";
inline constexpr char _read_lines[] = "_read_lines";
inline constexpr char _read_mode_block[] = "_read_mode_block";
inline constexpr char _read_numeric_text_or_binary[] = "_read_numeric_text_or_binary";
inline constexpr char _read_pbm_pixels[] = "_read_pbm_pixels";
inline constexpr char _read_quantcdf_block[] = "_read_quantcdf_block";
inline constexpr char _read_r_string[] = "_read_r_string";
inline constexpr char _reshape_matrix_rowwise[] = "_reshape_matrix_rowwise";
inline constexpr char _resolve_latest_model_dir[] = "_resolve_latest_model_dir";
inline constexpr char _resolve_results_dir_like_R[] = "_resolve_results_dir_like_R";
inline constexpr char _scipy_coo[] = "_scipy_coo";
inline constexpr char _scipy_or_dict[] = "_scipy_or_dict";
inline constexpr char _to_xy_df[] = "_to_xy_df";
// Maps the probabilities 0.025, 0.5 and 0.975 to their standard-normal quantiles.
inline constexpr char _Z_FALLBACK[] = "_Z_FALLBACK";
inline constexpr char Any[] = "Any";
// The module loaded from a sibling file, or None, bound only when the import from the package
// fails.
inline constexpr char binary_mod[] = "binary_mod";
inline constexpr char collect_omba_results[] = "collect_omba_results";
inline constexpr char Dict[] = "Dict";
inline constexpr char Image[] = "Image";
inline constexpr char importlib[] = "importlib";
inline constexpr char List[] = "List";
inline constexpr char log[] = "log";
// module_logger reads this, takes the logger named after the module and adds a NullHandler to it.
inline constexpr char logging[] = "logging";
// These three, with omba_read_binary_file, are the helper names in a fixed order, and the import
// from the package succeeds only when all are present.
inline constexpr char omba_interpret_vector[] = "omba_interpret_vector";
inline constexpr char omba_interpret_vector_list[] = "omba_interpret_vector_list";
inline constexpr char omba_read_binary_file[] = "omba_read_binary_file";
inline constexpr char Optional[] = "Optional";
// Read from the module for os.path on the fallback path, so it must already be bound there.
inline constexpr char os[] = "os";
inline constexpr char pd[] = "pd";
inline constexpr char re[] = "re";
inline constexpr char struct_[] = "struct"; // a C++ keyword
inline constexpr char sys[] = "sys";
inline constexpr char Tuple[] = "Tuple";

} // namespace travex::collect::sym
