// The optimization mode: the run name, the levels of the multilevel schedule,
// the run's file names and log, and the choice of scheme around the optimizer.
#include "optimization/OptimizationRun.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/DeadOilTestFluid.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"

namespace kova {
namespace {

namespace fs = std::filesystem;

TEST(OptimizationRunNameTest, NameJoinsObjectiveOptimizerLevelsAndParameterization) {
  struct Case {
    std::string objective, optimizer;
    bool multilevel;
    std::string parameterization, expected;
  };
  const std::vector<Case> cases = {
      {"NPV", "IPOPT", false, "DISCRETE", "_NPV_with_IPOPT_DISCRETE"},
      {"NPV", "IPOPT", true, "DISCRETE", "_NPV_with_IPOPT_ML_DISCRETE"},
      {"FNPV", "IPOPT", false, "FINITE_DIFFERENCES", "_FNPV_with_IPOPT_FINITE_DIFFERENCES"},
      {"WOPR PROD1", "NLOPT_LD_SLSQP", false, "CONTINUOUS", "_WOPR_with_NLOPT_LD_SLSQP_CONTINUOUS"},
      {"FLSM", "GRAD_CG", true, "DISCRETE_TSTEPS", "_FLSM_with_GRAD_CG_ML_DISCRETE_TSTEPS"},
  };
  OptimizationSettings& s = OptimizationSettings::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    s.reset();
    s.objectiveNames = {c.objective, "FWPT"};
    s.optimizer = c.optimizer;
    s.multilevel = c.multilevel;
    s.gradientMethod = c.parameterization;
    EXPECT_EQ(OptimizationRun::runName(s), c.expected);
  }
  s.reset();
}

TEST(OptimizationRunNameDeathTest, RunWithoutObjectiveEndsWithStatusOne) {
  OptimizationSettings::instance().reset();
  KOVA_EXPECT_EXIT(OptimizationRun::runName(OptimizationSettings::instance()), 1,
                   "an optimization needs an objective function \\(OPTFUNC\\)");
}

TEST(OptimizationRunMultilevelTest, LevelsDoubleUntilTheyUseEveryControlStep) {
  struct Case {
    std::int32_t steps;
    std::vector<std::int32_t> levels;
  };
  const std::vector<Case> cases = {
      {1, {1}},          {2, {1, 2}},          {3, {1, 2, 3}},
      {4, {1, 2, 4}},    {5, {1, 2, 4, 5}},    {8, {1, 2, 4, 8}},
      {9, {1, 2, 4, 8, 9}},
      // A power of two gets no extra level, however large.
      {1 << 29, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    const std::vector<std::int32_t> levels = OptimizationRun::multilevelSteps(c.steps);
    if (!c.levels.empty()) {
      EXPECT_EQ(levels, c.levels);
    } else {
      ASSERT_EQ(levels.size(), 30u);
      EXPECT_EQ(levels.back(), c.steps);
      EXPECT_EQ(levels[28], 1 << 28);
    }
  }
}

// Two schedule segments; producer P1 on a bottom-hole pressure target in both.
const std::string kDeck = std::string(R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
3 1 1 /
DX
10 12 14 /
DY
10 /
DZ
5 /
PERMX
100 /
PERMY
60 /
PERMZ
10 /
PORO
0.2 /
DEPTH
3*1000 /
ROCK
100 4e-5 /
)") + test::deadOilFluid("150") + R"(WELSPECS
P1 G 3 1 1000 /
/
COMPDAT
P1 3 1 1 1 OPEN /
/
WCONPROD
P1 OPEN BHP * * * * * 80 /
/
TSTEP
5 /
COMPDAT
P1 3 1 1 1 OPEN /
/
WCONPROD
P1 OPEN BHP * * * * * 70 /
/
TSTEP
7 /
END
)";

class OptimizationRunModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRunState();
    OptimizationSettings::instance().reset();
    Regularization::instance().reset();
    ControlSpaceReduction::instance().reset();
    SimulationData& d = SimulationData::instance();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
    Keywords reader(Keywords::DeckText{kDeck, "deck.txt"}, d);
    reader.parse();
    ModelAssembly(d).setup();
    d.solverControl.output.outputPrefix = folder.file("RUN");
    for (auto& region : d.inputRegions) region->solverControl.output.outputPrefix = folder.file("RUN");
    OptimizationSettings& s = OptimizationSettings::instance();
    s.optimizationType = 1;
    s.maxIterations = 3;
    s.objectiveNames = {"FNPV"};
    s.controlTypes = {kControlWBHP};
    s.controlWells = {"P1"};
    s.controlFirstIndex = {-1};
    s.controlLastIndex = {-1};
    s.controlLowerBounds = {50.0};
    s.controlUpperBounds = {95.0};
    s.controlFirstSteps = {0};
    s.controlLastSteps = {kLastControlStep};
  }
  void TearDown() override {
    Logger::instance().resetForTests();
    OptimizationSettings::instance().reset();
    Regularization::instance().reset();
    ControlSpaceReduction::instance().reset();
    test::resetRunState();
  }
  test::ScratchFolder folder;
  Simulator simulator{test::processRunObjects()};
};

// The run name goes into the output prefix for the rest of the run; the log
// moves to base.sim.log (with what was logged before) or, with NOLOG, is
// dropped; the history files start empty.
TEST_F(OptimizationRunModeTest, OutputFilesCarryTheRunNameAndTheLogMovesOrIsDropped) {
  for (const bool runLog : {true, false}) {
    SCOPED_TRACE(runLog ? "log" : "NOLOG");
    OptimizationSettings& s = OptimizationSettings::instance();
    SimulationData& d = SimulationData::instance();
    d.solverControl.output.outputPrefix = folder.file(runLog ? "LOGGED" : "QUIET");
    for (auto& region : d.inputRegions) region->solverControl.output.outputPrefix = d.solverControl.output.outputPrefix;
    s.setOutputFlag(OutputFlag::RunLog, runLog);
    s.setOutputFlag(OutputFlag::ObjHist, true);
    s.setOutputFlag(OutputFlag::ObjHistPh, true);
    Logger& logger = Logger::instance();
    logger.setBaseName(d.solverControl.output.outputPrefix);
    logger.setFileVerbosity(2);
    const std::string firstLog = logger.baseName() + ".first.log";
    logger.openLog(firstLog, false);
    logger.channel(0) << "logged before the run name" << std::endl;
    const std::string base = d.solverControl.output.outputPrefix + "_FNPV_with_IPOPT_DISCRETE";
    test::writeFile(base + ".obj_hist.dat", "an older run\n");

    OptimizationProblem problem(simulator, d);
    OptimizationRun run(simulator, problem, d);
    run.setOutputFiles(OptimizationRun::runName(s));
    logger.channel(0) << "logged after the run name" << std::endl;

    EXPECT_EQ(d.solverControl.output.outputPrefix, base);
    for (const auto& region : d.inputRegions) EXPECT_EQ(region->solverControl.output.outputPrefix, base);
    EXPECT_EQ(logger.baseName(), base);
    EXPECT_EQ(s.runBaseName, base);
    EXPECT_EQ(s.controlsFileName, base + ".opt.pars");
    EXPECT_EQ(s.varsFileName, base + ".vars.h5");
    EXPECT_EQ(s.printFileName, base + ".opt.prnt");
    EXPECT_FALSE(fs::exists(firstLog));
    EXPECT_EQ(fs::exists(base + ".sim.log"), runLog);
    if (runLog) {
      const std::string log = test::readFile(base + ".sim.log");
      EXPECT_NE(log.find("logged before the run name"), std::string::npos);
      EXPECT_NE(log.find("logged after the run name"), std::string::npos);
    } else {
      EXPECT_EQ(logger.fileVerbosity(), 0);
    }
    EXPECT_TRUE(fs::exists(base + ".obj_hist.dat"));
    EXPECT_EQ(fs::file_size(base + ".obj_hist.dat"), 0u);
    EXPECT_TRUE(fs::exists(base + ".obj_hist_ph.dat"));
    EXPECT_EQ(fs::file_size(base + ".obj_hist_ph.dat"), 0u);
  }
}

// The schemes are tried in order: multilevel, damping, MPE (not for the
// steepest-descent and conjugate-gradient optimizers, which group controls
// themselves), DATA weighing. The damping scheme starts its first short
// optimizer run; the MPE pass first applies the history-matching controls,
// which this problem of well controls does not have; DATA weighing starts
// by recording the initial model's response.
TEST_F(OptimizationRunModeTest, SchemesAreChosenInTheirOrder) {
  struct Case {
    bool damping, multiscale, dataWeighing;
    std::string optimizer, message;
  };
  const std::vector<Case> cases = {
      {true, true, true, "IPOPT", "Optimizing using IPOPT"},
      {false, true, true, "IPOPT", "Error: no existing type of HM is defined."},
      {false, true, true, "GRAD_CG", "Obtaining initial history \\.\\.\\. "},
      {false, false, true, "IPOPT", "Obtaining initial history \\.\\.\\. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Regularization::instance().damping = c.damping;
    Regularization::instance().dataWeighing = c.dataWeighing;
    ControlSpaceReduction::instance().multiscale = c.multiscale;
    OptimizationSettings::instance().optimizer = c.optimizer;
    OptimizationProblem problem(simulator, SimulationData::instance());
    OptimizationRun run(simulator, problem, SimulationData::instance());
    // A scheme that runs to its end leaves the child with status 1 too.
    KOVA_EXPECT_EXIT(
        {
          run.runMode();
          std::exit(1);
        },
        1, c.message);
  }
}

// ---- The consistency-check mode --------------------------------------------------------

// F(u) = 0.002·u0²·u1 + exp(0.01·u1) over P1's two bottom-hole pressures,
// with its exact gradient as the gradient source, or with dF/du1 broken by
// a relative 1e-3.
class AnalyticFunctionals final : public GradientFunctionals {
 public:
  AnalyticFunctionals(OptimizationProblem& problem, bool broken, int& gradients)
      : m_problem(problem), m_broken(broken), m_gradients(gradients) {}
  int simulate() override { return 1; }
  void values(std::vector<double>& out) override {
    const std::vector<double> u = controls();
    out = {0.002 * u[0] * u[0] * u[1] + std::exp(0.01 * u[1])};
  }
  std::size_t objectiveValueCount() const override { return 1; }
  std::size_t gradientRows() const override { return 1; }
  std::size_t multiplierRows() const override { return 1; }
  // As the adjoint replay does, the source marks the control steps in
  // which each control drove its target: here all of them.
  bool gradient(std::vector<double>& out) override {
    ++m_gradients;
    for (OptimizationControl& c : m_problem.controls) c.activeInStep.assign(2, true);
    const std::vector<double> u = controls();
    out = {0.004 * u[0] * u[1], (0.002 * u[0] * u[0] + 0.01 * std::exp(0.01 * u[1])) * (m_broken ? 1.001 : 1.0)};
    return true;
  }

 private:
  std::vector<double> controls() const {
    std::vector<double> u;
    m_problem.getControls(u, true);
    return u;
  }
  OptimizationProblem& m_problem;
  bool m_broken;
  int& m_gradients;
};

// The mode runs the deck once, takes the gradient from its source and tests
// it (central differences, step 1e-6): an exact gradient passes with status
// 0; a broken derivative is reported as "CONSISTENCY TEST FAILED" after its
// report and the run ends with status 1. The check kind is capped by the
// simulation budget; a step of 0 computes the gradient and tests nothing.
TEST_F(OptimizationRunModeTest, ConsistencyCheckTestsTheGradientAndFailsOnABrokenDerivative) {
  struct Case {
    std::int32_t kind, maxSimulations;
    double step;
    bool broken;
    int status;
    std::string report;  // a line the test's report holds ("" none)
  };
  const std::string directional = "           J(u + h) - J(u)";
  const std::string table = "                            (dF/du,h)         | ";
  const std::vector<Case> cases = {
      {1, 5, 1e-6, false, 0, directional}, {1, 5, 1e-6, true, 1, directional}, {2, 5, 1e-6, false, 0, table},
      {2, 5, 1e-6, true, 1, table},        {5, 2, 1e-6, true, 1, table},       {1, 5, 0.0, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " broken " << c.broken << " step " << c.step);
    OptimizationSettings& s = OptimizationSettings::instance();
    s.maxIterations = 0;
    s.maxSimulations = c.maxSimulations;
    s.checkGradient = true;
    s.checkKind = c.kind;
    s.checkDirection = 2;
    s.checkPerturbationMin = s.checkPerturbationMax = c.step;
    SimulationData& d = SimulationData::instance();
    // A simulator over the run objects of the deck read in SetUp.
    Simulator deckRun{test::processRunObjects()};
    OptimizationProblem problem(deckRun, d);
    ASSERT_EQ(problem.numControlValues, 2);
    OptimizationRun run(deckRun, problem, d);
    int gradients = 0;
    run.setEvaluatorFactory([&](Objectives&) {
      return std::make_unique<GradientEvaluator>(
          deckRun, std::make_unique<AnalyticFunctionals>(problem, c.broken, gradients), problem, "FINITE_DIFFERENCES");
    });
    int status = -1;
    const std::string log = test::captureConsoleAt(1, [&] { status = run.runMode(); });
    EXPECT_EQ(status, c.status) << log;
    EXPECT_EQ(gradients, 1);
    EXPECT_NE(log.find("Consistency check started..."), std::string::npos);
    if (!c.report.empty()) {
      const std::size_t report = log.find(c.report);
      ASSERT_NE(report, std::string::npos) << log;
      const std::size_t failed = log.find("CONSISTENCY TEST FAILED");
      EXPECT_EQ(failed != std::string::npos, c.status == 1) << log;
      if (failed != std::string::npos) {
        EXPECT_GT(failed, report);
      }
    } else {
      EXPECT_EQ(log.find(directional), std::string::npos);
      EXPECT_EQ(log.find(table), std::string::npos);
    }
    EXPECT_EQ(s.checkKind, std::min(c.kind, c.maxSimulations));
    std::vector<double> u;
    problem.getControls(u, true);
    EXPECT_EQ(u, (std::vector<double>{80.0, 70.0}));
  }
}

// Without a simulation budget every check kind becomes the derivative-norm
// check: it replays the run's steps and reports the largest errors of
// dF/dx, dF/du and dg/du; agreeing derivatives leave the status 0. With
// OPTFOUT JAC and ACCUM every replayed step is dumped too.
TEST_F(OptimizationRunModeTest, CheckKindWithoutBudgetBecomesTheDerivativeNormCheck) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.maxIterations = 0;
  s.checkGradient = true;
  s.checkKind = 3;
  s.checkPerturbationMin = s.checkPerturbationMax = 1e-7;
  s.setOutputFlag(OutputFlag::Jac, true);
  s.setOutputFlag(OutputFlag::Accum, true);
  const auto dump = [](const char* kind, std::int32_t n) {
    return std::filesystem::path(std::string(kind) + "_step_" + std::to_string(n) + ".dat");
  };
  for (std::int32_t n = 0; n < 20; ++n) {
    std::filesystem::remove(dump("J", n));
    std::filesystem::remove(dump("A", n));
  }
  Simulator deckRun{test::processRunObjects()};
  OptimizationProblem problem(deckRun, SimulationData::instance());
  OptimizationRun run(deckRun, problem, SimulationData::instance());
  int status = -1;
  const std::string log = test::captureConsoleAt(1, [&] { status = run.runMode(); });
  EXPECT_EQ(status, 0) << log;
  EXPECT_EQ(s.checkKind, 0);
  EXPECT_NE(log.find("|| dF / dx ||_inf = "), std::string::npos) << log;
  EXPECT_NE(log.find("|| dg / du ||_inf = "), std::string::npos) << log;
  EXPECT_EQ(log.find("CONSISTENCY TEST FAILED"), std::string::npos) << log;
  ASSERT_GT(problem.numTimeSteps, 1);
  for (std::int32_t k = 0; k < problem.numTimeSteps; ++k) {
    EXPECT_TRUE(std::filesystem::exists(dump("J", k))) << k;
    EXPECT_TRUE(std::filesystem::exists(dump("A", k + 1))) << k;
  }
  EXPECT_FALSE(std::filesystem::exists(dump("J", problem.numTimeSteps)));
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// A gradient source that hands out one fixed full-space gradient.
class FixedGradientFunctionals final : public GradientFunctionals {
 public:
  explicit FixedGradientFunctionals(std::vector<double> g) : m_g(std::move(g)) {}
  int simulate() override { return 1; }
  void values(std::vector<double>& out) override { out = {0.0}; }
  std::size_t objectiveValueCount() const override { return 1; }
  std::size_t gradientRows() const override { return 1; }
  std::size_t multiplierRows() const override { return 1; }
  bool gradient(std::vector<double>& out) override {
    out = m_g;
    return true;
  }

 private:
  std::vector<double> m_g;
};

// prepareMpe runs the deck, takes the full-space gradient, cuts its small
// entries and groups the controls by the chosen scheme; an unknown scheme
// ends the run before any simulation.
TEST_F(OptimizationRunModeTest, PrepareMpeGroupsTheControlsByTheCutGradient) {
  SimulationData& d = SimulationData::instance();
  Simulator deckRun{test::processRunObjects()};
  OptimizationProblem problem(deckRun, d);
  ASSERT_EQ(problem.numControlValues, 2);
  OptimizationRun run(deckRun, problem, d);
  run.setOutputFiles("_mpe");
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  r.setProblem(problem);
  r.multiscale = true;
  struct Case {
    std::vector<double> g;
    double positiveCut;
    std::vector<std::int32_t> groupOf;
  };
  for (const Case& c : std::vector<Case>{{{-3.0, 5.0}, 0.0, {0, 1}}, {{0.4, 5.0}, 0.1, {-1, 0}}}) {
    SCOPED_TRACE(c.positiveCut);
    r.mpePositiveCut = c.positiveCut;
    run.setEvaluatorFactory([&](Objectives&) {
      return std::make_unique<GradientEvaluator>(deckRun, std::make_unique<FixedGradientFunctionals>(c.g), problem,
                                                 "FINITE_DIFFERENCES");
    });
    const std::int32_t before = OptimizationSettings::instance().simulationCount;
    run.prepareMpe();
    EXPECT_EQ(OptimizationSettings::instance().simulationCount, before + 1) << "one forward run";
    EXPECT_EQ(r.groupOfControl, c.groupOf);
    // The new controls are named after the grouping: a control of its own
    // keeps its name behind the prefix, fewer groups are numbered.
    std::vector<std::string> names = {"mpeTRAN:0"};
    if (c.groupOf.front() == 0) {
      names.clear();
      for (const OptimizationControl& control : problem.controls)
        for (std::size_t k = 0; k < control.values.size(); ++k) names.push_back("mpe" + control.name);
    }
    EXPECT_EQ(r.newControlNames, names);
  }
  r.mpeScheme = "GRADIENT";
  KOVA_EXPECT_EXIT(run.prepareMpe(), 1, "Error: unknown method GRADIENT for multiscale control space reduction!");
}

// DATA weighing records the deck's own response first (the rates and BHP of
// every well at the end of each control step), then runs passes whose alpha
// grows by its step up to 1 and never past it; the pass at alpha = 1 is the
// last one, closed with its own text.
TEST_F(OptimizationRunModeTest, DataWeighingStopsAfterThePassAtAlphaOne) {
  SimulationData& d = SimulationData::instance();
  OptimizationSettings& s = OptimizationSettings::instance();
  Regularization& reg = Regularization::instance();
  reg.dataWeighing = true;
  reg.dataWeightAlpha = 0.5;
  reg.dataWeightStep = 0.3;
  reg.dataWeightIterations = 1;
  s.maxIterations = 100;
  s.maxSimulations = 100;
  Simulator deckRun{test::processRunObjects()};
  OptimizationProblem problem(deckRun, d);
  OptimizationRun run(deckRun, problem, d);
  run.setOutputFiles("_weighing");
  const std::string log = test::captureConsoleAt(1, [&] { run.runDataWeighing(); });
  std::size_t passes = 0;
  for (std::size_t at = log.find("DATA weighing: alpha = "); at != std::string::npos;
       at = log.find("DATA weighing: alpha = ", at + 1))
    ++passes;
  EXPECT_EQ(passes, 3u) << log;
  const std::size_t a = log.find("DATA weighing: alpha = 0.5\n"), b = log.find("DATA weighing: alpha = 0.8\n"),
                    c = log.find("DATA weighing: alpha = 1\n");
  ASSERT_NE(a, std::string::npos) << log;
  ASSERT_NE(b, std::string::npos) << log;
  ASSERT_NE(c, std::string::npos) << log;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(log.find("-- DATA weighing finished:\nThe targets have reached the observed history (alpha = 1)\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("MPE finished"), std::string::npos);
  // The initial response: P1 produces oil at the deck's own BHP targets (80
  // and 70 bar) in the last slot of its four.
  ASSERT_EQ(problem.initialHistoryValues.size(), 2u);
  for (std::size_t step = 0; step < 2; ++step) {
    SCOPED_TRACE(step);
    const std::vector<double>& v = problem.initialHistoryValues[step];
    ASSERT_EQ(v.size(), 4u);
    EXPECT_GT(v[static_cast<std::size_t>(d.phases.oil)], 0.0);
    EXPECT_EQ(v[3], step == 0 ? 80.0 : 70.0);
  }
}

}  // namespace
}  // namespace kova
