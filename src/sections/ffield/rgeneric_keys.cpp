// Latent-field section: the rgeneric model, pickled into the data directory.
#include "ffield.hpp"

namespace travex::sections::ffield {

// The user's model object goes to the engine as a pickled file, known there
// by the block's "Id".
void write_rgeneric_keys(Effect &e) {
    if (!e.is({"rgeneric"}))
        return;
    py::object block = e.spec[py::str("rgeneric")];
    py::object obj = block[py::str("model")];
    // An "Id" of None takes the default name, not the text "None".
    py::object id = block.attr("get")("Id");
    py::str name = py::str(".omba.rgeneric.model.") +
                   (id.is_none() ? py::str("X") : value_text(id));
    write_pickled_model(e.c, e.file, e.data_dir, "rgeneric.file", "rgeneric.model", obj,
                        name);
}

} // namespace travex::sections::ffield
