#include "ffield.hpp"

namespace travex::sections::ffield {

// The range of clinear, copy, mec and meb, and the scale.model and
// adjust.for.con.comp switches: not written yet.
void write_range_keys(Effect &) {}

} // namespace travex::sections::ffield
