#pragma once
#include "travex.hpp"

namespace travex::collect {

/// Binds `omba_read_binary_file`, `omba_interpret_vector` and
/// `omba_interpret_vector_list`: from the package's `binary`, else from the
/// binary module file beside this one, else the refusing stub `_missing`.
void bind_binary_helpers(py::module_ &m);

/// `_read_lines`, `_read_bytes`, `_read_int32s`, `_read_float64s`,
/// `_read_float64_auto`.
std::vector<Def> raw_reader_defs();
/// `_read_numeric_text_or_binary`.
Def read_numeric_text_or_binary_def();

/// `_Z_FALLBACK`: standard-normal quantiles at 0.025, 0.5 and 0.975.
py::dict z_fallback();

/// `_resolve_latest_model_dir`, `_resolve_results_dir_like_R`.
std::vector<Def> results_dir_defs();

} // namespace travex::collect
