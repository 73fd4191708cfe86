#include "sections.hpp"

using namespace travex;

// Start-up, in binding order: the standard modules, typing names, the
// package's Python half and areaprior, numpy (required), scipy.sparse
// (optional), the models database, then the functions.
TRAVEX_MODULE(sections, m) {
    for (const char *name : {"os", "re", "io", "sys", "math", "json", "time", "uuid",
                             "shutil", "errno", "struct", "types", "random", "string",
                             "pickle", "fnmatch", "platform", "inspect"})
        m.attr(name) = py::module_::import(name);
    m.attr("_dt") = py::module_::import("datetime");

    py::module_ typing = py::module_::import("typing");
    for (const char *name :
         {"Any", "Dict", "List", "Tuple", "Optional", "Sequence", "Mapping", "Union"})
        m.attr(name) = typing.attr(name);

    py::module_ defaults = py::module_::import("travex.control_defaults");
    m.attr("control_omba_default") = defaults.attr("control_omba");
    m.attr("control_vb_default") = defaults.attr("control_vb");
    m.attr("_OMBAModels") = py::module_::import("travex.models").attr("OMBAModels");

    py::module_ areaprior = py::module_::import("travex.areaprior");
    for (const char *name : {"areaprior_phi", "areaprior_Q"})
        m.attr(name) = areaprior.attr(name);

    py::module_ read_graph = py::module_::import("travex.read_graph");
    m.attr("omba_read_graph") = read_graph.attr("omba_read_graph");
    m.attr("OmbaGraph") = read_graph.attr("OmbaGraph");

    try {
        m.attr("np") = py::module_::import("numpy");
    } catch (py::error_already_set &e) {
        if (!is_ordinary(e))
            throw;
        e.restore();
        raise_from_current(PyExc_RuntimeError, "section requires numpy.");
    }
    // Without scipy, `sp` stays unbound.
    m.attr("_HAVE_SCIPY") =
        try_optional([&] { m.attr("sp") = py::module_::import("scipy.sparse"); });

    m.attr("_MODELS_DB") = m.attr("_OMBAModels")();

    using namespace sections;
    define(m, joined({option_defs(), line_defs(), name_defs(), text_defs(), matrix_defs(),
                      kavlet_defs(), graph_defs(), adjacency_defs()}));
    bind_alias_tables(m);
    define(m, joined({control_defs(), models_db_defs(), bmatrix_defs()}));
}
