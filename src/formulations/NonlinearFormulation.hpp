#pragma once
// Base of the nonlinear formulations: for the reservoir block of one
// simulation block it decides the primary unknowns of each cell and phase
// status, computes cell properties from them, assembles the cell and
// connection terms of the residual on AD values and updates and chops the
// unknowns after each Newton step.
//
// The constructor of the base sets the run-wide counts of the layout
// (unknownsPerCell, statusCount); each concrete constructor then sets
// updateStride, fills the phase status table (buildStatusSubsets and
// buildVariableMap, called directly) and sets `name`.
//
// The formulation receives the run-wide objects by reference
// (FormulationInputs) and keeps its scratch AD values in members: one object
// is used from one thread, one cell or connection at a time.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/Timer.hpp"
#include "formulations/ReservoirView.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"
#include "tanglo/ADScalar.hpp"
#include "tanglo/LocalScalar.hpp"

namespace kova {

class CellFlashState;
struct TwoPointStencil;
class FluidModel;
class SimulationData;
struct TrustRegionCellData;

// A cell's property vector (AD values laid out by the CellPropertyLayout).
using CellState = std::span<tanglo::ADScalar>;
using ConstCellState = std::span<const tanglo::ADScalar>;
// A cell's plain values (previous time step or previous iterate), same layout.
using CellValues = std::span<const double>;
// A connection flux in the dense two-cell form: the derivatives by the
// variables of the connection's two cells, up to six (five, three, two) per
// cell.
using LocalFlux = tanglo::LocalScalar<12>;
using MediumLocalFlux = tanglo::LocalScalar<10>;
using NarrowLocalFlux = tanglo::LocalScalar<6>;
using PairLocalFlux = tanglo::LocalScalar<4>;
// A cell's residual rows (updateStride of them) and their plain row values.
using ResidualRows = std::span<tanglo::ADScalar>;
using RowValues = std::span<double>;

// Run-wide objects a formulation reads and writes.
struct FormulationInputs {
  // The run's settings (thermal, fluid type, DIFFUSE table, geomechanics
  // switches, rock law).
  SimulationData& simulation;
  CellPropertyLayout& layout;
  PhaseStatusTable& phaseStatus;
};

class NonlinearFormulation {
 public:
  NonlinearFormulation(const NonlinearFormulation&) = delete;
  NonlinearFormulation& operator=(const NonlinearFormulation&) = delete;
  virtual ~NonlinearFormulation();

  // ---- virtual operations, in slot order ----
  // Closure relations after a Newton update; nothing in the base.
  virtual void computeClosure(CellState state, std::int32_t status);
  // New phase status of the cell (status -1 on return: none could be
  // defined); returns the flash work done.
  virtual double updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                                   FluidModel& fluid, bool force) = 0;
  virtual void setPhaseVariablesFromFlash(CellState state, CellFlashState& flash, std::int32_t cell,
                                          std::int32_t& status, FluidModel& fluid) = 0;
  // Cell properties from the unknowns, after the pore volume is set.
  virtual void computeProperties(CellState state, std::int32_t cell, const tanglo::ADScalar& bulkVolume,
                                 std::int32_t status, FluidModel& fluid) = 0;
  // Status from np phase fractions (renormalised in place): computePhaseStatus.
  virtual std::int32_t statusFromFractions(std::span<tanglo::ADScalar> fractions);
  // Newton step limits: oldState holds the values before the update.
  virtual void chopAppleyard(CellState newState, CellValues oldState, std::int32_t status) = 0;
  virtual void chopTrustRegion(CellState newState, CellValues oldState, std::int32_t status,
                               TrustRegionCellData* trustRegion);
  // Negative: the state is not valid (the update fails).
  virtual std::int32_t checkVariables(CellState state) = 0;
  // The same three steps of a Newton update of one cell on plain values:
  // computeClosure, chopAppleyard when appleyard is set, then checkVariables,
  // with the AD form's arithmetic (the same values bit for bit). Returns
  // false, with nothing done, where the formulation has no value form (the
  // caller takes the AD form); else true with checkVariables' result in
  // check. A formulation that overrides one of the three overrides this too.
  virtual bool limitUpdateValues(std::span<double> trial, CellValues old, std::int32_t status, bool appleyard,
                                 std::int32_t& check);
  // The value form of updatePhaseStatus for a cell that needs no stability
  // test (no flash work), asked only where limitUpdateValues applies:
  // false, with nothing done, where the AD form has to run.
  virtual bool updatePhaseStatusValues(std::span<double> state, std::int32_t& status);
  virtual void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status,
                                      RowValues accumulationValues, std::int32_t cell, CellValues oldValues) = 0;
  // Forwards to the fluid model's phase-status decision.
  virtual void setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                                  FluidModel& fluid);
  // Unknowns of extra item (connection) extraItem at the initial state; nothing
  // in the base.
  virtual void updateConnectionUnknowns(ReservoirView& reservoir, std::int32_t extraItem);
  // Called before the connection's flux when one of its cells changed its
  // phase status in the last Newton update (the connection's unknowns were
  // linearised for the phases it had): nothing in the base.
  virtual void restartConnectionUnknowns(ReservoirView& reservoir, std::int32_t extraItem);
  // table: statusCount x propertyCount entries, -1 on entry; entry (status,
  // property) becomes the number of that property's unknown in the cell.
  virtual void fillIndicatorTable(std::span<std::int32_t> table) = 0;
  // Indicator of the extra items (extraItemWidth columns per status); returns
  // the number of their statuses.
  virtual std::int32_t connectionIndicator(std::vector<std::int32_t>& indicator);
  // Accumulation rows (old minus new amounts) and their plain values.
  virtual void computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                                   CellValues oldValues);
  virtual void computeReactionTerms(ResidualRows rows, RowValues accumulationValues, std::int32_t cell,
                                    CellState state, CellValues oldValues, std::int32_t status);
  // Amounts of each component (and energy) entering the connection's first
  // cell from its second during dt: unknownsPerCell rows of flux, overwritten.
  virtual void computeConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                                     std::int32_t connection, double dt, ResidualRows residual, RowValues values);
  // Adds a well perforation's sources to the perforated cell's residual rows
  // (cellRows: the cell's block of the residual, first row at index 0;
  // sources: componentRateWidth rates, components then energy when thermal,
  // moles or energy per day, positive into the well): row map[k] loses
  // sources[k] x dt for each k whose row the cell has. A formulation with
  // fewer rows than sources overrides it so that no source is lost.
  virtual void addWellSources(std::span<tanglo::ADScalar> cellRows, std::span<const tanglo::ADScalar> sources,
                              double dt) const;
  // ---- the dense two-cell form of computeConnectionFlux ----
  // Per cell, dense copies of what the flux reads of it: per phase the mass
  // density, the phase pressure (PRES - PC), the mobility, the molar density
  // and the composition, each a value and `width` derivatives by the cell's
  // own variables (first, first + count). localCellEntryCount: how many per
  // cell (0: the dense form does not apply to this run: thermal, coupled
  // geomechanics). gatherLocalCellValues fills one cell's entries x (1 +
  // width) doubles; false when one of them differentiates by a variable of
  // another cell (its connections then take computeConnectionFlux).
  std::int32_t localCellEntryCount() const;
  bool gatherLocalCellValues(std::span<const tanglo::ADScalar> row, std::uint64_t first, std::uint64_t count,
                             std::int32_t width, std::span<double> out) const;
  // Asks the memory for the derivatives gatherLocalCellValues will read of
  // row (a pass over the cells calls it a few cells ahead).
  void prefetchLocalCellValues(std::span<const tanglo::ADScalar> row) const;
  // The flux of computeConnectionFlux for a connection with a compact
  // two-point form (stencil; gravity: the value of its gravity term, a
  // constant) from the gathered entries of its two cells (first, second,
  // `width` derivatives each), derivatives by the first cell's variables in
  // slots 0 .. N/2, by the second's in N/2 .. N (N: 12, 10, 6 or 4). Returns false,
  // with flux unspecified, where the form does not apply (width above N/2,
  // localCellEntryCount 0); the caller then takes computeConnectionFlux.
  // Values equal computeConnectionFlux's bit for bit, derivatives up to
  // round-off.
  template <int N>
  bool computeLocalConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::LocalScalar<N>> flux,
                                  const TwoPointStencil& stencil, double gravity, double dt,
                                  std::span<const double> first, std::span<const double> second,
                                  std::int32_t width);
  // Whether the dense form above computes this formulation's flux: a
  // formulation that overrides computeConnectionFlux overrides this to false.
  virtual bool hasLocalConnectionFlux() const { return true; }
  // Around a pass of computeConnectionFlux over many connections: the phase
  // pressures (pressure minus capillary pressure) of every cell are formed
  // once instead of once per connection side; the properties must not change
  // in between. Without them every connection forms its own.
  void beginConnectionFluxes(const ReservoirView& reservoir);
  void endConnectionFluxes() { m_phasePressuresReady = false; }
  // Molecular diffusion across the connection (DIFFUSE), same sign convention.
  virtual void computeDiffusionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                                    std::int32_t connection, double dt);
  // ENERGY_TOT of the cell: rock heat plus the internal energy of the phases.
  virtual void computeEnergyTerms(CellState state, const tanglo::ADScalar& bulkVolume,
                                  std::span<const std::int32_t> phases);
  virtual void buildStatusSubsets();
  virtual void buildVariableMap();
  // Property position of the unknown the sequential change measure watches.
  virtual std::int32_t sequentialUnknown();
  // Unknowns per extra item (connection).
  virtual std::int32_t connectionUnknownCount();
  virtual void computePoreVolumeFromSolids(CellState state, std::int32_t cell);
  virtual void updatePorosityFromSolids(CellState state, std::int32_t cell);
  // Permeability [mD] along direction 0-2 that the solids gave the cell at
  // its last porosity update; 0 when they gave none.
  virtual double solidPermeability(std::int32_t, std::int32_t) const { return 0.0; }
  // The tick counter of the reaction terms (reactive formulations; nullptr
  // otherwise), for the run statistics.
  virtual TimerTicks* reactionTimer() { return nullptr; }
  // Before the first iteration of every Newton solve of a step.
  virtual void startNewtonSolve() {}
  // When a Newton solve converges: a cell whose phase status the formulation
  // held without a stability test is tested now; false when that changed its
  // status (the solve goes on). Default: nothing held.
  virtual bool confirmPhaseStatus(CellState, CellFlashState&, std::int32_t, std::int32_t&, FluidModel&) {
    return true;
  }

  // ---- helpers on the run-wide tables ----
  std::span<const std::int32_t> statusPhases(std::int32_t status) const;
  std::span<const std::int32_t> statusMembers(std::int32_t status) const;
  std::span<const std::int32_t> primaryVariableMap() const;
  // The run's thermal setting, read from the simulation data.
  bool isThermalRun() const;
  // Geomechanics coupled (fully or as a sequential block).
  bool isGeomechanicsCoupled() const;
  // The mechanics' permeability factor of the flow between cells a and b
  // when the view carries mechanics solved with the flow, else null (the
  // flux is the plain one). The value lives in the formulation's scratch.
  // Factor of a connection's potential from the coupled mechanics: the
  // fracture transmissibility over the connection's own (first stencil
  // coefficient) when the mechanics give one, else the permeability factor
  // of its two cells; null without mechanics.
  const tanglo::ADScalar* mechanicsFlowFactor(const ReservoirView& reservoir, std::int32_t connection);

  const CellPropertyLayout& layout() const { return m_layout; }

  bool dampingActive = false;
  double dampingFactor = 1.0;
  bool thermal = false;
  std::string name;

 protected:
  // Sets unknownsPerCell and statusCount (see the class comment).
  explicit NonlinearFormulation(const FormulationInputs& inputs);

  SimulationData& m_simulation;
  CellPropertyLayout& m_layout;
  PhaseStatusTable& m_phaseStatus;

 private:
  // Scratch of the flux operations, kept between calls.
  tanglo::ADScalar m_mechanicsFactor, m_fractureTransmissibility;
  tanglo::ADScalar m_potential, m_phaseFlux, m_conduction, m_phasePressure, m_stencilSum, m_product;
  std::vector<double> m_gravityRecord;  // one value per phase
  // Per cell and phase, PRES - PC_p, valid between beginConnectionFluxes and
  // endConnectionFluxes.
  std::vector<tanglo::ADScalar> m_phasePressures;
  bool m_phasePressuresReady = false;
};

}  // namespace kova
