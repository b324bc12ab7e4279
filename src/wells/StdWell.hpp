#pragma once
// Standard (single-node) well.
#include "wells/Well.hpp"

namespace kova {

class StdWell : public Well {
 public:
  // The well keeps its own copies of the lists.
  StdWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
          const std::vector<double>& depths, const std::vector<double>& wellIndices,
          const std::vector<WellControl>& controls);
  ~StdWell() override;
};

}  // namespace kova
