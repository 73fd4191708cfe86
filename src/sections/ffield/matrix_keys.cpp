#include "ffield.hpp"

namespace travex::sections::ffield {

// dmatern.locations, the generic3 keys and Cmatrix: not written yet.
void write_matrix_keys(Effect &) {}

} // namespace travex::sections::ffield
