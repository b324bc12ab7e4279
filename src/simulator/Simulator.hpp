#pragma once
// Forward simulator. Built by main once the simulation data is set up; it
// owns the simulation blocks (and the mechanics equation block of a run that
// couples geomechanics, which no block of this build runs) and runs one forward simulation from the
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
#include "simulator/SimulationBlock.hpp"

namespace kova {

class MechanicsEquations;
class SimulationData;

class Simulator {
 public:
  // Makes the (not yet set up) block of a kind; the default makes the
  // flow-transport block and stops the run for kinds this build lacks.
  using BlockFactory = std::function<std::unique_ptr<SimulationBlock>(int kind)>;
  // Sees the run's state at its start (initial true: the initial condition
  // or the restart record) and after every accepted step, once the blocks
  // took the new time; checks of the whole run (mass balance) hook in here.
  using StepObserver = std::function<void(const Simulator& simulator, bool initial)>;

  Simulator();
  // On explicit simulation data and block factory (tests).
  Simulator(SimulationData& data, BlockFactory factory);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Prepares a forward run; returns the first step length.
  double initialize();
  // The whole forward run: 1 at the normal end, 0 when TERMINATION stopped it.
  int run();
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
  bool lastStepConverged() const { return m_lastStepConverged; }
  double nextReportInterval() const { return m_nextReportInterval; }

 private:
  double reportEntry(std::size_t index) const;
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
  std::vector<std::unique_ptr<SimulationBlock>> m_blocks;
  std::unique_ptr<MechanicsEquations> m_mechanics;  // only with withGeomechanics
  std::unique_ptr<SimulatorOutput> m_output;
};

}  // namespace kova
