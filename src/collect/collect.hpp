// The collect module's header: one topic file per group of registered
// functions, each with its `register_<topic>`, and the start-up pieces; what
// several topic files share is in results_files.hpp. Topic files that share
// more among themselves have their own header: effect_tables.hpp
// (fixed_effects.cpp, random_effects.cpp), config_records.hpp (configs.cpp,
// configs_preopt.cpp) and assembly_blocks.hpp (assembly.cpp,
// assembly_blocks.cpp).
#pragma once
#include "results_files.hpp"

#include <optional>
#include <string>
#include <vector>

namespace travex::collect {

// ---- startup.cpp, module.cpp --------------------------------------------------------

/// Binds `omba_read_binary_file`, `omba_interpret_vector` and
/// `omba_interpret_vector_list`: from the package's `binary`, else from the
/// binary module file beside this one, else the refusing stub `_missing`.
void bind_binary_helpers(py::module_ &m);
/// The module's logger, with one NullHandler attached.
py::object module_logger(const py::module_ &m);
/// `_Z_FALLBACK`.
void register_startup(Table &t);

// ---- raw_readers.cpp ----------------------------------------------------------------

/// `_read_lines`, `_read_bytes`, `_read_int32s`, `_read_float64s`,
/// `_read_float64_auto`, `_read_numeric_text_or_binary`.
void register_raw_readers(Table &t);

// ---- summary_tables.cpp -------------------------------------------------------------

/// `_to_xy_df`, `_fmt_prob`, `_ensure_quant_mode_columns`, `_omba_num`.
void register_summary_tables(Table &t);
// ---- block_readers.cpp, block_records.cpp -------------------------------------------

/// `_read_quantcdf_block`, `_read_mode_block`.
void register_block_readers(Table &t);
/// `_collect_size`, `_read_kld_column`.
void register_block_records(Table &t);

// ---- reshaping.cpp ------------------------------------------------------------------

/// `_interpret_vector_pairs`, `_interpret_vector_list`,
/// `_reshape_matrix_rowwise`, `_read_pbm_pixels`, `_scipy_or_dict`.
void register_reshaping(Table &t);
// ---- results_dir.cpp ----------------------------------------------------------------

/// `_resolve_latest_model_dir`, `_resolve_results_dir_like_R`.
void register_results_dir(Table &t);

// ---- kavlet.cpp ---------------------------------------------------------------------

/// `_read_kavlet`.
void register_kavlet(Table &t);
// ---- fixed_effects.cpp, random_effects.cpp (with effect_tables.cpp) -----------------

/// `_collect_fixed`, `_collect_lincomb`.
void register_fixed_effects(Table &t);
/// `_collect_random_like`, `_collect_random`, `_collect_spde2_blc`,
/// `_collect_spde3_blc`.
void register_random_effects(Table &t);

// ---- predictor.cpp ------------------------------------------------------------------

/// `_collect_predictor`.
void register_predictor(Table &t);

// ---- configs.cpp, configs_preopt.cpp (with config_records.cpp) ----------------------

/// `_collect_misc_configs`, `_read_r_string`.
void register_configs(Table &t);
/// `_collect_misc_configs_preopt`.
void register_configs_preopt(Table &t);

// ---- criteria.cpp, dic.cpp ----------------------------------------------------------

/// `_collect_cpo`, `_collect_gcpo`, `_collect_po`, `_collect_waic_from_po`,
/// `_collect_mlik`.
void register_criteria(Table &t);
/// `_collect_dic`.
void register_dic(Table &t);
// ---- pictures_graph.cpp, misc.cpp, hyperpar.cpp, model_matrix.cpp -------------------

/// `_collect_q`, `_collect_graph`.
void register_pictures_graph(Table &t);
/// `_collect_misc`.
void register_misc(Table &t);
/// `_collect_hyperpar`.
void register_hyperpar(Table &t);
/// `_collect_model_matrix`.
void register_model_matrix(Table &t);

// ---- assembly.cpp (with assembly_blocks.cpp) ----------------------------------------

/// `collect_omba_results`.
void register_assembly(Table &t);

} // namespace travex::collect
