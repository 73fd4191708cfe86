// `areaprior_Q` (D - W of a graph) and the scaling of bym models, with their
// default tolerances.
#include "areaprior.hpp"

#include <cmath>

namespace travex::areaprior {

namespace {

// D - W with the self-loops dropped. Built into a new array so that the
// caller's adjacency is never written, whatever its dtype.
py::object besag_q(Call &c) {
    py::object np = c.ns(sym::np);
    py::object W = c.ns(sym::_to_dense)(c.arg("graph"));
    // Square means exactly two dimensions of equal extent; the extents are compared as Python
    // integers.
    const bool square =
        W.attr("ndim").cast<int>() == 2 &&
        W.attr("shape")[py::int_(0)].equal(W.attr("shape")[py::int_(1)]);
    if (!square) { // numpy's result or error for other shapes
        // Other shapes go through numpy on a copy, so the caller's array is unchanged and numpy
        // raises what it raises; for example, fill_diagonal refuses fewer than two dimensions.
        W = np.attr("array")(W, py::arg("copy") = true);
        np.attr("fill_diagonal")(W, 0.0);
        return np.attr("diag")(W.attr("sum")(py::arg("axis") = 1)) - W;
    }
    // The contiguous float64 view lets the loop index rows as i * n + j.
    auto w = contiguous_f64(W);
    const py::ssize_t n = w.shape(0);
    // W comes from the replaceable `_to_dense`: the array read must be the
    // square that its attributes claimed.
    expect_shape(w, {n, n}, "_to_dense(graph)");
    py::array_t<double> out = new_f64({n, n});
    const double *src = w.data();
    double *dst = out.mutable_data();
    // Worked: for row 0 of W = [[5, 1, 2], ...] the diagonal 5 is skipped, deg = 3 and the row
    // becomes [3, -1, -2], summing to 0.
    for (py::ssize_t i = 0; i < n; ++i) {
        double deg = 0.0;
        for (py::ssize_t j = 0; j < n; ++j) {
            const double x = i == j ? 0.0 : src[i * n + j];
            deg += x;
            // Writing 0.0 - x rather than -x means a zero weight gives +0.0, as numpy's
            // subtraction does, rather than -0.0.
            dst[i * n + j] = 0.0 - x;
        }
        // i * (n + 1) is the flat index of (i, i). It is written after the inner loop, which
        // stored 0 there.
        dst[i * (n + 1)] = deg;
    }
    return out;
}

// adjust_for_con_comp true: one constraint over all regions, the outside
// result passed on; false: only the regions with a positive diagonal are
// scaled, as one block under one constraint, the others keep their rows and
// get the variance NaN.
py::object scale_bym_internal(Call &c) {
    py::object np = c.ns(sym::np);
    py::object float64 = np.attr("float64");
    const py::object &Q = c.arg("Q");
    // Only n is taken from the dense form; Q itself is passed on as given.
    const py::ssize_t n =
        c.ns(sym::_to_dense)(Q).attr("shape")[py::int_(0)].cast<py::ssize_t>();
    py::dict constr = sum_to_zero(np, n);
    if (c.flag("adjust_for_con_comp")) {
        // The whole Q goes to the scaling with one sum-to-zero constraint over all n regions; its
        // result is not read here.
        py::object res = c.ns(sym::scale_model_internal)(Q, py::arg("constr") = constr,
                                                         py::arg("eps") = c.arg("eps"));
        // None passes; any other non-dict, including a dict subclass, is refused.
        if (!res.is_none() && !PyDict_CheckExact(res.ptr()))
            raise(PyExc_TypeError, msg_expected("dict", res.ptr()));
        return res;
    }
    py::object Qd =
        np.attr("array")(Q, py::arg("dtype") = float64, py::arg("copy") = true);
    // NaN stays the variance of every region left out of the block.
    py::object mvar = np.attr("full")(n, np.attr("nan"), py::arg("dtype") = float64);
    // Worked: a diagonal [2, 0, 1] gives idx = [0, 2] and m = 2; region 1 keeps its row and a NaN
    // variance.
    py::object idx = np.attr("flatnonzero")(np.attr("greater")(np.attr("diag")(Qd), 0));
    const py::ssize_t m = py::len(idx);
    // With no positive diagonal, Q comes back as the float64 copy and every variance is NaN.
    if (m > 0) {
        // np.ix_ selects the rows and columns in idx together. Indexing with it copies, so the
        // scaled block must be assigned back.
        py::object block = np.attr("ix_")(idx, idx);
        py::object QQ = Qd[block];
        py::object res = c.ns(sym::scale_model_internal)(
            QQ, py::arg("constr") = sum_to_zero(np, m), py::arg("eps") = c.arg("eps"));
        // Entries linking block regions to the others keep their values; only the m by m block
        // changes.
        Qd[block] = res[py::str("Q")];
        mvar[idx] = res[py::str("var")];
    }
    py::dict out;
    out["Q"] = Qd;
    out["var"] = mvar;
    return out;
}

py::object scale_bym(Call &c) {
    py::object res = c.ns(sym::scale_model_bym_internal)(
        c.arg("Q"), py::arg("eps") = c.arg("eps"),
        py::arg("adjust_for_con_comp") = c.arg("adjust_for_con_comp"));
    // Only "Q" is returned; a None result fails here with TypeError on indexing.
    return res[py::str("Q")];
}

// The parameters the two scaling functions share.
std::vector<Param> scaling_params(const py::object &eps_default) {
    // Both definitions take the same order (Q, eps, adjust_for_con_comp), so positional calls
    // agree.
    return {
        {.name = "Q", .annotation = "np.ndarray"},
        {.name = "eps", .annotation = "float", .dflt = eps_default},
        {.name = "adjust_for_con_comp", .annotation = "bool", .dflt = py::bool_(true)},
    };
}

} // namespace

const char *const kBesagQDoc =
    R"doc(Besag structure matrix D - W of an adjacency matrix W.

D is the diagonal matrix of the row sums of W after its diagonal is set to
0; weights are kept and the matrix is not made symmetric.

Parameters
----------
graph : array_like
    Square adjacency matrix W: anything numpy turns into a float64 array.
    A scipy sparse matrix is refused (ValueError or TypeError, by its
    format).

Returns
-------
numpy.ndarray
    New float64 structure matrix; each of its rows sums to 0. An array of
    more than two dimensions gives numpy's result of the same steps.

Raises
------
ValueError
    numpy cannot convert `graph` to float64 (text), or `graph` has fewer
    than two dimensions or is a matrix that is not square.
TypeError
    `graph` holds objects that are not numbers.
)doc";

const char *const kScaleInternalDoc =
    R"doc(Scale a BYM structure matrix under a sum-to-zero constraint.

The scaling itself is the package's scale_model_internal, whose errors
pass on unchanged. With `adjust_for_con_comp` true its result is returned
as it comes, unchecked; only the block procedure (false) reads "Q" and
"var" from it.

Parameters
----------
Q : array_like
    Structure matrix of order n, as for bym_constr_internal. Not checked
    here: with `adjust_for_con_comp` false a matrix that is not square is
    taken as it is (n its number of rows) and only its block of positive
    diagonal entries is scaled.
eps : float, optional
    Tolerance passed to the scaling.
adjust_for_con_comp : bool, optional
    True: one constraint over all regions. False: only the regions with a
    positive diagonal entry are scaled, under one constraint; the others
    keep their rows and columns and get the variance NaN.

Returns
-------
dict or None
    "Q": the scaled matrix (n by n); "var": the n marginal variances. With
    `adjust_for_con_comp` true: the scaling's own dict (or None), whatever
    its keys and shapes.

Raises
------
TypeError
    `adjust_for_con_comp` true: the scaling gave neither a dict nor None.
    False: the scaling gave something that cannot be indexed by "Q".
    Either: Q holds objects that are not numbers; `eps` is not a number.
KeyError
    `adjust_for_con_comp` false only: the scaling's result lacks "Q" or
    "var".
ValueError
    numpy cannot convert Q to float64 (text); the scaling refuses Q (not a
    square matrix, or constrained marginal variances that are not all
    positive and finite). `adjust_for_con_comp` false only: the scaling's
    "Q" or "var" does not fit the block; Q has more than two dimensions.
IndexError
    Q has no dimensions (None, a number), or with `adjust_for_con_comp`
    false one dimension.
numpy.linalg.LinAlgError
    The scaling fails on an empty Q with `adjust_for_con_comp` true. A
    singular Q gives no error: the scaling adds a small jitter (eps times
    the largest absolute diagonal entry) to the diagonal before inverting.
)doc";

const char *const kScaleDoc =
    R"doc(Scaled BYM structure matrix: the "Q" of scale_model_bym_internal.

Parameters
----------
Q, eps, adjust_for_con_comp
    As for scale_model_bym_internal.

Returns
-------
numpy.ndarray
    The scaled n by n matrix: the "Q" entry of the scaling's result, which
    with `adjust_for_con_comp` true is not checked.

Raises
------
TypeError, KeyError, ValueError, IndexError, numpy.linalg.LinAlgError
    As for scale_model_bym_internal; also KeyError when the scaling's
    result lacks "Q", and TypeError when it is None, with
    `adjust_for_con_comp` true.
)doc";

void register_scaling(Table &t) {
    // The scaling tolerance is read once, at registration, and shared as the eps default of both
    // scaling functions.
    const py::object eps_default = default_tolerances(t.module()).scaling;
    t.add(Def{
        .name = sym::areaprior_Q,
        .params = {{.name = "graph", .annotation = "np.ndarray"}},
        .returns = "np.ndarray",
        .doc = kBesagQDoc,
        .body = besag_q,
    });
    t.add(Def{
        .name = sym::scale_model_bym_internal,
        .params = scaling_params(eps_default),
        .returns = "Dict[str, object]",
        .doc = kScaleInternalDoc,
        .body = scale_bym_internal,
    });
    t.add(Def{
        .name = sym::scale_model_bym,
        .params = scaling_params(eps_default),
        .returns = "np.ndarray",
        .doc = kScaleDoc,
        .body = scale_bym,
    });
}

} // namespace travex::areaprior
