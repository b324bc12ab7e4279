#include "simulator/Simulator.hpp"

#include <algorithm>
#include <functional>
#include <iomanip>
#include <ios>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/OutputSettings.hpp"
#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "output/BlockOutputWriter.hpp"
#include "output/Hdf5Dataset.hpp"
#include "reservoir/VariableTables.hpp"
#include "simulator/FlowBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/GeomechanicsBlock.hpp"
#include "simulator/TransportBlock.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

namespace {

constexpr double kReportTolerance = 1e-10;
// Accepted steps in a row that each needed cuts below the smallest step of
// TUNING before the run stops for making no progress. A run that converges
// again after a hard spell grows its step back above the smallest step
// within a few steps; one that cannot (tables that make every step fail until
// it is too short to change anything) would otherwise creep on for hours.
constexpr int kStalledStepLimit = 50;

std::unique_ptr<SimulationBlock> makeBlock(const RunObjects& run, int kind) {
  switch (kind) {
    case SimulationBlock::FLOW_TRANSPORT:
      return std::make_unique<FlowTransportBlock>(run);
    case SimulationBlock::GEOMECHANICS_BLOCK:
      return std::make_unique<GeomechanicsBlock>(run);
    case SimulationBlock::FLOW:
      return std::make_unique<FlowBlock>(run);
    case SimulationBlock::TRANSPORT:
      return std::make_unique<TransportBlock>(run);
    default:
      return nullptr;
  }
}

// Pads a per-block list to n entries with copies of its last entry.
template <class T>
void padTo(std::vector<T>& list, std::size_t n) {
  if (!list.empty() && list.size() < n) list.resize(n, list.back());
}

}  // namespace

Simulator::Simulator(const RunObjects& run)
    : Simulator(run, [run](int kind) { return makeBlock(run, kind); }) {}

Simulator::Simulator(const RunObjects& run, BlockFactory factory)
    : m_run(run), m_data(run.data), m_factory(std::move(factory)) {
  const SimulationData& data = m_data;
  const ReactionData& r = data.reactions;
  setCellPropertyLayout(m_run.layout, data.fluid.nc, data.fluid.np, data.grid.nb, r.nElems, r.nAq, r.ns, r.nkr,
                        r.neqr);
  setCellPropertyNames(m_run.layout);
  // The deck's result switches hold for the whole run.
  OutputSettings& settings = m_run.outputSettings;
  settings.withMaxRhs = settings.withMaxRhs || data.outputSwitches.withMaxRhs;
  settings.withWells = settings.withWells || data.outputSwitches.withWells;
  settings.withCo2 = settings.withCo2 || data.outputSwitches.withCo2;
  m_output = std::make_unique<SimulatorOutput>(m_run.outputContext(), m_savedCursor);
}

Simulator::~Simulator() { deleteBlocks(); }

// ---- blocks ------------------------------------------------------------------------

void Simulator::createBlock(std::unique_ptr<SimulationBlock>& slot, int kind, int index) {
  slot = m_factory(kind);
  if (!slot) {
    Logger::instance().channel(0) << "Other types are not support yet\n";
    fatal("Simulation block kind " + std::to_string(kind) + " is not one of 0 (FLOW_TRANSPORT), 1 (GEOMECHANICS), "
          "2 (FLOW), 3 (TRANSPORT)", -1);
  }
  // Block 0 of a WITHGEOMECHANICS run solves the mechanics with the flow.
  if (auto* coupled = dynamic_cast<FlowTransportBlock*>(slot.get()); coupled != nullptr && index == 0) {
    if (m_data.withGeomechanics) coupled->linkMechanics(m_mechanics.get());
    else if (m_data.sequentialGeomechanics) coupled->linkSequentialMechanics(m_mechanics.get());
  }
  // The GEOMECHANICS block solves the simulator's mechanics equations at the
  // pressures of a FLOW_TRANSPORT block 0, whose formulation it shares.
  if (auto* geomechanics = dynamic_cast<GeomechanicsBlock*>(slot.get())) {
    auto* first = index > 0 ? dynamic_cast<FlowTransportBlock*>(m_blocks[0].get()) : nullptr;
    if (first == nullptr || first->kind != SimulationBlock::FLOW_TRANSPORT)
      fatal("SEQ: the GEOMECHANICS block needs a FLOW_TRANSPORT block before it, as the first block (SEQ "
            "FLOW_TRANSPORT GEOMECHANICS). Exit...\n",
            -1);
    geomechanics->link(m_mechanics.get(), &first->formulation());
  }
  slot->setup(index);
}

void Simulator::createBlocks() {
  std::vector<std::int32_t>& kinds = m_data.sequentialBlockKinds;
  if (kinds.empty()) kinds.push_back(SeqFlowTransport);
  const std::size_t n = kinds.size();
  LinearSolverSettings& linear = m_data.solverControl.linear;
  padTo(linear.linearSolvers, n);
  padTo(linear.toleranceForLinearSolver, n);
  padTo(linear.maxIterationsForLinearSolver, n);
  padTo(linear.restartIterationsForLinearSolver, n);
  m_blocks.clear();
  m_blocks.resize(n);
  for (std::size_t i = 0; i < n; ++i) createBlock(m_blocks[i], kinds[i], static_cast<int>(i));
  registerOutputBlocks();
  m_savedCursor = ReportPosition{};
}

void Simulator::deleteBlocks() {
  // The formulations build the status tables again, from the phases the
  // deck lets each species enter (COMPONENTTABLE) when it gives them.
  m_data.phaseStatus = PhaseStatusTable{};
  m_data.phaseStatus.componentPhases = m_data.reactions.componentPhases;
  Logger::instance().channel(2) << "-- delete Nonlinear Eqns\n";
  if (m_output) m_output->setBlocks({});
  m_blocks.clear();
}

void Simulator::resetBlocks(int linearSolverCode) {
  // The stored states of a step hold the flow unknowns only: a replay of a
  // coupled mechanics run cannot rebuild its system, and its adjoint would
  // be wrong without a word.
  if (m_data.withGeomechanics)
    fatal("Adjoint gradients of runs with coupled geomechanics (WITHGEOMECHANICS) are not available in this build: "
          "the stored states lack the displacements. Use finite-difference gradients. Exit...\n",
          1);
  if (m_data.sequentialGeomechanics)
    fatal("Adjoint gradients of runs with a GEOMECHANICS block (SEQ) are not available in this build: the stored "
          "states lack the displacements. Use finite-difference gradients. Exit...\n",
          1);
  std::vector<std::int32_t>& kinds = m_data.sequentialBlockKinds;
  if (kinds.empty()) kinds.push_back(SeqFlowTransport);
  // The replayed and transposed systems are those of one coupled block; a
  // FLOW (or TRANSPORT) block alone is half of a sequential step.
  if (kinds[0] != SeqFlowTransport)
    fatal("Derivatives and adjoint gradients need the coupled FLOW_TRANSPORT block; this deck runs the sequential "
          "scheme (SEQ) with " + std::string(kinds[0] == SimulationBlock::FLOW ? "FLOW" : kinds[0] == SimulationBlock::TRANSPORT ? "TRANSPORT" : "another") +
              " as its first block. Run it without SEQ for gradients. Exit...\n",
          -1);
  kinds.resize(1);
  m_data.solverControl.linear.linearSolvers.assign(1, static_cast<LinearSolverType>(linearSolverCode));
  m_blocks.clear();
  m_blocks.resize(1);
  createBlock(m_blocks[0], kinds[0], 0);
  registerOutputBlocks();
  m_savedCursor = ReportPosition{};
}

// ---- run preparation -------------------------------------------------------------

double Simulator::initialize() {
  Statistics& stats = m_run.statistics;
  stats.clear();
  deleteBlocks();
  Logger::instance().closeAll(false);
  stats.setTotalTimer(m_totalTimer);
  stats.registerTimer(m_initTimer, "Initialization");
  stats.registerTimer(m_ioTimer, "CFL calc/TS init/IO");
  startTimer(m_totalTimer);
  startTimer(m_initTimer);
  // The mechanics equations on the model as it is now (a replay sets the
  // model up again): block 0 of a WITHGEOMECHANICS run links them.
  m_mechanics = ModelAssembly(m_data).createMechanicsEquations();
  createBlocks();
  // A forward run of its own: its result files are created afresh (a
  // simulator run again, as the optimization does, must not append to the
  // files of the run before).
  m_output->startNewRun();
  SimulationClock& clock = m_run.clock;
  clock.dtMultiplier = 0.0;
  startRegion();
  return limitTimeStep(clock.dt);
}

void Simulator::initializeState() {
  RestartSettings& restart = m_data.solverControl.restart;
  if (restart.restartOption == RestartOption::Restart) {
    // The clock, the saved report cursor and the saved region of the record
    // at (or last before) the restart time; the blocks read their state of
    // the same record.
    restart.restartIndex = m_output->findRestartIndex(restart.restartTime);
    Logger& logger = Logger::instance();
    if (restart.restartIndex == 0 && restart.restartTime < 1e-12) {
      // Record 0 is the state before the first step: the run starts afresh
      // from the deck and counts its steps from 0, as a run without RESTART.
      logger.channel(1) << "Restart at t = 0 from " << restart.restartFile << ": a normal start\n";
      restart.restartOption = RestartOption::NormalStart;
    }
  }
  if (restart.restartOption == RestartOption::Restart) {
    Logger& logger = Logger::instance();
    logger.channel(1) << "Restart from t_n = " << restart.restartTime << "\n";
    logger.channel(2) << "Restart index = " << restart.restartIndex << "\n";
    m_output->readRestart(restart.restartFile, restart.restartIndex);
  } else {
    m_data.savedRegion = 0;
  }
  for (auto& block : m_blocks) block->initialize(true);
  // A sequential mechanics block reads its state once the flow block holds
  // the restored pressures; the flow's cell properties then follow the
  // restored mechanics.
  if (restart.restartOption == RestartOption::Restart && m_data.sequentialGeomechanics) {
    auto* flow = dynamic_cast<FlowTransportBlock*>(m_blocks.front().get());
    for (auto& block : m_blocks)
      if (auto* geomechanics = dynamic_cast<GeomechanicsBlock*>(block.get()); geomechanics && flow)
        geomechanics->readRestart(*flow);
  }
}

void Simulator::registerOutputBlocks() {
  std::vector<OutputBlock*> list;
  for (auto& block : m_blocks) list.push_back(block.get());
  m_output->setBlocks(std::move(list));
  // The blocks of a sequential scheme write one set of tables: one row per
  // step, from the last block that writes them, the one that holds the
  // step's final state (cells and wells) once the step is done.
  bool taken = false;
  for (auto it = m_blocks.rbegin(); it != m_blocks.rend(); ++it) {
    auto* writer = dynamic_cast<BlockOutputWriter*>(&(*it)->outputWriter());
    if (writer == nullptr) continue;
    writer->setWritesStepRows(!taken);
    taken = true;
  }
}

void Simulator::openOutput() {
  const std::string prefix = Logger::instance().baseName();
  m_run.outputSettings.setFormat(codeOf(m_data.solverControl.output.outputFormat));
  int& debugFile = m_data.solverControl.diagnostics.jacobianDebugFile;
  if (debugFile >= 0) Logger::instance().openJacobianDebug(debugFile);
  if (m_output->open(prefix) != 0) failedWrite(writerFailure("The result files of " + prefix + " could not be opened"));
  if (m_output->createFiles() != 0) failedWrite("The result file " + resultFileNames() + " could not be created");
}

std::string Simulator::writerFailure(const std::string& otherwise) const {
  for (const auto& block : m_blocks) {
    const auto* writer = dynamic_cast<const BlockOutputWriter*>(&block->outputWriter());
    if (writer != nullptr && !writer->failure().empty()) return writer->failure();
  }
  return otherwise;
}

std::string Simulator::resultFileNames() const {
  const OutputSettings& settings = m_run.outputSettings;
  if (settings.format == 1 && !settings.hdf5FileName.empty()) return settings.hdf5FileName;
  return Logger::instance().baseName() + ".*";
}

void Simulator::failedWrite(const std::string& what) {
  // The files keep what was written before; the run cannot go on without
  // its results. The held files are closed once, here, without a message of
  // their own: the close of a file that could not be written fails as well,
  // and the one message of the stop names the file.
  (void)closeHeldFiles();
  fatal(what + " (time " + std::to_string(m_run.clock.time) + "): the run stops. Exit...\n", 1);
}

void Simulator::prepareRun() {
  // The blocks create their wells as they are set up.
  initialize();
  initializeState();
  if (m_data.solverControl.restart.restartTime > 1e-12) restoreReportCursor();
  openOutput();
}

void Simulator::applyInitialCondition() {
  if (m_data.solverControl.window.activeWindowGiven)
    fatal("The active window (ACTIVEWINDOW) is not available in this build", -1);
  m_data.processGrid();
  // The per-cell property vector is laid out over the active cells.
  m_run.layout.numCells = m_data.grid.nb;
  prepareRun();
  for (auto& block : m_blocks) block->timeAdvanced(m_run.clock.time);
}

// ---- report times and step length ------------------------------------------------

double Simulator::reportEntry(std::size_t index) const {
  const SegmentSteps& segment = m_data.solverControl.segment;
  // Past the end of the list (a region longer than its report steps) the
  // region's end is the next report time.
  return index < segment.timeSteps.size() ? segment.timeSteps[index] : segment.duration;
}

void Simulator::startRegion() {
  SimulationClock& clock = m_run.clock;
  const TuningSettings& tuning = m_data.solverControl.tuning;
  clock.dtMultiplier = std::max(tuning.dtFactor, clock.dtMultiplier);
  m_reportCursor = 0;
  m_nextReportInterval = reportEntry(0);
  clock.reportIndex = 0;
  clock.timeSinceReport = 0.0;
  clock.regionTime = 0.0;
  if (tuning.dtRegionStart > 1e-12 && clock.time > 1e-12 && clock.dt > 0.0)
    clock.dtMultiplier = tuning.dtRegionStart / clock.dt;
}

double Simulator::restoreReportCursor() {
  SimulationClock& clock = m_run.clock;
  const TuningSettings& tuning = m_data.solverControl.tuning;
  clock.dtMultiplier = std::max(tuning.dtFactor, clock.dtMultiplier);
  clock.reportIndex = m_savedCursor.reportIndex;
  m_reportCursor = static_cast<std::size_t>(std::max(0, m_savedCursor.reportIndex));
  m_nextReportInterval = reportEntry(m_reportCursor);
  clock.regionTime = m_savedCursor.regionTime;
  double passed = 0.0;
  for (std::size_t i = 0; i < m_reportCursor; ++i) passed += reportEntry(i);
  clock.timeSinceReport = clock.regionTime - passed;
  if (tuning.dtRegionStart > 1e-12 && clock.time > 1e-12 && clock.dt > 0.0)
    clock.dtMultiplier = tuning.dtRegionStart / clock.dt;
  return clock.timeSinceReport;
}

double Simulator::limitTimeStep(double& dt) {
  SimulationClock& clock = m_run.clock;
  const TuningSettings& tuning = m_data.solverControl.tuning;
  dt = std::max(dt, tuning.dtMin);
  dt = std::min(dt, tuning.dtMax);
  if (clock.timeSinceReport >= m_nextReportInterval - kReportTolerance) {
    ++m_reportCursor;
    clock.reportIndex += 1;
    m_nextReportInterval = reportEntry(m_reportCursor);
    clock.timeSinceReport = 0.0;
    clock.dtMultiplier = tuning.dtFactor;
  } else if (clock.timeSinceReport < 1e-12) {
    clock.dtMultiplier = tuning.dtFactor;
  }
  if (dt + clock.timeSinceReport > m_nextReportInterval) {
    // Land on the report time; the next step may return to the wanted length.
    const double wanted = dt;
    dt = m_nextReportInterval - clock.timeSinceReport;
    clock.dtMultiplier = std::max(wanted / dt, tuning.dtFactor);
  }
  return dt;
}

void Simulator::cutTimeStep(double& dt) {
  SimulationClock& clock = m_run.clock;
  const double factor = m_data.solverControl.tuning.dtFactor;
  clock.dtMultiplier = factor;
  dt = dt / factor;
  if (dt < 1e-10) fatal("Time step is too small", 1);
  LogChannel& ch = Logger::instance().channel(0);
  ch << "\n";
  ch << "Not converged! Cut time step = " << dt << "\n";
}

bool Simulator::checkMinimumTimeStep() {
  TerminationSettings& t = m_data.solverControl.termination;
  const double dt = m_run.clock.dt;
  if (m_lastStepConverged || !(t.terminationValue > dt)) return false;
  t.terminationCount += 1;
  Logger::instance().channel(0) << "Reached " << t.terminationCount << "/" << t.terminationLimit
                                << " times minimum tolerable time step dT = " << dt << " < " << t.terminationValue
                                << ".\n";
  return t.terminationCount == t.terminationLimit;
}

// ---- regions -----------------------------------------------------------------------

bool Simulator::nextInputRegion() {
  if (static_cast<std::size_t>(m_data.currentRegion) + 1 >= m_data.inputRegions.size()) return false;
  LogChannel& detail = Logger::instance().channel(2);
  detail << "\nNew Input Region Encountered\n";
  detail << "----------------------------\n";
  ModelAssembly assembly(m_data);
  assembly.enterNextInputRegion();
  // The region's well changes (the blocks that run wells apply them to their
  // own lists), then its run-control settings.
  for (auto& block : m_blocks) block->switchInputRegion();
  const bool reopen = assembly.applyRegionSettings();
  assembly.refreshMechanicsEquations(m_mechanics.get());
  if (reopen) openOutput();
  startRegion();
  if (m_data.solverControl.restart.restartOption == RestartOption::NormalStart) {
    assembly.updateActiveCells();
    // The mechanics equations are bound to the flow cells of block 0 and
    // its reservoir; a new cell set would leave them on the old one.
    if (m_data.activeCellsChanged && m_mechanics)
      fatal("An input region that changes the active cells of a WITHGEOMECHANICS run is not available in this "
            "build",
            1);
    m_run.layout.numCells = m_data.grid.nb;
  }
  for (auto& block : m_blocks) block->applyInputRegion();
  Logger::instance().channel(2) << "----------------------------\n";
  return true;
}

void Simulator::saveRestartCursor() {
  const SimulationClock& clock = m_run.clock;
  m_savedCursor.reportIndex = clock.reportIndex;
  m_savedCursor.regionTime = clock.regionTime;
  m_data.savedRegion = m_data.currentRegion;
}

// ---- the run -----------------------------------------------------------------------

void Simulator::closeResultFiles() {
  // One message names the file (the output's own close would add another).
  if (!closeHeldFiles())
    fatal("The result file " + resultFileNames() + " could not be closed. Exit...\n", 1);
}

void Simulator::writeOutput(int n) {
  if (m_output->writeOutput(n) != 0)
    failedWrite(writerFailure("The results of output " + std::to_string(n) + " could not be written to " +
                              resultFileNames()));
}

void Simulator::writeStep() {
  if (m_output->writeStep() != 0)
    failedWrite(writerFailure("The step tables could not be written to " + resultFileNames()));
}

void Simulator::checkProgress(bool afterCut) {
  const SimulationClock& clock = m_run.clock;
  const double smallest = m_data.solverControl.tuning.dtMin;
  if (!(m_lastStepConverged && afterCut && clock.dt < smallest)) {
    if (m_lastStepConverged) m_stalledSteps = 0;
    return;
  }
  m_stalledSteps += 1;
  if (m_stalledSteps < kStalledStepLimit) return;
  std::ostringstream text;
  text << "The run makes no progress: " << m_stalledSteps << " steps in a row, up to day " << clock.time
       << ", were accepted only after cuts below the smallest step " << smallest << " (TUNING), the last "
       << clock.dt << " days long. The run stops. Exit...\n";
  closeResultFiles();
  fatal(text.str(), 1);
}

void Simulator::advanceTime() {
  Statistics& stats = m_run.statistics;
  if (!m_lastStepConverged) {
    stats.stepsWasted += 1;
    stats.wastedNewtonIterations += stats.newtonIteration;
    stats.wastedLinearIterations += stats.stepLinearIterations;
    return;
  }
  SimulationClock& clock = m_run.clock;
  clock.regionTime += clock.dt;
  clock.timeSinceReport += clock.dt;
  clock.time += clock.dt;
  for (auto& block : m_blocks) block->timeAdvanced(clock.time);
  if (m_stepObserver) m_stepObserver(*this, false);
  stats.stepsPerformed += 1;
  stats.totalNewtonIterations += stats.newtonIteration;
  stats.totalLinearIterations += stats.stepLinearIterations;
  if (m_data.solverControl.output.reportFrequency == ReportFrequency::Time ||
      clock.timeSinceReport >= m_nextReportInterval - kReportTolerance)
    writeOutput(stats.stepsPerformed);
  writeStep();
  m_data.solverControl.window.windowValue3 -= clock.dt;
}

bool Simulator::step(double dt) {
  if (m_blocks.size() == 1) return m_blocks[0]->step(dt);

  Statistics& stats = m_run.statistics;
  stats.sequentialIterations = 0;
  // The start-of-step snapshot only at the first attempt of a step. A retry
  // after a failed attempt puts every block back to it, also the blocks that
  // converged in that attempt (their solvers would go on from the failed
  // attempt's state, and the first block would take the failed block's
  // values), and measures the sequential change from there.
  if (m_lastStepConverged) {
    for (auto& block : m_blocks) captureSnapshot(block->stepStart, block->unknowns);
    // The first block ended the last step one sequential iteration behind
    // the last block (it has not seen the last block's final values): it
    // takes them, and the state it starts the step from is taken again, so
    // that its accumulation starts from the step's true start.
    // Behind a GEOMECHANICS block the first block's own end state is the
    // step start (its amounts are what its last solve conserved); the new
    // mechanics solution reaches its properties from the second iteration.
    if (m_blocks.back()->kind != SimulationBlock::GEOMECHANICS_BLOCK) {
      m_blocks[0]->transferFrom(*m_blocks.back());
      captureSnapshot(m_blocks[0]->stepStart, m_blocks[0]->unknowns);
    }
  } else {
    for (auto& block : m_blocks) block->restoreStepStart();
  }
  for (auto& block : m_blocks) captureSnapshot(block->previousIterate, block->unknowns);
  SequentialSettings& seq = m_data.solverControl.sequential;
  seq.seqTolerances.resize(m_blocks.size(), 0.001);
  std::vector<double> change(m_blocks.size(), 0.0);
  Logger& log = Logger::instance();
  // Each block's solve counts its own Newton and linear iterations; the step
  // counts those of every solve of every sequential iteration.
  std::int32_t newtonIterations = 0, linearIterations = 0;
  const auto stepBlock = [&](std::size_t i) {
    const bool ok = m_blocks[i]->step(dt);
    newtonIterations += stats.newtonIteration;
    linearIterations += stats.stepLinearIterations;
    stats.newtonIteration = newtonIterations;
    stats.stepLinearIterations = linearIterations;
    return ok;
  };
  bool converged = false;
  int k = 0;
  while (k < seq.maxSeqIterations) {
    ++k;
    m_blocks[0]->transferFrom(*m_blocks.back());
    if (!stepBlock(0)) return false;
    change[0] = m_blocks[0]->sequentialChange();
    for (std::size_t i = 1; i < m_blocks.size(); ++i) {
      m_blocks[i]->transferFrom(*m_blocks[i - 1]);
      if (!stepBlock(i)) return false;
      change[i] = m_blocks[i]->sequentialChange();
    }
    LogChannel& ch = log.channel(1);
    ch << "SEQUENTIAL convergence" << "\n";
    ch.setFloatFormat(LogChannel::FloatFormat::Scientific, 12);
    ch << "SEQ-global iter = " << k << "\t";
    for (double c : change) ch << c << " ";
    ch << "\n";
    ch.setFloatFormat(LogChannel::FloatFormat::Fixed, 6);
    converged = true;
    for (std::size_t i = 0; i < m_blocks.size(); ++i)
      if (!(seq.seqTolerances[i] > change[i])) converged = false;
    stats.sequentialIterations += 1;
    if (converged) break;
  }
  if (converged) {
    log.channel(1) << "SEQ-global iterations performed = " << stats.sequentialIterations << "\n";
    stats.printSequentialStep();
    return true;
  }
  log.channel(1) << "Max number of SEQ-global iterations reached!\n";
  return false;
}

int Simulator::run() {
  startRun();
  while (runStep()) {
  }
  return finishRun();
}

bool Simulator::regionEnded() const {
  return m_run.clock.regionTime >= m_data.solverControl.segment.duration - kReportTolerance;
}

void Simulator::startRun() {
  applyInitialCondition();
  if (m_stepObserver) m_stepObserver(*this, true);
  m_lastStepConverged = true;
  m_stalledSteps = 0;
  m_terminated = false;
  stopTimer(m_initTimer);
  startTimer(m_ioTimer);

  RestartOption& restart = m_data.solverControl.restart.restartOption;
  const RestartOption startedAs = restart;
  restart = RestartOption::NormalStart;
  writeOutput(m_data.currentRegion);
  writeStep();

  if (regionEnded()) nextInputRegion();

  if (startedAs == RestartOption::NormalStart && m_data.withGeomechanics) initializeGeomechanics();
  else if (startedAs == RestartOption::NormalStart && m_data.sequentialGeomechanics)
    initializeSequentialGeomechanics();
}

namespace {

bool solveInitialEquilibrium(GeomechanicalData& model, const std::function<bool()>& solve) {
  // The elastic equilibrium first; then, when a cell can yield, the same
  // solve again from it with the points allowed to yield, so that a deck
  // whose initial stress lies past the yield surface starts on it. (From
  // the undeformed state a yielding solve would meet the bare pore pressure
  // as tension beyond the yield surface's apex.)
  model.yieldingEquilibrium = false;
  if (!solve()) return false;
  const bool plastic = std::any_of(model.cells.begin(), model.cells.end(), [](const GMCell& c) { return c.model != 0; });
  if (!plastic) return true;
  model.yieldingEquilibrium = true;
  const bool converged = solve();
  model.yieldingEquilibrium = false;
  return converged;
}

}  // namespace

void Simulator::initializeSequentialGeomechanics() {
  LogChannel& log = Logger::instance().channel(1);
  log << "MAKE SEQ GEOMECHANICAL INITIALIZATION\n";
  GeomechanicalData& model = *m_data.geomechanicalModel;
  model.restoreStates(model.collapseLevel);
  model.setupBoundaryConditions();
  auto* flow = dynamic_cast<FlowTransportBlock*>(m_blocks.front().get());
  GeomechanicsBlock* geomechanics = nullptr;
  for (auto& block : m_blocks)
    if (auto* g = dynamic_cast<GeomechanicsBlock*>(block.get())) geomechanics = g;
  if (flow == nullptr || geomechanics == nullptr)
    fatal("The sequential geomechanical initialization needs a FLOW_TRANSPORT and a GEOMECHANICS block", -1);
  // The equilibrium of the initial loads under the initial pore pressure,
  // which the mechanics takes as a constant.
  geomechanics->transferFrom(*flow);
  if (!model.hasInitialDisplacement) {
    m_lastStepConverged = solveInitialEquilibrium(model, [geomechanics] { return geomechanics->step(1e-12); });
    if (!m_lastStepConverged) {
      const auto& failure = geomechanics->solver->lastStepReport().failure;
      fatal("The sequential geomechanical initialization did not converge" +
                (failure ? ": " + failure->describe() : std::string()),
            1);
    }
  } else {
    m_lastStepConverged = true;
  }
  geomechanics->finishGeomechanicalInitialization();
  flow->takeMechanicsSolution();
  geomechanics->timeAdvanced(m_run.clock.time);
  log << "SEQ GEOMECHANICAL INITIALIZATION DONE\n";
}

void Simulator::initializeGeomechanics() {
  LogChannel& log = Logger::instance().channel(1);
  log << "MAKE GEOMECHANICAL INITIALIZATION\n";
  GeomechanicalData& model = *m_data.geomechanicalModel;
  model.restoreStates(model.collapseLevel);
  model.setupBoundaryConditions();
  auto* block = dynamic_cast<FlowTransportBlock*>(m_blocks.front().get());
  if (block == nullptr) fatal("The geomechanical initialization needs a FLOW_TRANSPORT block", -1);
  // The equilibrium of the initial loads under the initial pore pressure:
  // one step of negligible length in which the pore pressure enters the
  // mechanics as a constant.
  if (!model.hasInitialDisplacement) {
    m_lastStepConverged = solveInitialEquilibrium(model, [block] { return block->step(1e-12); });
    if (!m_lastStepConverged) {
      const auto& failure = block->solver->lastStepReport().failure;
      fatal("The geomechanical initialization did not converge" + (failure ? ": " + failure->describe() : std::string()),
            1);
    }
  } else {
    m_lastStepConverged = true;
  }
  block->finishGeomechanicalInitialization();
  log << "GEOMECHANICAL INITIALIZATION DONE\n";
  block->timeAdvanced(m_run.clock.time);
}

bool Simulator::runStep() {
  SimulationClock& clock = m_run.clock;
  Statistics& stats = m_run.statistics;
  while (regionEnded())
    if (!nextInputRegion()) return false;
  if (stats.stepsPerformed != 0 || stats.stepsWasted != 0) {
    if (m_lastStepConverged) {
      double factor = std::numeric_limits<double>::infinity();
      for (auto& block : m_blocks) factor = std::min(factor, block->timeStepFactor(clock.dt, clock.dtMultiplier));
      clock.dt *= factor;
      limitTimeStep(clock.dt);
    } else {
      // Why the step failed: the first block whose solve failed.
      for (auto& block : m_blocks)
        if (block->solver && block->solver->lastStepReport().failure) {
          Logger::instance().channel(1) << block->solver->lastStepReport().failure->describe() << "\n";
          break;
        }
      cutTimeStep(clock.dt);
    }
  }
  if (checkMinimumTimeStep()) {
    closeResultFiles();
    m_terminated = true;
    return false;
  }
  const bool afterCut = !m_lastStepConverged;
  m_lastStepConverged = step(clock.dt);
  advanceTime();
  checkProgress(afterCut);
  return true;
}

int Simulator::finishRun() {
  if (m_terminated) return 0;
  Statistics& stats = m_run.statistics;
  closeResultFiles();
  stopTimer(m_ioTimer);
  stopTimer(m_totalTimer);
  stats.printSummary();
  stats.printTimers();
  for (auto& block : m_blocks) block->printStatistics(stats);
  return 1;
}

}  // namespace kova
