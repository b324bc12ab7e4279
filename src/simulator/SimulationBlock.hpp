#pragma once
// One sub-problem of the coupling scheme that the simulator steps: its AD
// unknowns, the two state snapshots (start of the step, previous sequential
// iterate), its per-level statuses and the nonlinear solver that solves it
// for one time step. The fully coupled flow-transport block is the one
// implementation; the flow and transport blocks of the sequential scheme
// derive from it. The geomechanics block solves the mechanics equations
// alone, as the second block of a sequential scheme.
//
// The simulator calls, per run: setup (once, at creation), initialize(true),
// then per region switch switchInputRegion (once the next region is current,
// before its run-control settings come over) and applyInputRegion (after
// them), per step step, timeStepFactor, timeAdvanced and writeOutput (the
// run-level writer also asks outputWriter for the per-step rows), and at the
// end printStatistics.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/SimulatorOutput.hpp"
#include "tanglo/ADLevelSet.hpp"

namespace kova {

class NonlinearSolver;
class Statistics;

// The run-level writer reaches the block through OutputBlock: the block's
// writer (outputWriter) and its records of one output (writeOutput).
class SimulationBlock : public OutputBlock {
 public:
  // Block kinds, in the order of the SEQ keyword's codes.
  enum Kind : std::int32_t { FLOW_TRANSPORT = 0, GEOMECHANICS_BLOCK = 1, FLOW = 2, TRANSPORT = 3 };

  virtual ~SimulationBlock();
  SimulationBlock(const SimulationBlock&) = delete;
  SimulationBlock& operator=(const SimulationBlock&) = delete;

  // ---- virtual operations, in slot order ----
  // Builds the block (name, kind, formulation, solver, linear system).
  virtual void setup(int index) = 0;
  // Initial state of a run (fresh: the level tables are built first).
  virtual void initialize(bool fresh) {}
  // The equilibrium-iteration total of the run statistics.
  virtual void printStatistics(const Statistics& statistics);
  virtual void applyInputRegion() {}
  // Takes over the unknowns of the preceding block of a sequential scheme.
  virtual void transferFrom(SimulationBlock& source) {}
  // The block's records of output n; 0, or -1 when one could not be written.
  int writeOutput(int32_t n) override { return 0; }
  // After a converged step, at the new time t.
  virtual void timeAdvanced(double t) {}
  // The growth factor this block allows for the next step (at most multiplier).
  virtual double timeStepFactor(double dt, double multiplier) { return multiplier; }
  // Largest change of pressure and temperature since the previous sequential
  // iterate; captures the current unknowns as the new previous iterate.
  virtual double sequentialChange();
  // A block that runs wells applies the current region's well changes to its
  // own well list.
  virtual void switchInputRegion() {}
  virtual void setupLevels() {}
  virtual void buildLinearSystem() {}
  // Puts the unknowns back to the start-of-step snapshot (the retry of a
  // failed step of the sequential scheme).
  virtual void restoreStepStart();

  // One time step of length dt: the solver's Newton loop. True when it converged.
  bool step(double dt);

  tanglo::ADLevelSet unknowns;
  tanglo::StateSnapshot stepStart;
  tanglo::StateSnapshot previousIterate;
  std::unique_ptr<NonlinearSolver> solver;
  std::vector<std::vector<int>> statuses;  // per level, one status per item
  std::vector<std::int32_t> levelSizes;    // per level, the item count
  std::int32_t itemCount = 0;
  std::string name;
  std::int32_t kind = FLOW_TRANSPORT;

 protected:
  SimulationBlock();
};

}  // namespace kova
