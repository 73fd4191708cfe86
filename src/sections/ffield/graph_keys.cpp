// Latent-field section: scopy, cyclic, season, the graph file and locations.
#include "ffield.hpp"

namespace travex::sections::ffield {

// The graph is written under a fresh name in the data directory, never in
// the working directory, then copied to the name the model file carries.
py::str graph_file(const Effect &e, const py::handle &graph) {
    const Call &c = e.c;
    const py::str temp = fresh_data_file(c, e.data_dir).path;
    py::object written = c.ns(sym::omba_write_graph)(graph, py::arg("filename") = temp);
    py::str copied =
        path_text(c.ns(sym::omba_copy_file_for_section)(
                      path_text(written, "omba_write_graph()"), e.data_dir),
                  "omba_copy_file_for_section()");
    try_optional([&] { c.ns(sym::os).attr("remove")(written); });
    return copied;
}

namespace {

/// The scopy covariate as float64 values, one per node: "n" of them.
py::object scopy_covariate(const Effect &e, const py::object &ctrl,
                           const py::object &n) {
    py::object given = ctrl.attr("get")("covariate");
    if (given.is_none())
        raise(PyExc_ValueError, "control.scopy: 'covariate' is required.");
    py::object np = e.c.ns(sym::np);
    py::object z = np.attr("asarray")(given, py::arg("dtype") = np.attr("float64"));
    py::object shape = z.attr("shape");
    if (py::len(shape) != 1 || !py::object(shape[py::int_(0)]).equal(n))
        raise(PyExc_ValueError,
              py::str(py::str("control.scopy: 'covariate' must hold n = {} values "
                              "in one dimension, not an array of shape {}.")
                          .format(n, shape)));
    return z;
}

void write_scopy_keys(const Effect &e) {
    py::object ctrl = e.get("control.scopy", py::dict());
    py::object n = int_of(ctrl.attr("get")("n"));
    // Checked before the first scopy line: a covariate that does not match
    // the block's size would shift every copied value.
    py::object z = scopy_covariate(e, ctrl, n);
    e.line("scopy.n", str_of(n));
    e.line("scopy.covariate", e.kavlet_file(z.attr("reshape")(-1, 1)));
    py::object W = e.c.ns(sym::_diag)(n, 1.0);
    e.line("scopy.W", e.kavlet_file(W));
}

} // namespace

void write_graph_keys(Effect &e) {
    if (e.is({"scopy"}))
        write_scopy_keys(e);
    py::object cyclic = e.get("cyclic");
    if (!cyclic.is_none())
        e.line("cyclic", py::str(truth(cyclic) ? "1" : "0"));
    py::object season = e.get("season.length");
    if (!season.is_none())
        e.line("season", value_text(season));
    py::object graph = e.get("graph");
    if (!graph.is_none())
        e.line("graph", graph_file(e, graph));
    py::object rankdef = e.get("rankdef");
    if (!rankdef.is_none())
        e.line("rankdef", int_text(rankdef));
    else if (e.is({"besag", "bym2"}) && !graph.is_none())
        e.line("rankdef", py::str("1"));
    if (!e.file_loc.is_none())
        e.line("locations", e.file_loc);
}

} // namespace travex::sections::ffield
