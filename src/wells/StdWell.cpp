#include "wells/StdWell.hpp"

namespace kova {

StdWell::StdWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
                 const std::vector<double>& depths, const std::vector<tanglo::ADScalar>& wellIndices,
                 const std::vector<WellControl>& controls, const WellSpecification& spec)
    : Well(name, wellType, WellKindStd, 1, 0, cells, depths, wellIndices, controls, spec) {
  m_itemGraph = std::make_unique<CsrGraph>();
  m_itemGraph->allocate(1, 0);
}

StdWell::~StdWell() = default;

std::int32_t StdWell::updateVariables(std::span<const double>) { return 0; }
void StdWell::buildSparsity() {}
void StdWell::fillJacobianRecord() {}
void StdWell::mapPerforationsToNodes() { perforationNodes.assign(cells().size(), 0); }
void StdWell::setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state,
                    tanglo::StateSnapshot* oldState, NonlinearFormulation* formulation, const FluidModel& fluid,
                    const WellRunContext& context, bool keepState) {
  Well::setup(nodeOffset, connectionOffset, state, oldState, formulation, fluid, context, keepState);
}
void StdWell::assembleWellEquations() {}
void StdWell::assembleControlEquation(std::span<tanglo::ADScalar>, std::span<double>, double,
                                      std::span<const std::int32_t>) {}
void StdWell::assembleHeaterTerms(std::span<tanglo::ADScalar>, std::span<double>, double,
                                  std::span<const std::int32_t>) {}
void StdWell::reservoirVolumeRate(tanglo::ADScalar&) {}
double StdWell::perforationPressureDifference(int32_t) const { return 0.0; }
void StdWell::report(double) {}
void StdWell::saveState(WellState& state) { Well::saveState(state); }
void StdWell::restoreState(const WellState& state, bool report) { Well::restoreState(state, report); }
void StdWell::computePerforation(std::span<tanglo::ADScalar>, std::span<tanglo::ADScalar>, int32_t) {}
void StdWell::setPerforationProperties(std::span<tanglo::ADScalar>, std::span<tanglo::ADScalar>, int32_t, bool) {}
void StdWell::computeSteamStream(std::span<tanglo::ADScalar>, std::span<tanglo::ADScalar>, const tanglo::ADScalar&) {}
int32_t StdWell::referencePerforation() const { return 0; }
std::span<tanglo::ADScalar> StdWell::perforationRow(int32_t i) {
  const auto width = static_cast<std::size_t>(m_layout->propertyCount);
  return {perforationRows.data() + static_cast<std::size_t>(i) * width, width};
}

}  // namespace kova
