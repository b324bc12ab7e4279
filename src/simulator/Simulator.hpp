#pragma once
// Forward simulator. Built once the simulation data is set up, on the
// run-wide objects it is handed (RunObjects: the data, the cell property
// layout, the statistics, the clock, the output settings and files), which it
// hands down to its blocks, solvers and writers. It owns the simulation blocks
// (and the mechanics equation block of a run that couples geomechanics, which
// no block of this build runs) and runs one forward simulation from the
// initial condition to the end of the last input region: it switches input
// regions, chooses every time step (growth after a converged step, cut after
// a failed one, landing on report times, the minimum-step stop, the stop of a
// run that makes no progress), runs each step on one block or as sequential
// iterations over several blocks, advances the simulation clock and triggers
// the output; a result write that fails stops the run naming the file.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/SimulationClock.hpp"
#include "common/Timer.hpp"
#include "output/SimulatorOutput.hpp"
#include "simulator/RunObjects.hpp"
#include "simulator/SimulationBlock.hpp"

namespace kova {

class MechanicsEquations;
class SimulationData;

class Simulator {
 public:
  // Makes the (not yet set up) block of a kind; the default makes the
  // flow-transport block on the simulator's run objects and stops the run
  // for kinds this build lacks.
  using BlockFactory = std::function<std::unique_ptr<SimulationBlock>(int kind)>;
  // Sees the run's state at its start (initial true: the initial condition
  // or the restart record) and after every accepted step, once the blocks
  // took the new time; checks of the whole run (mass balance) hook in here.
  using StepObserver = std::function<void(const Simulator& simulator, bool initial)>;

  // Sets up run.layout for run.data.
  explicit Simulator(const RunObjects& run);
  // With another block factory (tests).
  Simulator(const RunObjects& run, BlockFactory factory);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Prepares a forward run; returns the first step length.
  double initialize();
  // The whole forward run: 1 at the normal end, 0 when TERMINATION stopped it.
  // It is startRun, runStep until it returns false, then finishRun; a caller
  // that steps several simulators in turn calls the three itself.
  int run();
  // The initial condition (or the restart record), its output and the
  // switch past input regions that are over already.
  void startRun();
  // One pass of the time loop: the switch past ended input regions, the
  // step length (grown after an accepted step, cut after a failed one) and
  // one step attempt with its output. False, with no attempt, when the run
  // is over: the last region ended, or TERMINATION stopped it (its result
  // files are then closed).
  bool runStep();
  // After runStep returned false: closes the result files and prints the
  // summary and timers; run's status.
  int finishRun();
  // One time step over all blocks; true when converged.
  bool step(double dt);

  void createBlock(std::unique_ptr<SimulationBlock>& slot, int kind, int index);
  void createBlocks();
  void deleteBlocks();
  void resetBlocks(int linearSolverCode);
  void initializeState();
  void openOutput();
  bool nextInputRegion();
  void startRegion();
  double restoreReportCursor();
  double limitTimeStep(double& dt);
  void cutTimeStep(double& dt);
  bool checkMinimumTimeStep();
  void advanceTime();
  void prepareRun();
  void applyInitialCondition();
  void saveRestartCursor();

  void setStepObserver(StepObserver observer) { m_stepObserver = std::move(observer); }

  const std::vector<std::unique_ptr<SimulationBlock>>& blocks() const { return m_blocks; }
  const RunObjects& runObjects() const { return m_run; }
  SimulationData& data() const { return m_run.data; }
  SimulationClock& clock() const { return m_run.clock; }
  Statistics& statistics() const { return m_run.statistics; }
  CellPropertyLayout& layout() const { return m_run.layout; }
  bool lastStepConverged() const { return m_lastStepConverged; }
  double nextReportInterval() const { return m_nextReportInterval; }

 private:
  double reportEntry(std::size_t index) const;
  // WITHGEOMECHANICS on a fresh start: the mechanics equilibrium of the
  // initial state (unless the deck gives the initial displacements), after
  // which the model couples the mechanics with the flow.
  void initializeGeomechanics();
  // SEQ with GEOMECHANICS on a fresh start: the GEOMECHANICS block solves
  // the equilibrium at block 0's initial pressures (unless the deck gives
  // the initial displacements); block 0 then reads it back.
  void initializeSequentialGeomechanics();
  // True when the clock reached the end of the current input region.
  bool regionEnded() const;
  void registerOutputBlocks();
  // The output's records and table rows; a write that fails stops the run
  // (status 1) with a message naming the files.
  void writeOutput(int n);
  void writeStep();
  void closeResultFiles();
  [[noreturn]] void failedWrite(const std::string& what);
  // The first failure a block's writer kept (it names the file), else otherwise.
  std::string writerFailure(const std::string& otherwise) const;
  // After each step attempt (afterCut: the attempt followed a failed one):
  // counts the accepted steps in a row that were cut below the TUNING
  // smallest step and stops the run (status 1) when they reach the limit,
  // naming the count, the day and the smallest step.
  void checkProgress(bool afterCut);
  // The HDF5 result file, or the prefix of the ASCII tables.
  std::string resultFileNames() const;

  RunObjects m_run;
  SimulationData& m_data;
  BlockFactory m_factory;
  StepObserver m_stepObserver;
  ReportPosition m_savedCursor;  // report index and region time of a restart record
  TimerTicks m_totalTimer = 0;
  TimerTicks m_initTimer = 0;
  TimerTicks m_ioTimer = 0;
  bool m_lastStepConverged = true;
  double m_nextReportInterval = 0.0;
  std::size_t m_reportCursor = 0;
  int m_stalledSteps = 0;  // accepted steps in a row cut below the smallest step
  bool m_terminated = false;  // TERMINATION stopped the run
  std::vector<std::unique_ptr<SimulationBlock>> m_blocks;
  std::unique_ptr<MechanicsEquations> m_mechanics;  // only with geomechanics (coupled or SEQ)
  std::unique_ptr<SimulatorOutput> m_output;
};

}  // namespace kova
