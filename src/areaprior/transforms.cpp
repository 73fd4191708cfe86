#include "areaprior.hpp"

namespace travex::areaprior {

namespace {

py::object negate(const py::object &x) {
    PyObject *r = PyNumber_Negative(x.ptr());
    if (!r)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// No sparse branch: every matrix argument of the module must be something
// numpy turns into float64 (a float64 array comes back as itself).
py::object to_dense(Call &c) {
    return c.ns("np").attr("asarray")(c[0],
                                      py::arg("dtype") = c.ns("np").attr("float64"));
}

// Unclipped: 0 and 1 map to -inf and +inf with numpy's warnings.
py::object logit(Call &c) {
    py::object np = c.ns("np");
    py::object lp = np.attr("log")(c[0]);
    return lp - np.attr("log1p")(negate(c[0]));
}

py::object expit(Call &c) {
    py::object e = c.ns("np").attr("exp")(negate(c[0]));
    return py::float_(1.0) / (py::float_(1.0) + e);
}

} // namespace

Def to_dense_def() {
    return Def{"_to_dense", {Param("Q", "np.ndarray")}, "np.ndarray", "", to_dense};
}

Def logit_def() {
    return Def{"_logit", {Param("p", "np.ndarray")}, "np.ndarray", "", logit};
}

Def expit_def() {
    return Def{"_expit", {Param("t", "np.ndarray")}, "np.ndarray", "", expit};
}

} // namespace travex::areaprior
