#include "binary.hpp"

using namespace travex;

// Start-up: the library names first, then the functions in their order.
TRAVEX_MODULE(binary, m) {
    m.attr("Path") = py::module_::import("pathlib").attr("Path");
    py::module_ typing = py::module_::import("typing");
    for (const char *name : {"List", "Optional", "Sequence", "Tuple"})
        m.attr(name) = typing.attr(name);
    m.attr("np") = py::module_::import("numpy");
    m.attr("_F8_LE") = "<f8";
    define(m, joined({{binary::read_binary_file_def()}, binary::vector_block_defs()}));
}
