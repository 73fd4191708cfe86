// The bym2 prior: `areaprior_phi`, its distance grid from one
// eigendecomposition or through `sparse_det_bym`.
#include "bym2_grid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace travex::areaprior {

using namespace bym2;

namespace {

// ---- the grid one factorisation at a time, on the worker pool
// -------------------------

py::object distances_by_factorisation(Call &c, const MatrixState &st,
                                      const py::object &phi_s) {
    // Both routes below first need numpy from the call's namespace, and the factorisation route
    // then needs one log-determinant per grid value.
    py::object np = c.ns(sym::np);
    // The constrained log-determinant of the scaled Qs does not depend on phi, so it is computed
    // once here and subtracted inside every task.
    const double log_q1_det = st.logdet(st.Qs);
    // The task captures the numbers; the function holds the matrices.
    Def task{
        .name = sym::_compute_d_for_phi,
        .params = {{.name = "phi", .annotation = "float"}},
        .returns = "float",
        .body = [n = st.n, f = st.f, debug = st.debug,
                 log_q1_det](Call &tc) -> py::object {
            const double phi = tc.f64("phi");
            py::object np = tc.ns(sym::np);
            const double logdet_c = sparse_logdet(
                tc.module(), plus_diagonal(np, tc.held("Qs"), n, phi / (1.0 - phi)),
                tc.held("constr"), tc.held("rankdef"));
            double aa, bb;
            // With aa = n phi f, a grid value where aa < bb gives a NaN distance rather than an
            // error, so NaN entries can reach prior_from_distances.
            const double d = matrix_distance(static_cast<double>(n), phi, f, logdet_c,
                                             log_q1_det, aa, bb);
            if (debug)
                print_phi_line(phi, aa, bb, d);
            return py::float_(d);
        },
        .qualname = "areaprior_phi.<locals>._compute_d_for_phi",
        .held = {{"Qs", st.Qs}, {"constr", st.constr}, {"rankdef", st.rankdef}},
    };
    // The task becomes a Python callable, so the executor's map and the serial loop can both call
    // it the same way.
    py::object compute = make_function(c.module(), std::move(task));

    // The thread count is looked up through the call's namespace, so a replaced `_get_num_threads`
    // is honoured; a pool is used only for more than one thread and more than one grid value.
    py::object num_threads = c.ns(sym::_get_num_threads)();
    py::list results;
    if (num_threads > py::int_(1) && py::len(phi_s) > 1) {
        py::object pool =
            c.ns(sym::ThreadPoolExecutor)(py::arg("max_workers") = num_threads);
        // The executor is entered and exited by hand, as a with statement would, so that
        // `__exit__` runs on both the error and the normal path.
        py::object executor = pool.attr("__enter__")();
        try {
            // map yields results in grid order, so results[k] belongs to phi_s[k]; list() drains
            // it here, so a task's exception surfaces inside the try, for the earliest failing
            // grid value.
            results = py::list(executor.attr("map")(compute, phi_s));
        } catch (py::error_already_set &e) {
            // shut down (waiting for running tasks) before the error leaves
            pool.attr("__exit__")(e.type(), e.value(), e.trace());
            throw;
        }
        // Without an error, `__exit__` with three Nones waits for the tasks and shuts the pool
        // down.
        pool.attr("__exit__")(py::none(), py::none(), py::none());
    } else {
        // Each value is passed as np.float64, which is also what iterating the float64 grid hands
        // the pool's tasks.
        for (py::handle phi : phi_s)
            results.append(compute(np.attr("float64")(phi)));
    }
    return np.attr("array")(results, py::arg("dtype") = np.attr("float64"));
}

// ---- the two paths ---------------------------------------------------------------

std::pair<py::object, py::object> matrix_path(Call &c, double eps_default) {
    py::object np = c.ns(sym::np);
    const py::object &graph = c.arg("graph"), &Q = c.arg("Q");
    // Both None or both given are refused alike.
    if (graph.is_none() == Q.is_none())
        raise(PyExc_ValueError,
              "Give exactly one of `graph` or `Q` (unless using eigenvalues).");
    MatrixState st;
    st.mod = c.module();
    st.debug = c.flag("debug");
    // A graph becomes a structure matrix through areaprior_Q and a Q goes through _to_dense; both
    // are namespace lookups, so replacements apply.
    py::object Q0 =
        Q.is_none() ? c.ns(sym::areaprior_Q)(graph) : c.ns(sym::_to_dense)(Q);
    // With adjustment, the constraints hold one sum-to-zero row per component of two or more
    // regions, and their default rank deficiency is that row count.
    py::object bc =
        c.ns(sym::bym_constr_internal)(Q0, py::arg("adjust_for_con_comp") = true);
    // A caller's rankdef is passed on to sparse_det_bym unchecked here.
    st.rankdef = c.is_none("rankdef") ? py::object(py::int_(bc[py::str("rankdef")]))
                                      : c.arg("rankdef");
    st.n = Q0.attr("shape")[py::int_(0)].cast<py::ssize_t>();
    // The scaling uses the caller's eps and returns the scaled matrix under "Q" and the marginal
    // variances under "var".
    py::object sm = c.ns(sym::scale_model_bym_internal)(
        Q0, py::arg("eps") = c.arg("eps"), py::arg("adjust_for_con_comp") = true);
    st.Qs = sm[py::str("Q")];
    // nanmean skips NaN variances; variances averaging 1.0 give f = 0 and so aa = 0 at every phi.
    st.f = py::float_(np.attr("nanmean")(sm[py::str("var")])).cast<double>() - 1.0;
    if (st.debug)
        print_line("[areaprior_phi] n=" + std::to_string(st.n) + " rankdef=" +
                   format(st.rankdef, "d") + " f=" + format(py::float_(st.f), ".6g"));

    // 40 logits from -15 to 0, then 1 to 12: dense where the prior varies most
    py::object x = np.attr("concatenate")(
        py::make_tuple(np.attr("linspace")(-15.0, 0.0, 40), np.attr("arange")(1, 13)));
    // 40 + 12 = 52 logits, so phi runs from expit(-15), about 3.1e-7, to expit(12), about
    // 0.999994.
    py::object phi_s = expit_grid(np, x);
    st.constr = bc[py::str("constr")];

    std::vector<double> d;
    const py::module_ &mod = c.module();
    // The spectrum shortcut gives the log-determinants without calling these functions, so it is
    // tried only when is_own_function accepts all three namespace entries; otherwise every
    // log-determinant goes through the names as they stand.
    const bool own =
        is_own_function(c.ns(sym::sparse_det_bym), mod, sym::sparse_det_bym) &&
        is_own_function(c.ns(sym::_nullspace), mod, sym::_nullspace) &&
        is_own_function(c.ns(sym::_to_dense), mod, sym::_to_dense);
    // A false return falls back to the factorisation; a LinAlgError raised inside the shortcut
    // propagates instead of falling back.
    if (own && distances_by_spectrum(c, st, eps_default, to_vector(phi_s), d)) {
        py::array_t<double> out = new_f64({static_cast<py::ssize_t>(d.size())});
        std::copy(d.begin(), d.end(), out.mutable_data());
        return {phi_s, std::move(out)};
    }
    return {phi_s, distances_by_factorisation(c, st, phi_s)};
}

std::pair<py::object, py::object> eigen_path(Call &c) {
    py::object np = c.ns(sym::np);
    // Eigenvalues of any shape are flattened to one float64 vector.
    auto flat = as_flat_f64(c.module(), c.arg("eigenvalues"));
    std::vector<double> ev(flat.data(), flat.data() + flat.size());
    // decreasing, NaN first (numpy's ascending sort puts it last), negatives to 0
    auto nan_end = std::stable_partition(ev.begin(), ev.end(),
                                         [](double x) { return std::isnan(x); });
    // For example [NaN, 0.5, 2.0, -1e-9] becomes [NaN, 2.0, 0.5, -1e-9] here and [NaN, 2.0, 0.5,
    // 0] after the clamp below.
    std::sort(nan_end, ev.end(), [](double a, double b) { return a > b; });
    for (double &x : ev)
        if (x < 0.0)
            x = 0.0;
    // The rankdef check comes after the sort, so sorting runs even when rankdef is missing.
    if (c.is_none("rankdef"))
        raise(PyExc_ValueError, "`rankdef` is required when providing eigenvalues.");
    py::object variances = np.attr("asarray")(c.arg("marginal_variances"),
                                              py::arg("dtype") = np.attr("float64"));
    // Unlike the matrix path this is a plain mean, so one NaN variance makes f, and then every
    // distance, NaN.
    const double f = py::float_(np.attr("mean")(variances)).cast<double>() - 1.0;
    const py::ssize_t n = static_cast<py::ssize_t>(ev.size());
    // The bounds are compared as Python objects before the cast, so 0 and n are both accepted.
    if (c.arg("rankdef") < py::int_(0) || c.arg("rankdef") > py::int_(n))
        raise(PyExc_ValueError,
              "`rankdef` must lie between 0 and the number of eigenvalues.");
    const py::ssize_t rankdef = c.arg("rankdef").cast<py::ssize_t>();
    std::vector<double> g(ev.size());
    // The n - rankdef largest eigenvalues give 1/ev - 1 and the rankdef smallest give -1; for ev =
    // [2, 0.5, 0] with rankdef 1, g = [-0.5, 1, -1].
    for (py::ssize_t i = 0; i < n; ++i)
        g[i] = (i < n - rankdef ? 1.0 / ev[i] : 0.0) - 1.0;

    // 1000 evenly spaced logits from -15 to 12, a finer grid than the matrix path's 52 values.
    py::object phi_s = expit_grid(np, np.attr("linspace")(-15.0, 12.0, 1000));
    const std::vector<double> phi = to_vector(phi_s);
    py::array_t<double> d = new_f64({static_cast<py::ssize_t>(phi.size())});
    double *out = d.mutable_data();
    {
        // Only this call's vectors and its new array are touched.
        py::gil_scoped_release nogil;
        // bb sums log1p(phi g_i), that is log(1 - phi + phi / ev_i) for a kept eigenvalue and
        // log(1 - phi) for a dropped one; a NaN eigenvalue makes bb NaN.
        for (size_t k = 0; k < phi.size(); ++k) {
            const double aa = (static_cast<double>(n) * phi[k]) * f;
            double bb = 0.0;
            for (double gi : g)
                bb += std::log1p(phi[k] * gi);
            // distance() also yields NaN when aa or bb is NaN, since the comparison aa >= bb then
            // fails.
            out[k] = distance(aa, bb);
        }
    }
    return {phi_s, std::move(d)};
}

py::object areaprior_phi(Call &c, double eps_default) {
    // Checked also under -O: a false flag would silently change the model.
    if (!c.flag("scale_model"))
        raise(PyExc_AssertionError);
    if (!c.flag("adjust_for_con_comp"))
        raise(PyExc_AssertionError);
    const py::object &lambda_ = c.arg("lambda_");
    // The negated test also refuses a NaN lambda_, because NaN > 0 is false.
    if (!lambda_.is_none() && !(lambda_.cast<double>() > 0.0))
        raise(PyExc_ValueError, "`lambda_` must be positive.");
    // Only both spectral inputs select the eigenvalue path, and graph and Q are then ignored;
    // either one alone falls to the matrix path, which then needs graph or Q.
    const bool use_eigs = !c.is_none("eigenvalues") && !c.is_none("marginal_variances");
    // Either path returns the phi grid and a distance array of the same length: 52 values on the
    // matrix path, 1000 on the eigenvalue path.
    auto [phi_s, d] = use_eigs ? eigen_path(c) : matrix_path(c, eps_default);
    return prior_from_distances(c, phi_s, d, c.f64("alpha"), c.f64("u"), lambda_,
                                c.flag("return_as_table"));
}

} // namespace

const char *const kPhiPriorDoc =
    R"doc(Penalised-complexity prior of the mixing parameter phi of the bym2 model.

The prior is an exponential law on the distance d(phi) from the base model
(phi = 0), moved to theta = logit(phi). The distance comes either from the
eigenvalues and marginal variances of the scaled structure matrix, or from
a structure matrix (`Q`) or adjacency matrix (`graph`), which is scaled and
needs one constrained log-determinant per grid value (computed on up to
TRAVEX_NUM_THREADS or OMP_NUM_THREADS worker threads, by default up to 8).
All parameters are keyword-only.

With scipy, log d is smoothed over theta by a cubic interpolating spline
(UnivariateSpline) and the returned function is a spline of the log prior.
Without scipy (HAVE_SCIPY false) both are linear interpolations (numpy's
interp, the slope of log d by central differences), so the result differs:
for a ring of 30 regions the table's log prior differs by up to 0.70 (at
the low end of theta; the median difference is below 0.01).

Parameters
----------
graph : array_like or None
    Adjacency matrix of the regions, as for areaprior_Q.
Q : array_like or None
    Structure matrix, as for bym_constr_internal; give exactly one of
    `graph` and `Q`, unless both `eigenvalues` and `marginal_variances`
    are given.
eigenvalues : array_like or None
    Eigenvalues of the scaled structure matrix, any order or shape.
marginal_variances : array_like or float or None
    Marginal variances of the scaled model; only their mean is used.
rankdef : int or None
    Number of zero eigenvalues; required with `eigenvalues`, found from
    the constraints otherwise.
alpha : float
    Probability that the distance lies below d(u) (with `u`, chooses the
    rate when `lambda_` is None).
u : float, optional
    The phi threshold of that rule.
lambda_ : float or None, optional
    The rate of the exponential law, overriding `alpha` and `u`.
scale_model, adjust_for_con_comp : bool, optional
    Must be true.
return_as_table : bool, optional
    Return the table instead of a function.
eps : float, optional
    Tolerance of the scaling (matrix path only).
debug : bool, optional
    Print progress lines (matrix path only).

Returns
-------
dict or callable
    With `return_as_table`: {"type": "table", "theta": 10000 increasing
    logit values, "logprior": the normalised log density of theta there}.
    Otherwise a function of phi (a number or array in (0, 1)) giving the
    log density of phi; it raises ValueError for a phi at or beyond 0 or 1
    (infinities too) and gives NaN for a NaN phi, which the range check
    lets pass.

Raises
------
AssertionError
    `scale_model` or `adjust_for_con_comp` is false.
ValueError
    Not exactly one of `graph` and `Q` on the matrix path; `rankdef`
    missing or outside 0..n with eigenvalues; `alpha` or `u` not in (0, 1)
    when `lambda_` is None; `lambda_` not positive; a prior that cannot be
    normalised; without scipy, no distance on the grid is finite; on the
    matrix path, a matrix that the scaling refuses (not square, or marginal
    variances not all positive and finite) and the conversion errors of
    areaprior_Q and bym_constr_internal.
IndexError
    With scipy, no distance on the grid is finite (all eigenvalues 0, a
    NaN marginal variance, an adjacency without edges); on the matrix
    path, a `Q` with no dimensions, or one with more columns than rows
    that bym_constr_internal cannot index.
numpy.linalg.LinAlgError
    The scaling or a log-determinant of the matrix path fails (an empty
    matrix).
TypeError
    `alpha` is missing; a number parameter is given something that is not
    a number; a matrix holds objects that are not numbers.
)doc";

void register_bym2_prior(Table &t) {
    // The tolerances are fixed once at registration: with eps about 2.2e-16, the jitter is about
    // 1.5e-10 and the scaling tolerance about 1.5e-8.
    const Tolerances tol = default_tolerances(t.module());
    // The jitter is captured by value into the body and reaches only the spectrum shortcut;
    // callers cannot set it, while the eps parameter defaults to the scaling tolerance.
    const double eps_default = tol.jitter.cast<double>();
    t.add(Def{
        .name = sym::areaprior_phi,
        .params =
            {
                {.name = "graph",
                 .annotation = "Optional[np.ndarray]",
                 .dflt = py::none(),
                 .kwonly = true},
                {.name = "Q",
                 .annotation = "Optional[np.ndarray]",
                 .dflt = py::none(),
                 .kwonly = true},
                {.name = "eigenvalues",
                 .annotation = "Optional[np.ndarray]",
                 .dflt = py::none(),
                 .kwonly = true},
                {.name = "marginal_variances",
                 .annotation = "Optional[Union[np.ndarray, float]]",
                 .dflt = py::none(),
                 .kwonly = true},
                {.name = "rankdef",
                 .annotation = "Optional[int]",
                 .dflt = py::none(),
                 .kwonly = true},
                {.name = "alpha", .annotation = "float", .kwonly = true},
                {.name = "u",
                 .annotation = "float",
                 .dflt = py::float_(0.5),
                 .kwonly = true},
                {.name = "lambda_",
                 .annotation = "Optional[float]",
                 .dflt = py::none(),
                 .kwonly = true},
                {.name = "scale_model",
                 .annotation = "bool",
                 .dflt = py::bool_(true),
                 .kwonly = true},
                {.name = "return_as_table",
                 .annotation = "bool",
                 .dflt = py::bool_(false),
                 .kwonly = true},
                {.name = "adjust_for_con_comp",
                 .annotation = "bool",
                 .dflt = py::bool_(true),
                 .kwonly = true},
                {.name = "eps",
                 .annotation = "float",
                 .dflt = tol.scaling,
                 .kwonly = true},
                {.name = "debug",
                 .annotation = "bool",
                 .dflt = py::bool_(false),
                 .kwonly = true},
            },
        .doc = kPhiPriorDoc,
        .body = [eps_default](Call &c) { return areaprior_phi(c, eps_default); },
    });
}

} // namespace travex::areaprior
