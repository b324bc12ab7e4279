#pragma once
// Multisegment well: a standard well's data plus the segment data of its
// specification and the segment of every kept perforation.
#include <memory>
#include <utility>

#include "input/WellSpecification.hpp"
#include "wells/SegmentConnection.hpp"
#include "wells/SegmentNode.hpp"
#include "wells/Well.hpp"

namespace kova {

class GenWell : public Well {
 public:
  // segmentData is the well specification whose segment fields (isMultisegment
  // to segmentConnections) are taken; the well keeps its own copies.
  GenWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
          const std::vector<double>& depths, const std::vector<tanglo::ADScalar>& wellIndices,
          const std::vector<WellControl>& controls, const WellSpecification& segmentData,
          const std::vector<int32_t>& perforationSegments);
  ~GenWell() override;

  // The multisegment model is not part of this build yet: setting such a
  // well up ends the run (status -1) instead of simulating it without flow.
  void setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state, tanglo::StateSnapshot* oldState,
             NonlinearFormulation* formulation, const FluidModel& fluid, const WellRunContext& context,
             bool keepState) override;
  std::int32_t updateVariables(std::span<const double>) override { return 0; }
  void assembleControlEquation(std::span<tanglo::ADScalar>, std::span<double>, double,
                               std::span<const std::int32_t>) override {}
  void reservoirVolumeRate(tanglo::ADScalar&) override {}
  tanglo::ADScalar& bhpValue() override { return m_bhp; }
  const tanglo::ADScalar& bhpValueAD() const override { return m_bhp; }
  double perforationPressureDifference(int32_t) const override { return 0.0; }

  int32_t segmentFlowModel = 0;
  int32_t segmentAccumulation = 1;
  int32_t pressureTerms = 0;
  int32_t frictionTerm = 0;
  std::vector<SegmentSpec> segments;
  std::vector<std::pair<int32_t, int32_t>> segmentConnections;
  std::vector<int32_t> perforationSegments;

  // ---- what the nodes and connections read of their well (bound by setup) ----
  std::vector<std::unique_ptr<SegmentNode>> nodes;
  std::vector<std::unique_ptr<SegmentConnection>> connections;
  // Per node the perforations whose node it is, in perforation order.
  std::vector<std::vector<int32_t>> nodePerforations;
  // Per node its property vector in the current state storage and its plain
  // values at the start of the step; per connection its rate record.
  std::vector<std::span<tanglo::ADScalar>> nodeRows;
  std::vector<std::span<const double>> nodePreviousValues;
  std::vector<std::span<tanglo::ADScalar>> connectionRecords;
  // The row of an outside connection end, node initialisation and the
  // update's work row (propertyCount entries).
  std::vector<tanglo::ADScalar> boundaryRow;
  // Gravity constant of the fluid data (bar per kg/m3 per m).
  double gravity = 0.0;
  NonlinearFormulation* formulation() const { return m_formulation; }
  // Flash memory k: node k, the boundary fluid (node count), the mixture (node count + 1).
  CellFlashState& flashState(int32_t k) { return m_wellState.flashStates[static_cast<std::size_t>(k)]; }
  // The property row of reservoir cell c in the current state.
  std::span<tanglo::ADScalar> reservoirRow(int32_t c) const { return cellRow(c); }
  // The status the state storage holds for level-0 item `item`.
  int32_t storedStatus(int32_t item) const { return m_state->levels[0].statuses[static_cast<std::size_t>(item)]; }

 private:
  tanglo::ADScalar m_bhp;
};

}  // namespace kova
