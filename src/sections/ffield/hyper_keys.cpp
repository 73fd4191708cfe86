// Latent-field section: the bym2 prior table and the hyperparameter block.
#include "ffield.hpp"

#include <cmath>

namespace travex::sections::ffield {

namespace {

/// float(param[k]), or 0.5 when the list is shorter.
double param_or_half(const py::object &param, Py_ssize_t k) {
    if (py::len(param) <= static_cast<size_t>(k))
        return 0.5;
    return as_double(param[py::int_(k)]);
}

/// The table of phi's log prior on its internal scale, as a kavlet file;
/// returns the prior text that names it.
py::str phi_table_prior(const Effect &e, const py::object &graph, double u,
                        double alpha) {
    const Call &c = e.c;
    py::object adjacency = c.ns(sym::omba_graph_to_adjacency)(graph);
    py::object table = c.ns(sym::areaprior_phi)(
        py::arg("graph") = adjacency, py::arg("alpha") = alpha, py::arg("u") = u,
        py::arg("return_as_table") = true, py::arg("adjust_for_con_comp") = true);
    py::object theta = table[py::str("theta")], logprior = table[py::str("logprior")];
    py::object data =
        c.ns(sym::np).attr("column_stack")(py::make_tuple(theta, logprior));
    return py::str(py::str("table: ") + e.kavlet_file(data));
}

/// A bym2 effect with a graph and a "pc" prior on its mixing parameter (the
/// second hyperparameter) gets that prior as a table. The caller's entry is
/// rewritten, so the fit sees the prior that was written. When the table
/// cannot be made the prior becomes "none" and the section goes on.
void tabulate_bym2_phi(const Effect &e) {
    if (!e.is({"bym2"}))
        return;
    py::object hyper = e.get("hyper", py::list());
    py::object graph = e.get("graph");
    if (!truth(hyper) || py::len(hyper) < 2 || graph.is_none())
        return;
    py::object phi = hyper[py::int_(1)];
    py::object prior = str_of(phi.attr("get")("prior", "")).attr("lower")();
    if (!prior.equal(py::str("pc")))
        return;
    py::list half;
    half.append(py::float_(0.5));
    half.append(py::float_(0.5));
    py::object param = phi.attr("get")("param", half);
    const double u = param_or_half(param, 0);
    const double alpha = param_or_half(param, 1);
    // Any ordinary error passes, its text kept for the warning.
    py::str why;
    const bool tabulated = try_optional_if(
        [&](const py::handle &err) {
            why = str_of(err);
            return true;
        },
        [&] {
            py::str table_prior = phi_table_prior(e, graph, u, alpha);
            phi[py::str("prior")] = table_prior;
            phi[py::str("param")] = py::list();
        });
    if (!tabulated) {
        phi[py::str("prior")] = py::str("none");
        phi[py::str("param")] = py::list();
        py::module_::import("warnings")
            .attr("warn")(py::str("Could not generate PC prior table for bym2 phi: ") +
                          why + py::str(". Using prior='none'."));
    }
}

} // namespace

void write_hyper_keys(Effect &e) {
    tabulate_bym2_phi(e);
    double low = -INFINITY, high = INFINITY;
    py::object range = e.get("range");
    if (!range.is_none()) {
        low = as_double(range[py::int_(0)]);
        high = as_double(range[py::int_(1)]);
    }
    py::object ngroup = e.ngroup.is_none() ? py::int_(-1) : e.ngroup;
    e.spec["hyper"] = e.c.ns(sym::omba_write_hyper)(
        e.get("hyper"), py::arg("file") = e.file, py::arg("data_dir") = e.data_dir,
        py::arg("ngroup") = ngroup, py::arg("low") = low, py::arg("high") = high);
}

} // namespace travex::sections::ffield
