#include "ffield.hpp"

namespace travex::sections::ffield {

// The group model of a grouped effect: not written yet.
void write_group_block(Effect &) {}

} // namespace travex::sections::ffield
