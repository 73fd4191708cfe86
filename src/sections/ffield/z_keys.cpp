#include "ffield.hpp"

namespace travex::sections::ffield {

// The z model's dimensions and matrices: not written yet.
void write_z_keys(Effect &) {}

} // namespace travex::sections::ffield
