#pragma once
// A flow-transport block that records the component amounts of every
// accepted state (the initial one first), summed over the cells from the
// pore volume, phase densities, saturations and phase compositions; and one
// that records with them the time and the net component flow of all wells.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "support/ProcessRunObjects.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Well.hpp"

namespace kova::test {

class MassRecordingBlock : public FlowTransportBlock {
 public:
  explicit MassRecordingBlock(std::vector<std::vector<double>>& totals)
      : FlowTransportBlock(kova::test::processRunObjects()), m_totals(totals) {}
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

// Records, with the component amounts of every accepted state, its time and
// the net component flow of all wells (the perforation rates summed,
// production positive) of the converged step.
class WellFlowRecordingBlock : public MassRecordingBlock {
 public:
  WellFlowRecordingBlock(std::vector<std::vector<double>>& totals, std::vector<std::vector<double>>& flows,
                         std::vector<double>& times)
      : MassRecordingBlock(totals), m_flows(flows), m_times(times) {}
  void timeAdvanced(double t) override {
    MassRecordingBlock::timeAdvanced(t);
    const CellPropertyLayout& l = CellPropertyLayout::instance();
    std::vector<double> flow(static_cast<std::size_t>(l.numComponents), 0.0);
    for (const auto& well : wells())
      for (std::int32_t i = 0; i < well->numPerforations(); ++i)
        for (std::int32_t c = 0; c < l.numComponents; ++c)
          flow[static_cast<std::size_t>(c)] +=
              well->perforationComponentRates[static_cast<std::size_t>(i * well->componentRateWidth + c)].value();
    m_flows.push_back(flow);
    m_times.push_back(t);
  }

 private:
  std::vector<std::vector<double>>& m_flows;
  std::vector<double>& m_times;
};

}  // namespace kova::test
