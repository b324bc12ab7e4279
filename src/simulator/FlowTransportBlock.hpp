#pragma once
// The fully coupled flow-transport simulation block (kind 0,
// "FLOW_TRANSPORT"): the reservoir block, the wells' facilities, the adaptive
// implicit controller and the convergence checker under one Newton solver.
// The block owns its formulation, fluid model, reservoir, wells, controller
// and solver, and is the set of equations its Newton solver drives. It
// creates its wells from the simulation data at set-up and applies each
// input region's well changes to them.
//
// It takes the run-wide objects (simulation data, cell property layout, run
// statistics, clock, output settings and files) from whoever builds it.
#include <memory>
#include <string>
#include <vector>

#include "formulations/NonlinearFormulationFactory.hpp"
#include "output/BlockOutputSource.hpp"
#include "output/BlockOutputWriter.hpp"
#include "simulator/MechanicsRunOutput.hpp"
#include "output/StreamlineTracer.hpp"
#include "simulator/ConvergenceChecker.hpp"
#include "simulator/NewtonSolver.hpp"
#include "simulator/RunObjects.hpp"
#include "simulator/SimulationBlock.hpp"
#include "tanglo/ADLevelSet.hpp"
#include "wells/WellState.hpp"

namespace kova {

class AIMController;
class Facilities;
class MechanicsEquations;
class FluidModel;
class NonlinearFormulation;
class ReservoirBlock;
class SimulationData;
class Statistics;
class Well;
struct TuningSettings;
struct CellPropertyLayout;
struct WellRunContext;

// Largest changes of the last step, in the order of the TUNING targets.
struct StepChanges {
  double pressure = 0.0;
  double temperature = 0.0;
  double saturation = 0.0;
  double composition = 0.0;
};

// The growth factor f bounded by the change targets: for each quantity
// min(f, (1 + w) target / (w target + change)); a change of 0 with weight 0
// sets no bound.
double changeLimitedFactor(double f, const TuningSettings& tuning, const StepChanges& changes);
// The same bound for one quantity: min(f, (1 + weight) target / (weight
// target + change)), no bound when the denominator is 0.
double targetLimitedFactor(double f, double weight, double target, double change);

// Everything an assembly of the block reads of its state: the unknowns
// (statuses and values of both levels), the state at the start of the step
// (the accumulation terms), the wells' saved records the step started from
// (controls, head densities, rate model, wellbore mixture) with each well's
// active control, and the adaptive implicit levels with their CFL numbers
// and throughput.
struct FlowTransportRecord {
  tanglo::StateSnapshot unknowns;
  tanglo::StateSnapshot stepStart;
  std::vector<WellState> wells;
  std::vector<std::int32_t> implicitLevels;
  std::vector<double> cfl;
  std::vector<double> throughput;
};

class FlowTransportBlock : public SimulationBlock, private NewtonEquations {
 public:
  explicit FlowTransportBlock(const RunObjects& inputs);
  ~FlowTransportBlock() override;

  void setup(int index) override;
  OutputWriter& outputWriter() override { return *m_writer; }
  // Saved well states, the state record, the adaptive implicit record and
  // the well states of output n.
  int writeOutput(int32_t n) override;
  void initialize(bool fresh) override;
  void printStatistics(const Statistics& statistics) override;
  void switchInputRegion() override;
  void applyInputRegion() override;
  void timeAdvanced(double t) override;
  double timeStepFactor(double dt, double multiplier) override;
  void setupLevels() override;
  void buildLinearSystem() override;
  // Back to the start of the step: statuses and values of the unknowns, the
  // cell properties and the wells' saved states.
  void restoreStepStart() override;

  // ---- replaying a stored state ----
  // The block's state now: unknowns, start of the step, the wells' saved
  // records (with their active controls now) and the implicit levels.
  FlowTransportRecord captureState() const;
  // Puts a captured state back: statuses, values and numbering of the
  // unknowns, the step start, the wells' records and controls, the implicit
  // levels, and the cell properties evaluated again. Nothing else runs (no
  // input region is walked, no statistics or output change).
  void loadState(const FlowTransportRecord& record);
  // Puts state record `index` of the results file `fileName` into the
  // unknowns (statuses and values), derives the cells' phase states, numbers
  // and seeds the unknowns again, hands the statuses to the wells and
  // evaluates the cell properties. Unlike a restart, no input region is
  // walked and no statistics or implicit records change.
  void loadStoredState(const std::string& fileName, std::int32_t index);
  // Loads of stored states put the initial state back from a copy taken at
  // the first load of each input region (the same values and derivatives as
  // setting it up again); false sets it up at every load.
  bool reuseInitialState = true;
  // The current unknowns become the state at the start of the step.
  void captureStepStart();
  // The residual and Jacobian at the loaded state, in the Newton solver's
  // residual (values and gradients) and normalisers: the same assembly as
  // Newton's, without its control selection, facility sub-iterations or
  // change of implicit levels, and without log lines.
  const tanglo::ADVector& linearize(double dt);
  // Control selection of every open well (what Newton runs before each
  // assembly).
  void selectWellControls() override;
  // The mechanics equations a WITHGEOMECHANICS run solves with the flow (kept
  // by the simulator, which links them before the set-up; null otherwise).
  // Their rows follow the reservoir's and the wells'; their displacement
  // unknowns are numbered after the flow unknowns.
  // Their state record goes with every HDF5 output (GEO_STATES), their
  // displacements to a VTK file at every output.
  void linkMechanics(MechanicsEquations* mechanics);
  MechanicsEquations* mechanics() { return m_mechanics; }
  // The mechanics' state record and VTK files; null without mechanics.
  MechanicsRunOutput* mechanicsOutput() { return m_mechanicsOutput.get(); }
  // The mechanics equations a GEOMECHANICS block of the sequential scheme
  // solves (kept by the simulator, linked before the set-up): the porosity
  // law and the connection factors read their last solution; no rows here.
  void linkSequentialMechanics(MechanicsEquations* mechanics) { m_sequentialMechanics = mechanics; }
  MechanicsEquations* sequentialMechanics() { return m_sequentialMechanics; }
  // The first property of every reservoir cell's row (what the mechanics
  // reads its pore pressure and temperature from).
  std::vector<tanglo::ADScalar*> cellPropertyRows();
  // From a GEOMECHANICS block, from the second sequential iteration of a
  // step on: takeMechanicsSolution (nothing from other blocks). The first
  // iteration starts from the block's own end state, which its Newton
  // solver takes as the step start: its amounts in place are the ones the
  // last step conserved.
  void transferFrom(SimulationBlock& source) override;
  // The cells' properties evaluated again with the sequential mechanics'
  // last solution.
  void takeMechanicsSolution();
  // End of the geomechanical initialisation: the model now couples the
  // mechanics with the flow; the cells' properties follow the mechanics from
  // here on.
  void finishGeomechanicalInitialization();
  // The run objects the block works on (its own cell property layout when
  // it keeps one).
  const RunObjects& inputs() const { return m_inputs; }

  // The block's wells, ascending by name (the list its facilities run).
  const std::vector<std::shared_ptr<Well>>& wells() const { return m_wells; }
  ReservoirBlock& reservoir() { return *m_reservoir; }
  Facilities& facilities() { return *m_facilities; }
  BlockOutputWriter& blockWriter() { return *m_writer; }
  // The streamline tracer of the block's outputs; null before the first
  // output that traces.
  const StreamlineTracer* tracer() const { return m_tracer.get(); }
  AIMController& aim() { return *m_aim; }
  NonlinearFormulation& formulation() { return *m_formulation; }
  NewtonSolver& newton() { return *m_newton; }
  // The controller's implicit levels and component flags.
  std::span<const std::int32_t> implicitLevels() const;
  std::span<const std::uint8_t> componentFlags() const;

 protected:
  // What a block of the sequential scheme sets differently: its name, kind
  // and formulation table.
  struct BlockRole {
    const char* name;
    Kind kind;
    FormulationBlock formulation;
  };
  // A block that keeps its own copy of the cell property layout: the
  // formulation's counts of unknowns and rows per cell (which differ between
  // the flow and the transport step of the sequential scheme) are then the
  // block's own, and every part of the block reads them from there.
  FlowTransportBlock(const RunObjects& inputs, BlockRole role);
  const char* roleName() const { return m_role.name; }
  // The block's Newton solver over its equations.
  virtual std::unique_ptr<NewtonSolver> createNewtonSolver(int index);
  NewtonEquations& equations() { return *this; }
  // Sets every cell's properties again from the level-0 values.
  void refreshCellProperties();

 private:
  // ---- NewtonEquations ----
  SystemStructure computeSizes() override;
  void createJacobianBlocks(LinearSystem& system) override;
  void readSettings(int maxNewtonIterations) override;
  void assembleCellTerms(tanglo::ADVector& residual, std::vector<double>& normalisers) override;
  void adaptCells() override;
  void assembleFluxes(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt) override;
  void deferFluxSums(bool on) override;
  CellRowSums* pendingFluxSums() override;
  void mergePendingFluxSums(tanglo::ADVector& residual) override;
  void assembleWells(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt) override;
  void applyReactionTransform(tanglo::ADVector& residual, std::vector<double>& normalisers) override;
  void assembleMechanics(tanglo::ADVector& residual, std::vector<double>& normalisers) override;
  void restoreCells() override;
  bool wellsFlow() const override;
  ConvergenceResult testConvergence(const tanglo::ADVector& residual, const std::vector<double>& normalisers) override;
  bool reservoirChangesWithinLimits() override;
  bool checkControls() override;
  void refreshCellsBelowFullImplicit() override;
  UpdateStatus updateReservoir(std::span<const double> solution) override;
  int updateFacilities(std::span<const double> solution) override;
  void getFacilityStatus(std::vector<std::vector<int>>& statuses) override;
  void computeAllCellProperties() override;
  bool assignImplicitLevels() override;
  void captureStepStartCells() override;
  void restoreFacilities(std::vector<std::vector<int>>& statuses) override;
  void afterConvergence(double dt) override;
  double maxCFL() override;
  bool facilityConverged(const tanglo::ADVector& residual, const std::vector<double>& normalisers) override;
  bool facilityChangesWithinLimits() override;
  void adaptWellCells() override;
  void restoreWellCells() override;
  bool& dampingSwitch() override;
  void startNewtonSolve() override;
  bool confirmPhaseStates() override;
  double& dampingFactor() override;

  // What the block writer reads of this block.
  class OutputSource : public BlockOutputSource {
   public:
    explicit OutputSource(FlowTransportBlock& block) : m_block(block) {}
    int64_t itemCount() const override { return m_block.SimulationBlock::itemCount; }
    StateTable fipsState() override;
    const std::vector<WellState>& savedWellStates() const override;
    const std::vector<std::shared_ptr<Well>>& wells() const override { return m_block.m_wells; }
    LargestChanges largestChanges() const override;
    std::span<const double> maxResiduals() const override { return m_block.m_cellResiduals; }
    const WellState* couplingState() const override {
      return m_block.m_mechanicsOutput ? &m_block.m_mechanicsOutput->record() : nullptr;
    }
    std::span<const TracedStreamline> streamlines() const override {
      return m_block.m_tracer ? m_block.m_tracer->streamlines() : std::span<const TracedStreamline>();
    }

   private:
    FlowTransportBlock& m_block;
  };

  // ---- restart read-back of record index of the restart file ----
  // The state record (checked against the block's items); takes over its
  // statuses and the reservoir's largest changes.
  BlockRestartState readRestartState(const std::string& fileName, std::int32_t index);
  // Pressure, temperature and compositions of every item from the record.
  void placeRestartState(const BlockRestartState& record);
  void readRestartWellStates(const std::string& fileName, std::int32_t index, std::vector<WellState>& states);
  // Levels, CFL numbers, throughput and CFL limits of the controller.
  void readRestartAIMState(const std::string& fileName, std::int32_t index);
  // The mechanics' state of the restart record (GEO_STATES), their
  // boundary conditions and the cells' properties that follow from them.
  void readRestartMechanics(const std::string& fileName, std::int32_t index);
  // The mechanics' cells and the cells' properties evaluated at the
  // mechanics' converged state, which stays the converged one.
  void evaluateConvergedMechanics();
  // "Cannot restart block <name> from <file>: <why>", status 1.
  [[noreturn]] void cannotRestart(const std::string& fileName, const std::string& why) const;

  void bindCellStatuses();
  // Sizes previousIterate when the run takes the sequential scheme.
  void allocatePreviousIterate();
  // Binds the mechanics to the flow cells' property rows and numbers the
  // displacements after the flow unknowns (fresh: from the initial
  // displacements).
  void bindMechanics(bool fresh);
  // Numbers the displacements after the flow unknowns again.
  void seedMechanics();
  void refreshMechanicsLevel();
  // Level sizes and statuses for the reservoir's and the wells' items.
  void sizeLevels();
  // Every perforated cell of every open well (once per perforation).
  std::vector<std::int32_t> perforatedCells() const;
  std::span<std::int32_t> levelStatuses(std::size_t level) {
    return {statuses[level].data(), statuses[level].size()};
  }

  BlockRole m_role{"FLOW_TRANSPORT", FLOW_TRANSPORT, FormulationBlock::FlowTransport};
  std::unique_ptr<CellPropertyLayout> m_ownLayout;  // null: the run's layout
  RunObjects m_inputs;
  std::unique_ptr<NonlinearFormulation> m_formulation;
  std::unique_ptr<FluidModel> m_fluid;
  std::unique_ptr<ReservoirBlock> m_reservoir;
  // Input region of the reservoir's copy of the initial state (-1: none).
  std::int32_t m_initialStateRegion = -1;
  std::unique_ptr<AIMController> m_aim;
  std::unique_ptr<WellRunContext> m_wellContext;
  std::vector<std::shared_ptr<Well>> m_wells;  // ascending by well name
  std::unique_ptr<Facilities> m_facilities;
  OutputSource m_outputSource{*this};
  std::unique_ptr<BlockOutputWriter> m_writer;
  std::vector<double> m_cellResiduals;  // per cell the largest normalised residual (WITH_MAX_RHS)
  std::unique_ptr<ConvergenceChecker> m_checker;
  NewtonSolver* m_newton = nullptr;  // the block's solver
  std::vector<BlockRows> m_wellRows;
  MechanicsEquations* m_mechanics = nullptr;  // not owned
  // The displacements as items of three unknowns, node after node, for the
  // mechanics blocks of a block (Krylov) system; their first variables
  // follow the mechanics' numbering (refreshMechanicsLevel).
  tanglo::ADLevel m_mechanicsLevel;
  std::unique_ptr<MechanicsRunOutput> m_mechanicsOutput;  // with m_mechanics
  MechanicsEquations* m_sequentialMechanics = nullptr;  // not owned
  // Streamlines of the outputs after the first (made at the first trace)
  // and the connections' total fluxes they follow.
  std::unique_ptr<StreamlineTracer> m_tracer;
  std::vector<double> m_connectionFlux;
};

}  // namespace kova
