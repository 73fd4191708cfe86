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
    for (const char *name : {"os", "re", "struct", "logging"})
        m.attr(name) = py::module_::import(name);
    py::module_ typing = py::module_::import("typing");
    for (const char *name : {"Optional", "Dict", "Any", "List", "Tuple"})
        m.attr(name) = typing.attr(name);
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");

    py::object coo = py::none();
    bool have_scipy = try_optional(
        [&] { coo = py::module_::import("scipy.sparse").attr("coo_matrix"); });
    m.attr("_scipy_coo") = coo;
    m.attr("_HAS_SCIPY") = have_scipy;
    py::object image = try_import("PIL.Image");
    m.attr("Image") = image ? image : py::none();
    m.attr("_HAS_PIL") = bool(image);

    m.attr("log") = collect::module_logger(m);
    collect::bind_binary_helpers(m);

    Table t(m);
    collect::register_startup(t);
    collect::register_raw_readers(t);
    collect::register_summary_tables(t);
    collect::register_block_readers(t);
    collect::register_reshaping(t);
    collect::register_results_dir(t);
    collect::register_block_records(t);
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
    t.bind({
        "_read_lines",
        "_read_bytes",
        "_read_int32s",
        "_read_float64s",
        "_read_float64_auto",
        "_to_xy_df",
        "_read_numeric_text_or_binary",
        "_fmt_prob",
        "_Z_FALLBACK",
        "_ensure_quant_mode_columns",
        "_read_quantcdf_block",
        "_read_mode_block",
        "_interpret_vector_pairs",
        "_interpret_vector_list",
        "_reshape_matrix_rowwise",
        "_read_pbm_pixels",
        "_scipy_or_dict",
        "_omba_num",
        "_resolve_latest_model_dir",
        "_resolve_results_dir_like_R",
        "_collect_size",
        "_collect_fixed",
        "_read_kld_column",
        "_collect_lincomb",
        "_collect_random_like",
        "_collect_random",
        "_collect_spde2_blc",
        "_collect_spde3_blc",
        "_collect_dic",
        "_collect_cpo",
        "_collect_gcpo",
        "_collect_po",
        "_collect_waic_from_po",
        "_collect_mlik",
        "_collect_q",
        "_collect_graph",
        "_collect_predictor",
        "_read_kavlet",
        "_collect_misc_configs",
        "_read_r_string",
        "_collect_misc_configs_preopt",
        "_collect_misc",
        "_collect_hyperpar",
        "_collect_model_matrix",
        "collect_omba_results",
    });
}
