// binary's start-up: imports and the ordered list of its names.
#include "binary.hpp"

using namespace travex;

// Start-up: the library names first, then the module's own names in order.
TRAVEX_MODULE(binary, m) {
    m.doc() =
        "Readers of the engine's binary float64 vector files.\n"
        "\n"
        "omba_read_binary_file reads a file of little-endian float64 values;\n"
        "omba_interpret_vector and omba_interpret_vector_list decode the vector\n"
        "blocks (a value, a count, then that many (x, y) pairs) that such files hold.";
    import_names(m, "pathlib", {binary::sym::Path});
    import_names(m, "typing",
                 {binary::sym::List, binary::sym::Optional, binary::sym::Sequence,
                  binary::sym::Tuple});
    m.attr(binary::sym::np) = py::module_::import("numpy");

    Table t(m);
    binary::register_vector_file(t);
    binary::register_vector_blocks(t);
    t.bind({
        binary::sym::_F8_LE,
        binary::sym::omba_read_binary_file,
        binary::sym::_split_vector_blocks,
        binary::sym::omba_interpret_vector,
        binary::sym::omba_interpret_vector_list,
    });
}
