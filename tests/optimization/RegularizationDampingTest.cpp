// Damping of a regularized history match: the cosine schedule of the data
// and regularization shares, the prior-term gradient added in log space, the
// guards of a zero mismatch and the damping records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "optimization/ObjectivesTestDeck.hpp"

namespace kova {
namespace {

class DampingTest : public test::ObjectivesDeckTest {
 protected:
  void SetUp() override {
    test::ObjectivesDeckTest::SetUp();
    Regularization::instance().reset();
    ControlSpaceReduction::instance().reset();
    Logger::instance().setConsoleVerbosity(2);
    OptimizationSettings::instance().runBaseName = folder.file("RUN");
  }
  void TearDown() override {
    Regularization::instance().reset();
    ControlSpaceReduction::instance().reset();
    test::ObjectivesDeckTest::TearDown();
  }
  // Two PERM controls e^1 and e^3 with prior logs 0.5 and 1 and
  // C_M^-1 = diag(2, 3): g_reg = C_M^-1 2 (x - x_prior) = (2, 12).
  void makeProblem(OptimizationProblem& problem) {
    problem.controls.clear();
    for (const double v : {std::exp(1.0), std::exp(3.0)}) {
      OptimizationControl c;
      c.category = 1;
      c.kind = kControlPERM;
      c.values = {v};
      problem.controls.push_back(c);
    }
    problem.numControlValues = 2;
    problem.priorControls = {0.5, 1.0};
    Regularization& r = Regularization::instance();
    r.setProblem(problem);
    r.inversePriorCovariance = {2.0, 0.0, 0.0, 3.0};
    r.measurementCount = 8;
    r.recordObjectiveValues(4.0, 1.0);  // O_d = 4, O_m = 1, O(m) = 5
  }
  std::string recalculate(std::vector<double>& g) {
    testing::internal::CaptureStdout();
    Regularization::instance().recalculateDamping(g);
    return testing::internal::GetCapturedStdout();
  }
  test::ScratchFolder folder;
};

// u = (1 - cos(2 pi k / 50)) / 2: 0 at k = 0, 1 at k = 25 held for five
// evaluations, then the cycle moves on from k = 26.
TEST_F(DampingTest, ScheduleRisesToOneAtTwentyFiveAndHoldsItForFiveEvaluations) {
  Regularization& r = Regularization::instance();
  EXPECT_EQ(r.dampingShare(0), 0.0);
  EXPECT_NEAR(r.dampingShare(10), (1.0 - std::cos(2.0 * M_PI * 10 / 50)) / 2.0, 1e-15);
  for (std::int32_t n = 25; n < 30; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(r.dampingShare(n), 1.0);
  }
  // Four holds moved the phase; the fifth peak evaluation ended the hold.
  EXPECT_EQ(r.dampingPhaseOffset, 4);
  EXPECT_EQ(r.dampingHoldCount, 0);
  EXPECT_NEAR(r.dampingShare(30), (1.0 - std::cos(2.0 * M_PI * 26 / 50)) / 2.0, 1e-15);
  EXPECT_EQ(r.dampingHoldCount, 0);
  // The next peak at k = 75 is held again.
  EXPECT_EQ(r.dampingShare(79), 1.0);
}

// At k = 0 the data part takes the whole previous total (damp_F = O(m)/O_d);
// at k = 25 it is multiplied by 0 and only the prior term's gradient stays.
// The gradient enters and leaves with respect to the log controls.
TEST_F(DampingTest, DampedGradientAddsThePriorTermAndSharesTheTotal) {
  addControl(kControlWBHP, "P1", 10.0, 90.0);  // replaced by the property controls below
  OptimizationProblem problem(*simulator, SimulationData::instance());
  makeProblem(problem);
  OptimizationSettings& s = OptimizationSettings::instance();
  Regularization& r = Regularization::instance();
  r.damping = true;
  struct Case {
    std::int32_t gradientNumber;
    double dampingFactor, modalWeight;
    std::vector<double> gradient;
    const char* line;
  };
  // S = 2n = 4 without modes: modalWeight = O(m) u / 4.
  for (const Case& c : std::vector<Case>{{0, 1.25, 0.0, {1.25 + 2.0, -1.25 + 12.0}, "= 100% - 0%"},
                                        {25, 0.0, 1.25, {2.0, 12.0}, "= 0% - 100%"}}) {
    SCOPED_TRACE(c.gradientNumber);
    s.gradientCount = c.gradientNumber;
    std::vector<double> g = {1.0, -1.0, 7.0};  // a third entry beyond the controls stays
    const std::string log = recalculate(g);
    EXPECT_DOUBLE_EQ(r.dampingFactor, c.dampingFactor);
    EXPECT_DOUBLE_EQ(r.modalWeight, c.modalWeight);
    EXPECT_NEAR(g[0], c.gradient[0], 1e-12);
    EXPECT_NEAR(g[1], c.gradient[1], 1e-12);
    EXPECT_EQ(g[2], 7.0);
    EXPECT_NE(log.find(std::string("Damping factor recalculated, obj_weight (data/reg) ") + c.line),
              std::string::npos)
        << log;
  }
  EXPECT_DOUBLE_EQ(r.normalizedObjective, 0.5) << "O_d per measurement";
}

// Without DAMP the objective stays O_d + O_m for the whole run: at any
// gradient number the factors keep their values, the data gradient enters
// whole and the prior term's gradient is added, and nothing is logged.
TEST_F(DampingTest, UndampedRunKeepsTheFactorsAndAddsThePriorGradient) {
  addControl(kControlWBHP, "P1", 10.0, 90.0);  // replaced by the property controls below
  OptimizationProblem problem(*simulator, SimulationData::instance());
  makeProblem(problem);
  Regularization& r = Regularization::instance();
  ASSERT_FALSE(r.damping);
  r.modalWeight = 0.4;
  for (const std::int32_t k : {0, 10, 25}) {
    SCOPED_TRACE(k);
    OptimizationSettings::instance().gradientCount = k;
    std::vector<double> g = {1.0, -1.0};
    const std::string log = recalculate(g);
    EXPECT_EQ(r.dampingFactor, 1.0);
    EXPECT_EQ(r.modalWeight, 0.4);
    EXPECT_NEAR(g[0], 1.0 + 2.0, 1e-12);
    EXPECT_NEAR(g[1], -1.0 + 12.0, 1e-12);
    EXPECT_EQ(log.find("Damping factor recalculated"), std::string::npos) << log;
  }
}

// The mixture term: its gradient is modalWeight phi(x) (x - mu) / sigma^2,
// and S counts 2 - sum of phi per control.
TEST_F(DampingTest, MixtureTermAddsItsGradientWithTheModalWeight) {
  addControl(kControlWBHP, "P1", 10.0, 90.0);  // replaced by the property controls below
  OptimizationProblem problem(*simulator, SimulationData::instance());
  makeProblem(problem);
  Regularization& r = Regularization::instance();
  r.modeCount = 1;
  r.modeMeans = {2.0};
  r.modeStds = {0.5};
  r.damping = true;
  OptimizationSettings::instance().gradientCount = 25;  // u = 1
  const auto phi = [](double x) { return std::exp(-(x - 2.0) * (x - 2.0) / 0.5) / (0.5 * std::sqrt(2.0 * M_PI)); };
  const double weight = 5.0 / (4.0 - phi(1.0) - phi(3.0));
  std::vector<double> g = {1.0, -1.0};
  recalculate(g);
  EXPECT_NEAR(r.modalWeight, weight, 1e-12);
  EXPECT_NEAR(g[0], 2.0 + weight * phi(1.0) * (1.0 - 2.0) / 0.25, 1e-12);
  EXPECT_NEAR(g[1], 12.0 + weight * phi(3.0) * (3.0 - 2.0) / 0.25, 1e-12);

  // With the multimodal correction the factors keep their values.
  ControlSpaceReduction::instance().multiModalPcaUpdate = true;
  r.dampingFactor = 0.3;
  r.modalWeight = 0.7;
  g = {1.0, -1.0};
  recalculate(g);
  EXPECT_EQ(r.dampingFactor, 0.3);
  EXPECT_EQ(r.modalWeight, 0.7);
  EXPECT_NEAR(g[0], 0.3 + 2.0, 1e-12);
}

// A perfect match (O_d = 0) or a zero objective leaves the data part
// undamped instead of dividing by zero.
TEST_F(DampingTest, ZeroMismatchOrZeroObjectiveKeepsTheFactorFinite) {
  addControl(kControlWBHP, "P1", 10.0, 90.0);  // replaced by the property controls below
  OptimizationProblem problem(*simulator, SimulationData::instance());
  makeProblem(problem);
  Regularization& r = Regularization::instance();
  r.damping = true;
  for (const auto& [od, om] : std::vector<std::pair<double, double>>{{0.0, 1.0}, {0.0, 0.0}}) {
    r.recordObjectiveValues(od, om);
    std::vector<double> g = {1.0, -1.0};
    recalculate(g);
    EXPECT_EQ(r.dampingFactor, 1.0);
    EXPECT_TRUE(std::isfinite(r.modalWeight));
    EXPECT_TRUE(std::isfinite(g[0]) && std::isfinite(g[1]));
  }
}

// DAMP appends one record per gradient except the optimization's last;
// GRAD_REG replaces its file with the incoming and prior gradients; OBJ_REG
// starts empty at gradient 0 and then appends.
TEST_F(DampingTest, RecordsFollowTheirSwitches) {
  addControl(kControlWBHP, "P1", 10.0, 90.0);  // replaced by the property controls below
  OptimizationProblem problem(*simulator, SimulationData::instance());
  makeProblem(problem);
  OptimizationSettings& s = OptimizationSettings::instance();
  Regularization& r = Regularization::instance();
  r.damping = true;
  s.maxIterations = 2;
  s.setOutputFlag(OutputFlag::GradReg, true);
  s.setOutputFlag(OutputFlag::ObjReg, true);
  test::writeFile(folder.file("RUN.opt.reg_obj.dat"), "an older run\n");
  for (std::int32_t n = 0; n <= 2; ++n) {
    s.gradientCount = n;
    std::vector<double> g = {1.0, -1.0};
    recalculate(g);
  }
  const std::string damp = test::readFile(folder.file("RUN.opt.damp.dat"));
  EXPECT_NE(damp.find("0   O_m = 1  O_d = 4  O(m) = 5  damp_F = 1.25  O_N(m) = 0.5\n"), std::string::npos) << damp;
  EXPECT_NE(damp.find("\n1   O_m = 1"), std::string::npos) << damp;
  EXPECT_EQ(damp.find("\n2   "), std::string::npos) << "the last gradient writes no record";
  EXPECT_EQ(test::readFile(folder.file("RUN.opt.reg_obj.dat")), "4    1\n4    1\n4    1\n");
  const std::string grad = test::readFile(folder.file("RUN.opt.reg_grad.dat"));
  EXPECT_EQ(grad, "1.000000e+00   2.000000e+00\n-1.000000e+00   1.200000e+01\n");
}

}  // namespace
}  // namespace kova
