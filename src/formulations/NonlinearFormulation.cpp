/*
 * Provides the common ground of the formulations: the run-wide counts, the phase status tables,
 * default operations and a few lookups on shared data. The constructor writes its counts into the
 * layout it was given by reference, and building the status subsets and the variable map relies on
 * those counts, so it comes later. Many defaults do nothing or report that no special form exists,
 * which lets a concrete formulation override just what it needs. Status lookups tolerate an
 * undefined status, while the mechanics factor is kept in a member that the next call overwrites.
 */
#include "formulations/NonlinearFormulation.hpp"

#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "fluids/FluidModel.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"

namespace kova {

// Flattens the phase lists into one byte per (status, phase): with three phases, phase 1 of status
// 2 is entry 2 * 3 + 1 = 7. Phase numbers outside the range are ignored, and a negative phase
// count gives an empty table.
std::vector<std::uint8_t> phasePresenceTable(const PhaseStatusTable& table, std::int32_t numPhases) {
  const std::size_t np = static_cast<std::size_t>(std::max(numPhases, 0));
  std::vector<std::uint8_t> presence(table.phasesOfStatus.size() * np, 0);
  for (std::size_t s = 0; s < table.phasesOfStatus.size(); ++s)
    for (const std::int32_t p : table.phasesOfStatus[s])
      if (p >= 0 && static_cast<std::size_t>(p) < np) presence[s * np + static_cast<std::size_t>(p)] = 1;
  return presence;
}

NonlinearFormulation::NonlinearFormulation(const FormulationInputs& inputs)
    : thermal(inputs.simulation.solverControl.model.thermal),
      m_simulation(inputs.simulation),
      m_layout(inputs.layout),
      m_phaseStatus(inputs.phaseStatus) {
  CellPropertyLayout& l = m_layout;
  l.unknownsPerCell = l.numComponents;
  const std::int32_t members = l.numPhases + l.ns;
  // The upper limit keeps the shift below within a 32-bit signed integer: 2^30 plus the two
  // thermal statuses still fits, 2^31 would not.
  if (members < 1 || members > 30)
    fatal("Phases plus solid species must number 1 to 30 for the phase statuses; the run has " +
              std::to_string(members) + "\n",
          1);
  // One status per subset of phases and solids, the empty one included: three phases and two
  // solids give 32, or 34 in a thermal run.
  l.statusCount = std::int32_t{1} << members;
  if (thermal) {
    if (l.numPhases == 3) l.statusCount += 2;
    // The energy balance adds one unknown to the one per component.
    l.unknownsPerCell += 1;
  }
  m_gravityRecord.assign(static_cast<std::size_t>(l.numPhases), 0.0);
}

NonlinearFormulation::~NonlinearFormulation() = default;

void NonlinearFormulation::computeClosure(CellState, std::int32_t) {}

std::int32_t NonlinearFormulation::statusFromFractions(std::span<tanglo::ADScalar> fractions) {
  return computePhaseStatus(fractions);
}

void NonlinearFormulation::chopTrustRegion(CellState, CellValues, std::int32_t, TrustRegionCellData*) {}

bool NonlinearFormulation::limitUpdateValues(std::span<double>, CellValues, std::int32_t, bool, std::int32_t&) {
  return false;
}

bool NonlinearFormulation::updatePhaseStatusValues(std::span<double>, std::int32_t&) { return false; }

void NonlinearFormulation::setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                              std::int32_t& status, FluidModel& fluid) {
  fluid.determinePhaseStatus(state, flash, cell, status);
}

void NonlinearFormulation::updateConnectionUnknowns(ReservoirView&, std::int32_t) {}

void NonlinearFormulation::restartConnectionUnknowns(ReservoirView&, std::int32_t) {}

// With geomechanics, three statuses each number their first three columns 0, 1, 2, so a width of 4
// gives the row 0, 1, 2, -1. Otherwise there are two statuses, and the single unknown is the
// connection rate.
std::int32_t NonlinearFormulation::connectionIndicator(std::vector<std::int32_t>& indicator) {
  const std::size_t width = static_cast<std::size_t>(m_layout.extraItemWidth);
  if (isGeomechanicsCoupled()) {
    indicator.assign(3 * width, -1);
    for (std::size_t s = 0; s < 3; ++s)
      for (std::size_t k = 0; k < 3 && k < width; ++k) indicator[s * width + k] = static_cast<std::int32_t>(k);
    return 3;
  }
  indicator.assign(2 * width, -1);
  // Written without a status offset, so a rate index below the width lands in status 0 and leaves
  // status 1 at -1, with no unknown.
  indicator[static_cast<std::size_t>(m_layout.connectionRateIndex)] = 0;
  return 2;
}

void NonlinearFormulation::computeReactionTerms(ResidualRows, RowValues, std::int32_t, CellState, CellValues,
                                                std::int32_t) {}

// Reads the counts at the time of the call, so the constructor must have set statusCount before.
void NonlinearFormulation::buildStatusSubsets() {
  m_phaseStatus.build(m_layout.numPhases, m_layout.ns, m_layout.statusCount, isThermalRun(), m_layout.numComponents);
}

// The identity map is the starting point that the black-oil and dead-oil variants then change;
// other fluid types keep it. The first component of each phase is set last, once the variant has
// been applied.
void NonlinearFormulation::buildVariableMap() {
  m_phaseStatus.setIdentityVariableMap(m_layout.unknownsPerCell);
  switch (m_simulation.solverControl.model.fluidType) {
    case FluidType::BlackOil:
      m_phaseStatus.applyBlackOilVariant(m_simulation.phases.gas, m_simulation.phases.oil,
                                         m_simulation.phases.water, m_layout.numComponents);
      break;
    case FluidType::DeadOil:
      m_phaseStatus.applyDeadOilVariant();
      break;
    default:
      break;
  }
  m_phaseStatus.setFirstComponentInPhase(m_layout.numPhases);
}

std::int32_t NonlinearFormulation::sequentialUnknown() { return m_layout.PRES; }

std::int32_t NonlinearFormulation::connectionUnknownCount() { return 0; }

void NonlinearFormulation::computePoreVolumeFromSolids(CellState, std::int32_t) {}

void NonlinearFormulation::updatePorosityFromSolids(CellState, std::int32_t) {}

namespace {
// The shared empty list is static so that the reference, and the spans built from it, stay valid
// after the return. A status of -1, used when none could be defined, therefore reads as having no
// phases or members.
const std::vector<std::int32_t>& listOf(const std::vector<std::vector<std::int32_t>>& lists, std::int32_t status) {
  static const std::vector<std::int32_t> none;
  if (status < 0 || static_cast<std::size_t>(status) >= lists.size()) return none;
  return lists[static_cast<std::size_t>(status)];
}
}  // namespace

std::span<const std::int32_t> NonlinearFormulation::statusPhases(std::int32_t status) const {
  return listOf(m_phaseStatus.phasesOfStatus, status);
}

std::span<const std::int32_t> NonlinearFormulation::statusMembers(std::int32_t status) const {
  return listOf(m_phaseStatus.membersOfStatus, status);
}

// The span points into the status table and is valid until the map is freed or rebuilt, as
// setReactiveCounts does.
std::span<const std::int32_t> NonlinearFormulation::primaryVariableMap() const {
  return m_phaseStatus.primaryVariableMap;
}

void NonlinearFormulation::addWellSources(std::span<tanglo::ADScalar> cellRows,
                                          std::span<const tanglo::ADScalar> sources, double dt) const {
  // Each source goes to the row the variable map names; a map shorter than
  // the sources, or naming a row beyond the cell's, ends the rows that take
  // one (a row outside the cell's block would belong to a neighbour).
  const std::span<const std::int32_t> map = primaryVariableMap();
  // With the map 0, 1, 7 and a cell of three rows, sources 0 and 1 are applied and the loop ends
  // at 7. A rate of 3 over dt = 0.5 lowers its row by 1.5.
  for (std::size_t k = 0; k < sources.size() && k < map.size(); ++k) {
    const std::int32_t row = map[k];
    if (row < 0 || static_cast<std::size_t>(row) >= cellRows.size()) break;
    cellRows[static_cast<std::size_t>(row)] -= sources[k] * dt;
  }
}

// Reads the setting afresh, unlike the public member thermal, which is a copy taken at
// construction.
bool NonlinearFormulation::isThermalRun() const { return m_simulation.solverControl.model.thermal; }

// The returned pointer refers to a member overwritten by the next call, so the factor must be used
// before another connection is asked for.
const tanglo::ADScalar* NonlinearFormulation::mechanicsFlowFactor(const ReservoirView& reservoir,
                                                                  std::int32_t connection) {
  if (reservoir.mechanics == nullptr) return nullptr;
  const InputConnection& c = reservoir.connections[static_cast<std::size_t>(connection)];
  // Across a fracture the stencil's pressure terms take the fracture
  // transmissibility in place of the connection's own: T_f (P_a - P_b) for
  // a two-point stencil [T, -T], so the potential is scaled by T_f / |T|.
  if (!c.coefficients.empty() && reservoir.mechanics->fractureTransmissibility(connection, m_fractureTransmissibility)) {
    // The plain value is taken, so the factor carries derivatives of the fracture transmissibility
    // but not of the connection's own. A fracture value of 2 over a coefficient of -0.5 gives 4. A
    // coefficient of 0 cannot be divided by and falls through to the permeability factor.
    const double own = std::abs(c.coefficients[0].value());
    if (own > 0.0) {
      m_mechanicsFactor = m_fractureTransmissibility / own;
      return &m_mechanicsFactor;
    }
  }
  reservoir.mechanics->permeabilityFactor(c.cells[0], c.cells[1], m_mechanicsFactor);
  return &m_mechanicsFactor;
}

bool NonlinearFormulation::isGeomechanicsCoupled() const {
  return m_simulation.withGeomechanics || m_simulation.sequentialGeomechanics;
}

}  // namespace kova
