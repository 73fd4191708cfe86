// Small array transforms: `_to_dense`, `_logit`, `_expit`.
#include "areaprior.hpp"

namespace travex::areaprior {

namespace {

py::object negate(const py::object &x) { return steal(PyNumber_Negative(x.ptr())); }

// No sparse branch: every matrix argument of the module must be something
// numpy turns into float64 (a float64 array comes back as itself).
py::object to_dense(Call &c) {
    py::object np = c.ns(sym::np);
    return np.attr("asarray")(c.arg("Q"), py::arg("dtype") = np.attr("float64"));
}

// Unclipped: 0 and 1 map to -inf and +inf with numpy's warnings.
py::object logit(Call &c) {
    py::object np = c.ns(sym::np);
    py::object lp = np.attr("log")(c.arg("p"));
    return lp - np.attr("log1p")(negate(c.arg("p")));
}

py::object expit(Call &c) {
    py::object e = c.ns(sym::np).attr("exp")(negate(c.arg("t")));
    return py::float_(1.0) / (py::float_(1.0) + e);
}

} // namespace

void register_transforms(Table &t) {
    t.add(Def{
        .name = sym::_to_dense,
        .params = {{.name = "Q", .annotation = "np.ndarray"}},
        .returns = "np.ndarray",
        .body = to_dense,
    });
    t.add(Def{
        .name = sym::_logit,
        .params = {{.name = "p", .annotation = "np.ndarray"}},
        .returns = "np.ndarray",
        .body = logit,
    });
    t.add(Def{
        .name = sym::_expit,
        .params = {{.name = "t", .annotation = "np.ndarray"}},
        .returns = "np.ndarray",
        .body = expit,
    });
}

} // namespace travex::areaprior
