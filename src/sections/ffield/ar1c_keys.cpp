// Latent-field section: the ar1c model's matrices.
#include "ffield.hpp"

namespace travex::sections::ffield {

// Z, Z'Z and Q.beta each keep their own kind: a sparse Z gives sparse files
// for Z and Z'Z whatever Q.beta is.
void write_ar1c_keys(Effect &e) {
    if (!e.is({"ar1c"}))
        return;
    py::object convert = e.c.ns(sym::_ensure_sparse_or_matrix);
    const py::str args("args.ar1c");
    py::object Z = convert(e.spec[args][py::str("Z")]);
    py::object Qbeta = convert(e.spec[args][py::str("Q.beta")]);
    py::tuple shape = sparse_shape(Z);
    e.line("ar1c.n", str_of(shape[0]));
    e.line("ar1c.m", str_of(shape[1]));
    e.line("ar1c.Z", e.kavlet_file(Z));
    e.line("ar1c.ZZ", e.kavlet_file(matmul(Z.attr("T"), Z)));
    e.line("ar1c.Qbeta", e.kavlet_file(Qbeta));
}

} // namespace travex::sections::ffield
