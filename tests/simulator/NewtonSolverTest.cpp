// The Newton loop of a flow block on scripted equations and a scripted linear
// system: convergence, the order of the assembly and update steps, damping,
// the stationary limit, failures and the restore of the start-of-step state,
// and the facility sub-solver.
#include "simulator/NewtonSolver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "input/SimulationData.hpp"
#include "reservoir/VariableTables.hpp"
#include "simulator/FakeBlocks.hpp"
#include "simulator/SimulationBlock.hpp"

namespace kova {
namespace {

// The smallest concrete block: setup does nothing because the fixture fills the tables itself, and
// the writer is a silent one.
class PlainBlock : public SimulationBlock {
 public:
  void setup(int) override {}
  OutputWriter& outputWriter() override { return m_writer; }

 private:
  test::SilentWriter m_writer;
};

// Does no linear algebra. It hands out a fixed solution and scripted assembly codes, so a test can
// predict each pressure after an update and choose the iteration in which the system fails.
class ScriptedLinearSystem : public LinearSystem {
 public:
  ScriptedLinearSystem() : LinearSystem(0, 3, 2, 2) {}
  void buildStructure(const SystemStructure& s) override {
    m_rowCount = s.reservoirRows + s.facilityRows;
    m_solution.assign(static_cast<std::size_t>(m_rowCount), 0.0);
  }
  // Takes the next scripted code, and succeeds once the script is empty. Failed assemblies are
  // counted too.
  int assemble(int, const tanglo::ADVector&, const double*) override {
    ++assembled;
    if (!assembleCodes.empty()) {
      const int c = assembleCodes.front();
      assembleCodes.pop_front();
      return c;
    }
    return kSuccess;
  }
  int solve(LinearSolveResult& result) override {
    result = LinearSolveResult{};
    result.iterations = 3;
    // Row i gets i + 1, so the pressure rows 0, 2 and 4 of the three cells receive 1, 3 and 5.
    for (std::size_t i = 0; i < m_solution.size(); ++i) m_solution[i] = 1.0 + static_cast<double>(i);
    // The default index lies past any solution, so the bounds check also means that nothing is
    // broken unless a test asks for it.
    if (brokenEntry < m_solution.size()) m_solution[brokenEntry] = std::numeric_limits<double>::quiet_NaN();
    return kSuccess;
  }
  void writeMatrix(const std::string&, int, bool) override {}
  std::deque<int> assembleCodes;
  int assembled = 0;
  std::size_t brokenEntry = std::numeric_limits<std::size_t>::max();  // solution entry made NaN
};

// Equations whose convergence codes are scripted; the reservoir update adds
// the damped solution to the pressures and, when asked, changes the status
// of cell 1 (which renumbers the unknowns).
class ScriptedEquations : public NewtonEquations {
 public:
  // Holds references to the block's own unknowns and statuses, so an update made here is what the
  // solver sees next. The block must outlive any call on this object.
  ScriptedEquations(tanglo::ADLevelSet& u, std::vector<std::vector<int>>& s) : unknowns(u), statuses(s) {}

  SystemStructure computeSizes() override { return {6, 0, 0}; }
  void createJacobianBlocks(LinearSystem&) override { calls.push_back("blocks"); }
  void readSettings(int) override {}
  void selectWellControls() override { calls.push_back("controls"); }
  // Besides its name, each call records the pressure and status of cell 1 as the assembly finds
  // them. The retry test uses this to prove that the state was restored before assembling and not
  // after.
  void assembleCellTerms(tanglo::ADVector&, std::vector<double>&) override {
    calls.push_back("cells");
    seenPressures.push_back(unknowns.levels[0].value(1, 0).value());
    seenStatuses.push_back(unknowns.levels[0].statuses[1]);
  }
  void adaptCells() override { calls.push_back("adapt"); }
  void assembleFluxes(tanglo::ADVector&, std::vector<double>&, double) override { calls.push_back("fluxes"); }
  void assembleWells(tanglo::ADVector&, std::vector<double>&, double) override { calls.push_back("wells"); }
  void applyReactionTransform(tanglo::ADVector&, std::vector<double>&) override { calls.push_back("reactions"); }
  void restoreCells() override { calls.push_back("restore"); }
  ConvergenceResult testConvergence(const tanglo::ADVector&, const std::vector<double>&) override {
    calls.push_back("test");
    ConvergenceResult r;
    r.norms.transportMax = residualNorm;
    r.norms.wellMax = wellNorm;
    r.norms.wellIndex = 1;
    r.rowsPerCell = 2;
    r.failing = failing;
    // With the script used up, the default code of the result is returned. Tests that script no
    // codes rely on this not counting as converged: their steps run through all 12 iterations.
    if (codes.empty()) return r;
    r.code = codes.front();
    codes.pop_front();
    return r;
  }
  bool reservoirChangesWithinLimits() override { return changesWithinLimits; }
  bool checkControls() override { return controlsHold; }
  void refreshCellsBelowFullImplicit() override { calls.push_back("refresh"); }
  UpdateStatus updateReservoir(std::span<const double> x) override {
    calls.push_back("update");
    dampings.push_back(damping);
    // Only the even entries of x, the pressure rows, are applied. With damping 0.95 cell 1 would
    // rise by 0.95 * 3 = 2.85. The second unknown of a cell never changes here.
    for (std::size_t c = 0; c < 3; ++c) unknowns.levels[0].value(c, 0) += damping * x[2 * c];
    if (changeStatus) statuses[0][1] = 1;
    // The result is chosen after the pressures have changed, so an inadmissible update still
    // leaves its changes in the unknowns. The size of dampings therefore counts failed updates
    // too.
    return reservoirResult < 0 ? UpdateStatus::Inadmissible : UpdateStatus::Applied;
  }
  int updateFacilities(std::span<const double>) override {
    calls.push_back("facilities");
    return facilityResult;
  }
  void getFacilityStatus(std::vector<std::vector<int>>&) override { calls.push_back("status"); }
  void computeAllCellProperties() override { calls.push_back("properties"); }
  bool assignImplicitLevels() override { return false; }
  void restoreFacilities(std::vector<std::vector<int>>& s) override { restoredStatuses.push_back(s[0]); }
  void afterConvergence(double) override { calls.push_back("after"); }
  bool wellsFlow() const override { return flowingWells; }
  double maxCFL() override { return 0.25; }
  // Never converged, so a facility sub-solve that starts runs to its iteration limit, and
  // facilityChecks grows by that limit.
  bool facilityConverged(const tanglo::ADVector&, const std::vector<double>&) override {
    ++facilityChecks;
    return false;
  }
  bool facilityChangesWithinLimits() override { return true; }
  void adaptWellCells() override {}
  void restoreWellCells() override {}
  // The solver gets references to the switch and the factor. What it sets through them is the
  // damping that updateReservoir() multiplies by.
  bool& dampingSwitch() override { return dampingOn; }
  double& dampingFactor() override { return damping; }

  tanglo::ADLevelSet& unknowns;
  std::vector<std::vector<int>>& statuses;
  std::deque<int> codes;
  std::vector<std::string> calls;
  std::vector<double> dampings, seenPressures;
  std::vector<int> seenStatuses;
  std::vector<std::vector<int>> restoredStatuses;
  // The facility sub-solver tests lower this to 0.0, below the threshold of 0.1 they set.
  double residualNorm = 1.0;
  double wellNorm = 0.0;
  ConvergenceResult::Group failing = ConvergenceResult::Group::Conservation;
  int reservoirResult = 0;
  int facilityResult = 0;
  int facilityChecks = 0;
  bool changeStatus = false;
  bool flowingWells = false;
  bool changesWithinLimits = true;
  bool controlsHold = true;
  bool dampingOn = false;
  double damping = 1.0;
};

// Three cells of two unknowns: status 0 has both as variables, status 1
// (the last) only the pressure.
void fillStatuses(std::span<int> t, std::int32_t, std::int32_t) {
  // Maps the two unknowns of status 0 to its variables 0 and 1. The other entries stay as they
  // were handed in.
  t[0] = 0;
  t[1] = 1;
}
std::int32_t fillConnections(std::vector<int>& t, std::int32_t width) {
  t.assign(static_cast<std::size_t>(width), 0);
  return 1;
}

// The block owns the solver and the solver owns the linear system, so the raw pointers solver and
// linear are valid only until owned is reset. The equations belong to the fixture and are passed
// to the solver by reference.
class NewtonSolverTest : public ::testing::Test {
 protected:
  // Rebuilds everything, including the global settings and statistics, because the table-driven
  // tests call TearDown() and SetUp() by hand between their cases. A setting changed by a test
  // must therefore be made after this call.
  void SetUp() override {
    SimulationData::resetForTests();
    Statistics::instance().clear();
    Logger::instance().setConsoleVerbosity(0);
    owned = std::make_unique<PlainBlock>();
    PlainBlock& block = *owned;
    setupLevelTables(block.unknowns, {3, 0, 2, 2, 0, 1}, fillStatuses, fillConnections);
    block.unknowns.addRange(0, 0, 3);
    for (std::size_t c = 0; c < 3; ++c) {
      block.unknowns.levels[0].value(c, 0) = 100.0 + 10.0 * static_cast<double>(c);
      block.unknowns.levels[0].value(c, 1) = 0.1 + 0.2 * static_cast<double>(c);
    }
    block.statuses = {{0, 0, 0}, {}};
    // Numbers the unknowns from the statuses. It has to follow the assignments above, since
    // assigning a plain number leaves an entry without a derivative.
    block.unknowns.setup(block.statuses);
    allocateSnapshot(block.stepStart, block.unknowns);
    equations = std::make_unique<ScriptedEquations>(block.unknowns, block.statuses);
    auto newton = std::make_unique<NewtonSolver>(test::processRunObjects(), block, 0, block.statuses, block.unknowns, block.stepStart, *equations);
    auto system = std::make_unique<ScriptedLinearSystem>();
    // The raw pointer is taken before the move, which leaves system empty. The solver pointer
    // below is taken early for the same reason.
    linear = system.get();
    newton->setLinearSystem(std::move(system));
    newton->setupSystem();
    solver = newton.get();
    block.solver = std::move(newton);
    // Setting up the system already records calls such as the creation of the Jacobian blocks.
    // Clearing them lets the tests compare the list with the calls of a solve alone.
    equations->calls.clear();
  }
  void TearDown() override {
    owned.reset();
    SimulationData::resetForTests();
    Statistics::instance().clear();
    Logger::instance().setConsoleVerbosity(1);
  }
  // Raises the verbosity for this one solve, since the fixture keeps the console silent, and sets
  // it back to 0. The solver's return value goes to result: 0 means a failed step.
  std::string solveLogged(double dt, int& result) {
    Logger::instance().setConsoleVerbosity(2);
    testing::internal::CaptureStdout();
    result = solver->solve(dt);
    const std::string log = testing::internal::GetCapturedStdout();
    Logger::instance().setConsoleVerbosity(0);
    return log;
  }
  // The calls of one assembly and its test. Restoring comes before the test, so the frozen cell
  // properties are already back when convergence is judged.
  static std::vector<std::string> assemblySequence() {
    return {"controls", "cells", "adapt", "fluxes", "wells", "reactions", "restore", "test"};
  }

  std::unique_ptr<PlainBlock> owned;
  std::unique_ptr<ScriptedEquations> equations;
  ScriptedLinearSystem* linear = nullptr;
  NewtonSolver* solver = nullptr;
};

TEST_F(NewtonSolverTest, ConvergesAfterTwoIterationsInTheSpecifiedOrder) {
  // Three verdicts make two iterations, because the state is tested once before the first update
  // and again after each one.
  equations->codes = {NOT_CONVERGED, NOT_CONVERGED, CONVERGED};
  EXPECT_EQ(solver->equationCount(), 6);
  EXPECT_NE(solver->solve(2.0), 0);
  const Statistics& stats = Statistics::instance();
  EXPECT_EQ(stats.newtonIteration, 2);
  EXPECT_TRUE(solver->lastStepReport().converged);
  EXPECT_EQ(solver->lastStepReport().iterations, 2);
  EXPECT_FALSE(solver->lastStepReport().failure.has_value());
  // Two solves with the 3 scripted linear iterations each.
  EXPECT_EQ(stats.stepLinearIterations, 6);
  EXPECT_DOUBLE_EQ(stats.stepCfl, 0.25);
  std::vector<std::string> expected = assemblySequence();
  for (int k = 0; k < 2; ++k) {
    for (const char* s : {"update", "facilities", "properties"}) expected.push_back(s);
    for (const std::string& s : assemblySequence()) expected.push_back(s);
  }
  // These two run once, after the step is accepted, and not in each iteration.
  expected.push_back("refresh");
  expected.push_back("after");
  EXPECT_EQ(equations->calls, expected);
  // Undamped updates: pressure of cell 1 + 3 twice.
  EXPECT_EQ(equations->dampings, (std::vector<double>{1.0, 1.0}));
  EXPECT_DOUBLE_EQ(owned->unknowns.levels[0].value(1, 0).value(), 116.0);
  // The start of the step was captured before the first iteration.
  EXPECT_DOUBLE_EQ(owned->stepStart[0].values[2], 110.0);
}

// Linearizing is the assembly alone: no control selection before it, no
// facility sub-iterations (even when they are on and would run), no test
// after it, and nothing logged.
TEST_F(NewtonSolverTest, LinearizeIsTheAssemblyWithoutControlsOrFacilitySteps) {
  FacilitySettings& f = SimulationData::instance().solverControl.facility;
  f.maxFacilitySolverIterations = 2;
  f.epsToUseFacilitySolver = 0.1;
  equations->residualNorm = 0.0;
  // A high verbosity makes the empty log meaningful: at the fixture's level 0 a message could go
  // unnoticed.
  Logger::instance().setConsoleVerbosity(4);
  testing::internal::CaptureStdout();
  solver->linearize(1.0);
  const std::string log = testing::internal::GetCapturedStdout();
  Logger::instance().setConsoleVerbosity(0);
  EXPECT_EQ(equations->calls, (std::vector<std::string>{"cells", "adapt", "fluxes", "wells", "reactions", "restore"}));
  EXPECT_EQ(equations->facilityChecks, 0);
  EXPECT_EQ(log, "");
  // Newton's own assembly runs the control selection first, and its
  // convergence check the facility sub-solver before that.
  equations->calls.clear();
  solver->assemble(1.0);
  std::vector<std::string> expected = assemblySequence();
  expected.pop_back();  // no test
  EXPECT_EQ(equations->calls, expected);
  solver->checkConvergence(1.0);
  // One convergence check ran the sub-solver up to its limit of 2, as the scripted facility never
  // converges.
  EXPECT_EQ(equations->facilityChecks, 2);
}

TEST_F(NewtonSolverTest, ConvergedResidualAloneIsNotEnough) {
  struct Case {
    const char* name;
    bool changes, controls;
  };
  for (const Case& c : {Case{"change beyond a limit", false, true}, Case{"control violated", true, false}}) {
    TearDown();
    SetUp();
    equations->changesWithinLimits = c.changes;
    equations->controlsHold = c.controls;
    // One code for the test before the first update and one after each of the 12 iterations
    // allowed. Every verdict is a pass, yet the limits or the controls hold the step back until
    // the iterations run out.
    equations->codes = std::deque<int>(13, CONVERGED);
    EXPECT_EQ(solver->solve(1.0), 0) << c.name;
    EXPECT_EQ(equations->dampings.size(), 12u) << c.name;
    const StepReport& report = solver->lastStepReport();
    EXPECT_FALSE(report.converged) << c.name;
    ASSERT_TRUE(report.failure.has_value()) << c.name;
    EXPECT_EQ(report.failure->kind, StepFailure::Kind::NotConverged) << c.name;
    EXPECT_EQ(report.failure->iteration, 12) << c.name;
  }
}

TEST_F(NewtonSolverTest, DampingShrinksByFivePercentPerIterationDownToSixtyPercent) {
  // The default limit of 3 would end the step after three iterations, long before the damping
  // reaches its floor.
  SimulationData::instance().solverControl.nonlinear.maxStationaryIterations = 100;
  equations->codes = std::deque<int>(13, STATIONARY);
  EXPECT_EQ(solver->solve(1.0), 0);
  ASSERT_EQ(equations->dampings.size(), 12u);
  double expected = 1.0;
  for (std::size_t k = 0; k < 12; ++k) {
    // The first stationary verdict comes before any update, so the first factor is already 0.95.
    // The ninth is about 0.630, and the tenth would be 0.599 and is held at 0.6.
    expected = std::max(0.6, 0.95 * expected);
    EXPECT_DOUBLE_EQ(equations->dampings[k], expected) << k;
  }
  EXPECT_DOUBLE_EQ(equations->dampings.back(), 0.6);
  EXPECT_EQ(Statistics::instance().newtonIteration, 12);
  // The next step starts undamped.
  equations->codes = {CONVERGED};
  EXPECT_NE(solver->solve(1.0), 0);
  EXPECT_FALSE(equations->dampingOn);
  EXPECT_DOUBLE_EQ(equations->damping, 1.0);
}

TEST_F(NewtonSolverTest, StationaryLimitEndsTheStepAsFailed) {
  equations->codes = std::deque<int>(10, STATIONARY);
  int result = -1;
  const std::string log = solveLogged(1.0, result);
  EXPECT_EQ(result, 0);
  // Limit 3: the fourth stationary verdict (after the third iteration) stops.
  EXPECT_EQ(equations->dampings.size(), 3u);
  EXPECT_NE(log.find("[S: 4] "), std::string::npos) << log;
  EXPECT_NE(log.find("WARNING: Maximum number of stationary iterations exceeded!"), std::string::npos) << log;
  ASSERT_TRUE(solver->lastStepReport().failure.has_value());
  EXPECT_EQ(solver->lastStepReport().failure->kind, StepFailure::Kind::Stationary);
  EXPECT_EQ(solver->lastStepReport().failure->iteration, 3);
  // The largest conservation residual (1.0, row 0 of the scripted test) names
  // the cell.
  EXPECT_EQ(solver->lastStepReport().failure->cell, 0);
  EXPECT_EQ(solver->lastStepReport().failure->value, 1.0);
}

// A step that runs out of iterations names the first group of the last test
// above its tolerance: its equation, cell or well, and value.
TEST_F(NewtonSolverTest, TheFailingGroupNamesAStepOutOfIterations) {
  using Group = ConvergenceResult::Group;
  // An index of -1 means that the failure names no cell or no well. The values are the scripted
  // norms, 1.0 for conservation and 0.5 for the well, and well 1 is the index that the scripted
  // test reports.
  const struct {
    Group failing;
    const char* equation;
    std::int64_t cell;
    std::int32_t well;
    double value;
  } cases[] = {
      {Group::Conservation, "conservation residual", 0, -1, 1.0},
      {Group::Well, "well residual", -1, 1, 0.5},
      {Group::None, "conservation residual", 0, -1, 1.0},  // a limit or a control held the step back
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    equations->failing = c.failing;
    equations->wellNorm = 0.5;
    EXPECT_EQ(solver->solve(1.0), 0);
    const StepReport& report = solver->lastStepReport();
    ASSERT_TRUE(report.failure.has_value());
    EXPECT_EQ(report.failure->kind, StepFailure::Kind::NotConverged) << c.equation;
    EXPECT_EQ(report.failure->equation, c.equation);
    EXPECT_EQ(report.failure->cell, c.cell) << c.equation;
    EXPECT_EQ(report.failure->well, c.well) << c.equation;
    EXPECT_EQ(report.failure->value, c.value) << c.equation;
    EXPECT_EQ(report.iterations, 12);
  }
}

TEST_F(NewtonSolverTest, RetryAfterAFailureStartsFromTheCapturedStateExactly) {
  // First attempt: one update that changes values and the status of cell 1,
  // then the linear system fails.
  equations->codes = {NOT_CONVERGED, NOT_CONVERGED};
  equations->changeStatus = true;
  // The first assembly succeeds, so one update goes through. The second fails, which places the
  // failure in iteration 2 with changed pressures and a changed status.
  linear->assembleCodes = {LinearSystem::kSuccess, LinearSystem::kSolverFailed};
  int result = -1;
  const std::string log = solveLogged(1.0, result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(log.find("Linear system failed!\n"), std::string::npos) << log;
  ASSERT_TRUE(solver->lastStepReport().failure.has_value());
  EXPECT_EQ(solver->lastStepReport().failure->kind, StepFailure::Kind::LinearSolve);
  EXPECT_EQ(solver->lastStepReport().failure->iteration, 2);
  EXPECT_EQ(solver->lastStepReport().failure->linear.status, LinearSolveResult::Status::SetupFailed);
  // A failed solve leaves the unknowns as the last update made them: cell 1 has status 1 and
  // pressure 113. Going back to the start of the step is left to the next solve.
  EXPECT_EQ(owned->unknowns.levels[0].statuses[1], 1);
  EXPECT_FALSE(owned->unknowns.levels[0].value(1, 0).value() == 110.0);
  // The pressure-only status left cell 1's second unknown without a variable.
  EXPECT_TRUE(owned->unknowns.levels[0].value(1, 1).isConstant());

  equations->changeStatus = false;
  equations->seenPressures.clear();
  equations->seenStatuses.clear();
  equations->codes = {CONVERGED};
  EXPECT_NE(solver->solve(0.5), 0);
  // A single assembly, because the first test passes. It must already see the old pressure and
  // status.
  ASSERT_EQ(equations->seenPressures.size(), 1u);
  EXPECT_EQ(equations->seenPressures[0], 110.0);
  EXPECT_EQ(equations->seenStatuses[0], 0);
  // Only the retry restored. The facilities receive the statuses after these have been set back,
  // so cell 1 reads 0 again.
  ASSERT_EQ(equations->restoredStatuses.size(), 1u);
  EXPECT_EQ(equations->restoredStatuses[0], (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(owned->statuses[0], (std::vector<int>{0, 0, 0}));
  for (std::size_t c = 0; c < 3; ++c) {
    // Compared exactly: the values must come from the snapshot and not from undoing the update,
    // which could leave rounding errors.
    EXPECT_EQ(owned->unknowns.levels[0].value(c, 0).value(), 100.0 + 10.0 * static_cast<double>(c));
    EXPECT_EQ(owned->unknowns.levels[0].value(c, 1).value(), 0.1 + 0.2 * static_cast<double>(c));
    // Every unknown is a variable again, numbered 2c and 2c + 1.
    EXPECT_EQ(owned->unknowns.levels[0].value(c, 0).derivative(2 * c), 1.0);
    EXPECT_EQ(owned->unknowns.levels[0].value(c, 1).derivative(2 * c + 1), 1.0);
  }
  // The converged step becomes the start of the next one.
  owned->unknowns.levels[0].value(0, 0) = 123.0;
  equations->codes = {CONVERGED};
  EXPECT_NE(solver->solve(0.5), 0);
  // After a converged step, solve() captures the current state instead of restoring the old one,
  // so a value changed between steps is kept.
  EXPECT_EQ(owned->stepStart[0].values[0], 123.0);
}

TEST_F(NewtonSolverTest, FailuresInsideAnIterationEndTheStep) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The two counts tell where the iteration stopped. A residual that is not finite ends it before
  // the linear assembly (0, 0), a broken solution before the update (1, 0), and an inadmissible
  // update after it (1, 1).
  struct Case {
    const char* name;
    double residualNorm, wellNorm;
    std::size_t brokenEntry;  // of the linear solution; past the end: none
    int reservoirResult;
    const char* message;
    std::size_t linearAssemblies, reservoirUpdates;
    StepFailure::Kind kind;
    const char* equation;
  };
  const std::size_t none = std::numeric_limits<std::size_t>::max();
  const Case cases[] = {
      {"nan residual", nan, 0.0, none, 0, "Infinite (abnormal) residual norm!\n", 0, 0, StepFailure::Kind::NotFinite,
       "conservation residual"},
      {"infinite residual", std::numeric_limits<double>::infinity(), 0.0, none, 0,
       "Infinite (abnormal) residual norm!\n", 0, 0, StepFailure::Kind::NotFinite, "conservation residual"},
      {"nan well residual", 1.0, nan, none, 0, "Infinite (abnormal) residual norm!\n", 0, 0,
       StepFailure::Kind::NotFinite, "well residual"},
      {"nan update", 1.0, 0.0, 3, 0, "Newton update is not finite!\n", 1, 0, StepFailure::Kind::NotFinite,
       "Newton update of row 3"},
      {"reservoir update", 1.0, 0.0, none, -1, "", 1, 1, StepFailure::Kind::Inadmissible, "reservoir update"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    // The second code must remain unused. The scripted verdict is an ordinary one, so the
    // non-finite norms have to be caught from their values and not from the code.
    equations->codes = {NOT_CONVERGED, NOT_CONVERGED};
    equations->residualNorm = c.residualNorm;
    equations->wellNorm = c.wellNorm;
    equations->reservoirResult = c.reservoirResult;
    // Entry 3 is the second unknown of cell 1, which the scripted update never reads. The solver
    // has to check the whole solution itself before it applies any of it.
    linear->brokenEntry = c.brokenEntry;
    int result = -1;
    const std::string log = solveLogged(1.0, result);
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_NE(log.find(c.message), std::string::npos) << c.name << log;
    EXPECT_EQ(static_cast<std::size_t>(linear->assembled), c.linearAssemblies) << c.name;
    EXPECT_EQ(equations->dampings.size(), c.reservoirUpdates) << c.name;
    EXPECT_EQ(equations->codes.size(), 1u) << c.name;  // no second test
    const StepReport& report = solver->lastStepReport();
    ASSERT_TRUE(report.failure.has_value()) << c.name;
    EXPECT_EQ(report.failure->kind, c.kind) << c.name;
    EXPECT_EQ(report.failure->equation, c.equation) << c.name;
    EXPECT_EQ(report.failure->iteration, 1) << c.name;
  }
}

TEST_F(NewtonSolverTest, FacilityUpdateErrorIsReportedAndTheIterationGoesOn) {
  equations->codes = {NOT_CONVERGED, CONVERGED};
  equations->facilityResult = -1;
  // Verbosity 1 is enough for this message. The capture is done by hand because solveLogged()
  // would raise the level to 2.
  Logger::instance().setConsoleVerbosity(1);
  testing::internal::CaptureStdout();
  const int result = solver->solve(1.0);
  const std::string log = testing::internal::GetCapturedStdout();
  // The facility code of -1 does not end the step, unlike an inadmissible reservoir update: the
  // next test still runs and accepts it.
  EXPECT_NE(result, 0);
  EXPECT_NE(log.find("Facility update error!"), std::string::npos) << log;
}

// A reaction model, or wells that move fluid, make a step whose first test
// passes iterate once; without either it is accepted with no iteration.
TEST_F(NewtonSolverTest, ReactionModelOrFlowingWellsForceOneIteration) {
  const struct {
    const char* name;
    int reactionModel;
    bool wellsFlow;
    std::size_t iterations;
  } cases[] = {{"reaction model", 1, false, 1}, {"flowing wells", 0, true, 1}, {"neither", 0, false, 0}};
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    SimulationData::instance().reactions.reactionModelType = c.reactionModel;
    equations->flowingWells = c.wellsFlow;
    // The second code is needed only when the first pass is set aside. In the last case the step
    // ends on the first code and no update is made.
    equations->codes = {CONVERGED, CONVERGED};
    EXPECT_NE(solver->solve(1.0), 0) << c.name;
    EXPECT_EQ(equations->dampings.size(), c.iterations) << c.name;
    EXPECT_EQ(Statistics::instance().newtonIteration, static_cast<int>(c.iterations)) << c.name;
  }
}

TEST_F(NewtonSolverTest, FacilitySubSolverOffByDefault) {
  equations->codes = {NOT_CONVERGED, CONVERGED};
  EXPECT_NE(solver->solve(1.0), 0);
  EXPECT_EQ(equations->facilityChecks, 0);
}

TEST_F(NewtonSolverTest, FiveFacilitySolverLimitsSwitchDampingOn) {
  FacilitySettings& f = SimulationData::instance().solverControl.facility;
  f.maxFacilitySolverIterations = 2;
  f.epsToUseFacilitySolver = 0.1;
  // The residual is below the threshold set above, so the sub-solver runs at each check. No codes
  // are scripted, so the step goes through all 12 iterations.
  equations->residualNorm = 0.0;
  int result = -1;
  const std::string log = solveLogged(1.0, result);
  EXPECT_EQ(result, 0);
  // Each of the 13 checks runs the sub-solver to its limit of 2.
  EXPECT_EQ(equations->facilityChecks, 26);
  // The fifth and the tenth limit log "[C]" and switch damping on, so the
  // fifth iteration is the first damped one.
  std::size_t count = 0;
  for (std::size_t at = log.find("[C]"); at != std::string::npos; at = log.find("[C]", at + 1)) ++count;
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(equations->dampings.size(), 12u);
  EXPECT_DOUBLE_EQ(equations->dampings[3], 1.0);
  // The fifth check comes before the fifth update, so the damping it switches on first shows at
  // index 4.
  EXPECT_DOUBLE_EQ(equations->dampings[4], 0.95);
  // The count starts again after each fifth limit: of 13 limits, two groups of five are used up
  // and 3 remain.
  EXPECT_EQ(solver->facilityFailures(), 3);
}

}  // namespace
}  // namespace kova
