// The bym2 distance grid from one eigendecomposition of the projected
// precision matrix: every phi of the grid from the same spectrum.
#include "bym2_grid.hpp"

#include <optional>

namespace travex::areaprior::bym2 {

namespace {

// With U an orthonormal basis of the constraints' null space and
// M = U' Qs U, every grid matrix Qs + t I projects to M + t I, so one
// spectrum of M gives all log-determinants. M's spectrum is read from
// P Qs P + c V V' (V an orthonormal basis of the constrained directions,
// P = I - V V'), whose extra eigenvalues sit at c, beyond the spectral
// radius of Qs, and are dropped.

/// What the factorisation of R + shift I adds to the shift: nothing, or its
/// one retry's 1e-12; no value when both leave R non-positive-definite.
std::optional<double> retry_jitter(double smallest_eigenvalue, double shift) {
    for (double extra : {0.0, 1e-12})
        if (smallest_eigenvalue + shift + extra > 0.0)
            return extra;
    return std::nullopt;
}

/// Eigenvalues of M (ascending), or nothing when the shortcut does not apply
/// (then every log-determinant goes through `sparse_det_bym`): Qs not a
/// finite, exactly symmetric float64 matrix, or constraints it cannot use.
/// Constraints that are not a plain dict go there too: it refuses them, or
/// (None) finds its own.
std::optional<std::vector<double>> projected_spectrum(Call &c, const MatrixState &st,
                                                      double &mean_diag) {
    py::object np = c.ns(sym::np);
    py::object float64 = np.attr("float64");
    const py::ssize_t n = st.n;
    if (n < 1 || !PyDict_CheckExact(st.constr.ptr()) ||
        !py::isinstance<py::array>(st.Qs) ||
        !py::object(st.Qs.attr("dtype")).equal(float64) ||
        !py::object(st.Qs.attr("shape")).equal(py::make_tuple(n, n)))
        return std::nullopt;
    py::object A =
        np.attr("asarray")(st.constr[py::str("A")], py::arg("dtype") = float64);
    if (A.attr("ndim").cast<int>() != 2 ||
        A.attr("shape")[py::int_(1)].cast<py::ssize_t>() != n ||
        !np.attr("isfinite")(A).attr("all")().cast<bool>())
        return std::nullopt;

    // Our own copy: checked and shifted in place.
    py::array_t<double> M = new_f64({n, n});
    np.attr("copyto")(M, st.Qs);
    double *m = M.mutable_data();
    bool usable = true;
    double radius = 0.0, diag_sum = 0.0;
    {
        // Reads and writes only M, which this call owns.
        py::gil_scoped_release nogil;
        for (py::ssize_t i = 0; i < n && usable; ++i) {
            double row = 0.0;
            for (py::ssize_t j = 0; j < n; ++j) {
                const double x = m[i * n + j];
                if (!std::isfinite(x) || (j > i && x != m[j * n + i])) {
                    usable = false;
                    break;
                }
                row += std::fabs(x);
            }
            radius = std::max(radius, row);
            diag_sum += m[i * (n + 1)];
        }
    }
    if (!usable)
        return std::nullopt;
    mean_diag = diag_sum / static_cast<double>(n);

    py::ssize_t r = 0;
    const double shift = radius > 0.0 ? 2.0 * radius : 1.0;
    if (A.attr("size").cast<py::ssize_t>() > 0) {
        py::tuple usv =
            np.attr("linalg").attr("svd")(A, py::arg("full_matrices") = false);
        const std::vector<double> s = to_vector(usv[1]);
        const double largest = s.empty() ? 0.0 : *std::max_element(s.begin(), s.end());
        for (double x : s)
            r += x > 1e-12 * largest;
        if (r == n)
            return std::nullopt; // no free direction: left to the factorisation
        if (r > 0) {
            py::object V = usv[2][py::slice(0, r, 1)].attr("T");
            py::object Y = matmul(M, V);
            py::object G = matmul(V.attr("T"), Y);
            G = py::float_(0.5) * (G + G.attr("T")) +
                py::float_(shift) * np.attr("eye")(r, py::arg("dtype") = float64);
            py::object Z = matmul(V, py::float_(0.5) * G) - Y;
            py::object B = matmul(Z, V.attr("T"));
            np.attr("add")(M, B, py::arg("out") = M);
            np.attr("add")(M, B.attr("T"), py::arg("out") = M);
        }
    }
    std::vector<double> ev = to_vector(np.attr("linalg").attr("eigvalsh")(M));
    if (r > 0) {
        const double cut = 0.75 * shift;
        if (ev[n - r - 1] >= cut || ev[n - r] <= cut)
            return std::nullopt; // not separated: let the factorisation decide
        ev.resize(static_cast<size_t>(n - r));
    }
    return ev;
}

} // namespace

[[noreturn]] void raise_not_positive_definite(Call &c) {
    raise(c.ns(sym::np).attr("linalg").attr("LinAlgError").ptr(),
          "Matrix is not positive definite");
}

/// The distance grid from one spectrum; false when the shortcut does not apply.
/// bb = n log((1-phi)/phi) + logdet(M + s_t I) - logdet(M + s_0 I) + n log(phi)
/// is summed as n log1p(-phi) + sum log1p((s_t - s_0) / (lambda + s_0)): the
/// same value without the cancellation of two nearly equal log-determinants,
/// which would otherwise swamp the smallest phi.
bool distances_by_spectrum(Call &c, MatrixState &st, double eps,
                           const std::vector<double> &phi, std::vector<double> &d) {
    double mean_diag = 0.0;
    std::optional<std::vector<double>> ev = projected_spectrum(c, st, mean_diag);
    if (!ev)
        return false;
    const double smallest = ev->front();
    // the jitter follows each matrix's mean diagonal: (mean_diag + t) * eps
    const double s0 = mean_diag * eps;
    const std::optional<double> x0 = retry_jitter(smallest, s0);
    if (!x0)
        raise_not_positive_definite(c);
    // asked as on the pool route, though one spectrum needs no workers
    c.ns(sym::_get_num_threads)();
    const size_t g = phi.size();
    std::vector<std::optional<double>> xt(g);
    for (size_t k = 0; k < g; ++k) {
        const double t = phi[k] / (1.0 - phi[k]);
        xt[k] = retry_jitter(smallest, t + (mean_diag + t) * eps);
    }
    const double n = static_cast<double>(st.n);
    std::vector<double> aa(g), bb(g);
    d.assign(g, 0.0);
    {
        // Only this call's vectors are touched.
        py::gil_scoped_release nogil;
        std::vector<double> w(ev->size());
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = 1.0 / ((*ev)[i] + (s0 + *x0));
        for (size_t k = 0; k < g && xt[k]; ++k) {
            const double t = phi[k] / (1.0 - phi[k]);
            const double delta = (t + t * eps) + (*xt[k] - *x0);
            double sum = 0.0;
            for (double wi : w)
                sum += std::log1p(delta * wi);
            aa[k] = (n * phi[k]) * st.f;
            bb[k] = n * std::log1p(-phi[k]) + sum;
            d[k] = distance(aa[k], bb[k]);
        }
    }
    for (size_t k = 0; k < g; ++k) {
        if (!xt[k]) // the earliest failing grid value, as the pool reports it
            raise_not_positive_definite(c);
        if (st.debug)
            print_phi_line(phi[k], aa[k], bb[k], d[k]);
    }
    return true;
}

} // namespace travex::areaprior::bym2
