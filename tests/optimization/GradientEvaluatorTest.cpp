// Finite-difference gradients of the gradient evaluator over the controls of
// a small deck's problem, with the runs and the functional values injected:
// quadratics of the controls whose exact derivatives and one-sided
// difference quotients are known, runs counted, failures planted.
#include "optimization/GradientEvaluator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/SimulationData.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationFileReader.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"

namespace kova {
namespace {

// The deck's controls: WOPR:P1 (two values), WOPR:P2 (one), WWIR:I1 (one);
// P3's perforation is shut, so it has none.
constexpr std::size_t kN = 4;  // control values
constexpr std::size_t kRows = 3;
// The base controls: a positive, a negative and a zero value, so that the
// relative and the absolute step both show.
const std::vector<double> kBase = {2.5, -3.0, 0.0, 7.0};

// Objective F (row 0), a state constraint G (row 1) from the last run's
// controls, and a constraint H (row 2) of the current controls alone. The
// values hold a second objective value before the constraints, which no row
// reads. F and G are quadratics: a forward quotient is the derivative plus
// curvature × M, a backward one minus it, a central one exact.
struct Quadratics {
  std::vector<double> a = {1.5, -0.75, 2.0, 0.25};   // F curvature per control
  std::vector<double> b = {4.0, -1.0, 0.5, -2.0};    // F slope per control
  double c = 0.6;                                    // F cross term u0·u1
  std::vector<double> d = {-0.5, 3.0, 1.25, 0.125};  // G curvature
  std::vector<double> e = {0.3, -0.7, 1.1, 0.9};     // H slope

  double F(const std::vector<double>& u) const {
    double f = c * u[0] * u[1];
    for (std::size_t i = 0; i < kN; ++i) f += a[i] * u[i] * u[i] + b[i] * u[i];
    return f;
  }
  double G(const std::vector<double>& u) const {
    double g = 0.0;
    for (std::size_t i = 0; i < kN; ++i) g += d[i] * u[i] * u[i];
    return g;
  }
  double H(const std::vector<double>& u) const {
    double h = 0.0;
    for (std::size_t i = 0; i < kN; ++i) h += e[i] * u[i];
    return h;
  }
  // Exact derivative of row k for control i at u.
  double derivative(std::size_t k, std::size_t i, const std::vector<double>& u) const {
    if (k == 0) return 2.0 * a[i] * u[i] + b[i] + c * (i == 0 ? u[1] : i == 1 ? u[0] : 0.0);
    if (k == 1) return 2.0 * d[i] * u[i];
    return e[i];
  }
  // Curvature of row k along control i (what a one-sided quotient adds per unit step).
  double curvature(std::size_t k, std::size_t i) const { return k == 0 ? a[i] : k == 1 ? d[i] : 0.0; }
};

class QuadraticFunctionals final : public GradientFunctionals {
 public:
  QuadraticFunctionals(OptimizationProblem& problem, int& runs, std::function<bool(const std::vector<double>&)> fails)
      : m_problem(problem), m_runs(runs), m_fails(std::move(fails)) {}
  int simulate() override {
    ++m_runs;
    std::vector<double> u;
    m_problem.getControls(u, false);
    // A failed run keeps the previous run's state: differencing it would be wrong.
    if (m_fails && m_fails(u)) return 0;
    m_simulated = u;
    return 1;
  }
  void values(std::vector<double>& out) override {
    std::vector<double> current;
    m_problem.getControls(current, false);
    out = {q.F(m_simulated), 99.0, q.G(m_simulated), q.H(current)};
  }
  std::size_t objectiveValueCount() const override { return 2; }
  std::size_t gradientRows() const override { return kRows; }
  std::size_t multiplierRows() const override { return 2; }

  Quadratics q;

 private:
  OptimizationProblem& m_problem;
  int& m_runs;
  std::function<bool(const std::vector<double>&)> m_fails;
  std::vector<double> m_simulated;
};

class GradientEvaluatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::loadProductionControlDeck();
    OptimizationSettings& s = OptimizationSettings::instance();
    test::addControlEntry(kControlWOPR, "PG", -100.0, 100.0);
    test::addControlEntry(kControlWWIR, "I1", -100.0, 100.0);
    s.checkPerturbationMin = 1e-3;
    s.checkPerturbationMax = 1e-3;
    simulator = std::make_unique<Simulator>(test::processRunObjects());
    problem = std::make_unique<OptimizationProblem>(*simulator, SimulationData::instance());
    problem->setControls(kBase);
  }
  void TearDown() override {
    evaluator.reset();
    problem.reset();
    simulator.reset();
    Logger::instance().setConsoleVerbosity(1);
    OptimizationSettings::instance().reset();
    test::resetRunState();
  }
  // An evaluator over the quadratics; fails says which controls' runs fail.
  QuadraticFunctionals& makeEvaluator(std::function<bool(const std::vector<double>&)> fails = {}) {
    auto functionals = std::make_unique<QuadraticFunctionals>(*problem, runs, std::move(fails));
    QuadraticFunctionals& f = *functionals;
    evaluator = std::make_unique<GradientEvaluator>(*simulator, std::move(functionals), *problem,
                                                    "FINITE_DIFFERENCES");
    return f;
  }
  std::vector<double> controls() const {
    std::vector<double> u;
    problem->getControls(u, false);
    return u;
  }
  // Reads the optimization-file text, then prepares central differences with
  // a large step over forward runs from the deck's targets (injection rates
  // are negative), results in folder/name, mass balance checked on every
  // step. The targets hold to the well equations' Newton tolerance: the
  // functionals below are linear in them, so a large step keeps that error
  // small in the quotients.
  void prepareDeckRuns(const std::string& text, const test::ScratchFolder& folder, const std::string& name) {
    OptimizationFileReader reader;
    reader.openText(text, "opt.txt");
    test::captureConsole([&reader] { reader.parse(); });
    OptimizationSettings& s = OptimizationSettings::instance();
    s.checkDirection = 2;
    s.checkPerturbationMin = s.checkPerturbationMax = 0.05;
    Logger::instance().setBaseName(folder.file(name));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    problem->setControls({10.0, 11.0, 12.0, -30.0});
    test::checkMassBalance(*simulator);
  }
  // As after a replay in which every control drove its target.
  void activateAllSteps() {
    for (OptimizationControl& control : problem->controls) control.activeInStep = {true, true};
  }
  // The absolute step of control i at relative step h.
  static double absoluteStep(std::size_t i, double h) { return kBase[i] == 0.0 ? h : h * std::fabs(kBase[i]); }

  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<OptimizationProblem> problem;
  std::unique_ptr<GradientEvaluator> evaluator;
  int runs = 0;
};

TEST_F(GradientEvaluatorTest, FixtureHasFourControlValuesInTwoSteps) {
  ASSERT_EQ(problem->numControlValues, static_cast<std::int32_t>(kN));
  ASSERT_EQ(problem->numControlSteps, 2);
  ASSERT_EQ(problem->controls.size(), 3u);
  EXPECT_EQ(problem->controls[0].name, "WOPR:P1");
  EXPECT_EQ(problem->controls[1].name, "WOPR:P2");
  EXPECT_EQ(problem->controls[2].name, "WWIR:I1");
  EXPECT_EQ(controls(), kBase);
}

// Forward, backward and central quotients of every row: one-sided ones off
// the derivative by exactly ± curvature × M, central ones exact to
// round-off; one run per control (two when central) plus the base run, and
// the controls back at their base values.
TEST_F(GradientEvaluatorTest, DifferenceSchemesGiveExactQuotientsOfQuadratics) {
  struct Case {
    std::int32_t scheme;
    double sign;  // of the curvature term
    int runs;
  };
  for (const Case& c : {Case{1, 1.0, 5}, Case{-1, -1.0, 5}, Case{2, 0.0, 9}}) {
    SCOPED_TRACE(c.scheme);
    OptimizationSettings::instance().checkDirection = c.scheme;
    QuadraticFunctionals& f = makeEvaluator();
    ASSERT_EQ(f.simulate(), 1);  // the base values come from the last run
    runs = 0;
    std::vector<double> gradient(kRows * kN, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(evaluator->finiteDifferenceGradient(gradient), 1);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(controls(), kBase);
    for (std::size_t k = 0; k < kRows; ++k)
      for (std::size_t i = 0; i < kN; ++i) {
        SCOPED_TRACE(testing::Message() << "row " << k << " control " << i);
        const double expected = f.q.derivative(k, i, kBase) + c.sign * f.q.curvature(k, i) * absoluteStep(i, 1e-3);
        EXPECT_NEAR(gradient[k * kN + i], expected, 1e-9 * (1.0 + std::fabs(expected)));
      }
    for (const OptimizationControl& control : problem->controls)
      EXPECT_EQ(control.activeInStep, (std::vector<bool>{true, true}));
  }
}

// A value whose first control step is inactive gets a zero column and no run.
TEST_F(GradientEvaluatorTest, MaskedControlGetsZeroColumnWithoutARun) {
  QuadraticFunctionals& f = makeEvaluator();
  activateAllSteps();
  problem->controls[0].activeInStep = {true, false};  // WOPR:P1's second value (step 1)
  ASSERT_EQ(f.simulate(), 1);
  runs = 0;
  std::vector<double> out(kRows * kN, std::numeric_limits<double>::quiet_NaN());
  std::vector<std::int32_t> chosen;
  ASSERT_TRUE(evaluator->perturbControls(out, kN, chosen));
  EXPECT_EQ(chosen, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(runs, 3);
  for (std::size_t k = 0; k < kRows; ++k) {
    EXPECT_EQ(out[k * kN + 1], 0.0) << "row " << k;
    EXPECT_NEAR(out[k * kN + 3], f.q.derivative(k, 3, kBase) + f.q.curvature(k, 3) * absoluteStep(3, 1e-3), 1e-9);
  }
  EXPECT_EQ(controls(), kBase);
}

// Fewer controls than all: a random subset of distinct controls in
// ascending order, each in its own column; the other columns untouched.
TEST_F(GradientEvaluatorTest, RandomSubsetPerturbsDistinctControlsInTheirColumns) {
  QuadraticFunctionals& f = makeEvaluator();
  activateAllSteps();
  ASSERT_EQ(f.simulate(), 1);
  std::set<std::vector<std::int32_t>> subsets;
  for (int draw = 0; draw < 20; ++draw) {
    runs = 0;
    std::vector<double> out(kRows * kN, -1234.0);
    std::vector<std::int32_t> chosen;
    ASSERT_TRUE(evaluator->perturbControls(out, 2, chosen));
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_LT(chosen[0], chosen[1]);
    EXPECT_GE(chosen[0], 0);
    EXPECT_LT(chosen[1], static_cast<std::int32_t>(kN));
    EXPECT_EQ(runs, 2);
    for (std::size_t i = 0; i < kN; ++i) {
      const bool picked = static_cast<std::int32_t>(i) == chosen[0] || static_cast<std::int32_t>(i) == chosen[1];
      const double expected = picked ? f.q.derivative(0, i, kBase) + f.q.curvature(0, i) * absoluteStep(i, 1e-3)
                                     : -1234.0;
      EXPECT_NEAR(out[i], expected, 1e-9);
    }
    subsets.insert(chosen);
    // The perturbed runs left the functionals off the base: run it again.
    ASSERT_EQ(f.simulate(), 1);
  }
  EXPECT_GT(subsets.size(), 1u);
}

// Smallest and largest steps differ: one control at steps growing
// geometrically, column m holding step m; a single entry takes the smallest.
TEST_F(GradientEvaluatorTest, StepSweepPerturbsOneControlAtGeometricSteps) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.checkPerturbationMin = 1e-4;
  s.checkPerturbationMax = 1e-2;
  QuadraticFunctionals& f = makeEvaluator();
  activateAllSteps();
  ASSERT_EQ(f.simulate(), 1);
  for (const std::size_t count : {3u, 1u}) {
    SCOPED_TRACE(count);
    runs = 0;
    std::vector<double> out(kRows * kN, -1234.0);
    std::vector<std::int32_t> chosen;
    ASSERT_TRUE(evaluator->perturbControls(out, count, chosen));
    ASSERT_EQ(chosen.size(), count);
    const auto c0 = static_cast<std::size_t>(chosen[0]);
    for (const std::int32_t c : chosen) EXPECT_EQ(static_cast<std::size_t>(c), c0);
    EXPECT_EQ(runs, static_cast<int>(count));
    const std::vector<double> steps = {1e-4, 1e-3, 1e-2};
    for (std::size_t m = 0; m < count; ++m) {
      const double expected = f.q.derivative(0, c0, kBase) + f.q.curvature(0, c0) * absoluteStep(c0, steps[m]);
      EXPECT_NEAR(out[m], expected, 1e-9) << "step " << m;
      EXPECT_NEAR(out[kN + m], f.q.derivative(1, c0, kBase) + f.q.curvature(1, c0) * absoluteStep(c0, steps[m]),
                  1e-9);
    }
    for (std::size_t m = count; m < kN; ++m) EXPECT_EQ(out[m], -1234.0);
    ASSERT_EQ(f.simulate(), 1);
  }
}

// A failed perturbed run is never differenced: the step is cut by ten until
// the run converges; a control whose runs all fail is named, and the
// gradient fails with the controls back at their base values.
TEST_F(GradientEvaluatorTest, FailedPerturbedRunsRetryWithSmallerStepsOrNameTheControl) {
  OptimizationSettings::instance().checkDirection = 2;
  // Control 1 (base −3, step 3e-3) converges only within 1e-4 of its base.
  QuadraticFunctionals& f = makeEvaluator([](const std::vector<double>& u) { return std::fabs(u[1] + 3.0) > 1e-4; });
  ASSERT_EQ(f.simulate(), 1);
  runs = 0;
  std::vector<double> gradient(kRows * kN, 0.0);
  const std::string log =
      test::captureConsoleAt(1, [&] { EXPECT_EQ(evaluator->finiteDifferenceGradient(gradient), 1); });
  EXPECT_NE(log.find("control # 2/4 (WOPR:P1, value 2) failed to converge with step 0.003"), std::string::npos) << log;
  EXPECT_NE(log.find("with step 0.0003"), std::string::npos) << log;
  // Two runs per other control; 3e-3 and 3e-4 fail at the first run (the
  // second is never made), 3e-5 converges; then the base run.
  EXPECT_EQ(runs, 2 * 3 + 1 + 1 + 2 + 1);
  for (std::size_t k = 0; k < kRows; ++k)
    EXPECT_NEAR(gradient[k * kN + 1], f.q.derivative(k, 1, kBase), 1e-6) << "row " << k;

  // WWIR:I1 (control 4) never converges off its base value.
  QuadraticFunctionals& g = makeEvaluator([](const std::vector<double>& u) { return u[3] != 7.0; });
  ASSERT_EQ(g.simulate(), 1);
  runs = 0;
  const std::string failed =
      test::captureConsoleAt(1, [&] { EXPECT_EQ(evaluator->finiteDifferenceGradient(gradient), 0); });
  EXPECT_NE(failed.find("Error: the perturbed simulations of control # 4/4 (WWIR:I1, value 1) failed"),
            std::string::npos)
      << failed;
  EXPECT_TRUE(std::isnan(gradient[3]));
  EXPECT_EQ(controls(), kBase);
  EXPECT_EQ(runs, 2 * 3 + 4 + 1);  // three controls, four failed tries, the base run
}

// The control banner: logged once per control in the simulation pass only
// (not in the pass of the control-only rows), 42 characters on every line.
TEST_F(GradientEvaluatorTest, ControlBannerIsLoggedOncePerControl) {
  QuadraticFunctionals& f = makeEvaluator();
  ASSERT_EQ(f.simulate(), 1);
  std::vector<double> gradient;
  const std::string log =
      test::captureConsoleAt(1, [&] { EXPECT_EQ(evaluator->finiteDifferenceGradient(gradient), 1); });
  EXPECT_EQ(gradient.size(), kRows * kN);
  const std::string border(42, '@');
  const std::string banner = "\n" + border + "\n" + border + "\n" + "@@@      control # 2/4                 @@@\n" +
                             border + "\n" + border + "\n\n";
  EXPECT_NE(log.find(banner), std::string::npos) << log;
  std::size_t count = 0;
  for (std::size_t at = log.find("control # "); at != std::string::npos; at = log.find("control # ", at + 1)) ++count;
  EXPECT_EQ(count, kN);
}

// GRAD replaces the file with one value per line; GRAD_ALL appends one line
// per gradient; a file that cannot be opened is skipped.
TEST_F(GradientEvaluatorTest, GradientFileLayout) {
  test::ScratchFolder folder;
  OptimizationSettings& s = OptimizationSettings::instance();
  s.runBaseName = folder.file("RUN");
  const std::string name = s.runBaseName + ".opt.grad";
  makeEvaluator();
  s.setOutputFlag(OutputFlag::Grad, true);
  evaluator->writeGradient({9.0, 8.0, 7.0}, 3);
  evaluator->writeGradient({1.25, -3.0, 5.0}, 2);
  EXPECT_EQ(test::readFile(name), "1.2500000000000000e+00\n-3.0000000000000000e+00\n");

  s.setOutputFlag(OutputFlag::GradAll, true);
  std::filesystem::remove(name);
  for (const double v : {1.0, 2.0, 3.0}) evaluator->writeGradient({v, -v}, 2);
  EXPECT_EQ(test::readFile(name),
            "1.0000000000000000e+00 -1.0000000000000000e+00 \n"
            "2.0000000000000000e+00 -2.0000000000000000e+00 \n"
            "3.0000000000000000e+00 -3.0000000000000000e+00 \n");

  s.runBaseName = folder.file("missing/RUN");
  evaluator->writeGradient({1.0}, 1);
  EXPECT_FALSE(std::filesystem::exists(s.runBaseName + ".opt.grad"));
}

// evaluate with finite differences writes the gradient it computed (GRAD).
TEST_F(GradientEvaluatorTest, FiniteDifferenceEvaluateWritesTheGradientFile) {
  test::ScratchFolder folder;
  OptimizationSettings& s = OptimizationSettings::instance();
  s.runBaseName = folder.file("FD");
  s.setOutputFlag(OutputFlag::Grad, true);
  QuadraticFunctionals& f = makeEvaluator();
  ASSERT_EQ(f.simulate(), 1);
  std::vector<double> gradient(kRows * kN, 0.0);
  ASSERT_EQ(evaluator->evaluate(gradient, true), 1);
  const std::string text = test::readFile(s.runBaseName + ".opt.grad");
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), kRows * kN);
  EXPECT_NEAR(std::stod(text), gradient[0], 1e-15 * std::fabs(gradient[0]));
}

// Only the exact word selects finite differences; any other builds the
// adjoint solver holder, and the adjoint gradient needs the run's objectives.
TEST_F(GradientEvaluatorTest, OnlyTheExactWordSelectsFiniteDifferences) {
  for (const char* word : {"finite_differences", "FINITE_DIFFERENCESX", "DISCRETE"}) {
    SCOPED_TRACE(word);
    GradientEvaluator adjoint(*simulator, nullptr, *problem, word);
    EXPECT_FALSE(adjoint.usesFiniteDifferences());
    EXPECT_TRUE(adjoint.hasAdjointSolver());
  }
  GradientEvaluator fd(*simulator, nullptr, *problem, "FINITE_DIFFERENCES");
  EXPECT_TRUE(fd.usesFiniteDifferences());
  EXPECT_FALSE(fd.hasAdjointSolver());
  std::vector<double> gradient;
  KOVA_EXPECT_EXIT(GradientEvaluator(*simulator, nullptr, *problem, "DISCRETE").evaluate(gradient, true), 1,
                   "Error: the adjoint gradient needs the run's objectives");
}

// A zero step would make every quotient infinite: the run ends instead.
TEST_F(GradientEvaluatorTest, ZeroStepEndsTheRun) {
  makeEvaluator();
  OptimizationSettings::instance().checkPerturbationMin = 0.0;
  OptimizationSettings::instance().checkPerturbationMax = 0.0;
  std::vector<double> gradient;
  KOVA_EXPECT_EXIT(evaluator->finiteDifferenceGradient(gradient), 1,
                   "Error: the finite-difference steps \\(OPTCHCK\\) must be positive");
}

// The whole path on the deck: perturbed controls written into the wells,
// simulated, and the run's net present value differenced. With the
// producers on oil-rate targets (undiscounted price 50) the value is linear
// in each producer's target: its derivative is 50 times the length of the
// value's control step (5 and 7 days); the water injection does not change
// the fixed oil rates.
TEST_F(GradientEvaluatorTest, CentralDifferencesOfTheNetPresentValueOfADeckRun) {
  test::ScratchFolder folder;
  prepareDeckRuns("OPTFUNC\nFOPT * 50 0 /\n/\n", folder, "NPV");
  OptimizationSettings& s = OptimizationSettings::instance();
  ASSERT_EQ(s.objectiveNames.size(), 1u);
  ASSERT_EQ(s.optimizationType, 1);
  Objectives objectives(*simulator, *problem, s.objectiveNames, s.constraintNames);
  ASSERT_EQ(objectives.gradientRows, 1u);
  GradientEvaluator fd(*simulator, &objectives, *problem, "FINITE_DIFFERENCES");
  ASSERT_EQ(problem->simulate(), 1);
  std::vector<double> npv;
  objectives.evaluateObjectives(npv);
  EXPECT_NEAR(npv.at(0), 50.0 * (10.0 * 5.0 + 12.0 * 5.0 + 11.0 * 7.0), 1e-6 * npv.at(0));
  const std::int32_t runsBefore = s.simulationCount;
  std::vector<double> gradient;
  ASSERT_EQ(fd.evaluate(gradient, true), 1);
  EXPECT_EQ(s.simulationCount - runsBefore, 2 * 4 + 1);
  ASSERT_EQ(gradient.size(), 4u);
  EXPECT_NEAR(gradient[0], 250.0, 1e-4 * 250.0);
  EXPECT_NEAR(gradient[1], 350.0, 1e-4 * 350.0);
  EXPECT_NEAR(gradient[2], 250.0, 1e-4 * 250.0);
  EXPECT_NEAR(gradient[3], 0.0, 1e-2);
  // The base run at the end leaves the objectives at the base controls.
  EXPECT_EQ(controls(), (std::vector<double>{10.0, 11.0, 12.0, -30.0}));
  objectives.evaluateObjectives(npv);
  EXPECT_NEAR(npv.at(0), 50.0 * (10.0 * 5.0 + 12.0 * 5.0 + 11.0 * 7.0), 1e-6 * npv.at(0));
}

// Slack constraints: the first differenced value is the penalized objective
// P = NPV + sign·w·(g − s)², g the field oil rate's smallest value (11, P1's
// second target alone; 22 in the first step), so the quotient of that
// target carries 2·sign·w·(g − s) on top of the NPV's 350, and the targets
// of the first step do not move g.
TEST_F(GradientEvaluatorTest, SlackConstraintPenaltyEntersTheDifferencedObjective) {
  test::ScratchFolder folder;
  prepareDeckRuns("OPTFUNC\nFOPT * 50 0 /\n/\nOPTCONS\nFOPR * > 20 /\nSLCK 2 /\n/\n", folder, "SLACK");
  OptimizationSettings& s = OptimizationSettings::instance();
  ASSERT_TRUE(s.useSlacks);
  ASSERT_EQ(s.constraintNames, std::vector<std::string>{"FOPR > 20 @ FIELD"});
  Objectives objectives(*simulator, *problem, s.objectiveNames, s.constraintNames);
  ASSERT_EQ(objectives.numSlackVariables, 1u);
  ASSERT_EQ(objectives.gradientRows, 1u);
  Constraint& slack = objectives.slackConstraint(0);
  slack.slackValue = 9.5;
  slack.slackWeight = 3.0;
  GradientEvaluator fd(*simulator, &objectives, *problem, "FINITE_DIFFERENCES");
  ASSERT_EQ(problem->simulate(), 1);
  std::vector<double> values;
  objectives.evaluateObjectives(values);
  const double g = slack.value;
  EXPECT_NEAR(g, 11.0, 1e-3);
  std::vector<double> gradient;
  ASSERT_EQ(fd.evaluate(gradient, true), 1);
  ASSERT_EQ(gradient.size(), 4u);
  const double penalty = 2.0 * objectives.penaltySign() * 3.0 * (g - 9.5);
  EXPECT_NE(penalty, 0.0);
  EXPECT_NEAR(gradient[0], 250.0, 1e-4 * 250.0);
  EXPECT_NEAR(gradient[1], 350.0 + penalty, 1e-4 * 350.0);
  EXPECT_NEAR(gradient[2], 250.0, 1e-4 * 250.0);
}

// ---- Consistency tests -----------------------------------------------------------------

// The exact gradient of the quadratics at u (rows F, G, H).
std::vector<double> exactGradient(const Quadratics& q, const std::vector<double>& u) {
  std::vector<double> g(kRows * kN);
  for (std::size_t k = 0; k < kRows; ++k)
    for (std::size_t i = 0; i < kN; ++i) g[k * kN + i] = q.derivative(k, i, u);
  return g;
}

// One row of a directional block: the change, the prediction, the error and
// the ratio ("none" in absolute mode), with the block's mode word.
struct DirectionalRow {
  std::string name, mode;
  double actual = 0.0, predicted = 0.0, error = 0.0;
  std::string ratio;
};

std::vector<DirectionalRow> directionalRows(const std::string& log) {
  std::vector<DirectionalRow> rows;
  const std::string rule(122, '-');
  for (std::size_t at = log.find(rule); at != std::string::npos; at = log.find(rule, at + 1)) {
    // The first rule of a block follows "\n\n<name>\n".
    const std::size_t nameEnd = at - 1;
    const std::size_t nameStart = log.rfind('\n', nameEnd - 1) + 1;
    DirectionalRow r;
    r.name = log.substr(nameStart, nameEnd - nameStart);
    const std::size_t header = at + rule.size() + 1;
    const std::string headerLine = log.substr(header, log.find('\n', header) - header);
    r.mode = headerLine.find("relative error") != std::string::npos ? "relative" : "absolute";
    const std::size_t second = log.find(rule, header);
    std::istringstream data(log.substr(second + rule.size() + 1));
    data >> r.actual >> r.predicted >> r.error >> r.ratio;
    rows.push_back(r);
    at = second;
  }
  return rows;
}

// The controls moved by h_j = h·|u_j| (h when u_j = 0), times factor.
std::vector<double> moved(const std::vector<double>& u, double h, double factor) {
  std::vector<double> v = u;
  for (std::size_t j = 0; j < v.size(); ++j) v[j] += factor * (u[j] == 0.0 ? h : h * std::fabs(u[j]));
  return v;
}

// Every scheme against the exact gradient: the change of each functional
// (row 0 F, the unread second objective value skipped, row 1 G, row 2 H)
// and the prediction s·Σ g_j·h_j as the quadratics give them; the one-sided
// schemes are off by the curvature term, the central one exact. One run
// (two when central); the controls end at their entry values.
TEST_F(GradientEvaluatorTest, DirectionalTestComparesChangeAndPredictionPerScheme) {
  struct Case {
    std::int32_t scheme;
    int runs;
    bool passes;
  };
  for (const Case& c : {Case{1, 1, false}, Case{-1, 1, false}, Case{2, 2, true}}) {
    SCOPED_TRACE(c.scheme);
    OptimizationSettings::instance().checkDirection = c.scheme;
    QuadraticFunctionals& f = makeEvaluator();
    activateAllSteps();
    ASSERT_EQ(f.simulate(), 1);
    runs = 0;
    const std::vector<double> g = exactGradient(f.q, kBase);
    bool passed = true;
    const std::string log = test::captureConsoleAt(1, [&] { passed = evaluator->checkDirectionalDerivative(g); });
    EXPECT_EQ(passed, c.passes);
    EXPECT_EQ(runs, c.runs);
    EXPECT_EQ(controls(), kBase);
    EXPECT_EQ(log.find("CONSISTENCY TEST FAILED") != std::string::npos, !c.passes) << log;
    const std::vector<DirectionalRow> rows = directionalRows(log);
    ASSERT_EQ(rows.size(), kRows) << log;
    const std::vector<double> upper = moved(kBase, 1e-3, c.scheme == 1 ? 1.0 : c.scheme == -1 ? -1.0 : 1.0);
    const std::vector<double> lower = c.scheme == 2 ? moved(kBase, 1e-3, -1.0) : kBase;
    for (std::size_t k = 0; k < kRows; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(rows[k].name, "row " + std::to_string(k));
      auto value = [&](std::size_t row, const std::vector<double>& u) {
        return row == 0 ? f.q.F(u) : row == 1 ? f.q.G(u) : f.q.H(u);
      };
      const double actual = value(k, upper) - value(k, lower);
      double predicted = 0.0;
      for (std::size_t j = 0; j < kN; ++j) predicted += g[k * kN + j] * absoluteStep(j, 1e-3);
      predicted *= c.scheme;
      EXPECT_NEAR(rows[k].actual, actual, 1e-12 * std::fabs(actual));
      EXPECT_NEAR(rows[k].predicted, predicted, 1e-12 * std::fabs(predicted));
      EXPECT_EQ(rows[k].mode, "relative");
      EXPECT_NEAR(rows[k].error, std::fabs(1.0 - predicted / actual), 1e-9);
      EXPECT_NEAR(std::stod(rows[k].ratio), std::fabs(predicted / actual), 1e-9);
      // H is linear: every scheme is exact for it; central is exact for all.
      if (k == 2 || c.scheme == 2) {
        EXPECT_LT(rows[k].error, 1e-9);
      }
    }
  }
}

// The block's layout, exactly: a gradient of zeros against a changing
// objective gives error 1 and ratio 0 in relative mode, and fails.
TEST_F(GradientEvaluatorTest, DirectionalZeroGradientBlockLayoutAndFailure) {
  QuadraticFunctionals& f = makeEvaluator();
  activateAllSteps();
  ASSERT_EQ(f.simulate(), 1);
  const std::vector<double> zeros(kRows * kN, 0.0);
  bool passed = true;
  const std::string log = test::captureConsoleAt(1, [&] { passed = evaluator->checkDirectionalDerivative(zeros); });
  EXPECT_FALSE(passed);
  std::ostringstream expected;
  expected << std::scientific << std::setprecision(16);
  const std::string rule(122, '-');
  expected << "\n\nrow 0\n" << rule << "\n"
           << "           J(u + h) - J(u)                dJ(u)/du * h                  relative error"
           << "                    ratio\n"
           << rule << "\n"
           << std::setw(30) << f.q.F(moved(kBase, 1e-3, 1.0)) - f.q.F(kBase) << std::setw(30) << 0.0 << std::setw(30)
           << 1.0 << std::setw(30) << 0.0 << "\n\n\n";
  EXPECT_NE(log.find(expected.str()), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 24), "CONSISTENCY TEST FAILED\n");
}

// A change of the functional at or below 1e-12 compares absolutely, with
// "none" as the ratio; a broken derivative fails the test.
TEST_F(GradientEvaluatorTest, DirectionalAbsoluteModeAndBrokenDerivative) {
  QuadraticFunctionals& f = makeEvaluator();
  activateAllSteps();
  f.q.e = {1e-11, 1e-11, 1e-11, 1e-11};  // H changes by 1e-11·Σh_j ≈ 1.35e-13
  ASSERT_EQ(f.simulate(), 1);
  std::vector<double> g = exactGradient(f.q, kBase);
  std::vector<DirectionalRow> rows;
  bool passed = false;
  std::string log = test::captureConsoleAt(1, [&] { passed = evaluator->checkDirectionalDerivative(g); });
  rows = directionalRows(log);
  ASSERT_EQ(rows.size(), kRows);
  EXPECT_EQ(rows[2].mode, "absolute");
  EXPECT_EQ(rows[2].ratio, "none");
  EXPECT_NEAR(rows[2].actual, 1.35e-13, 1e-15);
  EXPECT_LT(rows[2].error, 1e-25);
  EXPECT_EQ(rows[0].mode, "relative");
  EXPECT_FALSE(passed);  // forward differences of F and G miss their curvature at 1e-3

  OptimizationSettings::instance().checkDirection = 2;
  ASSERT_EQ(f.simulate(), 1);
  log = test::captureConsoleAt(1, [&] { passed = evaluator->checkDirectionalDerivative(g); });
  EXPECT_TRUE(passed) << log;
  EXPECT_EQ(log.find("CONSISTENCY TEST FAILED"), std::string::npos);
  g[1 * kN + 3] *= 1.01;  // dG/du_3 broken by one percent
  ASSERT_EQ(f.simulate(), 1);
  log = test::captureConsoleAt(1, [&] { passed = evaluator->checkDirectionalDerivative(g); });
  EXPECT_FALSE(passed);
  rows = directionalRows(log);
  ASSERT_EQ(rows.size(), kRows);
  EXPECT_LT(rows[0].error, 1e-9);
  EXPECT_GT(rows[1].error, 1e-4);
  EXPECT_NE(log.find("CONSISTENCY TEST FAILED"), std::string::npos);
}

// A perturbed run that fails leaves nothing to compare: the test fails with
// the controls at their entry values.
TEST_F(GradientEvaluatorTest, DirectionalFailedRunFailsTheTest) {
  QuadraticFunctionals& f = makeEvaluator([](const std::vector<double>& u) { return u[0] != 2.5; });
  activateAllSteps();
  ASSERT_EQ(f.simulate(), 1);
  bool passed = true;
  const std::string log =
      test::captureConsoleAt(1, [&] { passed = evaluator->checkDirectionalDerivative(exactGradient(f.q, kBase)); });
  EXPECT_FALSE(passed);
  EXPECT_NE(log.find("failed to converge.\nCONSISTENCY TEST FAILED"), std::string::npos) << log;
  EXPECT_EQ(controls(), kBase);
}

// One parsed row of a component-wise table.
struct TableRow {
  std::string label, target;
  double first = 0.0, quotient = 0.0, error = 0.0, relative = 0.0;
  std::string marks;
};

std::vector<TableRow> tableRows(const std::string& log) {
  std::vector<TableRow> rows;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 16 || line.compare(12, 3, " @ ") != 0) continue;
    TableRow r;
    r.label = line.substr(0, 12);
    r.label.erase(r.label.find_last_not_of(' ') + 1);
    std::istringstream fields(line.substr(15));
    char bar = 0;
    fields >> r.target >> bar >> r.first >> bar >> r.quotient >> bar >> r.error >> bar >> r.relative >> bar;
    std::getline(fields, r.marks);
    r.marks.erase(0, r.marks.find_first_not_of(' '));
    rows.push_back(r);
  }
  return rows;
}

double summaryValue(const std::string& log, const std::string& label) {
  const std::size_t at = log.find(label);
  return at == std::string::npos ? std::numeric_limits<double>::quiet_NaN() : std::stod(log.substr(at + label.size()));
}

// The component-wise table over all four controls (central differences of
// the quadratics, exact): each row compares g with the quotient; a broken
// entry is marked "*" and fails the test. Labels are the controls' names with
// the value's first control step; a value inactive in its step is "NA" (no
// run, quotient 0), active but not throughout it "PA". SKIP_ZEROS drops a
// row of zeros from the table and the extremes, not from the average.
TEST_F(GradientEvaluatorTest, ComponentwiseTableComparesEveryChosenControl) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.checkDirection = 2;
  s.checkKind = 4;
  QuadraticFunctionals& f = makeEvaluator();
  activateAllSteps();
  problem->controls[0].activeThroughStep = {true, true};
  problem->controls[1].activeThroughStep = {false, false};  // WOPR:P2: "PA"
  problem->controls[2].activeThroughStep = {true, true};
  ASSERT_EQ(f.simulate(), 1);
  std::vector<double> g = exactGradient(f.q, kBase);
  g[0 * kN + 2] *= 1.001;  // dF/du_2 broken
  bool passed = true;
  std::string log = test::captureConsoleAt(1, [&] { passed = evaluator->checkGradient(g); });
  EXPECT_FALSE(passed);
  std::vector<TableRow> rows = tableRows(log);
  ASSERT_EQ(rows.size(), kRows * kN) << log;
  const std::vector<std::string> labels = {"WOPR:P1", "WOPR:P1", "WOPR:P2", "WWIR:I1"};
  const std::vector<std::string> targets = {"0", "1", "0", "0"};
  double largest = 0.0;
  for (std::size_t k = 0; k < kRows; ++k)
    for (std::size_t i = 0; i < kN; ++i) {
      SCOPED_TRACE(testing::Message() << "row " << k << " control " << i);
      const TableRow& r = rows[k * kN + i];
      EXPECT_EQ(r.label, labels[i]);
      EXPECT_EQ(r.target, targets[i]);
      EXPECT_EQ(r.first, g[k * kN + i]);
      EXPECT_NEAR(r.quotient, f.q.derivative(k, i, kBase), 1e-7 * (1.0 + std::fabs(r.quotient)));
      EXPECT_NEAR(r.error, std::fabs(r.quotient - r.first), 1e-12 + 1e-9 * r.error);
      const bool broken = k == 0 && i == 2;
      EXPECT_EQ(r.marks, std::string(i == 2 ? "PA" : "") + (broken ? "*" : ""));
      if (broken) {
        EXPECT_NEAR(r.relative, 0.001 / 1.001, 1e-6);
      }
      largest = std::max(largest, r.relative);
    }
  EXPECT_EQ(summaryValue(log, "Maximum relative error = "), largest);
  EXPECT_NE(log.find("                            (dF/du,h)         | "), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 25), "CONSISTENCY TEST FAILED\n\n");

  // WOPR:P1's second value inactive: no run, quotient 0, "NA"; with
  // SKIP_ZEROS and a zero gradient entry its row is dropped but averaged.
  problem->controls[0].activeInStep = {true, false};
  g = exactGradient(f.q, kBase);
  for (std::size_t k = 0; k < kRows; ++k) g[k * kN + 1] = 0.0;
  s.checkSkipZeros = true;
  ASSERT_EQ(f.simulate(), 1);
  log = test::captureConsoleAt(1, [&] { passed = evaluator->checkGradient(g); });
  EXPECT_TRUE(passed) << log;
  rows = tableRows(log);
  // Dropped: WOPR:P1's second value in every row, and G's row of the zero
  // control (2·d·u = 0 at u = 0, its central quotient exactly 0).
  ASSERT_EQ(rows.size(), kRows * (kN - 1) - 1) << log;
  for (const TableRow& r : rows) EXPECT_FALSE(r.label == "WOPR:P1" && r.target == "1");
  s.checkSkipZeros = false;
  ASSERT_EQ(f.simulate(), 1);
  log = test::captureConsoleAt(1, [&] { passed = evaluator->checkGradient(g); });
  rows = tableRows(log);
  ASSERT_EQ(rows.size(), kRows * kN);
  EXPECT_EQ(rows[1].marks, "NA");
  EXPECT_EQ(rows[1].quotient, 0.0);
  EXPECT_EQ(rows[1].relative, 0.0);
}

// An absolute error at or below the threshold counts as agreement (relative
// error 0); fewer controls than all compare a sorted random subset.
TEST_F(GradientEvaluatorTest, ComponentwiseThresholdAndSubset) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.checkDirection = 2;
  s.checkKind = 3;
  s.checkRelativeFrom = 1e-3;
  QuadraticFunctionals& f = makeEvaluator();
  activateAllSteps();
  ASSERT_EQ(f.simulate(), 1);
  std::vector<double> g = exactGradient(f.q, kBase);
  for (std::size_t i = 0; i < kN; ++i) g[2 * kN + i] += 5e-4;  // H's entries off by less than the threshold
  bool passed = false;
  const std::string log = test::captureConsoleAt(1, [&] { passed = evaluator->checkGradient(g); });
  EXPECT_TRUE(passed) << log;
  const std::vector<TableRow> rows = tableRows(log);
  ASSERT_EQ(rows.size(), kRows * 3);
  for (std::size_t m = 0; m < 3; ++m) {
    EXPECT_NEAR(rows[2 * 3 + m].error, 5e-4, 1e-9);
    EXPECT_EQ(rows[2 * 3 + m].relative, 0.0);
  }
  // Ascending: the table's (label, target) pairs come in control order.
  const std::vector<std::pair<std::string, std::string>> order = {
      {"WOPR:P1", "0"}, {"WOPR:P1", "1"}, {"WOPR:P2", "0"}, {"WWIR:I1", "0"}};
  std::vector<std::size_t> positions;
  for (std::size_t m = 0; m < 3; ++m)
    positions.push_back(static_cast<std::size_t>(
        std::find(order.begin(), order.end(), std::make_pair(rows[m].label, rows[m].target)) - order.begin()));
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_LT(positions.back(), kN);
  EXPECT_EQ(std::set<std::size_t>(positions.begin(), positions.end()).size(), 3u);
}

// A smooth function of every control: F = Σ exp(α u_j), whose central
// quotient is off by α³·exp(α u_j)·M²/6 to leading order.
class ExponentialFunctionals final : public GradientFunctionals {
 public:
  static constexpr double kAlpha = 0.4;
  explicit ExponentialFunctionals(OptimizationProblem& problem) : m_problem(problem) {}
  int simulate() override { return 1; }
  void values(std::vector<double>& out) override {
    std::vector<double> u;
    m_problem.getControls(u, false);
    double f = 0.0;
    for (const double v : u) f += std::exp(kAlpha * v);
    out = {f};
  }
  std::size_t objectiveValueCount() const override { return 1; }
  std::size_t gradientRows() const override { return 1; }
  std::size_t multiplierRows() const override { return 1; }
  std::vector<FunctionalLine> rowFunctionals(std::size_t) const override { return {{"EXP", 0.0, {0, 1}}}; }

 private:
  OptimizationProblem& m_problem;
};

// Step sweeps of central differences (as many steps as controls, here four):
// every row compares the same control at steps growing geometrically. From
// 1e-9 to 1e-3 (ratio 100) the error falls from round-off to its minimum and
// rises again as h², the leading term α³·exp(α u)·M²/6 at 1e-3; from 1e-4 to
// 1e-1 (ratio 10) each step multiplies it by 100.
TEST_F(GradientEvaluatorTest, CentralStepSweepShowsSecondOrderErrorDownToRoundOff) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.checkDirection = 2;
  s.checkKind = 10;  // more than the controls: the sweep takes four steps
  s.checkRelativeFrom = 0.0;
  evaluator = std::make_unique<GradientEvaluator>(*simulator, std::make_unique<ExponentialFunctionals>(*problem),
                                                  *problem, "FINITE_DIFFERENCES");
  activateAllSteps();
  const double a = ExponentialFunctionals::kAlpha;
  std::vector<double> g(kN);
  for (std::size_t j = 0; j < kN; ++j) g[j] = a * std::exp(a * kBase[j]);
  const std::map<std::pair<std::string, std::string>, std::size_t> index = {
      {{"WOPR:P1", "0"}, 0}, {{"WOPR:P1", "1"}, 1}, {{"WOPR:P2", "0"}, 2}, {{"WWIR:I1", "0"}, 3}};
  // Runs one sweep; returns its rows and the control it perturbed.
  auto sweep = [&](double hMin, double hMax, std::size_t& c0) {
    s.checkPerturbationMin = hMin;
    s.checkPerturbationMax = hMax;
    const std::string log = test::captureConsoleAt(1, [&] { evaluator->checkGradient(g); });
    std::cout << log;  // the sweep's table, for the record
    const std::vector<TableRow> rows = tableRows(log);
    EXPECT_NE(log.find("                               h              | "), std::string::npos);
    EXPECT_NE(log.find("EXP                | 0                        | "), std::string::npos) << log;
    c0 = rows.empty() ? 0 : index.at({rows[0].label, rows[0].target});
    const double ratio = std::pow(hMax / hMin, 1.0 / 3.0);
    for (std::size_t m = 0; m < rows.size(); ++m) {
      EXPECT_EQ(rows[m].label, rows[0].label);
      EXPECT_EQ(rows[m].target, rows[0].target);
      const double h = hMin * std::pow(ratio, static_cast<double>(m));
      EXPECT_NEAR(rows[m].first, h, 1e-12 * h) << m;
      EXPECT_NEAR(rows[m].relative, rows[m].error / std::max(std::fabs(rows[m].quotient), g[c0]), 1e-12);
    }
    return rows;
  };
  auto leading = [&](std::size_t c0, double h) {
    const double M = kBase[c0] == 0.0 ? h : h * std::fabs(kBase[c0]);
    return std::pow(a, 3) * std::exp(a * kBase[c0]) * M * M / 6.0;
  };

  std::size_t c0 = 0;
  std::vector<TableRow> rows = sweep(1e-9, 1e-3, c0);
  ASSERT_EQ(rows.size(), kN);
  EXPECT_NEAR(rows[3].error, leading(c0, 1e-3), 0.02 * leading(c0, 1e-3));
  const double best = std::min({rows[0].relative, rows[1].relative, rows[2].relative, rows[3].relative});
  EXPECT_LT(best, 1e-9);
  EXPECT_GT(rows[0].relative, 100.0 * best);  // round-off at the smallest step
  EXPECT_GT(rows[3].relative, 10.0 * best);   // truncation at the largest

  rows = sweep(1e-4, 1e-1, c0);
  ASSERT_EQ(rows.size(), kN);
  for (std::size_t m = 1; m < kN; ++m) {
    SCOPED_TRACE(m);
    EXPECT_NEAR(rows[m].error / rows[m - 1].error, 100.0, 5.0 + 100.0 * leading(c0, 1e-1) / g[c0]);
  }
}
}  // namespace
}  // namespace kova
