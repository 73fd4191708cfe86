#include "ffield.hpp"

namespace travex::sections::ffield {

// The cgeneric model's library, keys and data file: not written yet.
void write_cgeneric_keys(Effect &) {}

} // namespace travex::sections::ffield
