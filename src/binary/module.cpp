#include "binary.hpp"

using namespace travex;

// Start-up: the library names first, then the module's own names in order.
TRAVEX_MODULE(binary, m) {
    m.attr("Path") = py::module_::import("pathlib").attr("Path");
    py::module_ typing = py::module_::import("typing");
    for (const char *name : {"List", "Optional", "Sequence", "Tuple"})
        m.attr(name) = typing.attr(name);
    m.attr("np") = py::module_::import("numpy");

    Table t(m);
    binary::register_vector_file(t);
    binary::register_vector_blocks(t);
    t.bind({
        "_F8_LE",
        "omba_read_binary_file",
        "_split_vector_blocks",
        "omba_interpret_vector",
        "omba_interpret_vector_list",
    });
}
