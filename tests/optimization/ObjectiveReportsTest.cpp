// What the objectives report beside their values: the extremes of the
// constrained quantities with the initial slacks taken from them, and the
// layouts of ".opt.obj" and ".opt.adobj" (files later runs continue).
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/Functional.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/RunStateReset.hpp"
#include "wells/WellState.hpp"

namespace kova {
namespace {

// Three cells of unequal size, two segments of 4 and 6 days. I1 (group IG)
// injects 20 water; P1 and P2 (group PG) produce 6 and 4 oil in the first
// segment, 8 and 2 in the second.
constexpr const char* kDeck = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
3 1 1 /
DX
20 15 25 /
DY
12 /
DZ
4 /
PERMX
150 /
PERMY
150 /
PERMZ
15 /
PORO
0.25 /
DEPTH
3*1200 /
DENSITY
820 1010 1 /
SWOF
0.15 0 1 0
0.85 1 0 0 /
PVTW
120 1.0 1e-5 0.5 0 /
PVDO
60 1.02 1.5
180 1.0 1.5 /
PRESSURE
120 /
SWAT
0.15 /
WELSPECS
I1 IG 1 1 1200 /
P1 PG 3 1 1200 /
P2 PG 2 1 1200 /
/
COMPDAT
I1 1 1 1 1 OPEN /
P1 3 1 1 1 OPEN /
P2 2 1 1 1 OPEN /
/
WELLSTRE
I1 1 0 /
/
WCONINJE
I1 WATER OPEN RATE 20 * 400 /
/
WCONPROD
P1 OPEN ORAT 6 * * * * 40 /
P2 OPEN ORAT 4 * * * * 40 /
/
TSTEP
4 /
COMPDAT
P1 3 1 1 1 OPEN /
/
WCONPROD
P1 OPEN ORAT 8 * * * * 40 /
P2 OPEN ORAT 2 * * * * 40 /
/
TSTEP
6 /
END
)";

class ObjectiveReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRunState();
    OptimizationSettings::instance().reset();
    SimulationData& d = SimulationData::instance();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
    Keywords reader(Keywords::DeckText{kDeck, "deck.txt"}, d);
    reader.parse();
    ModelAssembly(d).setup();
    OptimizationSettings& s = OptimizationSettings::instance();
    s.optimizationType = 1;
    // The injector's BHP limit is the control: no constrained quantity is one.
    s.controlTypes = {kControlWBHP};
    s.controlWells = {"I1"};
    s.controlFirstIndex = {-1};
    s.controlLastIndex = {-1};
    s.controlLowerBounds = {0.0};
    s.controlUpperBounds = {500.0};
    s.controlFirstSteps = {0};
    s.controlLastSteps = {kLastControlStep};
    simulator = std::make_unique<Simulator>(test::processRunObjects());
    test::checkMassBalance(*simulator);
    problem = std::make_unique<OptimizationProblem>(*simulator, d);
  }
  void TearDown() override {
    problem.reset();
    simulator.reset();
    OptimizationSettings::instance().reset();
    test::resetRunState();
  }
  void run(const test::ScratchFolder& folder) {
    OptimizationSettings& s = OptimizationSettings::instance();
    Logger::instance().setBaseName(folder.file("REPORTS"));
    s.runBaseName = Logger::instance().baseName();
    s.varsFileName = s.runBaseName + ".vars.h5";
    ASSERT_EQ(problem->simulate(), 1);
  }
  // The largest and smallest value of a quantity of well w over the stored steps.
  template <class F>
  std::pair<double, double> extremes(std::size_t w, F quantity) const {
    double most = 0.0, least = 1e20;
    for (std::size_t k = 1; k < problem->storedStates.size(); ++k) {
      const WellState& state = problem->storedStates[k].at(w);
      if (state.vPressures.empty()) continue;
      most = std::max(most, quantity(state));
      least = std::min(least, quantity(state));
    }
    return {most, least};
  }
  static std::string readFile(const std::string& name) {
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<OptimizationProblem> problem;
};

// Initial slacks: an upper-bounded constraint starts at the largest value of
// its quantity over the wells it targets, a lower-bounded one at the
// smallest, each weighted P / value^2; a field constraint takes the field
// column. The constraints that slack constraints moved into the objectives
// get theirs too, the same values.
TEST_F(ObjectiveReportsTest, SlacksStartAtTheExtremesOfTheirQuantity) {
  test::ScratchFolder folder;
  run(folder);
  const SimulationData& d = SimulationData::instance();
  const std::size_t oil = static_cast<std::size_t>(d.phases.oil), water = static_cast<std::size_t>(d.phases.water);
  const auto oilRate = [&](const WellState& w) { return w.vPhaseRatesAtSC.at(oil); };
  const auto bhp = [](const WellState& w) { return w.vPressures.at(0); };
  const double p1Oil = extremes(1, oilRate).first;
  const double p2Oil = extremes(2, oilRate).first;
  const double p2Bhp = extremes(2, bhp).second;
  const double injected = -extremes(0, [&](const WellState& w) { return w.vPhaseRatesAtSC.at(water); }).second;
  ASSERT_NEAR(p1Oil, 8.0, 1e-3);
  ASSERT_NEAR(p2Oil, 4.0, 1e-3);
  ASSERT_NEAR(injected, 20.0, 1e-3);
  ASSERT_GT(p2Bhp, 40.0 - 1e-6);

  for (const bool slacks : {false, true}) {
    SCOPED_TRACE(slacks ? "slack constraints" : "plain constraints");
    OptimizationSettings& s = OptimizationSettings::instance();
    s.hasConstraints = true;
    s.useSlacks = slacks;
    s.slackWeight = 50.0;
    s.constraintBounds = {{-1e20, 100.0}, {-1e20, 90.0}, {10.0, 1e20}};
    s.constraintFirstSteps = {0, 0, 0};
    s.constraintSteps = {{}, {}, {}};
    Objectives objectives(*simulator, *problem, {"FNPV"},
                          {"GOPR < 100 @ PG", "FWIR < 90 @ FIELD", "WBHP > 10 @ P2"});
    ASSERT_EQ(objectives.numSlackVariables, slacks ? 3u : 0u);
    objectives.initializeConstraintSlacks();
    std::vector<const Constraint*> list;
    for (std::size_t k = 0; k < 3; ++k)
      list.push_back(slacks ? &objectives.slackConstraint(k)
                            : static_cast<const Constraint*>(objectives.constraints.at(k).get()));
    // The group takes its largest well value (P1's 8), not the sum.
    EXPECT_NEAR(list[0]->slackValue, p1Oil, 1e-12);
    EXPECT_NEAR(list[0]->slackWeight, 50.0 / (p1Oil * p1Oil), 1e-12);
    EXPECT_NEAR(list[1]->slackValue, injected, 1e-9);
    EXPECT_NEAR(list[1]->slackWeight, 50.0 / (injected * injected), 1e-12);
    EXPECT_NEAR(list[2]->slackValue, p2Bhp, 1e-12);
    EXPECT_NEAR(list[2]->slackWeight, 50.0 / (p2Bhp * p2Bhp), 1e-12);
    EXPECT_GT(p2Oil, 0.0);
  }
}

// A quantity never seen above 1e-10 (gas in a dead-oil run) gives no scale:
// the slack starts at 0 under an upper bound and at the bound under a lower
// one, weighted by the bound's scale instead of an infinite or vanishing
// weight.
TEST_F(ObjectiveReportsTest, SlacksOfAnAbsentQuantityKeepFiniteWeights) {
  test::ScratchFolder folder;
  run(folder);
  OptimizationSettings& s = OptimizationSettings::instance();
  s.hasConstraints = true;
  s.slackWeight = 50.0;
  Objectives objectives(*simulator, *problem, {"FNPV"}, {});
  for (const std::vector<double>& bounds : {std::vector<double>{-1e20, 7.0}, std::vector<double>{3.0, 1e20}}) {
    auto c = std::make_unique<Constraint>(problem.get(), "FGPR < 7 @ FIELD");
    c->kind = kGasProductionRate;
    c->target = "FIELD";
    c->bounds = bounds;
    c->activeSteps = {0, 1};
    objectives.constraints.push_back(std::move(c));
  }
  s.hasConstraints = true;  // the set-up cleared it: it was given no constraint text
  objectives.initializeConstraintSlacks();
  const auto& upper = static_cast<const Constraint&>(*objectives.constraints[0]);
  const auto& lower = static_cast<const Constraint&>(*objectives.constraints[1]);
  EXPECT_EQ(upper.slackValue, 0.0);
  EXPECT_DOUBLE_EQ(upper.slackWeight, 50.0 / 49.0);
  EXPECT_EQ(lower.slackValue, 3.0);
  EXPECT_DOUBLE_EQ(lower.slackWeight, 50.0 / 9.0);
}

// The extremes tables and the report: a constraint inactive in a step masks
// its quantity on the wells it targets (P2's oil rate only counts in the
// second segment, where P2 produces no more than before); minima never
// lowered read 0; a dead-oil model reports no gas lines.
TEST_F(ObjectiveReportsTest, ConstraintDataMaskInactiveStepsAndReportEveryWell) {
  test::ScratchFolder folder;
  run(folder);
  OptimizationSettings& s = OptimizationSettings::instance();
  s.hasConstraints = true;
  s.constraintBounds = {{-1e20, 100.0}};
  s.constraintFirstSteps = {0};
  s.constraintSteps = {{1}};
  Objectives objectives(*simulator, *problem, {"FNPV"}, {"WOPR < 100 @ P2"});
  ASSERT_EQ(objectives.constraints.size(), 1u);
  ASSERT_EQ(objectives.constraints[0]->activeSteps, (std::vector<std::int32_t>{1}));

  Logger::instance().setConsoleVerbosity(1);
  testing::internal::CaptureStdout();
  std::vector<std::vector<double>> maxima, minima;
  objectives.printConstraintData(maxima, minima);
  const std::string report = testing::internal::GetCapturedStdout();
  Logger::instance().setConsoleVerbosity(0);

  const std::size_t oil = static_cast<std::size_t>(SimulationData::instance().phases.oil);
  const auto secondSegment = [&](std::size_t w) {
    double most = 0.0;
    for (std::size_t k = 1; k < problem->storedStates.size(); ++k) {
      const WellState& state = problem->storedStates[k].at(w);
      if (problem->timeStepControlSteps[k - 1] == 1 && !state.vPressures.empty())
        most = std::max(most, state.vPhaseRatesAtSC.at(oil));
    }
    return most;
  };
  ASSERT_EQ(maxima.size(), 20u);
  ASSERT_EQ(maxima[5].size(), 4u);  // I1 P1 P2, field
  EXPECT_NEAR(maxima[5][1], 8.0, 1e-3);
  EXPECT_NEAR(maxima[5][2], secondSegment(2), 1e-12);  // the first segment's 4 is masked
  EXPECT_NEAR(maxima[5][2], 2.0, 1e-3);
  EXPECT_NEAR(maxima[0][0], 20.0, 1e-3);    // I1's water injection
  EXPECT_EQ(maxima[5][0], 0.0);             // an injector has no production codes
  EXPECT_EQ(minima[3][0], 0.0);             // never lowered: reported and kept as 0
  EXPECT_NEAR(maxima[8][3], maxima[3][3] + maxima[5][3], 1e-6);  // liquid = water + oil at the same step
  EXPECT_GT(minima[10][1], 0.0);            // BHP of P1

  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }();
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("Data for constraints"));
  EXPECT_TRUE(has("                        | min             | max             |"));
  EXPECT_TRUE(has(std::string(53, '-') + "Well P1-"));
  EXPECT_TRUE(has(std::string(55, '-') + "Field-"));
  EXPECT_TRUE(has(std::string(61, '-')));
  std::ostringstream p1Oil;
  p1Oil << std::fixed << std::setprecision(6) << std::left << std::setw(23) << "Oil production rate" << " | "
        << std::setw(15) << minima[5][1] << " | " << std::setw(15) << maxima[5][1] << " |";
  EXPECT_TRUE(has(p1Oil.str())) << report;
  EXPECT_EQ(report.find("Gas"), std::string::npos);
  const auto count = [&](const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  EXPECT_EQ(count("Bottom hole pressure"), 3);
  EXPECT_EQ(count("Water injection rate"), 2);  // I1 and the field
  EXPECT_EQ(count("Water cut"), 3);             // P1, P2 and the field
}

// A 25-wide field holding [-]d.dddddddddddddddde[+-]dd, then blanks.
bool isScientific16(const std::string& field) {
  std::size_t k = field[0] == '-' ? 1 : 0;
  const auto digits = [&](std::size_t n) {
    for (std::size_t end = k + n; k < end; ++k)
      if (k >= field.size() || field[k] < '0' || field[k] > '9') return false;
    return true;
  };
  if (!digits(1) || field[k++] != '.' || !digits(16) || field[k++] != 'e') return false;
  if (field[k] != '+' && field[k] != '-') return false;
  ++k;
  if (!digits(2)) return false;
  return field.find_first_not_of(' ', k) == std::string::npos;
}

// ".opt.obj": a header when the simulation number is 1 ("OBJ" for one
// objective, "MOBJ", "OBJ1", ... for several; the totals' names in
// production optimization), then one line per evaluation, every field 25
// wide, values in scientific notation with 16 digits. A run with the same
// base name continues the file.
TEST_F(ObjectiveReportsTest, ObjectiveFileLayout) {
  test::ScratchFolder folder;
  run(folder);
  OptimizationSettings& s = OptimizationSettings::instance();
  Objectives objectives(*simulator, *problem, {"FNPV"}, {});
  const std::string file = s.runBaseName + ".opt.obj";
  std::remove(file.c_str());

  s.optimizationType = 2;  // history matching: the values only
  s.simulationCount = 1;
  objectives.writeObjectiveFile({1.5, -0.25, 1234.5678});
  s.simulationCount = 2;
  objectives.writeObjectiveFile({2.0, 0.0, 0.5});
  s.simulationCount = 1;
  objectives.writeObjectiveFile({3.0});
  EXPECT_EQ(readFile(file),
            "MOBJ                     OBJ1                     OBJ2                     \n"
            "1.5000000000000000e+00   -2.5000000000000000e-01  1.2345678000000000e+03   \n"
            "2.0000000000000000e+00   0.0000000000000000e+00   5.0000000000000000e-01   \n"
            "OBJ                      \n"
            "3.0000000000000000e+00   \n");

  // Production optimization adds the field totals of a dead-oil run over the
  // first objective's steps: oil produced (6 + 4 over 4 days, 8 + 2 over 6),
  // water produced and injected.
  std::remove(file.c_str());
  s.optimizationType = 1;
  s.simulationCount = 1;
  objectives.writeObjectiveFile({7.0});
  std::istringstream in(readFile(file));
  std::string header, data, rest;
  std::getline(in, header);
  std::getline(in, data);
  EXPECT_FALSE(std::getline(in, rest));
  EXPECT_EQ(header,
            "OBJ                      OPT                      WPT                      "
            "WIT                      ");
  ASSERT_EQ(data.size(), 4u * 25u);
  std::vector<double> values;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::string field = data.substr(25 * k, 25);
    EXPECT_TRUE(isScientific16(field)) << field;
    values.push_back(std::stod(field));
  }
  EXPECT_EQ(values[0], 7.0);
  EXPECT_NEAR(values[1], 4.0 * (6.0 + 4.0) + 6.0 * (8.0 + 2.0), 1e-2);
  EXPECT_GE(values[2], 0.0);
  EXPECT_NEAR(values[3], 10.0 * 20.0, 1e-2);
}

// ".opt.adobj": the first time step of the custom objective's first active
// control step opens a block (two empty lines and the header); every step
// adds a record of the step, the objective's position, the step's NPV, the
// running NPV and its maximum, the formula value so far and the step's end
// time, right-adjusted with 16 digits.
TEST_F(ObjectiveReportsTest, CustomObjectiveFileLayout) {
  test::ScratchFolder folder;
  OptimizationSettings& s = OptimizationSettings::instance();
  s.runBaseName = folder.file("CUSTOM");
  Objectives objectives(*simulator, *problem, {}, {});
  problem->controlStepTimeSteps = {{0, 1}, {2, 3}};
  problem->stateTimes = {0.0, 1.0, 2.5, 5.0, 12.0};
  CustomObjective f(problem.get(), "FNPV CUSTOM NPV");
  f.activeSteps = {1};
  for (std::int32_t step = 2; step <= 3; ++step) {
    f.runningNpv.setValue(2.25 * step);
    f.runningMaxNpv.setValue(3.0 * step);
    f.value = 4.125 + step;
    objectives.writeAdObjective(step, 1, step / 3.0, f);
  }
  EXPECT_EQ(readFile(s.runBaseName + ".opt.adobj"),
            "\n\n"
            "  TS# |  OBJ# |                 DNPV |                  NPV |             MAX(NPV) |                  OBJ "
            "|                    T |\n"
            "    2 |     1 |   0.6666666666666666 |                  4.5 |                    6 |                6.125 "
            "|                    5 |\n"
            "    3 |     1 |                    1 |                 6.75 |                    9 |                7.125 "
            "|                   12 |\n");
}

// PCA on data replaces the first objective by sum_k s_k z_k^2 with
// z = P (ln|simulated| - observed): a simulated -3 enters as ln 3 and an
// exact 0 as ln 1e-16, and the stored simulated vector keeps 3 and 1e-16;
// the value it replaced is kept as the data objective. Without logarithms
// the values enter as they are.
TEST_F(ObjectiveReportsTest, PcaOnDataReplacesTheFirstObjectiveByTheProjectedMismatch) {
  test::ScratchFolder folder;
  run(folder);
  Objectives objectives(*simulator, *problem, {"FNPV"}, {});
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  r.dataPca = true;
  r.dataPcaComponents = 2;
  r.dataSize = 3;
  r.dataProjection = {0.5, -1.0, 2.0, 0.25, -0.75, 1.5};  // 2 x 3, column-major
  r.dataSingularValues = {3.0, 0.5, 0.1};
  const std::vector<double> observed = {std::log(2.0), std::log(5.0), std::log(0.5)};
  for (const bool logScaled : {true, false}) {
    SCOPED_TRACE(logScaled ? "log" : "plain");
    r.dataPcaLog = logScaled;
    r.observedData = logScaled ? observed : std::vector<double>{2.0, 5.0, 0.5};
    r.simulatedData = {-3.0, 0.0, 0.75};
    std::vector<double> values = {17.5, 4.0};
    objectives.applyPcaOnData(values);
    const std::vector<double> residual =
        logScaled ? std::vector<double>{std::log(3.0) - observed[0], std::log(1e-16) - observed[1],
                                        std::log(0.75) - observed[2]}
                  : std::vector<double>{-5.0, -5.0, 0.25};
    const double z0 = 0.5 * residual[0] + 2.0 * residual[1] - 0.75 * residual[2];
    const double z1 = -1.0 * residual[0] + 0.25 * residual[1] + 1.5 * residual[2];
    ASSERT_EQ(r.reducedDataMismatch.size(), 2u);
    EXPECT_NEAR(r.reducedDataMismatch[0], z0, 1e-12 * std::abs(z0));
    EXPECT_NEAR(r.reducedDataMismatch[1], z1, 1e-12 * std::abs(z1));
    EXPECT_NEAR(values[0], 3.0 * z0 * z0 + 0.5 * z1 * z1, 1e-12 * values[0]);
    EXPECT_EQ(values[1], 4.0);
    EXPECT_EQ(r.dataObjective, 17.5);
    EXPECT_EQ(r.simulatedData, logScaled ? (std::vector<double>{3.0, 1e-16, 0.75})
                                         : (std::vector<double>{-3.0, 0.0, 0.75}));
  }
  // A projection that does not fit the data is an error, not a silent read.
  r.dataProjection.pop_back();
  std::vector<double> values = {1.0};
  KOVA_EXPECT_EXIT(objectives.applyPcaOnData(values), 1, "Error: PCA on DATA holds 3 simulated and 3 observed");
}

}  // namespace
}  // namespace kova
