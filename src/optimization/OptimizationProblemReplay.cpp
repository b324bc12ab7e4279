// Replaying the stored time steps of the last forward run for the adjoint
// gradient: each step is put back from the results file (its start as the
// step start, its end as the unknowns), the wells take their stored records
// with the controls they had, and the controls acting in the step become
// independent variables numbered after the block's own unknowns, so that the
// residual's derivatives with respect to them can be read off its gradients.
// A permeability control seeds its cell's permeability value, from which the
// transmissibilities (and the gravity terms) are derived again; a
// transmissibility control seeds its connection's multiplier.
#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "input/InputConnection.hpp"
#include "input/SimulationData.hpp"
#include "input/TwoPointTransmissibility.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "reservoir/VariableTables.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "wells/Facilities.hpp"
#include "wells/StdWell.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {

namespace {

// The well control mode a well-target kind drives; -1 for other kinds.
std::int32_t controlModeOf(std::int32_t kind) {
  switch (kind) {
    case kControlWBHP: return ControlBHP;
    case kControlWOPR: return ControlORAT;
    case kControlWWPR: return ControlWRAT;
    case kControlWGPR: return ControlGRAT;
    case kControlWGIR: return ControlGRAT;
    case kControlWWIR: return ControlWRAT;
    case kControlWLPR: return ControlLRAT;
    case kControlWFPR: return ControlRESV;
    default: return -1;
  }
}

}  // namespace

FlowTransportBlock& OptimizationProblem::flowBlock() {
  auto* block = m_simulator.blocks().empty()
                    ? nullptr
                    : dynamic_cast<FlowTransportBlock*>(m_simulator.blocks().front().get());
  if (block == nullptr) fatal("Cannot replay a stored step: the run has no flow-transport block\n", 1);
  return *block;
}

void OptimizationProblem::restoreState(std::int32_t s, bool recompute) {
  // The block sets the cells up from the record alone and hands its
  // statuses to the wells whenever it loads a state, so both ways load the
  // same.
  (void)recompute;
  flowBlock().loadStoredState(OptimizationSettings::instance().varsFileName, s);
}

const tanglo::ADVector& OptimizationProblem::restoreTimeStep(std::int32_t k) {
  if (k < 0 || k >= numTimeSteps)
    fatal("Cannot replay time step " + std::to_string(k) + ": the last run stored " + std::to_string(numTimeSteps) +
              " steps\n",
          1);
  FlowTransportBlock& block = flowBlock();
  const std::size_t step = static_cast<std::size_t>(k);
  const std::int32_t region = timeStepControlSteps.at(step);
  // The first step of a region started from the wells as the switch into the
  // region left them (a well with new completions is built again there):
  // the switch is replayed from the records of the previous region's end.
  const bool regionStart = k > 0 && timeStepControlSteps[step - 1] != region;
  walkToRegion(regionStart ? timeStepControlSteps[step - 1] : region, k);
  // The accumulation reads the start of the step from the step start, so it
  // is put back in every mode (the residual's value depends on it).
  if (reuseStepStart && !regionStart && m_replayedEnd.step == k && m_replayedEnd.region == region &&
      m_data.currentRegion == region && m_replayedEnd.unknowns.size() == block.stepStart.size()) {
    for (std::size_t l = 0; l < block.stepStart.size(); ++l) block.stepStart[l] = m_replayedEnd.unknowns[l];
    ++reusedStepStarts;
  } else {
    restoreState(k, true);
    block.captureStepStart();
  }
  m_replayedEnd.step = -1;
  // Only a replay in order uses the end: the capture is skipped while the
  // steps go backwards (the adjoint's order).
  const bool keepEnd = reuseStepStart && (k == 0 || m_replayedEnd.previous == k - 1);
  m_replayedEnd.previous = k;
  const std::vector<WellState>& start = storedStates.at(step);
  const std::vector<WellState>& end = storedStates.at(step + 1);
  const auto checkCount = [&](const std::vector<WellState>& records) {
    if (records.size() != block.facilities().wells().size())
      fatal("Cannot replay time step " + std::to_string(k) + ": its record holds " + std::to_string(records.size()) +
                " well states, the run has " + std::to_string(block.facilities().wells().size()) + " wells\n",
            1);
  };
  checkCount(start);
  block.facilities().restoreStatesFrom(start);
  if (regionStart) walkToRegion(region, k);
  // The wells' records of the step's start (head densities, rate models:
  // what the step's assembly read of them), with the controls of the step's
  // end: the control list of the step's input region and the control each
  // well ran when the step converged.
  std::vector<WellState> wells = block.facilities().states();
  checkCount(end);
  wells.resize(end.size());
  for (std::size_t w = 0; w < wells.size(); ++w) {
    if (end[w].vIntData.size() < 4) continue;
    if (wells[w].vIntData.size() < 4) {
      wells[w] = end[w];
      continue;
    }
    wells[w].vIntData[2] = end[w].vIntData[2];
    wells[w].vIntData[3] = end[w].vIntData[3];
    wells[w].controls = end[w].controls;
  }
  block.facilities().restoreStatesFrom(wells);
  // Restoring a well rewrites its node values: the end of the step goes on top.
  restoreState(k + 1, true);
  if (keepEnd) {
    // Sized as the block's step start (the capture writes into sized arrays).
    const tanglo::StateSnapshot& sized = block.stepStart;
    bool same = m_replayedEnd.unknowns.size() == sized.size();
    for (std::size_t l = 0; same && l < sized.size(); ++l)
      same = m_replayedEnd.unknowns[l].values.size() == sized[l].values.size() &&
             m_replayedEnd.unknowns[l].statuses.size() == sized[l].statuses.size();
    if (!same) m_replayedEnd.unknowns = sized;
    captureSnapshot(m_replayedEnd.unknowns, block.unknowns);
    m_replayedEnd.step = k + 1;
    m_replayedEnd.region = region;
  }
  SimulationClock& clock = m_simulator.clock();
  clock.time = stateTimes[static_cast<std::size_t>(k)];
  clock.dt = timeStepSizes[static_cast<std::size_t>(k)];
  applyControlsAtStep(k);
  const tanglo::ADVector& residual = block.linearize(clock.dt);

  Logger& logger = Logger::instance();
  logger.channel(2) << "|--------------------------------------------------"
                    << "--------------------------------------------|\n";
  char line[160];
  std::snprintf(line, sizeof line, "%%%% T = %9.3f, DT = %7.3f, CS = %3d, TS = %4d\n", clock.time + clock.dt, clock.dt,
                static_cast<int>(m_data.currentRegion), static_cast<int>(k));
  logger.channel(1) << line;
  return residual;
}

std::int32_t OptimizationProblem::enterInputRegion(std::int32_t k) {
  walkToRegion(timeStepControlSteps.at(static_cast<std::size_t>(k)), k);
  if (OptimizationSettings::instance().controlKind == kControlPERM) updateTransmissibility();
  return m_data.currentRegion;
}

void OptimizationProblem::walkToRegion(std::int32_t r, std::int32_t k) {
  if (r < 0 || static_cast<std::size_t>(r) >= m_data.inputRegions.size())
    fatal("Cannot replay time step " + std::to_string(k) + ": its input region " + std::to_string(r) +
              " is not in the deck\n",
          1);
  FlowTransportBlock& block = flowBlock();
  ModelAssembly assembly(m_data);
  Logger& logger = Logger::instance();
  const int fileLevel = logger.fileVerbosity(), consoleLevel = logger.consoleVerbosity();
  if (r < m_data.currentRegion) {
    logger.setFileVerbosity(0);
    logger.setConsoleVerbosity(0);
    m_data.currentRegion = 0;
    assembly.setup();
    block.switchInputRegion();
    block.applyInputRegion();
    logger.setFileVerbosity(fileLevel);
    logger.setConsoleVerbosity(consoleLevel);
  }
  while (m_data.currentRegion < r) {
    logger.setFileVerbosity(0);
    logger.setConsoleVerbosity(0);
    assembly.enterNextInputRegion();
    block.switchInputRegion();
    assembly.applyRegionSettings();
    assembly.updateActiveCells();
    block.applyInputRegion();
    logger.setFileVerbosity(fileLevel);
    logger.setConsoleVerbosity(consoleLevel);
    if (m_data.currentRegion == r)
      logger.channel(2) << "New Input Region Encountered\n----------------------------\n";
  }
}

void OptimizationProblem::applyControlsAtStep(std::int32_t k) {
  FlowTransportBlock& block = flowBlock();
  std::uint64_t v = block.unknowns.numberOfVariables();
  const std::int32_t r = timeStepControlSteps.at(static_cast<std::size_t>(k));
  const auto& wells = block.facilities().wells();
  const bool noStick = OptimizationSettings::instance().noStick;
  const auto seed = [&v](OptimizationControl& c, tanglo::ADScalar& target) {
    target.seed(v);
    c.seedTarget = &target;
    c.adIndex = static_cast<std::int64_t>(v);
    ++v;
  };
  bool permeabilitySeeded = false, multiplierSeeded = false;
  const auto markActive = [r](OptimizationControl& c) {
    const std::size_t step = static_cast<std::size_t>(r);
    if (step < c.activeInStep.size()) c.activeInStep[step] = c.activeInStep[step] || c.seeded;
    if (step < c.activeThroughStep.size()) c.activeThroughStep[step] = c.activeThroughStep[step] && c.seeded;
  };
  for (OptimizationControl& c : controls) {
    c.seeded = false;
    c.adIndex = -1;
    c.seedTarget = nullptr;
    const bool acts = std::any_of(c.valueSteps.begin(), c.valueSteps.end(), [r](const std::vector<std::int32_t>& s) {
      return std::find(s.begin(), s.end(), r) != s.end();
    });
    if (!acts || k < restartTimeStep) continue;
    if (c.kind > 10 || c.kind < 0) fatal("Error: no existing type of optimization is defined.\n", 1);
    if (c.kind == kControlPERM || c.kind == kControlTRAN) {
      // A cell's permeability value (its PERMX, PERMY and PERMZ factor, read
      // by the transmissibilities and the wells' perforations) or a
      // connection's transmissibility multiplier.
      c.seeded = true;
      if (c.kind == kControlPERM) {
        seed(c, m_data.gridGeometry.MULTPERM.at(static_cast<std::size_t>(deckCell(c.cells.front()))));
        permeabilitySeeded = true;
      } else {
        seed(c, m_data.grid.conns.at(static_cast<std::size_t>(c.connectionIndex)).multiplier);
        multiplierSeeded = true;
      }
      markActive(c);
      continue;
    }
    Well* well = c.wellIndex >= 0 && static_cast<std::size_t>(c.wellIndex) < wells.size()
                     ? wells[static_cast<std::size_t>(c.wellIndex)].get()
                     : nullptr;
    const bool present = well != nullptr && well->isOpen() && well->hasCurrentControl();
    if (present && c.kind == kControlCWIN) {
      // The position of the perforation among the well's open perforations in active cells.
      const auto& specs = m_data.wellModel.wellSpecs;
      const auto spec = specs.find(well->name);
      if (spec != specs.end() && c.perforationIndex >= 0 &&
          static_cast<std::size_t>(c.perforationIndex) < spec->second.perforations.size() &&
          isOpenAndActive(spec->second.perforations[static_cast<std::size_t>(c.perforationIndex)])) {
        std::size_t m = 0;
        for (std::int32_t p = 0; p < c.perforationIndex; ++p)
          if (isOpenAndActive(spec->second.perforations[static_cast<std::size_t>(p)])) ++m;
        if (m < well->wellIndices.size()) {
          c.seeded = true;
          seed(c, well->wellIndices[m]);
          c.cells = {well->perforationCells().at(m)};
        }
      }
    } else if (present) {
      c.cells.clear();
      WellControl& control = well->controls.at(static_cast<std::size_t>(well->state().activeControl));
      const bool bhpKind = c.kind == kControlWBHP;
      c.seeded = control.kind == controlModeOf(c.kind);
      if (c.seeded)
        seed(c, bhpKind ? control.bhpLimit : control.target);
      else if (noStick)
        seed(c, bhpKind ? control.target : control.bhpLimit);
    }
    markActive(c);
  }
  // The transmissibilities take up the seeded permeability values (and the
  // gravity terms the seeded multipliers).
  if (permeabilitySeeded)
    updateTransmissibility();
  else if (multiplierSeeded)
    refreshConnectionTerms();
  // A standard well's heads use densities of the step's start, set by the
  // previous step's end state: as variables of their own they give the
  // derivatives that couple the steps through them (none before the
  // restart step, where no control acts).
  headSeeds.clear();
  for (std::size_t w = 0; w < wells.size() && k >= restartTimeStep; ++w) {
    auto* well = dynamic_cast<StdWell*>(wells[w].get());
    if (well == nullptr || !well->isOpen() || well->numPerforations() == 0) continue;
    const std::vector<double>& z = well->depths;
    if (std::all_of(z.begin(), z.end(), [&](double d) { return d == well->referenceDepth; })) continue;
    HeadSeed seed;
    seed.wellIndex = static_cast<std::int32_t>(w);
    seed.firstColumn = static_cast<std::int64_t>(v);
    seed.count = well->seedHeadDensities(v);
    v += static_cast<std::uint64_t>(seed.count);
    headSeeds.push_back(seed);
  }
}

void OptimizationProblem::clearControlSeeds() {
  bool permeability = false, multiplier = false;
  for (OptimizationControl& c : controls) {
    if (c.seedTarget != nullptr) {
      c.seedTarget->makeConstant();
      permeability = permeability || c.kind == kControlPERM;
      multiplier = multiplier || c.kind == kControlTRAN;
    }
    c.seedTarget = nullptr;
    c.adIndex = -1;
  }
  // The transmissibilities and gravity terms derived from the seeds drop
  // their derivatives as well.
  if (permeability)
    updateTransmissibility();
  else if (multiplier)
    refreshConnectionTerms();
  const auto& wells = flowBlock().facilities().wells();
  for (const HeadSeed& seed : headSeeds)
    if (static_cast<std::size_t>(seed.wellIndex) < wells.size())
      if (auto* well = dynamic_cast<StdWell*>(wells[static_cast<std::size_t>(seed.wellIndex)].get()))
        well->clearHeadSeeds();
  headSeeds.clear();
}

double OptimizationProblem::perturbControl(std::int32_t c, double eps) {
  // The wells keep the records the step was restored with: restoring them
  // again would copy their controls back and drop the step's seeds.
  FlowTransportBlock& block = flowBlock();
  tanglo::ADScalar* target = nullptr;
  std::int32_t kind = -1;
  double x = 0.0, h = 1.0;
  if (c >= 0 && static_cast<std::size_t>(c) < controls.size() && controls[static_cast<std::size_t>(c)].adIndex >= 0 &&
      controls[static_cast<std::size_t>(c)].seedTarget != nullptr) {
    target = controls[static_cast<std::size_t>(c)].seedTarget;
    kind = controls[static_cast<std::size_t>(c)].kind;
    x = target->value();
    // Relative to the value, but never below eps itself (a value near 0 or negative).
    h = eps * std::max(1.0, x);
    target->setValue(x + h);
  }
  // What the residual reads of a property control is derived from it: the
  // transmissibilities of a permeability value, the gravity terms of both.
  const auto derive = [&] {
    if (kind == kControlPERM)
      updateTransmissibility();
    else if (kind == kControlTRAN)
      refreshConnectionTerms();
  };
  derive();
  block.linearize(m_simulator.clock().dt);
  if (target != nullptr) {
    // Back to the step's values, derived ones included.
    target->setValue(x);
    derive();
  }
  return h;
}

void OptimizationProblem::recomputeProperties(std::int32_t c) {
  ReservoirBlock& reservoir = flowBlock().reservoir();
  if (c < 0 || c >= reservoir.numItems())
    fatal("Cannot recompute the properties of cell " + std::to_string(c) + ": the reservoir has " +
              std::to_string(reservoir.numItems()) + " cells\n",
          1);
  reservoir.recomputeCell(c);
}

void OptimizationProblem::updateTransmissibility() {
  GridGeometryInput& geo = m_data.gridGeometry;
  if (geo.DX.empty() || geo.DY.empty() || geo.DZ.empty() || geo.PERMX.empty() || geo.PERMY.empty() ||
      geo.PERMZ.empty())
    fatal("Error: There is no data to update transmissibility field!\n", 1);
  // The directional multipliers are the cells' permeability values (PERM
  // controls refuse decks that give MULTX, MULTY or MULTZ), seeds included.
  geo.MULTX = geo.MULTPERM;
  geo.MULTY = geo.MULTPERM;
  geo.MULTZ = geo.MULTPERM;
  const std::size_t cells = geo.MULTPERM.size();
  for (InputConnection& connection : m_data.grid.conns) {
    const std::int32_t d = connection.direction;
    if (d < 0 || d > 2 || connection.kind != TwoPointConnection || connection.cells.size() < 2 ||
        connection.coefficients.size() < 2)
      continue;
    const std::size_t a = static_cast<std::size_t>(deckCell(connection.cells[0]));
    const std::size_t b = static_cast<std::size_t>(deckCell(connection.cells[1]));
    const std::vector<double>& size = d == 0 ? geo.DX : d == 1 ? geo.DY : geo.DZ;
    const std::vector<double>& permeability = geo.permeabilities(d);
    if (a >= cells || b >= cells || a >= size.size() || b >= size.size() || a >= permeability.size() ||
        b >= permeability.size())
      fatal("Error: connection joining cells " + std::to_string(a) + " and " + std::to_string(b) +
                " lies outside the " + std::to_string(cells) + " cells of the permeability data\n",
            1);
    // The set-up's transmissibility of the face, over the same inputs.
    const FaceGeometry face{connection.area, size[a], size[b]};
    const tanglo::ADScalar t =
        twoPointTransmissibility<tanglo::ADScalar>(face, tanglo::ADScalar(permeability[a]), geo.MULTPERM[a],
                                                   tanglo::ADScalar(permeability[b]), geo.MULTPERM[b]);
    if (t.value() != 0.0) {
      connection.coefficients[0] = -t;
      connection.coefficients[1] = t;
    } else {
      connection.coefficients[0] = tanglo::ADScalar(0.0);
      connection.coefficients[1] = tanglo::ADScalar(0.0);
    }
  }
  refreshConnectionTerms();
}

void OptimizationProblem::refreshConnectionTerms() {
  ReservoirBlock& reservoir = flowBlock().reservoir();
  reservoir.computeGravityTerms(reservoir.connectionList());
}

}  // namespace kova
