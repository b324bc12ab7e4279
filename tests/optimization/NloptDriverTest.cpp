// The NLopt driver on the analytic program of AnalyticProgramFixture.hpp:
// the algorithms that take constraints reach the constrained optimum, each
// constraint bound becomes its own row, the constraint callback never
// serves another point's values, refused set-ups and unknown names end the
// run, failures and limits end with their labels.
#include "optimization/NloptDriver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "optimization/AnalyticProgramFixture.hpp"
#include "optimization/OptimizationRun.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using NloptDriverTest = test::AnalyticProgramTest;

// The default program's constraint x + y <= 2 cuts off the free optimum (1, 2), so the nearest
// feasible point (0.5, 1.5) wins, with the value 0.25 + 0.25 = 0.5. The maximizing cases negate
// the objective and must find the same point with the value -0.5.
TEST_F(NloptDriverTest, ConstrainedAlgorithmsReachTheConstrainedOptimumInBothSenses) {
  struct Case {
    const char* name;
    bool maximize;
    double tolerance;
  };
  const Case cases[] = {
      {"NLOPT_LD_SLSQP", false, 1e-3}, {"NLOPT_LD_SLSQP", true, 1e-3}, {"NLOPT_LD_MMA", false, 1e-3},
      {"NLOPT_LD_MMA", true, 1e-3},    {"NLOPT_LN_COBYLA", false, 1e-3}, {"NLOPT_LD_CCSAQ", false, 1e-3},
      // AUGLAG runs a local LD_LBFGS on the unconstrained subproblems.
      {"NLOPT_AUGLAG", false, 1e-2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.maximize ? " maximizing the negation" : " minimizing"));
    OptimizationSettings::instance().optimizer = c.name;
    const int algorithm = nloptAlgorithm(c.name);
    ASSERT_GE(algorithm, 0);
    test::AnalyticProgram& program = inject(c.maximize);
    // The second argument asks for minimizing, hence the negated flag; it has to agree with the
    // sense given to inject.
    const NloptOutcome outcome = solveWithNlopt(algorithm, !c.maximize);
    EXPECT_GT(outcome.result, 0);
    ASSERT_EQ(outcome.x.size(), 2u);
    EXPECT_NEAR(outcome.x[0], 0.5, c.tolerance);
    EXPECT_NEAR(outcome.x[1], 1.5, c.tolerance);
    EXPECT_NEAR(outcome.value, c.maximize ? -0.5 : 0.5, 10 * c.tolerance);
    EXPECT_GT(program.constraintEvaluations, 0);
    // A run through optimizeWithNlopt leaves nlpSolver null. This test calls solveWithNlopt
    // directly, so it clears the pointer itself before the next case.
    OptimizationSettings::instance().nlpSolver.reset();
  }
}

// NLopt takes an inequality as h(x) <= 0, so an upper bound gives g - upper and a lower bound
// gives lower - g. Equal bounds give a single equality g - bound and no inequality, and a bound of
// magnitude 1e20 gives no row.
TEST_F(NloptDriverTest, EachFiniteBoundIsItsOwnRowAndAnEqualityWhenBothAreEqual) {
  // g = x + y = 7 at (3, 4), its gradient (1, 1).
  struct Case {
    double lower, upper;
    // The upper row comes before the lower one. For 3 <= g <= 5 at g = 7 the rows are 2, violated,
    // and -4, satisfied.
    std::vector<double> inequalityValues;  // with row signs +1 (upper) / -1 (lower)
    std::vector<double> equalityValues;
  };
  const Case cases[] = {
      {-1e20, 5.0, {7.0 - 5.0}, {}},
      {3.0, 1e20, {3.0 - 7.0}, {}},
      {3.0, 5.0, {7.0 - 5.0, 3.0 - 7.0}, {}},
      {2.0, 2.0, {}, {7.0 - 2.0}},
      {-1e20, 1e20, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lower) + " <= g <= " + std::to_string(c.upper));
    test::AnalyticProgram& program = inject();
    program.bounds = {c.lower, c.upper};
    int n = 0, m = 0, nnzJ = 0, nnzH = 0;
    Ipopt::TNLP::IndexStyleEnum style;
    // The callbacks are called here without a solver run, so the test makes Ipopt's size query
    // itself. The numbers it returns are not used afterwards.
    program.get_nlp_info(n, m, nnzJ, nnzH, style);
    NloptCallbackState state;
    nloptConstraintRows({c.lower}, {c.upper}, 1e20, state);
    ASSERT_EQ(state.inequalities.size(), c.inequalityValues.size());
    ASSERT_EQ(state.equalities.size(), c.equalityValues.size());
    const double x[2] = {3.0, 4.0};
    // Generic in the callback, so inequality and equality rows go through the same checks with the
    // same state and point.
    const auto check = [&](auto callback, const std::vector<NloptConstraintRow>& rows,
                           const std::vector<double>& expected) {
      if (rows.empty()) return;
      // NLopt stores the gradients row by row, so with two variables row k fills grad[2k] and
      // grad[2k + 1].
      std::vector<double> result(rows.size()), grad(rows.size() * 2);
      callback(static_cast<unsigned>(rows.size()), result.data(), 2u, x, grad.data(), &state);
      for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(result[k], expected[k]) << "row " << k;
        // The gradient of g is (1, 1), so each entry of a row equals that row's sign: 3 <= g <= 5
        // gives (1, 1, -1, -1). A row with its value negated but not its gradient would fail here.
        EXPECT_EQ(grad[2 * k], rows[k].sign) << "row " << k;
        EXPECT_EQ(grad[2 * k + 1], rows[k].sign) << "row " << k;
      }
    };
    check(nloptConstraints, state.inequalities, c.inequalityValues);
    check(nloptEqualityConstraints, state.equalities, c.equalityValues);
  }
}

// Objective and constraint callbacks share the last simulated point through the state. The reuse
// must depend on the coordinates, because NLopt may ask for constraints at a point whose objective
// it has not requested.
TEST_F(NloptDriverTest, TheConstraintCallbackSimulatesAPointItHasNotSeenAndReusesTheLastOne) {
  test::AnalyticProgram& program = inject();
  int n = 0, m = 0, nnzJ = 0, nnzH = 0;
  Ipopt::TNLP::IndexStyleEnum style;
  program.get_nlp_info(n, m, nnzJ, nnzH, style);
  NloptCallbackState state;
  nloptConstraintRows({-1e20}, {2.0}, 1e20, state);
  const double p[2] = {1.0, 2.0}, q[2] = {-2.0, 0.5};
  double grad[2] = {0.0, 0.0};
  // p is the free minimum, so the value is exactly 0. The call also leaves p as the last simulated
  // point.
  EXPECT_EQ(nloptObjective(2, p, grad, &state), 0.0);
  double result = 0.0;
  nloptConstraints(1, &result, 2, q, nullptr, &state);
  // Values left over from p would give 3 - 2 = 1 instead of -3.5, turning a satisfied row into a
  // violated one.
  EXPECT_EQ(result, -1.5 - 2.0);  // q's own value, not p's
  ASSERT_EQ(program.simulatedPoints.size(), 2u);
  EXPECT_EQ(program.simulatedPoints.back(), (std::vector<double>{-2.0, 0.5}));
  // Same point again: the stored value serves and the count of simulations stays at two.
  nloptConstraints(1, &result, 2, q, nullptr, &state);
  EXPECT_EQ(program.simulatedPoints.size(), 2u);
  // The objective simulates every time, a known point too.
  nloptObjective(2, q, nullptr, &state);
  EXPECT_EQ(program.simulatedPoints.size(), 3u);
}

TEST_F(NloptDriverTest, AFailedSimulationIsTheWorstValueWithTheGradientUntouched) {
  for (const bool maximize : {false, true}) {
    SCOPED_TRACE(maximize ? "maximizing" : "minimizing");
    test::AnalyticProgram& program = inject(maximize);
    // The simulation at (1, 1) fails with this limit.
    program.failAbove = 0.0;
    NloptCallbackState state;
    const double x[2] = {1.0, 1.0};
    // Marker values that show whether the callback writes to the gradient after a failure.
    double grad[2] = {7.0, 8.0};
    // The worst value depends on the sense: huge when minimizing, hugely negative when maximizing,
    // so a failed point can never look like an improvement.
    EXPECT_EQ(nloptObjective(2, x, grad, &state), maximize ? -1e20 : 1e20);
    EXPECT_EQ(grad[0], 7.0);
    EXPECT_EQ(grad[1], 8.0);
    EXPECT_EQ(state.failedSimulations, 1);
    // The constraints of that point count as violated, without a new run.
    nloptConstraintRows({-1e20}, {2.0}, 1e20, state);
    double result = 0.0;
    nloptConstraints(1, &result, 2, x, nullptr, &state);
    // Computed normally, the row would be 1 + 1 - 2 = 0 and count as feasible. The failure is
    // remembered with the point, and positive means violated in both senses.
    EXPECT_EQ(result, 1e20);
    EXPECT_EQ(program.simulatedPoints.size(), 1u);
  }
}

TEST_F(NloptDriverTest, AFailingRegionEndsWithinTheLimitAtAFinitePoint) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.maxSimulations = 200;
  test::AnalyticProgram& program = inject();
  program.constrained = false;
  // The free optimum has x = 1, inside the failing region, so the search is drawn into failures
  // and has to settle at x <= 0.7.
  program.failAbove = 0.7;
  const NloptOutcome outcome = solveWithNlopt(nloptAlgorithm("NLOPT_LD_SLSQP"), true);
  EXPECT_LE(s.simulationCount, 200);
  EXPECT_GT(outcome.failedSimulations, 0);
  ASSERT_EQ(outcome.x.size(), 2u);
  EXPECT_TRUE(std::isfinite(outcome.x[0]) && std::isfinite(outcome.x[1]));
  EXPECT_LE(outcome.x[0], 0.7);
  EXPECT_LT(outcome.value, 1.0);  // better than the start's 16 + 4
}

// Drives the whole optimizeWithNlopt path, console output included, where the tests above call the
// solver function or the callbacks directly. Tests that need a program inject it before the run.
class NloptRunTest : public NloptDriverTest {
 protected:
  // One driver run.
  void runDirect(const std::string& optimizer, bool maximize = false) {
    OptimizationSettings::instance().optimizer = optimizer;
    Objectives& o = makeObjectives(maximize);
    OptimizationRun(*sim, *problem, SimulationData::instance()).optimizeWithNlopt(o);
  }
  // One driver run; returns the console.
  std::string run(const std::string& optimizer, bool maximize = false) {
    // The exit tests call runDirect instead, since they match the printed error themselves and
    // need no captured text.
    return test::captureConsoleAt(0, [&] { runDirect(optimizer, maximize); });
  }
};

TEST_F(NloptRunTest, TheRunReportsTheBestPointStoresItsValueAndReleasesTheSolver) {
  inject();
  const std::string console = run("NLOPT_LD_SLSQP");
  EXPECT_NE(console.find("       Optimizing using NLOPT ...  \n       "), std::string::npos);
  EXPECT_NE(console.find("    Finished successfully"), std::string::npos);
  EXPECT_NE(console.find("\n    Optimal objective value: "), std::string::npos) << console;
  // The stored value is the constrained optimum's, 0.25 + 0.25.
  EXPECT_NEAR(ControlSpaceReduction::instance().lastOptimalObjective, 0.5, 1e-6);
  EXPECT_EQ(OptimizationSettings::instance().nlpSolver, nullptr);
  // The progress line: simulation number, value and gradient norm.
  EXPECT_NE(console.find("1: 2.0000000000000000e+01 8.944271909999"), std::string::npos) << console;
}

TEST_F(NloptRunTest, AStartOutsideTheBoundsStartsOnTheBound) {
  test::AnalyticProgram& program = inject();
  // Only the second control is out of range: 14 moves to its upper bound 10, while -3 stays, hence
  // the count of 1 in the warning.
  problem->setControls({-3.0, 14.0});
  const std::string console = run("NLOPT_LD_SLSQP");
  EXPECT_NE(console.find("Warning: 1 starting control value(s) outside their bounds start on the bound"),
            std::string::npos);
  ASSERT_FALSE(program.simulatedPoints.empty());
  EXPECT_EQ(program.simulatedPoints.front(), (std::vector<double>{-3.0, 10.0}));
  // The last simulation is at the optimum, so the run ends on the solution and not on some trial
  // point.
  EXPECT_NEAR(program.simulatedPoints.back()[0], 0.5, 1e-3);
  EXPECT_NEAR(program.simulatedPoints.back()[1], 1.5, 1e-3);
}

TEST_F(NloptRunTest, TheEvaluationLimitEndsWithItsLabel) {
  OptimizationSettings::instance().maxSimulations = 10;
  inject();
  const std::string console = run("NLOPT_LN_COBYLA");
  // NLopt reports a reached evaluation limit with a positive code, so it is labelled as a success
  // and the value as optimal.
  EXPECT_NE(console.find("    Finished successfully (maxeval was reached)\n    Optimal objective value: "),
            std::string::npos);
  // Exactly the limit: the constraint callbacks add no simulations beyond those counted for the
  // objective.
  EXPECT_EQ(OptimizationSettings::instance().simulationCount, 10);
}

TEST_F(NloptRunTest, NloptFailuresAreReportedWithTheirLabelAtThePointLeft) {
  // A lower bound above its upper bound: NLopt throws invalid_argument.
  test::AnalyticProgram& program = inject();
  program.constrained = false;
  OptimizationSettings::instance().optimizer = "NLOPT_LD_SLSQP";
  problem->controls[0].lowerBounds = {5.0, 5.0};
  problem->controls[0].upperBounds = {1.0, 1.0};
  const std::string console = run("NLOPT_LD_SLSQP");
  // After a failure the value is called "Objective value", without "Optimal", because the point
  // left is not a solution.
  EXPECT_NE(console.find("    Invalid arguments (e.g. lower bounds > upper bounds, unknown algorithm, etcetera)\n"
                         "    Objective value: "),
            std::string::npos)
      << console;
  EXPECT_EQ(OptimizationSettings::instance().nlpSolver, nullptr);
  // The labels of the other failures.
  EXPECT_EQ(nloptResultLabel(-4), "    Roundoff errors led to a breakdown of the optimization algorithm\n    O");
  // Each label already carries the line break, the indent and the first letter of the "Objective
  // value" line that follows it.
  EXPECT_EQ(nloptResultLabel(-3), "    Ran out of memory\n    O");
  EXPECT_EQ(nloptResultLabel(-5), "    Generic failure\n    O");
}

TEST_F(NloptRunTest, LbfgsRunsWithoutConstraintsAndConstraintsItCannotTakeAreRefused) {
  test::AnalyticProgram& program = inject();
  program.constrained = false;
  run("NLOPT_LD_LBFGS");
  ASSERT_FALSE(program.simulatedPoints.empty());
  // Without the constraint the optimum is (1, 2), where the value is 0.
  EXPECT_NEAR(ControlSpaceReduction::instance().lastOptimalObjective, 0.0, 1e-8);

  for (const char* name : {"NLOPT_LD_LBFGS", "NLOPT_LN_NELDERMEAD", "NLOPT_GN_MLSL"}) {
    SCOPED_TRACE(name);
    KOVA_EXPECT_EXIT(
        {
          inject();
          runDirect(name);
        },
        1, std::string("Error: Algorithm ") + name + " does not take inequality constraints");
    // The same for an equality.
    const auto withEquality = [&] {
      // Equal bounds make the single row an equality. The code sits in a lambda because the comma
      // inside these braces would otherwise split the macro's arguments.
      inject().bounds = {2.0, 2.0};
      runDirect(name);
    };
    KOVA_EXPECT_EXIT(withEquality(), 1, std::string("Error: Algorithm ") + name + " does not take equality constraints");
  }
}

TEST_F(NloptRunTest, UnknownAndMissingAlgorithmsEndTheRun) {
  // The table holds the names without the NLOPT_ prefix, which nloptAlgorithm expects in the names
  // it is given.
  EXPECT_EQ(kNloptAlgorithmNames.front(), std::string("GN_DIRECT"));
  EXPECT_EQ(nloptAlgorithm("NLOPT_LD_MMA"), 24);
  EXPECT_EQ(nloptAlgorithm("NLOPT_LD_CCSAQ"), 41);
  // Algorithms that need a subsidiary optimizer get one that suits their use of gradients: the
  // derivative-free GN_MLSL gets COBYLA, the others here a gradient-based one. -1 means that none
  // is needed.
  EXPECT_EQ(nloptLocalAlgorithm(nloptAlgorithm("NLOPT_GN_MLSL")), nloptAlgorithm("NLOPT_LN_COBYLA"));
  EXPECT_EQ(nloptLocalAlgorithm(nloptAlgorithm("NLOPT_AUGLAG")), nloptAlgorithm("NLOPT_LD_LBFGS"));
  EXPECT_EQ(nloptLocalAlgorithm(nloptAlgorithm("NLOPT_G_MLSL_LDS")), nloptAlgorithm("NLOPT_LD_MMA"));
  EXPECT_EQ(nloptLocalAlgorithm(nloptAlgorithm("NLOPT_LD_SLSQP")), -1);
  // A bare prefix, a valid name with an extra character and a prefix in the wrong case: names must
  // match in full, with case.
  for (const char* name : {"NLOPT", "NLOPT_LD_MMA2", "nlopt_LD_MMA"}) {
    SCOPED_TRACE(name);
    KOVA_EXPECT_EXIT(runDirect(name), 1, std::string("Error: Unknown NLOPT algorithm ") + name + "\n See ");
  }
  // These names are recognized but refused, with a message different from that for unknown names.
  // The pattern is a regular expression, so its full stops are escaped.
  for (const char* name : {"NLOPT_GD_STOGO", "NLOPT_GD_STOGO_RAND", "NLOPT_LD_LBFGS_NOCEDAL"}) {
    SCOPED_TRACE(name);
    KOVA_EXPECT_EXIT(runDirect(name), 1,
                     std::string("Error:  Algorithm ") + name + " is not supported\\.  Recompile NLOPT package\\.");
  }
}

}  // namespace
}  // namespace kova
