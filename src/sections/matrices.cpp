#include "sections.hpp"
namespace travex::sections {
std::vector<Def> matrix_defs() { return {}; }
std::vector<Def> kavlet_defs() { return {}; }
std::vector<Def> graph_defs() { return {}; }
std::vector<Def> adjacency_defs() { return {}; }
std::vector<Def> bmatrix_defs() { return {}; }
}
