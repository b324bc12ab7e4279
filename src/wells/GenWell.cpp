/*
 * Models a well as a graph of nodes joined by connections, where a node carries the unknowns of a
 * reservoir cell and a connection carries one rate. Set-up checks the graph, binds spans into the
 * global level storage, builds the node and connection objects, and then either keeps the stored
 * values or derives a starting state from the perforated cells. Assembly has two steps in fixed
 * order: assembleWellEquations refreshes properties, perforation rates and the produced stream,
 * and assembleControlEquation turns them into residual rows. The linear solution is then applied
 * to the same storage. Exactly one connection leads out of the well, and it supplies both the
 * produced stream and the row of the control equation.
 */
#include "wells/GenWell.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "fluids/FluidModel.hpp"
#include "input/SimulationData.hpp"
#include "input/WellModelParameters.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/FluidData.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/DriftFluxConnection.hpp"
#include "wells/MLSBHandler.hpp"

namespace kova {

namespace {

// Absolute tolerance, used both when the BHP is compared with its limit and when a controlled rate
// counts as zero.
constexpr double kTiny = 1e-8;

// Root of node n in the union-find forest (with path halving).
int32_t findRoot(std::vector<int32_t>& parent, int32_t n) {
  // A root is its own parent. Each pass hangs the node on its grandparent: in the chain 3, 2, 1, 0
  // a search from 3 links 3 to 1, steps to 1 and ends at 0, so later searches are shorter.
  while (parent[static_cast<std::size_t>(n)] != n) {
    auto& p = parent[static_cast<std::size_t>(n)];
    p = parent[static_cast<std::size_t>(p)];
    n = p;
  }
  return n;
}

}  // namespace

// An empty segment list still gives one node, so the mismatch (1 node, 0 segment records) is
// reported by checkSegmentGraph instead of leaving a well without items.
GenWell::GenWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
                 const std::vector<double>& depths, const std::vector<tanglo::ADScalar>& wellIndices,
                 const std::vector<WellControl>& controls, const WellSpecification& segmentData,
                 const std::vector<int32_t>& perforationSegments_)
    : Well(name, wellType, WellKindGen, static_cast<int32_t>(std::max<std::size_t>(segmentData.segments.size(), 1)),
           static_cast<int32_t>(segmentData.segmentConnections.size()), cells, depths, wellIndices, controls,
           segmentData),
      segmentFlowModel(segmentData.segmentFlowModel),
      segmentAccumulation(segmentData.segmentAccumulation),
      pressureTerms(segmentData.pressureTerms),
      frictionTerm(segmentData.frictionTerm),
      segments(segmentData.segments),
      segmentConnections(segmentData.segmentConnections),
      perforationSegments(perforationSegments_) {
  // The perforation-to-node map is the well's; a missing entry is node 0
  // until the graph check refuses it.
  perforationNodes.assign(cells.size(), 0);
  for (std::size_t i = 0; i < cells.size() && i < perforationSegments.size(); ++i)
    perforationNodes[i] = perforationSegments[i];
  m_unknownsPerExtraItem = 1;
}

GenWell::~GenWell() = default;

// The two widths have different uses: the first is the number of equations looped over per node,
// the second the stride between nodes in the residual, scale and update vectors. With 2 nodes and
// a stride of 4, the first connection row lies 2 * 4 = 8 entries after the well's offset.
void GenWell::adoptNodeLayout(int32_t unknownsPerNode, int32_t variablesPerNode) {
  m_unknownsPerItem = unknownsPerNode;
  m_valuesPerItem = variablesPerNode;
  m_unknownsPerExtraItem = 1;
}

// ---- set-up ------------------------------------------------------------------------------

void GenWell::checkSegmentGraph() const {
  // The order of the checks matters: list sizes come first, then node ranges, and only then the
  // union-find, which indexes by node without testing. Each refusal ends the run through fatal.
  const int32_t n = numItems(), m = numExtraItems();
  const auto refuse = [&](const std::string& why) {
    fatal("Well " + name + ": the segment graph " + why + ". Exit...\n", 1);
  };
  if (segments.size() != at(n))
    refuse("holds " + std::to_string(n) + " nodes but " + std::to_string(segments.size()) + " segment records");
  if (perforationSegments.size() != at(numPerforations()))
    refuse("maps " + std::to_string(perforationSegments.size()) + " perforations to nodes, the well has " +
           std::to_string(numPerforations()));
  for (int32_t i = 0; i < numPerforations(); ++i)
    if (perforationSegments[at(i)] < 0 || perforationSegments[at(i)] >= n)
      refuse("places perforation " + std::to_string(i + 1) + " at node " + std::to_string(perforationSegments[at(i)] + 1) +
             ", outside nodes 1 to " + std::to_string(n));
  // Every node starts as a tree of its own; each inner connection merges two trees, and a
  // connected well ends with one.
  std::vector<int32_t> parent(at(n));
  std::iota(parent.begin(), parent.end(), 0);
  int32_t outside = 0;
  for (int32_t j = 0; j < m; ++j) {
    const auto [a, b] = segmentConnections[at(j)];
    const std::string which = "connection " + std::to_string(j + 1) + " (" + std::to_string(a + 1) + ", " +
                              std::to_string(b + 1) + ")";
    // Stored node numbers start at 0 and -1 is the outside; the messages add 1, so the reader sees
    // nodes from 1 and the outside as 0.
    if (a >= n || b >= n || a < -1 || b < -1)
      refuse("has " + which + " with a node outside 1 to " + std::to_string(n) + " (0: the outside)");
    if (a < 0 && b < 0) refuse("has " + which + " with both ends outside the well");
    if (a == b) refuse("has " + which + " joining a node to itself");
    // A connection to the outside joins no two nodes, so it is counted but takes no part in the
    // merging.
    if (a < 0 || b < 0) {
      ++outside;
      continue;
    }
    // With connections (0, 1) and (1, 2), node 0 hangs on 1 and then 1 on 2, so all three share
    // root 2. A connection that closes a loop only assigns a root to itself, so loops are
    // accepted.
    parent[at(findRoot(parent, a))] = findRoot(parent, b);
  }
  if (outside != 1)
    refuse("has " + std::to_string(outside) +
           " connections to the outside of the well; exactly one is needed (it carries the control equation)");
  // Comparing each node with the root of node 0 is enough, and a well of one node passes without
  // entering the loop.
  const int32_t root = findRoot(parent, 0);
  for (int32_t i = 1; i < n; ++i)
    if (findRoot(parent, i) != root)
      refuse("is not connected: node " + std::to_string(i + 1) + " is not joined to node 1");
}

// A head offset is the depth difference from node to perforation times gravity, so multiplying it
// by a density gives a pressure; it is positive when the perforation is deeper than its node.
// nodePerforations has to be filled before buildSparsity, which reads it when the acceleration
// term is on.
void GenWell::setupGeometry(double gravity) {
  const int32_t n = numItems();
  m_headOffsets.assign(at(numPerforations()), 0.0);
  nodePerforations.assign(at(n), {});
  for (int32_t i = 0; i < numPerforations(); ++i) {
    const int32_t node = perforationNodes[at(i)];
    m_headOffsets[at(i)] = (depths[at(i)] - segments[at(node)].depth) * gravity;
    nodePerforations[at(node)].push_back(i);
  }
  for (const auto& node : nodes) node->computeGeometry();
  buildSparsity();
  buildConnectionSparsity();
}

// Records that the equations of node m depend on the rate of connection j. The lists are parallel,
// and the position of an entry is also the block number that fillJacobianRecord passes to the
// handler, so their order must stay that of buildSparsity.
void GenWell::addNodeCouplings(int32_t m, int32_t j) {
  m_markedItems.push_back(m);
  m_markedValues.push_back(j);
  // The acceleration term reads the rates of the node's perforations.
  if (pressureTerms == 1)
    for (int32_t k : nodePerforations[at(m)]) {
      m_markedCells.push_back(m_cells[at(k)]);
      m_markedCellValues.push_back(j);
    }
}

// An inner connection (0, 1) marks both nodes and adds the pairs (0, 1) and (1, 0), since each
// node's equations see the other's variables. The outside connection marks its inner node and adds
// no pair. The lists are appended to, so they are cleared first to allow a repeated call.
void GenWell::buildSparsity() {
  m_markedItems.clear();
  m_markedValues.clear();
  m_markedCells.clear();
  m_markedCellValues.clear();
  PairSet pairs;
  for (int32_t j = 0; j < numExtraItems(); ++j) {
    const auto [a, b] = segmentConnections[at(j)];
    if (a >= 0) addNodeCouplings(a, j);
    if (b >= 0) addNodeCouplings(b, j);
    if (a >= 0 && b >= 0) {
      pairs.emplace(a, b);
      pairs.emplace(b, a);
    }
  }
  m_itemGraph = std::make_unique<CsrGraph>();
  m_itemGraph->buildFromPairs(numItems(), pairs);
}

// No pairs are passed, because connections are coupled through their nodes and not directly with
// one another.
void GenWell::buildConnectionSparsity() {
  m_extraItemGraph = std::make_unique<CsrGraph>();
  m_extraItemGraph->buildFromPairs(numExtraItems(), PairSet{});
}

void GenWell::setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state,
                    tanglo::StateSnapshot* oldState, NonlinearFormulation* formulation, const FluidModel& fluid,
                    const WellRunContext& context, bool keepState) {
  // Bad segment data ends the run before anything is made of it.
  checkSegmentGraph();
  // The check above guarantees exactly one match, so it does not matter that the loop runs on
  // after finding it.
  for (int32_t j = 0; j < numExtraItems(); ++j)
    if (segmentConnections[at(j)].first < 0 || segmentConnections[at(j)].second < 0) m_outsideConnection = j;

  const CellPropertyLayout& l = context.layout;
  // Flash memories: one per node, the boundary fluid, the wellbore mixture.
  flashCellCount = numItems() + 2;
  adoptNodeLayout(l.unknownsPerCell, l.updateStride);
  Well::setup(nodeOffset, connectionOffset, state, oldState, formulation, fluid, context, keepState);
  m_surfaceOilDensity = 700.0;
  gravity = context.fluid.grav;
  boundaryRow.assign(at(l.propertyCount), tanglo::ADScalar());
  bindStorage();

  nodes.clear();
  for (int32_t i = 0; i < numItems(); ++i) nodes.push_back(std::make_unique<SegmentNode>(*this, segments[at(i)], i));
  // m_driftFlux holds plain pointers to objects owned by connections, so both lists are cleared
  // together; otherwise the first would keep pointers to destroyed connections.
  connections.clear();
  m_driftFlux.clear();
  for (int32_t j = 0; j < numExtraItems(); ++j) {
    const auto [a, b] = segmentConnections[at(j)];
    // The profile parameter (first coefficient) of a node's flow-path row
    // of the run's coefficients: a horizontal connection with unit
    // parameters at both ends has no slip.
    const auto profile = [&](int32_t e) {
      // Flow path 1 reads the second coefficient row and any other value the first. When the run
      // gives fewer rows, the built-in set for that path is used: with one row given, a node of
      // flow path 1 takes the annulus defaults.
      const std::size_t row = segments[at(e)].flowPath == 1 ? 1 : 0;
      const std::vector<WellModelParameters::DriftFluxRow>& rows = context.data.wellModel.driftFluxRows;
      if (row < rows.size()) return rows[row][0];
      return row == 1 ? DriftFluxCoefficients::annulus().A : DriftFluxCoefficients::tubing().A;
    };
    // The tests for an outside end stand before the depth comparison on purpose: they end the
    // evaluation before -1 could be used as an index into segments.
    const bool homogeneous = segmentFlowModel == 0 || a < 0 || b < 0 ||
                             (std::abs(segments[at(a)].depth - segments[at(b)].depth) < 1e-12 &&
                              std::abs(profile(a) - 1.0) < 1e-12 && std::abs(profile(b) - 1.0) < 1e-12);
    if (homogeneous) {
      connections.push_back(std::make_unique<SegmentConnection>(*this, segmentConnections[at(j)], j));
      continue;
    }
    auto drift = std::make_unique<DriftFluxConnection>(*this, segmentConnections[at(j)], j);
    // The pointer is taken before ownership moves to connections; the object itself stays where it
    // is.
    m_driftFlux.push_back(drift.get());
    connections.push_back(std::move(drift));
  }
  refreshDriftFluxData();
  // Takes the first control of the list, so the list must not be empty.
  setControl(controls.front(), true);
  // Must precede the starting state, which uses the head offsets for the perforation flows and
  // nodePerforations for the connection rates.
  setupGeometry(gravity);
  // With a kept state the node values, statuses and connection rates stay as stored, and only the
  // properties that follow from them are computed again.
  if (keepState) {
    for (int32_t i = 0; i < numItems(); ++i) nodes[at(i)]->computeProperties(*m_state, nodeRows[at(i)], m_itemStatus[at(i)]);
    return;
  }
  initializeNodes();
}

void GenWell::refreshDriftFluxData() {
  // The run's coefficient rows (TUBING, ANNULUS) and Kutateladze table; a
  // well outside a run keeps the connections' defaults.
  static const WellModelParameters defaults;
  // Also called whenever the surface oil density changes, because the oil gravity handed to the
  // connections goes along with the coefficients. It does nothing for a well whose connections are
  // all without slip.
  const WellModelParameters& model = m_context != nullptr ? m_context->data.wellModel : defaults;
  for (DriftFluxConnection* c : m_driftFlux)
    c->setModelData(model.driftFluxRows, model.kuDiameters, model.kuValues, oilSpecificGravity());
}

// Makes views into the level storage without copying. They become invalid when that storage is
// reallocated or the well's first item changes, and must then be bound again. With 20 properties
// per row and a first item of 100, node 2 starts at entry 102 * 20 = 2040.
void GenWell::bindStorage() {
  const CellPropertyLayout& l = *m_layout;
  const auto width = at(l.propertyCount), extra = at(l.extraItemWidth);
  nodeRows.clear();
  nodePreviousValues.clear();
  connectionRecords.clear();
  if (m_state == nullptr) return;
  tanglo::ADLevel& level = m_state->levels[0];
  for (int32_t i = 0; i < numItems(); ++i) {
    nodeRows.emplace_back(level.values.data() + at(m_firstItem + i) * width, width);
    // Previous values are bound only when a step start exists, so this list can be empty while
    // nodeRows is not.
    if (m_oldState != nullptr && !m_oldState->empty())
      nodePreviousValues.emplace_back((*m_oldState)[0].values.p_data + at(m_firstItem + i) * width, width);
  }
  if (m_state->levels.size() > 1)
    for (int32_t j = 0; j < numExtraItems(); ++j)
      connectionRecords.emplace_back(m_state->levels[1].values.data() + at(m_firstExtraItem + j) * extra, extra);
}

// ---- equations ---------------------------------------------------------------------------

tanglo::ADScalar& GenWell::bhpValue() {
  // The pressure of node 0 is the bottom-hole pressure, so writing through this reference changes
  // the global unknown. Before the well is bound to a state, its own value stands in.
  if (m_state == nullptr || m_layout == nullptr) return m_ownBhp;
  return m_state->levels[0].value(at(m_firstItem), at(m_layout->PRES));
}

const tanglo::ADScalar& GenWell::bhpValueAD() const { return const_cast<GenWell*>(this)->bhpValue(); }

// ---- initial state -----------------------------------------------------------------------

void GenWell::initializeNodes() {
  // Averages the fluid of the perforated cells, estimates a bottom-hole pressure, and gives each
  // node that fluid at its hydrostatic pressure. Perforation and connection rates are then derived
  // from the result.
  const CellPropertyLayout& l = *m_layout;
  const int32_t np = l.numPhases, nc = l.numComponents, n = numPerforations();
  // Without perforations the well has no fluid to start from (and is not run).
  if (n == 0) return;
  const double g = gravity;
  std::vector<double> f(at(np), 0.0), w(at(nc), 0.0);
  double r = 0.0, temperature = 0.0;
  int32_t flowing = 0;
  for (int32_t i = 0; i < n; ++i) {
    const std::span<tanglo::ADScalar> cell = cellRow(m_cells[at(i)]);
    double lt = 0.0;
    for (int32_t p = 0; p < np; ++p) lt += cell[at(l.MOBILITY + p)].value();
    // Summed before the mobility test, so the mean temperature covers all perforations while the
    // fluid shares below cover only those that can flow.
    temperature += cell[at(l.TEMP)].value();
    // An immobile perforation brings nothing in: it gives no share.
    if (!(lt > 0.0)) continue;
    double total = 0.0;
    std::vector<double> amount(at(nc), 0.0);
    for (int32_t p = 0; p < np; ++p) {
      const double mobility = cell[at(l.MOBILITY + p)].value();
      // Each flowing perforation is normalised by its own mobility and so weighs the same as the
      // others. Phase mobilities of 3 and 1 add shares of 0.75 and 0.25, however large the total
      // is.
      f[at(p)] += mobility / lt;
      r += cell[at(l.MASS_DENSITY + p)].value() * mobility / lt;
      for (int32_t c = 0; c < nc; ++c) {
        // Mobility times molar density times mole fraction gives the component's molar flow per
        // unit of pressure difference, so the composition is that of the flowing stream and not of
        // the fluid in place.
        const double a = mobility * cell[at(l.DENSITY + p)].value() * cell[at(l.XCP + p * nc + c)].value();
        amount[at(c)] += a;
        total += a;
      }
    }
    if (total > 0.0)
      for (int32_t c = 0; c < nc; ++c) w[at(c)] += amount[at(c)] / total;
    ++flowing;
  }
  if (flowing > 0) {
    for (double& x : f) x /= flowing;
    for (double& x : w) x /= flowing;
    r /= flowing;
  } else {
    // Nothing flows: the nodes start with the fluid of the first perforated cell.
    const std::span<tanglo::ADScalar> cell = cellRow(m_cells[0]);
    for (int32_t p = 0; p < np; ++p) {
      f[at(p)] = cell[at(l.SAT + p)].value();
      r += cell[at(l.MASS_DENSITY + p)].value() * f[at(p)];
    }
    for (int32_t c = 0; c < nc; ++c) w[at(c)] = cell[at(l.ZC + c)].value();
  }
  temperature /= std::max(n, 1);
  const WellControl& control = currentControl();
  // An injector starts with the temperature and composition of its control instead of the averages
  // from the cells. Its density estimate r still comes from the cells and only serves the first
  // pressure guess.
  if (!isProducer()) {
    temperature = control.temperature;
    // Keeps every fraction above zero without changing a sum of 1: with two components, (1, 0)
    // becomes (1 + 1e-8) / (1 + 2e-8) and 1e-8 / (1 + 2e-8). Entries missing from the control
    // count as 0.
    for (int32_t c = 0; c < nc; ++c)
      w[at(c)] = ((at(c) < control.composition.size() ? control.composition[at(c)] : 0.0) + 1e-8) / (nc * 1e-8 + 1.0);
    const int32_t family = fluidCopy->modelKind();
    // For these two model kinds the control's composition is also read phase by phase as the
    // starting saturations; the others keep the averages.
    if (family == 0 || family == 4)
      for (int32_t p = 0; p < np; ++p) f[at(p)] = at(p) < control.composition.size() ? control.composition[at(p)] : 0.0;
  }
  const double z0 = segments[0].depth, zq = segments[at(perforationNodes[0])].depth;
  const double pCell = cellRow(m_cells[0])[at(l.PRES)].value();
  double bhp = bhpValue().value();
  // Without BHP control the pressure is estimated so that the well flows in its own direction.
  // With a cell at 200 and no depth difference a producer starts at 180 and an injector at 220. If
  // the limit forbids that, the mean of the two pressures is used: a producer with limit 190
  // starts at (200 + 190) / 2 = 195.
  if (control.kind != ControlBHP) {
    bhp = (z0 - zq) * g * r + (isProducer() ? 0.9 : 1.1) * pCell;
    const double v = control.bhpLimit.value();
    const bool violates = isProducer() ? bhp - v < kTiny : bhp - v > -kTiny;
    if (violates) bhp = ((z0 - zq) * g * r + pCell + v) * 0.5;
    bhpValue().setValue(bhp);
  }
  std::span<tanglo::ADScalar> b(boundaryRow);
  for (int32_t i = 0; i < numItems(); ++i) {
    const std::span<tanglo::ADScalar> row = nodeRows[at(i)];
    // Works on a copy without derivatives, since only values are wanted here. Entries not set
    // below keep what the node's row held.
    for (std::size_t k = 0; k < b.size(); ++k) {
      b[k] = row[k].value();
      b[k].makeConstant();
    }
    const double zi = segments[at(i)].depth;
    const auto set = [](tanglo::ADScalar& a, double v) {
      a = v;
      a.makeConstant();
    };
    set(b[at(l.PRES)], g * r * (zi - z0) + bhp);
    set(b[at(l.TEMP)], temperature);
    for (int32_t c = 0; c < nc; ++c) set(b[at(l.ZC + c)], w[at(c)]);
    for (int32_t p = 0; p < np; ++p) {
      set(b[at(l.SAT + p)], f[at(p)]);
      set(b[at(l.PC + p)], 0.0);
    }
    int32_t& status = m_itemStatus[at(i)];
    CellFlashState& flash = m_wellState.flashStates[at(i)];
    m_formulation->setStateAfterFlash(b, flash, i, status, *fluidCopy);
    // Node density depends on pressure and hydrostatic pressure on density, so the two are
    // improved in turn, a fixed three times. Node 0 lies at the reference depth and keeps the
    // bottom-hole pressure throughout.
    for (int pass = 0; pass < 3; ++pass) {
      m_formulation->updatePhaseStatus(b, flash, i, status, *fluidCopy, false);
      nodes[at(i)]->computeProperties(*m_state, b, status);
      set(b[at(l.PRES)], (zi - z0) * g * nodes[at(i)]->mixtureDensity().value() + bhp);
    }
    // Only values go back. Assigning the constant copies themselves would strip the derivatives
    // from the node's unknowns.
    for (std::size_t k = 0; k < b.size(); ++k) row[k].setValue(b[k].value());
  }
  // The connection rates are a balance of the perforation rates, so these must be computed first.
  computePerforationFlows();
  initializeConnectionRates();
}

void GenWell::computePerforationFlows() {
  const CellPropertyLayout& l = *m_layout;
  const int32_t np = l.numPhases;
  resetAccumulators();
  for (int32_t i = 0; i < numPerforations(); ++i) {
    const int32_t m = perforationNodes[at(i)];
    const std::span<tanglo::ADScalar> cell = cellRow(m_cells[at(i)]);
    const std::span<tanglo::ADScalar> node = nodeRows[at(m)];
    // The difference is positive when fluid enters the well. The head term brings the node
    // pressure to the perforation's depth, using the density of the fluid in the node.
    m_dp = cell[at(l.PRES)] - node[at(l.PRES)];
    m_dp -= nodes[at(m)]->mixtureDensity() * m_headOffsets[at(i)];
    std::span<const tanglo::ADScalar> upstream = cell;
    if (m_dp.value() < 0.0) {
      // Flow into the cell: the node's fluid at the cell's total mobility,
      // shared by the node's saturations.
      m_sum = 0.0;
      m_sum.makeConstant();
      for (int32_t p = 0; p < np; ++p) m_sum += cell[at(l.MOBILITY + p)];
      // This overwrites the node's mobilities with values that belong to the current perforation,
      // so they are good only for the call that follows and not for another perforation of the
      // same node.
      for (int32_t p = 0; p < np; ++p) node[at(l.MOBILITY + p)] = m_sum * node[at(l.SAT + p)];
      upstream = node;
    }
    computePerforationRates(m_dp, upstream, i);
  }
  updateRateModel();
}

// Estimates the rates by walking from the ends of the well inwards, passing on what each node
// collects. A positive rate runs from the second node of a connection to the first, as in the
// residual.
void GenWell::initializeConnectionRates() {
  const CellPropertyLayout& l = *m_layout;
  const int32_t np = l.numPhases, n = numItems(), m = numExtraItems();
  std::vector<int32_t> ends(at(n), 0);
  for (const auto& [a, b] : segmentConnections) {
    if (a >= 0) ++ends[at(a)];
    if (b >= 0) ++ends[at(b)];
  }
  std::vector<int32_t> work;
  std::vector<char> listed(at(n), 0), visited(at(m), 0);
  // Work starts at nodes with one connection, where the outflow is known at once. In the chain 0,
  // 1, 2 with the outside at node 0 only node 2 qualifies. When loops leave no such node, the last
  // node is used.
  for (int32_t i = 0; i < n; ++i)
    if (ends[at(i)] == 1) work.push_back(i), listed[at(i)] = 1;
  if (work.empty()) work.push_back(n - 1), listed[at(n - 1)] = 1;
  // The outside has no area of its own and borrows that of the inner node. The lower bound keeps
  // the sum used as divisor above zero.
  const auto area = [&](int32_t e, int32_t t) { return std::max(nodes[at(e < 0 ? t : e)]->area(), 1e-8); };
  // The list grows while it is walked, so the loop uses an index and tests the size each time;
  // iterators could be invalidated by push_back.
  for (std::size_t k = 0; k < work.size(); ++k) {
    const int32_t t = work[k];
    double total = 0.0;
    for (int32_t i : nodePerforations[at(t)])
      for (int32_t p = 0; p < np; ++p) total += perforationPhaseRate(i, p).value();
    double s = 0.0;
    for (int32_t j = 0; j < m; ++j) {
      const auto [a, b] = segmentConnections[at(j)];
      if (a != t && b != t) continue;
      const double qm = connectionRecords[at(j)][at(l.connectionRateIndex)].value();
      // A rate already fixed enters the balance with its sign. If connection (1, 2) carries 10
      // from node 2, node 1 is its first node and receives +10.
      if (visited[at(j)]) total += a == t ? qm : -qm;
      else s += area(a == t ? b : a, t);
    }
    for (int32_t j = 0; j < m; ++j) {
      const auto [a, b] = segmentConnections[at(j)];
      if ((a != t && b != t) || visited[at(j)]) continue;
      const int32_t far = a == t ? b : a;
      const double d = a == t ? -1.0 : 1.0;
      // Splits the outflow among the open connections by the area at their far end: a total of 8
      // over areas 3 and 1 gives 6 and 2. The factor d turns an outflow into the sign of the
      // connection's direction.
      const double qm = s > 0.0 ? total / s * d * area(far, t) : 0.0;
      const std::span<tanglo::ADScalar> record = connectionRecords[at(j)];
      record[at(l.connectionRateIndex)].setValue(qm);
      for (int32_t p = 0; p < np; ++p)
        record[at(l.connectionPhaseRateIndex + p)].setValue(qm * nodeRows[at(t)][at(l.SAT + p)].value());
      // Each node is queued once, which ends the walk even when the connections form loops.
      if (far >= 0 && !listed[at(far)]) work.push_back(far), listed[at(far)] = 1;
      visited[at(j)] = 1;
    }
  }
}

// ---- equations ---------------------------------------------------------------------------

void GenWell::assembleWellEquations() {
  const CellPropertyLayout& l = *m_layout;
  const int32_t np = l.numPhases, nc = l.numComponents;
  // Properties come first because the perforation flows need the mixture densities of the nodes.
  for (int32_t i = 0; i < numItems(); ++i) nodes[at(i)]->computeProperties(*m_state, nodeRows[at(i)], m_itemStatus[at(i)]);
  computePerforationFlows();

  std::span<tanglo::ADScalar> mix(mixtureRow);
  for (int32_t c = 0; c < nc; ++c) {
    mix[at(l.ZC + c)] = 0.0;
    mix[at(l.ZC + c)].makeConstant();
  }
  // The outside connection is computed ahead of the others, since its flows define the produced
  // stream. Until the division further down, the mixture's ZC entries hold component rates and not
  // fractions.
  SegmentConnection& out = *connections[at(m_outsideConnection)];
  connections[at(m_outsideConnection)]->computeTerms();
  for (int32_t c = 0; c < nc; ++c)
    for (int32_t p = 0; p < np; ++p) mix[at(l.ZC + c)] += out.componentFlow(p, c);
  m_producedRate = 0.0;
  m_producedRate.makeConstant();
  for (int32_t c = 0; c < nc; ++c) m_producedRate += mix[at(l.ZC + c)];

  // One entry more than there are phases: the last one collects the energy rate of the
  // perforations in a thermal run.
  for (int32_t p = 0; p <= np; ++p) {
    wellPhaseRates[at(p)] = 0.0;
    wellPhaseRates[at(p)].makeConstant();
  }
  const int32_t oil = m_context->phases.oil;
  if (m_context->data.wellModel.wellRateUseSTC) {
    for (int32_t c = 0; c < nc; ++c) {
      tanglo::ADScalar& z = mix[at(l.ZC + c)];
      // A stream without flow has no composition, so equal fractions stand in; this avoids a
      // division by zero and gives the property call below a valid mixture.
      if (m_producedRate.value() == 0.0) {
        z = 1.0 / nc;
        z.makeConstant();
      } else {
        z = z / m_producedRate;
      }
    }
    for (int32_t k = 0; k < np * nc; ++k) mix[at(l.XCP + k)].makeConstant();
    mix[at(l.PRES)] = m_context->fluid.pres_sc;
    mix[at(l.TEMP)] = m_context->fluid.temp_sc;
    // Of the numItems() + 2 flash memories the last is the mixture's: with 3 nodes, index 4.
    const int32_t k = numItems() + 1;
    fluidCopy->computeCellProperties(mix, m_wellState.flashStates[at(k)], k, m_wellState.mixtureStatus);
    for (int32_t p = 0; p < np; ++p) {
      const tanglo::ADScalar& density = mix[at(l.DENSITY + p)];
      // A phase that does not appear has no density to divide by and keeps the rate of zero set
      // above. Otherwise its volume rate follows from its molar share: 0.4 of a total of 100 at
      // molar density 2 gives 20.
      if (!(std::abs(density.value()) > 0.0)) continue;
      wellPhaseRates[at(p)] = mix[at(l.NU + p)] * m_producedRate / density;
    }
  } else {
    for (int32_t p = 0; p < np; ++p)
      for (int32_t c = 0; c < nc; ++c) wellPhaseRates[at(p)] += out.componentFlow(p, c);
    if (oil >= 0) {
      const auto [a, b] = segmentConnections[at(m_outsideConnection)];
      mix[at(l.MASS_DENSITY + oil)] = nodeRows[at(a >= 0 ? a : b)][at(l.MASS_DENSITY + oil)];
    }
    const WellControl& c = currentControl();
    if (c.kind >= ControlGRAT && c.kind <= ControlRESV) {
      const PhaseIndexSet& ph = m_context->phases;
      const int32_t p = c.kind == ControlGRAT ? ph.gas : c.kind == ControlWRAT ? ph.water : ph.oil;
      if (p >= 0) {
        // No surface flash was made on this path. Setting the phase share and density to 1 makes
        // the weight density / share in fillJacobianRecord equal to 1.
        mix[at(l.NU + p)] = 1.0;
        mix[at(l.NU + p)].makeConstant();
        mix[at(l.DENSITY + p)] = 1.0;
        mix[at(l.DENSITY + p)].makeConstant();
      }
    }
  }
  if (m_surfaceOilDensity < 700.0 && oil >= 0) {
    m_surfaceOilDensity = mix[at(l.MASS_DENSITY + oil)].value();
    refreshDriftFluxData();
  }
  // Runs after the refresh above so that the drift-flux connections work with the current oil
  // gravity. The outside connection was computed earlier and is skipped.
  for (int32_t j = 0; j < numExtraItems(); ++j)
    if (j != m_outsideConnection) connections[at(j)]->computeTerms();
  if (componentRateWidth > nc)
    for (int32_t i = 0; i < numPerforations(); ++i)
      wellPhaseRates[at(np)] += perforationComponentRates[at(i * componentRateWidth + nc)];
  // The control row reads the produced stream's total molar rate.
  totalMolarRate = m_producedRate;
}

void GenWell::assembleControlEquation(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                                      std::span<const std::int32_t>) {
  const CellPropertyLayout& l = *m_layout;
  // The well's rows start at B: first n blocks of S entries for the nodes, then one row per
  // connection. map gives the place of an equation within a block, which need not be its own
  // number.
  const int32_t ne = m_unknownsPerItem, np = l.numPhases, nc = l.numComponents, n = numItems();
  const auto S = at(m_valuesPerItem), B = at(m_offset);
  const bool thermal = componentRateWidth > nc;
  const auto map = [&](int32_t k) { return at(m_primaryVariableMap[at(k)]); };
  const int32_t sources = std::min(ne, componentRateWidth);
  // Reservoir side and node side of every perforation.
  for (int32_t i = 0; i < numPerforations(); ++i) {
    const std::size_t cell = at(m_cells[at(i)]) * S;
    const int32_t m = perforationNodes[at(i)];
    if (m_formulation != nullptr)
      m_formulation->addWellSources(residual.subspan(cell, S),
                                    std::span<const tanglo::ADScalar>(perforationComponentRates)
                                        .subspan(at(i * componentRateWidth), at(componentRateWidth)),
                                    dt);
    if (thermal && nc < ne) {
      // The cells share the node's exchange as they weight the temperature
      // it is measured against: together they give what the node gets.
      heatExchangeShare(i, m_sum);
      m_work = nodes[at(m)]->heatExchange() * m_sum;
      residual[cell + map(nc)] -= m_work * dt;
    }
  }
  // The nodes write their own terms and scales first; the loops below add flows to the same rows
  // and test those scales.
  for (int32_t m = 0; m < n; ++m)
    nodes[at(m)]->assembleEquations(residual.subspan(B + at(m) * S, S), scales.subspan(B + at(m) * S, S), dt);
  for (int32_t i = 0; i < numPerforations(); ++i) {
    const std::size_t node = B + at(perforationNodes[at(i)]) * S;
    // The node gains what the perforation draws from the cell, times the same dt, so what leaves
    // one balance enters the other.
    for (int32_t k = 0; k < sources; ++k)
      residual[node + map(k)] += perforationComponentRates[at(i * componentRateWidth + k)] * dt;
  }
  // Connection fluxes into their nodes.
  for (int32_t j = 0; j < numExtraItems(); ++j) {
    const auto [a, b] = segmentConnections[at(j)];
    SegmentConnection& conn = *connections[at(j)];
    for (int32_t k = 0; k < ne; ++k) {
      m_work = 0.0;
      m_work.makeConstant();
      for (int32_t p = 0; p < np; ++p) m_work += conn.componentFlow(p, k);
      m_work *= dt;
      // A row whose scale is still practically zero takes the size of the first noticeable flux as
      // its scale, so that a node filled only by inflow can be measured too.
      if (std::abs(m_work.value()) > 1e-12)
        for (int32_t e : {a, b})
          if (e >= 0 && scales[B + at(e) * S + map(k)] < 1e-12) scales[B + at(e) * S + map(k)] = std::abs(m_work.value());
      // The same amount is added to one end and taken from the other, so inner connections
      // conserve every component. An outside end has no row, and its flow simply leaves or enters
      // the well.
      if (a >= 0) residual[B + at(a) * S + map(k)] += m_work;
      if (b >= 0) residual[B + at(b) * S + map(k)] -= m_work;
    }
  }
  // A composition that nothing moves keeps its value.
  for (int32_t m = 0; m < n; ++m)
    for (int32_t c = 0; c < nc; ++c) {
      const std::size_t row = B + at(m) * S + map(c);
      if (scales[row] >= 1e-12) continue;
      const tanglo::ADScalar& z = nodeRows[at(m)][at(l.ZC + c)];
      // The value is zero but the derivative with respect to the fraction remains, so the row
      // stays solvable and asks for no change.
      residual[row] = z - z.value();
    }
  for (int32_t j = 0; j < numExtraItems(); ++j) {
    // With 3 nodes and a stride of 4, connection 1 has its row at B + 13. The outside connection
    // has the control equation there in place of a momentum balance.
    const std::size_t row = B + at(n) * S + at(j);
    if (j == m_outsideConnection)
      assembleControlRow(residual[row], scales[row], totalMolarRate);
    else
      connections[at(j)]->momentumResidual(residual[row], scales[row]);
  }
}

// The weight is the cell's pore volume over the sum for all perforations of the same node: 30 and
// 10 give 0.75 and 0.25. The shares add up to 1 and keep their derivatives, since pore volume can
// depend on the unknowns.
void GenWell::heatExchangeShare(int32_t i, tanglo::ADScalar& share) const {
  const std::vector<int32_t>& perforations = nodePerforations[at(perforationNodes[at(i)])];
  share = 1.0;
  share.makeConstant();
  if (perforations.size() < 2) return;
  const int32_t pv = m_layout->PV;
  tanglo::ADScalar total(0.0);
  for (const int32_t k : perforations) total += cellRow(m_cells[at(k)])[at(pv)];
  if (!(total.value() > 0.0)) {
    // No pore volume to weight by: equal shares.
    share = 1.0 / static_cast<double>(perforations.size());
    share.makeConstant();
    return;
  }
  share = cellRow(m_cells[at(i)])[at(pv)] / total;
}

// Adds to the sum it is given without clearing it, so the caller sets the starting value.
void GenWell::reservoirVolumeRate(tanglo::ADScalar& sum) {
  const CellPropertyLayout& l = *m_layout;
  SegmentConnection& out = *connections[at(m_outsideConnection)];
  for (int32_t p = 0; p < l.numPhases; ++p)
    for (int32_t c = 0; c < m_unknownsPerItem; ++c) sum += out.volumeComponentFlow(p, c);
}

// The same expression as in computePerforationFlows, in plain values from the current rows; a
// change to one has to be made in the other.
double GenWell::perforationPressureDifference(int32_t i) const {
  const CellPropertyLayout& l = *m_layout;
  const int32_t m = perforationNodes[at(i)];
  return cellRow(m_cells[at(i)])[at(l.PRES)].value() - nodeRows[at(m)][at(l.PRES)].value() -
         nodes[at(m)]->mixtureDensity().value() * m_headOffsets[at(i)];
}

std::int32_t GenWell::updateVariables(std::span<const double> increment) {
  const bool chop = m_context->data.solverControl.nonlinear.nonlinearUpdate != NonlinearUpdate::Std;
  const std::span<const double> slice = increment.subspan(at(m_offset));
  const auto S = at(m_valuesPerItem);
  int32_t result = 0;
  for (int32_t m = 0; m < numItems(); ++m) {
    nodes[at(m)]->varsCorrection(slice.subspan(at(m) * S, S), *m_state, maxChange(), chop, m_itemStatus[at(m)], result);
    // Stops at the first failing node. Earlier nodes have already been changed and the connection
    // rates have not, so the well is inconsistent until the caller restores its saved state.
    if (result == -1) return -1;
  }
  // The increments of the connections follow those of all nodes, one per connection, in the same
  // order as their residual rows.
  const std::size_t first = at(numItems()) * S;
  for (int32_t j = 0; j < numExtraItems(); ++j) connections[at(j)]->applyUpdate(slice[first + at(j)]);
  return result == 1 ? 1 : 0;
}

void GenWell::report(double time) {
  // A well without a file writes nothing.
  std::ostream* file = wellFile();
  if (file == nullptr) return;
  std::ostream& out = *file;
  out << "Time = " << time << "\n";
  if (!nodes.empty()) {
    nodes[0]->writeHeader(out);
    for (const auto& node : nodes) node->writeRow(out);
  }
  if (!connections.empty()) {
    connections[0]->writeHeader(out);
    for (const auto& connection : connections) connection->writeRow(out);
  }
  writePerforationTable(out);
  out << "\n" << std::flush;
}

// ---- saved state -------------------------------------------------------------------------

void GenWell::writeStateRecord(WellState& state) {
  const CellPropertyLayout& l = *m_layout;
  const int32_t n = numItems(), nc = l.numComponents, np = l.numPhases;
  Well::writeStateRecord(state);
  state.vPressures.assign(1, bhpValue().value());
  state.vTemperatures.resize(at(n));
  state.vZ.resize(at(n * nc));
  state.vAverageDensity.resize(at(n));
  for (int32_t i = 0; i < n; ++i) {
    const std::span<tanglo::ADScalar> row = nodeRows[at(i)];
    state.vTemperatures[at(i)] = row[at(l.TEMP)].value();
    for (int32_t c = 0; c < nc; ++c) state.vZ[at(i * nc + c)] = row[at(l.ZC + c)].value();
    state.vAverageDensity[at(i)] = nodes[at(i)]->mixtureDensity().value();
  }
  // The first 2 * np + nc entries are left as they are; then come the surface oil density and one
  // rate per connection. With 3 phases and 5 components the density is entry 11 and the rates
  // start at 12. applyStateRecord must use the same layout.
  const std::size_t base = at(2 * np + nc);
  state.vDoubleData.resize(base + 1 + at(numExtraItems()), 0.0);
  const int32_t oil = m_context->phases.oil;
  // Saving also changes the well: the density of the last produced mixture becomes the current one
  // and is passed on to the drift-flux connections.
  if (oil >= 0) m_surfaceOilDensity = mixtureRow[at(l.MASS_DENSITY + oil)].value();
  state.vDoubleData[base] = m_surfaceOilDensity;
  refreshDriftFluxData();
  for (int32_t j = 0; j < numExtraItems(); ++j)
    state.vDoubleData[base + 1 + at(j)] = connectionRecords[at(j)][at(l.connectionRateIndex)].value();
}

void GenWell::applyStateRecord(const WellState& state) {
  const CellPropertyLayout& l = *m_layout;
  const int32_t n = numItems(), nc = l.numComponents, np = l.numPhases;
  for (int32_t i = 0; i < n; ++i) {
    const std::span<tanglo::ADScalar> row = nodeRows[at(i)];
    // The size tests here and below let a shorter record be applied: entries it lacks keep their
    // current values.
    if (at(i) < state.vTemperatures.size()) row[at(l.TEMP)].setValue(state.vTemperatures[at(i)]);
    for (int32_t c = 0; c < nc && at(i * nc + c) < state.vZ.size(); ++c)
      row[at(l.ZC + c)].setValue(state.vZ[at(i * nc + c)]);
  }
  const std::size_t base = at(2 * np + nc);
  const int32_t oil = m_context->phases.oil;
  if (state.vDoubleData.size() > base) {
    m_surfaceOilDensity = state.vDoubleData[base];
    refreshDriftFluxData();
    if (oil >= 0) {
      // The mixture takes the restored density as well, so that saving again before the next
      // assembly stores the same value.
      mixtureRow[at(l.MASS_DENSITY + oil)] = m_surfaceOilDensity;
      mixtureRow[at(l.MASS_DENSITY + oil)].makeConstant();
    }
  }
  for (int32_t j = 0; j < numExtraItems() && base + 1 + at(j) < state.vDoubleData.size(); ++j)
    connectionRecords[at(j)][at(l.connectionRateIndex)].setValue(state.vDoubleData[base + 1 + at(j)]);
  // Runs after temperatures and compositions are back in the rows, because the phase variables and
  // then the properties are derived from them. The constant copy again protects the derivatives of
  // the unknowns.
  for (int32_t i = 0; i < n; ++i) {
    const std::span<tanglo::ADScalar> row = nodeRows[at(i)];
    std::span<tanglo::ADScalar> b(boundaryRow);
    for (std::size_t k = 0; k < b.size(); ++k) {
      b[k] = row[k].value();
      b[k].makeConstant();
    }
    m_formulation->setPhaseVariablesFromFlash(b, m_wellState.flashStates[at(i)], i, m_itemStatus[at(i)], *fluidCopy);
    for (std::size_t k = 0; k < b.size(); ++k) row[k].setValue(b[k].value());
    nodes[at(i)]->computeProperties(*m_state, row, m_itemStatus[at(i)]);
  }
  Well::applyStateRecord(state);
}

// ---- Jacobian record ---------------------------------------------------------------------

void GenWell::fillJacobianRecord(WellJacobianRecord& record, const MLSBHandler* handler) const {
  // Condenses the well's coupling blocks into a small record: one row and one column of sums per
  // perforation, plus a single diagonal value for the control row.
  const int32_t kn = m_unknownsPerItem, n = numItems();
  const int32_t m = handler != nullptr ? handler->reservoirUnknownsPerCell() : (m_layout != nullptr ? m_layout->unknownsPerCell : kn);
  // Sizes and markers are set only while the record is not yet filled; a marker of 1 stands at the
  // first row of each node.
  if (!record.filled) {
    record.size(primarySize(), cells(), m);
    for (int32_t i = 0; i < n; ++i) record.rowMarkers[at(i * kn)] = 1;
  }
  // The entry after all node rows belongs to the control: with 2 nodes of 4 unknowns it is entry
  // 8.
  const int32_t r0 = n * kn;
  std::fill(record.reservoirFacility.begin(), record.reservoirFacility.end(), 0.0);
  std::fill(record.facilityReservoir.begin(), record.facilityReservoir.end(), 0.0);
  std::fill(record.diagonalValues.begin(), record.diagonalValues.end(), 0.0);
  const WellControl& c = currentControl();
  const bool rateControl = c.kind >= ControlGRAT && c.kind <= ControlRESV;
  // Applies to BHP control and also to a rate control whose phase hardly flows. All coupling
  // values stay zero as just cleared, so the reservoir does not enter this row.
  if (c.kind == ControlBHP || (rateControl && std::abs(controlledPhaseRate().value()) < kTiny)) {
    // The well pressure is held: its row is the BHP alone.
    if (at(r0) < record.diagonalValues.size()) record.diagonalValues[at(r0)] = 1.0;
    record.diagonalBlockValue = 1.0;
    return;
  }
  // The control row weighs the controlled phase at surface by its molar share.
  double e = 1.0;
  if (rateControl && m_layout != nullptr && !mixtureRow.empty()) {
    const PhaseIndexSet& ph = m_context->phases;
    const int32_t p = c.kind == ControlGRAT ? ph.gas : c.kind == ControlWRAT ? ph.water : ph.oil;
    if (p >= 0) {
      const double nu = mixtureRow[at(m_layout->NU + p)].value();
      // A share of practically zero would make the quotient useless, so the weight then stays 1.
      if (std::abs(nu) > 1e-300) e = mixtureRow[at(m_layout->DENSITY + p)].value() / nu;
    }
  }
  for (int32_t r = 0; r < r0; ++r) record.diagonalValues[at(r)] = 1.0;
  if (at(r0) < record.diagonalValues.size()) record.diagonalValues[at(r0)] = e;
  // Without a handler there are no blocks to read, and the couplings stay zero.
  if (handler == nullptr) {
    record.diagonalBlockValue = 0.0;
    return;
  }
  for (int32_t k = 0; k < numPerforations(); ++k) {
    const double* rf = handler->reservoirFacilityBlock(k);
    const double* fr = handler->facilityReservoirBlock(k);
    for (int32_t l = 0; l < m; ++l) {
      record.reservoirFacilityAt(k, l) = rf != nullptr ? rf[l] : 0.0;
      double sum = 0.0;
      if (fr != nullptr)
        for (int32_t q = 0; q < kn; ++q) sum += fr[kn * l + q];
      record.facilityReservoirAt(k, l) = sum;
    }
  }
  // The control row's own entry: the coupling of the outside connection to
  // its inner node.
  double value = 0.0;
  // The outside connection marks only its inner node, so the first match is the only one, and its
  // position in the list is the number of the block.
  for (std::size_t pair = 0; pair < m_markedValues.size(); ++pair)
    if (m_markedValues[pair] == m_outsideConnection) {
      if (const double* b = handler->connectionNodeBlock(static_cast<int>(pair))) value = e * b[0];
      break;
    }
  const auto firstColumnSum = [kn](const double* b) {
    double s = 0.0;
    if (b != nullptr)
      for (int32_t q = 0; q < kn; ++q) s += b[q];
    return s;
  };
  // The diagonal and off-diagonal node blocks each contribute the sum of their first kn entries,
  // so the control value gathers the coupling of the whole well and not just of the node at the
  // outlet.
  for (int32_t i = 0; i < n; ++i) value += firstColumnSum(handler->nodeDiagonalBlock(i));
  const int32_t entries = m_itemGraph != nullptr ? m_itemGraph->nonZeroCount() : 0;
  for (int32_t k = 0; k < entries; ++k) value += firstColumnSum(handler->nodeOffDiagonalBlock(k));
  record.diagonalBlockValue = value;
}

}  // namespace kova
