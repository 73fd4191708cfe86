// The prior of logit(phi) from a distance grid: a table or the callable
// `prior_phi`.
#include "areaprior.hpp"

#include <cmath>

namespace travex::areaprior {

namespace {

// The grid length fixes the size of every array the normalisation loop reads and writes.
constexpr py::ssize_t kGrid = 10000;

/// The smoothed distance at `tt` (deriv 0) or its derivative in theta
/// (deriv 1), from a smoother of log d.
using Smoother = std::function<py::object(const py::object &tt, int deriv)>;

// Cubic interpolating spline of log d, continued beyond its ends.
Smoother spline_smoother(Call &c, const py::object &theta, const py::object &logd) {
    py::object np = c.ns(sym::np);
    // With s = 0 the spline passes through every point; smoothing log d keeps exp of it positive.
    py::object spl = c.ns(sym::UnivariateSpline)(theta, logd, py::arg("s") = 0);
    return [np, spl](const py::object &tt, int deriv) -> py::object {
        py::object value = np.attr("exp")(spl(tt));
        if (deriv == 0)
            return value;
        // Chain rule: the derivative of exp(g) is exp(g) times g'.
        return value * spl.attr("derivative")(1)(tt);
    };
}

// Linear interpolation of log d, flat beyond its ends; central differences for
// the slope.
Smoother linear_smoother(Call &c, const py::object &theta, const py::object &logd) {
    py::object np = c.ns(sym::np);
    // np.interp holds the end values beyond the data. At the grid's two ends the central
    // difference therefore sees only one side's slope, halved.
    return [np, theta, logd](const py::object &t, int deriv) -> py::object {
        const double h = 1e-4;
        py::object tt = np.attr("asarray")(t);
        auto interp = [&](const py::object &x) {
            return np.attr("interp")(x, theta, logd);
        };
        py::object value = np.attr("exp")(interp(tt));
        if (deriv == 0)
            return value;
        py::object slope = (interp(tt + py::float_(h)) - interp(tt - py::float_(h))) /
                           py::float_(2e-4);
        return value * slope;
    };
}

py::object make_prior_phi(Call &c, const py::object &theta_grid,
                          const py::object &log_prior) {
    py::object spl_lp;
    // Without scipy, spl_lp stays an empty object, which the test in prior_phi reads as false,
    // choosing linear interpolation.
    if (has_scipy(c, sym::HAVE_SCIPY))
        spl_lp = c.ns(sym::UnivariateSpline)(theta_grid, log_prior, py::arg("s") = 0);
    Def def{
        .name = sym::prior_phi,
        .params = {{.name = "phi", .annotation = "Union[float, np.ndarray]"}},
        .returns = "Union[float, np.ndarray]",
        .body = [](Call &pc) -> py::object {
            py::object np = pc.ns(sym::np);
            py::object float64 = np.attr("float64");
            py::object phi =
                np.attr("asarray")(pc.arg("phi"), py::arg("dtype") = float64);
            py::object outside = np.attr("logical_or")(
                np.attr("less_equal")(phi, 0), np.attr("greater_equal")(phi, 1));
            // logit is infinite at 0 and 1, so both ends are refused along with everything
            // outside.
            if (np.attr("any")(outside).cast<bool>())
                raise(PyExc_ValueError, "phi must be in (0,1).");
            py::object th = pc.ns(sym::_logit)(phi);
            // -log(phi (1 - phi)): from a density of theta to one of phi
            py::object cov =
                th + py::float_(2.0) *
                         np.attr("log1p")(np.attr("exp")(np.attr("negative")(th)));
            if (const py::object &spl_lp = pc.held("spl_lp"))
                return np.attr("asarray")(spl_lp(th) + cov, py::arg("dtype") = float64);
            // Beyond the table's theta range np.interp returns the end values.
            return np.attr("interp")(th, pc.held("theta_grid"), pc.held("log_prior")) +
                   cov;
        },
        .qualname = "areaprior_phi.<locals>.prior_phi",
        .held = {{"spl_lp", spl_lp},
                 {"theta_grid", theta_grid},
                 {"log_prior", log_prior}},
    };
    return make_function(c.module(), std::move(def));
}

} // namespace

py::object prior_from_distances(Call &c, py::object phi_s, py::object d, double alpha,
                                double u, const py::object &lambda_, bool as_table) {
    py::object np = c.ns(sym::np);
    // A non-finite distance removes its phi too, keeping the two arrays aligned.
    py::object ok = np.attr("isfinite")(d);
    phi_s = phi_s[ok];
    d = d[ok];
    // With 10 finite points 4 remain; with 6 or fewer none are dropped.
    if (py::len(d) > 6) { // the smallest phi are the least accurate
        phi_s = phi_s[py::slice(6, py::len(phi_s), 1)];
        d = d[py::slice(6, py::len(d), 1)];
    }
    py::object theta = c.ns(sym::_logit)(phi_s);
    py::object logd = np.attr("log")(d);
    Smoother ff_d = has_scipy(c, sym::HAVE_SCIPY) ? spline_smoother(c, theta, logd)
                                                  : linear_smoother(c, theta, logd);
    // The grid spans only the observed theta range, so the smoother never extrapolates on it.
    py::object theta_grid =
        np.attr("linspace")(np.attr("min")(theta), np.attr("max")(theta), kGrid);
    py::object d_grid = ff_d(theta_grid, 0);

    double lambda;
    if (lambda_.is_none()) {
        // Unlike the grid, logit(u) may lie outside the data: the spline then continues, while the
        // linear smoother holds its end value.
        py::object at_u = c.ns(sym::_logit)(np.attr("array")(py::make_tuple(u)));
        const double du = py::float_(ff_d(at_u, 0)[py::int_(0)]).cast<double>();
        if (!(alpha > 0 && alpha < 1 && u > 0 && u < 1))
            raise(PyExc_ValueError, "alpha in (0,1) and u in (0,1) are required.");
        // This follows from P(D <= du) = 1 - exp(-lambda du) = alpha. For alpha = 0.5 and du = 2,
        // lambda = log 2 / 2, about 0.347.
        lambda = -std::log(1.0 - alpha) / du;
    } else {
        // A given lambda_ is not checked here: zero or a negative value makes log(lambda) -inf or
        // NaN, which the finiteness test below reports.
        lambda = lambda_.cast<double>();
    }
    // The log of |dd/dtheta| turns the density of d into one of theta.
    py::object log_jac = np.attr("log")(np.attr("abs")(ff_d(theta_grid, 1)));

    auto tg = contiguous_f64(theta_grid);
    auto dg = contiguous_f64(d_grid);
    auto lj = contiguous_f64(log_jac);
    // The grids come from replaceable smoothers: each must hold the kGrid
    // values the loop reads.
    const std::pair<const ContiguousF64 *, const char *> grids[] = {
        {&tg, "theta grid"},
        {&dg, "smoothed distance grid"},
        {&lj, "log-Jacobian grid"}};
    for (const auto &[grid, what] : grids)
        if (grid->size() != kGrid)
            expect_shape(*grid, {kGrid}, what);
    py::array_t<double> log_prior = new_f64({kGrid});
    double *lp = log_prior.mutable_data();
    const double *t = tg.data(), *dv = dg.data(), *lv = lj.data();
    double mass = 0.0;
    {
        // Reads the three grids above and writes the new one; no Python.
        py::gil_scoped_release nogil;
        const double log_lambda = std::log(lambda);
        for (py::ssize_t i = 0; i < kGrid; ++i) {
            // This is the log of the exponential density lambda exp(-lambda d), plus the
            // log-Jacobian.
            lp[i] = (log_lambda - lambda * dv[i]) + lv[i];
            // trapezoid weights: half a step at both ends
            const double left = i > 0 ? t[i] - t[i - 1] : 0.0;
            const double right = i + 1 < kGrid ? t[i + 1] - t[i] : 0.0;
            mass += std::exp(lp[i]) * (0.5 * (left + right));
        }
    }
    // math.log raises ValueError for zero mass, which happens when every exp(lp) underflows.
    const double logZ = c.ns(sym::math).attr("log")(mass).cast<double>();
    bool finite = true;
    for (py::ssize_t i = 0; i < kGrid; ++i) {
        // Subtracting logZ makes the trapezoid integral of exp(lp) over theta equal 1.
        lp[i] -= logZ;
        finite = finite && std::isfinite(lp[i]) && std::isfinite(t[i]);
    }
    if (!finite)
        raise(PyExc_ValueError, "The prior table holds non-finite values.");
    if (!as_table)
        return make_prior_phi(c, theta_grid, log_prior);
    py::dict table;
    table["type"] = py::str("table");
    table["theta"] = theta_grid;
    table["logprior"] = log_prior;
    return table;
}

} // namespace travex::areaprior
