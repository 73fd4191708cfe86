// `precinv` and `_to_dense`: the inverse of a precision matrix, or under linear
// constraints the generalised inverse on their null space.
#include "precinv.hpp"

namespace travex::precinv {

namespace {

py::object to_dense(Call &c) {
    const py::object &Q = c.arg("Q");
    if (is_sparse(c, Q, sym::HAVE_SCIPY))
        return Q.attr("toarray")();
    return c.ns(sym::np).attr("asarray")(Q,
                                         py::arg("dtype") = type_object(PyFloat_Type));
}

/// `M.shape[k]` as a size: a shape item that is no int is a TypeError naming
/// it ("<what>.shape[k]"), one past the C range numpy's OverflowError.
py::ssize_t dimension_of(const py::object &M, int k, const char *what) {
    py::object size = index_of(M.attr("shape")[py::int_(k)],
                               std::string(what) + ".shape[" + std::to_string(k) + "]");
    const py::ssize_t n = PyLong_AsSsize_t(size.ptr());
    if (n == -1 && PyErr_Occurred())
        throw py::error_already_set();
    return n;
}

// The constrained products broadcast a Q that is no square matrix into a
// result of the wrong shape: refused as numpy's inverse refuses it.
void require_square(const py::object &np, const py::object &Qd) {
    require_matrix(np, Qd, "precinv: _to_dense(Q)");
    py::tuple shape = Qd.attr("shape");
    if (shape[0].not_equal(shape[1]))
        raise(np.attr("linalg").attr("LinAlgError").ptr(),
              "Last 2 dimensions of the array must be square");
}

// U (U^T (Qd + jitter I) U)^-1 U^T with U from `_nullspace`, products in the
// written order.
py::object constrained_inverse(Call &c, const py::object &Qd, py::ssize_t n,
                               const py::object &A) {
    py::object np = c.ns(sym::np);
    py::object U = c.ns(sym::_nullspace)(A);
    const char *const what = "precinv: _nullspace(A)";
    const py::ssize_t rows = dimension_of(U, 0, what), m = dimension_of(U, 1, what);
    // An A of another width than Q leaves U with another number of rows: the
    // products below fail with numpy's shape error, also when U has no columns.
    if (m == 0 && rows == n)
        return np.attr("zeros")(py::make_tuple(n, n),
                                py::arg("dtype") = np.attr("float64"));
    const double jitter =
        c.is_none("jitter") ? default_jitter(np, Qd, n) : c.f64("jitter");
    py::object Ut = U.attr("T");
    // One statement per product, each intermediate dropped as soon as it is
    // used: peak memory stays at a few n-by-n arrays.
    py::object S = matmul(Ut, plus_diagonal(np, Qd, n, jitter));
    S = matmul(S, U);
    py::object Sinv = np.attr("linalg").attr("inv")(S);
    S = py::none();
    py::object result = matmul(U, Sinv);
    Sinv = py::none();
    return matmul(result, Ut);
}

py::object precinv(Call &c) {
    const NumpyAsImported orig{c.held("np"), c.held("ndarray"), c.held("inv"),
                               c.held("svd")};
    py::object np = c.ns(sym::np);
    py::object Qd = c.ns(sym::_to_dense)(c.arg("Q"));
    const py::ssize_t n = dimension_of(Qd, 0, "precinv: _to_dense(Q)");
    py::object A;
    if (!c.is_none("constr")) {
        py::dict constr = c.dict("constr");
        if (constr.contains("A") && !py::object(constr["A"]).is_none())
            A = np.attr("asarray")(constr["A"],
                                   py::arg("dtype") = type_object(PyFloat_Type));
    }
    if (A)
        require_square(np, Qd);
    py::object result = factorised_inverse(c, orig, Qd, n, A);
    if (!result)
        result =
            A ? constrained_inverse(c, Qd, n, A) : np.attr("linalg").attr("inv")(Qd);
    if (c.flag("return_sparse") && has_scipy(c, sym::HAVE_SCIPY))
        return c.ns(sym::sp).attr("csr_matrix")(result);
    return result;
}

} // namespace

// What help() shows for precinv.
const char *const kPrecinvDoc =
    R"doc(Covariance matrix of a precision matrix, optionally under linear constraints.

Without constraints this is the inverse of Q. With constraints A x = e it is
U (U^T (Q + jitter I) U)^-1 U^T, where the orthonormal columns of U span the
null space of A: the covariance of an intrinsic model, whose Q is singular
until its constraints are applied. All computation is dense.

Parameters
----------
Q : array_like or scipy sparse matrix
    Square precision matrix of order n (a sparse one is made dense first).
constr : dict or None, optional
    Constraints; only its entry "A" (k by n, one row per constraint) is
    read, so the result does not depend on "e". None, or an "A" that is
    missing or None, means no constraints.
jitter : float or None, optional
    Added to the diagonal of Q inside the constrained subspace; None means
    1e-12 times the mean of the diagonal of Q. Unused without constraints.
return_sparse : bool, optional
    Return a scipy CSR matrix (when scipy is available) instead of a dense
    array; read by its truth value.

Returns
-------
numpy.ndarray or scipy.sparse.csr_matrix
    The n by n covariance matrix; the zero matrix when the constraints
    leave no free direction. Without constraints, a Q of more than two
    dimensions gives what numpy's inverse gives, a stack of inverses.

Raises
------
IndexError
    Q has no dimensions to take n from: None, a number, a 0-d array.
numpy.linalg.LinAlgError
    Without constraints, numpy's inverse refuses Q: singular, one
    dimension, or its last two dimensions not square. With constraints, Q
    is not a square matrix (one dimension, three, or rows and columns that
    differ); A has other than two dimensions (a number, a vector, three);
    the SVD of A does not converge (NaN in A); or the constrained matrix is
    singular.
ValueError
    numpy cannot convert Q or A to float64 (text; a scipy sparse A); the
    products' shape error (numpy's matmul) when A has a column count other
    than n; with `return_sparse`, scipy's refusal of a result of three or
    more dimensions.
TypeError
    Q or A holds objects that are not numbers; `constr` is neither a dict
    nor None; `jitter` is neither a number nor None; the arguments do not
    fit the signature.
MemoryError
    numpy cannot allocate the dense form of a large sparse Q.
)doc";

void register_inverse(Table &t) {
    py::object np = t.module().attr(sym::np);
    py::object linalg = np.attr("linalg");

    t.add(Def{.name = sym::_to_dense, .params = {{.name = "Q"}}, .body = to_dense});
    t.add(nullspace_def());
    t.add(Def{
        .name = sym::precinv,
        .params =
            {{.name = "Q"},
             {.name = "constr",
              .annotation = "Optional[Dict[str, np.ndarray]]",
              .dflt = py::none()},
             {.name = "jitter", .annotation = "Optional[float]", .dflt = py::none()},
             {.name = "return_sparse", .annotation = "bool", .dflt = py::bool_(false)}},
        .doc = kPrecinvDoc,
        .body = precinv,
        .held = {{"np", np},
                 {"ndarray", np.attr("ndarray")},
                 {"inv", linalg.attr("inv")},
                 {"svd", linalg.attr("svd")}}});
}

} // namespace travex::precinv
