#pragma once
// The RESERVOIR equation block: the part of the global vector of unknowns
// that belongs to the grid cells (items) and to the connections between them
// (extra items). It holds the grid's per-cell geometry arrays and connection
// list, the pore-volume law, the phase presence per status, the iteration
// lists, one CellFlashState per cell and the gravity term of every
// connection; it sets up the initial state, evaluates cell properties,
// assembles cell terms and fluxes through the formulation, applies the Newton
// update and reports the largest changes and the throughput of a step.
//
// Numbering: cells are the active cells of the processed grid, 0 ..
// numItems-1 (pseudo-well cells included), the numbering of GridData's
// per-cell arrays and connection records after grid processing. The
// PSEUDOWELLS records name full-grid cells; they are turned into active
// cells through GridData::cellMap.
//
// The block receives what it works with (ReservoirInputs) from whoever
// builds it: the model-assembly layer or a test. The state table is level 0
// of the unknowns (one row of layout.propertyCount AD values per cell), the
// previous-time-level table level 0 of a snapshot of it.
//
//   ReservoirBlock block(unknowns, stepStart, formulation, fluid, inputs);
//   block.bindItemStatus(statuses);   // the status storage of the numbering
//   block.setup();
//   block.initializeState();
//   ... per Newton iteration: assembleCellTerms, assembleFluxes,
//       updateVariables, computeAllCellProperties
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "fluids/CellFlashState.hpp"
#include "formulations/ConnectionFlux.hpp"
#include "formulations/ReservoirView.hpp"
#include "reservoir/FluxRowAccumulator.hpp"
#include "reservoir/EquationBlock.hpp"
#include "reservoir/TrustRegion.hpp"
#include "tables/PorosityModel.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class FluidData;
class ReactionData;
class GridGeometryInput;
class FluidModel;
class GridData;
class NonlinearFormulation;
class SolverControl;
class WellModelParameters;
struct StatisticsCounters;

// One cell's property row (as the fluid model names it).
using CellRow = std::span<tanglo::ADScalar>;

// An entry of an iteration list: connection index and ownership (-1: only
// the first cell's rows take the flux, +1: only the second's, 0: both).
struct OwnedConnection {
  std::int32_t connection = 0;
  std::int32_t owner = 0;
};

struct ReservoirInputs {
  GridData& grid;  // the simulation-wide grid after processing
  const FluidData& fluid;
  const WellModelParameters& wellModel;  // the PSEUDOWELLS records
  const SolverControl& control;
  CellPropertyLayout& layout;
  StatisticsCounters& statistics;
  // Mechanics side of the porosity law when the run couples geomechanics
  // (WITHGEOMECHANICS or a mechanics block among the sequential ones).
  const PorosityMechanicsLink* mechanics = nullptr;
  // The mechanics equations of a run that solves them with the flow
  // (WITHGEOMECHANICS): the porosity law of b_f > 0 cells evaluates them.
  CoupledMechanics* mechanicsEvaluator = nullptr;
  // Reaction data of the run; with its porosityFromSolids switch the block
  // prepares the Kozeny-Carman factors and updates porosity and
  // permeabilities from the solids in every cell it evaluates.
  ReactionData* reactions = nullptr;
  // Permeabilities of the full grid (read by the Kozeny-Carman preparation,
  // written by the reaction formulation's porosity update) and the full-grid
  // number of each active cell (empty: the same numbers).
  GridGeometryInput* geometry = nullptr;
  std::span<const std::int32_t> activeCells{};
};

class ReservoirBlock : public EquationBlock {
 public:
  // trustRegion: present only under NONLINEAR TRUSTREGION (the block owns it).
  ReservoirBlock(tanglo::ADLevelSet& state, tanglo::StateSnapshot& oldState, NonlinearFormulation& formulation,
                 FluidModel& fluidModel, const ReservoirInputs& inputs,
                 std::unique_ptr<TrustRegion> trustRegion = nullptr);
  ~ReservoirBlock() override;

  // The status storage of the numbering of unknowns (one per cell): the
  // statuses the Newton update writes and the renumbering reads.
  void bindItemStatus(std::span<std::int32_t> statuses);
  // Binds the grid data and builds what depends on it; again on a rebuild
  // (the flash states are kept).
  void setup();
  // Repeated-connection warnings, the item graph and the stencil statistics.
  void checkConnections();
  // Frees the geometric coefficient lists of the records when the run reads
  // none (no conduction equation, no diffusion); otherwise leaves them.
  void releaseUnreadGeometricCoefficients(std::vector<InputConnection>& connections) const;
  // With the reactions' porosity update: the pore volume at the input
  // pressure of every cell as the starting solid-volume entry, no reference
  // solid volume yet, and the Kozeny-Carman factors k (1 - phi0)^2 / phi0^3.
  void prepareKozenyCarman();
  // With the porosity update from solids: the block's own copy of the
  // connections (the grid's stay the deck's, so the next run starts from
  // them) and, per cell, its Cartesian two-point connections.
  void prepareSolidPermeabilityConnections();
  // The connections of the cell again from the deck's coefficients, scaled
  // by T(k) / T(k_deck) with the permeabilities the solids give both cells
  // now (a cell without one keeps the deck's).
  void rescaleSolidConnections(std::int32_t cell);
  // The coefficients the fluxes read (the block's copy when the solids
  // change the permeabilities).
  std::span<const InputConnection> connections() const { return m_connections; }
  // Sum of VOLUME over the cells (0 for none).
  double totalBulkVolume() const;

  // ---- cell properties and initial state ----
  // Pore volume, formulation properties, capillary-pressure coefficients.
  void computeCellProperties(CellRow props, std::int32_t cell);
  // Cells 0 .. n-1; mobilities for those at full implicitness (all of them
  // when levels is empty).
  void computeCellPropertiesRange(std::span<const std::int32_t> levels, std::int32_t n);
  void computeAllCellProperties(std::span<const std::int32_t> levels = {});
  // One cell's properties and mobilities again from its unknowns (after a
  // change of a single cell's state).
  void recomputeCell(std::int32_t cell);
  // Mobilities of the cells whose level is below full implicitness.
  void refreshCellsBelowFullImplicit(std::span<const std::int32_t> levels);
  // Marks the PSEUDOWELLS cells (one bit per cell) and gives each the
  // record's pressure, temperature and composition and a volume of 1e6
  // times the volume of the other cells. Marking again changes nothing.
  void markPseudoWellCells(std::vector<bool>& marked);
  // Initial state of every cell (hydrostatic with EQUIL) and connection.
  void initializeState();
  // Phase states again after a restart has loaded the unknowns.
  void refreshPhaseStates();
  // The formulation's final test of the phase statuses it held during a
  // converged Newton solve (NonlinearFormulation::confirmPhaseStatus);
  // false when a status changed.
  bool confirmPhaseStatuses();
  // A copy of what initializeState() has just set up (the cells' rows and
  // statuses, the connections' unknowns, the flash states), and that state
  // put back from it, the same values and derivatives, without the flash
  // and property evaluations: for loads of stored states, each of which
  // starts from the initial state. restoreInitialState() changes nothing and
  // answers false without a copy of the present sizes, or under the
  // trust-region update (whose set-up reads the evaluated properties).
  void keepInitialState();
  bool restoreInitialState();
  // The largest changes of the last update as a restart record stored them
  // (the temperature change is not stored and becomes 0).
  void restoreMaxChanges(double pressure, double saturation, double composition);

  // ---- Newton update and largest changes ----
  std::int32_t updateVariables(std::span<const double> increment) override;
  void reportMaxChanges();

  // ---- assembly ----
  // residual: the block's rows (numItems x valuesPerItem AD values, then the
  // connections'); accumulation: their plain values.
  void assembleCellTerms(std::span<tanglo::ADScalar> residual, std::span<double> accumulation);
  void assembleFluxes(std::span<tanglo::ADScalar> residual, std::span<double> accumulation, double dt);
  // A connection with unknowns next to a cell whose phase status the last
  // Newton update changed: the formulation restarts its unknowns from the
  // new state (their linearisation knew the old phases only).
  void restartConnectionUnknowns(std::int32_t connection);
  // The dense two-cell pass of assembleFluxes (on by default); off, every
  // connection takes the AD form (a reference for checks and benchmarks).
  void setDenseFluxes(bool on) { m_denseFluxes = on; }
  // On, the next assembleFluxes leaves the derivative sums of its dense pass
  // out of the AD rows, pending in pendingFluxSums() for the block matrix
  // fill (which adds and zeroes them); mergePendingFluxSums puts them into
  // the rows instead. Off (the default), assembleFluxes merges them itself.
  void deferFluxSums(bool on) { m_deferFluxSums = on; }
  CellRowSums* pendingFluxSums();
  void mergePendingFluxSums(std::span<tanglo::ADScalar> residual);
  void addConnectionFlux(std::span<const tanglo::ADScalar> flux, std::int32_t connection,
                         std::span<tanglo::ADScalar> residual, bool addToFirst, bool subtractFromSecond);
  // The equilibrium-reaction transform when the run has equilibrium reactions.
  void applyReactionTransform(std::span<tanglo::ADScalar> residual, std::span<double> accumulation);
  // The Equilibrium Rate Annihilation transform of every reacting cell: its
  // species (and solid) rows become the ERA matrix of its status times those
  // rows, followed by the relations of the equilibrium reactions in place.
  void transformReactionResiduals(std::span<tanglo::ADScalar> residual, std::span<double> accumulation);
  // Also tells the flux pass that the connections changed (see below).
  void computeGravityTerms(std::span<const OwnedConnection> list);
  // The connections' coefficients or multipliers (or their gravity terms)
  // changed: the next flux pass rebuilds the compact two-point forms it
  // otherwise keeps from pass to pass. Whoever writes the connections the
  // block reads calls it, directly or through computeGravityTerms (as the
  // optimization's replays and property controls do); set-up and the
  // solids' rescaling call it themselves.
  void connectionsChanged() { m_stencilsCurrent = false; }

  // ---- throughput of a converged step ----
  // values: valuesPerCell doubles per cell (at least 2 (nc + np)): component
  // amounts in, phase volumes in, component amounts out, phase volumes out.
  void computeThroughput(std::span<double> values, std::int32_t valuesPerCell, double dt);
  // Total volume flux of every connection [m3/day, reservoir conditions]
  // from its first cell to its second at the current properties: the sum
  // over phases of the upstream mobility times the phase potential, as the
  // flux assembly forms them. flux holds one value per connection.
  void computeConnectionFluxes(std::span<double> flux);

  // ---- read access ----
  CellRow row(std::int32_t cell);
  std::span<const double> oldRow(std::int32_t cell) const;
  std::span<const std::int32_t> cellList() const { return m_cellLists.empty() ? std::span<const std::int32_t>() : m_cellLists[0]; }
  std::span<const OwnedConnection> connectionList() const {
    return m_connectionLists.empty() ? std::span<const OwnedConnection>() : m_connectionLists[0];
  }
  std::span<const tanglo::ADScalar> gravityTerms() const { return m_gravityTerms; }
  bool phasePresent(std::int32_t status, std::int32_t phase) const;
  const std::vector<CellFlashState>& flashStates() const { return m_flashStates; }
  // The flash states (K-values, stability records) at the start of a step,
  // and back to them for a retry of the step.
  void saveStepStartFlashStates() { m_stepStartFlashStates = m_flashStates; }
  void restoreStepStartFlashStates() {
    if (m_stepStartFlashStates.size() == m_flashStates.size()) m_flashStates = m_stepStartFlashStates;
  }
  const PorosityModel& porosityModel() const { return *m_porosityModel; }
  double maxPressureChange() const { return m_maxPressureChange; }
  double maxTemperatureChange() const { return m_maxTemperatureChange; }
  double maxSaturationChange() const { return m_maxSaturationChange; }
  double maxCompositionChange() const { return m_maxCompositionChange; }
  double minNgSum() const { return m_minNgSum; }
  double maxNgSum() const { return m_maxNgSum; }
  std::int32_t maxStencil() const { return m_maxStencil; }
  double averageStencil() const { return m_averageStencil; }
  // The view the formulation's flux operations read (refreshed on each call).
  ReservoirView& view();

 private:
  void refreshCounts_();
  double inputPressure_(std::int32_t cell) const;
  // Hydrostatic initial pressures from the datum and the contacts the
  // saturations show, on the last evaluated properties; writes PRES of every
  // cell that is not held and returns the largest change.
  double equilibratePressures_(const std::vector<bool>& held, const std::vector<std::vector<std::int32_t>>& neighbours);
  // The phase that carries the pressure of a cell: of the phases present the
  // most mobile one, or when none moves the one of largest saturation.
  std::int32_t pressurePhase_(std::int32_t cell);

  std::unique_ptr<TrustRegion> m_trustRegion;
  std::vector<std::uint8_t> m_phasePresent;  // status x np + phase
  double m_maxPressureChange = 0.0;
  double m_maxTemperatureChange = 0.0;
  double m_maxSaturationChange = 0.0;
  double m_maxCompositionChange = 0.0;
  std::span<const InputConnection> m_connections;
  std::vector<InputConnection> m_solidConnections;  // the copy the solids rescale
  std::vector<std::int32_t> m_cellConnectionStart;  // CSR: cell -> its rescaled connections
  std::vector<std::int32_t> m_cellConnections;
  std::span<const double> m_bulkVolume;
  std::span<const double> m_porosity;
  std::span<const double> m_depth;
  std::vector<tanglo::ADScalar> m_gravityTerms;
  double m_gravity = 0.0000980665;
  std::unique_ptr<PorosityModel> m_porosityModel;
  double m_maxNgSum = 0.0;
  double m_minNgSum = 0.0;
  std::vector<std::vector<std::int32_t>> m_cellLists;
  std::vector<std::vector<OwnedConnection>> m_connectionLists;
  std::vector<CellFlashState> m_flashStates;
  std::vector<CellFlashState> m_stepStartFlashStates;
  // The copy keepInitialState() takes.
  // Values and gradients packed into three flat arrays (one allocation
  // each, gradients at their size, not their capacity): an eighth of the
  // memory of a vector of AD values on the million-cell deck.
  struct PackedADValues {
    std::vector<double> values;
    std::vector<std::size_t> gradientEnds;  // one past value i's last entry
    std::vector<tanglo::DerivativeEntry> entries;
    void pack(std::span<const tanglo::ADScalar> from);
    // Writes the values and gradients back into `to` (of size()).
    void unpack(std::span<tanglo::ADScalar> to) const;
    std::size_t size() const { return values.size(); }
  };
  struct InitialStateCopy {
    PackedADValues cells;        // numItems x propertyCount
    PackedADValues connections;  // connectionRowCount x level-1 width
    std::vector<std::int32_t> statuses;
    std::vector<CellFlashState> flash;
    bool valid = false;
  };
  InitialStateCopy m_initialCopy;
  bool m_jFunctionOn = false;

  NonlinearFormulation& m_formulationRef;
  FluidModel& m_fluidModel;
  ReservoirInputs m_inputs;
  std::int32_t m_maxStencil = 1;
  double m_averageStencil = 1.0;
  ReservoirView m_view;
  // Scratch of the Newton update and the flux assembly, sized once.
  std::vector<tanglo::ADScalar> m_trial;
  std::vector<double> m_trialValues;  // the value form of m_trial
  // Scratch of the reaction transform: one cell's saved rows and row values.
  std::vector<tanglo::ADScalar> m_reactionRows;
  std::vector<double> m_reactionValues;
  std::vector<double> m_current;
  // Per cell: its phase status changed in the last Newton update (the
  // connections around it restart their unknowns before their next flux).
  std::vector<std::uint8_t> m_statusChanged;
  std::vector<tanglo::ADScalar> m_flux;
  // The two-cell dense path of the flux assembly: one connection's flux, the
  // variable count of every cell, the gathered rows of the cells (and whether
  // each could be gathered) and the row sums.
  std::vector<tanglo::LocalScalar<12>> m_localFlux;
  std::vector<tanglo::LocalScalar<10>> m_mediumFlux;
  std::vector<tanglo::LocalScalar<6>> m_narrowFlux;
  std::vector<tanglo::LocalScalar<4>> m_pairFlux;
  std::vector<std::uint64_t> m_variableCounts;
  std::vector<double> m_localCells;
  // The compact per-cell values the throughput of a converged step reads.
  std::vector<double> m_throughputCells;
  std::vector<std::uint8_t> m_localCellUsable;
  // Per list entry its compact two-point form and gravity term (when usable).
  struct StencilEntry : TwoPointStencil {
    double gravity = 0.0;
  };
  std::vector<StencilEntry> m_stencils;
  // Whether m_stencils hold the connections as they stand (built by a dense
  // flux pass, dropped by connectionsChanged).
  bool m_stencilsCurrent = false;
  bool m_denseFluxes = true;
  bool m_deferFluxSums = false;
  CellRowSums* m_pendingFluxSums = nullptr;  // set while the last pass left its sums pending
  std::vector<std::uint8_t> m_stencilUsable;
  FluxRowAccumulator m_fluxRows;
};

}  // namespace kova
