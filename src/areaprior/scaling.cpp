#include "areaprior.hpp"

namespace travex::areaprior {

namespace {

// D - W with the self-loops dropped. Built into a new array so that the
// caller's adjacency is never written, whatever its dtype.
py::object besag_q(Call &c) {
    py::object np = c.ns("np");
    py::object W = c.ns("_to_dense")(c[0]);
    const bool square =
        W.attr("ndim").cast<int>() == 2 &&
        W.attr("shape")[py::int_(0)].equal(W.attr("shape")[py::int_(1)]);
    if (!square) { // numpy's result or error for other shapes
        W = np.attr("array")(W, py::arg("copy") = true);
        np.attr("fill_diagonal")(W, 0.0);
        return np.attr("diag")(W.attr("sum")(py::arg("axis") = 1)) - W;
    }
    auto w = contiguous_f64(W);
    const py::ssize_t n = w.shape(0);
    py::array_t<double> out = new_f64({n, n});
    const double *src = w.data();
    double *dst = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) {
        double deg = 0.0;
        for (py::ssize_t j = 0; j < n; ++j) {
            const double x = i == j ? 0.0 : src[i * n + j];
            deg += x;
            dst[i * n + j] = 0.0 - x;
        }
        dst[i * (n + 1)] = deg;
    }
    return std::move(out);
}

// adjust_for_con_comp true: one constraint over all regions, the outside
// result passed on; false: only the regions with a positive diagonal are
// scaled, as one block under one constraint, the others keep their rows and
// get the variance NaN.
py::object scale_bym_internal(Call &c) {
    py::object np = c.ns("np");
    py::object float64 = np.attr("float64");
    const py::object &Q = c[0];
    const py::ssize_t n =
        c.ns("_to_dense")(Q).attr("shape")[py::int_(0)].cast<py::ssize_t>();
    py::dict constr = sum_to_zero(np, n);
    if (c[2].cast<bool>()) {
        py::object res = c.ns("scale_model_internal")(Q, py::arg("constr") = constr,
                                                      py::arg("eps") = c[1]);
        if (!res.is_none() && !PyDict_CheckExact(res.ptr()))
            raise(PyExc_TypeError, msg_expected("dict", res.ptr()));
        return res;
    }
    py::object Qd =
        np.attr("array")(Q, py::arg("dtype") = float64, py::arg("copy") = true);
    py::object mvar = np.attr("full")(n, np.attr("nan"), py::arg("dtype") = float64);
    py::object idx = np.attr("flatnonzero")(np.attr("greater")(np.attr("diag")(Qd), 0));
    const py::ssize_t m = py::len(idx);
    if (m > 0) {
        py::object block = np.attr("ix_")(idx, idx);
        py::object QQ = Qd[block];
        py::object res = c.ns("scale_model_internal")(
            QQ, py::arg("constr") = sum_to_zero(np, m), py::arg("eps") = c[1]);
        Qd[block] = res[py::str("Q")];
        mvar[idx] = res[py::str("var")];
    }
    py::dict out;
    out["Q"] = Qd;
    out["var"] = mvar;
    return std::move(out);
}

py::object scale_bym(Call &c) {
    py::object res = c.ns("scale_model_bym_internal")(
        c[0], py::arg("eps") = c[1], py::arg("adjust_for_con_comp") = c[2]);
    return res[py::str("Q")];
}

std::vector<Param> scaling_params(const py::object &scaling_eps_default) {
    return {Param("Q", "np.ndarray"), Param("eps", "float", scaling_eps_default),
            Param("adjust_for_con_comp", "bool", py::bool_(true))};
}

} // namespace

py::dict sum_to_zero(const py::object &np, py::ssize_t m) {
    py::dict constr;
    constr["A"] =
        np.attr("ones")(py::make_tuple(1, m), py::arg("dtype") = np.attr("float64"));
    constr["e"] = np.attr("zeros")(1, py::arg("dtype") = np.attr("float64"));
    return constr;
}

Def areaprior_q_def() {
    return Def{
        "areaprior_Q", {Param("graph", "np.ndarray")}, "np.ndarray", "", besag_q};
}

Def scale_model_bym_internal_def(const py::object &scaling_eps_default) {
    return Def{"scale_model_bym_internal", scaling_params(scaling_eps_default),
               "Dict[str, object]", "", scale_bym_internal};
}

Def scale_model_bym_def(const py::object &scaling_eps_default) {
    return Def{"scale_model_bym", scaling_params(scaling_eps_default), "np.ndarray", "",
               scale_bym};
}

} // namespace travex::areaprior
