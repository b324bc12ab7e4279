// Cell properties and the initial state of the reservoir block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <queue>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "fluids/FluidModel.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/GridData.hpp"
#include "input/ReactionData.hpp"
#include "input/WellModelParameters.hpp"
#include "platform/Check.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "reservoir/RowPrefetch.hpp"

namespace kova {

namespace {

// With EQUIL every cell is evaluated again until no initial pressure moves by
// more than the tolerance (bar), at most this many times.
constexpr int kEquilibrationPasses = 30;
constexpr double kEquilibrationTolerance = 1e-9;
// A phase moves in a cell when its mobility exceeds this share of the cell's
// total mobility.
constexpr double kMobileShare = 1e-6;

}  // namespace

void ReservoirBlock::computeCellProperties(CellRow props, std::int32_t cell) {
  const CellPropertyLayout& layout = m_inputs.layout;
  const auto c = static_cast<std::size_t>(cell);
  m_porosityModel->poreVolumeAD(props, layout, m_porosity[c] * m_bulkVolume[c], cell);
  if (m_inputs.reactions != nullptr && m_inputs.reactions->porosityFromSolids) {
    m_formulationRef.updatePorosityFromSolids(props, cell);
    rescaleSolidConnections(cell);
  }
  const tanglo::ADScalar bulk(m_bulkVolume[c]);
  m_formulationRef.computeProperties(props, cell, bulk, m_itemStatus[c], m_fluidModel);
  for (std::int32_t p = 0; p < layout.numPhases; ++p) props[static_cast<std::size_t>(layout.PC_COEF + p)] = 1.0;
  if (m_jFunctionOn) m_fluidModel.computeJFunctionCoefficients(props, cell);
}

void ReservoirBlock::computeCellPropertiesRange(std::span<const std::int32_t> levels, std::int32_t n) {
  for (std::int32_t c = 0; c < n; ++c) {
    CellRow props = row(c);
    if (c + 2 < n) prefetchRowValues(row(c + 2));
    if (c + 1 < n) prefetchRowGradients(row(c + 1));
    computeCellProperties(props, c);
    if (levels.empty() || levels[static_cast<std::size_t>(c)] == m_unknownsPerItem)
      m_fluidModel.computeMobilities(props, m_formulationRef.statusPhases(m_itemStatus[static_cast<std::size_t>(c)]));
  }
}

void ReservoirBlock::recomputeCell(std::int32_t cell) {
  CellRow props = row(cell);
  computeCellProperties(props, cell);
  m_fluidModel.computeMobilities(props, m_formulationRef.statusPhases(m_itemStatus[static_cast<std::size_t>(cell)]));
}

void ReservoirBlock::computeAllCellProperties(std::span<const std::int32_t> levels) {
  computeCellPropertiesRange(levels, m_numItems);
}

void ReservoirBlock::refreshCellsBelowFullImplicit(std::span<const std::int32_t> levels) {
  for (std::int32_t c = 0; c < m_numItems; ++c)
    if (levels[static_cast<std::size_t>(c)] < m_unknownsPerItem)
      m_fluidModel.computeMobilities(row(c), m_formulationRef.statusPhases(m_itemStatus[static_cast<std::size_t>(c)]));
}

void ReservoirBlock::markPseudoWellCells(std::vector<bool>& marked) {
  const std::vector<PseudoWellSpec>& specs = m_inputs.wellModel.pseudoWellSpecs;
  if (specs.empty()) return;
  GridData& grid = m_inputs.grid;
  // The records name full-grid cells; the block works on active cells.
  const auto activeCellOf = [&grid](std::int32_t fullGridCell) -> std::int32_t {
    if (grid.cellMap.empty()) return fullGridCell;
    if (fullGridCell < 0 || static_cast<std::size_t>(fullGridCell) >= grid.cellMap.size()) return -1;
    return grid.cellMap[static_cast<std::size_t>(fullGridCell)];
  };
  marked.assign(static_cast<std::size_t>(std::max(m_numItems, 0)), false);
  for (const PseudoWellSpec& spec : specs) {
    const std::int32_t c = activeCellOf(spec.cellIndex);
    if (c >= 0 && c < m_numItems) marked[static_cast<std::size_t>(c)] = true;
  }
  // The volume of the cells that are not held: it does not change with the
  // marking, so a second marking (restart, repeated forward runs on the same
  // grid data) gives the held cells the same volume again.
  double total = 0.0;
  for (std::int32_t c = 0; c < m_numItems; ++c)
    if (!marked[static_cast<std::size_t>(c)]) total += grid.volume[static_cast<std::size_t>(c)];
  const auto cells = static_cast<std::size_t>(grid.nb);
  for (const PseudoWellSpec& spec : specs) {
    const std::int32_t c = activeCellOf(spec.cellIndex);
    if (c < 0 || c >= m_numItems) continue;
    const auto i = static_cast<std::size_t>(c);
    grid.volume[i] = total * 1e6;
    if (i < grid.pressure.size()) grid.pressure[i] = spec.pressure;
    if (i < grid.temperature.size()) grid.temperature[i] = spec.temperature;
    for (std::size_t k = 0; k < spec.composition.size() && k * cells + i < grid.zi.size(); ++k)
      grid.zi[k * cells + i] = spec.composition[k];
  }
}

double ReservoirBlock::inputPressure_(std::int32_t cell) const {
  return m_inputs.grid.pressure[static_cast<std::size_t>(cell)];
}

void ReservoirBlock::initializeState() {
  const GridData& grid = m_inputs.grid;
  // The fluid model reads every cell's input pressure and temperature; a deck
  // without PRESSURE or EQUIL leaves the pressures empty.
  const auto cells = static_cast<std::size_t>(std::max(m_numItems, 0));
  if (grid.pressure.size() < cells || grid.temperature.size() < cells)
    fatal("The initial state needs a pressure and a temperature for each of the " + std::to_string(cells) +
              " cells (PRESSURE or EQUIL, TEMPERATURE): the deck gives " + std::to_string(grid.pressure.size()) +
              " pressures and " + std::to_string(grid.temperature.size()) + " temperatures. Exit...\n",
          1);
  std::vector<bool> pseudoWell(cells, false);
  markPseudoWellCells(pseudoWell);
  const bool hydrostatic = grid.initByEquil;
  for (std::int32_t c = 0; c < m_numItems; ++c) {
    const auto i = static_cast<std::size_t>(c);
    CellRow props = row(c);
    m_fluidModel.loadInitialState(props, c, m_itemStatus[i]);
    m_formulationRef.setPhaseVariablesFromFlash(props, m_flashStates[i], c, m_itemStatus[i], m_fluidModel);
  }
  // The cells the fluxes join (connections that carry no flux leave
  // compartments apart, each equilibrated from the datum on its own).
  std::vector<std::vector<std::int32_t>> neighbours(hydrostatic ? cells : 0);
  if (hydrostatic) {
    for (const InputConnection& conn : m_connections) {
      if (conn.cells.size() < 2) continue;
      const std::int32_t a = conn.cells[0], b = conn.cells[1];
      if (a == b || a < 0 || b < 0 || a >= m_numItems || b >= m_numItems) continue;
      if (std::none_of(conn.coefficients.begin(), conn.coefficients.end(),
                       [](const tanglo::ADScalar& x) { return x.value() != 0.0; }))
        continue;
      neighbours[static_cast<std::size_t>(a)].push_back(b);
      neighbours[static_cast<std::size_t>(b)].push_back(a);
    }
  }
  // Without EQUIL one evaluation at the input pressures. With EQUIL the
  // pressures follow the densities they give until they stand still.
  double change = 0.0;
  int passes = 0;
  for (int pass = 0; pass < (hydrostatic ? kEquilibrationPasses : 1); ++pass) {
    for (std::int32_t c = 0; c < m_numItems; ++c) {
      const auto i = static_cast<std::size_t>(c);
      CellRow props = row(c);
      m_formulationRef.updatePhaseStatus(props, m_flashStates[i], c, m_itemStatus[i], m_fluidModel, false);
      computeCellProperties(props, c);
      // Mobilities and capillary pressures tell which phases move and the
      // pressure of each.
      if (hydrostatic && !pseudoWell[i])
        m_fluidModel.computeMobilities(props, m_formulationRef.statusPhases(m_itemStatus[i]));
    }
    if (!hydrostatic) break;
    change = equilibratePressures_(pseudoWell, neighbours);
    passes = pass + 1;
    if (!(change > kEquilibrationTolerance)) break;
  }
  if (hydrostatic) {
    if (!(change <= kEquilibrationTolerance))
      Logger::instance().channel(1) << "WARNING: EQUIL initial pressures still moved by " << change << " bar after "
                                    << passes << " passes" << std::endl;
    else
      Logger::instance().channel(2) << "-- EQUIL initial pressures settled in " << passes << " passes" << std::endl;
  }
  for (CellFlashState& state : m_flashStates) state.m_fresh = false;
  ReservoirView& reservoir = view();
  for (std::int32_t k = 0; k < connectionRowCount(); ++k) m_formulationRef.updateConnectionUnknowns(reservoir, k);
  if (m_trustRegion) {
    m_minNgSum = m_maxNgSum = 0.0;
    m_trustRegion->setup(view().properties, m_depth);
  }
}

std::int32_t ReservoirBlock::pressurePhase_(std::int32_t cell) {
  const CellPropertyLayout& layout = m_inputs.layout;
  const CellRow r = row(cell);
  const std::int32_t status = m_itemStatus[static_cast<std::size_t>(cell)];
  std::int32_t mobile = -1, saturated = -1;
  double mostMobile = 0.0, largest = -1.0;
  for (std::int32_t p = 0; p < layout.numPhases; ++p) {
    if (!phasePresent(status, p)) continue;
    const double lambda = r[static_cast<std::size_t>(layout.MOBILITY + p)].value();
    const double s = r[static_cast<std::size_t>(layout.SAT + p)].value();
    if (lambda > mostMobile) {
      mostMobile = lambda;
      mobile = p;
    }
    if (s > largest) {
      largest = s;
      saturated = p;
    }
  }
  if (mobile >= 0) return mobile;
  return saturated >= 0 ? saturated : 0;
}

// Each phase of a cell stands still against a neighbour when its pressure
// difference is the gravity head of the flux (the mean density of the two
// cells when both hold the phase, else the density of the one that does):
// for a phase that moves in both cells that fixes the pressure; a phase that
// moves in one cell only bounds it (the phase may push only towards a cell
// where it cannot move). Cells are set outward in depth from the datum, each
// from the neighbour that reached it first; a cell whose phase differs from
// its neighbour's meets it at a contact half way between them. So a
// column of oil over connate water follows the oil density, gas, oil and
// water zones each their own density, and a closed reservoir set up so stays
// at rest.
double ReservoirBlock::equilibratePressures_(const std::vector<bool>& held,
                                             const std::vector<std::vector<std::int32_t>>& neighbours) {
  const CellPropertyLayout& layout = m_inputs.layout;
  const auto n = static_cast<std::size_t>(std::max(m_numItems, 0));
  const auto np = static_cast<std::size_t>(layout.numPhases);
  const double datum = m_inputs.grid.depth_in;
  const auto at = [](std::int32_t k) { return static_cast<std::size_t>(k); };
  const auto value = [this, &at](std::int32_t cell, std::int32_t k) { return row(cell)[at(k)].value(); };
  const auto depth = [this, &at](std::int32_t cell) { return m_depth[at(cell)]; };
  const auto present = [this, &at](std::int32_t cell, std::int32_t p) {
    return phasePresent(m_itemStatus[at(cell)], p);
  };

  std::vector<std::int32_t> carrier(n, 0);
  std::vector<std::uint8_t> moves(n * np, 0);
  std::vector<std::int32_t> order;
  for (std::int32_t c = 0; c < m_numItems; ++c) {
    if (held[at(c)]) continue;
    order.push_back(c);
    carrier[at(c)] = pressurePhase_(c);
    double total = 0.0;
    for (std::int32_t p = 0; p < layout.numPhases; ++p)
      if (present(c, p) && value(c, layout.MOBILITY + p) > 0.0) total += value(c, layout.MOBILITY + p);
    for (std::int32_t p = 0; p < layout.numPhases; ++p) {
      const double lambda = value(c, layout.MOBILITY + p);
      moves[at(c) * np + at(p)] = present(c, p) && lambda > 0.0 && lambda > kMobileShare * total ? 1 : 0;
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return std::abs(depth(a) - datum) < std::abs(depth(b) - datum);
  });

  std::vector<double> pressure(n, 0.0);
  // The pressure of cell c set from its neighbour r.
  const auto pressureFrom = [&](std::int32_t r, std::int32_t c) {
    const double dz = depth(c) - depth(r);
    const double pr = pressure[at(r)];
    // The pressure of c at which phase p stands still against r.
    const auto target = [&](std::int32_t p) {
      const bool inR = present(r, p), inC = present(c, p);
      const double rhoR = value(r, layout.MASS_DENSITY + p), rhoC = value(c, layout.MASS_DENSITY + p);
      const double rho = inR == inC ? 0.5 * (rhoR + rhoC) : (inR ? rhoR : rhoC);
      return pr - value(r, layout.PC + p) + value(c, layout.PC + p) + m_gravity * rho * dz;
    };
    double lower = -std::numeric_limits<double>::infinity(), upper = std::numeric_limits<double>::infinity();
    for (std::int32_t p = 0; p < layout.numPhases; ++p) {
      // Below its target the phase flows from r into c, above it from c into r.
      if (moves[at(r) * np + at(p)]) lower = std::max(lower, target(p));
      if (moves[at(c) * np + at(p)]) upper = std::min(upper, target(p));
    }
    const std::int32_t alpha = carrier[at(c)], beta = carrier[at(r)];
    double estimate = target(alpha);
    if (alpha != beta) {
      // The contact half way: r's phase down (or up) to it, then c's phase.
      const double contact = pr - value(r, layout.PC + beta) +
                             m_gravity * value(r, layout.MASS_DENSITY + beta) * 0.5 * dz;
      estimate = contact + value(c, layout.PC + alpha) + m_gravity * value(c, layout.MASS_DENSITY + alpha) * 0.5 * dz;
    }
    if (lower <= upper) return std::clamp(estimate, lower, upper);
    // Phases moving in both cells against each other (saturations out of
    // capillary equilibrium): none can stand still, split the difference.
    return 0.5 * (lower + upper);
  };

  std::vector<std::int32_t> parent(n, -1);
  std::vector<std::uint8_t> settled(n, 0);
  using Entry = std::pair<double, std::int32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> front;
  const auto settle = [&](std::int32_t c) {
    settled[at(c)] = 1;
    for (const std::int32_t next : neighbours[at(c)]) {
      if (settled[at(next)] || held[at(next)]) continue;
      if (parent[at(next)] < 0) parent[at(next)] = c;
      front.emplace(std::abs(depth(next) - datum), next);
    }
  };
  for (const std::int32_t seed : order) {
    if (settled[at(seed)]) continue;
    // The datum pressure at the datum depth, in the seed's own phase.
    const std::int32_t alpha = carrier[at(seed)];
    pressure[at(seed)] =
        inputPressure_(seed) + m_gravity * value(seed, layout.MASS_DENSITY + alpha) * (depth(seed) - datum);
    settle(seed);
    while (!front.empty()) {
      const std::int32_t c = front.top().second;
      front.pop();
      if (settled[at(c)]) continue;
      pressure[at(c)] = pressureFrom(parent[at(c)], c);
      settle(c);
    }
  }

  double change = 0.0;
  for (const std::int32_t c : order) {
    tanglo::ADScalar& p = row(c)[at(layout.PRES)];
    const double d = std::abs(pressure[at(c)] - p.value());
    if (!(d <= change)) change = d;
    p = pressure[at(c)];
  }
  return change;
}

void ReservoirBlock::refreshPhaseStates() {
  std::vector<bool> pseudoWell;
  markPseudoWellCells(pseudoWell);
  for (std::int32_t c = 0; c < m_numItems; ++c) {
    const auto i = static_cast<std::size_t>(c);
    m_formulationRef.setPhaseVariablesFromFlash(row(c), m_flashStates[i], c, m_itemStatus[i], m_fluidModel);
  }
  if (m_trustRegion) {
    m_minNgSum = m_maxNgSum = 0.0;
    m_trustRegion->setup(view().properties, m_depth);
  }
}

bool ReservoirBlock::confirmPhaseStatuses() {
  bool confirmed = true;
  for (std::int32_t c = 0; c < m_numItems; ++c) {
    const auto i = static_cast<std::size_t>(c);
    std::int32_t& status = m_itemStatus[i];
    const std::int32_t before = status;
    if (m_formulationRef.confirmPhaseStatus(row(c), m_flashStates[i], c, status, m_fluidModel)) continue;
    Logger::instance().channel(3) << "   Status changed at cell [" << c << "] " << before << " -> " << status
                                  << " on the converged solve's phase test\n";
    confirmed = false;
  }
  return confirmed;
}

namespace {

// The first n values of a level (the rows initializeState writes); empty
// for a missing level.
std::span<tanglo::ADScalar> leadingValues(tanglo::ADLevelSet& state, std::size_t level, std::size_t n) {
  if (level >= state.levels.size() || n > state.levels[level].values.size()) return {};
  return std::span<tanglo::ADScalar>(state.levels[level].values.data(), n);
}

}  // namespace

void ReservoirBlock::PackedADValues::pack(std::span<const tanglo::ADScalar> from) {
  std::size_t total = 0;
  for (const tanglo::ADScalar& a : from) total += a.gradient().size();
  values.resize(from.size());
  gradientEnds.resize(from.size());
  entries.clear();
  entries.reserve(total);
  for (std::size_t i = 0; i < from.size(); ++i) {
    values[i] = from[i].value();
    entries.insert(entries.end(), from[i].gradient().begin(), from[i].gradient().end());
    gradientEnds[i] = entries.size();
  }
}

void ReservoirBlock::PackedADValues::unpack(std::span<tanglo::ADScalar> to) const {
  KOVA_CHECK(to.size() == values.size());
  std::size_t begin = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    to[i].setValue(values[i]);
    tanglo::DerivativeVector& g = to[i].gradient();
    const std::size_t n = gradientEnds[i] - begin;
    g.resize_discard(n);
    std::copy_n(entries.begin() + static_cast<std::ptrdiff_t>(begin), n, g.begin());
    begin = gradientEnds[i];
  }
}

void ReservoirBlock::keepInitialState() {
  InitialStateCopy& copy = m_initialCopy;
  copy.valid = false;
  const auto width = static_cast<std::size_t>(m_inputs.layout.propertyCount);
  const auto cells = static_cast<std::size_t>(std::max(m_numItems, 0));
  const std::span<tanglo::ADScalar> rows = leadingValues(*m_state, 0, cells * width);
  if (rows.size() != cells * width || m_itemStatus.size() < cells) return;
  const auto extra = static_cast<std::size_t>(std::max(connectionRowCount(), 0));
  const std::size_t extraWidth = m_state->levels.size() > 1 ? m_state->levels[1].unknownsPerCell() : 0;
  const std::span<tanglo::ADScalar> links = leadingValues(*m_state, 1, extra * extraWidth);
  copy.cells.pack(rows);
  copy.connections.pack(links);
  copy.statuses.assign(m_itemStatus.begin(), m_itemStatus.begin() + static_cast<std::ptrdiff_t>(cells));
  copy.flash = m_flashStates;
  copy.valid = true;
}

bool ReservoirBlock::restoreInitialState() {
  const InitialStateCopy& copy = m_initialCopy;
  if (!copy.valid || m_trustRegion || copy.statuses.size() > m_itemStatus.size() ||
      copy.statuses.size() != static_cast<std::size_t>(std::max(m_numItems, 0)) ||
      copy.flash.size() != m_flashStates.size())
    return false;
  const std::span<tanglo::ADScalar> rows = leadingValues(*m_state, 0, copy.cells.size());
  const auto extra = static_cast<std::size_t>(std::max(connectionRowCount(), 0));
  const std::size_t extraWidth = m_state->levels.size() > 1 ? m_state->levels[1].unknownsPerCell() : 0;
  const std::span<tanglo::ADScalar> links = leadingValues(*m_state, 1, copy.connections.size());
  if (rows.size() != copy.cells.size() ||
      copy.cells.size() != copy.statuses.size() * static_cast<std::size_t>(m_inputs.layout.propertyCount) ||
      links.size() != copy.connections.size() || copy.connections.size() != extra * extraWidth)
    return false;
  copy.cells.unpack(rows);
  copy.connections.unpack(links);
  std::copy(copy.statuses.begin(), copy.statuses.end(), m_itemStatus.begin());
  m_flashStates = copy.flash;
  return true;
}

void ReservoirBlock::restoreMaxChanges(double pressure, double saturation, double composition) {
  m_maxPressureChange = pressure;
  m_maxTemperatureChange = 0.0;
  m_maxSaturationChange = saturation;
  m_maxCompositionChange = composition;
}

}  // namespace kova
