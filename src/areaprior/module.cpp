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
    m.attr(areaprior::sym::math) = py::module_::import("math");
    m.attr(areaprior::sym::os) = py::module_::import("os");
    m.attr(areaprior::sym::ThreadPoolExecutor) =
        py::module_::import("concurrent.futures").attr("ThreadPoolExecutor");
    py::module_ typing = py::module_::import("typing");
    for (const char *name : {"Dict", "List", "Optional", "Tuple", "Union"})
        m.attr(name) = typing.attr(name);
    m.attr(areaprior::sym::np) = py::module_::import("numpy");
    m.attr(areaprior::sym::scale_model_internal) =
        py::module_::import("travex.scale_model").attr("scale_model_internal");
    py::object spline = py::none(), la = py::none();
    bool have_scipy = try_optional([&] {
        spline = py::module_::import("scipy.interpolate").attr("UnivariateSpline");
        la = py::module_::import("scipy.linalg");
    });
    if (!have_scipy) // both or neither, even when the first import succeeded
        spline = la = py::none();
    m.attr(areaprior::sym::UnivariateSpline) = spline;
    m.attr(areaprior::sym::la) = la;
    m.attr(areaprior::sym::HAVE_SCIPY) = have_scipy;

    Table t(m);
    areaprior::register_threads(t);
    areaprior::register_transforms(t);
    areaprior::register_constraints(t);
    areaprior::register_logdet(t);
    areaprior::register_scaling(t);
    areaprior::register_bym2_prior(t);
    areaprior::register_rw2diid_prior(t);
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
