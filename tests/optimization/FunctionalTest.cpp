// Functionals: classification of the texts, the sense of objectives, active
// steps, and the domain checks of constraints against the problem's controls
// and the run's phases.
#include "optimization/Functional.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimization/ObjectivesTestDeck.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

struct TextCase {
  const char* text;
  const char* category;
  const char* name;
  std::int32_t kind;
  bool minimize;  // objectives only
};

TEST(FunctionalTest, TextsClassifyThemselves) {
  OptimizationSettings::instance().reset();
  Logger::instance().setConsoleVerbosity(0);
  for (const TextCase& c : {
           TextCase{"FOPR > 100 @ FIELD", "Constraint", "FOPR > 100 @ FIELD", kOilProductionRate, false},
           TextCase{"WWCT < 0.5 @ P1", "Constraint", "WWCT < 0.5 @ P1", kWaterCut, false},
           TextCase{"GLBR < 3 @ PG", "Constraint", "GLBR < 3 @ PG", kLiquidBalance, false},
           TextCase{"RTKH < 0.2 @ FIELD", "Constraint", "RTKH < 0.2 @ FIELD", kRegionFunctional, false},
           TextCase{"FNPV", "Objective", "FNPV", kNetPresentValue, false},
           TextCase{"FLSM", "Objective", "FLSM", kLeastSquares, true},
           TextCase{"FNPV CUSTOM MAX_NPV", "Custom Objective", "FNPV MAX_NPV", kNetPresentValue, false},
           TextCase{"FNPV CUSTOM MINIMIZE(NPV)", "Custom Objective", "FNPV MINIMIZE(NPV)", kNetPresentValue, true},
           TextCase{"FNPV MO", "Multiobjective", "FNPV MO", kMultiobjective, false},
           TextCase{"FOPT < 5 @ FIELD", "Constraint", "FOPT < 5 @ FIELD", kOilProductionTotal, false},
       }) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    if (std::string(c.category) == "Constraint") {
      Constraint f(nullptr, text);
      EXPECT_EQ(f.category, c.category);
      EXPECT_EQ(f.name, c.name);
      ASSERT_TRUE(f.setType());
      EXPECT_EQ(f.kind, c.kind);
    } else {
      Objective f(nullptr, text);
      EXPECT_EQ(f.category, c.category);
      EXPECT_EQ(f.name, c.name);
      ASSERT_TRUE(f.setType());
      EXPECT_EQ(f.kind, c.kind);
      EXPECT_EQ(f.minimize, c.minimize);
    }
  }
  Constraint unknown(nullptr, "FXYZ < 1 @ FIELD");
  EXPECT_FALSE(unknown.setType());
  Objective objective(nullptr, "FNPV");
  EXPECT_TRUE(objective.parseTargets("FIELD"));
  EXPECT_FALSE(objective.parseTargets("P1"));
  EXPECT_EQ(objective.target, "P1");
}

TEST(FunctionalTest, CombinationIsMinimizedOnlyUnderDistanceDecisionMakers) {
  OptimizationSettings& s = OptimizationSettings::instance();
  s.reset();
  for (const auto& [maker, minimized] : std::vector<std::pair<std::int32_t, bool>>{
           {kWeightSum, false}, {kSoftMinMax, false}, {kSqProd, true}, {kPMetric, true}, {kInfMetric, true}}) {
    s.decisionMaker = maker;
    EXPECT_EQ(Objective(nullptr, "FNPV MO").minimize, minimized) << maker;
    EXPECT_FALSE(Objective(nullptr, "FNPV").minimize) << maker;
  }
  s.reset();
}

TEST(FunctionalTest, ActiveStepsBoundsAndAssignment) {
  Constraint c(nullptr, "FOPR < 100 @ FIELD");
  EXPECT_FALSE(c.setActiveAt(3, 2, {}));
  EXPECT_TRUE(c.activeSteps.empty());
  EXPECT_TRUE(c.setActiveAt(1, 3, {}));
  EXPECT_EQ(c.activeSteps, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_TRUE(c.setActiveAt(0, 9, {4, 7}));
  EXPECT_EQ(c.activeSteps, (std::vector<std::int32_t>{4, 7}));

  ASSERT_TRUE(c.setType());
  EXPECT_FALSE(c.setBounds({5.0, 5.0}));
  EXPECT_TRUE(c.setBounds({-1e20, 100.0}));
  EXPECT_EQ(c.bounds, (std::vector<double>{-1e20, 100.0}));
  EXPECT_FALSE(c.lowerOnly(1e20));
  ASSERT_TRUE(c.setBounds({2.0, 1e20}));
  EXPECT_TRUE(c.lowerOnly(1e20));
  // A liquid balance is held in a band about zero of the given half-width.
  Constraint balance(nullptr, "FLBR < 3 @ FIELD");
  ASSERT_TRUE(balance.setType());
  EXPECT_TRUE(balance.setBounds({-1e20, 3.0}));
  EXPECT_EQ(balance.bounds, (std::vector<double>{-3.0, 3.0}));
  EXPECT_FALSE(balance.setBounds({-1e20, -1.0}));

  c.setValue(7.5);
  c.adValue.seed(3);
  c.slackValue = 2.0;
  c.slackWeight = 4.0;
  Constraint copy(nullptr, "WBHP > 1 @ P2");
  copy.problem = reinterpret_cast<OptimizationProblem*>(&copy);  // kept by assignment
  copy = c;
  EXPECT_EQ(copy.name, c.name);
  EXPECT_EQ(copy.kind, kOilProductionRate);
  EXPECT_EQ(copy.activeSteps, c.activeSteps);
  EXPECT_EQ(copy.value, 7.5);
  EXPECT_EQ(copy.bounds, c.bounds);
  EXPECT_EQ(copy.slackWeight, 4.0);
  EXPECT_EQ(copy.adValue.derivative(3), 1.0);
  EXPECT_EQ(copy.problem, reinterpret_cast<OptimizationProblem*>(&copy));
  // Resetting the value drops the derivatives.
  copy.setValue(0.0);
  EXPECT_TRUE(copy.adValue.isConstant());
}

class FunctionalDomainTest : public test::ObjectivesDeckTest {};

// WBHP controls of P1 in control steps 1 and 2 only; a constraint on a
// controlled quantity is refused where the control covers an active step,
// a region constraint needs exactly such a control.
TEST_F(FunctionalDomainTest, ConstraintsCheckTheirDomainAgainstControlsAndPhases) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  s.controlFirstSteps.back() = 1;
  OptimizationProblem problem(*simulator, SimulationData::instance());
  ASSERT_EQ(problem.controls.size(), 1u);
  ASSERT_EQ(problem.controls[0].valueSteps, (std::vector<std::vector<std::int32_t>>{{1}, {2}}));

  struct Case {
    const char* text;
    const char* target;
    std::int32_t first, last;
    bool valid;
  };
  for (const Case& c : {
           Case{"WBHP > 150 @ P1", "P1", 0, 2, false},   // WBHP:P1 covers steps 1, 2
           Case{"WBHP > 150 @ P1", "P1", 0, 0, true},    // not in step 0
           Case{"WBHP > 150 @ P2", "P2", 0, 2, true},
           Case{"RBHP < 0.1 @ P1", "P1", 0, 2, true},    // needs the WBHP control
           Case{"RBHP < 0.1 @ P1", "P1", 0, 0, false},
           Case{"RBHP < 0.1 @ P2", "P2", 0, 2, false},
           Case{"RTKH < 0.1 @ NOWHERE", "NOWHERE", 0, 2, true},
           Case{"WWIR < 40 @ I1", "I1", 0, 2, true},     // water injector
           Case{"WWIR < 40 @ P1", "P1", 0, 2, false},    // not an injector
           Case{"WGIR < 40 @ I1", "I1", 0, 2, false},    // injects water, and no gas
           Case{"WOPR < 40 @ I1", "I1", 0, 2, false},    // production of an injector
           Case{"GOPR < 40 @ PG", "PG", 0, 2, true},
           Case{"GOPR < 40 @ FIELD", "FIELD", 0, 2, false},  // a group quantity on the field
           Case{"FOPR < 40 @ PG", "PG", 0, 2, false},        // a field quantity on a group
           Case{"FLPR > 1 @ FIELD", "FIELD", 0, 2, true},    // oil and water present
           Case{"FGPR < 40 @ FIELD", "FIELD", 0, 2, false},  // no gas in a dead-oil run
           Case{"FGOR < 40 @ FIELD", "FIELD", 0, 2, false},
           Case{"FWCT < 0.9 @ FIELD", "FIELD", 0, 2, true},
       }) {
    SCOPED_TRACE(std::string(c.text) + " steps " + std::to_string(c.first) + ".." + std::to_string(c.last));
    Constraint f(&problem, c.text);
    ASSERT_TRUE(f.setType());
    ASSERT_TRUE(f.setActiveAt(c.first, c.last, {}));
    EXPECT_EQ(f.parseTargets(c.target), c.valid);
    EXPECT_EQ(f.target, c.target);
  }
  Constraint early(&problem, "WBHP > 150 @ P1");
  KOVA_EXPECT_EXIT(early.setDomain("WBHP:P1"), 1, "Error: setActiveAt should be called before setDomain");
  EXPECT_TRUE(early.setDomain("WOPR:P1"));  // no control of that name: no step to check
}

}  // namespace
}  // namespace kova
