// Latent-field section: compute and scale.
#include "ffield.hpp"

namespace travex::sections::ffield {

namespace {

/// The scales as a k x 2 float64 matrix: 0-based position, then the value.
py::object scale_matrix(const Effect &e, const py::handle &scale) {
    auto values = as_flat_f64(e.c.module(), scale);
    const py::ssize_t k = values.size();
    auto out = new_f64({k, 2});
    const double *v = values.data();
    double *m = out.mutable_data();
    for (py::ssize_t i = 0; i < k; ++i) {
        m[2 * i] = static_cast<double>(i);
        m[2 * i + 1] = v[i];
    }
    return out;
}

} // namespace

// Only the measurement-error models and iid take per-index scales; a scale
// given to any other model would be ignored by the engine, so it is refused.
void write_compute_keys(Effect &e) {
    const bool compute = !e.only_hyperparam && truth(e.get("compute", py::bool_(true)));
    e.line("compute", py::str(compute ? "1" : "0"));

    py::object scale = e.get("scale");
    if (scale.is_none())
        return;
    if (!e.is({"mec", "meb", "iid"}))
        raise(PyExc_ValueError,
              py::str(py::str("Section [") + value_text(e.label) +
                      py::str("]: option 'scale' is not used for model=") +
                      value_text(e.get("model")) + py::str(".")));
    e.line("scale", e.kavlet_file(scale_matrix(e, scale)));
}

} // namespace travex::sections::ffield
