/*
 * Passes cell unknowns, well rows, well controls and perforation rates from one block of the
 * sequential scheme to another, and bounds how fast the time step may grow. The exchanges
 * overwrite values in this block's own unknowns or wells and leave the source as it was. Where
 * sizes or kinds do not match, the data is skipped without a message; only takeCellValues tells
 * its caller, by returning false. Thermal runs are refused before the base class builds anything.
 */
#include "simulator/SequentialBlock.hpp"

#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/AIMController.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova {

void SequentialBlock::setup(int index) {
  if (inputs().data.solverControl.model.thermal)
    fatal(std::string("The ") + roleName() +
              " block of the sequential scheme (SEQ) cannot run a thermal model (THERMAL): its formulations have no "
              "energy balance. Run the thermal model coupled (one FLOW_TRANSPORT block). KOVA exit...\n",
          -1);
  FlowTransportBlock::setup(index);
}

bool SequentialBlock::takeCellValues(SimulationBlock& source, Kind sourceKind, std::initializer_list<int> fromSource,
                                     std::initializer_list<int> fromStart) {
  // Every check comes before the first write, so a false return leaves the unknowns untouched.
  if (source.kind != sourceKind || source.unknowns.levels.empty() || unknowns.levels.empty() || stepStart.empty())
    return false;
  const tanglo::ADLevel& from = source.unknowns.levels[0];
  tanglo::ADLevel& to = unknowns.levels[0];
  const tanglo::LevelSnapshot& start = stepStart[0];
  const std::size_t width = to.unknownsPerCell();
  const std::size_t cells = static_cast<std::size_t>(reservoir().numItems());
  if (from.cells() < cells || from.unknownsPerCell() != width || start.cells < cells) return false;
  for (std::size_t c = 0; c < cells; ++c) {
    // Values lie cell after cell: with a width of 3, position 1 of cell 2 is entry 2 * 3 + 1 = 7.
    // Positions must be below the width, which is not checked here.
    const std::size_t row = c * width;
    for (int k : fromSource) {
      const std::size_t at = row + static_cast<std::size_t>(k);
      to.values[at].setValue(from.values[at].value());
    }
    // This loop runs second, so a position named in both lists ends with the start-of-step value.
    for (int k : fromStart) {
      const std::size_t at = row + static_cast<std::size_t>(k);
      to.values[at].setValue(start.values[at]);
    }
  }
  return true;
}

void SequentialBlock::takeWellRows(const SequentialBlock* source) {
  Facilities& wells = facilities();
  const std::size_t first[2] = {static_cast<std::size_t>(wells.firstNodeItem()),
                                static_cast<std::size_t>(wells.firstConnectionItem())};
  const std::size_t count[2] = {static_cast<std::size_t>(wells.nodeCount()),
                                static_cast<std::size_t>(wells.connectionCount())};
  // Level 0 holds the node items and level 1 the connection items. Each level is checked on its
  // own, so one can be copied while the other is skipped.
  for (std::size_t l = 0; l < 2 && l < unknowns.levels.size(); ++l) {
    if (count[l] == 0) continue;
    tanglo::ADLevel& to = unknowns.levels[l];
    const std::size_t width = to.unknownsPerCell();
    const std::size_t end = first[l] + count[l];
    if (to.cells() < end) continue;
    if (source != nullptr) {
      if (source->unknowns.levels.size() <= l) continue;
      const tanglo::ADLevel& from = source->unknowns.levels[l];
      if (from.unknownsPerCell() != width || from.cells() < end) continue;
      // The range covers whole rows: with first 100, count 2 and width 3 it runs over entries 300
      // to 305.
      for (std::size_t at = first[l] * width; at < end * width; ++at) to.values[at].setValue(from.values[at].value());
    } else {
      if (stepStart.size() <= l || stepStart[l].cells < end) continue;
      const tanglo::LevelSnapshot& start = stepStart[l];
      for (std::size_t at = first[l] * width; at < end * width; ++at) to.values[at].setValue(start.values[at]);
    }
  }
}

void SequentialBlock::takeWellControls(SequentialBlock& source) {
  const auto& to = facilities().wells();
  const auto& from = source.facilities().wells();
  for (std::size_t i = 0; i < to.size() && i < from.size(); ++i) {
    Well& well = *to[i];
    const std::int32_t active = from[i]->state().activeControl;
    // The source's control index is used in this well's own control list, hence the check against
    // that list's size as well as for a negative index.
    if (!Facilities::isOpen(well) || active < 0 || static_cast<std::size_t>(active) >= well.controls.size()) continue;
    if (active != well.state().activeControl) well.setControl(well.controls[static_cast<std::size_t>(active)], false);
    // Reset even when the control stays the same, so each transfer renews the allowance.
    well.state().switchCounter = 0;
  }
}

void SequentialBlock::holdWellRates(SequentialBlock& source) {
  const auto& to = facilities().wells();
  const auto& from = source.facilities().wells();
  for (std::size_t i = 0; i < to.size() && i < from.size(); ++i) {
    Well& well = *to[i];
    const Well& twin = *from[i];
    if (!Facilities::isOpen(well) || well.kind != WellKindStd || twin.kind != WellKindStd ||
        twin.numPerforations() != well.numPerforations())
      continue;
    well.holdPerforationRates(twin.perforationTotalRates());
  }
}

// The controller changes f in place, and the comparison with dtFactor then tells plain growth from
// a special multiplier. With dtFactor 2, a multiplier of 5 that the controller leaves alone is
// returned as 5, while one of 2 goes on to the targets, each working on the factor left by the one
// before.
double SequentialBlock::boundedFactor(double dt, double multiplier, std::initializer_list<ChangeTarget> targets) {
  double f = multiplier;
  aim().timeStepFactor(dt, f);
  const TuningSettings& tuning = inputs().data.solverControl.tuning;
  // A multiplier set by a report time or a region start, or lowered by the
  // controller, stands; the change targets bound plain growth only.
  if (std::abs(f - tuning.dtFactor) >= 1e-12) return f;
  for (const ChangeTarget& t : targets) f = targetLimitedFactor(f, tuning.changeWeight, t.target, t.change);
  return f;
}

}  // namespace kova
