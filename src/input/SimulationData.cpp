/*
 * Holds the input one simulator works on and moves it between the list of schedule regions and the
 * working blocks. copyBlocksFrom overwrites the seven working blocks and leaves the region as it
 * was, so region 0 still has the deck's full-grid data when the set-up later changes the working
 * ones. currentRegion picks the region that both currentInputRegion overloads return and that
 * saveRegionIndex remembers. The region list must be filled before any of these lookups.
 */
#include "input/SimulationData.hpp"

#include "common/SimulationClock.hpp"
#include "input/InputRegionData.hpp"
#include "input/PhaseIndices.hpp"
#include "platform/Check.hpp"

namespace kova {

SimulationData& SimulationData::instance() {
  static SimulationData data;
  return data;
}

SimulationData::SimulationData() = default;

// Runs at exit, possibly after the logger is gone: reports nothing.
SimulationData::~SimulationData() { releaseOwned_(); }

void SimulationData::releaseOwned_() {
  for (auto& region : inputRegions) region.reset();
  inputRegions.clear();
}

// Acts on the program's own object only; other instances keep their state. A new member needs a
// line here too, or its value carries over into the next test.
void SimulationData::resetForTests() {
  SimulationData& d = instance();
  d.releaseOwned_();
  d.geomechanicalModel.reset();
  d.grid = GridData();
  d.fluid = FluidData();
  d.gridGeometry = GridGeometryInput();
  d.wellModel = WellModelParameters();
  d.solverControl = SolverControl();
  d.geomechanicsInput = GeomechanicsInput();
  d.reactions = ReactionData();
  d.activeCellsChanged = false;
  d.wellsChanged = false;
  d.phaseStatus.freeVariableMap();
  d.phaseStatus = PhaseStatusTable();
  d.phases = PhaseIndexSet{};
  d.activeCells.clear();
  d.componentOrder.clear();
  d.executableFolder.clear();
  d.logFolder.clear();
  d.currentRegion = 0;
  d.savedRegion = 0;
  d.withGeomechanics = false;
  d.sequentialGeomechanics = false;
  d.sequentialBlockKinds.clear();
  d.outputSwitches = OutputSwitches{};
  // The phase numbers are process-wide and not members, so resetting d.phases alone would leave
  // those of the last deck.
  resetPhaseIndices();
}

InputRegionData& SimulationData::currentInputRegion() {
  KOVA_CHECK(currentRegion >= 0 && static_cast<std::size_t>(currentRegion) < inputRegions.size());
  return *inputRegions[static_cast<std::size_t>(currentRegion)];
}

const InputRegionData& SimulationData::currentInputRegion() const {
  KOVA_CHECK(currentRegion >= 0 && static_cast<std::size_t>(currentRegion) < inputRegions.size());
  return *inputRegions[static_cast<std::size_t>(currentRegion)];
}

void SimulationData::saveRegionIndex(ReportPosition& record, const SimulationClock& clock) {
  record.reportIndex = clock.reportIndex;
  record.regionTime = clock.regionTime;
  savedRegion = currentRegion;
}

void SimulationData::copyBlocksFrom(const InputRegionData& region) {
  grid = region.grid;
  fluid = region.fluid;
  gridGeometry = region.gridGeometry;
  wellModel = region.wellModel;
  solverControl = region.solverControl;
  geomechanicsInput = region.geomechanicsInput;
  reactions = region.reactions;
}

}  // namespace kova
