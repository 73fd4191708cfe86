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

/// `areaprior_Q`, `scale_model_bym_internal`, `scale_model_bym`.
Def areaprior_q_def();
Def scale_model_bym_internal_def(const py::object &scaling_eps_default);
Def scale_model_bym_def(const py::object &scaling_eps_default);

} // namespace travex::areaprior
