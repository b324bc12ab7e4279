#pragma once
// Base of the two well models (StdWell, GenWell). A well is an equation block
// of the global system: its items are the well's nodes (one for a standard
// well), its extra items its connections (none for a standard well). It owns
// an ordered control list (the deck's control, its swapped pair when the
// control carries a constraint, and a trailing shut control), one of which is
// active, and its perforations into reservoir cells.
//
// What both models share lives here: perforation inflow with the
// inverse-flow rule, the linearised rate model (total molar rate and
// reservoir volume rate as slope x BHP + intercept) that control selection
// uses, the control row, the control-list walk with its switch counter,
// economic limits, the constraint check after convergence, the switch
// report, the per-well file and the base part of the saved state. The state
// a well carries from one iteration or step to the next is one value
// (WellState); its blocks of the linear system live apart (WellLinearBlock).
//
// Rate convention: production positive, injection negative.
//
// Facilities drives a well, once per run: setup; per Newton iteration:
// selectControl, assembleWellEquations, assembleControlEquation (and
// assembleHeaterTerms when the heater is on), updateVariables; after
// convergence checkConstraint; after a step report and saveState; after a
// failed update or a cut step setState with the saved copy.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fluids/CellFlashState.hpp"
#include "input/PhaseIndices.hpp"
#include "input/WellSpecification.hpp"
#include "reservoir/EquationBlock.hpp"
#include "tanglo/ADScalar.hpp"
#include "wells/WellControl.hpp"
#include "wells/WellJacobianRecord.hpp"
#include "wells/WellState.hpp"

namespace kova {

class FluidData;
class FluidModel;
class MLSBHandler;
class NonlinearFormulation;
class OutputSettings;
class SimulationData;
struct CellPropertyLayout;

// Well models: their names appear in the per-well file names.
enum WellKind : int32_t { WellKindStd = 0, WellKindGen = 1 };
// "StdWell", "GenWell"; "Well" for any other value.
const char* wellKindName(int32_t kind);

// The run-wide objects a well reads, handed to its set-up and kept by
// reference for the run.
struct WellRunContext {
  const SimulationData& data;        // permeability multipliers, active cells, well-rate convention
  const FluidData& fluid;            // gravity, standard conditions, flash-memory start value
  const CellPropertyLayout& layout;  // the cell property layout of every node row
  const OutputSettings& output;      // per-well files
  PhaseIndexSet phases;              // gas, oil and water phase numbers (-1: absent)
};

class Well : public CoupledEquationBlock {
 public:
  // spec: the well's specification (inverse-flow permission, economic
  // limits, injection stream); the well keeps its own copies of everything.
  Well(std::string name, int32_t wellType, int32_t kind, int32_t nodeCount, int32_t connectionCount,
       std::vector<int32_t> cells, std::vector<double> depths, std::vector<tanglo::ADScalar> wellIndices,
       std::vector<WellControl> controls, const WellSpecification& spec);
  Well(const Well&) = delete;
  Well& operator=(const Well&) = delete;

  // ---- virtual operations: what each well model implements ----
  // Releases the fluid copy and all per-well storage.
  ~Well() override;
  // init: inherited (state storages, formulation, counts, variable map).
  // Applies the Newton increment to the well's unknowns: 0 done, 1 a status
  // changed, -1 failure (the caller restores the saved state).
  std::int32_t updateVariables(std::span<const double> increment) override = 0;
  // setOffset: inherited.
  // Base set-up (see Well.cpp); the models call it from their own.
  // keepState: the unknowns were loaded (restart, restored step): the
  // models do not compute an initial state.
  virtual void setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state,
                     tanglo::StateSnapshot* oldState, NonlinearFormulation* formulation, const FluidModel& fluid,
                     const WellRunContext& context, bool keepState);
  // The well's state and perforation rates for one Newton iteration.
  virtual void assembleWellEquations() {}
  // Perforation sources into the reservoir rows and the control row.
  // residual/scales: the whole system's rows (reservoir first, this well's
  // rows from offset()); levels: the implicit levels of the cells (empty:
  // all fully implicit).
  virtual void assembleControlEquation(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                                       std::span<const std::int32_t> levels) = 0;
  // Heater sources (same arguments).
  virtual void assembleHeaterTerms(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                                   std::span<const std::int32_t> levels) {}
  // Adds the well's total reservoir-volume rate to sum.
  virtual void reservoirVolumeRate(tanglo::ADScalar& sum) = 0;
  // Control selection from the rate model of the last assembly.
  virtual void selectControl();
  // The BHP unknown (for its value; setControl writes it).
  virtual tanglo::ADScalar& bhpValue() = 0;
  // The same value for use in equations.
  virtual const tanglo::ADScalar& bhpValueAD() const = 0;
  // Cell pressure minus wellbore pressure at perforation i.
  virtual double perforationPressureDifference(int32_t i) const = 0;
  // The per-well file lines of one report time.
  virtual void report(double time) {}
  // Takes the reservoir's unknowns and values per cell for a model whose
  // nodes carry a cell's variables (before the block is placed).
  virtual void adoptNodeLayout(int32_t unknownsPerNode, int32_t variablesPerNode) {}
  // Fills the compact Jacobian record of a model with several rows from the
  // blocks its handler holds (handler: none before a block system exists).
  virtual void fillJacobianRecord(WellJacobianRecord& record, const MLSBHandler* handler) const {}
  // After convergence: false when the active control's constraint is
  // violated or no perforation flowed the right way.
  virtual bool checkConstraint();
  // True when the shut control closes every perforation; otherwise a shut
  // well cross-flows at the BHP where its total rate is 0.
  virtual bool closedWhenShut() const { return !allowInverseFlow; }

  // ---- the state carried between iterations and steps ----
  const WellState& state() const { return m_wellState; }
  WellState& state() { return m_wellState; }
  // End of a converged step: writes the record part of the state from the
  // current values, clears the switch counter and the economic stop, and
  // returns the state to keep.
  const WellState& saveState();
  // Takes a saved state back: a complete one by plain assignment, the run
  // state of a record read from the file kept as it is. The record part is
  // then applied to the values it describes (the BHP, the perforation rows
  // and rates, the rate model, the mixture's flash memory and status, the
  // well type); the switch counter and the economic stop are cleared; a
  // saved control other than the active one is made active again with its
  // switch report.
  void setState(const WellState& saved);

  // Whether control c (an element of the control list) can hold at bhp by
  // the rate model of the last assembly: a rate target reached within the
  // BHP limit, a BHP with a perforation flowing the right way and within
  // its rate constraint.
  bool controlFeasible(const WellControl& c, double bhp) const;
  // For a producer, the linear model's total molar rate at this BHP is a
  // production (true before the first assembly and for injectors).
  bool netFlowRightWay(double bhp) const;
  // Makes control (an element of the control list) active; a BHP control
  // also sets the BHP to its BHP value. With report, the switch report.
  void setControl(const WellControl& control, bool report);
  // "Well <name> switched to ..." at level 2.
  void reportControlSwitch() const;
  // Perforation inflow: dp = cell pressure - wellbore pressure at the
  // perforation; upstream: a property row holding the upstream properties.
  // True when some phase molar rate exceeds 1e-8 in magnitude.
  bool computePerforationRates(const tanglo::ADScalar& dp, std::span<const tanglo::ADScalar> upstream, int32_t i);

  // ---- held perforation rates (the transport step of a sequential scheme) ----
  // Each perforation's total molar rate (the sum of its component rates) of
  // the last assembly, in perforation order.
  std::vector<double> perforationTotalRates() const;
  // From now on every perforation carries the given total molar rate (a
  // perforation without one keeps its own), split over the components as
  // its own rates split it; the BHP stays where it is and the controls are
  // neither switched nor tested. A perforation that carries nothing at the
  // current state cannot be split and carries nothing.
  void holdPerforationRates(std::vector<double> totals);
  // Back to the well's own rates and controls.
  void releasePerforationRates() { m_heldRates.clear(); }
  bool holdsPerforationRates() const { return !m_heldRates.empty(); }

  // ---- shared operations ----
  // The control row of the active control: residual and scale (a shut well:
  // totalRate = 0, or, when it may not cross-flow, its BHP held where it is).
  void assembleControlRow(tanglo::ADScalar& residual, double& scale, const tanglo::ADScalar& totalRate);
  // WECON / WECONINJ test at the current BHP; false (with a level-2 line)
  // when a limit is violated.
  bool economicLimitsHold() const;
  // Under the shut control of a well that may not cross-flow: every
  // perforation, phase and total rate to 0 (constants), after the rate model
  // that control selection reads is made.
  void closePerforations();
  // Per-phase slopes and intercepts from the total molar ones.
  void updateRateModel();
  // Total molar rate, the four linear-model sums and the right-way flag to 0.
  void resetAccumulators();
  // Header and one line per perforation of the per-well file.
  void writePerforationTable(std::ostream& out) const;
  // The well phase rate the active control's kind (or its constraint's kind)
  // refers to: GRAT gas, ORAT/LRAT/RESV oil, WRAT water.
  const tanglo::ADScalar& controlledPhaseRate() const;
  const tanglo::ADScalar& constraintPhaseRate() const;
  // Volume rate of phase p at perforation i.
  const tanglo::ADScalar& perforationPhaseRate(int32_t i, int32_t p) const;
  // The nc stored values of flash memory k (its first K-values).
  void getFlashValues(int32_t k, std::span<double> values) const;
  void setFlashValues(int32_t k, std::span<const double> values);

  // ---- queries ----
  bool isProducer() const { return wellType == -1; }
  bool isOpen() const { return !cells().empty(); }
  // Kind of the first control record; -1 when the list is empty or starts shut.
  int32_t controlKind() const { return controls.empty() ? ControlNone : controls.front().kind; }
  bool hasCurrentControl() const { return m_wellState.activeControl >= 0; }
  // The active control (the first of the list before any is active).
  const WellControl& currentControl() const;
  int32_t numPerforations() const { return numCells(); }
  std::vector<int32_t> perforationCells() const { return m_cells; }
  const std::string& kindName() const;
  // The cell property layout bound at set-up.
  const CellPropertyLayout& layout() const { return *m_layout; }
  // The well's specification in the current input region (its economic
  // limits may change without the well being rebuilt); the copy taken at
  // construction when the simulation data do not list the well.
  const WellSpecification& currentSpecification() const;

  // ---- description, fixed for the run (the perforated cells are the
  // coupled block's cells()); the record restores the well type ----
  std::string name;
  int32_t wellType;  // -1 producer, otherwise injector
  int32_t kind;      // WellKind
  std::vector<double> depths;                   // per perforation [m]
  std::vector<tanglo::ADScalar> wellIndices;    // per perforation; no gradient unless an optimization seeds one
  std::vector<int32_t> perforationNodes;        // node of each perforation
  double referenceDepth = 0.0;                  // depth of the BHP [m]
  std::vector<WellControl> controls;
  bool allowInverseFlow = true;                 // crossflow flag of the well record (WELSPECS)
  WellSpecification specification;              // limits and stream at construction

  // ---- results of the last assembly (recomputed before use; the record
  // restores the rates' values for the reports) ----
  // Per perforation: np phase volume rates; nc component molar rates (+1
  // energy rate in a thermal run). Row-major by perforation.
  std::vector<tanglo::ADScalar> perforationPhaseRates;
  std::vector<tanglo::ADScalar> perforationComponentRates;
  int32_t componentRateWidth = 0;               // nc, or nc + 1 when thermal
  // Well phase rates: np entries, then the energy rate.
  std::vector<tanglo::ADScalar> wellPhaseRates;
  tanglo::ADScalar totalMolarRate;
  // Wellbore mixture: one property row (its phase status is in the state).
  std::vector<tanglo::ADScalar> mixtureRow;

  // Number of flash memories (the state's flashStates): set by the model
  // before the base set-up, which sizes them.
  int32_t flashCellCount = 2;
  std::unique_ptr<FluidModel> fluidCopy;

  int fileChannel = -1;                  // logger extra-file index of the per-well file; -1 not open
  // "<base>.WELLS.<kind>_<name>.txt" when the run writes per-well files
  // (OUTPUT ... WELLS); empty otherwise.
  std::string wellFileName;

 protected:
  // The per-well file to write a report to, opened (afresh) by the first
  // report after the logger closed its files: a set-up that no run follows
  // (the rebuilds around an adjoint replay) leaves the tables of the last
  // run in place. Null without per-well files or when the file cannot be
  // opened.
  std::ostream* wellFile();
  // The model's part of the record (Well's own part last, by the models'
  // overrides calling these): written when the state is saved, applied when
  // it is restored (after the assignment).
  virtual void writeStateRecord(WellState& state);
  virtual void applyStateRecord(const WellState& state);

  // What the well carries between iterations and steps.
  WellState m_wellState;
  // Run-wide objects bound at set-up.
  std::unique_ptr<WellRunContext> m_context;
  const CellPropertyLayout* m_layout = nullptr;
  // The property row of reservoir cell c in the current state.
  std::span<tanglo::ADScalar> cellRow(int32_t c) const;
  // Permeability multiplier of the perforation's cell (full-grid MULTPERM).
  const tanglo::ADScalar& permeabilityMultiplier(int32_t i) const;
  // The rate of a rate kind: the phase entry (GRAT, ORAT, WRAT), oil + water
  // (LRAT), or the reservoir volume rate (RESV); written into out.
  void rateOfKind(int32_t kind, tanglo::ADScalar& out);
  // The linear model of a rate kind (LRAT: oil + water; RESV: the volume one).
  void rateModelOfKind(int32_t kind, double& slope, double& intercept) const;
  // Logs line at level 2.
  void logLine(const std::string& line) const;

 private:
  tanglo::ADScalar m_scratch;
  std::vector<double> m_heldRates;  // total molar rate per perforation; empty: the well's own rates
  static const tanglo::ADScalar s_zero;
};

// Multiplies value and every derivative of a by c in place; returns a.
tanglo::ADScalar& scaleADScalar(tanglo::ADScalar& a, double c);

}  // namespace kova
