#include "simulator/FlowTransportBlock.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/OutputSettings.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "fluids/FluidModel.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "formulations/NonlinearFormulationFactory.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "linear_solvers/BlockLinearSystem.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "model/ModelAssembly.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "reservoir/TrustRegionControl.hpp"
#include "reservoir/VariableTables.hpp"
#include "simulator/AIMController.hpp"
#include "simulator/NaturalVariableAIMController.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/MLSBHandler.hpp"

namespace kova {

namespace {

std::span<tanglo::ADScalar> rows(tanglo::ADVector& v) { return {v.data(), v.size()}; }
std::span<const tanglo::ADScalar> rows(const tanglo::ADVector& v) { return {v.data(), v.size()}; }

}  // namespace

FlowTransportBlock::FlowTransportBlock(const RunObjects& inputs) : m_inputs(inputs) {}

FlowTransportBlock::FlowTransportBlock(const RunObjects& inputs, BlockRole role)
    : m_role(role),
      m_ownLayout(std::make_unique<CellPropertyLayout>(inputs.layout)),
      m_inputs{inputs.data, *m_ownLayout, inputs.statistics, inputs.clock, inputs.outputSettings, inputs.outputFiles} {}

FlowTransportBlock::~FlowTransportBlock() {
  // The solver and the writer refer to the parts below; they go first.
  solver.reset();
  m_writer.reset();
  m_facilities.reset();
  m_wells.clear();
  m_aim.reset();
  m_reservoir.reset();
  m_fluid.reset();
  m_formulation.reset();
}

// ---- set-up ------------------------------------------------------------------------

void FlowTransportBlock::setup(int index) {
  SimulationData& data = m_inputs.data;
  name = m_role.name;
  kind = m_role.kind;
  // One well per well specification, first: a run this block cannot take
  // still reports its wells' indices before it stops.
  m_wells = ModelAssembly(data).createWells();
  if (data.withGeomechanics && m_mechanics == nullptr)
    fatal("Coupled geomechanics (WITHGEOMECHANICS): the block " + std::string(name) +
              " has no mechanics equations to solve with the flow",
          -1);
  const SolverControl& control = data.solverControl;
  m_formulation = createFormulation(m_role.formulation, codeOf(control.model.formulation),
                                    data.reactions.reactionModelType,
                                    FormulationInputs{data, m_inputs.layout, data.phaseStatus});
  Logger::instance().channel(1) << m_formulation->name << " is selected!\n";
  if (TimerTicks* reactions = m_formulation->reactionTimer())
    m_inputs.statistics.registerTimer(*reactions, "Reaction terms");

  FluidModelInputs fluidInputs{data.fluid,
                               data.grid,
                               data.gridGeometry,
                               data.activeCells,
                               m_inputs.layout,
                               data.phaseStatus,
                               m_inputs.statistics,
                               codeOf(control.model.fluidType),
                               control.model.thermal,
                               data.phases.gas,
                               data.phases.oil,
                               data.phases.water,
                               &data.reactions};
  m_fluid = createFluid(codeOf(control.model.fluidType), fluidInputs);

  ReservoirInputs reservoirInputs{data.grid, data.fluid, data.wellModel, data.solverControl, m_inputs.layout,
                                  m_inputs.statistics};
  // The geomechanics model (coupled or sequential runs) answers the porosity
  // law's questions from its set-up on, before any mechanics block runs.
  reservoirInputs.mechanics = data.geomechanicalModel.get();
  reservoirInputs.mechanicsEvaluator = m_mechanics != nullptr ? m_mechanics : m_sequentialMechanics;
  // Reactive runs: the solids' porosity update reads the reaction data, the
  // deck permeabilities and the full-grid number of each active cell.
  if (data.reactions.reactionModelType != 0) {
    reservoirInputs.reactions = &data.reactions;
    reservoirInputs.geometry = &data.gridGeometry;
    reservoirInputs.activeCells = data.activeCells;
  }
  // NONLINEAR TRUSTREGION: the reservoir keeps the saturations a Newton update
  // must not jump across.
  std::unique_ptr<TrustRegion> trustRegion;
  if (control.nonlinear.nonlinearUpdate == NonlinearUpdate::TrustRegion)
    trustRegion = makeTrustRegion(*m_fluid, m_inputs.layout);
  m_reservoir = std::make_unique<ReservoirBlock>(unknowns, stepStart, *m_formulation, *m_fluid, reservoirInputs,
                                                 std::move(trustRegion));
  // The natural-variable formulations (codes 0 and 1) make a cell's
  // properties explicit below the full level; with any other formulation the
  // base controller refuses a lower level.
  const AIMInputs aimInputs{unknowns, stepStart, data.phaseStatus, m_inputs.layout, m_inputs.statistics};
  const int formulationCode = codeOf(control.model.formulation);
  if (formulationCode == 0 || formulationCode == 1)
    m_aim = std::make_unique<NaturalVariableAIMController>(aimInputs, control);
  else
    m_aim = std::make_unique<AIMController>(aimInputs, control);
  m_aim->fluidModel = m_fluid.get();
  m_checker = std::make_unique<ConvergenceChecker>(m_inputs.layout, m_inputs.statistics);
  m_wellContext = std::make_unique<WellRunContext>(
      WellRunContext{data, data.fluid, m_inputs.layout, m_inputs.outputSettings, data.phases});
  m_facilities = std::make_unique<Facilities>(m_wells, *m_reservoir);

  std::unique_ptr<NewtonSolver> newton = createNewtonSolver(index);
  m_newton = newton.get();
  solver = std::move(newton);
  buildLinearSystem();
  m_writer = std::make_unique<BlockOutputWriter>(name, m_inputs.outputContext(), m_outputSource);
}

std::unique_ptr<NewtonSolver> FlowTransportBlock::createNewtonSolver(int index) {
  return std::make_unique<NewtonSolver>(m_inputs, *this, index, statuses, unknowns, stepStart,
                                        static_cast<NewtonEquations&>(*this));
}

void FlowTransportBlock::restoreStepStart() {
  restoreSnapshot(stepStart, unknowns);
  m_newton->afterRestore();
}

void FlowTransportBlock::refreshCellProperties() { computeAllCellProperties(); }

void FlowTransportBlock::bindCellStatuses() {
  m_reservoir->bindItemStatus(std::span<std::int32_t>(statuses[0].data(), statuses[0].size()));
}

void FlowTransportBlock::sizeLevels() {
  m_facilities->computeSizes();
  levelSizes = {m_reservoir->numItems() + m_facilities->nodeCount(),
                m_reservoir->connectionRowCount() + m_facilities->connectionCount()};
  statuses.resize(2);
  for (std::size_t l = 0; l < 2; ++l) statuses[l].resize(static_cast<std::size_t>(levelSizes[l]), 0);
  itemCount = levelSizes[0];
  bindCellStatuses();
}

std::vector<std::int32_t> FlowTransportBlock::perforatedCells() const {
  std::vector<std::int32_t> cells;
  for (const auto& well : m_facilities->wells())
    if (Facilities::isOpen(*well)) cells.insert(cells.end(), well->cells().begin(), well->cells().end());
  return cells;
}

namespace {

// The block (Krylov) system holds the cell and well rows only: a formulation
// with connection unknowns (the total-velocity ones) would lose its connection
// rows there, so the combination is refused before the first step.
void requireSystemWithConnectionRows(LinearSystem* system, std::int32_t connectionRows, const std::string& formulation) {
  if (system == nullptr || connectionRows == 0 || system->systemKind() != 1) return;
  fatal("The block (Krylov) linear solvers of LINEAR do not take the " + std::to_string(connectionRows) +
            " connection unknowns of " + formulation +
            "; choose a direct solver (LINEAR SUPERLU or PARDISO) for this formulation. Exit...\n",
        -1);
}

// The displacements join a block system as their own block, which only the
// flow-geomechanics solvers (GMRES_GEO_..., preconditioner kind 9) split
// off; the other block solvers would precondition them as flow unknowns.
// Without displacements among the flow's unknowns those solvers have no block
// to split off, so the combination is refused before the first step either
// way.
void requireSystemWithDisplacements(LinearSystem* system, bool withMechanics) {
  if (system == nullptr || system->systemKind() != 1) return;
  const auto* block = dynamic_cast<const BlockLinearSystem*>(system);
  const bool geomechanicsSolver = block != nullptr && block->preconditionerKind() == 9;
  if (geomechanicsSolver == withMechanics) return;
  if (geomechanicsSolver)
    fatal("The flow-geomechanics linear solvers of LINEAR (GMRES_GEO_...) need the displacement unknowns of "
          "WITHGEOMECHANICS among the flow's unknowns; this flow system has none (no WITHGEOMECHANICS, or "
          "mechanics solved as its own SEQ block). Choose a GMRES or direct solver without GEO. Exit...\n",
          -1);
  fatal("The block (Krylov) linear solvers of LINEAR other than GMRES_GEO_... do not take the displacement unknowns "
        "of WITHGEOMECHANICS; choose a flow-geomechanics solver (e.g. GMRES_GEO_CPR0_AMG) or a direct solver "
        "(LINEAR SUPERLU or PARDISO) for this run. Exit...\n",
        -1);
}

}  // namespace

void FlowTransportBlock::buildLinearSystem() {
  sizeLevels();
  const CellPropertyLayout& layout = m_inputs.layout;
  m_newton->createLinearSystem(m_inputs.data.grid.nb, layout.unknownsPerCell, layout.updateStride);
  requireSystemWithConnectionRows(m_newton->linearSystem(), m_reservoir->connectionRowCount(), m_formulation->name);
  requireSystemWithDisplacements(m_newton->linearSystem(), m_mechanics != nullptr);
  m_reservoir->setup();
  m_aim->initialize(m_inputs.data.grid.nb, perforatedCells(), m_inputs.data.grid.conns);
}

void FlowTransportBlock::setupLevels() {
  unknowns.ranges.clear();
  unknowns.addRange(0, 0, static_cast<std::uint64_t>(m_reservoir->numItems()));
  unknowns.addRange(1, 0, static_cast<std::uint64_t>(m_reservoir->connectionRowCount()));
  m_facilities->addLevelRanges(unknowns);
  unknowns.setup(statuses);
  allocateSnapshot(stepStart, unknowns);
  allocatePreviousIterate();
}

void FlowTransportBlock::allocatePreviousIterate() {
  // Only the sequential scheme measures the change between its iterations: a
  // run of this block alone keeps no copy of the unknowns for it.
  if (m_inputs.data.sequentialBlockKinds.size() > 1)
    allocateSnapshot(previousIterate, unknowns);
  else
    previousIterate.clear();
}

void FlowTransportBlock::initialize(bool fresh) {
  SimulationData& data = m_inputs.data;
  const CellPropertyLayout& layout = m_inputs.layout;
  if (fresh) {
    unknowns = tanglo::ADLevelSet{};
    LevelTableSizes sizes;
    sizes.cellItems = static_cast<std::uint64_t>(levelSizes[0]);
    sizes.connectionItems = static_cast<std::uint64_t>(levelSizes[1]);
    sizes.statusCount = layout.statusCount;
    sizes.width = layout.propertyCount;
    sizes.pressurePosition = layout.PRES;
    sizes.connectionWidth = layout.extraItemWidth;
    setupLevelTables(
        unknowns, sizes,
        [this](std::span<int> table, std::int32_t, std::int32_t) { m_formulation->fillIndicatorTable(table); },
        [this](std::vector<int>& table, std::int32_t) { return m_formulation->connectionIndicator(table); });
    setupLevels();
  }
  m_reservoir->initializeState();
  // A new run: the loads of its stored states take a new copy of the
  // initial state.
  m_initialStateRegion = -1;
  const RestartSettings& restart = data.solverControl.restart;
  const bool restarting = restart.restartOption == RestartOption::Restart;
  std::vector<WellState> wellStates;
  BlockRestartState record;
  if (restarting) {
    record = readRestartState(restart.restartFile, restart.restartIndex);
    placeRestartState(record);
    readRestartWellStates(restart.restartFile, restart.restartIndex, wellStates);
    m_reservoir->refreshPhaseStates();
    readRestartAIMState(restart.restartFile, restart.restartIndex);
    m_inputs.statistics.stepsPerformed = 1;
  }
  if (fresh)
    renumber(unknowns, statuses);
  else
    unknowns.setup(statuses);
  bindMechanics(fresh);
  m_facilities->setStatus(levelStatuses(0), levelStatuses(1));
  m_reservoir->computeAllCellProperties(m_aim->levels());
  m_facilities->setupWells(unknowns, stepStart, m_formulation.get(), *m_fluid, *m_wellContext, !wellStates.empty());
  if (restarting) {
    // The input regions before the record's region, as the earlier run
    // passed them (wells declared or changed there, implicit settings).
    if (data.savedRegion < 0 || static_cast<std::size_t>(data.savedRegion) >= data.inputRegions.size())
      cannotRestart(restart.restartFile, "its record lies in input region " + std::to_string(data.savedRegion) +
                                             ", the deck has " + std::to_string(data.inputRegions.size()));
    ModelAssembly assembly(data);
    while (data.currentRegion < data.savedRegion) {
      assembly.nextInputRegion(m_wells);
      applyInputRegion();
    }
    if (!wellStates.empty()) {
      if (wellStates.size() != m_wells.size())
        cannotRestart(restart.restartFile, "its record holds " + std::to_string(wellStates.size()) +
                                               " well states, this run has " + std::to_string(m_wells.size()) +
                                               " wells");
      m_facilities->setStatus(levelStatuses(0), levelStatuses(1));
      m_facilities->restoreStatesFrom(wellStates);
    }
    // A replayed region may have reset the controller.
    if (restart.restartTime > 1e-12) readRestartAIMState(restart.restartFile, restart.restartIndex);
    // The property evaluation derived the compositions again from the phase
    // variables of the flash, which returns the stored values only to
    // round-off: the run goes on from the stored state itself, and the
    // cells' properties follow from it (the record holds only the columns
    // they are derived from).
    placeRestartState(record);
    if (m_mechanics != nullptr)
      readRestartMechanics(restart.restartFile, restart.restartIndex);
    else
      m_reservoir->computeAllCellProperties(m_aim->levels());
  }
  m_newton->resetSystem();
  Logger::instance().channel(2) << name << "\n";
}

void FlowTransportBlock::cannotRestart(const std::string& fileName, const std::string& why) const {
  fatal("Cannot restart block " + name + " from " + fileName + ": " + why + "\n", 1);
}

void FlowTransportBlock::readRestartMechanics(const std::string& fileName, std::int32_t index) {
  WellState& state = m_mechanicsOutput->record();
  double time = 0.0;
  if (!m_writer->readGeoState(fileName, index, state, time) || state.vDoubleData.empty())
    cannotRestart(fileName, "its geomechanics state record " + std::to_string(index) + " (GEO_STATES) cannot be read");
  // The displacements, plastic state and reference strains of the record;
  // the model's collapsed vertices and boundary conditions of the record's
  // region; the cells' properties (porosity, permeability factors) follow.
  m_mechanicsOutput->loadState();
  GeomechanicalData& model = *m_inputs.data.geomechanicalModel;
  model.restoreStates(model.collapseLevel);
  model.setupBoundaryConditions();
  evaluateConvergedMechanics();
}

void FlowTransportBlock::evaluateConvergedMechanics() {
  seedMechanics();
  m_mechanics->evaluateCells();
  m_mechanics->captureStepStart();
  computeAllCellProperties();
  // The evaluations from the converged state re-derived its plastic state;
  // the run goes on from the stored one (the save before the next step
  // keeps it).
  m_mechanics->holdConvergedPlasticState();
}

BlockRestartState FlowTransportBlock::readRestartState(const std::string& fileName, std::int32_t index) {
  BlockRestartState record;
  if (!m_writer->readState(fileName, index, record))
    cannotRestart(fileName, "its state record " + std::to_string(index) + " cannot be read");
  const std::size_t items = static_cast<std::size_t>(itemCount);
  const std::size_t width = static_cast<std::size_t>(m_inputs.layout.numComponents) + 2;
  if (record.values.size() < items * width || record.statuses.size() < items || statuses[0].size() < items ||
      unknowns.levels.empty() || unknowns.levels[0].statuses.size() < items)
    cannotRestart(fileName, "its state record does not match the " + std::to_string(items) + " items of this run");
  for (std::size_t i = 0; i < items; ++i) statuses[0][i] = record.statuses[i];
  m_reservoir->restoreMaxChanges(record.changes.pressure, record.changes.saturation, record.changes.composition);
  return record;
}

void FlowTransportBlock::placeRestartState(const BlockRestartState& record) {
  const CellPropertyLayout& layout = m_inputs.layout;
  tanglo::ADLevel& level = unknowns.levels[0];
  const std::size_t items = static_cast<std::size_t>(itemCount);
  const std::size_t width = static_cast<std::size_t>(layout.numComponents) + 2;
  // Pressure, temperature and compositions; the gradients stay as the level
  // tables left them (the renumbering seeds the unknowns).
  for (std::size_t i = 0; i < items; ++i) {
    const double* row = &record.values[i * width];
    level.value(i, static_cast<std::size_t>(layout.PRES)).setValue(row[0]);
    level.value(i, static_cast<std::size_t>(layout.TEMP)).setValue(row[1]);
    for (std::int32_t c = 0; c < layout.numComponents; ++c)
      level.value(i, static_cast<std::size_t>(layout.ZC + c)).setValue(row[2 + c]);
  }
  // A record with the restart columns of the cells: the phase variables as
  // the run left them (a flash of the compositions gives them only to its
  // tolerance); the other columns follow from them when the properties are
  // computed.
  const std::size_t w = static_cast<std::size_t>(std::max(record.unknownsPerItem, 0));
  if (w == 0 || w != record.unknownColumns.size()) return;
  for (const std::int32_t c : record.unknownColumns)
    if (c < 0 || static_cast<std::size_t>(c) >= level.unknownsPerCell()) return;
  const std::size_t cells = std::min(items, record.unknowns.size() / w);
  for (std::size_t i = 0; i < cells; ++i)
    for (std::size_t j = 0; j < w; ++j)
      level.value(i, static_cast<std::size_t>(record.unknownColumns[j])).setValue(record.unknowns[i * w + j]);
}

void FlowTransportBlock::readRestartWellStates(const std::string& fileName, std::int32_t index,
                                               std::vector<WellState>& states) {
  double time = 0.0;
  if (!m_writer->readWellStates(fileName, index, states, time))
    cannotRestart(fileName, "its well states of record " + std::to_string(index) + " cannot be read");
}

void FlowTransportBlock::readRestartAIMState(const std::string& fileName, std::int32_t index) {
  const std::size_t cells = m_aim->levels().size();
  const std::size_t width = static_cast<std::size_t>(std::max(m_aim->throughputValuesPerCell(), 0));
  AIMRecord record{std::vector<std::int32_t>(cells), std::vector<double>(cells), std::vector<double>(cells * width),
                   m_aim->throughputValuesPerCell()};
  if (!m_writer->readAIMState(fileName, index, record))
    cannotRestart(fileName, "its adaptive implicit record " + std::to_string(index) + " cannot be read");
  m_aim->restoreRecord(record.levels, record.cfl, record.throughput);
  m_aim->cflLimit = record.cflLimit;
  m_aim->maxCFL = record.maxCFL;
  m_aim->cflThreshold = record.cflThreshold;
}

void FlowTransportBlock::switchInputRegion() { ModelAssembly(m_inputs.data).applyRegionWells(m_wells); }

void FlowTransportBlock::applyInputRegion() {
  SimulationData& data = m_inputs.data;
  if (data.activeCellsChanged)
    fatal("A change of the active cells needs the active window, which is not available in this build", -1);
  if (data.wellsChanged) {
    // Wells declared or rebuilt by the region change the number of well
    // unknowns: new numbering, new linear system.
    m_facilities->replaceWells(m_wells, statuses);
    bindCellStatuses();
    const CellPropertyLayout& layout = m_inputs.layout;
    levelSizes = {static_cast<std::int32_t>(statuses[0].size()), static_cast<std::int32_t>(statuses[1].size())};
    itemCount = levelSizes[0];
    allocatePreviousIterate();
    m_newton->createLinearSystem(data.grid.nb, layout.unknownsPerCell, layout.updateStride);
    requireSystemWithConnectionRows(m_newton->linearSystem(), m_reservoir->connectionRowCount(), m_formulation->name);
    requireSystemWithDisplacements(m_newton->linearSystem(), m_mechanics != nullptr);
    m_newton->resetSystem();
    // The rebuild moved and renumbered the level values: the cell properties
    // are evaluated again, so that their derivatives follow the new numbering
    // (stale ones leave empty Jacobian columns).
    m_reservoir->computeAllCellProperties(m_aim->levels());
    m_aim->initialize(data.grid.nb, perforatedCells(), data.grid.conns);
  }
  m_facilities->saveStates();
  if (data.solverControl.implicit.implicitScheme != ImplicitScheme::KeepCurrent) {
    m_newton->markLinearStructureChanged(true);
    m_aim->readSettings(data.solverControl);
    m_aim->initialize(data.grid.nb, perforatedCells(), data.grid.conns);
  }
  m_newton->readSettings();
}

void FlowTransportBlock::linkMechanics(MechanicsEquations* mechanics) {
  m_mechanics = mechanics;
  m_mechanicsOutput.reset();
  if (mechanics != nullptr)
    m_mechanicsOutput = std::make_unique<MechanicsRunOutput>(*m_inputs.data.geomechanicalModel, *mechanics);
}

std::vector<tanglo::ADScalar*> FlowTransportBlock::cellPropertyRows() {
  tanglo::ADLevel& cells = unknowns.levels[0];
  const std::size_t stride = cells.unknownsPerCell();
  std::vector<tanglo::ADScalar*> rowsOfCells(static_cast<std::size_t>(m_reservoir->numItems()));
  for (std::size_t c = 0; c < rowsOfCells.size(); ++c) rowsOfCells[c] = &cells.values[c * stride];
  return rowsOfCells;
}

void FlowTransportBlock::transferFrom(SimulationBlock& source) {
  if (source.kind == GEOMECHANICS_BLOCK && m_inputs.statistics.sequentialIterations > 0) takeMechanicsSolution();
}

void FlowTransportBlock::takeMechanicsSolution() {
  if (m_sequentialMechanics != nullptr) computeAllCellProperties();
}

void FlowTransportBlock::bindMechanics(bool fresh) {
  if (m_mechanics == nullptr) return;
  const CellPropertyLayout& layout = m_inputs.layout;
  std::vector<tanglo::ADScalar*> rowsOfCells = cellPropertyRows();
  if (fresh)
    m_mechanics->seedOwnDisplacements(unknowns.numberOfVariables());
  else
    seedMechanics();
  m_mechanics->bindFlowCells(layout, m_inputs.data.grid.poro, std::move(rowsOfCells));
  m_mechanics->evaluateCells();
  m_mechanics->captureStepStart();
}

void FlowTransportBlock::seedMechanics() {
  if (m_mechanics != nullptr) m_mechanics->reseedDisplacements(unknowns.numberOfVariables());
}

void FlowTransportBlock::refreshMechanicsLevel() {
  const auto nodes = static_cast<std::size_t>(m_mechanics->nodeCount());
  if (m_mechanicsLevel.firstVariable.size() != nodes) {
    static constexpr int kDisplacementColumns[3] = {0, 1, 2};
    m_mechanicsLevel.record.init(nodes, 1, 3, kDisplacementColumns);
    m_mechanicsLevel.statuses = brolk::pod_array<int>(nodes);
    m_mechanicsLevel.firstVariable = brolk::pod_array<std::uint64_t>(nodes);
    for (std::size_t n = 0; n < nodes; ++n) m_mechanicsLevel.statuses[n] = 0;
  }
  const std::uint64_t first = m_mechanics->firstVariable();
  for (std::size_t n = 0; n < nodes; ++n) m_mechanicsLevel.firstVariable[n] = first + 3 * n;
}

void FlowTransportBlock::finishGeomechanicalInitialization() {
  if (m_mechanics == nullptr) return;
  m_inputs.data.geomechanicalModel->coupled = true;
  m_mechanics->endStep();
  m_mechanics->captureStepStart();
  seedMechanics();
  m_mechanics->evaluateCells();
  m_mechanics->takeReferenceStrains();
  computeAllCellProperties();
  m_facilities->saveStates();
  // The equilibrium replaces the displacement file of the initial output
  // (none when the run writes no output).
  if (m_writer->context().regionFormat() != 2)
    m_mechanicsOutput->writeVtk(m_inputs.statistics.stepsPerformed, m_inputs.clock.time);
}

void FlowTransportBlock::printStatistics(const Statistics& statistics) {
  m_aim->printStatistics();
  SimulationBlock::printStatistics(statistics);
}

void FlowTransportBlock::timeAdvanced(double t) {
  m_facilities->saveStates();
  m_facilities->report(t);
  if (m_mechanicsOutput) {
    m_mechanicsOutput->saveState();
    // The next step starts from the cells evaluated at the saved state (the
    // plastic points returning from it), as a restart from it does: the
    // last Newton iteration evaluated them from the previous step's.
    evaluateConvergedMechanics();
  }
}

int FlowTransportBlock::writeOutput(int32_t n) {
  m_facilities->saveStates();
  if (m_writer->maxResidual()) {
    const NonlinearSolver& s = *m_newton;
    m_checker->cellResidualMaxima(unknowns, rows(s.residual()), s.normalisers(), m_cellResiduals);
  }
  // Streamlines of the current field for every output after the first (a
  // region that turns them off empties the list). A restarted run's first
  // output is the restart record, past the start: it gets them too.
  const bool traced = n > 0 || m_inputs.clock.time > 0.0;
  if (traced && (m_tracer || m_inputs.data.solverControl.diagnostics.streamlines > 0)) {
    const auto start = std::chrono::steady_clock::now();
    if (!m_tracer) m_tracer = std::make_unique<StreamlineTracer>(m_inputs.data);
    m_connectionFlux.resize(m_inputs.data.grid.conns.size());
    m_reservoir->computeConnectionFluxes(m_connectionFlux);
    m_tracer->trace(m_connectionFlux, m_wells);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::size_t points = 0;
    for (const TracedStreamline& line : m_tracer->streamlines()) points += line.points.size();
    Logger::instance().channel(2) << "Streamlines traced: " << m_tracer->streamlines().size() << " (" << points
                                  << " points) in " << took.count() << " s\n";
  }
  int result = m_writer->writeState(n, StateTable(unknowns.levels[0]));
  const AIMRecordView record{m_aim->levels(),   m_aim->cfl(),    m_aim->throughput(),  m_aim->throughputValuesPerCell(),
                            m_aim->cflLimit, m_aim->maxCFL, m_aim->cflThreshold};
  const double dt = m_inputs.clock.dt;
  if (m_writer->writeAIMStep(dt > 0.0 ? 1.0 / dt : 0.0, record) != 0) result = -1;
  if (m_writer->writeWellStates() != 0) result = -1;
  if (m_mechanicsOutput) m_mechanicsOutput->writeVtk(m_inputs.statistics.stepsPerformed, m_inputs.clock.time);
  return result;
}

StateTable FlowTransportBlock::OutputSource::fipsState() { return StateTable(m_block.unknowns.levels[0]); }

const std::vector<WellState>& FlowTransportBlock::OutputSource::savedWellStates() const {
  return m_block.m_facilities->states();
}

LargestChanges FlowTransportBlock::OutputSource::largestChanges() const {
  const ReservoirBlock& r = *m_block.m_reservoir;
  return {r.maxPressureChange(), r.maxSaturationChange(), r.maxCompositionChange()};
}

double changeLimitedFactor(double f, const TuningSettings& tuning, const StepChanges& changes) {
  const double w = tuning.changeWeight;
  const double limits[4][2] = {{tuning.targetDp, changes.pressure},
                               {tuning.targetDt, changes.temperature},
                               {tuning.targetDs, changes.saturation},
                               {tuning.targetDx, changes.composition}};
  for (const auto& [target, change] : limits) f = targetLimitedFactor(f, w, target, change);
  return f;
}

double targetLimitedFactor(double f, double weight, double target, double change) {
  const double denominator = weight * target + change;
  return denominator > 0.0 ? std::min(f, (1.0 + weight) * target / denominator) : f;
}

double FlowTransportBlock::timeStepFactor(double dt, double multiplier) {
  double f = multiplier;
  m_aim->timeStepFactor(dt, f);
  const TuningSettings& tuning = m_inputs.data.solverControl.tuning;
  // A multiplier set by a report time or a region start, or lowered by the
  // controller, stands; the change targets bound plain growth only.
  if (std::abs(f - tuning.dtFactor) >= 1e-12) return f;
  const ReservoirBlock& r = *m_reservoir;
  return changeLimitedFactor(f, tuning, {r.maxPressureChange(), r.maxTemperatureChange(), r.maxSaturationChange(),
                                         r.maxCompositionChange()});
}

// ---- replaying a stored state ------------------------------------------------------

FlowTransportRecord FlowTransportBlock::captureState() const {
  FlowTransportRecord record;
  allocateSnapshot(record.unknowns, unknowns);
  captureSnapshot(record.unknowns, unknowns);
  record.stepStart = stepStart;
  record.wells = m_facilities->states();
  const auto& wells = m_facilities->wells();
  record.wells.resize(wells.size());
  // The records hold the control a well had when it was saved; the step may
  // have switched it since.
  for (std::size_t i = 0; i < wells.size(); ++i) {
    WellState& w = record.wells[i];
    if (w.vIntData.size() < 4 || !wells[i]->hasCurrentControl()) continue;
    w.vIntData[2] = wells[i]->state().activeControl;
    w.vIntData[3] = wells[i]->currentControl().kind;
    w.controls = wells[i]->controls;
  }
  record.implicitLevels.assign(m_aim->levels().begin(), m_aim->levels().end());
  record.cfl.assign(m_aim->cfl().begin(), m_aim->cfl().end());
  record.throughput.assign(m_aim->throughput().begin(), m_aim->throughput().end());
  return record;
}

void FlowTransportBlock::loadState(const FlowTransportRecord& record) {
  // A record of another structure (other wells, other levels) cannot be put
  // back item by item.
  const auto matches = [this](const tanglo::StateSnapshot& snapshot) {
    if (snapshot.size() != unknowns.levels.size() || snapshot.size() > statuses.size()) return false;
    for (std::size_t l = 0; l < snapshot.size(); ++l)
      if (snapshot[l].cells != unknowns.levels[l].cells() || snapshot[l].statuses.size() != statuses[l].size())
        return false;
    return true;
  };
  if (!matches(record.unknowns) || !matches(record.stepStart) ||
      record.wells.size() != m_facilities->wells().size() || record.implicitLevels.size() != m_aim->levels().size())
    fatal("Cannot load a state into block " + name + ": the record was taken with other levels or wells\n", -1);
  // The wells first: restoring a well rewrites its node values, which the
  // unknowns below then set back to the record's.
  for (std::size_t l = 0; l < record.unknowns.size(); ++l) {
    const tanglo::LevelSnapshot& level = record.unknowns[l];
    std::copy_n(level.statuses.p_data, level.statuses.size(), statuses[l].begin());
  }
  m_facilities->setStatus(levelStatuses(0), levelStatuses(1));
  m_facilities->restoreStatesFrom(record.wells);
  restoreSnapshot(record.unknowns, unknowns);
  for (std::size_t l = 0; l < record.stepStart.size(); ++l) stepStart[l] = record.stepStart[l];
  m_aim->restoreRecord(record.implicitLevels, record.cfl, record.throughput);
  m_reservoir->computeAllCellProperties(m_aim->levels());
}

void FlowTransportBlock::loadStoredState(const std::string& fileName, std::int32_t index) {
  // Every load starts from the initial state: set up once per input region
  // and put back from the reservoir's copy for the loads after.
  const std::int32_t region = m_inputs.data.currentRegion;
  if (!reuseInitialState || region != m_initialStateRegion || !m_reservoir->restoreInitialState()) {
    m_reservoir->initializeState();
    if (reuseInitialState) m_reservoir->keepInitialState();
    m_initialStateRegion = region;
  }
  const BlockRestartState record = readRestartState(fileName, index);
  placeRestartState(record);
  m_reservoir->refreshPhaseStates();
  // The flash set the phase variables again: back to the stored ones.
  placeRestartState(record);
  unknowns.setup(statuses);
  m_facilities->setStatus(levelStatuses(0), levelStatuses(1));
  m_reservoir->computeAllCellProperties(m_aim->levels());
}

void FlowTransportBlock::captureStepStart() { captureSnapshot(stepStart, unknowns); }

const tanglo::ADVector& FlowTransportBlock::linearize(double dt) {
  m_newton->linearize(dt);
  return m_newton->residual();
}

std::span<const std::int32_t> FlowTransportBlock::implicitLevels() const { return m_aim->levels(); }
std::span<const std::uint8_t> FlowTransportBlock::componentFlags() const { return m_aim->componentFlags(); }

// ---- the equations of the Newton solver ------------------------------------------

SystemStructure FlowTransportBlock::computeSizes() {
  m_facilities->computeSizes();
  m_wellRows.clear();
  // A well without open perforations owns no rows of the system.
  for (const auto& well : m_facilities->wells())
    m_wellRows.push_back(BlockRows{well->offset(), Facilities::isOpen(*well) ? well->size() : 0});
  const CellPropertyLayout& layout = m_inputs.layout;
  SystemStructure st;
  st.reservoirRows = m_reservoir->size();
  st.facilityRows = m_facilities->unknowns();
  st.facilityPrimaryRows = m_facilities->primaryUnknowns();
  if (m_mechanics != nullptr) {
    int offset = st.reservoirRows + st.facilityRows;
    m_mechanics->setOffset(offset);
    st.geomechanicsRows = 3 * m_mechanics->nodeCount();
    st.geomechanicsPrimaryRows = st.geomechanicsRows;
    // A block system takes the displacements as items of three unknowns; it
    // finds their graph and coupling pairs in the rows it assembles.
    refreshMechanicsLevel();
    st.mechanicsItems = m_mechanics->nodeCount();
    st.mechanicsUnknownsPerItem = 3;
    st.mechanicsLevel = &m_mechanicsLevel;
  }
  st.cellCount = m_reservoir->numItems();
  st.primaryPerCell = layout.unknownsPerCell;
  st.variablesPerCell = layout.updateStride;
  if (const CsrGraph* graph = m_reservoir->itemGraph()) {
    st.cellGraphStarts = graph->m_rowStart;
    st.cellGraphEntries = graph->m_columns;
  }
  if (!unknowns.levels.empty()) st.level0 = &unknowns.levels[0];
  if (unknowns.levels.size() > 1) st.level1 = &unknowns.levels[1];
  // AIM, IMPES and IMPSAT make the trailing primary unknowns of a cell below
  // the full level explicit, so the level is the cell's implicit count and the
  // block system eliminates the rest locally. FIM keeps every unknown
  // implicit; FAIM's explicit unknowns are not a trailing range, so the block
  // system solves the full system there (exact, only larger).
  const std::vector<std::int32_t>& levels = m_aim->levelVector();
  const bool trailingExplicit = m_aim->aim || m_aim->impes;
  st.implicitCounts = trailingExplicit && std::ssize(levels) == st.cellCount ? &levels : nullptr;
  return st;
}

void FlowTransportBlock::createJacobianBlocks(LinearSystem& system) {
  // Only a block system takes the wells' coupling blocks.
  if (auto* factory = dynamic_cast<MLSBHandlerFactory*>(&system)) m_facilities->createJacobianBlocks(*factory);
}

void FlowTransportBlock::readSettings(int maxNewtonIterations) {
  const SolverControl& control = m_inputs.data.solverControl;
  m_checker->configure(maxNewtonIterations, control);
  m_reservoir->maxChange().setLimits(control.nonlinear.dp_max, control.nonlinear.ds_max, control.nonlinear.dx_max);
  const FacilitySettings& f = control.facility;
  m_facilities->setMaxChangeLimits(f.wellDpMax, f.wellDsMax, f.wellDxMax);
}

void FlowTransportBlock::selectWellControls() { m_facilities->selectControls(); }

void FlowTransportBlock::assembleCellTerms(tanglo::ADVector& residual, std::vector<double>& normalisers) {
  // The displacements follow the flow unknowns (wells included); a numbering
  // that moved since the cells were evaluated takes a new evaluation.
  if (m_mechanics != nullptr && m_mechanics->firstVariable() != unknowns.numberOfVariables())
    computeAllCellProperties();
  if (m_mechanics != nullptr) refreshMechanicsLevel();
  m_reservoir->assembleCellTerms(rows(residual), normalisers);
}

void FlowTransportBlock::adaptCells() { m_aim->adaptCells(); }

void FlowTransportBlock::assembleFluxes(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt) {
  m_reservoir->assembleFluxes(rows(residual), normalisers, dt);
}

void FlowTransportBlock::deferFluxSums(bool on) {
  // Coupled mechanics keeps every row merged (its blocks read the rows).
  m_reservoir->deferFluxSums(on && m_mechanics == nullptr);
}

CellRowSums* FlowTransportBlock::pendingFluxSums() { return m_reservoir->pendingFluxSums(); }

void FlowTransportBlock::mergePendingFluxSums(tanglo::ADVector& residual) {
  m_reservoir->mergePendingFluxSums(rows(residual));
}

void FlowTransportBlock::assembleWells(tanglo::ADVector& residual, std::vector<double>& normalisers, double dt) {
  m_facilities->assembleWells(rows(residual), normalisers, dt, m_aim->levels());
}

void FlowTransportBlock::applyReactionTransform(tanglo::ADVector& residual, std::vector<double>& normalisers) {
  m_reservoir->applyReactionTransform(rows(residual), normalisers);
}

void FlowTransportBlock::assembleMechanics(tanglo::ADVector& residual, std::vector<double>& normalisers) {
  if (m_mechanics == nullptr) return;
  m_mechanics->refreshCouplingInputs();
  m_mechanics->computeResidual();
  m_mechanics->assembleIntoSystem(residual, std::span<double>(normalisers.data(), normalisers.size()));
}

void FlowTransportBlock::restoreCells() { m_aim->restoreCells(); }

bool FlowTransportBlock::wellsFlow() const {
  for (const auto& well : m_facilities->wells()) {
    if (!Facilities::isOpen(*well)) continue;
    for (const tanglo::ADScalar& q : well->perforationComponentRates)
      if (q.value() != 0.0) return true;
  }
  return false;
}

ConvergenceResult FlowTransportBlock::testConvergence(const tanglo::ADVector& residual,
                                                      const std::vector<double>& normalisers) {
  BlockRows mechanicsRows{};
  if (m_mechanics != nullptr) mechanicsRows = BlockRows{m_mechanics->firstRow(), 3 * m_mechanics->nodeCount()};
  const ResidualInputs in{unknowns, rows(residual), normalisers, m_reservoir->connectionRowCount(), m_wellRows,
                          m_mechanics != nullptr ? &mechanicsRows : nullptr};
  const ReactionData& reactions = m_inputs.data.reactions;
  if (reactions.reactionModelType != 0 && reactions.neqr > 0) return m_checker->testReactive(in);
  return m_checker->test(in);
}

bool FlowTransportBlock::reservoirChangesWithinLimits() { return m_reservoir->maxChange().check(); }

bool FlowTransportBlock::checkControls() { return m_facilities->checkControls(); }

void FlowTransportBlock::refreshCellsBelowFullImplicit() { m_reservoir->refreshCellsBelowFullImplicit(m_aim->levels()); }

UpdateStatus FlowTransportBlock::updateReservoir(std::span<const double> solution) {
  if (m_reservoir->updateVariables(solution) == -1) return UpdateStatus::Inadmissible;
  // A mechanics update after a double failure of the plastic return mapping,
  // or past the mechanics' own iteration limit (GMTUNING), fails the
  // iteration: the step is cut.
  if (m_mechanics != nullptr) {
    if (m_mechanics->exceedsIterationLimit(m_inputs.statistics.newtonIteration)) return UpdateStatus::Inadmissible;
    m_mechanics->setNewtonIteration(m_inputs.statistics.newtonIteration);
    if (m_mechanics->newtonUpdate(solution) < 0) return UpdateStatus::Inadmissible;
  }
  return UpdateStatus::Applied;
}

int FlowTransportBlock::updateFacilities(std::span<const double> solution) {
  return m_facilities->updateVariables(solution);
}

void FlowTransportBlock::getFacilityStatus(std::vector<std::vector<int>>&) {
  m_facilities->getStatus(levelStatuses(0), levelStatuses(1));
}

void FlowTransportBlock::computeAllCellProperties() {
  seedMechanics();
  m_reservoir->computeAllCellProperties(m_aim->levels());
  if (m_mechanics != nullptr) {
    m_mechanics->updateFractures(m_inputs.statistics.newtonIteration);
    m_mechanics->updateCouplingTerms();
  }
  if (m_sequentialMechanics != nullptr) m_sequentialMechanics->updateCouplingTerms();
}

bool FlowTransportBlock::assignImplicitLevels() { return m_aim->assignImplicitLevels(m_inputs.clock.dt); }

void FlowTransportBlock::captureStepStartCells() {
  m_reservoir->saveStepStartFlashStates();
  if (m_mechanics != nullptr) m_mechanics->captureStepStart();
}

void FlowTransportBlock::restoreFacilities(std::vector<std::vector<int>>&) {
  // The flashes of a retried step start from the step-start K-values.
  m_reservoir->restoreStepStartFlashStates();
  if (m_mechanics != nullptr) m_mechanics->restoreStepStart();
  seedMechanics();
  m_reservoir->computeAllCellProperties(m_aim->levels());
  m_facilities->setStatus(levelStatuses(0), levelStatuses(1));
  m_facilities->restoreStates();
}

void FlowTransportBlock::afterConvergence(double dt) {
  m_reservoir->computeThroughput(m_aim->throughput(), m_aim->throughputValuesPerCell(), dt);
  m_aim->updateCFL();
  m_reservoir->reportMaxChanges();
  if (m_mechanics != nullptr) m_mechanics->endStep();
  // Wells that broke their economic limits during the step are shut in the
  // schedule from the end of the step on.
  m_facilities->applyEconomicLimits(m_inputs.data, m_inputs.clock);
}

double FlowTransportBlock::maxCFL() { return m_aim->maxCFL; }

bool FlowTransportBlock::facilityConverged(const tanglo::ADVector& residual, const std::vector<double>& normalisers) {
  return m_checker->facilityConverged(rows(residual), normalisers, static_cast<std::int32_t>(residual.size()));
}

bool FlowTransportBlock::facilityChangesWithinLimits() { return m_facilities->checkMaxChanges(); }

void FlowTransportBlock::adaptWellCells() { m_aim->adaptWellCells(); }

void FlowTransportBlock::restoreWellCells() { m_aim->restoreWellCells(); }

bool& FlowTransportBlock::dampingSwitch() { return m_formulation->dampingActive; }

double& FlowTransportBlock::dampingFactor() { return m_formulation->dampingFactor; }

void FlowTransportBlock::startNewtonSolve() { m_formulation->startNewtonSolve(); }

bool FlowTransportBlock::confirmPhaseStates() {
  if (m_reservoir->confirmPhaseStatuses()) return true;
  m_reservoir->computeAllCellProperties(m_aim->levels());
  return false;
}

}  // namespace kova
