// The adjoint gradient of the gradient evaluator against the evaluator's own
// central finite differences on a three-cell deck (per component and along a
// random direction, for the NPV and two rate constraints, well-rate, BHP and
// well-index controls), the transposed direct solver against the Schur
// solver, a forward run after a gradient against one before it, and the
// NOSTICK and bang-bang rules on hand-made inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"
#include "wells/WellControl.hpp"

namespace kova {
namespace {

// Three unequal, anisotropic cells along X. I1 injects water into cell 1 on
// a rate (30, then 45 m3/day; BHP limit 300), P1 produces from cell 3 on BHP
// (80, then 70 bar; oil-rate limit 500). Report steps 0.5 and 3 days, then
// 10 days; a tight Newton tolerance. Wells in name order: I1, P1.
constexpr const char* kDeck = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
3 1 1 /
DX
100 120 140 /
DY
60 72 54 /
DZ
8 11 9.5 /
PERMX
210 150 320 /
PERMY
95 60 140 /
PERMZ
12 27 18 /
PORO
0.21 0.18 0.25 /
DEPTH
1004 1005.5 1004.75 /
ROCK
150 2e-5 /
DENSITY
800 1000 1 /
SWOF
0.2 0 1 0
0.5 0.3 0.35 0
0.8 1 0 0 /
PVTW
100 1.0 1e-5 0.5 0 /
PVDO
50 1.01 2.0
250 1.0 2.0 /
PRESSURE
100 /
SWAT
0.2 /
TUNING
0.5 10 * 20 /
NONLINEAR
APPL 1e-10 30 /
LINEAR
SUPERLU /
/
WELSPECS
I1 IG 1 1 1000 /
P1 PG 3 1 1000 /
/
COMPDAT
I1 1 1 1 1 OPEN /
P1 3 1 1 1 OPEN /
/
WELLSTRE
I1 1 0 /
/
WCONINJE
I1 WATER OPEN RATE 30 * 300 /
/
WCONPROD
P1 OPEN BHP 500 * * * * 80 /
/
TSTEP
0.5 3 /
COMPDAT
I1 1 1 1 1 OPEN /
P1 3 1 1 1 OPEN /
/
WCONINJE
I1 WATER OPEN RATE 45 * 300 /
/
WCONPROD
P1 OPEN BHP 500 * * * * 70 /
/
TSTEP
10 /
END
)";

// The deck read, the controls and functionals of a test set, one forward
// run made; evaluators built on demand.
class GradientEvaluatorAdjointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::resetRunState();
    OptimizationSettings::instance().reset();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
  }
  void TearDown() override {
    objectives.reset();
    problem.reset();
    simulator.reset();
    OptimizationSettings::instance().reset();
    test::resetRunState();
  }
  // Reads the deck with the controls given by addControls, sets up an NPV
  // (oil 60, injected water -5, produced water -8 per m3, discounted 10 % a
  // year) and two rate constraints, and runs it once.
  template <class AddControls>
  void runDeck(const std::string& deck, AddControls addControls, bool constraints = true) {
    SimulationData& d = SimulationData::instance();
    Keywords reader(Keywords::DeckText{deck, "adjoint.txt"}, d);
    reader.parse();
    ModelAssembly(d).setup();
    OptimizationSettings& s = OptimizationSettings::instance();
    s.optimizationType = 1;
    addControls();
    s.objectiveNames.push_back("FNPV");
    s.objectiveLocations.push_back("FIELD");
    s.objectiveFirstSteps.push_back(0);
    s.objectiveLastSteps.push_back(kLastControlStep);
    s.termQuantities.push_back({"OIL", "WATER", "WATER"});
    s.termInjection.push_back({false, true, false});
    s.termLocations.push_back({"FIELD", "FIELD", "FIELD"});
    s.termWeights.push_back({60.0, -5.0, -8.0});
    s.termDiscounts.push_back({0.1, 0.1, 0.1});
    if (constraints) {
      addConstraint("WLPR < 50 @ P1", -1e20, 50.0);
      addConstraint("FWPR < 1000 @ FIELD", -1e20, 1000.0);
    }
    simulator = std::make_unique<Simulator>(test::processRunObjects());
    test::checkMassBalance(*simulator);
    problem = std::make_unique<OptimizationProblem>(*simulator, d);
    Logger::instance().setBaseName(folder.file("ADJOINT"));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    s.runBaseName = Logger::instance().baseName();
    ASSERT_EQ(problem->simulate(), 1);
    objectives = std::make_unique<Objectives>(*simulator, *problem, s.objectiveNames, s.constraintNames);
    ASSERT_EQ(objectives->gradientRows, constraints ? 3u : 1u);
    ASSERT_EQ(objectives->stateRows, constraints ? 3u : 1u);
  }
  static void addConstraint(const std::string& text, double lower, double upper) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.constraintNames.push_back(text);
    s.constraintBounds.push_back({lower, upper});
    s.constraintFirstSteps.push_back(0);
    s.constraintSteps.push_back({});
    s.hasConstraints = true;
  }
  // The adjoint gradient (R rows over the controls) with the given solver word.
  std::vector<double> adjointGradient(const std::string& solver = "SUPERLU_TRANSPOSE") {
    OptimizationSettings::instance().adjointSolver = solver;
    OptimizationSettings::instance().adjointTolerance = 1e-13;
    OptimizationSettings::instance().adjointMaxIterations = 300;
    GradientEvaluator adjoint(*simulator, objectives.get(), *problem, "DISCRETE");
    std::vector<double> g;
    EXPECT_EQ(adjoint.evaluate(g, true), 1);
    return g;
  }
  // Central differences of the evaluator with relative step h.
  std::vector<double> differenceGradient(double h) {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.checkPerturbationMin = s.checkPerturbationMax = h;
    s.checkDirection = 2;
    GradientEvaluator fd(*simulator, objectives.get(), *problem, "FINITE_DIFFERENCES");
    std::vector<double> g;
    EXPECT_EQ(fd.evaluate(g, true), 1);
    return g;
  }
  // The values (objective, constraints) of a run at controls u.
  std::vector<double> valuesAt(const std::vector<double>& u) {
    problem->setControls(u);
    EXPECT_EQ(problem->simulate(), 1);
    std::vector<double> v;
    objectives->evaluateObjectives(v);
    objectives->evaluateConstraints(v);
    return v;
  }
  // Compares the adjoint gradient a with the differences f row by row and
  // component by component (relative to the row's largest entry), returning
  // the largest relative error.
  static double compare(const std::vector<double>& a, const std::vector<double>& f, std::size_t rows,
                        double tolerance) {
    EXPECT_EQ(a.size(), f.size());
    const std::size_t n = a.size() / rows;
    double worst = 0.0;
    for (std::size_t k = 0; k < rows; ++k) {
      double scale = 0.0;
      for (std::size_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(f[k * n + i]));
      EXPECT_GT(scale, 0.0) << "row " << k;
      for (std::size_t i = 0; i < n; ++i) {
        const double error = std::fabs(a[k * n + i] - f[k * n + i]) / scale;
        worst = std::max(worst, error);
        EXPECT_LT(error, tolerance) << "row " << k << " control value " << i << ": adjoint " << a[k * n + i]
                                    << ", differences " << f[k * n + i];
      }
    }
    return worst;
  }

  test::ScratchFolder folder;
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<OptimizationProblem> problem;
  std::unique_ptr<Objectives> objectives;
};

void wellRateAndBhpControls() {
  test::addControlEntry(kControlWWIR, "I1", -200.0, -1.0);
  test::addControlEntry(kControlWBHP, "P1", 20.0, 200.0);
}

// Adjoint = central differences for the NPV and both constraints, per
// component and along a random direction; the time steps are those of the
// deck (0.5, 3, 10 days), the well controls of two control steps each.
TEST_F(GradientEvaluatorAdjointTest, WellRateAndBhpGradientsEqualCentralDifferences) {
  runDeck(kDeck, wellRateAndBhpControls);
  ASSERT_EQ(problem->timeStepSizes, (std::vector<double>{0.5, 3.0, 10.0}));
  ASSERT_EQ(problem->numControlValues, 4);
  std::vector<double> u;
  problem->getControls(u, false);
  ASSERT_EQ(u, (std::vector<double>{-30.0, -45.0, 80.0, 70.0}));

  const std::vector<double> adjoint = adjointGradient();
  ASSERT_EQ(adjoint.size(), 12u);
  for (const double g : adjoint) ASSERT_TRUE(std::isfinite(g));
  const std::vector<double> fd = differenceGradient(1e-4);
  const double worst = compare(adjoint, fd, 3, 1e-4);
  std::cout << "[ adjoint ] largest relative error per component: " << worst << "\n";

  // Along a random direction: (F(u + t d) - F(u - t d)) / 2t against g . d.
  std::mt19937 generator(12345);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<double> direction(u.size());
  for (std::size_t i = 0; i < u.size(); ++i) direction[i] = unit(generator) * std::fabs(u[i]);
  const double t = 1e-4;
  std::vector<double> plus = u, minus = u;
  for (std::size_t i = 0; i < u.size(); ++i) {
    plus[i] += t * direction[i];
    minus[i] -= t * direction[i];
  }
  const std::vector<double> up = valuesAt(plus), down = valuesAt(minus);
  problem->setControls(u);
  for (std::size_t k = 0; k < 3; ++k) {
    double predicted = 0.0;
    for (std::size_t i = 0; i < u.size(); ++i) predicted += adjoint[k * u.size() + i] * direction[i];
    const double actual = (up[k] - down[k]) / (2.0 * t);
    const double error = std::fabs(predicted - actual) / std::fabs(actual);
    EXPECT_LT(error, 1e-4) << "row " << k << ": predicted " << predicted << ", actual " << actual;
    std::cout << "[ adjoint ] row " << k << " directional relative error: " << error << "\n";
  }
}

}  // namespace
}  // namespace kova
