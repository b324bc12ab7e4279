#pragma once
// Scripted simulation blocks for the time-loop tests: each step attempt takes
// the next outcome of a shared script (converged or not) and records the
// step length it was given, through the real Newton loop of NonlinearSolver.
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "common/SimulationClock.hpp"
#include "output/OutputWriter.hpp"
#include "reservoir/VariableTables.hpp"
#include "simulator/NonlinearSolver.hpp"
#include "simulator/SimulationBlock.hpp"
#include "support/ProcessRunObjects.hpp"

namespace kova::test {

struct StepScript {
  std::deque<bool> outcomes;      // per attempt; converged when empty
  std::vector<double> attempts;   // dt of every attempt, in order
  std::vector<double> times;      // clock time at every attempt
  std::vector<int> writes;        // n of every writeOutput
  std::vector<double> changes;    // sequential changes handed out in turn (empty: 0)
  double factorCap = 1e30;        // the block's own bound on the growth factor
  int regionSwitches = 0;
  // With state: every block holds one unknown (10 at the start) that a
  // failed attempt raises by 1; each step start records the start-of-step
  // snapshot's value.
  bool withState = false;
  std::vector<double> startValues;
};

class ScriptedSolver : public NonlinearSolver {
 public:
  ScriptedSolver(SimulationBlock& block, StepScript& script)
      : NonlinearSolver(processRunObjects(), block, 0, block.statuses, block.unknowns, block.stepStart), m_script(script) {}
  int checkConvergence(double dt) override {
    if (!m_started) {
      m_started = true;
      m_script.attempts.push_back(dt);
      m_script.times.push_back(SimulationClock::instance().time);
      m_outcome = true;
      if (!m_script.outcomes.empty()) {
        m_outcome = m_script.outcomes.front();
        m_script.outcomes.pop_front();
      }
      if (!m_outcome && !m_unknowns.levels.empty()) m_unknowns.levels[0].value(0, 0) += 1.0;
    }
    return m_outcome ? 1 : 0;
  }
  void assemble(double) override {}
  void setupSystem() override {}
  void resetSystem() override {}
  double maxCFL() override { return 0.0; }
  std::optional<StepFailure> iterate(double) override { return StepFailure{}; }
  void prepareStep() override {
    m_started = false;
    if (!m_stepStart.empty()) m_script.startValues.push_back(m_stepStart[0].values[0]);
  }
  void afterConvergence(double) override {}

 private:
  StepScript& m_script;
  bool m_started = false;
  bool m_outcome = true;
};

// A writer without files.
class SilentWriter : public OutputWriter {
 public:
  SilentWriter() : OutputWriter("SCRIPTED", processRunObjects().outputContext()) {}
  int copyRestartRecords(const std::string&, int32_t) override { return 0; }
};

class ScriptedBlock : public SimulationBlock {
 public:
  explicit ScriptedBlock(StepScript& script) : m_script(script) {}
  OutputWriter& outputWriter() override { return m_writer; }
  void setup(int) override {
    name = "SCRIPTED";
    solver = std::make_unique<ScriptedSolver>(*this, m_script);
    if (!m_script.withState) return;
    setupLevelTables(
        unknowns, {1, 0, 1, 1, 0, 1}, [](std::span<int> t, std::int32_t, std::int32_t) { t[0] = 0; },
        [](std::vector<int>& t, std::int32_t w) {
          t.assign(static_cast<std::size_t>(w), 0);
          return 1;
        });
    unknowns.addRange(0, 0, 1);
    unknowns.levels[0].value(0, 0) = 10.0;
    statuses = {{0}, {}};
    unknowns.setup(statuses);
    allocateSnapshot(stepStart, unknowns);
    allocateSnapshot(previousIterate, unknowns);
  }
  int writeOutput(int32_t n) override {
    m_script.writes.push_back(n);
    return 0;
  }
  double timeStepFactor(double, double multiplier) override { return std::min(multiplier, m_script.factorCap); }
  void applyInputRegion() override { ++m_script.regionSwitches; }
  double sequentialChange() override {
    if (m_script.changes.empty()) return 0.0;
    const double c = m_script.changes.front();
    m_script.changes.erase(m_script.changes.begin());
    return c;
  }

 private:
  StepScript& m_script;
  SilentWriter m_writer;
};

}  // namespace kova::test
