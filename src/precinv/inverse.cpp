#include "precinv.hpp"

namespace travex::precinv {

namespace {

py::object to_dense(Call &c) {
    const py::object &Q = c.arg("Q");
    if (c.ns("HAVE_SCIPY").cast<bool>() && c.ns("sp").attr("issparse")(Q).cast<bool>())
        return Q.attr("toarray")();
    py::object np = c.ns("np");
    return np.attr("asarray")(Q, py::arg("dtype") = type_object(PyFloat_Type));
}

py::object precinv(Call &c) {
    py::object np = c.ns("np");
    py::object Qd = c.ns("_to_dense")(c.arg("Q"));
    const py::ssize_t n = Qd.attr("shape").cast<py::tuple>()[0].cast<py::ssize_t>();
    const py::object &constr = c.arg("constr");
    py::object A;
    if (!constr.is_none()) {
        py::dict cd = py::reinterpret_borrow<py::dict>(constr);
        if (cd.contains("A"))
            A = cd["A"];
    }
    py::object result;
    if (!A || A.is_none()) {
        result = np.attr("linalg").attr("inv")(Qd);
    } else {
        A = np.attr("asarray")(A, py::arg("dtype") = type_object(PyFloat_Type));
        py::object U = c.ns("_nullspace")(A);
        const auto m = U.attr("shape").cast<py::tuple>()[1].cast<py::ssize_t>();
        if (m == 0) {
            result = np.attr("zeros")(py::make_tuple(n, n), py::arg("dtype") = np.attr("float64"));
        } else {
            double jitter;
            if (c.arg("jitter").is_none())
                jitter = py::float_(np.attr("trace")(Qd)).cast<double>() * 1e-12 /
                         static_cast<double>(n);
            else
                jitter = c.arg("jitter").cast<double>();
            py::object Ut = U.attr("T");
            // One statement per product, each intermediate dropped as soon as
            // it is used: peak memory stays at a few n-by-n arrays.
            py::object S = matmul(Ut, plus_diagonal(np, Qd, n, jitter));
            S = matmul(S, U);
            py::object Sinv = np.attr("linalg").attr("inv")(S);
            S = py::none();
            result = matmul(U, Sinv);
            Sinv = py::none();
            result = matmul(result, Ut);
        }
    }
    if (c.arg("return_sparse").cast<bool>() && c.ns("HAVE_SCIPY").cast<bool>())
        return c.ns("sp").attr("csr_matrix")(result);
    return result;
}

} // namespace

Def to_dense_def() { return Def{.name = "_to_dense",
        .params = {{.name = "Q"}},
        .body = to_dense}; }

Def precinv_def() {
    return Def{.name = "precinv",
        .params = {{.name = "Q"}, {.name = "constr", .annotation = "Optional[Dict[str, np.ndarray]]", .dflt = py::none()},
                {.name = "jitter", .annotation = "Optional[float]", .dflt = py::none()},
                {.name = "return_sparse", .annotation = "bool", .dflt = py::bool_(false)}},
        .body = precinv};
}

} // namespace travex::precinv
