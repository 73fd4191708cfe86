// What the two routes to the bym2 prior's distance grid share: the grid's
// arithmetic, its debug line and the state of one call.
#pragma once
#include "areaprior.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace travex::areaprior::bym2 {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

/// The logistic transform of a numpy grid of logits, as float64.
inline py::object expit_grid(const py::object &np, const py::object &x) {
    return py::float_(1.0) / (py::float_(1.0) + np.attr("exp")(np.attr("negative")(x)));
}

inline std::vector<double> to_vector(const py::object &arr) {
    auto a = contiguous_f64(arr);
    return std::vector<double>(a.data(), a.data() + a.size());
}

/// The distance sqrt(aa - bb); NaN where aa < bb.
inline double distance(double aa, double bb) {
    return aa >= bb ? std::sqrt(aa - bb) : kNaN;
}

/// Twice the divergence term of the matrix path: `aa` and `bb` out, the
/// distance (NaN where aa < bb) returned.
inline double matrix_distance(double n, double phi, double f, double logdet_c,
                              double log_q1_det, double &aa, double &bb) {
    aa = (n * phi) * f;
    bb = ((n * std::log((1.0 - phi) / phi)) + logdet_c) -
         (log_q1_det - n * std::log(phi));
    return distance(aa, bb);
}

inline void print_phi_line(double phi, double aa, double bb, double d) {
    print_line("phi=" + format(py::float_(phi), ".4f") + " aa=" +
               format(py::float_(aa), ".6g") + " bb=" + format(py::float_(bb), ".6g") +
               " d=" + format(py::float_(d), ".6g"));
}

/// log det(M) by `mod`'s `sparse_det_bym` with the call's constraints.
inline double sparse_logdet(const py::module_ &mod, const py::object &M,
                            const py::object &constr, const py::object &rankdef) {
    py::object r = mod.attr(sym::sparse_det_bym)(
        M, py::arg("adjust_for_con_comp") = true, py::arg("constr") = constr,
        py::arg("rankdef") = rankdef);
    return py::float_(r).cast<double>();
}

/// The matrix path's state of one call.
struct MatrixState {
    py::module_ mod;
    py::ssize_t n;
    double f;
    py::object Qs, constr, rankdef;
    bool debug;

    double logdet(const py::object &M) const {
        return sparse_logdet(mod, M, constr, rankdef);
    }
};

/// The distance grid from one spectrum of the projected matrix; false when
/// that shortcut does not apply (the grid then goes through `sparse_det_bym`).
bool distances_by_spectrum(Call &c, MatrixState &st, double eps,
                           const std::vector<double> &phi, std::vector<double> &d);
/// numpy's LinAlgError "Matrix is not positive definite".
[[noreturn]] void raise_not_positive_definite(Call &c);

} // namespace travex::areaprior::bym2
