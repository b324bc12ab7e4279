// Steepest descent and conjugate gradients on analytic programs injected in
// the place of the run's problem: quadratics (x − c)ᵀA(x − c) + f0 in a box,
// maximized as their negation when asked. The programs count a simulation per
// new point in the run settings, as the run's problem does, and can fail in a
// region of the controls.
#include "optimization/GradientOptimizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "KovaTestPaths.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using Ipopt::Index;
using Ipopt::Number;

class QuadraticProgram : public Ipopt::TNLP {
 public:
  QuadraticProgram(std::vector<double> a, std::vector<double> centre, double offset, std::vector<double> start,
                   bool maximize)
      : m_a(std::move(a)), m_c(std::move(centre)), m_offset(offset), m_start(std::move(start)),
        m_sign(maximize ? -1.0 : 1.0) {}

  // Simulations fail at the points where this returns true.
  std::function<bool(const std::vector<double>&)> fails = [](const std::vector<double>&) { return false; };
  bool failGradient = false;
  double lower = -10.0, upper = 10.0;
  std::vector<std::vector<double>> simulated;  // every new point, failed or not
  std::vector<std::vector<double>> iterates;   // the points of the gradients
  // Start from the last simulated point, as the run's problem does (its
  // controls are the point last simulated).
  bool startFromCurrent = false;

  // The program's own value (with its sign).
  double value(const std::vector<double>& x) const {
    const std::size_t n = m_c.size();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) sum += (x[i] - m_c[i]) * m_a[i * n + j] * (x[j] - m_c[j]);
    return m_sign * (sum + m_offset);
  }

  bool get_nlp_info(Index& n, Index& m, Index& nnz_jac_g, Index& nnz_h_lag, IndexStyleEnum& style) override {
    n = static_cast<Index>(m_c.size());
    m = 0;
    nnz_jac_g = 0;
    nnz_h_lag = 0;
    style = C_STYLE;
    return true;
  }
  bool get_bounds_info(Index n, Number* x_l, Number* x_u, Index, Number*, Number*) override {
    for (Index i = 0; i < n; ++i) {
      x_l[i] = lower;
      x_u[i] = upper;
    }
    return true;
  }
  bool get_scaling_parameters(Number& obj_scaling, bool& use_x, Index, Number*, bool& use_g, Index,
                              Number*) override {
    obj_scaling = m_sign;
    use_x = use_g = false;
    return true;
  }
  bool get_starting_point(Index n, bool, Number* x, bool, Number*, Number*, Index, bool, Number*) override {
    const std::vector<double>& from = startFromCurrent && !m_current.empty() ? m_current : m_start;
    for (Index i = 0; i < n; ++i) x[i] = from[static_cast<std::size_t>(i)];
    return true;
  }
  bool eval_f(Index n, const Number* x, bool new_x, Number& f) override {
    if (new_x) {
      m_current.assign(x, x + n);
      simulated.push_back(m_current);
      ++OptimizationSettings::instance().simulationCount;
      m_failed = fails(m_current);
    }
    if (m_failed) return false;
    f = value(m_current);
    return true;
  }
  bool eval_grad_f(Index n, const Number* x, bool new_x, Number* g) override {
    // The optimizers ask for the gradient at the point they just simulated.
    EXPECT_FALSE(new_x);
    EXPECT_EQ(std::vector<double>(x, x + n), m_current);
    iterates.push_back(m_current);
    if (failGradient || m_failed) return false;
    const std::size_t size = m_c.size();
    for (std::size_t i = 0; i < size; ++i) {
      double sum = 0.0;
      for (std::size_t j = 0; j < size; ++j) sum += (m_a[i * size + j] + m_a[j * size + i]) * (x[j] - m_c[j]);
      g[i] = m_sign * sum;
    }
    return true;
  }
  bool eval_g(Index, const Number*, bool, Index, Number*) override { return true; }
  bool eval_jac_g(Index, const Number*, bool, Index, Index, Index*, Index*, Number*) override { return true; }
  void finalize_solution(Ipopt::SolverReturn, Index, const Number*, const Number*, const Number*, Index,
                         const Number*, const Number*, Number, const Ipopt::IpoptData*,
                         Ipopt::IpoptCalculatedQuantities*) override {}

 private:
  std::vector<double> m_a, m_c;
  double m_offset;
  std::vector<double> m_start;
  double m_sign;
  std::vector<double> m_current;
  bool m_failed = false;
};

// minimize (x − 1)² + (y − 2)² from (−3, 4).
QuadraticProgram analytic(bool maximize = false) {
  return QuadraticProgram({1.0, 0.0, 0.0, 1.0}, {1.0, 2.0}, 0.0, {-3.0, 4.0}, maximize);
}

// Four variables, symmetric positive definite and not diagonal, minimum 7 at c.
const std::vector<double> kCentre = {1.0, -2.0, 3.0, 0.5};
QuadraticProgram fourDimensional(bool maximize = false) {
  return QuadraticProgram({4.0, 1.0, 0.0, 0.5,  //
                           1.0, 3.0, 0.5, 0.0,  //
                           0.0, 0.5, 2.0, 0.3,  //
                           0.5, 0.0, 0.3, 1.0},
                          kCentre, 7.0, {0.0, 0.0, 0.0, 0.0}, maximize);
}

double distance(const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  return std::sqrt(sum);
}

class GradientOptimizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.reset();
    s.printFileName = scratch.file("run.opt.prnt");
    Logger::instance().setConsoleVerbosity(0);
  }
  void TearDown() override {
    OptimizationSettings::instance().reset();
    Logger::instance().setConsoleVerbosity(1);
  }
  // Tight line searches and ample limits.
  static void exactLineSearches(std::int32_t maxIterations) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.maxIterations = maxIterations;
    s.maxSimulations = 100000;
    s.bracketMaxIterations = 100;
    s.brentMaxIterations = 100;
    s.brentTolerance = 1e-10;
  }
  std::string report() const { return test::readFile(scratch.file("run.opt.prnt")); }

  test::ScratchFolder scratch;
};

TEST_F(GradientOptimizerTest, BothMethodsReachTheOptimumOfTheAnalyticProblemMinimizedAndMaximized) {
  for (const char* method : {"GRAD_SD", "GRAD_CG"}) {
    for (const bool maximize : {false, true}) {
      SCOPED_TRACE(std::string(method) + (maximize ? " maximized negation" : " minimized"));
      OptimizationSettings::instance().reset();
      OptimizationSettings::instance().printFileName = scratch.file("run.opt.prnt");
      exactLineSearches(50);
      OptimizationSettings::instance().optimalityTolerance = 1e-12;
      QuadraticProgram program = analytic(maximize);
      const GradientOutcome outcome = solveWithGradient(program, method);
      ASSERT_EQ(outcome.x.size(), 2u);
      EXPECT_NEAR(outcome.x[0], 1.0, 1e-6);
      EXPECT_NEAR(outcome.x[1], 2.0, 1e-6);
      EXPECT_NEAR(outcome.objective, 0.0, 1e-10);
      EXPECT_EQ(outcome.reason, GradientStop::Converged);
      // The final point is the last one simulated, and the run ended there.
      EXPECT_EQ(program.simulated.back(), outcome.x);
      EXPECT_NE(report().find("  Termination condition reached with relative error "), std::string::npos);
    }
  }
}

// With a regrouping (MPE) every iteration starts by rebuilding the grouping
// and reading the point again; the new point is simulated once more after
// each step, so the grouping is taken there.
TEST_F(GradientOptimizerTest, RegroupingRunsBeforeEveryIterationAtTheCurrentPoint) {
  for (const char* method : {"GRAD_SD", "GRAD_CG"}) {
    SCOPED_TRACE(method);
    OptimizationSettings::instance().printFileName = scratch.file("run.opt.prnt");
    exactLineSearches(50);
    OptimizationSettings::instance().optimalityTolerance = 1e-12;
    QuadraticProgram program = analytic();
    program.startFromCurrent = true;
    std::vector<std::vector<double>> regroupedAt;
    const GradientOutcome outcome = solveWithGradient(program, method, [&] {
      regroupedAt.push_back(program.simulated.empty() ? std::vector<double>{} : program.simulated.back());
    });
    EXPECT_NEAR(outcome.x[0], 1.0, 1e-6);
    EXPECT_NEAR(outcome.x[1], 2.0, 1e-6);
    EXPECT_EQ(outcome.reason, GradientStop::Converged);
    ASSERT_EQ(regroupedAt.size(), program.iterates.size() + 1);
    // From the second iteration on, at the point the step reached, which is
    // also where that iteration takes its gradient.
    for (std::size_t k = 1; k < program.iterates.size(); ++k) EXPECT_EQ(regroupedAt[k], program.iterates[k]) << k;
  }
}

// The optimum (1, 2) lies outside [−10, 1.5]²: with bounds control every
// step is clamped into the box and the run ends on its edge at (1, 1.5);
// without, the iterates leave it.
TEST_F(GradientOptimizerTest, BoundsControlClampsEveryIterateIntoTheBox) {
  for (const bool clamp : {true, false}) {
    SCOPED_TRACE(clamp);
    exactLineSearches(20);
    OptimizationSettings::instance().optimalityTolerance = 1e-12;
    OptimizationSettings::instance().boundsControl = clamp;
    QuadraticProgram program = analytic();
    program.upper = 1.5;
    const GradientOutcome outcome = solveWithGradient(program, "GRAD_SD");
    ASSERT_EQ(outcome.x.size(), 2u);
    EXPECT_NEAR(outcome.x[0], 1.0, 1e-6);
    if (clamp) {
      EXPECT_EQ(outcome.x[1], 1.5);
      // The start (−3, 4) is taken as given; every step is clamped.
      ASSERT_GT(program.iterates.size(), 1u);
      for (std::size_t k = 1; k < program.iterates.size(); ++k) EXPECT_LE(program.iterates[k][1], 1.5);
    } else {
      EXPECT_NEAR(outcome.x[1], 2.0, 1e-6);
    }
    EXPECT_EQ(report().find("  bn\n") != std::string::npos, clamp);
  }
}

// With exact line searches, conjugate gradients end on a quadratic of n
// variables within n iterations; steepest descent does not.
TEST_F(GradientOptimizerTest, ConjugateGradientsEndOnAQuadraticWithinNIterations) {
  struct Case {
    const char* method;
    bool maximize;
    bool reaches;
  };
  const Case cases[] = {
      {"GRAD_CG", false, true},
      {"GRAD_CG", true, true},
      {"GRAD_SD", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + (c.maximize ? " maximized" : ""));
    exactLineSearches(4);
    // Never stopped by the relative change: the iteration limit ends the run.
    OptimizationSettings::instance().optimalityTolerance = 0.0;
    QuadraticProgram program = fourDimensional(c.maximize);
    const GradientOutcome outcome = solveWithGradient(program, c.method);
    EXPECT_EQ(outcome.reason, GradientStop::GradientLimit);
    EXPECT_EQ(outcome.iterations, 4);
    EXPECT_EQ(program.iterates.size(), 4u);
    if (c.reaches) {
      EXPECT_LT(distance(outcome.x, kCentre), 1e-6);
      EXPECT_NEAR(outcome.objective, c.maximize ? -7.0 : 7.0, 1e-10);
    } else {
      EXPECT_GT(distance(outcome.x, kCentre), 1e-3);
    }
  }
}

TEST_F(GradientOptimizerTest, ARestartAtEveryIterationMakesConjugateGradientsSteepestDescent) {
  exactLineSearches(3);
  OptimizationSettings::instance().optimalityTolerance = 0.0;
  QuadraticProgram descent = fourDimensional();
  solveWithGradient(descent, "GRAD_SD");
  for (const std::int32_t every : {1, 2, 999999}) {
    SCOPED_TRACE(every);
    OptimizationSettings::instance().restartFrequency = every;
    QuadraticProgram conjugate = fourDimensional();
    solveWithGradient(conjugate, "GRAD_CG");
    ASSERT_EQ(conjugate.iterates.size(), 3u);
    // Iterations 0 and 1 always start with the gradient (k = 0 restarts).
    EXPECT_EQ(conjugate.iterates[1], descent.iterates[1]);
    if (every == 1)
      EXPECT_EQ(conjugate.iterates, descent.iterates);
    else
      EXPECT_GT(distance(conjugate.iterates[2], descent.iterates[2]), 1e-3);
  }
}

// Step 1 is simulated only when ax is not 0; the default simulation limit 0
// ends the run after the first line search.
TEST_F(GradientOptimizerTest, DefaultSimulationLimitStopsAfterTheFirstLineSearchAndAxZeroCostsNothing) {
  struct Case {
    double bracketMin;
    std::size_t simulations;
    const char* line;
  };
  // The bracket limit of 2 is reached by the third point; no Brent search.
  const Case cases[] = {
      {0.0, 4, "  1        2         0"},
      {1e-9, 5, "  1        3         0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bracketMin);
    OptimizationSettings& s = OptimizationSettings::instance();
    s.maxIterations = 10;
    ASSERT_EQ(s.maxSimulations, 0);
    s.bracketMin = c.bracketMin;
    s.bracketMax = 0.1;
    s.bracketMaxIterations = 2;
    s.simulationCount = 0;
    QuadraticProgram program = analytic();
    const GradientOutcome outcome = solveWithGradient(program, "GRAD_SD");
    EXPECT_EQ(outcome.reason, GradientStop::SimulationLimit);
    EXPECT_EQ(outcome.iterations, 1);
    EXPECT_EQ(program.simulated.size(), c.simulations);
    const std::string text = report();
    EXPECT_NE(text.find(std::string("\n") + c.line), std::string::npos) << text;
    EXPECT_NE(text.find("  Maximum number of objective function evaluations reached.\n"), std::string::npos);
  }
}

// A short run with a failed bracketing, Brent searches without convergence
// and bounds control, against the checked-in report.
TEST_F(GradientOptimizerTest, ReportOfAShortRunMatchesTheReference) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.maxIterations = 3;
  s.maxSimulations = 1000;
  s.optimalityTolerance = 1e-9;
  s.bracketMax = 0.05;
  s.bracketMaxIterations = 4;
  s.brentMaxIterations = 2;
  s.brentTolerance = 1e-3;
  s.boundsControl = true;
  // (x − 1)² + 4(y − 2)² + 0.5, maximized as its negation, in [−10, 10] ×
  // [−10, 3], from (−3, 4) above the bound of y.
  QuadraticProgram program({1.0, 0.0, 0.0, 4.0}, {1.0, 2.0}, 0.5, {-3.0, 4.0}, true);
  program.upper = 3.0;
  const GradientOutcome outcome = solveWithGradient(program, "GRAD_SD");
  EXPECT_EQ(outcome.reason, GradientStop::GradientLimit);
  EXPECT_EQ(report(), test::readFile(std::string(KOVA_TEST_DATA_DIR) + "/gradient_optimizer_report.txt"));
}

TEST_F(GradientOptimizerTest, FailedSimulationsInTheLineSearchAreRejected) {
  // The optimum (1, 2) lies where the simulations fail; the best point that
  // simulates is (0.7, 2) with 0.09.
  for (const char* method : {"GRAD_SD", "GRAD_CG"}) {
    SCOPED_TRACE(method);
    exactLineSearches(30);
    OptimizationSettings::instance().brentTolerance = 1e-6;
    QuadraticProgram program = analytic();
    program.fails = [](const std::vector<double>& x) { return x[0] > 0.7; };
    const GradientOutcome outcome = solveWithGradient(program, method);
    std::size_t failures = 0;
    for (const auto& x : program.simulated) failures += x[0] > 0.7 ? 1 : 0;
    EXPECT_GT(failures, 0u);
    for (const auto& x : program.iterates) EXPECT_LE(x[0], 0.7);
    EXPECT_LE(outcome.x[0], 0.7);
    EXPECT_TRUE(std::isfinite(outcome.objective));
    EXPECT_EQ(outcome.objective, program.value(outcome.x));
    EXPECT_LT(outcome.objective, 0.2);
    EXPECT_NE(outcome.reason, GradientStop::LineSearchFailed);
  }
}

TEST_F(GradientOptimizerTest, RepeatedFailuresStopTheRunWithAMessage) {
  struct Case {
    const char* name;
    std::function<bool(const std::vector<double>&)> fails;
    bool failGradient;
    GradientStop reason;
    const char* message;
    const char* closing;
  };
  const std::vector<double> start = {-3.0, 4.0};
  const Case cases[] = {
      {"every trial step", [&](const std::vector<double>& x) { return x != start; }, false,
       GradientStop::LineSearchFailed, "No trial step of the line search could be simulated",
       "  Stopped: no trial step of the line search could be simulated.\n"},
      {"the starting point", [](const std::vector<double>&) { return true; }, false, GradientStop::SimulationFailed,
       "The simulation of the current point failed", "  Stopped: the simulation of the current point failed.\n"},
      {"the gradient", [](const std::vector<double>&) { return false; }, true, GradientStop::GradientFailed,
       "The gradient could not be computed", "  Stopped: the gradient could not be computed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exactLineSearches(30);
    QuadraticProgram program = analytic();
    program.fails = c.fails;
    program.failGradient = c.failGradient;
    GradientOutcome outcome;
    const std::string console =
        test::captureConsoleAt(0, [&] { outcome = solveWithGradient(program, "GRAD_CG"); });
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    const std::string text = report();
    ASSERT_GE(text.size(), std::string(c.closing).size());
    EXPECT_EQ(text.substr(text.size() - std::string(c.closing).size()), c.closing);
    EXPECT_EQ(outcome.x, start);
    if (c.reason == GradientStop::SimulationFailed)
      EXPECT_TRUE(std::isnan(outcome.objective));
    else
      EXPECT_EQ(outcome.objective, 20.0);
    // Bounded work: the bracketing limit of 100 is never exhausted twice.
    EXPECT_LT(program.simulated.size(), 110u);
  }
}

TEST_F(GradientOptimizerTest, UnknownMethodAndBracketLimitBelowOneEndTheRun) {
  struct Case {
    const char* method;
    std::int32_t bracketLimit;
    const char* message;
  };
  const Case cases[] = {
      {"GRAD_BFGS", 10, "Error: unknown optimization method GRAD_BFGS is chosen!"},
      {"GRAD_SD", 0, "Error: number of iteration for mnbrak solver should be greater than 0!"},
      {"GRAD_CG", -3, "Error: number of iteration for mnbrak solver should be greater than 0!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    KOVA_EXPECT_EXIT(
        {
          OptimizationSettings::instance().bracketMaxIterations = c.bracketLimit;
          QuadraticProgram program = analytic();
          solveWithGradient(program, c.method);
        },
        1, c.message);
  }
}

}  // namespace
}  // namespace kova
