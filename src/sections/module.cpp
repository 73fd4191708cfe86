// The start-up of travex.sections: imports and flags, then every topic file's
// functions and values bound in one ordered list.
#include "sections.hpp"

using namespace travex;

// Start-up, in binding order: the standard modules, typing names, the
// package's Python half and areaprior, numpy (required), scipy.sparse
// (optional), the models database, then the functions and tables.
TRAVEX_MODULE(sections, m) {
    // The module docstring is set before any import, so it is in place even if a later step fails.
    m.doc() =
        "Writers of the engine's model file and of the data files it names.\n"
        "\n"
        "Each omba_*_section function appends one section of the model file (problem,\n"
        "likelihood, latent field, predictor, inference control and others); the\n"
        "omba_write_* functions write the lines, binary matrices, graphs and data\n"
        "files those sections need. The other functions are the helpers they share.";
    // The standard modules become attributes of the module under these names. Functions that look
    // names up in the module namespace at call time, as validate_link does, find them there.
    import_modules(
        m, {sections::sym::os, sections::sym::re, sections::sym::io, sections::sym::sys,
            sections::sym::math, sections::sym::json, sections::sym::time,
            sections::sym::uuid, sections::sym::shutil, sections::sym::errno_,
            sections::sym::struct_, sections::sym::types, sections::sym::random,
            sections::sym::string, sections::sym::pickle, sections::sym::fnmatch,
            sections::sym::platform, sections::sym::inspect});
    // datetime is bound as `_dt`, not under its own name.
    m.attr(sections::sym::_dt) = py::module_::import("datetime");

    import_names(m, "typing",
                 {sections::sym::Any, sections::sym::Dict, sections::sym::List,
                  sections::sym::Tuple, sections::sym::Optional,
                  sections::sym::Sequence, sections::sym::Mapping,
                  sections::sym::Union});

    // control_omba and control_vb from travex.control_defaults are bound as control_omba_default
    // and control_vb_default. A failure to import them propagates as it is, unlike numpy's below.
    py::module_ defaults = py::module_::import("travex.control_defaults");
    m.attr(sections::sym::control_omba_default) =
        defaults.attr(sections::sym::control_omba);
    m.attr(sections::sym::control_vb_default) =
        defaults.attr(sections::sym::control_vb);
    // This is the class itself. It is called at the end of start-up to make `_MODELS_DB`, so it
    // must be bound before that.
    m.attr(sections::sym::_OMBAModels) =
        py::module_::import("travex.models").attr(sections::sym::OMBAModels);

    // Names from travex.areaprior and travex.read_graph are bound under their own names.
    import_names(m, "travex.areaprior",
                 {sections::sym::areaprior_phi, sections::sym::areaprior_Q});
    import_names(m, "travex.read_graph",
                 {sections::sym::omba_read_graph, sections::sym::OmbaGraph});

    // An ordinary import failure is put back as the current error and raised again as RuntimeError
    // "section requires numpy.", chained to it. Any error is_ordinary rejects is rethrown
    // unchanged.
    try {
        m.attr(sections::sym::np) = py::module_::import("numpy");
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        e.restore();
        raise_from_current(PyExc_RuntimeError, "section requires numpy.");
    }
    // Without scipy, `sp` stays unbound.
    bind_optional(m, {{"scipy.sparse", sections::sym::sp}}, sections::sym::_HAVE_SCIPY,
                  Absent::unbound);

    // The one database instance, made at start-up. Rebinding `_MODELS_DB` later changes what the
    // validate_link functions ask, since they look it up at each call.
    m.attr(sections::sym::_MODELS_DB) = m.attr(sections::sym::_OMBAModels)();

    // `t` is built on `m`. Every register_* call runs before t.bind, so the list given to t.bind
    // can name what they add, such as models_db.cpp's four functions.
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
    // Adds the link functions and omba_model_properties from models_db.cpp.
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
    // The list also names values as well as functions, such as `_CONTROL_OMBA_KEY_ALIASES` and
    // `_CONTROL_VB_KEY_ALIASES`.
    t.bind({
        sections::sym::omba_getOption,
        sections::sym::omba_os_type,
        sections::sym::omba_os_32or64bit,
        sections::sym::omba_version,
        sections::sym::omba_enabled_Caldrix_features,
        sections::sym::omba_reorderings_name2code,
        sections::sym::omba_reorderings_code2name,
        sections::sym::_writeln,
        sections::sym::omba_secsep,
        sections::sym::omba_numlen,
        sections::sym::omba_num,
        sections::sym::omba_write_boolean_field,
        sections::sym::_format_number,
        sections::sym::omba_dir_create,
        sections::sym::omba_tempfile,
        sections::sym::omba_ifelse,
        sections::sym::omba_one_of,
        sections::sym::omba_paste,
        sections::sym::omba_strcasecmp,
        sections::sym::omba_trim,
        sections::sym::omba_trim_family,
        sections::sym::omba_namefix,
        sections::sym::omba_text2vector,
        sections::sym::match_arg,
        sections::sym::_ensure_matrix,
        sections::sym::_is_sparse,
        sections::sym::_ensure_sparse_or_matrix,
        sections::sym::_sparse_diag,
        sections::sym::_sparse_zeros,
        sections::sym::_sparse_hstack,
        sections::sym::_sparse_vstack,
        sections::sym::_sparse_block,
        sections::sym::_np_to_int32,
        sections::sym::_np_to_float64,
        sections::sym::omba_write_kavlet_file,
        sections::sym::_omba_graph_binary_magic,
        sections::sym::_write_graph_binary,
        sections::sym::omba_write_graph,
        sections::sym::omba_graph_to_adjacency,
        sections::sym::_CONTROL_OMBA_KEY_ALIASES,
        sections::sym::_CONTROL_VB_KEY_ALIASES,
        sections::sym::omba_set_control_fixed_default,
        sections::sym::omba_set_control_family_default,
        sections::sym::omba_set_control_omba_default,
        sections::sym::omba_set_control_compute_default,
        sections::sym::_key_to_underscore,
        sections::sym::_normalize_control_vb_dict,
        sections::sym::_normalize_control_omba_dict,
        sections::sym::_extract_link_model_value,
        sections::sym::omba_model_validate_link_simple_function,
        sections::sym::omba_model_validate_link_function,
        sections::sym::omba_model_properties,
        sections::sym::omba_parse_Bmatrix,
        sections::sym::omba_parse_Bmatrix_test,
        sections::sym::omba_write_hyper,
        sections::sym::_default_random_hyper,
        sections::sym::_callable_to_r_function,
        sections::sym::_func_to_source,
        sections::sym::omba_data_section,
        sections::sym::omba_family_section,
        sections::sym::omba_copy_file_for_section,
        sections::sym::omba_copy_dir_for_section,
        sections::sym::omba_copy_dir_for_section_spde,
        sections::sym::_diag,
        sections::sym::_zeros,
        sections::sym::omba_problem_section,
        sections::sym::omba_omba_section,
        sections::sym::omba_predictor_section,
        sections::sym::omba_lp_scale_section,
        sections::sym::omba_linear_section,
        sections::sym::omba_parse_fixed_prior,
        sections::sym::omba_mode_section,
        sections::sym::omba_expert_section,
        sections::sym::omba_update_section,
        sections::sym::omba_pardiso_section,
        sections::sym::omba_krodel_section,
        sections::sym::omba_taucs_section,
        sections::sym::omba_numa_section,
        sections::sym::omba_lincomb_section,
        sections::sym::omba_ffield_section,
        sections::sym::omba_write_cgeneric_data,
    });
}
