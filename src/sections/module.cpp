// The start-up of travex.sections: imports and flags, then every topic file's
// functions and values bound in one ordered list.
#include "sections.hpp"

using namespace travex;

// Start-up, in binding order: the standard modules, typing names, the
// package's Python half and areaprior, numpy (required), scipy.sparse
// (optional), the models database, then the functions and tables.
TRAVEX_MODULE(sections, m) {
    m.doc() =
        "Writers of the engine's model file and of the data files it names.\n"
        "\n"
        "Each omba_*_section function appends one section of the model file (problem,\n"
        "likelihood, latent field, predictor, inference control and others); the\n"
        "omba_write_* functions write the lines, binary matrices, graphs and data\n"
        "files those sections need. The other functions are the helpers they share.";
    for (const char *name : {"os", "re", "io", "sys", "math", "json", "time", "uuid",
                             "shutil", "errno", "struct", "types", "random", "string",
                             "pickle", "fnmatch", "platform", "inspect"})
        m.attr(name) = py::module_::import(name);
    m.attr("_dt") = py::module_::import("datetime");

    py::module_ typing = py::module_::import("typing");
    for (const char *name :
         {"Any", "Dict", "List", "Tuple", "Optional", "Sequence", "Mapping", "Union"})
        m.attr(name) = typing.attr(name);

    py::module_ defaults = py::module_::import("travex.control_defaults");
    m.attr("control_omba_default") = defaults.attr("control_omba");
    m.attr("control_vb_default") = defaults.attr("control_vb");
    m.attr("_OMBAModels") = py::module_::import("travex.models").attr("OMBAModels");

    py::module_ areaprior = py::module_::import("travex.areaprior");
    for (const char *name : {"areaprior_phi", "areaprior_Q"})
        m.attr(name) = areaprior.attr(name);

    py::module_ read_graph = py::module_::import("travex.read_graph");
    m.attr("omba_read_graph") = read_graph.attr("omba_read_graph");
    m.attr("OmbaGraph") = read_graph.attr("OmbaGraph");

    try {
        m.attr("np") = py::module_::import("numpy");
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        e.restore();
        raise_from_current(PyExc_RuntimeError, "section requires numpy.");
    }
    // Without scipy, `sp` stays unbound.
    m.attr("_HAVE_SCIPY") =
        try_optional([&] { m.attr("sp") = py::module_::import("scipy.sparse"); });

    m.attr("_MODELS_DB") = m.attr("_OMBAModels")();

    Table t(m);
    sections::register_options(t);
    sections::register_lines(t);
    sections::register_names(t);
    sections::register_text(t);
    sections::register_matrices(t);
    sections::register_kavlet(t);
    sections::register_graph(t);
    sections::register_adjacency(t);
    sections::register_control(t);
    sections::register_models_db(t);
    sections::register_bmatrix(t);
    sections::register_hyper(t);
    sections::register_transforms(t);
    sections::register_data_section(t);
    sections::register_copies(t);
    sections::register_cgeneric(t);
    sections::register_problem_section(t);
    sections::register_omba_section(t);
    sections::register_predictor_section(t);
    sections::register_linear_section(t);
    sections::register_mode_update(t);
    sections::register_expert_section(t);
    sections::register_solver_sections(t);
    sections::register_lincomb_section(t);
    sections::register_ffield(t);
    t.bind({
        "omba_getOption",
        "omba_os_type",
        "omba_os_32or64bit",
        "omba_version",
        "omba_enabled_Caldrix_features",
        "omba_reorderings_name2code",
        "omba_reorderings_code2name",
        "_writeln",
        "omba_secsep",
        "omba_numlen",
        "omba_num",
        "omba_write_boolean_field",
        "_format_number",
        "omba_dir_create",
        "omba_tempfile",
        "omba_ifelse",
        "omba_one_of",
        "omba_paste",
        "omba_strcasecmp",
        "omba_trim",
        "omba_trim_family",
        "omba_namefix",
        "omba_text2vector",
        "match_arg",
        "_ensure_matrix",
        "_is_sparse",
        "_ensure_sparse_or_matrix",
        "_sparse_diag",
        "_sparse_zeros",
        "_sparse_hstack",
        "_sparse_vstack",
        "_sparse_block",
        "_np_to_int32",
        "_np_to_float64",
        "omba_write_kavlet_file",
        "_omba_graph_binary_magic",
        "_write_graph_binary",
        "omba_write_graph",
        "omba_graph_to_adjacency",
        "_CONTROL_OMBA_KEY_ALIASES",
        "_CONTROL_VB_KEY_ALIASES",
        "omba_set_control_fixed_default",
        "omba_set_control_family_default",
        "omba_set_control_omba_default",
        "omba_set_control_compute_default",
        "_key_to_underscore",
        "_normalize_control_vb_dict",
        "_normalize_control_omba_dict",
        "_extract_link_model_value",
        "omba_model_validate_link_simple_function",
        "omba_model_validate_link_function",
        "omba_model_properties",
        "omba_parse_Bmatrix",
        "omba_parse_Bmatrix_test",
        "omba_write_hyper",
        "_default_random_hyper",
        "_callable_to_r_function",
        "_func_to_source",
        "omba_data_section",
        "omba_family_section",
        "omba_copy_file_for_section",
        "omba_copy_dir_for_section",
        "omba_copy_dir_for_section_spde",
        "_diag",
        "_zeros",
        "omba_problem_section",
        "omba_omba_section",
        "omba_predictor_section",
        "omba_lp_scale_section",
        "omba_linear_section",
        "omba_parse_fixed_prior",
        "omba_mode_section",
        "omba_expert_section",
        "omba_update_section",
        "omba_pardiso_section",
        "omba_krodel_section",
        "omba_taucs_section",
        "omba_numa_section",
        "omba_lincomb_section",
        "omba_ffield_section",
        "omba_write_cgeneric_data",
    });
}
