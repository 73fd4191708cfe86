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
    return c.ns("np").attr("asarray")(c.arg("Q"),
                                      py::arg("dtype") = c.ns("np").attr("float64"));
}

// Unclipped: 0 and 1 map to -inf and +inf with numpy's warnings.
py::object logit(Call &c) {
    py::object np = c.ns("np");
    py::object lp = np.attr("log")(c.arg("p"));
    return lp - np.attr("log1p")(negate(c.arg("p")));
}

py::object expit(Call &c) {
    py::object e = c.ns("np").attr("exp")(negate(c.arg("t")));
    return py::float_(1.0) / (py::float_(1.0) + e);
}

} // namespace

Def to_dense_def() {
    return Def{.name = "_to_dense",
        .params = {{.name = "Q", .annotation = "np.ndarray"}},
        .returns = "np.ndarray",
        .body = to_dense};
}

Def logit_def() {
    return Def{.name = "_logit",
        .params = {{.name = "p", .annotation = "np.ndarray"}},
        .returns = "np.ndarray",
        .body = logit};
}

Def expit_def() {
    return Def{.name = "_expit",
        .params = {{.name = "t", .annotation = "np.ndarray"}},
        .returns = "np.ndarray",
        .body = expit};
}

} // namespace travex::areaprior
