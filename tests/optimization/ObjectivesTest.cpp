// Objectives: set-up of the functionals from the run settings (drops with
// their warnings, region expansion, slack constraints), and their values from
// the stored well states: net present value against its closed form on a
// deck run, least squares with standard deviations, rates with their
// derivatives, totals, region functionals and the smooth extremum.
#include "optimization/Objectives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "optimization/ObjectivesTestDeck.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "wells/WellState.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

TEST(SmoothExtremumTest, FirstValueIsTakenThenEqualValuesMoveByTheSmoothingAndDerivativesMatch) {
  for (const bool lowerOnly : {false, true}) {
    SCOPED_TRACE(lowerOnly ? "minimum" : "maximum");
    ADScalar acc;
    ADScalar x(3.0, 2);
    smoothExtremum(lowerOnly, acc, x);
    EXPECT_EQ(acc.value(), 3.0);
    EXPECT_EQ(acc.derivative(2), 1.0);
    smoothExtremum(lowerOnly, acc, ADScalar(3.0, 5));
    EXPECT_NEAR(acc.value(), lowerOnly ? 3.0 - 0.000005 : 3.0 + 0.000005, 1e-15);
    EXPECT_NEAR(acc.derivative(2), 0.5, 1e-15);
    EXPECT_NEAR(acc.derivative(5), 0.5, 1e-15);

    // Near the kink, where the smoothing matters: against central differences.
    const double h = lowerOnly ? -1.0 : 1.0;
    const auto f = [h](double a, double b) { return 0.5 * (a + b + h * std::sqrt((a - b) * (a - b) + 1e-10)); };
    const double a = 2.0, b = 2.00002, e = 1e-8;
    ADScalar fold(a, 0);  // an accumulator with derivatives
    smoothExtremum(lowerOnly, fold, ADScalar(b, 1));
    EXPECT_NEAR(fold.value(), f(a, b), 1e-15);
    EXPECT_NEAR(fold.derivative(0), (f(a + e, b) - f(a - e, b)) / (2 * e), 1e-6);
    EXPECT_NEAR(fold.derivative(1), (f(a, b + e) - f(a, b - e)) / (2 * e), 1e-6);
  }
}

WellState record(std::int32_t type, double bhp, std::vector<double> rates, std::vector<double> doubles = {}) {
  WellState r;
  r.vPressures = {bhp};
  r.vPhaseRatesAtSC = std::move(rates);
  r.vIntData = {type, 0, 0, type == 1 ? 1 : 2};
  r.vDoubleData = std::move(doubles);
  return r;
}

class ObjectivesTest : public test::ObjectivesDeckTest {
 protected:
  // The time steps of a run, as a forward run leaves them: the input region
  // of every step, the state times and right-point weights, and the well
  // records after every step (records[0] is the initial state).
  static void setRun(OptimizationProblem& p, const std::vector<std::int32_t>& regions, const std::vector<double>& times,
                     std::vector<std::vector<WellState>> records) {
    p.numTimeSteps = static_cast<std::int32_t>(regions.size());
    p.timeStepControlSteps = regions;
    p.stateTimes = times;
    p.timeStepWeights.assign(times.size(), 0.0);
    p.timeStepSizes.assign(regions.size(), 0.0);
    p.controlStepTimeSteps.assign(static_cast<std::size_t>(p.numControlSteps), {});
    for (std::size_t k = 0; k < regions.size(); ++k) {
      p.timeStepSizes[k] = times[k + 1] - times[k];
      p.timeStepWeights[k + 1] = p.timeStepSizes[k];
      p.controlStepTimeSteps[static_cast<std::size_t>(regions[k])].push_back(static_cast<std::int32_t>(k));
    }
    p.storedStates = std::move(records);
    OptimizationSettings::instance().objectivesEvaluated = false;
  }
  static void addObjective(const std::string& text, const std::vector<std::string>& phases,
                           const std::vector<bool>& injection, const std::vector<double>& prices,
                           const std::vector<double>& discounts) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.objectiveNames.push_back(text);
    s.objectiveLocations.push_back("FIELD");
    s.objectiveFirstSteps.push_back(0);
    s.objectiveLastSteps.push_back(kLastControlStep);
    s.termQuantities.push_back(phases);
    s.termInjection.push_back(injection);
    s.termLocations.push_back(std::vector<std::string>(phases.size(), "FIELD"));
    s.termWeights.push_back(prices);
    s.termDiscounts.push_back(discounts);
  }
  static std::vector<WellState> wells(WellState i1, WellState p1, WellState p2) { return {i1, p1, p2}; }
};

// Net present value of a deck run at constant rates (P1 10 and P2 12 oil,
// I1 30 water, each held by its rate control to the Newton tolerance) with
// a yearly discount over 14 days: the
// oil term equals sum dt x price x q / (1 + d)^(T/365) over the time steps,
// the water terms the same sum over the stored rates; totals are the rates
// times the simulated span.
TEST_F(ObjectivesTest, NetPresentValueOfARunMatchesItsClosedForm) {
  test::ScratchFolder folder;
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWOPR, "PG", 1.0, 40.0);
  addObjective("FNPV", {"OIL", "WATER", "WATER"}, {false, true, false}, {50.0, 2.0, -3.0}, {0.1, 0.05, 0.0});
  addConstraint("FOPT < 1000 @ FIELD", -1e20, 1000.0);
  addConstraint("FWIT < 1000 @ FIELD", -1e20, 1000.0);
  addConstraint("FWPT < 1000 @ FIELD", -1e20, 1000.0);
  Simulator run{test::processRunObjects()};
  test::checkMassBalance(run);
  OptimizationProblem problem(run, SimulationData::instance());
  Logger::instance().setBaseName(folder.file("NPV"));
  s.varsFileName = Logger::instance().baseName() + ".vars.h5";
  ASSERT_EQ(problem.simulate(), 1);
  const std::size_t n = static_cast<std::size_t>(problem.numTimeSteps);
  ASSERT_GT(n, 4u);
  ASSERT_EQ(problem.storedStates.size(), n + 1);

  Objectives objectives(run, problem, s.objectiveNames, s.constraintNames);
  ASSERT_EQ(objectives.numObjectives, 1u);
  ASSERT_EQ(objectives.numConstraints, 3u);
  const int water = SimulationData::instance().phases.water, oil = SimulationData::instance().phases.oil;
  ASSERT_EQ(water, 0);
  ASSERT_EQ(oil, 1);
  double oilTerm = 0.0, waterTerms = 0.0, waterProduced = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double dt = problem.stateTimes[k + 1] - problem.stateTimes[k];
    const double years = problem.stateTimes[k + 1] / 365.0;
    oilTerm += dt * 50.0 * (10.0 + 12.0) / std::pow(1.1, years);
    const auto& records = problem.storedStates[k + 1];
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NEAR(records[0].vPhaseRatesAtSC[water], -30.0, 1e-5);
    EXPECT_NEAR(records[1].vPhaseRatesAtSC[oil], 10.0, 1e-5);
    EXPECT_NEAR(records[2].vPhaseRatesAtSC[oil], 12.0, 1e-5);
    waterTerms += dt * 2.0 * records[0].vPhaseRatesAtSC[water] / std::pow(1.05, years);
    for (std::size_t w : {1u, 2u}) {
      const double q = records[w].vPhaseRatesAtSC[water];
      if (q >= 0.0) {
        waterTerms += dt * -3.0 * q;
        waterProduced += dt * q;
      }
    }
  }
  EXPECT_LT(waterTerms, 0.0);
  std::vector<double> values;
  objectives.evaluateObjectives(values);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_NEAR(values[0], oilTerm + waterTerms, 1e-7 * oilTerm);
  EXPECT_TRUE(s.objectivesEvaluated);

  objectives.evaluateConstraints(values);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_NEAR(values[1], 22.0 * 14.0, 1e-3);  // oil produced over the 14 days
  EXPECT_NEAR(values[2], 30.0 * 14.0, 1e-3);  // water injected
  EXPECT_NEAR(values[3], waterProduced, 1e-9);

  // Served from the functionals until the next run clears the flag.
  problem.storedStates.back()[1].vPhaseRatesAtSC[oil] = 1e6;
  std::vector<double> again;
  objectives.evaluateObjectives(again);
  EXPECT_EQ(again, std::vector<double>{values[0]});
  s.objectivesEvaluated = false;
  objectives.evaluateObjectives(again);
  EXPECT_GT(again[0], values[0] + 1000.0);
}

// Set-up outcomes from the settings' texts: drops with their warnings, the
// objective's time span clipped to the last step, region constraints copied
// per (well, control step) behind the state constraints.
TEST_F(ObjectivesTest, SetupDropsWhatDoesNotFitAndExpandsRegionConstraints) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  addControl(kControlWBHP, "P2", 10.0, 90.0);
  addObjective("FNPV", {"OIL", "GAS"}, {false, false}, {50.0, 7.0}, {0.0, 0.0});
  s.objectiveLastSteps.back() = 40;  // beyond the last step: clipped
  addObjective("FNPV", {"OIL"}, {false}, {1.0}, {0.0});
  s.objectiveFirstSteps.back() = 3;  // after the last step
  addObjective("FXYZ", {"OIL"}, {false}, {1.0}, {0.0});
  addConstraint("RBHP < 0.05 @ FIELD", -1e20, 0.05);
  addConstraint("FGPR < 10 @ FIELD", -1e20, 10.0);
  addConstraint("FOPR > 20 @ FIELD", 20.0, 1e20);
  addConstraint("WOPR < 9 @ P1", 9.0, 5.0);
  addConstraint("RTKH < 0.2 @ FIELD", -0.2, 0.2, {0});
  OptimizationProblem problem(*simulator, SimulationData::instance());
  ASSERT_EQ(problem.numControlSteps, 3);
  ASSERT_EQ(problem.numControlValues, 6);

  Logger::instance().setConsoleVerbosity(2);
  ::testing::internal::CaptureStdout();
  Objectives objectives(*simulator, problem, s.objectiveNames, s.constraintNames);
  const std::string log = ::testing::internal::GetCapturedStdout();
  Logger::instance().setConsoleVerbosity(0);
  for (const char* warning : {"Warning: Objective FNPV time span is inconsistent.\n",
                              "Warning: Objective FXYZ type is inconsistent.\n",
                              "Warning: Constraint FGPR < 10 @ FIELD domain is inconsistent.\n",
                              "Warning: Constraint WOPR < 9 @ P1 bounds are inconsistent.\n"})
    EXPECT_NE(log.find(warning), std::string::npos) << warning << "\nin:\n" << log;

  ASSERT_EQ(objectives.numObjectives, 1u);
  EXPECT_FALSE(objectives.multiobjective);
  const auto& npv = static_cast<const Objective&>(*objectives.objectives[0]);
  EXPECT_EQ(npv.activeSteps, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_FALSE(npv.minimize);
  // Prices per phase slot (water 0, oil 1) and well (I1, P1, P2); the gas
  // component finds no phase.
  EXPECT_EQ(npv.weights, (std::vector<double>{0, 0, 0, 0, 50, 50}));
  EXPECT_EQ(npv.discounts, (std::vector<double>(6, 0.0)));

  // FOPR first; six RBHP copies (P1 and P2 over three steps); the RTKH
  // constraint of step 0 has no earlier step and stays as written.
  std::vector<std::string> names;
  std::vector<std::vector<std::int32_t>> steps;
  for (const auto& c : objectives.constraints) {
    names.push_back(c->name);
    steps.push_back(c->activeSteps);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"FOPR > 20 @ FIELD", "RBHP < 0.05 @ P1", "RBHP < 0.05 @ P1",
                                             "RBHP < 0.05 @ P1", "RBHP < 0.05 @ P2", "RBHP < 0.05 @ P2",
                                             "RBHP < 0.05 @ P2", "RTKH < 0.2 @ FIELD"}));
  EXPECT_EQ(steps, (std::vector<std::vector<std::int32_t>>{{0, 1, 2}, {0}, {1}, {2}, {0}, {1}, {2}, {0}}));
  EXPECT_EQ(objectives.constraints[4]->target, "P2");
  EXPECT_EQ(objectives.numConstraints, 8u);
  EXPECT_EQ(objectives.numStateConstraints, 1u);
  EXPECT_EQ(objectives.numConstraintRows, 8u);
  EXPECT_EQ(objectives.numFunctionals, 9u);
  EXPECT_EQ(objectives.stateRows, 2u);
  EXPECT_EQ(objectives.gradientRows, 9u);
  EXPECT_EQ(objectives.numSlackVariables, 0u);
  EXPECT_TRUE(s.hasConstraints);
}

TEST_F(ObjectivesTest, NoConstraintLeftClearsTheirPresence) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  addObjective("FNPV", {"OIL"}, {false}, {1.0}, {0.0});
  addConstraint("FGPR < 10 @ FIELD", -1e20, 10.0);
  OptimizationProblem problem(*simulator, SimulationData::instance());
  Objectives objectives(*simulator, problem, s.objectiveNames, s.constraintNames);
  EXPECT_EQ(objectives.numConstraints, 0u);
  EXPECT_FALSE(s.hasConstraints);
  std::vector<double> values{1.0};
  objectives.evaluateConstraints(values);
  EXPECT_EQ(values, std::vector<double>{1.0});
}

// Slack constraints: the state constraints join the objectives; the
// penalized objective works against a violation in either sense, and its
// derivatives are those of its value.
TEST_F(ObjectivesTest, SlackConstraintsBecomeOnePenalizedObjective) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  addControl(kControlWBHP, "P2", 10.0, 90.0);
  addObjective("FNPV", {"OIL"}, {false}, {1.0}, {0.0});
  addConstraint("FOPR > 20 @ FIELD", 20.0, 1e20);
  addConstraint("RBHP < 0.05 @ FIELD", -1e20, 0.05);
  addConstraint("WWPR < 9 @ P1", -1e20, 9.0);
  addConstraint("WWIR < 40 @ I1", -1e20, 40.0);
  s.useSlacks = true;
  OptimizationProblem problem(*simulator, SimulationData::instance());
  Objectives objectives(*simulator, problem, s.objectiveNames, s.constraintNames);
  ASSERT_EQ(objectives.numObjectives, 4u);
  EXPECT_EQ(objectives.numSlackVariables, 3u);
  EXPECT_EQ(objectives.numStateConstraints, 0u);
  EXPECT_EQ(objectives.numConstraints, 6u);
  EXPECT_EQ(objectives.numConstraintRows, 6u);
  EXPECT_TRUE(objectives.multiobjective);
  for (std::size_t k = 1; k < 4; ++k) {
    EXPECT_EQ(objectives.objectives[k]->category, "Objective");
    EXPECT_EQ(dynamic_cast<Multiobjective*>(objectives.objectives[k].get()), nullptr);
  }
  // The region constraint went to the back by a swap with the last state constraint.
  EXPECT_EQ(objectives.slackConstraint(0).name, "FOPR > 20 @ FIELD");
  EXPECT_EQ(objectives.slackConstraint(1).name, "WWIR < 40 @ I1");
  EXPECT_EQ(objectives.slackConstraint(2).name, "WWPR < 9 @ P1");

  const std::vector<double> g = {1000.0, 21.0, 12.0, 35.0};  // objective, then the three constraints
  const std::vector<double> slack = {22.0, 9.0, 40.0}, weight = {0.5, 2.0, 0.25};
  for (std::size_t k = 0; k < 3; ++k) {
    objectives.slackConstraint(k).value = g[k + 1];
    objectives.slackConstraint(k).slackValue = slack[k];
    objectives.slackConstraint(k).slackWeight = weight[k];
  }
  const double penalty = 0.5 * 1.0 + 2.0 * 9.0 + 0.25 * 25.0;
  auto& npv = static_cast<Objective&>(*objectives.objectives[0]);
  for (const bool minimize : {false, true}) {
    SCOPED_TRACE(minimize ? "minimized" : "maximized");
    npv.minimize = minimize;
    const double sign = minimize ? 1.0 : -1.0;
    EXPECT_EQ(objectives.penaltySign(), sign);
    EXPECT_DOUBLE_EQ(objectives.penalizedObjective(g), 1000.0 + sign * penalty);
    const double e = 1e-4;
    for (std::size_t k = 0; k < 3; ++k) {
      Constraint& c = objectives.slackConstraint(k);
      c.slackValue = slack[k] + e;
      const double up = objectives.penalizedObjective(g);
      c.slackValue = slack[k] - e;
      const double down = objectives.penalizedObjective(g);
      c.slackValue = slack[k];
      EXPECT_NEAR(objectives.slackDerivative(k), (up - down) / (2 * e), 1e-8);
      std::vector<double> moved = g;
      moved[k + 1] += e;
      const double gUp = objectives.penalizedObjective(moved);
      moved[k + 1] -= 2 * e;
      EXPECT_NEAR(objectives.slackConstraintFactor(k), (gUp - objectives.penalizedObjective(moved)) / (2 * e), 1e-8);
      // The derivative blocks fold a slack constraint into the objective's by the same factor.
      EXPECT_EQ(objectives.objectiveBlockFactor(k + 1), objectives.slackConstraintFactor(k));
    }
    EXPECT_EQ(objectives.objectiveBlockFactor(0), 1.0);
  }
  std::vector<double> block;
  // Without a forward run there is no time step to take derivatives at, in either mode.
  for (const DerivativesEvaluation mode :
       {DerivativesEvaluation::WITH_TANGLO, DerivativesEvaluation::WITH_FINITE_DIFFERENCES}) {
    KOVA_EXPECT_EXIT(objectives.eval_df_dx(0, mode, block), 1,
                     "Cannot take the derivatives of the functionals at time step 0: the last run stored 0 steps");
    KOVA_EXPECT_EXIT(objectives.eval_df_du(0, mode, block), 1,
                     "Cannot take the derivatives of the functionals at time step 0: the last run stored 0 steps");
  }
}

// Two objective texts make a combination, first in the list. A run that split the schedule renumbers the
// active steps of every functional to the regions that now form them.
TEST_F(ObjectivesTest, SecondObjectiveMakesACombinationAndSplitRegionsRemapActiveSteps) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  addObjective("FNPV", {"OIL"}, {false}, {1.0}, {0.0});
  s.objectiveFirstSteps.back() = 1;
  addObjective("FNPV", {"WATER"}, {true}, {-2.0}, {0.0});
  addConstraint("FOPR < 100 @ FIELD", -1e20, 100.0, {0, 2});
  OptimizationProblem problem(*simulator, SimulationData::instance());
  Objectives objectives(*simulator, problem, s.objectiveNames, s.constraintNames);
  ASSERT_EQ(objectives.numObjectives, 3u);
  EXPECT_TRUE(objectives.multiobjective);
  const auto* combined = dynamic_cast<const Multiobjective*>(objectives.objectives[0].get());
  ASSERT_NE(combined, nullptr);
  EXPECT_EQ(combined->name, "FNPV MO");
  EXPECT_EQ(combined->kind, kMultiobjective);
  EXPECT_EQ(combined->activeSteps, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(objectives.objectives[1]->activeSteps, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(static_cast<const Objective&>(*objectives.objectives[2]).weights, (std::vector<double>{-2, 0, 0, 0, 0, 0}));

  // Regions 0 | 1 2 | 3 4 now form the former control steps 0, 1, 2.
  problem.numControlSteps = 5;
  problem.controlStepRegions = {{0}, {1, 2}, {3, 4}};
  s.regionCountChanged = true;
  const WellState idle = record(-1, 50, {0, 1});
  setRun(problem, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}, std::vector<std::vector<WellState>>(6, wells(idle, idle, idle)));
  // The evaluation remaps first; the combination (WEIGHTSUM, both maximized)
  // is the mean of the two objectives.
  std::vector<double> values;
  objectives.evaluateObjectives(values);
  EXPECT_TRUE(problem.controlStepRegions.empty());
  EXPECT_EQ(objectives.objectives[0]->activeSteps, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(objectives.objectives[1]->activeSteps, (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(objectives.constraints[0]->activeSteps, (std::vector<std::int32_t>{0, 3, 4}));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_GT(values[1], 0.0);
  EXPECT_DOUBLE_EQ(values[0], 0.5 * (values[1] + values[2]));
}

// A net present value ignores time steps of weight 0, shut wells and rates
// of the wrong sign (a producer's negative rate, an injector's positive
// rate); a rate that is not a number counts as 0.
TEST_F(ObjectivesTest, NetPresentValueSkipsIdleStepsShutWellsWrongSignsAndNaN) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  addObjective("FNPV", {"OIL", "WATER", "WATER"}, {false, true, false}, {50.0, 2.0, -3.0}, {0.0, 0.0, 0.0});
  OptimizationProblem problem(*simulator, SimulationData::instance());
  Objectives objectives(*simulator, problem, s.objectiveNames, s.constraintNames);
  WellState shut = record(-1, 70, {100, 100});
  shut.vIntData[3] = -1;
  const double nan = std::nan("");
  // Time step 1 has no length (weight 0): nothing counts there.
  setRun(problem, {0, 1, 2}, {0.0, 2.0, 2.0, 5.0},
         {wells(record(1, 0, {0, 0}), record(-1, 0, {0, 0}), record(-1, 0, {0, 0})),
          wells(record(1, 150, {-30, 4}), record(-1, 60, {-2, 14}), shut),
          wells(record(1, 150, {-1e6, 0}), record(-1, 60, {1e6, 1e6}), record(-1, 60, {1e6, 1e6})),
          wells(record(1, 160, {nan, 0}), record(-1, 52, {3, nan}), record(-1, 32, {2, 8}))});
  std::vector<double> values;
  objectives.evaluateObjectives(values);
  // Step 0 (2 days): I1 water -30 x 2, its oil 4 is no injection; P1 oil
  // 14 x 50, its water -2 is no production; P2 shut. Step 2 (3 days): I1 NaN
  // as 0; P1 water 3 x -3, oil NaN as 0; P2 water 2 x -3, oil 8 x 50.
  const double expected = 2.0 * (-30.0 * 2.0 + 14.0 * 50.0) + 3.0 * (3.0 * -3.0 + 2.0 * -3.0 + 8.0 * 50.0);
  EXPECT_DOUBLE_EQ(values[0], expected);
  // A stored state with fewer wells than the problem's table is refused.
  problem.storedStates[3].pop_back();
  s.objectivesEvaluated = false;
  KOVA_EXPECT_EXIT(objectives.evaluateObjectives(values), 1, "hold 2 wells instead of 3");
}

// Least squares: only the last time step of each control step counts; a
// standard deviation of 0 or below counts as 1; an IGNORED well contributes
// nothing; a NON_ACTIVE history word for a well with a state ends the run.
TEST_F(ObjectivesTest, LeastSquaresWeighsMismatchesByHistoryDeviations) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  OptimizationProblem problem(*simulator, SimulationData::instance());
  s.optimizationType = 2;
  s.quantitiesPerWell = 3;  // dead oil: water, oil, BHP
  s.normalizeProductionByNoise = true;
  s.objectiveNames = {"FLSM"};
  s.objectiveLocations = {"FIELD"};
  s.objectiveFirstSteps = {0};
  s.objectiveLastSteps = {kLastControlStep};
  s.termQuantities = {{"OIL", "WATER", "PRESSURE", "WATER"}};
  s.termInjection = {{false, false, false, true}};
  s.termLocations = {{"FIELD", "FIELD", "FIELD", "FIELD"}};
  s.termWeights = {{2.0, 3.0, 0.5, 4.0}};
  // History per control step: per well (I1, P1, P2) water, oil, BHP.
  problem.historyValues = {{-25, 0, 150, 1, 9, 60, 2, 11, 55},
                           {-28, 0, 160, 3, 8, 62, 1, 13, 50},
                           {-30, 0, 170, 4, 7, 64, 2, 12, 45}};
  problem.historyStd = {{0.5, 1, 2, 0, 0.25, 4, 1, 1, 1},
                        {1, 1, 1, 1, 1, 1, 1, 1, 1},
                        {2, 1, -1, 0.5, 2, 1, 1, 1, 1}};
  problem.historyControlWords = {{"RATE", "ORAT", "ORAT"}, {"RATE", "IGNORED", "ORAT"}, {"RATE", "ORAT", "IGNORED"}};
  Objectives objectives(*simulator, problem, s.objectiveNames, s.constraintNames);
  ASSERT_EQ(objectives.numObjectives, 1u);
  const auto& lsm = static_cast<const Objective&>(*objectives.objectives[0]);
  EXPECT_TRUE(lsm.minimize);
  // Slots water, oil, pressure by well I1, P1, P2.
  EXPECT_EQ(lsm.weights, (std::vector<double>{4, 3, 3, 0, 2, 2, 0, 0.5, 0.5}));

  // With NORMOBJ the rate weights scale by the squared surface density over
  // the largest one (oil 800, water 1000): oil by 0.64; the BHP stays.
  s.normalizeByDensity = true;
  Objectives normalized(*simulator, problem, s.objectiveNames, s.constraintNames);
  s.normalizeByDensity = false;
  const auto& scaled = static_cast<const Objective&>(*normalized.objectives[0]).weights;
  const std::vector<double> expectedScaled = {4, 3, 3, 0, 2 * 0.64, 2 * 0.64, 0, 0.5, 0.5};
  ASSERT_EQ(scaled.size(), expectedScaled.size());
  for (std::size_t k = 0; k < scaled.size(); ++k) EXPECT_NEAR(scaled[k], expectedScaled[k], 1e-15) << k;

  // Control steps 0 (time step 0), 1 (time steps 1, 2), 2 (time step 3).
  const WellState ignoredStep = record(-1, 1e6, {1e6, 1e6});  // step 1 is not the last of its control step
  setRun(problem, {0, 1, 1, 2}, {0.0, 4.0, 5.0, 7.0, 12.0},
         {wells(record(1, 0, {0, 0}), record(-1, 0, {0, 0}), record(-1, 0, {0, 0})),
          wells(record(1, 151, {-26, 0}), record(-1, 61, {2, 8}), record(-1, 57, {1, 12})),
          wells(ignoredStep, ignoredStep, ignoredStep),
          wells(record(1, 158, {-27, 0}), record(-1, 66, {5, 9}), record(-1, 52, {3, 10})),
          wells(record(1, 173, {-33, 0}), record(-1, 63, {4.5, 6}), record(-1, 1e6, {1e6, 1e6}))});
  // Step 0: I1 water (-26+25)^2 4/0.25 + BHP 1 0.5... weight 0 for the
  // injector's pressure and oil; P1 water (2-1)^2 3/1 (sigma 0 -> 1), oil
  // (8-9)^2 2/0.0625, BHP (61-60)^2 0.5/16; P2 water 1 3, oil 1 2, BHP 4 0.5.
  const double step0 = 1.0 * 4 / 0.25 + 1.0 * 3 + 1.0 * 2 / 0.0625 + 1.0 * 0.5 / 16 + 1.0 * 3 + 1.0 * 2 + 4.0 * 0.5;
  // Step 1 (last time step 2): I1 water 1 x 4; P1 ignored; P2 water 4 3, oil 9 2, BHP 4 0.5.
  const double step1 = 1.0 * 4 + 4.0 * 3 + 9.0 * 2 + 4.0 * 0.5;
  // Step 2: I1 water 9 x 4 / 4; P1 water 0.25 x 3 / 0.25, oil 1 x 2 / 4, BHP 1 x 0.5; P2 ignored.
  const double step2 = 9.0 * 4 / 4 + 0.25 * 3 / 0.25 + 1.0 * 2 / 4 + 1.0 * 0.5;
  std::vector<double> values;
  objectives.evaluateObjectives(values);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_NEAR(values[0], step0 + step1 + step2, 1e-12);

  // Without the normalization every deviation counts as 1.
  s.normalizeProductionByNoise = false;
  s.objectivesEvaluated = false;
  objectives.evaluateObjectives(values);
  const double plain = (1.0 * 4 + 3 + 2 + 0.5 + 3 + 2 + 4 * 0.5) + step1 + (9.0 * 4 + 0.25 * 3 + 2 + 0.5);
  EXPECT_NEAR(values[0], plain, 1e-12);

  // A history shorter than the wells' quantities is refused, not read past its end.
  problem.historyStd[1].pop_back();
  s.objectivesEvaluated = false;
  KOVA_EXPECT_EXIT(objectives.evaluateObjectives(values), 1,
                   "history of control step 1 does not hold 3 quantities for each of the 3 wells");
  problem.historyStd[1].push_back(1.0);

  problem.historyControlWords[2][1] = "NON_ACTIVE";
  s.objectivesEvaluated = false;
  KOVA_EXPECT_EXIT(objectives.evaluateObjectives(values), 1,
                   "Error: well state ACTIVE is inconsistent with the history!");
}

// Rate functionals on hand-made records: a well's water cut carries the
// quotient rule's derivatives on its rate variables, the field oil rate is
// the smooth maximum over the steps of the summed producers, an injection
// rate takes the injected amount, a BHP with only a lower bound the smooth
// minimum; shut wells and rates of the wrong sense count nothing.
TEST_F(ObjectivesTest, RateFunctionalsFoldStepsWithDerivativesOnTheirRateVariables) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWOPR, "P1", 1.0, 40.0);
  addObjective("FNPV", {"OIL"}, {false}, {1.0}, {0.0});
  addConstraint("WWCT < 0.9 @ P2", -1e20, 0.9, {0});
  addConstraint("FOPR < 100 @ FIELD", -1e20, 100.0);
  addConstraint("WWIR < 50 @ I1", -1e20, 50.0);
  addConstraint("WBHP > 20 @ P2", 20.0, 1e20);
  addConstraint("FLBR < 5 @ FIELD", -1e20, 5.0);
  addConstraint("GLPR < 100 @ PG", -1e20, 100.0);
  OptimizationProblem problem(*simulator, SimulationData::instance());
  Objectives objectives(*simulator, problem, s.objectiveNames, s.constraintNames);
  ASSERT_EQ(objectives.numConstraints, 6u);
  WellState shut = record(-1, 70, {100, 100});
  shut.vIntData[3] = -1;
  setRun(problem, {0, 1, 2}, {0.0, 4.0, 7.0, 12.0},
         {wells(record(1, 0, {0, 0}), record(-1, 0, {0, 0}), record(-1, 0, {0, 0})),
          wells(record(1, 150, {-30, 0}), record(-1, 60, {2, 14}), record(-1, 55, {3, 9})),
          wells(record(1, 160, {-31, 2}), shut, record(-1, 48, {-1, 8})),
          wells(record(1, 170, {-29, 0}), record(-1, 58, {4, 17}), record(-1, 51, {5, 6}))});
  std::vector<double> values;
  objectives.evaluateConstraints(values);
  ASSERT_EQ(values.size(), 6u);
  const auto& at = [&](std::size_t k) -> const Constraint& {
    return static_cast<const Constraint&>(*objectives.constraints[k]);
  };
  // Water cut of P2 in step 0 only: 3 / (3 + 9); variables (t nR + w) np + k
  // with t 0, w 2, water 0, oil 1.
  EXPECT_DOUBLE_EQ(values[0], 0.25);
  EXPECT_DOUBLE_EQ(at(0).adValue.derivative(4), 9.0 / 144.0);
  EXPECT_DOUBLE_EQ(at(0).adValue.derivative(5), -3.0 / 144.0);
  // Field oil: 23, 8 (P1 shut), 23 + ... = 23: max of 23, 8, 23 smoothed.
  EXPECT_NEAR(values[1], 23.0, 1e-4);
  EXPECT_GT(at(1).adValue.derivative(1) + at(1).adValue.derivative(5), 0.99);  // steps 0 and 2, oil
  EXPECT_NEAR(at(1).adValue.derivative(3), 0.0, 1e-9);
  // Injected water: 30, 31, 29; the positive oil rate of step 1 is no injection.
  EXPECT_NEAR(values[2], 31.0, 1e-4);
  // Lower bound only: the smooth minimum of 55, 48, 51.
  EXPECT_NEAR(values[3], 48.0, 1e-4);
  EXPECT_NEAR(at(3).adValue.derivative(5), 1.0, 1e-4);  // P2's BHP in step 1: (1 x 3 + 2) x 1
  // Liquid balance: produced oil and water less injected water (the
  // injector's positive oil rate is no injection): 28 - 30, 8 - 31, 32 - 29.
  EXPECT_NEAR(values[4], 3.0, 1e-4);
  // Group liquid: P1 + P2 = 28, 8, 32.
  EXPECT_NEAR(values[5], 32.0, 1e-4);
}

// Region functionals compare a control with the simulated value it drives:
// RBHP u / BHP - 1 with derivative 1 / BHP on the control's position; a rate
// region functional maps the control through the well's linear rate model.
TEST_F(ObjectivesTest, RegionFunctionalsCarryDerivativesOnTheControlPositions) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  addControl(kControlWBHP, "P2", 10.0, 90.0);
  addObjective("FNPV", {"OIL"}, {false}, {1.0}, {0.0});
  addConstraint("RBHP < 0.05 @ P2", -1e20, 0.05, {1});
  addConstraint("ROPR < 0.05 @ P1", -1e20, 0.05, {2});
  OptimizationProblem problem(*simulator, SimulationData::instance());
  Objectives objectives(*simulator, problem, s.objectiveNames, s.constraintNames);
  ASSERT_EQ(objectives.numConstraints, 2u);
  // Control vector: P1 steps 0..2 (50 each), P2 steps 0..2 (40 each).
  ASSERT_EQ(problem.findControlIndex(1, 1), 4);
  ASSERT_EQ(problem.findControlIndex(2, 0), 2);
  // P1's oil rate in step 2 as slope x BHP + intercept: 0.3 x 50 - 2 = 13 against a simulated 10.
  setRun(problem, {0, 1, 2}, {0.0, 4.0, 7.0, 12.0},
         {wells(record(1, 0, {0, 0}), record(-1, 0, {0, 0}), record(-1, 0, {0, 0})),
          wells(record(1, 150, {-30, 0}), record(-1, 60, {2, 14}), record(-1, 55, {3, 9})),
          wells(record(1, 160, {-31, 0}), record(-1, 52, {1, 11}), record(-1, 32, {2, 8})),
          wells(record(1, 170, {-29, 0}), record(-1, 58, {4, 10}, {0.1, 0.3, 1.0, -2.0}), record(-1, 51, {5, 6}))});
  std::vector<double> values;
  objectives.evaluateConstraints(values);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(objectives.constraints[0]->name, "RBHP < 0.05 @ P2");
  EXPECT_DOUBLE_EQ(values[0], 40.0 / 32.0 - 1.0);
  const auto& rbhp = static_cast<const Constraint&>(*objectives.constraints[0]);
  EXPECT_DOUBLE_EQ(rbhp.adValue.derivative(4), 1.0 / 32.0);
  EXPECT_EQ(rbhp.adValue.derivative(3), 0.0);
  const auto& ropr = static_cast<const Constraint&>(*objectives.constraints[1]);
  EXPECT_DOUBLE_EQ(values[1], 13.0 / 10.0 - 1.0);
  EXPECT_DOUBLE_EQ(ropr.adValue.derivative(2), 0.3 / 10.0);
}

}  // namespace
}  // namespace kova
