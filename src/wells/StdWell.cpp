#include "wells/StdWell.hpp"

namespace kova {

StdWell::StdWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
                 const std::vector<double>& depths, const std::vector<double>& wellIndices,
                 const std::vector<WellControl>& controls)
    : Well(name, wellType, cells, depths, wellIndices, controls) {}

StdWell::~StdWell() = default;

}  // namespace kova
