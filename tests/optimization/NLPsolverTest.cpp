// The optimizer-facing problem over a deck's controls, with the forward run,
// the functionals and the gradient replaced by an analytic program of the
// two control values (x, y) of P1's oil-rate target: minimize
// (x − 1)² + (y − 2)² subject to x + y ≤ 2. IPOPT runs on it through the
// driver; the test counts simulations and gradients per point.
#include "optimization/NLPsolver.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/IpoptDriver.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationRun.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "simulator/Simulator.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "support/DeathTest.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"

namespace kova {

namespace {

using Ipopt::Index;
using Ipopt::Number;

// The analytic program behind the solver's evaluation services; the sign
// turns it into the maximization of the negated function.
class AnalyticSolver : public NLPsolver {
 public:
  AnalyticSolver(Simulator& simulator, OptimizationProblem& problem, bool maximize)
      : NLPsolver(simulator, problem), m_sign(maximize ? -1.0 : 1.0) {}

  std::vector<std::vector<double>> simulatedPoints;
  std::vector<std::vector<double>> gradientPoints;
  bool failNext = false;
  bool failGradient = false;
  bool throwOnSimulate = false;
  // One slack constraint besides the constraint.
  bool withSlack = false;
  SlackState slack{1.0, 2.0, 4.0};

 protected:
  int simulateControls() override {
    if (throwOnSimulate) throw std::runtime_error("the simulator broke down");
    if (failNext) return 0;
    problem().getControls(m_u, false);
    simulatedPoints.push_back(m_u);
    ++OptimizationSettings::instance().simulationCount;
    return 1;
  }
  void evaluateFunctionals(std::vector<double>& values) override {
    const double x = m_u[0], y = m_u[1];
    values = {m_sign * ((x - 1.0) * (x - 1.0) + (y - 2.0) * (y - 2.0)), x + y};
  }
  bool evaluateGradient(std::vector<double>& g) override {
    if (failGradient) return false;
    gradientPoints.push_back(m_u);
    const double x = m_u[0], y = m_u[1];
    g = {m_sign * 2.0 * (x - 1.0), m_sign * 2.0 * (y - 2.0), 1.0, 1.0};
    return true;
  }
  FunctionalLayout functionalLayout() const override {
    FunctionalLayout layout;
    layout.minimize = m_sign > 0.0;
    layout.objectiveNames = {"FNPV"};
    layout.constraintNames = {"FLPR < 2 @ FIELD"};
    layout.constraintBounds = {{-1e20, 2.0}};
    if (withSlack) {
      layout.slackNames = {"FWPR < 5 @ FIELD"};
      layout.slackBounds = {{0.0, 5.0}};
    }
    return layout;
  }
  SlackState slackState(std::int32_t s) const override { return slack; }
  void setSlackValue(std::int32_t s, double value) override { slack.value = value; }

 private:
  double m_sign;
  std::vector<double> m_u;
};

class NLPsolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::loadProductionControlDeck();
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulationData& d = SimulationData::instance();
    // P1's oil-rate target, one entry per control step, each with its own bounds.
    test::addControlEntry(kControlWOPR, "P1", -10.0, 12.0);
    s.controlLastSteps.back() = 0;
    test::addControlEntry(kControlWOPR, "P1", -5.0, 12.0);
    s.controlFirstSteps.back() = 1;
    s.maxIterations = 100;
    s.controlsFileName = scratch.file("run.opt.pars");
    s.printFileName = scratch.file("run.opt.prnt");
    s.runBaseName = scratch.file("run");
    sim = std::make_unique<Simulator>(test::processRunObjects());
    problem = std::make_unique<OptimizationProblem>(*sim, d);
  }
  void TearDown() override {
    problem.reset();
    sim.reset();
    OptimizationSettings::instance().reset();
    ControlSpaceReduction::instance().reset();
    test::resetRunState();
  }
  // The objective FNPV over the field's oil, undiscounted.
  static void useFieldOilObjective() {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.objectiveNames = {"FNPV"};
    s.objectiveLocations = {"FIELD"};
    s.objectiveFirstSteps = {0};
    s.objectiveLastSteps = {kLastControlStep};
    s.termQuantities = {{"OIL"}};
    s.termInjection = {{false}};
    s.termLocations = {{"FIELD"}};
    s.termWeights = {{1.0}};
    s.termDiscounts = {{0.0}};
  }
  // Occurrences of a text in a file.
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  test::ScratchFolder scratch;
  // Built after the deck: its cell layout follows the deck's phases.
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<OptimizationProblem> problem;
};

TEST_F(NLPsolverTest, SizesBoundsByValuePositionScalingAndStartingPoint) {
  ASSERT_EQ(problem->controls.size(), 1u);
  ASSERT_EQ(problem->controls[0].values, (std::vector<double>{10.0, 11.0}));
  Ipopt::SmartPtr<AnalyticSolver> nlp = new AnalyticSolver(*sim, *problem, true);
  Index n = 0, m = 0, nnzJ = 0, nnzH = -1;
  Ipopt::TNLP::IndexStyleEnum style = Ipopt::TNLP::FORTRAN_STYLE;
  ASSERT_TRUE(nlp->get_nlp_info(n, m, nnzJ, nnzH, style));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(nnzJ, 2);
  EXPECT_EQ(nnzH, 0);  // no Hessian structure under limited memory
  EXPECT_EQ(style, Ipopt::TNLP::C_STYLE);

  std::vector<double> xl(2), xu(2), gl(1), gu(1);
  ASSERT_TRUE(nlp->get_bounds_info(n, xl.data(), xu.data(), m, gl.data(), gu.data()));
  EXPECT_EQ(xl, (std::vector<double>{-10.0, -5.0}));
  EXPECT_EQ(xu, (std::vector<double>{12.0, 12.0}));
  EXPECT_EQ(gl[0], -1e20);
  EXPECT_EQ(gu[0], 2.0);

  OptimizationSettings::instance().objectiveScaling = 2.5;
  double scaling = 0.0;
  bool useX = true, useG = true;
  ASSERT_TRUE(nlp->get_scaling_parameters(scaling, useX, n, nullptr, useG, m, nullptr));
  EXPECT_EQ(scaling, -2.5);  // maximized
  EXPECT_FALSE(useX);
  EXPECT_FALSE(useG);

  std::vector<double> x(2, 0.0);
  ASSERT_TRUE(nlp->get_starting_point(n, true, x.data(), false, nullptr, nullptr, m, false, nullptr));
  EXPECT_EQ(x, (std::vector<double>{10.0, 11.0}));
}

TEST_F(NLPsolverTest, SimulatesOncePerNewPointAndReusesAGradientUntilTheNextSimulation) {
  Ipopt::SmartPtr<AnalyticSolver> nlp = new AnalyticSolver(*sim, *problem, false);
  Index n = 0, m = 0, nnzJ = 0, nnzH = 0;
  Ipopt::TNLP::IndexStyleEnum style;
  nlp->get_nlp_info(n, m, nnzJ, nnzH, style);
  const double p[2] = {3.0, -1.0};
  double f = 0.0, grad[2] = {0.0, 0.0}, g = 0.0, jac[2] = {0.0, 0.0};
  ASSERT_TRUE(nlp->eval_f(n, p, true, f));
  EXPECT_EQ(f, 4.0 + 9.0);
  EXPECT_EQ(problem->controls[0].values, (std::vector<double>{3.0, -1.0}));
  ASSERT_TRUE(nlp->eval_grad_f(n, p, false, grad));
  ASSERT_TRUE(nlp->eval_grad_f(n, p, false, grad));
  ASSERT_TRUE(nlp->eval_g(n, p, false, m, &g));
  ASSERT_TRUE(nlp->eval_jac_g(n, p, false, m, 2, nullptr, nullptr, jac));
  EXPECT_EQ(grad[0], 4.0);
  EXPECT_EQ(grad[1], -6.0);
  EXPECT_EQ(g, 2.0);
  EXPECT_EQ(jac[0], 1.0);
  EXPECT_EQ(jac[1], 1.0);
  EXPECT_EQ(nlp->simulationCount(), 1);
  EXPECT_EQ(nlp->gradientCount(), 1);
  EXPECT_EQ(OptimizationSettings::instance().gradientCount, 1);

  // A new point: simulated, and its Jacobian needs a fresh gradient.
  const double q[2] = {0.0, 0.0};
  ASSERT_TRUE(nlp->eval_jac_g(n, q, true, m, 2, nullptr, nullptr, jac));
  EXPECT_EQ(nlp->simulationCount(), 2);
  EXPECT_EQ(nlp->gradientCount(), 2);

  // A failed forward run: the evaluation fails and nothing is counted.
  nlp->failNext = true;
  const double r[2] = {1.0, 1.0};
  EXPECT_FALSE(nlp->eval_f(n, r, true, f));
  EXPECT_FALSE(nlp->eval_grad_f(n, r, true, grad));
  EXPECT_EQ(nlp->simulationCount(), 2);
  EXPECT_EQ(nlp->gradientCount(), 2);

  // A gradient that could not be computed fails the request and is not
  // served later as current.
  nlp->failNext = false;
  nlp->failGradient = true;
  EXPECT_FALSE(nlp->eval_grad_f(n, r, true, grad));
  EXPECT_FALSE(nlp->gradientCurrent());
  EXPECT_FALSE(nlp->eval_jac_g(n, r, false, m, 2, nullptr, nullptr, jac));
  nlp->failGradient = false;
  ASSERT_TRUE(nlp->eval_jac_g(n, r, false, m, 2, nullptr, nullptr, jac));
  EXPECT_EQ(nlp->simulationCount(), 3);
  EXPECT_TRUE(nlp->gradientCurrent());

  // One annotated block per simulation, the counters as they stood.
  const std::string pars = test::readFile(scratch.file("run.opt.pars"));
  EXPECT_EQ(count(pars, " Objective # "), 3);
  EXPECT_NE(pars.find(" Gradient  # 0\n Objective # 0\n"), std::string::npos);
  EXPECT_NE(pars.find(" Gradient  # 1\n Objective # 1\n"), std::string::npos);
  EXPECT_NE(pars.find("   0 WOPR:P1        3.0000000000000000e+00"), std::string::npos);
  EXPECT_NE(pars.find("   1 WOPR:P1        -1.0000000000000000e+00"), std::string::npos);
}

TEST_F(NLPsolverTest, IpoptReachesTheOptimumWithOneSimulationPerPointAndOneGradientPerPoint) {
  OptimizationSettings::instance().setOutputFlag(OutputFlag::ObjHist, true);
  for (const bool maximize : {false, true}) {
    SCOPED_TRACE(maximize ? "maximized negation" : "minimized");
    std::filesystem::remove(scratch.file("run.opt.pars"));
    std::filesystem::remove(scratch.file("run.obj_hist.dat"));
    Ipopt::SmartPtr<AnalyticSolver> nlp = new AnalyticSolver(*sim, *problem, maximize);
    problem->setControls({10.0, 11.0});
    const IpoptOutcome outcome = solveWithIpopt(Ipopt::SmartPtr<Ipopt::TNLP>(Ipopt::GetRawPtr(nlp)));
    EXPECT_TRUE(outcome.success);
    EXPECT_NEAR(outcome.objective, maximize ? -0.5 : 0.5, 1e-6);
    // IPOPT's last trial point is its solution.
    ASSERT_FALSE(nlp->simulatedPoints.empty());
    EXPECT_NEAR(nlp->simulatedPoints.back()[0], 0.5, 1e-6);
    EXPECT_NEAR(nlp->simulatedPoints.back()[1], 1.5, 1e-6);

    auto points = nlp->simulatedPoints;
    std::sort(points.begin(), points.end());
    EXPECT_EQ(std::adjacent_find(points.begin(), points.end()), points.end()) << "a point simulated twice";
    auto gradients = nlp->gradientPoints;
    std::sort(gradients.begin(), gradients.end());
    EXPECT_EQ(std::adjacent_find(gradients.begin(), gradients.end()), gradients.end()) << "a gradient twice";
    EXPECT_EQ(nlp->simulationCount(), static_cast<std::int32_t>(points.size()));
    EXPECT_EQ(nlp->gradientCount(), static_cast<std::int32_t>(gradients.size()));
    EXPECT_GE(nlp->gradientCount(), 3);
    // The files grow by one block and one line per simulation.
    EXPECT_EQ(count(test::readFile(scratch.file("run.opt.pars")), " Objective # "), nlp->simulationCount());
    EXPECT_EQ(count(test::readFile(scratch.file("run.obj_hist.dat")), "\n"), nlp->simulationCount());
  }
}

TEST_F(NLPsolverTest, SimulationLimitStopsAndRawControlsWriteOneLinePerSimulation) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.setOutputFlag(OutputFlag::RawControls, false);
  s.maxSimulations = 5;
  Ipopt::SmartPtr<AnalyticSolver> nlp = new AnalyticSolver(*sim, *problem, false);
  const IpoptOutcome outcome = solveWithIpopt(Ipopt::SmartPtr<Ipopt::TNLP>(Ipopt::GetRawPtr(nlp)));
  EXPECT_EQ(outcome.status, Ipopt::User_Requested_Stop);
  EXPECT_FALSE(outcome.success);
  EXPECT_EQ(s.simulationCount, 6);  // the callback answers false from the sixth simulation on
  const std::string pars = test::readFile(scratch.file("run.opt.pars"));
  EXPECT_EQ(count(pars, "\n"), 6);
  // Objective, constraint and the two controls, each followed by a blank.
  EXPECT_EQ(pars.substr(0, pars.find('\n')),
            "1.6200000000000000e+02 2.1000000000000000e+01 1.0000000000000000e+01 1.1000000000000000e+01 ");
}

// A slack variable follows the reduced controls: its bounds are the slack
// constraint's, its objective entry the penalty's derivative against the
// objective's sense, and its Jacobian column is zero (the gradient rows hold
// the reduced controls only).
TEST_F(NLPsolverTest, SlackVariablesFollowTheControls) {
  for (const bool maximize : {false, true}) {
    SCOPED_TRACE(maximize ? "maximized" : "minimized");
    problem->setControls({10.0, 11.0});
    Ipopt::SmartPtr<AnalyticSolver> nlp = new AnalyticSolver(*sim, *problem, maximize);
    nlp->withSlack = true;
    Index n = 0, m = 0, nnzJ = 0, nnzH = 0;
    Ipopt::TNLP::IndexStyleEnum style;
    ASSERT_TRUE(nlp->get_nlp_info(n, m, nnzJ, nnzH, style));
    ASSERT_EQ(n, 3);
    ASSERT_EQ(m, 1);
    EXPECT_EQ(nnzJ, 3);
    std::vector<double> xl(3), xu(3), gl(1), gu(1), x(3);
    ASSERT_TRUE(nlp->get_bounds_info(n, xl.data(), xu.data(), m, gl.data(), gu.data()));
    EXPECT_EQ(xl, (std::vector<double>{-10.0, -5.0, 0.0}));
    EXPECT_EQ(xu, (std::vector<double>{12.0, 12.0, 5.0}));
    ASSERT_TRUE(nlp->get_starting_point(n, true, x.data(), false, nullptr, nullptr, m, false, nullptr));
    EXPECT_EQ(x, (std::vector<double>{10.0, 11.0, 1.0}));

    const double p[3] = {3.0, -1.0, 1.5};
    double grad[3] = {0.0, 0.0, 0.0}, jac[3] = {-1.0, -1.0, -1.0};
    ASSERT_TRUE(nlp->eval_grad_f(n, p, true, grad));
    EXPECT_EQ(nlp->slack.value, 1.5);  // the slack variable reached the constraint
    const double sign = maximize ? -1.0 : 1.0;
    EXPECT_EQ(grad[0], sign * 4.0);
    EXPECT_EQ(grad[1], sign * -6.0);
    // d/ds of ±2·(g − s)²: g = 4, s = 1.5, weight 2.
    EXPECT_EQ(grad[2], -sign * 2.0 * 2.0 * (4.0 - 1.5));
    ASSERT_TRUE(nlp->eval_jac_g(n, p, false, m, 3, nullptr, nullptr, jac));
    EXPECT_EQ(jac[0], 1.0);
    EXPECT_EQ(jac[1], 1.0);
    EXPECT_EQ(jac[2], 0.0);
    EXPECT_EQ(nlp->gradientCount(), 1);
  }
}

// The solver over the run's own objectives: the field NPV of the oil (price 1,
// no discount) is maximized, so IPOPT gets a negative objective scaling, and
// a new point costs one forward run whose NPV is the produced oil: P1 meets
// its targets of 10 for 5 days and 11 for 7 days, P2 its 12 for 5 days.
TEST_F(NLPsolverTest, OverTheRunObjectivesANewPointRunsTheDeckAndEvaluatesItsNpv) {
  OptimizationSettings& s = OptimizationSettings::instance();
  useFieldOilObjective();
  s.gradientMethod = "FINITE_DIFFERENCES";
  Logger::instance().setBaseName(scratch.file("RUN"));
  s.varsFileName = Logger::instance().baseName() + ".vars.h5";
  Objectives objectives(*sim, *problem, s.objectiveNames, s.constraintNames);
  Ipopt::SmartPtr<NLPsolver> nlp = new NLPsolver(*sim, objectives, *problem);

  Index n = 0, m = -1, nnzJ = -1, nnzH = -1;
  Ipopt::TNLP::IndexStyleEnum style;
  ASSERT_TRUE(nlp->get_nlp_info(n, m, nnzJ, nnzH, style));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(m, 0);
  double scaling = 0.0;
  bool useX = true, useG = true;
  ASSERT_TRUE(nlp->get_scaling_parameters(scaling, useX, n, nullptr, useG, m, nullptr));
  EXPECT_EQ(scaling, -1.0);
  // Without constraints the constraint callbacks do nothing.
  double untouched = 7.0;
  EXPECT_TRUE(nlp->eval_g(n, nullptr, true, 0, &untouched));
  EXPECT_TRUE(nlp->eval_jac_g(n, nullptr, true, 0, 0, nullptr, nullptr, &untouched));
  EXPECT_EQ(untouched, 7.0);
  EXPECT_EQ(s.simulationCount, 0);

  const double x[2] = {10.0, 11.0};
  double npv = 0.0;
  ASSERT_TRUE(nlp->eval_f(n, x, true, npv));
  EXPECT_EQ(s.simulationCount, 1);
  EXPECT_NEAR(npv, 10.0 * 5.0 + 11.0 * 7.0 + 12.0 * 5.0, 1e-6 * 187.0);
  ASSERT_TRUE(nlp->eval_f(n, x, false, npv));
  EXPECT_EQ(s.simulationCount, 1);
  EXPECT_EQ(nlp->simulationCount(), 1);
}

// With OPTCHCK the consistency tests run during the optimization at the
// gradients the check frequency chooses (frequency 0: the first one only):
// the directional test of the gradient for check kind 1, the derivative test
// of the adjoint's parts for kind 0. The optimization goes on after them.
TEST_F(NLPsolverTest, ConsistencyChecksRunAtTheGradientsOfTheCheckFrequency) {
  struct Case {
    std::string method;
    std::int32_t kind, frequency;
    double step;
    std::string marker;
    int checks;  // of four gradients at new points
  };
  const std::string directional = "           J(u + h) - J(u)";
  const std::string derivatives = "|| dF / dx ||_inf = ";
  const std::vector<Case> cases = {
      {"DISCRETE", 0, 3, 1e-7, derivatives, 1},
      {"FINITE_DIFFERENCES", 1, 2, 1e-6, directional, 2},
      {"FINITE_DIFFERENCES", 1, 0, 1e-6, directional, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " kind " << c.kind << " frequency " << c.frequency);
    OptimizationSettings& s = OptimizationSettings::instance();
    useFieldOilObjective();
    s.gradientMethod = c.method;
    s.checkGradient = true;
    s.checkKind = c.kind;
    s.checkFrequency = c.frequency;
    s.checkPerturbationMin = s.checkPerturbationMax = c.step;
    // P2's oil-rate target of 0 in the second control step leaves its
    // wellbore mixture at a zero inflow, where the rates have no smooth
    // derivative: AD and perturbation meet there to 2e-4 only.
    s.checkTolerance = 1e-3;
    s.gradientCount = 0;
    Logger::instance().setBaseName(scratch.file("RUN"));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    Objectives objectives(*sim, *problem, s.objectiveNames, s.constraintNames);
    Ipopt::SmartPtr<NLPsolver> nlp = new NLPsolver(*sim, objectives, *problem);
    Index n = 0, m = -1, nnzJ = -1, nnzH = -1;
    Ipopt::TNLP::IndexStyleEnum style;
    ASSERT_TRUE(nlp->get_nlp_info(n, m, nnzJ, nnzH, style));
    ASSERT_EQ(n, 2);
    const double points[4][2] = {{10.0, 11.0}, {9.0, 11.0}, {10.0, 10.0}, {8.0, 9.0}};
    std::string log;
    for (const auto& x : points) {
      double grad[2] = {0.0, 0.0};
      bool ok = false;
      log += test::captureConsoleAt(1, [&] { ok = nlp->eval_grad_f(n, x, true, grad); });
      ASSERT_TRUE(ok);
      EXPECT_TRUE(std::isfinite(grad[0]) && std::isfinite(grad[1]));
    }
    EXPECT_EQ(nlp->gradientCount(), 4);
    EXPECT_EQ(count(log, c.marker), c.checks) << log;
    EXPECT_EQ(log.find("CONSISTENCY TEST FAILED"), std::string::npos) << log;
  }
}

TEST_F(NLPsolverTest, OptimizerWordChoosesTheDriverAndAnUnknownWordEndsTheRun) {
  struct Case {
    const char* word;
    const char* message;
  };
  const Case cases[] = {
      {"IPOPTX", "Error: Unknown optimizer IPOPTX\\. Use SNOPT, IPOPT, NLOPT or GRAD_\\."},
      {"SQP", "Error: Unknown optimizer SQP\\. Use SNOPT, IPOPT, NLOPT or GRAD_\\."},
      {"", "Error: Unknown optimizer \\. Use SNOPT, IPOPT, NLOPT or GRAD_\\."},
      {"NLOPT_GRAD_LD_MMA", "Error: Unknown NLOPT algorithm NLOPT_GRAD_LD_MMA"},  // NLOPT wins over GRAD_
      {"GRAD_XY", "Error: unknown optimization method GRAD_XY is chosen!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EXIT(
        {
          test::consoleToStderr();
          OptimizationSettings::instance().optimizer = c.word;
          OptimizationRun(*sim, *problem, SimulationData::instance()).optimize();
        },
        ::testing::ExitedWithCode(1), c.message);
  }
}

// The gradient optimizers through the run: the settings' problem (here the
// analytic one, injected) is used, the final value is stored where the run
// modes read it, and the problem is released however the run ends.
TEST_F(NLPsolverTest, GradientOptimizerThroughTheRunStoresItsValueAndReleasesTheProblem) {
  OptimizationSettings& s = OptimizationSettings::instance();
  useFieldOilObjective();
  Logger::instance().setBaseName(scratch.file("RUN"));
  s.varsFileName = Logger::instance().baseName() + ".vars.h5";
  Objectives objectives(*sim, *problem, s.objectiveNames, s.constraintNames);
  s.optimizer = "GRAD_CG";
  s.maxIterations = 30;
  s.maxSimulations = 10000;
  s.optimalityTolerance = 1e-12;
  s.bracketMaxIterations = 50;
  s.brentMaxIterations = 50;
  s.brentTolerance = 1e-8;
  OptimizationRun run(*sim, *problem, SimulationData::instance());
  ControlSpaceReduction::instance().lastOptimalObjective = 123.0;

  // Maximizing the negation: the optimum (1, 2) lies inside the bounds.
  auto solver = std::make_shared<AnalyticSolver>(*sim, *problem, true);
  s.nlpSolver = solver;
  test::captureConsole([&] { run.optimizeWithGradient(objectives); });
  EXPECT_EQ(s.nlpSolver, nullptr);
  EXPECT_NEAR(ControlSpaceReduction::instance().lastOptimalObjective, 0.0, 1e-10);
  ASSERT_FALSE(solver->simulatedPoints.empty());
  EXPECT_NEAR(solver->simulatedPoints.back()[0], 1.0, 1e-5);
  EXPECT_NEAR(solver->simulatedPoints.back()[1], 2.0, 1e-5);
  EXPECT_NE(test::readFile(s.printFileName).find("C O N J U G A T E  G R A D I E N T"), std::string::npos);

  solver = std::make_shared<AnalyticSolver>(*sim, *problem, true);
  solver->throwOnSimulate = true;
  s.nlpSolver = solver;
  Logger::instance().setConsoleVerbosity(0);
  EXPECT_THROW(run.optimizeWithGradient(objectives), std::runtime_error);
  Logger::instance().setConsoleVerbosity(1);
  EXPECT_EQ(s.nlpSolver, nullptr);

  // With MPE every iteration first applies the history-matching controls
  // and rebuilds the grouping: a problem with no property controls is refused
  // there.
  ControlSpaceReduction::instance().multiscale = true;
  KOVA_EXPECT_EXIT(run.optimizeWithGradient(objectives), 1, "Error: no existing type of HM is defined.");
}

TEST_F(NLPsolverTest, OptimalSolutionReportLogsTheLabelAndValue) {
  const std::string console = test::captureConsoleAt(0, [&] {
    OptimizationRun(*sim, *problem, SimulationData::instance()).reportOptimalSolution("Optimal NPV = ", {1.0, 2.0},
                                                                                     1234.5);
  });
  const std::string rule(72, '=');
  EXPECT_EQ(console, "\n" + rule + "\nOptimal NPV = 1.2345000000000000e+03\n" + rule + "\n");
  // The controls stay: the schedule is only written with OPTFOUT SCHED.
  EXPECT_EQ(problem->controls[0].values, (std::vector<double>{10.0, 11.0}));
}

// With OPTFOUT SCHED a production optimization's report appends the schedule
// of the best controls under its own heading.
TEST_F(NLPsolverTest, OptimalSolutionReportWritesTheScheduleOfTheBestControlsWithSched) {
  OptimizationSettings& s = OptimizationSettings::instance();
  ASSERT_EQ(s.optimizationType, 1);
  s.setOutputFlag(OutputFlag::Sched, true);
  Logger::instance().setConsoleVerbosity(0);
  OptimizationRun(*sim, *problem, SimulationData::instance()).reportOptimalSolution("Optimal NPV = ", {9.5, 11.75},
                                                                                   1234.5);
  Logger::instance().setConsoleVerbosity(1);
  const std::string text = test::readFile(s.runBaseName + ".opt.sched");
  EXPECT_EQ(text.rfind("--Optimal solution\n------------------\nWELSPECS\n", 0), 0u) << text;
  // P1's oil-rate targets of both control steps (BHP limit 50).
  EXPECT_NE(text.find("P1 OPEN ORAT 9.5 4* 50 /"), std::string::npos) << text;
  EXPECT_NE(text.find("P1 OPEN ORAT 11.75 4* 50 /"), std::string::npos) << text;
}

}  // namespace
}  // namespace kova
