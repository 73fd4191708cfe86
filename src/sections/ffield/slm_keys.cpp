// Latent-field section: the slm model's matrices.
#include "ffield.hpp"

namespace travex::sections::ffield {

namespace {

py::object neg(const py::handle &x) { return steal(PyNumber_Negative(x.ptr())); }

} // namespace

// The four block matrices of order n + m. One sparse input makes all four
// sparse: a dense W'W beside a sparse X would otherwise cost n^2 memory.
void write_slm_keys(Effect &e) {
    if (!e.is({"slm"}))
        return;
    const Call &c = e.c;
    py::object convert = c.ns(sym::_ensure_sparse_or_matrix);
    const py::str args("args.slm");
    py::object X = convert(e.spec[args][py::str("X")]);
    py::object W = convert(e.spec[args][py::str("W")]);
    py::object Qb = convert(e.spec[args][py::str("Q.beta")]);
    py::tuple shape = sparse_shape(X);
    py::object n = shape[0], m = shape[1];
    e.line("slm.n", str_of(n));
    e.line("slm.m", str_of(m));
    for (const char *key : {"rho.min", "rho.max"}) {
        py::object bound = e.spec[args][py::str(key)];
        // No default exists: a None would reach the engine as the text "None".
        if (bound.is_none())
            raise(PyExc_ValueError,
                  std::string("slm: '") + key + "' must give a bound of rho.");
        e.line((std::string("slm.") + key).c_str(), value_text(bound));
    }

    py::object is_sparse_fn = c.ns(sym::_is_sparse);
    const bool use_sparse =
        truth(is_sparse_fn(X)) || truth(is_sparse_fn(W)) || truth(is_sparse_fn(Qb));
    py::object eye = c.ns(use_sparse ? sym::_sparse_diag : sym::_diag);
    py::object zeros = c.ns(use_sparse ? sym::_sparse_zeros : sym::_zeros);
    py::object block =
        use_sparse ? c.ns(sym::_sparse_block) : c.ns(sym::np).attr("block");
    auto grid = [&](py::object a, py::object b, py::object d, py::object f) {
        return block(py::cast(std::vector<std::vector<py::object>>{{a, b}, {d, f}}));
    };
    py::object Xt = X.attr("T"), Wt = W.attr("T");
    py::object W_sum = steal(PyNumber_Add(Wt.ptr(), W.ptr()));
    py::object A1 = grid(eye(n), neg(X), neg(Xt), matmul(Xt, X));
    py::object A2 = grid(zeros(n, n), zeros(n, m), zeros(m, n), Qb);
    py::object B = grid(neg(W_sum), matmul(Wt, X), matmul(Xt, W), zeros(m, m));
    py::object C = grid(matmul(Wt, W), zeros(n, m), zeros(m, n), zeros(m, m));
    e.line("slm.A1matrix", e.kavlet_file(A1));
    e.line("slm.A2matrix", e.kavlet_file(A2));
    e.line("slm.Bmatrix", e.kavlet_file(B));
    e.line("slm.Cmatrix", e.kavlet_file(C));
}

} // namespace travex::sections::ffield
