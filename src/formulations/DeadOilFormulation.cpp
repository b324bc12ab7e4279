/*
 * Forms the mole balances of a two-phase, two-component model in which each component stays in its
 * own phase. The flash path sets status, densities and saturations; the property path turns them
 * into moles per cell, which the accumulation compares with the old step, while the connection
 * fluxes and well sources are formed separately. Two row positions fixed at construction decide
 * which balances are written, and -1 switches one off, which lets the flow and transport halves
 * reuse the same methods. Several methods work in member variables, so one object must not serve
 * concurrent calls.
 */
#include "formulations/DeadOilFormulation.hpp"

#include <algorithm>
#include <string>

#include "common/Fatal.hpp"
#include "fluids/ClampValues.hpp"
#include "fluids/FluidModel.hpp"
#include "fluids/Saturations.hpp"
#include "formulations/ConnectionFlux.hpp"
#include "formulations/NaturalVariableFormulation.hpp"

namespace kova {

namespace {

constexpr double kSaturationFloor = 1e-10;  // kept by each phase after the closure
constexpr double kClampLow = 1e-12;         // fractions below become 0 in checkVariables
constexpr double kClampHigh = 0.999999999999;

std::size_t at(std::int32_t block, std::int32_t index = 0) { return static_cast<std::size_t>(block + index); }

}  // namespace

// The coupled form writes both balances: the total at position 0 and component 0 at position 1.
DeadOilFormulation::DeadOilFormulation(const FormulationInputs& inputs) : DeadOilFormulation(inputs, 0, 1) {}

DeadOilFormulation::DeadOilFormulation(const FormulationInputs& inputs, std::int32_t totalRow,
                                       std::int32_t componentRow)
    : NonlinearFormulation(inputs), m_totalRow(totalRow), m_componentRow(componentRow) {
  NonlinearFormulation::buildStatusSubsets();
  NonlinearFormulation::buildVariableMap();
  name = "DeadOilFormulation";
  CellPropertyLayout& l = m_layout;
  // The dead-oil rows and unknowns carry no energy balance: a thermal run
  // would number TEMP in a cell block without its row.
  if (thermal)
    fatal("The DEAD_OIL formulations solve no energy balance: thermal runs need a coupled formulation (MODEL "
          "NATURAL). KOVA exit...\n",
          -1);
  // Each of the two components in its own phase (the DEADOIL fluid).
  const std::vector<std::vector<bool>>& enters = m_phaseStatus.componentPhases;
  // Component c must enter phase c and not the other one. The sizes are tested first, so the
  // indexing in the loop stays within the lists.
  bool ownPhases = l.numComponents == 2 && l.numPhases == 2 && enters.size() == 2;
  for (std::size_t c = 0; ownPhases && c < 2; ++c)
    ownPhases = enters[c].size() == 2 && enters[c][c] && !enters[c][1 - c];
  if (!ownPhases)
    fatal("The DEAD_OIL formulations need the DEADOIL fluid (two phases, each holding its own component); the run "
          "has " +
              std::to_string(l.numComponents) + " components and " + std::to_string(l.numPhases) +
              " phases. KOVA exit...\n",
          -1);
  std::int32_t pairs = 0;
  for (const std::vector<bool>& phases : enters)
    for (const bool in : phases) pairs += in ? 1 : 0;
  // With the pairing checked above this is 2, one pair per component; the sequential halves
  // overwrite it after this constructor has run.
  l.updateStride = pairs;
  const auto np = static_cast<std::size_t>(l.numPhases);
  // Work arrays of setStateAfterFlash, sized once so that a flash allocates nothing for them.
  m_nu.assign(np, 0.0);
  m_rho.assign(np, 0.0);
  m_sat.assign(np, 0.0);
}

DeadOilFormulation::~DeadOilFormulation() = default;

// Turns a balance's position into its row among a cell's rows. The accumulation and well terms go
// through this map, whereas computeConnectionFlux indexes its output by the position itself.
std::size_t DeadOilFormulation::rowOf(std::int32_t position) const {
  return static_cast<std::size_t>(primaryVariableMap()[static_cast<std::size_t>(position)]);
}

// Eliminates the second saturation and keeps both at or above the floor. A Newton iterate of S_0 =
// -0.02 first gives S_1 = 1.02, then becomes the pair 1e-10 and 1 - 1e-10, so the values still sum
// to one.
void DeadOilFormulation::computeClosure(CellState state, std::int32_t) {
  const CellPropertyLayout& l = m_layout;
  tanglo::ADScalar& s0 = state[at(l.SAT)];
  tanglo::ADScalar& s1 = state[at(l.SAT, 1)];
  s1 = 1.0 - s0;
  // Values only: the derivatives stay those of S_1 = 1 - S_0. A NaN passes
  // both tests unchanged.
  if (s0.value() < kSaturationFloor) {
    s0.setValue(kSaturationFloor);
    s1.setValue(1.0 - kSaturationFloor);
  } else if (s1.value() < kSaturationFloor) {
    s1.setValue(kSaturationFloor);
    s0.setValue(1.0 - kSaturationFloor);
  }
}

// The status is left as it is: a phase that runs out is held at the closure's floor instead of
// being dropped, so the set of unknowns does not change between iterations.
double DeadOilFormulation::updatePhaseStatus(CellState, CellFlashState&, std::int32_t, std::int32_t&, FluidModel&,
                                             bool) {
  return 0.0;
}

void DeadOilFormulation::refreshDensities(CellState state, std::span<const std::int32_t> phases,
                                          FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  for (const std::int32_t p : phases) {
    fluid.computeDensitiesAD(state, p);
    // The gravity head takes the mass density explicitly (its value at the
    // iterate); the molar density keeps its pressure derivative: without it
    // the flow step's Jacobian would leave out the fluid's compressibility,
    // and where that exceeds the rock's the Newton iteration diverges.
    state[at(l.MASS_DENSITY, p)].makeConstant();
  }
}

// The closure comes first so that the second saturation follows the first again; the densities are
// then refreshed for the phases of the given status only.
void DeadOilFormulation::setPhaseVariablesFromFlash(CellState state, CellFlashState&, std::int32_t,
                                                    std::int32_t& status, FluidModel& fluid) {
  computeClosure(state, status);
  refreshDensities(state, statusPhases(status), fluid);
}

void DeadOilFormulation::setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                            std::int32_t& status, FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  // The fluid's answer is only a proposal: a negative or inadmissible status is replaced by
  // statusCount - 2, the last status that numberUnknowns visits.
  fluid.determinePhaseStatus(state, flash, cell, status);
  // Both phases are always present, each holding its own component.
  if (status < 0 || !m_phaseStatus.isAdmissible(statusPhases(status))) status = l.statusCount - 2;
  // Phase p gets fraction 1 of component p and 0 of the other, as plain constants. The flux and
  // mole sums below rest on this pattern.
  for (std::int32_t p = 0; p < l.numPhases; ++p)
    for (std::int32_t c = 0; c < l.numComponents; ++c) state[at(l.XCP, p * l.numComponents + c)] = p == c ? 1.0 : 0.0;
  const std::span<const std::int32_t> phases = statusPhases(status);
  refreshDensities(state, phases, fluid);
  // The saturations are computed from plain values of the phase fractions and molar densities,
  // which is why the densities are refreshed before this copy.
  for (std::size_t p = 0; p < m_nu.size(); ++p) {
    m_nu[p] = state[at(l.NU, static_cast<std::int32_t>(p))].value();
    m_rho[p] = state[at(l.DENSITY, static_cast<std::int32_t>(p))].value();
  }
  computeSaturationsScalar(m_nu, m_rho, m_sat, phases);
  for (std::size_t p = 0; p < m_sat.size(); ++p) state[at(l.SAT, static_cast<std::int32_t>(p))] = m_sat[p];
  // The saturations just stored are separate plain numbers; this last step passes them through the
  // closure.
  setPhaseVariablesFromFlash(state, flash, cell, status, fluid);
}

// Updates the densities and mole contents of a cell from its pressure, temperature and
// saturations. The closure and the fluid conditions must precede the densities, and the densities
// must precede the sums.
void DeadOilFormulation::computeProperties(CellState state, std::int32_t, const tanglo::ADScalar&,
                                           std::int32_t status, FluidModel& fluid) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t nc = l.numComponents;
  computeClosure(state, status);
  fluid.setEosConditionsAD(state[at(l.PRES)], state[at(l.TEMP)]);
  const std::span<const std::int32_t> phases = statusPhases(status);
  refreshDensities(state, phases, fluid);
  tanglo::ADScalar& total = state[at(l.DENSITY_TOT)];
  // Moles per pore volume over the phases of the status. With densities 10 and 5 and saturations
  // 0.4 and 0.6 the total is 4 + 3 = 7, component 0 has the overall fraction 4/7, and its moles
  // are 4 times the pore volume.
  total = 0.0;
  for (const std::int32_t p : phases) total += state[at(l.DENSITY, p)] * state[at(l.SAT, p)];
  const tanglo::ADScalar& pv = state[at(l.PV)];
  for (std::int32_t c = 0; c < nc; ++c) {
    m_sum = 0.0;
    for (const std::int32_t p : phases)
      m_sum += state[at(l.DENSITY, p)] * state[at(l.SAT, p)] * state[at(l.XCP, p * nc + c)];
    state[at(l.ZC, c)] = m_sum / total;
    state[at(l.COMP_MOLES, c)] = pv * m_sum;
  }
}

// Limits a Newton update against the old values, saturations first and then the fractions of each
// phase.
void DeadOilFormulation::chopAppleyard(CellState next, CellValues old, std::int32_t status) {
  const CellPropertyLayout& l = m_layout;
  const auto np = static_cast<std::size_t>(l.numPhases), nc = static_cast<std::size_t>(l.numComponents);
  // The saturations take the run's damping factor; the fractions below pass a fixed 1.0 in its
  // place.
  chopNewtonStep(next.subspan(at(l.SAT), np), old.subspan(at(l.SAT), np), 0.2, 0.35, dampingFactor);
  for (std::int32_t p = 0; p < l.numPhases; ++p) {
    const std::size_t row = at(l.XCP, p * l.numComponents);
    chopNewtonStep(next.subspan(row, nc), old.subspan(row, nc), 0.1, 0.0, 1.0);
  }
  // Must come last: the saturations were chopped without regard to their sum, and the closure
  // rebuilds the second from the first.
  computeClosure(next, status);
}

// Returns -1 for a state that fails the finiteness check, before anything is clamped, and 0
// otherwise. The closure's floor of 1e-10 lies above the lower clamp limit of 1e-12, so a
// saturation held at the floor is not reset to 0 here.
std::int32_t DeadOilFormulation::checkVariables(CellState state) {
  const CellPropertyLayout& l = m_layout;
  if (checkFiniteState(state, l) < 0) return -1;
  const auto np = static_cast<std::size_t>(l.numPhases), nc = static_cast<std::size_t>(l.numComponents);
  clampValues(kClampLow, kClampHigh, 0.0, 1.0, state.subspan(at(l.SAT), np));
  for (std::int32_t p = 0; p < l.numPhases; ++p)
    clampValues(kClampLow, kClampHigh, 0.0, 1.0, state.subspan(at(l.XCP, p * l.numComponents), nc));
  return 0;
}

// There are no local equations to assemble, since the closure is substituted directly. Only rows
// between the unknowns and the update stride are zeroed; in the sequential halves both counts are
// 1 and the loop does not run.
void DeadOilFormulation::assembleLocalEquations(ResidualRows rows, CellState, std::int32_t, RowValues,
                                                std::int32_t, CellValues) {
  const CellPropertyLayout& l = m_layout;
  for (std::int32_t j = l.unknownsPerCell; j < l.updateStride; ++j) rows[at(j)] = 0.0;
}

// Writes, for each admissible status, the column of every unknown into that status's stretch of
// propertyCount entries. Entries that are not unknowns are left untouched, so the caller must have
// filled the table beforehand. The last status is not visited.
void DeadOilFormulation::numberUnknowns(std::span<std::int32_t> table, bool withPressure,
                                        bool withSaturations) const {
  const CellPropertyLayout& l = m_layout;
  const auto width = static_cast<std::size_t>(l.propertyCount);
  // The dead-oil pair (checked at construction) admits no composition
  // unknowns: each phase holds its own component only.
  for (std::int32_t s = 0; s + 1 < l.statusCount; ++s) {
    const std::span<const std::int32_t> phases = statusPhases(s);
    if (!m_phaseStatus.isAdmissible(phases)) continue;
    std::int32_t* entries = table.data() + static_cast<std::size_t>(s) * width;
    std::int32_t n = 0;
    if (withPressure) entries[at(l.PRES)] = n++;
    // The last phase of a status gets no number because the closure supplies its saturation. For
    // phases 0 and 1, the coupled form numbers pressure 0 and S_0 1; without pressure S_0 becomes
    // 0.
    if (withSaturations)
      for (std::size_t k = 0; k + 1 < phases.size(); ++k) entries[at(l.SAT, phases[k])] = n++;
  }
}

void DeadOilFormulation::fillIndicatorTable(std::span<std::int32_t> table) { numberUnknowns(table, true, true); }

// Each row is old moles minus new moles, so its derivatives are those of the new content with the
// sign reversed. The accumulation value is the new content itself, not the difference.
void DeadOilFormulation::computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                                             CellValues oldValues) {
  const CellPropertyLayout& l = m_layout;
  const std::size_t n0 = at(l.COMP_MOLES), n1 = at(l.COMP_MOLES, 1);
  if (m_totalRow >= 0) {
    const std::size_t r = rowOf(m_totalRow);
    rows[r] = (oldValues[n0] + oldValues[n1]) - (state[n0] + state[n1]);
    accumulationValues[r] = state[n0].value() + state[n1].value();
  }
  if (m_componentRow >= 0) {
    const std::size_t r = rowOf(m_componentRow);
    rows[r] = oldValues[n0] - state[n0];
    accumulationValues[r] = state[n0].value();
  }
}

// Adds up, phase by phase, the moles that cross a connection during dt. A positive result means
// flow from the second cell to the first, matching the sign that upstreamCell tests.
void DeadOilFormulation::computeConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                                               std::int32_t connection, double dt, ResidualRows, RowValues) {
  const CellPropertyLayout& l = m_layout;
  const std::int32_t np = l.numPhases, nc = l.numComponents;
  // The outputs of the rows the class keeps (the layout's counts are
  // process-wide: another block's formulation may have written them).
  if (m_totalRow >= 0) flux[at(m_totalRow)] = 0.0;
  if (m_componentRow >= 0) flux[at(m_componentRow)] = 0.0;
  const InputConnection& c = reservoir.connections[at(connection)];
  const std::int32_t a = c.cells[0], b = c.cells[1];
  // Coupled mechanics: their permeability factor scales the whole potential.
  const tanglo::ADScalar* flowFactor = mechanicsFlowFactor(reservoir, connection);
  // The gravity coefficient already carries the connection's multiplier;
  // the stencil applies it to the pressure terms only.
  const tanglo::ADScalar& G = reservoir.gravity[at(connection)];
  for (std::int32_t p = 0; p < np; ++p) {
    // A phase held by one cell only still gets a potential, but it flows only if that cell turns
    // out to be upstream.
    const bool inA = reservoir.hasPhase(a, p), inB = reservoir.hasPhase(b, p);
    if (!inA && !inB) continue;
    const auto phasePressure = [&reservoir, &l, p](std::int32_t cell, tanglo::ADScalar& out) {
      const std::span<const tanglo::ADScalar> row = reservoir.cell(cell);
      out = row[at(l.PRES)] - row[at(l.PC, p)];
    };
    phasePotential(c, inA, inB, reservoir.cell(a)[at(l.MASS_DENSITY, p)], reservoir.cell(b)[at(l.MASS_DENSITY, p)],
                   G, m_potential, phasePressure);
    // Applied to the finished potential, so the gravity head and the pressure terms are scaled
    // alike, and before the upstream cell is chosen.
    if (flowFactor != nullptr) m_potential *= *flowFactor;
    const std::int32_t up = upstreamCell(c, m_potential);
    if (!reservoir.hasPhase(up, p)) continue;
    const std::span<const tanglo::ADScalar> U = reservoir.cell(up);
    // Mobility and molar density both come from the upstream cell, so besides the potential only
    // that cell's derivatives enter.
    m_phaseFlux = m_potential * U[at(l.MOBILITY, p)] * U[at(l.DENSITY, p)] * dt;
    if (m_totalRow >= 0) {
      m_sum = 0.0;
      for (std::int32_t k = 0; k < nc; ++k) m_sum += U[at(l.XCP, p * nc + k)];
      flux[at(m_totalRow)] += m_phaseFlux * m_sum;
    }
    // This is the fraction of component 0 in phase p: 1 for phase 0 and 0 for phase 1, so the
    // component row carries the flux of phase 0 alone.
    if (m_componentRow >= 0) flux[at(m_componentRow)] += m_phaseFlux * U[at(l.XCP, p * nc)];
  }
}

// A positive source takes moles out of the cell: with 10 old moles, 8 new ones and a source of 2
// over a dt of 1, the row is 10 - 8 - 2 = 0. A source list shorter than the component count is
// accepted, and an empty one changes nothing.
void DeadOilFormulation::addWellSources(std::span<tanglo::ADScalar> cellRows,
                                        std::span<const tanglo::ADScalar> sources, double dt) const {
  const auto components = std::min(sources.size(), static_cast<std::size_t>(m_layout.numComponents));
  if (m_totalRow >= 0) {
    tanglo::ADScalar& row = cellRows[rowOf(m_totalRow)];
    for (std::size_t k = 0; k < components; ++k) row -= sources[k] * dt;
  }
  if (m_componentRow >= 0 && components > 0) cellRows[rowOf(m_componentRow)] -= sources[0] * dt;
}

// ---- the sequential halves ---------------------------------------------------------------

DeadOilFormulationFlow::DeadOilFormulationFlow(const FormulationInputs& inputs) : DeadOilFormulation(inputs, 0, -1) {
  name = "DeadOilFormulationFlow";
  // Pressure is the only unknown left, so the stride of 2 set by the base constructor is cut to
  // match.
  m_layout.unknownsPerCell = 1;
  m_layout.updateStride = 1;
}

DeadOilFormulationFlow::~DeadOilFormulationFlow() = default;

// Saturations are not unknowns of the flow step, so they are neither rebuilt nor floored here.
void DeadOilFormulationFlow::computeClosure(CellState, std::int32_t) {}

void DeadOilFormulationFlow::fillIndicatorTable(std::span<std::int32_t> table) { numberUnknowns(table, true, false); }

// Gives the property index of the unknown this half solves for, the same entry that
// fillIndicatorTable numbers 0.
std::int32_t DeadOilFormulationFlow::sequentialUnknown() { return m_layout.PRES; }

// Keeps only the balance of component 0, which moves from position 1 of the coupled form to
// position 0.
DeadOilFormulationTransport::DeadOilFormulationTransport(const FormulationInputs& inputs)
    : DeadOilFormulation(inputs, -1, 0) {
  name = "DeadOilFormulationTransport";
  m_layout.unknownsPerCell = 1;
  m_layout.updateStride = 1;
}

DeadOilFormulationTransport::~DeadOilFormulationTransport() = default;

// Pressure gets no number here, which leaves the first phase's saturation as unknown 0.
void DeadOilFormulationTransport::fillIndicatorTable(std::span<std::int32_t> table) {
  numberUnknowns(table, false, true);
}

// The SAT index is that of phase 0; the other saturation follows through the inherited closure.
std::int32_t DeadOilFormulationTransport::sequentialUnknown() { return m_layout.SAT; }

}  // namespace kova
