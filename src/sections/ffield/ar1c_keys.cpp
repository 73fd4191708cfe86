#include "ffield.hpp"

namespace travex::sections::ffield {

// The ar1c model's matrices: not written yet.
void write_ar1c_keys(Effect &) {}

} // namespace travex::sections::ffield
