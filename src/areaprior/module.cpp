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
    m.attr("math") = py::module_::import("math");
    m.attr("os") = py::module_::import("os");
    m.attr("ThreadPoolExecutor") =
        py::module_::import("concurrent.futures").attr("ThreadPoolExecutor");
    py::module_ typing = py::module_::import("typing");
    for (const char *name : {"Dict", "List", "Optional", "Tuple", "Union"})
        m.attr(name) = typing.attr(name);
    m.attr("np") = py::module_::import("numpy");
    m.attr("scale_model_internal") =
        py::module_::import("travex.scale_model").attr("scale_model_internal");
    py::object spline = py::none(), la = py::none();
    bool have_scipy = try_optional([&] {
        spline = py::module_::import("scipy.interpolate").attr("UnivariateSpline");
        la = py::module_::import("scipy.linalg");
    });
    if (!have_scipy) // both or neither, even when the first import succeeded
        spline = la = py::none();
    m.attr("UnivariateSpline") = spline;
    m.attr("la") = la;
    m.attr("HAVE_SCIPY") = have_scipy;

    Table t(m);
    areaprior::register_threads(t);
    areaprior::register_transforms(t);
    areaprior::register_constraints(t);
    areaprior::register_logdet(t);
    areaprior::register_scaling(t);
    areaprior::register_bym2_prior(t);
    areaprior::register_rw2diid_prior(t);
    t.bind({
        "_get_num_threads",
        "_to_dense",
        "_connected_components_from_Q",
        "_nullspace",
        "_logit",
        "_expit",
        "bym_constr_internal",
        "sparse_det_bym",
        "scale_model_bym_internal",
        "scale_model_bym",
        "areaprior_Q",
        "areaprior_phi",
        "pc_rw2diid_phi",
    });
}
