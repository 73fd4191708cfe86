// Latent-field section: nrow/ncol or n, nrep and ngroup.
#include "ffield.hpp"

namespace travex::sections::ffield {

// Models laid out on a lattice are sized by rows and columns, every other
// model by its length.
void write_size_keys(Effect &e) {
    py::object props = e.c.ns(sym::omba_model_properties)(e.get("model"), "latent");
    if (truth(props.attr("get")("nrow.ncol", false))) {
        e.line("nrow", int_text(e.get("nrow")));
        e.line("ncol", int_text(e.get("ncol")));
        py::object bvalue = e.get("bvalue");
        if (!bvalue.is_none())
            e.line("bvalue", value_text(bvalue));
        py::object nu = e.get("nu");
        if (e.is({"matern2d", "matern2dx2part0", "matern2dx2p1"}) && !nu.is_none())
            e.line("nu", value_text(nu));
    } else {
        e.line("n", str_of(e.n));
    }
    e.line("nrep", e.nrep.is_none() ? py::str("1") : str_of(e.nrep));
    if (!e.ngroup.is_none() && int_of(e.ngroup) > py::int_(1))
        e.line("ngroup", str_of(e.ngroup));
}

} // namespace travex::sections::ffield
