#pragma once
// A flow-transport block that records the component amounts of every
// accepted state (the initial one first), summed over the cells from the
// pore volume, phase densities, saturations and phase compositions.
#include <vector>

#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova::test {

class MassRecordingBlock : public FlowTransportBlock {
 public:
  explicit MassRecordingBlock(std::vector<std::vector<double>>& totals) : m_totals(totals) {}
  void timeAdvanced(double t) override {
    FlowTransportBlock::timeAdvanced(t);
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    std::vector<double> amount(static_cast<std::size_t>(l.numComponents), 0.0);
    for (std::int32_t cell = 0; cell < reservoir().numItems(); ++cell) {
      const CellRow r = reservoir().row(cell);
      const auto at = [&](std::int32_t k) { return r[static_cast<std::size_t>(k)].value(); };
      for (std::int32_t p = 0; p < l.numPhases; ++p)
        for (std::int32_t c = 0; c < l.numComponents; ++c)
          amount[static_cast<std::size_t>(c)] +=
              at(l.PV) * at(l.DENSITY + p) * at(l.SAT + p) * at(l.XCP + p * l.numComponents + c);
    }
    m_totals.push_back(amount);
  }

 private:
  std::vector<std::vector<double>>& m_totals;
};

}  // namespace kova::test
