// Construction, set-up (connection check, phase presence, iteration lists,
// gravity terms, flash states) and destruction of the reservoir block.
#include "reservoir/ReservoirBlock.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "formulations/ConnectionFlux.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/FluidData.hpp"
#include "input/GridData.hpp"
#include "input/GridGeometryInput.hpp"
#include "input/ReactionData.hpp"
#include "input/SolverControl.hpp"
#include "input/TwoPointTransmissibility.hpp"
#include "platform/Check.hpp"

namespace kova {

// ReservoirInputs is copied, but its members are references, pointers and a span. Their targets,
// like the state, snapshot, formulation and fluid model, must therefore outlive the block, whose
// destructor may still read the statistics. The trust region is handed over and owned here.
ReservoirBlock::ReservoirBlock(tanglo::ADLevelSet& state, tanglo::StateSnapshot& oldState,
                               NonlinearFormulation& formulation, FluidModel& fluidModel, const ReservoirInputs& inputs,
                               std::unique_ptr<TrustRegion> trustRegion)
    : m_trustRegion(std::move(trustRegion)),
      m_formulationRef(formulation),
      m_fluidModel(fluidModel),
      m_inputs(inputs) {
  m_state = &state;
  m_oldState = &oldState;
  m_formulation = &formulation;
  m_primaryVariableMap = formulation.primaryVariableMap();
  if (inputs.mechanics != nullptr) {
    m_porosityModel = std::make_unique<GeomechanicsPorosityModel>(*inputs.mechanics, inputs.grid.poro,
                                                                   inputs.mechanicsEvaluator);
  } else {
    m_porosityModel = std::make_unique<PorosityModel>();
  }
  // Sizes come from the grid as it stands now; setup takes them again, so cells or connections
  // added in between are counted.
  refreshCounts_();
}

ReservoirBlock::~ReservoirBlock() {
  if (m_trustRegion) {
    // No step performed: no average to report (and no division by zero).
    const std::int32_t n = m_inputs.statistics.stepsPerformed;
    LogChannel& log = Logger::instance().channel(2);
    log << "minimum Ng averaged by timestep = " << (n > 0 ? m_minNgSum / n : 0.0) << std::endl;
    log << "maximum Ng averaged by timestep = " << (n > 0 ? m_maxNgSum / n : 0.0) << std::endl;
  }
}

void ReservoirBlock::refreshCounts_() {
  const CellPropertyLayout& layout = m_inputs.layout;
  m_numItems = m_inputs.grid.nb;
  m_numExtraItems = static_cast<std::int32_t>(m_inputs.grid.conns.size());
  m_unknownsPerExtraItem = m_formulationRef.connectionUnknownCount();
  m_unknownsPerItem = layout.unknownsPerCell;
  m_valuesPerItem = layout.updateStride;
  // Connection statuses start again from 0 on each call, so a rebuild through setup drops the
  // earlier ones.
  m_extraItemStatus.assign(static_cast<std::size_t>(m_numExtraItems), 0);
}

// Only the span is kept, so the caller's storage must stay in place while the block is used. Bind
// it before setup, which demands at least one status per cell.
void ReservoirBlock::bindItemStatus(std::span<std::int32_t> statuses) { m_itemStatus = statuses; }

void ReservoirBlock::setup() {
  GridData& grid = m_inputs.grid;
  const CellPropertyLayout& layout = m_inputs.layout;
  m_porosityModel->copyFrom(grid.rock);
  // These members view the grid's arrays without copying them; if the grid reallocates an array,
  // its span dangles until setup runs again.
  m_bulkVolume = grid.volume;
  m_porosity = grid.poro;
  m_depth = grid.depth;
  m_connections = grid.conns;
  refreshCounts_();
  KOVA_CHECK((m_itemStatus.size() >= static_cast<std::size_t>(m_numItems)));
  KOVA_CHECK((m_bulkVolume.size() >= static_cast<std::size_t>(m_numItems) &&
              m_porosity.size() >= static_cast<std::size_t>(m_numItems)));
  m_jFunctionOn = m_inputs.fluid.jfuncGiven;
  m_gravity = m_inputs.fluid.grav;

  // Stencils the flux kernels cannot hold, or that name cells outside the
  // block, are refused here, before any flux or gravity term reads them.
  checkFluxStencils(m_connections);
  for (std::size_t k = 0; k < m_connections.size(); ++k) {
    const InputConnection& c = m_connections[k];
    for (std::int32_t l = 0; l < c.ncells; ++l) {
      const std::int32_t cell = c.cells[static_cast<std::size_t>(l)];
      if (cell < 0 || cell >= m_numItems)
        fatal("Connection " + std::to_string(k) + " joins cell " + std::to_string(cell) + ", outside the " +
                  std::to_string(m_numItems) + " cells of the reservoir. Exit...\n",
              1);
    }
  }
  // Comes after the range test because the item graph is built from these cell numbers.
  checkConnections();
  // Works on the grid's own records, which m_connections views; just their inner lists are freed,
  // so the span stays valid.
  releaseUnreadGeometricCoefficients(grid.conns);

  // Phase presence per status; the last status is not a phase set and has
  // no phase (a row of zeros, so that a lookup of it stays in range).
  const std::int32_t np = layout.numPhases;
  const std::int32_t statuses = std::max(layout.statusCount, 1);
  // One row of np flags per status: with three phases, phase 1 of status 2 sits at 2 * 3 + 1 = 7,
  // the index phasePresent forms.
  m_phasePresent.assign(static_cast<std::size_t>(statuses) * static_cast<std::size_t>(np), 0);
  for (std::int32_t s = 0; s + 1 < statuses; ++s)
    for (const std::int32_t p : m_formulationRef.statusPhases(s))
      if (p >= 0 && p < np) m_phasePresent[static_cast<std::size_t>(s * np + p)] = 1;

  // One thread: one part, whose lists hold every cell and every connection.
  m_cellLists.assign(1, {});
  m_connectionLists.assign(1, {});
  m_gravityTerms.assign(static_cast<std::size_t>(m_numExtraItems), tanglo::ADScalar(0.0));
  std::vector<std::int32_t>& cells = m_cellLists[0];
  cells.reserve(static_cast<std::size_t>(1.01 * m_numItems) + 1);
  for (std::int32_t c = 0; c < m_numItems; ++c) cells.push_back(c);
  std::vector<OwnedConnection>& conns = m_connectionLists[0];
  conns.reserve(static_cast<std::size_t>(1.1 * m_numExtraItems) + 1);
  // Owner 0 gives the flux to the rows of both cells, since with a single part no other list could
  // take the second cell's side.
  for (std::int32_t k = 0; k < m_numExtraItems; ++k) conns.push_back(OwnedConnection{k, 0});
  computeGravityTerms(conns);

  if (m_flashStates.empty())
    m_flashStates.assign(static_cast<std::size_t>(m_numItems),
                         CellFlashState(layout.numComponents, np, -m_inputs.fluid.kReuseWindow));

  if (m_inputs.reactions != nullptr && m_inputs.reactions->porosityFromSolids) {
    prepareKozenyCarman();
    prepareSolidPermeabilityConnections();
  } else {
    // m_connections was pointed back at the grid's records above, so clearing the copy leaves no
    // span into it. The empty start array also makes rescaleSolidConnections return at once for a
    // cell.
    m_solidConnections.clear();
    m_cellConnectionStart.clear();
    m_cellConnections.clear();
  }

  // Scratch of the update and of the flux assembly.
  m_trial.assign(static_cast<std::size_t>(layout.propertyCount), tanglo::ADScalar(0.0));
  m_current.assign(static_cast<std::size_t>(layout.propertyCount), 0.0);
  m_trialValues.assign(static_cast<std::size_t>(layout.propertyCount), 0.0);
  m_flux.assign(static_cast<std::size_t>(std::max(m_unknownsPerItem, 1)), tanglo::ADScalar(0.0));
  m_localFlux.assign(static_cast<std::size_t>(std::max(m_unknownsPerItem, 1)), tanglo::LocalScalar<12>(0.0));
  m_mediumFlux.assign(static_cast<std::size_t>(std::max(m_unknownsPerItem, 1)), tanglo::LocalScalar<10>(0.0));
  m_narrowFlux.assign(static_cast<std::size_t>(std::max(m_unknownsPerItem, 1)), tanglo::LocalScalar<6>(0.0));
  m_pairFlux.assign(static_cast<std::size_t>(std::max(m_unknownsPerItem, 1)), tanglo::LocalScalar<4>(0.0));
  m_variableCounts.assign(static_cast<std::size_t>(m_numItems), 0);
  // Must follow the solids branch, which may have redirected m_connections to the block's own
  // copy; the rows are laid out from the list the fluxes will read.
  m_fluxRows.build(m_connections, conns, m_numItems, m_unknownsPerItem, m_valuesPerItem);
  connectionsChanged();
}

// Turns each active cell's input porosity into a pore volume, a porosity phi0 and one factor per
// direction. It relies on setup having bound m_porosity and m_bulkVolume and filled the porosity
// model from the rock data.
void ReservoirBlock::prepareKozenyCarman() {
  ReactionData& reactions = *m_inputs.reactions;
  const GridData& grid = m_inputs.grid;
  const auto n = static_cast<std::size_t>(m_numItems);
  if (m_inputs.geometry == nullptr)
    fatal("The porosity update from solids needs the grid permeabilities. Exit...\n", 1);
  const GridGeometryInput& geometry = *m_inputs.geometry;
  reactions.solidVolumes.assign(n, tanglo::ADScalar(0.0));
  reactions.referenceSolidVolumes.assign(n, kNoReferenceSolidVolume);
  for (std::vector<double>& factors : reactions.referencePermeabilityFactors) factors.assign(n, 0.0);
  KOVA_CHECK((grid.pressure.size() >= n));
  for (std::size_t c = 0; c < n; ++c) {
    // Pressure, porosity and volume are numbered by active cell, the permeabilities by full-grid
    // cell; an empty activeCells means the two numberings agree.
    const std::size_t full = m_inputs.activeCells.empty() ? c : static_cast<std::size_t>(m_inputs.activeCells[c]);
    double pv0 = 0.0;
    m_porosityModel->poreVolume(pv0, grid.pressure[c], m_porosity[c] * m_bulkVolume[c], static_cast<int>(c));
    reactions.solidVolumes[c] = tanglo::ADScalar(pv0);
    // This is the porosity at the input pressure, so it can differ from m_porosity. A zero bulk
    // volume gives infinity or NaN here, which fails the range test below and leaves the factor at
    // 0.
    const double phi0 = pv0 / m_bulkVolume[c];
    // A cell without pore space (or without rock) has no Kozeny-Carman
    // permeability to scale: its factor stays 0 instead of a division by zero.
    const double k = phi0 > 0.0 && phi0 < 1.0 ? (1.0 - phi0) * (1.0 - phi0) / (phi0 * phi0 * phi0) : 0.0;
    for (int d = 0; d < 3; ++d) {
      const std::vector<double>& perm = geometry.permeabilities(d);
      if (full >= perm.size())
        fatal("The porosity update from solids needs a permeability for every cell; " +
                  std::string(d == 0 ? "PERMX" : d == 1 ? "PERMY" : "PERMZ") + " has " + std::to_string(perm.size()) +
                  " values for cell " + std::to_string(full) + ". Exit...\n",
              1);
      // With phi0 = 0.2, k is 0.8^2 / 0.2^3 = 80, so a permeability of 100 is stored as 8000.
      reactions.referencePermeabilityFactors[d][c] = k * geometry.permeability(d, full);
    }
  }
}

// Copies the connections, redirects the span the fluxes read to that copy, then builds a
// cell-to-connection index in two passes: count, then fill. The grid's records keep the unscaled
// coefficients, from which rescaleSolidConnections starts each time.
void ReservoirBlock::prepareSolidPermeabilityConnections() {
  const GridData& grid = m_inputs.grid;
  m_solidConnections = grid.conns;
  m_connections = m_solidConnections;
  const auto n = static_cast<std::size_t>(m_numItems);
  m_cellConnectionStart.assign(n + 1, 0);
  // Both passes must use this same test, or the fill would write past the entries that were
  // counted. Connections it rejects keep their copied coefficients and are never rescaled.
  const auto rescaled = [](const InputConnection& c) {
    return c.kind == TwoPointConnection && c.ncells == 2 && c.cells.size() >= 2 && c.coefficients.size() >= 2 &&
           c.direction >= 0 && c.direction <= 2;
  };
  for (const InputConnection& c : grid.conns)
    if (rescaled(c))
      for (std::size_t l = 0; l < 2; ++l) ++m_cellConnectionStart[static_cast<std::size_t>(c.cells[l]) + 1];
  // Counts were stored one slot late, so the running sum yields start positions. For three cells
  // joined 0-1 and 1-2, the counts 0, 1, 2, 1 become 0, 1, 3, 4, and cell 1 owns entries 1 and 2.
  for (std::size_t c = 0; c < n; ++c) m_cellConnectionStart[c + 1] += m_cellConnectionStart[c];
  m_cellConnections.assign(static_cast<std::size_t>(m_cellConnectionStart[n]), 0);
  // Write cursors, one per cell, advanced as entries are placed; the start array itself has to
  // stay unchanged for later lookups. In the three-cell case the entries become 0, 0, 1, 1.
  std::vector<std::int32_t> next(m_cellConnectionStart.begin(), m_cellConnectionStart.end() - 1);
  for (std::size_t k = 0; k < grid.conns.size(); ++k)
    if (rescaled(grid.conns[k]))
      for (std::size_t l = 0; l < 2; ++l)
        m_cellConnections[static_cast<std::size_t>(next[static_cast<std::size_t>(grid.conns[k].cells[l])]++)] =
            static_cast<std::int32_t>(k);
}

// Visits the cell's indexed connections and replaces their coefficients in the block's copy. A
// connection is listed under both of its cells, so rescaling either cell updates it with the
// current permeabilities of both.
void ReservoirBlock::rescaleSolidConnections(std::int32_t cell) {
  const auto c = static_cast<std::size_t>(cell);
  if (c + 1 >= m_cellConnectionStart.size() || m_inputs.geometry == nullptr) return;
  const GridGeometryInput& geometry = *m_inputs.geometry;
  const auto fullCell = [&](std::int32_t i) {
    return m_inputs.activeCells.empty() ? static_cast<std::size_t>(i)
                                        : static_cast<std::size_t>(m_inputs.activeCells[static_cast<std::size_t>(i)]);
  };
  for (std::int32_t e = m_cellConnectionStart[c]; e < m_cellConnectionStart[c + 1]; ++e) {
    const auto k = static_cast<std::size_t>(m_cellConnections[static_cast<std::size_t>(e)]);
    const InputConnection& deck = m_inputs.grid.conns[k];
    const std::int32_t d = deck.direction;
    const std::vector<double>& sizes = d == 0 ? geometry.DX : d == 1 ? geometry.DY : geometry.DZ;
    const std::vector<tanglo::ADScalar>& mult = d == 0 ? geometry.MULTX : d == 1 ? geometry.MULTY : geometry.MULTZ;
    std::array<double, 2> size{}, multiplier{}, before{}, after{};
    bool known = true;
    for (std::size_t l = 0; l < 2; ++l) {
      const std::size_t full = fullCell(deck.cells[l]);
      known = known && full < sizes.size() && full < mult.size() && full < geometry.permeabilities(d).size();
      // A cell without a size, multiplier or permeability entry ends the loop, and the connection
      // is skipped with the coefficients it already has.
      if (!known) break;
      size[l] = sizes[full];
      multiplier[l] = mult[full].value();
      before[l] = geometry.permeability(d, full);
      const double k = m_formulationRef.solidPermeability(d, deck.cells[l]);
      after[l] = k > 0.0 ? k : before[l];
    }
    if (!known) continue;
    // The face area cancels in the ratio.
    const FaceGeometry face{1.0, size[0], size[1]};
    const double t0 = twoPointTransmissibility<double>(face, before[0], multiplier[0], before[1], multiplier[1]);
    // Written as a negation so that NaN is rejected along with zero and negative values; none of
    // them can serve as a divisor for the ratio.
    if (!(t0 > 0.0)) continue;
    const double ratio =
        twoPointTransmissibility<double>(face, after[0], multiplier[0], after[1], multiplier[1]) / t0;
    // Scaling starts from the grid's coefficient, not from the copy's current one, so repeated
    // calls do not compound. If the transmissibility falls from 4 to 2, a coefficient of 10
    // becomes 5, and stays 5 when called again unchanged.
    InputConnection& own = m_solidConnections[k];
    for (std::size_t i = 0; i < own.coefficients.size() && i < deck.coefficients.size(); ++i)
      own.coefficients[i] = deck.coefficients[i] * ratio;
    connectionsChanged();
  }
}

void ReservoirBlock::releaseUnreadGeometricCoefficients(std::vector<InputConnection>& connections) const {
  // The geometric coefficients weigh heat conduction (read only when a cell
  // has more equations than components) and diffusion; a run with neither
  // never reads them again, so their lists (a third of the records' heap)
  // are freed. The records keep their cells, coefficients and multipliers.
  const CellPropertyLayout& layout = m_inputs.layout;
  if (m_inputs.control.diffuseOn || layout.unknownsPerCell > layout.numComponents) return;
  // Swapping with an empty temporary releases the heap memory; clear() would empty the list but
  // may keep its capacity.
  for (InputConnection& c : connections) std::vector<tanglo::ADScalar>().swap(c.geomCoefficients);
}

// The first pass records the two main cells of each connection and detects repeats; the second
// adds the further stencil cells. Merging the passes would let a stencil pair trigger a false
// repeat warning.
void ReservoirBlock::checkConnections() {
  PairSet pairs;
  for (const InputConnection& c : m_connections) {
    if (c.cells.size() < 2) continue;
    const std::int32_t c0 = c.cells[0], c1 = c.cells[1];
    if (!pairs.insert({c0, c1}).second) {
      Logger::instance().channel(2) << "WARNING: Repeated fluxes between cells " << c0 << " and " << c1 << std::endl;
      continue;
    }
    // The mirrored pair makes a later connection 1-0 count as a repeat of 0-1, and gives both
    // cells an entry for each other in the graph.
    pairs.insert({c1, c0});
  }
  for (const InputConnection& c : m_connections) {
    if (c.cells.size() < 2) continue;
    const std::int32_t c0 = c.cells[0], c1 = c.cells[1];
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(c.ncells, 0)), c.cells.size());
    // Further cells influence the flux between c0 and c1 without receiving it, so these pairs go
    // in one direction only.
    for (std::size_t l = 2; l < n; ++l) {
      pairs.insert({c0, c.cells[l]});
      pairs.insert({c1, c.cells[l]});
    }
  }
  m_itemGraph = std::make_unique<CsrGraph>();
  m_itemGraph->buildFromPairs(m_numItems, pairs);
  m_maxStencil = 1;
  for (std::int32_t r = 0; r < m_numItems; ++r)
    m_maxStencil = std::max(m_maxStencil, static_cast<std::int32_t>(m_itemGraph->row(r).size()) + 1);
  // Pairs are directed and the added 1 stands for the cell itself: three cells in a row give 4
  // pairs, hence 4 / 3 + 1 = 2.33.
  m_averageStencil = m_numItems > 0 ? static_cast<double>(pairs.size()) / m_numItems + 1.0 : 1.0;
  Logger::instance().channel(2) << "****** Maximum stencil = " << m_maxStencil
                                << ", average stencil = " << m_averageStencil << " ******" << std::endl;
}

// The second bound matters before setup, when the cell count is already known but the volume span
// is still empty; the sum is then 0.
double ReservoirBlock::totalBulkVolume() const {
  double total = 0.0;
  for (std::int32_t c = 0; c < m_numItems && static_cast<std::size_t>(c) < m_bulkVolume.size(); ++c)
    total += m_bulkVolume[static_cast<std::size_t>(c)];
  return total;
}

// A writable window into level 0 of the state, so writes change the unknowns directly and the span
// ends with any reallocation of the level's values. In the check, a negative cell turns into a
// huge unsigned number and fails the same comparison.
CellRow ReservoirBlock::row(std::int32_t cell) {
  const auto width = static_cast<std::size_t>(m_inputs.layout.propertyCount);
  tanglo::ADLevel& level = m_state->levels[0];
  KOVA_CHECK((level.unknownsPerCell() == width && static_cast<std::uint64_t>(cell) < level.cells()));
  return CellRow(level.values.data() + static_cast<std::size_t>(cell) * width, width);
}

std::span<const double> ReservoirBlock::oldRow(std::int32_t cell) const {
  const auto width = static_cast<std::size_t>(m_inputs.layout.propertyCount);
  const tanglo::LevelSnapshot& level = (*m_oldState)[0];
  KOVA_CHECK((static_cast<std::uint64_t>(cell) < level.cells));
  return std::span<const double>(level.values.data() + static_cast<std::size_t>(cell) * width, width);
}

// A status past the table is caught through the flat index and answers false, as do negative
// arguments. The phase needs its own upper test, because a phase of np would land in the next
// status's row.
bool ReservoirBlock::phasePresent(std::int32_t status, std::int32_t phase) const {
  const std::int32_t np = m_inputs.layout.numPhases;
  if (status < 0 || phase < 0 || phase >= np) return false;
  const auto at = static_cast<std::size_t>(status) * static_cast<std::size_t>(np) + static_cast<std::size_t>(phase);
  return at < m_phasePresent.size() && m_phasePresent[at] != 0;
}

// Refills the one shared m_view and returns a reference to it, so a later call also changes what
// earlier callers see. Call it again after anything that moves the state values or rebinds the
// connections.
ReservoirView& ReservoirBlock::view() {
  const CellPropertyLayout& layout = m_inputs.layout;
  tanglo::ADLevel& level = m_state->levels[0];
  m_view.properties = std::span<const tanglo::ADScalar>(level.values.data(), level.values.size());
  m_view.propertyCount = layout.propertyCount;
  m_view.cellCount = m_numItems;
  m_view.status = m_itemStatus;
  m_view.phasePresence = m_phasePresent;
  m_view.numPhases = layout.numPhases;
  m_view.connections = m_connections;
  m_view.gravity = m_gravityTerms;
  m_view.thermalConductivity = m_inputs.grid.effectiveThermalConductivity;
  m_view.trustRegion = m_trustRegion.get();
  m_view.mechanics = m_inputs.mechanicsEvaluator;
  // Level 1 holds the connections' unknowns and is exposed only when the formulation has some.
  // Otherwise the span and count are cleared, so nothing from an earlier call remains.
  if (m_state->levels.size() > 1 && m_unknownsPerExtraItem > 0) {
    tanglo::ADLevel& connections = m_state->levels[1];
    m_view.extraItemProperties = std::span<tanglo::ADScalar>(connections.values.data(), connections.values.size());
    m_view.extraItemCount = static_cast<std::int32_t>(connections.cells());
  } else {
    m_view.extraItemProperties = {};
    m_view.extraItemCount = 0;
  }
  return m_view;
}

}  // namespace kova
