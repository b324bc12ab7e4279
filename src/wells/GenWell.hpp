#pragma once
// Multisegment well: a standard well's data plus the segment data of its
// specification and the segment of every kept perforation.
#include <utility>

#include "input/WellSpecification.hpp"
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

 private:
  tanglo::ADScalar m_bhp;
};

}  // namespace kova
