// The module's start-up: its imports, optional libraries, logger, binary
// readers, and every registered function in binding order.
#include "collect.hpp"

using namespace travex;

// Start-up in binding order: standard library, numpy and pandas (required),
// scipy and Pillow (optional), the logger, the binary readers (which names
// they bind depends on where they are found), then the registered functions
// with the quantile table among them.
TRAVEX_MODULE(collect, m) {
    m.doc() =
        "Reading back what an engine run leaves in its results directory.\n"
        "\n"
        "collect_omba_results finds the latest model folder and its completed\n"
        "results directory, reads every result block (fixed and random effects,\n"
        "linear combinations, predictor, hyperparameters, criteria, misc output) and\n"
        "assembles them into one results dict. The other functions are its readers.";
    // The standard modules become attributes of the module under their sym names, which is where
    // the registered functions find them at call time, as c.ns(sym::np) does for numpy.
    import_modules(m, {collect::sym::os, collect::sym::re, collect::sym::struct_,
                       collect::sym::logging});
    import_names(m, "typing",
                 {collect::sym::Optional, collect::sym::Dict, collect::sym::Any,
                  collect::sym::List, collect::sym::Tuple});
    // numpy and pandas are imported without a fallback, so if either is missing, start-up fails
    // here.
    m.attr(collect::sym::np) = py::module_::import("numpy");
    m.attr(collect::sym::pd) = py::module_::import("pandas");

    // coo_matrix is bound as _scipy_coo, and _HAS_SCIPY records whether scipy.sparse was found;
    // the kavlet reader checks that flag and, without scipy, returns a sparse file as a triplet
    // dict instead of a coo_matrix.
    bind_optional(m, {{"scipy.sparse", collect::sym::_scipy_coo, "coo_matrix"}},
                  collect::sym::_HAS_SCIPY);
    // Pillow is optional in the same way: Image is bound when PIL.Image imports, and _HAS_PIL
    // records the outcome.
    bind_optional(m, {{"PIL.Image", collect::sym::Image}}, collect::sym::_HAS_PIL);

    // The logger is stored as a module attribute under sym::log, beside the other bound names.
    m.attr(collect::sym::log) = collect::module_logger(m);
    collect::bind_binary_helpers(m);

    // The table adds each collector's Def to this module; the register calls below only declare
    // functions, and each function reaches the others through the module namespace when it runs.
    Table t(m);
    collect::register_startup(t);
    collect::register_raw_readers(t);
    collect::register_summary_tables(t);
    collect::register_block_readers(t);
    collect::register_reshaping(t);
    collect::register_results_dir(t);
    collect::register_block_records(t);
    // _read_kavlet is registered here; the misc and model-matrix collectors registered below call
    // it by name through the namespace.
    collect::register_kavlet(t);
    collect::register_fixed_effects(t);
    collect::register_random_effects(t);
    collect::register_predictor(t);
    collect::register_configs(t);
    collect::register_configs_preopt(t);
    collect::register_criteria(t);
    collect::register_dic(t);
    collect::register_pictures_graph(t);
    collect::register_misc(t);
    collect::register_hyperpar(t);
    collect::register_model_matrix(t);
    collect::register_assembly(t);
    // The list mixes the binary readers from bind_binary_helpers (_read_bytes, _read_int32s,
    // _read_float64s) with the functions the table registered, so it runs after both; the order of
    // the list is the binding order.
    t.bind({
        collect::sym::_read_lines,
        collect::sym::_read_bytes,
        collect::sym::_read_int32s,
        collect::sym::_read_float64s,
        collect::sym::_read_float64_auto,
        collect::sym::_to_xy_df,
        collect::sym::_read_numeric_text_or_binary,
        collect::sym::_fmt_prob,
        collect::sym::_Z_FALLBACK,
        collect::sym::_ensure_quant_mode_columns,
        collect::sym::_read_quantcdf_block,
        collect::sym::_read_mode_block,
        collect::sym::_interpret_vector_pairs,
        collect::sym::_interpret_vector_list,
        collect::sym::_reshape_matrix_rowwise,
        collect::sym::_read_pbm_pixels,
        collect::sym::_scipy_or_dict,
        collect::sym::_omba_num,
        collect::sym::_resolve_latest_model_dir,
        collect::sym::_resolve_results_dir_like_R,
        collect::sym::_collect_size,
        collect::sym::_collect_fixed,
        collect::sym::_read_kld_column,
        collect::sym::_collect_lincomb,
        collect::sym::_collect_random_like,
        collect::sym::_collect_random,
        collect::sym::_collect_spde2_blc,
        collect::sym::_collect_spde3_blc,
        collect::sym::_collect_dic,
        collect::sym::_collect_cpo,
        collect::sym::_collect_gcpo,
        collect::sym::_collect_po,
        collect::sym::_collect_waic_from_po,
        collect::sym::_collect_mlik,
        collect::sym::_collect_q,
        collect::sym::_collect_graph,
        collect::sym::_collect_predictor,
        collect::sym::_read_kavlet,
        collect::sym::_collect_misc_configs,
        collect::sym::_read_r_string,
        collect::sym::_collect_misc_configs_preopt,
        collect::sym::_collect_misc,
        collect::sym::_collect_hyperpar,
        collect::sym::_collect_model_matrix,
        collect::sym::collect_omba_results,
    });
}
