#include "ffield.hpp"

namespace travex::sections::ffield {

// The slm model's dimensions and matrices: not written yet.
void write_slm_keys(Effect &) {}

} // namespace travex::sections::ffield
