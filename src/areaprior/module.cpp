#include "areaprior.hpp"

#include <cmath>

using namespace travex;

// Start-up in binding order: standard library, numpy, the scaling function
// of the package, scipy (optional), then the functions.
TRAVEX_MODULE(areaprior, m) {
    m.attr("math") = py::module_::import("math");
    m.attr("os") = py::module_::import("os");
    m.attr("ThreadPoolExecutor") = py::module_::import("concurrent.futures").attr("ThreadPoolExecutor");
    py::module_ typing = py::module_::import("typing");
    for (const char *name : {"Dict", "List", "Optional", "Tuple", "Union"})
        m.attr(name) = typing.attr(name);
    py::module_ np = py::module_::import("numpy");
    m.attr("np") = np;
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

    // The two default tolerances, fixed now from float64's machine epsilon.
    const double root_eps = std::sqrt(np.attr("finfo")(np.attr("float64")).attr("eps").cast<double>());
    py::object eps_default = np.attr("float64")(0.01 * root_eps);
    py::object scaling_eps_default = np.attr("float64")(root_eps);

    using namespace areaprior;
    define(m, {get_num_threads_def(), to_dense_def(), components_def(), nullspace_def(),
               logit_def(), expit_def(), bym_constr_def(), sparse_det_bym_def(eps_default),
               scale_model_bym_internal_def(scaling_eps_default),
               scale_model_bym_def(scaling_eps_default), areaprior_q_def(),
               areaprior_phi_def(scaling_eps_default, eps_default.cast<double>()),
               pc_rw2diid_phi_def()});
}
