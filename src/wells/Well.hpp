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
// report, the per-well file and the base part of the saved state.
//
// Rate convention: production positive, injection negative.
//
// Facilities drives a well, once per run: setup; per Newton iteration:
// selectControl, assembleWellEquations, assembleControlEquation (and
// assembleHeaterTerms when the heater is on), updateVariables; after
// convergence checkConstraint; after a step report and saveState; after a
// failed update or a cut step restoreState.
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

  // ---- virtual operations, in slot order ----
  // 1. Releases the handler, the fluid copy and all per-well storage.
  ~Well() override;
  // 2. init: inherited (state storages, formulation, counts, variable map).
  // 3. Applies the Newton increment to the well's unknowns: 0 done, 1 a
  //    status changed, -1 failure (the caller restores the saved state).
  std::int32_t updateVariables(std::span<const double> increment) override = 0;
  // 4. setOffset: inherited.
  // 5. Node coupling graph.
  virtual void buildSparsity() {}
  // 6. Connection coupling graph.
  virtual void buildConnectionSparsity() {}
  // 7. Copies the well's Jacobian blocks into its record.
  virtual void fillJacobianRecord() {}
  // 8. Node index of every perforation.
  virtual void mapPerforationsToNodes() {}
  // 9. Base set-up (see Well.cpp); the models call it from their own.
  //    keepState: the unknowns were loaded (restart, restored step): the
  //    models do not compute an initial state.
  virtual void setup(int32_t nodeOffset, int32_t connectionOffset, tanglo::ADLevelSet* state,
                     tanglo::StateSnapshot* oldState, NonlinearFormulation* formulation, const FluidModel& fluid,
                     const WellRunContext& context, bool keepState);
  // 10. The well's state and perforation rates for one Newton iteration.
  virtual void assembleWellEquations() {}
  // 11. Perforation sources into the reservoir rows and the control row.
  //     residual/scales: the whole system's rows (reservoir first, this
  //     well's rows from offset()); levels: the implicit levels of the cells
  //     (empty: all fully implicit).
  virtual void assembleControlEquation(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                                       std::span<const std::int32_t> levels) = 0;
  // 12. Heater sources (same arguments).
  virtual void assembleHeaterTerms(std::span<tanglo::ADScalar> residual, std::span<double> scales, double dt,
                                   std::span<const std::int32_t> levels) {}
  // 13. Adds the well's total reservoir-volume rate to sum.
  virtual void reservoirVolumeRate(tanglo::ADScalar& sum) = 0;
  // 14. Control selection from the rate model of the last assembly.
  virtual void selectControl();
  // 15. Makes control (an element of the control list) active; a BHP control
  //     also sets the BHP to its BHP value. With report, the switch report.
  virtual void setControl(const WellControl& control, bool report);
  // 16. The BHP unknown (for its value; setControl writes it).
  virtual tanglo::ADScalar& bhpValue() = 0;
  // 17. The same value for use in equations.
  virtual const tanglo::ADScalar& bhpValueAD() const = 0;
  // 18. Cell pressure minus wellbore pressure at perforation i.
  virtual double perforationPressureDifference(int32_t i) const = 0;
  // 19. The per-well file lines of one report time.
  virtual void report(double time) {}
  // 20. After convergence: false when the active control's constraint is
  //     violated or no perforation flowed the right way.
  virtual bool checkConstraint();
  // Whether control c (an element of the control list) can hold at bhp by
  // the rate model of the last assembly: a rate target reached within the
  // BHP limit, a BHP with a perforation flowing the right way and within
  // its rate constraint.
  bool controlFeasible(const WellControl& c, double bhp) const;
  // 21. "Well <name> switched to ..." at level 2.
  virtual void reportControlSwitch() const;
  // 22. Perforation inflow: dp = cell pressure - wellbore pressure at the
  //     perforation; upstream: a property row holding the upstream
  //     properties. True when some phase molar rate exceeds 1e-8 in magnitude.
  virtual bool computePerforationRates(const tanglo::ADScalar& dp, std::span<const tanglo::ADScalar> upstream,
                                       int32_t i);
  // 23. Global column of the BHP unknown (cached after the first call).
  virtual std::int32_t bhpColumn();
  // 24. Base part of the saved state; clears the switch counter.
  virtual void saveState(WellState& state);
  // 25. Base part back; with a different saved control, setControl with report.
  virtual void restoreState(const WellState& state, bool report);

  // ---- shared operations ----
  // The control row of the active control: residual and scale (a shut well:
  // totalRate = 0, or, when it may not cross-flow, its BHP held where it is).
  void assembleControlRow(tanglo::ADScalar& residual, double& scale, const tanglo::ADScalar& totalRate);
  // WECON / WECONINJ test at the current BHP; false (with a level-2 line)
  // when a limit is violated.
  bool economicLimitsHold() const;
  // Set when limits with the STOP action were broken during the current
  // step attempt: control selection then keeps the shut control instead of
  // reopening the well as soon as the shut well's rates pass the test (the
  // end of the step shuts the well in the schedule). Cleared with the switch
  // counter.
  bool economicStop = false;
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
  bool hasCurrentControl() const { return activeControl >= 0; }
  // The active control (the first of the list before any is active).
  const WellControl& currentControl() const;
  int32_t numPerforations() const { return numCells(); }
  std::vector<int32_t> perforationCells() const { return m_cells; }
  const std::string& kindName() const;
  // The well's specification in the current input region (its economic
  // limits may change without the well being rebuilt); the copy taken at
  // construction when the simulation data do not list the well.
  const WellSpecification& currentSpecification() const;

  // ---- data (the perforated cells are the coupled block's cells()) ----
  std::string name;
  int32_t wellType;  // -1 producer, otherwise injector
  int32_t kind;      // WellKind
  std::vector<double> depths;                   // per perforation [m]
  std::vector<tanglo::ADScalar> wellIndices;    // per perforation; no gradient unless an optimization seeds one
  std::vector<int32_t> perforationNodes;        // node of each perforation
  double referenceDepth = 0.0;                  // depth of the BHP [m]
  std::vector<WellControl> controls;
  int32_t activeControl = -1;                   // index into controls; -1 none yet
  int32_t switchCounter = 0;
  bool allowInverseFlow = true;                 // crossflow flag of the well record (WELSPECS)
  bool flowsRightWay = false;                   // some perforation flowed the right way at the last assembly
  WellSpecification specification;              // limits and stream at construction

  // Per perforation: np phase volume rates; nc component molar rates (+1
  // energy rate in a thermal run). Row-major by perforation.
  std::vector<tanglo::ADScalar> perforationPhaseRates;
  std::vector<tanglo::ADScalar> perforationComponentRates;
  int32_t componentRateWidth = 0;               // nc, or nc + 1 when thermal
  // Well phase rates: np entries, then the energy rate.
  std::vector<tanglo::ADScalar> wellPhaseRates;
  tanglo::ADScalar totalMolarRate;
  // Wellbore mixture: one property row and its phase status.
  std::vector<tanglo::ADScalar> mixtureRow;
  int32_t mixtureStatus = 0;

  // Linear rate model: rate ~ slope x BHP + intercept.
  double totalMolarSlope = 0.0;
  double totalMolarIntercept = 0.0;
  double volumeSlope = 0.0;
  double volumeIntercept = 0.0;
  std::vector<double> phaseSlopes;
  std::vector<double> phaseIntercepts;

  // Flash memories: entry k serves perforation k (standard well) or node k
  // (multisegment well); the last one the wellbore mixture. Sized by set-up
  // to the flash cell count the model sets before the base set-up.
  int32_t flashCellCount = 2;
  std::vector<CellFlashState> flashStates;
  std::unique_ptr<FluidModel> fluidCopy;

  std::shared_ptr<MLSBHandler> handler;  // coupling blocks in the block Jacobian; none until built
  WellJacobianRecord jacobianRecord;     // filled by fillJacobianRecord
  std::int32_t cachedBhpColumn = -1000;
  int fileChannel = -1;                  // logger extra-file index of the per-well file; -1 not open

 protected:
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
  static const tanglo::ADScalar s_zero;
};

// Multiplies value and every derivative of a by c in place; returns a.
tanglo::ADScalar& scaleADScalar(tanglo::ADScalar& a, double c);

}  // namespace kova
