// The areaprior module's header: the registration of each topic file, and
// what several of them share (the default tolerances, the sum-to-zero
// constraint, the second stage of the bym2 prior).
#pragma once
#include "travex.hpp"

#include "sym.hpp"

#include <cmath>

namespace travex::areaprior {

// Each topic file adds its functions to the module's Table; module.cpp binds
// them in start-up order.

/// `_get_num_threads`.
void register_threads(Table &t);
/// `_to_dense`, `_logit`, `_expit`.
void register_transforms(Table &t);
/// `_connected_components_from_Q`, `bym_constr_internal`.
void register_constraints(Table &t);
/// `sparse_det_bym` and the shared `_nullspace` it projects with.
void register_logdet(Table &t);
/// `areaprior_Q`, `scale_model_bym_internal`, `scale_model_bym`.
void register_scaling(Table &t);
/// `areaprior_phi`.
void register_bym2_prior(Table &t);
/// `pc_rw2diid_phi`.
void register_rw2diid_prior(Table &t);

/// The default tolerances as np.float64, fixed at start-up from float64's
/// machine epsilon (numpy as the module imported it): the log-determinant's
/// jitter factor 0.01 sqrt(eps) and the scaling's sqrt(eps).
struct Tolerances {
    py::object jitter;
    py::object scaling;
};
inline Tolerances default_tolerances(const py::module_ &mod) {
    py::object np = mod.attr(sym::np);
    py::object float64 = np.attr("float64");
    const double eps = np.attr("finfo")(float64).attr("eps").cast<double>();
    const double root_eps = std::sqrt(eps);
    return {float64(0.01 * root_eps), float64(root_eps)};
}

/// {"A": ones (1, m), "e": zeros (1,)}: one sum-to-zero constraint.
inline py::dict sum_to_zero(const py::object &np, py::ssize_t m) {
    py::dict constr;
    constr["A"] =
        np.attr("ones")(py::make_tuple(1, m), py::arg("dtype") = np.attr("float64"));
    constr["e"] = np.attr("zeros")(1, py::arg("dtype") = np.attr("float64"));
    return constr;
}

/// The second stage of `areaprior_phi`: the normalised prior of logit(phi)
/// from the distance grid, as a table or as the callable `prior_phi`.
py::object prior_from_distances(Call &c, py::object phi_s, py::object d, double alpha,
                                double u, const py::object &lambda_, bool as_table);

} // namespace travex::areaprior
