#include "ffield.hpp"

namespace travex::sections::ffield {

// The rgeneric model's pickled object: not written yet.
void write_rgeneric_keys(Effect &) {}

} // namespace travex::sections::ffield
