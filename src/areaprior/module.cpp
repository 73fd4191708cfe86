// areaprior's start-up: imports and the ordered list of its names.
#include "areaprior.hpp"

using namespace travex;

// Start-up in binding order: standard library, numpy, the scaling function
// of the package, scipy (optional), then the functions.
TRAVEX_MODULE(areaprior, m) {
    m.doc() =
        "Priors and structure matrices of areal (region-based) latent models.\n"
        "\n"
        "areaprior_Q builds the Besag structure matrix of an adjacency matrix;\n"
        "bym_constr_internal gives its sum-to-zero constraints, sparse_det_bym its\n"
        "constrained log-determinant, and scale_model_bym_internal and\n"
        "scale_model_bym scale it. areaprior_phi and pc_rw2diid_phi give the\n"
        "penalised-complexity priors of the mixing parameter of the bym2 and rw2-iid\n"
        "models, as a table or as a function of phi.";
    // math and os become module attributes that the functions fetch by name on each call, such as
    // math.log for the prior's normaliser and os.environ for the thread count.
    import_modules(m, {areaprior::sym::math, areaprior::sym::os});
    import_names(m, "concurrent.futures", {areaprior::sym::ThreadPoolExecutor});
    import_names(m, "typing",
                 {areaprior::sym::Dict, areaprior::sym::List, areaprior::sym::Optional,
                  areaprior::sym::Tuple, areaprior::sym::Union});
    // numpy is required: a failed import ends module start-up, unlike the optional scipy pair
    // below.
    m.attr(areaprior::sym::np) = py::module_::import("numpy");
    // scale_model_internal is the scaling that both scale_model_bym functions delegate to.
    import_names(m, "travex.scale_model", {areaprior::sym::scale_model_internal});
    // Both or neither, even when the first import succeeds.
    bind_optional(m,
                  {{"scipy.interpolate", areaprior::sym::UnivariateSpline,
                    areaprior::sym::UnivariateSpline},
                   {"scipy.linalg", areaprior::sym::la}},
                  areaprior::sym::HAVE_SCIPY);

    // The register calls run before bind, each adding its definitions to the table;
    // register_logdet also adds `_nullspace`.
    Table t(m);
    areaprior::register_threads(t);
    areaprior::register_transforms(t);
    areaprior::register_constraints(t);
    areaprior::register_logdet(t);
    areaprior::register_scaling(t);
    areaprior::register_bym2_prior(t);
    areaprior::register_rw2diid_prior(t);
    // prior_phi is not listed: prior_from_distances creates one per call when a function rather
    // than a table is asked for.
    t.bind({
        areaprior::sym::_get_num_threads,
        areaprior::sym::_to_dense,
        areaprior::sym::_connected_components_from_Q,
        areaprior::sym::_nullspace,
        areaprior::sym::_logit,
        areaprior::sym::_expit,
        areaprior::sym::bym_constr_internal,
        areaprior::sym::sparse_det_bym,
        areaprior::sym::scale_model_bym_internal,
        areaprior::sym::scale_model_bym,
        areaprior::sym::areaprior_Q,
        areaprior::sym::areaprior_phi,
        areaprior::sym::pc_rw2diid_phi,
    });
}
