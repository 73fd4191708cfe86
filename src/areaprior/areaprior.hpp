#pragma once
#include "travex.hpp"

namespace travex::areaprior {

/// `_get_num_threads`.
Def get_num_threads_def();

/// `_to_dense`, `_logit`, `_expit`.
Def to_dense_def();
Def logit_def();
Def expit_def();

/// `_connected_components_from_Q` and `bym_constr_internal`.
Def components_def();
Def bym_constr_def();

/// `sparse_det_bym`, with its default jitter factor.
Def sparse_det_bym_def(const py::object &eps_default);

/// {"A": ones (1, m), "e": zeros (1,)}: one sum-to-zero constraint.
py::dict sum_to_zero(const py::object &np, py::ssize_t m);

/// `areaprior_Q`, `scale_model_bym_internal`, `scale_model_bym`.
Def areaprior_q_def();
Def scale_model_bym_internal_def(const py::object &scaling_eps_default);
Def scale_model_bym_def(const py::object &scaling_eps_default);

/// `areaprior_phi`; its grid shortcut needs the log-determinant's jitter factor.
Def areaprior_phi_def(const py::object &scaling_eps_default, double eps_default);
/// The second stage of `areaprior_phi`: the normalised prior of logit(phi)
/// from the distance grid, as a table or as the callable `prior_phi`.
py::object prior_from_distances(Call &c, py::object phi_s, py::object d, double alpha,
                                double u, const py::object &lambda_, bool as_table);

/// `pc_rw2diid_phi`.
Def pc_rw2diid_phi_def();

} // namespace travex::areaprior
