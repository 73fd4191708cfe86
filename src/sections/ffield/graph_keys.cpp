#include "ffield.hpp"

namespace travex::sections::ffield {

// The scopy keys, cyclic, season, graph, rankdef and locations: not written yet.
void write_graph_keys(Effect &) {}

} // namespace travex::sections::ffield
