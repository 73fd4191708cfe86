#pragma once
#include "travex.hpp"

namespace travex::collect {

/// Binds `omba_read_binary_file`, `omba_interpret_vector` and
/// `omba_interpret_vector_list`: from the package's `binary`, else from the
/// binary module file beside this one, else the refusing stub `_missing`.
void bind_binary_helpers(py::module_ &m);
/// The module's logger, with one NullHandler attached.
py::object module_logger(const py::module_ &m);

/// `_Z_FALLBACK`.
void register_startup(Table &t);
/// `_read_lines`, `_read_bytes`, `_read_int32s`, `_read_float64s`,
/// `_read_float64_auto`, `_read_numeric_text_or_binary`.
void register_raw_readers(Table &t);
/// `_resolve_latest_model_dir`, `_resolve_results_dir_like_R`.
void register_results_dir(Table &t);

} // namespace travex::collect
