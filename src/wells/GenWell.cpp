#include "wells/GenWell.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include "common/Fatal.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/FluidData.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/MLSBHandler.hpp"

namespace kova {

namespace {

constexpr double kTiny = 1e-8;

// Root of node n in the union-find forest (with path halving).
int32_t findRoot(std::vector<int32_t>& parent, int32_t n) {
  while (parent[static_cast<std::size_t>(n)] != n) {
    auto& p = parent[static_cast<std::size_t>(n)];
    p = parent[static_cast<std::size_t>(p)];
    n = p;
  }
  return n;
}

}  // namespace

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

void GenWell::notAvailable(const std::string& what) const {
  fatal("Well " + name + ": " + what + " of the multisegment (general) well model is not available in this build\n",
        1);
}

void GenWell::adoptNodeLayout(int32_t unknownsPerNode, int32_t variablesPerNode) {
  m_unknownsPerItem = unknownsPerNode;
  m_valuesPerItem = variablesPerNode;
  m_unknownsPerExtraItem = 1;
}

// ---- set-up ------------------------------------------------------------------------------

void GenWell::checkSegmentGraph() const {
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
  std::vector<int32_t> parent(at(n));
  std::iota(parent.begin(), parent.end(), 0);
  int32_t outside = 0;
  for (int32_t j = 0; j < m; ++j) {
    const auto [a, b] = segmentConnections[at(j)];
    const std::string which = "connection " + std::to_string(j + 1) + " (" + std::to_string(a + 1) + ", " +
                              std::to_string(b + 1) + ")";
    if (a >= n || b >= n || a < -1 || b < -1)
      refuse("has " + which + " with a node outside 1 to " + std::to_string(n) + " (0: the outside)");
    if (a < 0 && b < 0) refuse("has " + which + " with both ends outside the well");
    if (a == b) refuse("has " + which + " joining a node to itself");
    if (a < 0 || b < 0) {
      ++outside;
      continue;
    }
    parent[at(findRoot(parent, a))] = findRoot(parent, b);
  }
  if (outside != 1)
    refuse("has " + std::to_string(outside) +
           " connections to the outside of the well; exactly one is needed (it carries the control equation)");
  const int32_t root = findRoot(parent, 0);
  for (int32_t i = 1; i < n; ++i)
    if (findRoot(parent, i) != root)
      refuse("is not connected: node " + std::to_string(i + 1) + " is not joined to node 1");
}

void GenWell::setupGeometry(double gravity) {
  const int32_t n = numItems();
  m_headOffsets.assign(at(numPerforations()), 0.0);
  m_nodePerforations.assign(at(n), {});
  for (int32_t i = 0; i < numPerforations(); ++i) {
    const int32_t node = perforationNodes[at(i)];
    m_headOffsets[at(i)] = (depths[at(i)] - segments[at(node)].depth) * gravity;
    m_nodePerforations[at(node)].push_back(i);
  }
  buildSparsity();
  buildConnectionSparsity();
}

void GenWell::addNodeCouplings(int32_t m, int32_t j) {
  m_markedItems.push_back(m);
  m_markedValues.push_back(j);
  // The acceleration term reads the rates of the node's perforations.
  if (pressureTerms == 1)
    for (int32_t k : m_nodePerforations[at(m)]) {
      m_markedCells.push_back(m_cells[at(k)]);
      m_markedCellValues.push_back(j);
    }
}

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

void GenWell::buildConnectionSparsity() {
  m_extraItemGraph = std::make_unique<CsrGraph>();
  m_extraItemGraph->buildFromPairs(numExtraItems(), PairSet{});
}

void GenWell::setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state,
                    tanglo::StateSnapshot* oldState, NonlinearFormulation* formulation, const FluidModel& fluid,
                    const WellRunContext& context, bool keepState) {
  // Bad segment data ends the run before anything is made of it.
  checkSegmentGraph();
  for (int32_t j = 0; j < numExtraItems(); ++j)
    if (segmentConnections[at(j)].first < 0 || segmentConnections[at(j)].second < 0) m_outsideConnection = j;

  const CellPropertyLayout& l = context.layout;
  // Flash memories: one per node, the boundary fluid, the wellbore mixture.
  flashCellCount = numItems() + 2;
  adoptNodeLayout(l.unknownsPerCell, l.updateStride);
  Well::setup(nodeOffset, connectionOffset, state, oldState, formulation, fluid, context, keepState);
  m_surfaceOilDensity = 700.0;
  m_boundaryRow.assign(at(l.propertyCount), tanglo::ADScalar());
  setControl(controls.front(), true);
  setupGeometry(context.fluid.grav);
  notAvailable("the segment nodes and connections");
}

// ---- equations ---------------------------------------------------------------------------

tanglo::ADScalar& GenWell::bhpValue() {
  if (m_state == nullptr || m_layout == nullptr) return m_ownBhp;
  return m_state->levels[0].value(at(m_firstItem), at(m_layout->PRES));
}

const tanglo::ADScalar& GenWell::bhpValueAD() const { return const_cast<GenWell*>(this)->bhpValue(); }

double GenWell::perforationPressureDifference(int32_t) const { return 0.0; }

void GenWell::assembleWellEquations() { notAvailable("the well equations"); }

void GenWell::assembleControlEquation(std::span<tanglo::ADScalar>, std::span<double>, double,
                                      std::span<const std::int32_t>) {
  notAvailable("the node and connection rows");
}

void GenWell::reservoirVolumeRate(tanglo::ADScalar&) { notAvailable("the reservoir volume rate"); }

std::int32_t GenWell::updateVariables(std::span<const double>) {
  notAvailable("the Newton update");
}

void GenWell::report(double) {}

// ---- Jacobian record ---------------------------------------------------------------------

void GenWell::fillJacobianRecord(WellJacobianRecord& record, const MLSBHandler* handler) const {
  const int32_t kn = m_unknownsPerItem, n = numItems();
  const int32_t m = handler != nullptr ? handler->reservoirUnknownsPerCell() : (m_layout != nullptr ? m_layout->unknownsPerCell : kn);
  if (!record.filled) {
    record.size(primarySize(), cells(), m);
    for (int32_t i = 0; i < n; ++i) record.rowMarkers[at(i * kn)] = 1;
  }
  const int32_t r0 = n * kn;
  std::fill(record.reservoirFacility.begin(), record.reservoirFacility.end(), 0.0);
  std::fill(record.facilityReservoir.begin(), record.facilityReservoir.end(), 0.0);
  std::fill(record.diagonalValues.begin(), record.diagonalValues.end(), 0.0);
  const WellControl& c = currentControl();
  const bool rateControl = c.kind >= ControlGRAT && c.kind <= ControlRESV;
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
      if (std::abs(nu) > 1e-300) e = mixtureRow[at(m_layout->DENSITY + p)].value() / nu;
    }
  }
  for (int32_t r = 0; r < r0; ++r) record.diagonalValues[at(r)] = 1.0;
  if (at(r0) < record.diagonalValues.size()) record.diagonalValues[at(r0)] = e;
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
  for (int32_t i = 0; i < n; ++i) value += firstColumnSum(handler->nodeDiagonalBlock(i));
  const int32_t entries = m_itemGraph != nullptr ? m_itemGraph->nonZeroCount() : 0;
  for (int32_t k = 0; k < entries; ++k) value += firstColumnSum(handler->nodeOffDiagonalBlock(k));
  record.diagonalBlockValue = value;
}

}  // namespace kova
