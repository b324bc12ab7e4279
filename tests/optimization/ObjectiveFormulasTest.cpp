// Custom objectives (formulas over the per-step net present value) on a deck
// run, their ".opt.adobj" rows and their set-up check; the decision makers
// that combine several objectives, with their articulations and report.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/ObjectivesTestDeck.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"

namespace kova {
namespace {

class ObjectiveFormulasTest : public test::ObjectivesDeckTest {
 protected:
  // An NPV objective text with the deck's prices: oil 50 (yearly discount
  // 10 %), injected water 2 (5 %), produced water -3.
  static void addObjective(const std::string& text) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.objectiveNames.push_back(text);
    s.objectiveLocations.push_back("FIELD");
    s.objectiveFirstSteps.push_back(0);
    s.objectiveLastSteps.push_back(kLastControlStep);
    s.termQuantities.push_back({"OIL", "WATER", "WATER"});
    s.termInjection.push_back({false, true, false});
    s.termLocations.push_back({"FIELD", "FIELD", "FIELD"});
    s.termWeights.push_back({50.0, 2.0, -3.0});
    s.termDiscounts.push_back({0.1, 0.05, 0.0});
  }
  // Runs the deck with P1 and P2's oil rates as controls.
  void runDeck(test::ScratchFolder& folder) {
    OptimizationSettings& s = OptimizationSettings::instance();
    addControl(kControlWOPR, "PG", 1.0, 40.0);
    run = std::make_unique<Simulator>(test::processRunObjects());
    test::checkMassBalance(*run);
    problem = std::make_unique<OptimizationProblem>(*run, SimulationData::instance());
    Logger::instance().setBaseName(folder.file("FORMULA"));
    s.runBaseName = Logger::instance().baseName();
    s.varsFileName = s.runBaseName + ".vars.h5";
    ASSERT_EQ(problem->simulate(), 1);
    ASSERT_GT(problem->numTimeSteps, 3);
  }
  // The per-step NPV increments of the first objective text, from a plain NPV.
  std::vector<double> increments() {
    Objectives plain(*run, *problem, {"FNPV"}, {});
    const auto& f = static_cast<const Objective&>(*plain.objectives[0]);
    std::vector<double> d;
    for (std::int32_t t = 0; t < problem->numTimeSteps; ++t)
      d.push_back(plain.evalNpvOrLeastSquares(t, kNetPresentValue, f.weights, f.discounts));
    return d;
  }
  // The single objective's value (evaluated afresh).
  static double evaluateFirst(Objectives& objectives) {
    OptimizationSettings::instance().objectivesEvaluated = false;
    std::vector<double> values;
    objectives.evaluateObjectives(values);
    return values.at(0);
  }
  std::unique_ptr<Simulator> run;
  std::unique_ptr<OptimizationProblem> problem;
};

std::vector<std::string> splitRow(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
  return cells;
}

// The formula DNPV is the plain net present value, with derivative 1 on every
// step's increment; with OBJ_AD every step adds its row to ".opt.adobj"
// (after the header of the first step): step, position, the increment, the
// running NPV and its smooth maximum, the formula's value so far, the end time.
TEST_F(ObjectiveFormulasTest, CustomDnpvIsTheNetPresentValueAndWritesItsRows) {
  test::ScratchFolder folder;
  OptimizationSettings& s = OptimizationSettings::instance();
  addObjective("FNPV CUSTOM DNPV");
  runDeck(folder);
  const std::vector<double> d = increments();
  double npv = 0.0;
  for (const double x : d) npv += x;
  ASSERT_GT(npv, 1000.0);

  s.setOutputFlag(OutputFlag::ObjAd, true);
  Objectives objectives(*run, *problem, s.objectiveNames, {});
  ASSERT_EQ(objectives.numObjectives, 1u);
  const auto& custom = dynamic_cast<const CustomObjective&>(*objectives.objectives[0]);
  EXPECT_EQ(Objectives::customFormula(custom), "DNPV");
  EXPECT_FALSE(custom.minimize);
  EXPECT_NEAR(evaluateFirst(objectives), npv, 1e-9 * npv);
  EXPECT_NEAR(custom.runningNpv.value(), npv, 1e-9 * npv);
  for (std::int32_t t = 0; t < problem->numTimeSteps; ++t)
    EXPECT_EQ(custom.customValue.derivative(static_cast<std::uint64_t>(t)), 1.0) << t;

  std::ifstream file(s.runBaseName + ".opt.adobj");
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  const std::size_t n = d.size();
  ASSERT_EQ(lines.size(), 3 + n);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(splitRow(lines[2]).size(), 7u);
  EXPECT_NE(lines[2].find("TS#"), std::string::npos);
  double running = 0.0, previousMax = -1.0;
  for (std::size_t k = 0; k < n; ++k) {
    SCOPED_TRACE(lines[3 + k]);
    const std::vector<std::string> cells = splitRow(lines[3 + k]);
    ASSERT_EQ(cells.size(), 7u);
    running += d[k];
    EXPECT_EQ(std::stoi(cells[0]), static_cast<int>(k));
    EXPECT_EQ(std::stoi(cells[1]), 0);
    EXPECT_NEAR(std::stod(cells[2]), d[k], 1e-12 * npv);
    EXPECT_NEAR(std::stod(cells[3]), running, 1e-12 * npv);
    const double max = std::stod(cells[4]);
    EXPECT_NEAR(max, running, 1e-4);  // the NPV rises: its smooth maximum follows it
    EXPECT_GT(max, previousMax);
    previousMax = max;
    EXPECT_NEAR(std::stod(cells[5]), running, 1e-12 * npv);
    EXPECT_NEAR(std::stod(cells[6]), problem->stateTimes[k + 1], 1e-14 * problem->stateTimes[k + 1]);
  }
}

// Formulas over the step variables, against sums over the increments d_k,
// step lengths and times; the derivatives carried from earlier steps (NPV,
// OBJ, MAX_NPV) reach the increments they came from.
TEST_F(ObjectiveFormulasTest, FormulasUseTheStepVariablesWithTheirDerivatives) {
  test::ScratchFolder folder;
  OptimizationSettings& s = OptimizationSettings::instance();
  addObjective("FNPV");
  runDeck(folder);
  const std::vector<double> d = increments();
  const std::size_t n = d.size();
  const auto& times = problem->stateTimes;
  const auto& weights = problem->timeStepWeights;  // DT of step k: weights[k + 1]
  for (const double x : d) ASSERT_GT(x, 0.0);

  struct Case {
    const char* formula;
    double value;
    double tolerance;
    std::vector<double> derivatives;  // on every increment; empty: not checked
  };
  std::vector<double> before(n, 0.0), after(n, 0.0);  // NPV before and after step k
  for (std::size_t k = 0; k < n; ++k) {
    before[k] = k == 0 ? 0.0 : after[k - 1];
    after[k] = before[k] + d[k];
  }
  double sum = 0.0, npvTimesDt = 0.0, maxBefore = 0.0, doubling = 0.0, timeWeighted = 0.0, spans = 0.0;
  std::vector<double> npvTimesDtSlope(n, 0.0), doublingSlope(n, 0.0), spanSlope(n, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    const double dt = weights[k + 1];
    ASSERT_GT(dt, 0.0);
    sum += d[k];
    spanSlope[k] = (times[k + 1] - times[k]) / dt;
    spans += d[k] * spanSlope[k];
    npvTimesDt += before[k] * dt;
    maxBefore += before[k];
    doubling = 2.0 * doubling + d[k];
    timeWeighted += d[k] * times[k] / 10.0;
    for (std::size_t j = 0; j < k; ++j) npvTimesDtSlope[j] += dt;
    doublingSlope[k] = std::pow(2.0, static_cast<double>(n - 1 - k));
  }
  const Case cases[] = {
      {"DNPV", sum, 1e-9, std::vector<double>(n, 1.0)},
      {"MAXIMIZE(DNPV)*2", 2.0 * sum, 1e-9, std::vector<double>(n, 2.0)},
      {"X=2*DNPV", 2.0 * sum, 1e-9, std::vector<double>(n, 2.0)},
      {"NPV*DT", npvTimesDt, 1e-9, npvTimesDtSlope},
      {"OBJ+DNPV", doubling, 1e-9, doublingSlope},
      {"DNPV*(T_UPD-T)/DT", spans, 1e-9, spanSlope},
      {"DNPV*T/10", timeWeighted, 1e-9, {}},
      // The smooth maximum of a rising NPV stays within 1e-5 per step of it.
      {"MAX(NPV)", maxBefore, 1e-4, {}},
      {"MAX(NPV+DNPV)-NPV", sum, 1e-4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula);
    Objectives objectives(*run, *problem, {std::string("FNPV CUSTOM ") + c.formula}, {});
    const auto& custom = dynamic_cast<const CustomObjective&>(*objectives.objectives[0]);
    EXPECT_NEAR(evaluateFirst(objectives), c.value, c.tolerance * std::fabs(c.value) + 1e-6);
    for (std::size_t k = 0; k < c.derivatives.size(); ++k)
      EXPECT_NEAR(custom.customValue.derivative(k), c.derivatives[k], 1e-12 * (1.0 + std::fabs(c.derivatives[k])))
          << "increment " << k;
  }
  // A second evaluation starts again from 0 (the assignment does not survive).
  Objectives objectives(*run, *problem, {"FNPV CUSTOM OBJ+DNPV"}, {});
  const double first = evaluateFirst(objectives);
  EXPECT_EQ(evaluateFirst(objectives), first);
  EXPECT_EQ(s.objectiveNames.size(), 1u);
}

// A formula that cannot be evaluated ends the run at set-up, naming the
// formula and the error, with status 1.
TEST_F(ObjectiveFormulasTest, FormulaErrorsEndTheRunAtSetUp) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  addObjective("FNPV");
  OptimizationProblem p(*simulator, SimulationData::instance());
  const struct {
    const char* formula;
    const char* message;
  } cases[] = {
      {"DNPV+FOO(1)", "the formula \"DNPV\\+FOO\\(1\\)\" of the custom objective cannot be evaluated: Unknown "
                      "function FOO"},
      {"3%4", "the formula \"3%4\" .*Unknown operator %"},
      {"NPVX*2", "Unknown variable NPVX"},
      {"(DNPV", "Parentesis \\) missing"},
  };
  const auto build = [&](const std::string& text) { Objectives objectives(*simulator, p, {text}, {}); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    KOVA_EXPECT_EXIT(build(std::string("FNPV CUSTOM ") + c.formula), 1, c.message);
  }
  EXPECT_EQ(s.objectiveNames.size(), 1u);
}

// The decision makers on given objective values (10 and 20 unless stated):
// the combination's value and its articulations, and the parameters as they
// are left (defaults written in).
TEST_F(ObjectiveFormulasTest, DecisionMakersCombineWithTheirArticulations) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  OptimizationProblem p(*simulator, SimulationData::instance());
  struct Case {
    const char* name;
    std::int32_t maker;
    std::vector<std::string> texts;
    std::vector<double> parameters;
    double v1, v2;
    double value;
    double articulation1, articulation2;
    std::vector<double> parametersAfter;
  };
  const Case cases[] = {
      {"WEIGHTSUM, both maximized", kWeightSum, {"FNPV", "FNPV"}, {}, 10, 20, 15.0, 0.5, 0.5, {0.5, 0.5}},
      {"WEIGHTSUM, second minimized", kWeightSum, {"FNPV", "FNPV MINIMIZE"}, {}, 10, 20, -5.0, 0.5, -0.5, {0.5, 0.5}},
      {"WEIGHTSUM, weights", kWeightSum, {"FNPV", "FNPV"}, {0.2, 3.0}, 10, 20, 62.0, 0.2, 3.0, {0.2, 3.0}},
      {"SOFTMINMAX, equal values", kSoftMinMax, {"FNPV", "FNPV"}, {}, 7, 7, 7.0 - 0.5 * std::sqrt(1e-10), 0.5, 0.5,
       {1e-10}},
      {"SOFTMINMAX, minimized", kSoftMinMax, {"FNPV MINIMIZE", "FNPV MINIMIZE"}, {2.0}, 3, 8,
       0.5 * (11.0 + std::sqrt(25.0 + 1e-10)), 0.5 * (1.0 - 5.0 / std::sqrt(25.0 + 1e-10)),
       0.5 * (1.0 + 5.0 / std::sqrt(25.0 + 1e-10)), {2.0}},
      {"P-METRIC", kPMetric, {"FNPV", "FNPV"}, {100, 100, 1, 1, 2}, 90, 95, 125.0, -20.0, -10.0, {100, 100, 1, 1, 2}},
      {"P-METRIC, weight 0", kPMetric, {"FNPV", "FNPV"}, {100, 100, 0, 1, 2}, 90, 95, 25.0, 0.0, -10.0,
       {100, 100, 0, 1, 2}},
      {"P-METRIC, defaults", kPMetric, {"FNPV", "FNPV MINIMIZE"}, {}, 90, 95, 2e30, -1.0, 1.0, {1e30, -1e30, 1, 1, 1}},
      {"SQPROD, p = 1", kSqProd, {"FNPV", "FNPV MINIMIZE"}, {5, 1, 1, 1, 1}, 2, 4, 9.0, -3.0, 3.0, {5, 1, 1, 1, 1}},
      {"SQPROD, p = 2", kSqProd, {"FNPV", "FNPV MINIMIZE"}, {5, 1, 1, 1, 2}, 2, 4, 81.0, -54.0, 54.0, {5, 1, 1, 1, 2}},
      {"INF-METRIC", kInfMetric, {"FNPV", "FNPV"}, {10, 10, 1, 1, 0.01}, 4, 7,
       0.5 * (9.0 + std::sqrt(9.0 + 1e-10)) + 0.01 * 9.0, -0.5 * (1.0 + 3.0 / std::sqrt(9.0 + 1e-10)) - 0.01,
       -0.5 * (1.0 - 3.0 / std::sqrt(9.0 + 1e-10)) - 0.01, {10, 10, 1, 1, 0.01}},
  };
  ASSERT_NEAR(cases[3].value, 7.0 - 0.000005, 1e-15);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.objectiveNames.clear();
    for (const std::string& text : c.texts) addObjective(text);
    s.decisionMaker = c.maker;
    s.decisionMakerParameters = c.parameters;
    Objectives objectives(*simulator, p, s.objectiveNames, {});
    ASSERT_EQ(objectives.numObjectives, 3u);
    auto& combined = dynamic_cast<Multiobjective&>(*objectives.objectives[0]);
    // SQPROD, P-METRIC and INF-METRIC minimize; the others take the first text's sense.
    const bool minimizes = c.maker == kSqProd || c.maker == kPMetric || c.maker == kInfMetric ||
                           c.texts[0].find("MINIMIZE") != std::string::npos;
    EXPECT_EQ(combined.minimize, minimizes);
    std::vector<double> values{0.0, c.v1, c.v2};
    objectives.evalMultiobjective(values);
    const double tolerance = 1e-12 * (1.0 + std::fabs(c.value));
    EXPECT_NEAR(values[0], c.value, tolerance);
    EXPECT_EQ(combined.value, values[0]);
    EXPECT_EQ(combined.adValue.value(), values[0]);
    EXPECT_NEAR(combined.adValue.derivative(1), c.articulation1, 1e-12);
    EXPECT_NEAR(combined.adValue.derivative(2), c.articulation2, 1e-12);
    EXPECT_EQ(objectives.objectiveBlockFactor(1), combined.adValue.derivative(1));
    EXPECT_EQ(objectives.objectiveBlockFactor(2), combined.adValue.derivative(2));
    EXPECT_EQ(s.decisionMakerParameters, c.parametersAfter);
  }
}

// The report of a combination (level 1), and an unknown decision maker,
// which ends the run.
TEST_F(ObjectiveFormulasTest, CombinationReportAndUnknownDecisionMaker) {
  OptimizationSettings& s = OptimizationSettings::instance();
  addControl(kControlWBHP, "P1", 10.0, 90.0);
  OptimizationProblem p(*simulator, SimulationData::instance());
  addObjective("FNPV");
  addObjective("FNPV");
  s.decisionMaker = kPMetric;
  s.decisionMakerParameters = {100, 100, 1, 1, 2};
  Objectives objectives(*simulator, p, s.objectiveNames, {});
  std::vector<double> values{0.0, 90.0, 95.0};
  Logger::instance().setConsoleVerbosity(1);
  testing::internal::CaptureStdout();
  objectives.evalMultiobjective(values);
  const std::string report = testing::internal::GetCapturedStdout();
  Logger::instance().setConsoleVerbosity(0);
  const std::string rule(51, '=');
  EXPECT_EQ(report, "\n" + rule +
                        "\n"
                        "Multiobjective: 1.250000e+02\n"
                        "Objective #1:   9.000000e+01, Articulation:   -20\n"
                        "Objective #2:   9.500000e+01, Articulation:   -10\n" +
                        rule + "\n\n");

  s.decisionMaker = 7;
  KOVA_EXPECT_EXIT(objectives.evalMultiobjective(values), 1, "Undefined Decision Maker: 7");
}

// A combination evaluated over a deck run: at the last step the combined
// objectives (a custom formula and a plain NPV) have their final values, and
// the first value is their weighted sum. The combination named after the
// custom text is no formula of its own.
TEST_F(ObjectiveFormulasTest, CombinationOfADeckRunWeighsTheFinalValues) {
  test::ScratchFolder folder;
  OptimizationSettings& s = OptimizationSettings::instance();
  addObjective("FNPV CUSTOM 2*DNPV");
  addObjective("FNPV");
  runDeck(folder);
  s.decisionMakerParameters = {0.25, 2.0};
  Objectives objectives(*run, *problem, s.objectiveNames, {});
  ASSERT_EQ(objectives.numObjectives, 3u);
  ASSERT_NE(dynamic_cast<const Multiobjective*>(objectives.objectives[0].get()), nullptr);
  EXPECT_EQ(objectives.objectives[0]->kind, kMultiobjective);
  ASSERT_NE(dynamic_cast<const CustomObjective*>(objectives.objectives[1].get()), nullptr);
  std::vector<double> values;
  objectives.evaluateObjectives(values);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_GT(values[2], 1000.0);
  EXPECT_NEAR(values[1], 2.0 * values[2], 1e-9 * values[2]);
  EXPECT_NEAR(values[0], 0.25 * values[1] + 2.0 * values[2], 1e-9 * values[2]);
  EXPECT_EQ(objectives.objectives[0]->value, values[0]);
}

}  // namespace
}  // namespace kova
