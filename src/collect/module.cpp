#include "collect.hpp"

using namespace travex;

// Start-up in binding order: standard library, numpy and pandas (required),
// scipy and Pillow (optional), the logger, the binary readers, then the
// functions with the quantile table among them.
TRAVEX_MODULE(collect, m) {
    for (const char *name : {"os", "re", "struct", "logging"})
        m.attr(name) = py::module_::import(name);
    py::module_ typing = py::module_::import("typing");
    for (const char *name : {"Optional", "Dict", "Any", "List", "Tuple"})
        m.attr(name) = typing.attr(name);
    m.attr("np") = py::module_::import("numpy");
    m.attr("pd") = py::module_::import("pandas");

    py::object coo = py::none();
    bool have_scipy = try_optional(
        [&] { coo = py::module_::import("scipy.sparse").attr("coo_matrix"); });
    m.attr("_scipy_coo") = coo;
    m.attr("_HAS_SCIPY") = have_scipy;
    py::object image = try_import("PIL.Image");
    m.attr("Image") = image ? image : py::none();
    m.attr("_HAS_PIL") = bool(image);

    py::object logging = m.attr("logging");
    py::object log = logging.attr("getLogger")(m.attr("__name__"));
    log.attr("addHandler")(logging.attr("NullHandler")());
    m.attr("log") = log;

    collect::bind_binary_helpers(m);

    define(m, collect::raw_reader_defs());
    define(m, {collect::read_numeric_text_or_binary_def()});
    m.attr("_Z_FALLBACK") = collect::z_fallback();
    define(m, collect::results_dir_defs());
}
