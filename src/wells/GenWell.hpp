#pragma once
// Multisegment (general) well: the wellbore is a graph of nodes, one per
// segment record, joined by connections, one per node pair of the segment
// data. Every node carries the variables and equations of a reservoir cell of
// the run's formulation; every connection carries one unknown, its rate QM,
// and one equation: the momentum equation between two nodes, or the well's
// control equation for the one connection with an end outside the well. The
// pressure of node 0 is the well's bottom-hole pressure.
//
// Block layout: the items are the nodes (updateStride values, unknownsPerCell
// unknowns each), the extra items the connections (one unknown each); node
// rows come first, then one row per connection in connection order.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "input/WellSpecification.hpp"
#include "wells/SegmentConnection.hpp"
#include "wells/SegmentNode.hpp"
#include "wells/Well.hpp"

namespace kova {

class DriftFluxConnection;

class GenWell : public Well {
 public:
  // segmentData is the well specification whose segment fields (isMultisegment
  // to segmentConnections) are taken; the well keeps its own copies.
  // perforationSegments: the node of every perforation.
  GenWell(const std::string& name, int32_t wellType, const std::vector<int32_t>& cells,
          const std::vector<double>& depths, const std::vector<tanglo::ADScalar>& wellIndices,
          const std::vector<WellControl>& controls, const WellSpecification& segmentData,
          const std::vector<int32_t>& perforationSegments);
  ~GenWell() override;

  // Every node carries a reservoir cell's unknowns and values.
  void adoptNodeLayout(int32_t unknownsPerNode, int32_t variablesPerNode) override;
  void setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state, tanglo::StateSnapshot* oldState,
             NonlinearFormulation* formulation, const FluidModel& fluid, const WellRunContext& context,
             bool keepState) override;
  std::int32_t updateVariables(std::span<const double> increment) override;
  void assembleWellEquations() override;
  void assembleControlEquation(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                               std::span<const std::int32_t> levels) override;
  void reservoirVolumeRate(tanglo::ADScalar& sum) override;
  tanglo::ADScalar& bhpValue() override;
  const tanglo::ADScalar& bhpValueAD() const override;
  double perforationPressureDifference(int32_t i) const override;
  void report(double time) override;
  // Under a BHP control (or a rate control whose phase does not flow) the
  // record holds the BHP row alone; otherwise node rows weigh 1, the control
  // row its phase's molar share, and the couplings come from the handler.
  void fillJacobianRecord(WellJacobianRecord& record, const MLSBHandler* handler) const override;

  // ---- set-up steps ----
  // Refuses (status 1, naming the well) a segment graph whose connection
  // ends lie outside the node range, that has a connection with both ends
  // outside, that does not hold exactly one connection to the outside (the
  // control row), or whose nodes are not all joined to each other; and a
  // perforation whose node is out of range.
  void checkSegmentGraph() const;
  // Head offsets and per-node perforation lists, then the node and
  // connection graphs.
  void setupGeometry(double gravity);
  // Node graph (node pairs joined by a connection, both ways), the
  // node-connection coupling lists and, under HFA, the reservoir-connection
  // coupling lists.
  void buildSparsity();
  // One row per connection, no entries.
  void buildConnectionSparsity();

  // max(stored surface oil density, 700) / 1000.
  double oilSpecificGravity() const { return std::max(m_surfaceOilDensity, 700.0) / 1000.0; }

  int32_t nodeCount() const { return numItems(); }
  int32_t connectionCount() const { return numExtraItems(); }
  // The connection with an end outside the well (set by checkSegmentGraph).
  int32_t outsideConnection() const { return m_outsideConnection; }
  double headOffset(int32_t perforation) const { return m_headOffsets[at(perforation)]; }

  // Coupling lists of the block (filled by buildSparsity): node-connection
  // pairs and, under HFA, perforated cell-connection pairs.
  const std::vector<int32_t>& couplingNodes() const { return m_markedItems; }
  const std::vector<int32_t>& couplingConnections() const { return m_markedValues; }
  const std::vector<int32_t>& reservoirCouplingCells() const { return m_markedCells; }
  const std::vector<int32_t>& reservoirCouplingConnections() const { return m_markedCellValues; }

  int32_t segmentFlowModel = 0;
  int32_t segmentAccumulation = 1;
  int32_t pressureTerms = 0;
  int32_t frictionTerm = 0;
  std::vector<SegmentSpec> segments;
  std::vector<std::pair<int32_t, int32_t>> segmentConnections;
  std::vector<int32_t> perforationSegments;

  // ---- what the nodes and connections read of their well (bound by setup) ----
  std::vector<std::unique_ptr<SegmentNode>> nodes;
  std::vector<std::unique_ptr<SegmentConnection>> connections;
  // Per node the perforations whose node it is, in perforation order.
  std::vector<std::vector<int32_t>> nodePerforations;
  // Per node its property vector in the current state storage and its plain
  // values at the start of the step; per connection its rate record.
  std::vector<std::span<tanglo::ADScalar>> nodeRows;
  std::vector<std::span<const double>> nodePreviousValues;
  std::vector<std::span<tanglo::ADScalar>> connectionRecords;
  // The row of an outside connection end, node initialisation and the
  // update's work row (propertyCount entries).
  std::vector<tanglo::ADScalar> boundaryRow;
  // Gravity constant of the fluid data (bar per kg/m3 per m).
  double gravity = 0.0;
  NonlinearFormulation* formulation() const { return m_formulation; }
  // Flash memory k: node k, the boundary fluid (node count), the mixture (node count + 1).
  CellFlashState& flashState(int32_t k) { return m_wellState.flashStates[static_cast<std::size_t>(k)]; }
  // The property row of reservoir cell c in the current state.
  std::span<tanglo::ADScalar> reservoirRow(int32_t c) const { return cellRow(c); }
  // The status the state storage holds for level-0 item `item`.
  int32_t storedStatus(int32_t item) const { return m_state->levels[0].statuses[static_cast<std::size_t>(item)]; }

 protected:
  // Record: the BHP, every node's temperature, composition and mixture
  // density, the surface oil density and every connection rate.
  void writeStateRecord(WellState& state) override;
  void applyStateRecord(const WellState& state) override;

 private:
  static std::size_t at(int32_t k) { return static_cast<std::size_t>(k); }
  // Adds node m and connection j to the coupling lists (and, under HFA, the
  // cells perforated at m).
  void addNodeCouplings(int32_t m, int32_t j);

  tanglo::ADScalar m_ownBhp;  // before set-up
  // Binds the node rows, previous values and connection records to the
  // well's items of the state storages.
  void bindStorage();
  // Initial node states from the perforated cells (set-up).
  void initializeNodes();
  // Perforation rates from the cell and node rows (set-up and assembly).
  void computePerforationFlows();
  // Initial connection rates: the perforation inflow walked through the graph.
  void initializeConnectionRates();

  // Hands the stored surface oil density to the drift-flux connections.
  void refreshDriftFluxData();

  // Share of perforation i's cell in its node's heat exchange: its pore
  // volume over that of all the node's perforated cells (1 for a node with
  // one perforation), the weights of the node's reference temperature.
  void heatExchangeShare(int32_t i, tanglo::ADScalar& share) const;

  std::vector<DriftFluxConnection*> m_driftFlux;  // the connections that slip (owned by connections)
  std::vector<double> m_headOffsets;
  tanglo::ADScalar m_producedRate, m_dp, m_sum, m_work;
  double m_surfaceOilDensity = 700.0;
  int32_t m_outsideConnection = -1;
};

}  // namespace kova
