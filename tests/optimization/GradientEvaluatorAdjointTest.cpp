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
#include <regex>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/AdjointRunFixture.hpp"
#include "optimization/AdjointThreeCellDeck.hpp"
#include "optimization/DeadOilTestFluid.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "reservoir/ReservoirBlock.hpp"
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

using test::kDeck;

// The deck read, the controls and functionals of a test set, one forward
// run made; evaluators built on demand.
class GradientEvaluatorAdjointTest : public test::AdjointRunFixture<::testing::Test> {
 protected:
  // Reads the deck with the controls given by addControls, sets up an NPV
  // (oil 60, injected water -5, produced water -8 per m3, discounted 10 % a
  // year) and two rate constraints, and runs it once.
  template <class AddControls>
  void runDeck(const std::string& deck, AddControls addControls, bool constraints = true) {
    readDeck(deck, "adjoint.txt");
    OptimizationSettings::instance().optimizationType = 1;
    addControls();
    addNpv({"OIL", "WATER", "WATER"}, {false, true, false}, {60.0, -5.0, -8.0});
    if (constraints) {
      addConstraint("WLPR < 50 @ P1", -1e20, 50.0);
      addConstraint("FWPR < 1000 @ FIELD", -1e20, 1000.0);
    }
    runOnce("ADJOINT", constraints ? 3u : 1u);
    ASSERT_EQ(objectives->stateRows, constraints ? 3u : 1u);
  }
  // The adjoint gradient (R rows over the controls) with the given solver word.
  std::vector<double> adjointGradient(const std::string& solver = "SUPERLU_TRANSPOSE") {
    return gradient("DISCRETE", solver, 1e-4);
  }
  // Central differences of the evaluator with relative step h.
  std::vector<double> differenceGradient(double h) { return gradient("FINITE_DIFFERENCES", "SUPERLU_TRANSPOSE", h); }
  // The values (objective, constraints) of a run at controls u.
  std::vector<double> valuesAt(const std::vector<double>& u) {
    problem->setControls(u);
    EXPECT_EQ(problem->simulate(), 1);
    std::vector<double> v;
    objectives->evaluateObjectives(v);
    objectives->evaluateConstraints(v);
    return v;
  }
  // The adjoint gradient against the evaluator's central differences (step
  // 1e-4) over the three rows; logs and returns the adjoint gradient.
  std::vector<double> checkAgainstDifferences(const std::string& label, double tolerance) {
    const std::vector<double> adjoint = adjointGradient();
    for (const double g : adjoint) EXPECT_TRUE(std::isfinite(g));
    const double worst = compare(adjoint, differenceGradient(1e-4), 3, tolerance);
    std::cout << "[ adjoint ] " << label << ": largest relative error per component: " << worst << "\n";
    return adjoint;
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
};

void wellRateAndBhpControls() {
  test::addControlEntry(kControlWWIR, "I1", -200.0, -1.0);
  test::addControlEntry(kControlWBHP, "P1", 20.0, 200.0);
}

// The deck with every cell at the wells' reference depth: no well-head
// terms, whose densities a step takes from the state at its start.
std::string flatDeck() {
  std::string deck = kDeck;
  const std::string depths = "1004 1005.5 1004.75 /";
  deck.replace(deck.find(depths), depths.size(), "1000 1000 1000 /");
  return deck;
}

// Adjoint = central differences for the NPV and both constraints, per
// component and along a random direction; the time steps are those of the
// deck (0.5, 3, 10 days), the well controls of two control steps each. With
// well-head terms the wells of a step read their head densities from the
// mixture densities at the step's start, a coupling of the steps beside the
// accumulation that the sweep follows: both cases agree to round-off of the
// differences (1e-7).
class AdjointAgainstDifferences : public GradientEvaluatorAdjointTest,
                                  public ::testing::WithParamInterface<bool> {};

TEST_P(AdjointAgainstDifferences, WellRateAndBhpGradientsEqualCentralDifferences) {
  const bool heads = GetParam();
  const double tolerance = 1e-7;  // without the heads' coupling: 4e-6 per component, 7e-5 along the direction
  runDeck(heads ? std::string(kDeck) : flatDeck(), wellRateAndBhpControls);
  ASSERT_EQ(problem->timeStepSizes, (std::vector<double>{0.5, 3.0, 10.0}));
  ASSERT_EQ(problem->numControlValues, 4);
  std::vector<double> u;
  problem->getControls(u, false);
  ASSERT_EQ(u, (std::vector<double>{-30.0, -45.0, 80.0, 70.0}));

  const std::vector<double> adjoint =
      checkAgainstDifferences(heads ? "with well heads" : "without well heads", tolerance);
  ASSERT_EQ(adjoint.size(), 12u);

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
    EXPECT_LT(error, tolerance) << "row " << k << ": predicted " << predicted << ", actual " << actual;
    std::cout << "[ adjoint ] row " << k << " directional relative error: " << error << "\n";
  }
}

INSTANTIATE_TEST_SUITE_P(WellHeads, AdjointAgainstDifferences, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithWellHeads" : "AtReferenceDepth";
                         });

// Three layers of the gas-injection example's grid (3 x 3 x 3 cells of
// 150 x 120 m, layers 6.1, 9.1 and 15.2 m thick of 500, 50 and 200 mD,
// anisotropic, unequal porosities) with dead oil: INJ injects water into the
// three layers of column (1,1), PROD produces from those of (3,3), both on
// BHP with reference depths between the layers, so every step's heads
// carry the mixture densities of the step before; the second control step
// sets both wells to new targets (their heads then follow the new BHP).
constexpr const char* kLayerDeck = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
3 3 3 /
DX
9*150 9*150 9*150 /
DY
9*120 9*120 9*120 /
DZ
9*6.096 9*9.144 9*15.24 /
PERMX
9*500 9*50 9*200 /
PERMY
9*400 9*40 9*150 /
PERMZ
9*60 9*5 9*25 /
PORO
9*0.3 9*0.22 9*0.26 /
DEPTH
9*2545.1 9*2552.7 9*2564.9 /
ROCK
330 4.35e-5 /
DENSITY
800 1000 1 /
SWOF
0.12 0 1 0
0.5 0.3 0.35 0
0.8 1 0 0 /
PVTW
100 1.0 1e-5 0.5 0 /
PVDO
50 1.01 2.0
400 1.0 2.0 /
EQUIL
2560.3 330 /
SWAT
0.12 /
TUNING
1 15 /
NONLINEAR
APPL 1e-10 30 /
LINEAR
SUPERLU /
/
WELSPECS
INJ G 1 1 2550 /
PROD G 3 3 2556 /
/
COMPDAT
INJ 1 1 1 3 OPEN * * 0.2 /
PROD 3 3 1 3 OPEN * * 0.2 /
/
WELLSTRE
INJ 1 0 /
/
WCONINJE
INJ WATER OPEN BHP 1e8 * 345 /
/
WCONPROD
PROD OPEN BHP 1e5 * * * * 300 /
/
TSTEP
5 10 /
COMPDAT
INJ 1 1 1 3 OPEN * * 0.2 /
PROD 3 3 1 3 OPEN * * 0.2 /
/
WCONINJE
INJ WATER OPEN BHP 1e8 * 350 /
/
WCONPROD
PROD OPEN BHP 1e5 * * * * 305 /
/
TSTEP
15 /
END
)";

// Adjoint = central differences for the NPV on the three-layer deck, per
// component; only the first heads, taken when the wells are set up, are
// left out (their dependence on the first BHP targets).
TEST_F(GradientEvaluatorAdjointTest, ThreeLayerNpvGradientWithWellHeadsEqualsCentralDifferences) {
  runDeck(
      kLayerDeck,
      [] {
        test::addControlEntry(kControlWBHP, "INJ", 300.0, 400.0);
        test::addControlEntry(kControlWBHP, "PROD", 250.0, 330.0);
      },
      false);
  ASSERT_EQ(problem->timeStepSizes, (std::vector<double>{1.0, 2.0, 2.0, 4.0, 6.0, 12.0, 3.0}));
  std::vector<double> u;
  problem->getControls(u, false);
  ASSERT_EQ(u, (std::vector<double>{345.0, 350.0, 300.0, 305.0}));
  const std::vector<double> adjoint = adjointGradient();
  const double worst = compare(adjoint, differenceGradient(1e-4), 1, 1e-6);
  std::cout << "[ adjoint ] three-layer deck: largest relative error per component: " << worst << "\n";
}

// A CWIN control (I1's perforation) beside P1's BHP: the seeded well index
// enters the perforation rate, the reservoir row of its cell and the
// functionals; adjoint = central differences.
TEST_F(GradientEvaluatorAdjointTest, WellIndexGradientEqualsCentralDifferences) {
  runDeck(kDeck, [] {
    test::addControlEntry(kControlCWIN, "I1", 0.01, 1e4);
    test::addControlEntry(kControlWBHP, "P1", 20.0, 200.0);
  });
  ASSERT_EQ(problem->controls.size(), 2u);
  ASSERT_EQ(problem->controls[0].kind, kControlCWIN);
  std::vector<double> u;
  problem->getControls(u, false);
  ASSERT_EQ(u.size(), 4u);
  ASSERT_GT(u[0], 0.0);
  checkAgainstDifferences("CWIN", 1e-4);
}

// The Schur complement solver and the transposed direct solver give the
// same gradient; a forward run after the gradients gives the results of the
// run before them (the deck's own solver is back), also without functionals.
TEST_F(GradientEvaluatorAdjointTest, SchurAndDirectTransposedSolvesAgreeAndLaterRunsAreUnchanged) {
  runDeck(kDeck, wellRateAndBhpControls);
  std::vector<double> before;
  objectives->evaluateObjectives(before);
  objectives->evaluateConstraints(before);
  const std::vector<double> stepsBefore = problem->timeStepSizes;
  const std::vector<double> direct = adjointGradient("SUPERLU_TRANSPOSE");
  for (const char* word : {"SCHUR_KRYLOV_GMRES@RIGHT+BILU0", "SCHUR_PARDISO"}) {
    SCOPED_TRACE(word);
    const std::vector<double> schur = adjointGradient(word);
    ASSERT_EQ(schur.size(), direct.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < direct.size(); ++i) {
      const double error = std::fabs(schur[i] - direct[i]) / std::max(std::fabs(direct[i]), 1e-300);
      worst = std::max(worst, error);
      EXPECT_LT(error, 1e-8) << "entry " << i << ": " << schur[i] << " against " << direct[i];
    }
    std::cout << "[ adjoint ] " << word << " against SUPERLU_TRANSPOSE: largest relative difference " << worst
              << "\n";
  }
  EXPECT_EQ(SimulationData::instance().solverControl.linear.linearSolvers.front(), LinearSolverType::SuperLu);
  for (const bool functionals : {true, false}) {
    SCOPED_TRACE(functionals ? "with functionals" : "without functionals");
    OptimizationSettings::instance().noFunctionals = !functionals;
    adjointGradient();
    ASSERT_EQ(problem->simulate(), 1);
    EXPECT_EQ(problem->timeStepSizes, stepsBefore);
    std::vector<double> after;
    objectives->evaluateObjectives(after);
    objectives->evaluateConstraints(after);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
      EXPECT_NEAR(after[i], before[i], 1e-10 * std::fabs(before[i])) << "value " << i;
  }
}

// A transposed solve that fails gives no gradient: evaluate says so, every
// entry is NaN (never a partial sum passed off as a gradient), and the
// simulator is back on the deck for the next run.
TEST_F(GradientEvaluatorAdjointTest, FailedTransposedSolveGivesNoGradient) {
  runDeck(kDeck, wellRateAndBhpControls);
  std::vector<double> before;
  objectives->evaluateObjectives(before);
  OptimizationSettings& s = OptimizationSettings::instance();
  s.adjointSolver = "SCHUR_KRYLOV_GMRES@RIGHT+BILU0";
  s.adjointTolerance = 1e-30;
  s.adjointMaxIterations = 0;
  GradientEvaluator adjoint(*simulator, objectives.get(), *problem, "DISCRETE");
  std::vector<double> g;
  const std::string log = test::captureConsoleAt(0, [&] { EXPECT_EQ(adjoint.evaluate(g, true), 0); });
  EXPECT_NE(log.find("Error: the transposed solve of time step 2 failed: no adjoint gradient."), std::string::npos)
      << log;
  ASSERT_EQ(g.size(), 12u);
  for (const double v : g) EXPECT_TRUE(std::isnan(v));
  Logger::instance().setConsoleVerbosity(0);
  ASSERT_EQ(problem->simulate(), 1);
  std::vector<double> after;
  objectives->evaluateObjectives(after);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NEAR(after[0], before[0], 1e-10 * std::fabs(before[0]));
}

// A custom objective (a formula over each step's NPV increment, the NPV
// before it and its running maximum) alone and combined with the plain NPV
// by WEIGHTSUM (0.3, 0.7): adjoint = central differences.
TEST_F(GradientEvaluatorAdjointTest, CustomObjectiveAndCombinationGradientsEqualCentralDifferences) {
  runDeck(flatDeck(), wellRateAndBhpControls, false);
  OptimizationSettings& s = OptimizationSettings::instance();
  // The second objective text's prices: those of the first.
  s.termQuantities.push_back(s.termQuantities[0]);
  s.termInjection.push_back(s.termInjection[0]);
  s.termLocations.push_back(s.termLocations[0]);
  s.termWeights.push_back(s.termWeights[0]);
  s.termDiscounts.push_back(s.termDiscounts[0]);
  s.decisionMakerParameters = {0.3, 0.7};
  const std::string custom = "FNPV CUSTOM DNPV+NPV*DNPV/1E5+MAX(NPV)/10+1E4*SIN(DNPV/1E4)";
  for (const std::vector<std::string>& texts : {std::vector<std::string>{custom}, {"FNPV", custom}}) {
    SCOPED_TRACE(texts.size() == 1 ? "custom objective" : "combination");
    objectives = std::make_unique<Objectives>(*simulator, *problem, texts, std::vector<std::string>{});
    ASSERT_EQ(objectives->gradientRows, 1u);
    s.objectivesEvaluated = false;
    const std::vector<double> adjoint = adjointGradient();
    ASSERT_EQ(adjoint.size(), 4u);
    const double worst = compare(adjoint, differenceGradient(1e-4), 1, 1e-4);
    std::cout << "[ adjoint ] " << (texts.size() == 1 ? "custom objective" : "combination")
              << ": largest relative error per component: " << worst << "\n";
  }
}

// A run of one time step: the one solve has no later multipliers to couple.
TEST_F(GradientEvaluatorAdjointTest, OneStepRunEqualsCentralDifferences) {
  const std::string full = kDeck;
  const std::string deck = full.substr(0, full.find("TSTEP\n0.5 3 /")) + "TSTEP\n0.5 /\nEND\n";
  runDeck(deck, wellRateAndBhpControls);
  ASSERT_EQ(problem->numTimeSteps, 1);
  ASSERT_EQ(problem->numControlValues, 2);
  checkAgainstDifferences("one step", 1e-4);
}

// On every replayed step the AD derivatives of the reduced residual rows
// with respect to the seeded controls equal their forward differences, and
// the differences leave the step as it was replayed.
TEST_F(GradientEvaluatorAdjointTest, ResidualControlDerivativesEqualDifferences) {
  runDeck(kDeck, wellRateAndBhpControls);
  OptimizationSettings::instance().checkPerturbationMin = 1e-7;
  GradientEvaluator adjoint(*simulator, objectives.get(), *problem, "DISCRETE");
  for (std::int32_t k = problem->numTimeSteps - 1; k >= 0; --k) {
    SCOPED_TRACE("time step " + std::to_string(k));
    const tanglo::ADVector& r = problem->restoreTimeStep(k);
    std::vector<std::vector<double>> ad, fd;
    adjoint.collectResidualDerivativesFD(fd);
    std::vector<double> values(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) values[i] = r[i].value();
    adjoint.collectResidualDerivativesAD(ad);
    ASSERT_EQ(ad.size(), 2u);
    ASSERT_EQ(fd.size(), 2u);
    for (std::size_t h = 0; h < 2; ++h) {
      SCOPED_TRACE(problem->controls[h].name);
      ASSERT_EQ(problem->controls[h].cells.size(), 1u);
      ASSERT_EQ(ad[h].size(), 2u);  // the perforated cell's two rows
      ASSERT_EQ(fd[h].size(), 2u);
      double scale = 0.0;
      for (const double x : ad[h]) scale = std::max(scale, std::fabs(x));
      EXPECT_GT(scale, 0.0);
      for (std::size_t i = 0; i < 2; ++i) EXPECT_NEAR(fd[h][i], ad[h][i], 1e-5 * scale) << "row " << i;
    }
    // The step is assembled again as replayed (the well rows reduced).
    std::vector<std::vector<double>> again;
    adjoint.collectResidualDerivativesAD(again);
    EXPECT_EQ(again, ad);
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_DOUBLE_EQ(r[i].value(), values[i]) << "row " << i;
    problem->clearControlSeeds();
  }
}

// The derivative test over the replayed steps: the functionals' derivatives
// with respect to the perforated cells' unknowns (dF/dx) and to the controls
// (dF/du) by AD equal those measured by state perturbation, and the
// residual's control derivatives (dg/du) their differences, in every scheme;
// the largest errors are reported with their places. Well-rate and BHP
// targets do not enter the rates (dF/du is 0 = 0: no estimate), a well
// index does. A 1 % error in one AD entry of dF/dx, or a tolerance below
// the agreement of dg/du, tables the failures and fails the test; the run
// goes on.
TEST_F(GradientEvaluatorAdjointTest, DerivativeTestComparesFunctionalAndResidualDerivatives) {
  struct Case {
    bool wellIndex;
    std::int32_t scheme;
    double tolerance;
    bool broken;
    bool agreed;
    std::vector<std::string> patterns;  // each found in the log
  };
  const std::string small = "[0-9]\\.[0-9]+e-(0[5-9]|[1-9][0-9])\n";
  const std::string dfdx = "\n\n\\|\\| dF / dx \\|\\|_inf = " + small +
                           "at timestep # [0-2]\nat well     # [01]\nperforation # 0\nvariable    # [0-9]+\n\n\n";
  const std::string noDfdu = "\\|\\| dF / du \\|\\|_inf - Warning: estimations were not made!\n\n\n";
  const std::string dgdu = "\\|\\| dg / du \\|\\|_inf = " + small +
                           "at timestep     # [0-2]\nat control        (WWIR:I1|WBHP:P1|CWIN:I1)[:0-9]*\n"
                           "at active index # [01]\n\n\n";
  const std::vector<Case> cases = {
      {false, 1, 1e-4, false, true, {dfdx + noDfdu + dgdu}},
      {false, -1, 1e-4, false, true, {dfdx + noDfdu + dgdu}},
      {false, 2, 1e-4, false, true, {dfdx + noDfdu + dgdu}},
      {true, 1, 1e-4, false, true,
       {dfdx + "\\|\\| dF / du \\|\\|_inf = " + small + "at timestep # [0-2]\nat control    CWIN:I1[:0-9]*\n\n\n" +
        dgdu}},
      {false, 1, 1e-4, true, false,
       {"\n======================================\n   CONSISTENCY TEST FAILED FOR dF/dx  \n"
        "======================================\nwell #  perf #       variable",
        "\n     1 P     0           PRES ", "\\|\\| dF / dx \\|\\|_inf = 9\\.9[0-9]+e-03\n"}},
      {false, 1, 1e-14, false, false,
       {"CONSISTENCY TEST FAILED FOR dg/du   \n=+\n   control    block#     index"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "well index " << c.wellIndex << " scheme " << c.scheme << " tolerance "
                                    << c.tolerance << " broken " << c.broken);
    TearDown();
    SetUp();
    if (c.wellIndex)
      runDeck(kDeck, [] {
        test::addControlEntry(kControlCWIN, "I1", 0.01, 1e4);
        test::addControlEntry(kControlWBHP, "P1", 20.0, 200.0);
      });
    else
      runDeck(kDeck, wellRateAndBhpControls);
    OptimizationSettings& s = OptimizationSettings::instance();
    s.checkPerturbationMin = s.checkPerturbationMax = 1e-7;
    s.checkTolerance = c.tolerance;
    s.differenceScheme = c.scheme;
    // P1's cell pressure in the objective's block.
    const std::int64_t stride = problem->flowBlock().reservoir().valuesPerItem();
    s.brokenDerivativeEntry = c.broken ? 2 * stride : -1;
    GradientEvaluator adjoint(*simulator, objectives.get(), *problem, "DISCRETE");
    bool agreed = !c.agreed;
    const std::string log = test::captureConsoleAt(1, [&] { agreed = adjoint.checkDerivativeNorms(); });
    EXPECT_EQ(agreed, c.agreed) << log;
    for (const std::string& pattern : c.patterns)
      EXPECT_TRUE(std::regex_search(log, std::regex(pattern))) << pattern << "\n" << log;
    EXPECT_EQ(log.find("CONSISTENCY TEST FAILED") == std::string::npos, c.agreed) << log;
    // The replay leaves the problem as it found it: a gradient still agrees.
    s.brokenDerivativeEntry = -1;
    if (c.scheme == 1 && !c.wellIndex && c.agreed) checkAgainstDifferences("after the derivative test", 1e-7);
  }
}

// A run that accumulates thermal energy is refused: its steps would be
// coupled without the energy terms.
TEST_F(GradientEvaluatorAdjointTest, ThermalRunIsRefused) {
  runDeck(kDeck, wellRateAndBhpControls);
  SimulationData::instance().solverControl.model.thermal = true;
  GradientEvaluator adjoint(*simulator, objectives.get(), *problem, "DISCRETE");
  std::vector<double> g;
  KOVA_EXPECT_EXIT(adjoint.evaluate(g, true), 1,
                   "accumulates thermal energy\\.\nUse the parameterization FINITE_DIFFERENCES");
}

// Bang-bang grouping on hand-made objective rows: consecutive values of one
// control whose step contributions were of one sign and whose gradients
// share their sign receive the group's sum; a value with contributions of
// both signs, or of the other gradient sign, stays as it is; the constraint
// rows are not touched.
TEST_F(GradientEvaluatorAdjointTest, BangBangGroupsUniformValuesOfEqualSign) {
  runDeck(kDeck, wellRateAndBhpControls);
  GradientEvaluator adjoint(*simulator, objectives.get(), *problem, "DISCRETE");
  ASSERT_EQ(problem->controls[0].valueSteps, (std::vector<std::vector<std::int32_t>>{{0}, {1}}));
  ASSERT_EQ(problem->controls[1].valueSteps, (std::vector<std::vector<std::int32_t>>{{0}, {1}}));
  struct Case {
    std::vector<double> objective, negativeSums, expected;
  };
  const Case cases[] = {
      // WWIR: both negative and uniform -> summed; WBHP: signs differ -> kept.
      {{-3.0, -2.0, 5.0, -1.0}, {-3.0, -2.0, 0.0, -1.0}, {-5.0, -5.0, 5.0, -1.0}},
      // WWIR value 2 had contributions of both signs -> no group; WBHP both positive -> summed.
      {{-3.0, -2.0, 5.0, 0.5}, {-3.0, -1.0, 0.0, 0.0}, {-3.0, -2.0, 5.5, 5.5}},
  };
  for (const Case& c : cases) {
    std::vector<double> gradient = c.objective;
    const std::vector<double> constraintRow = {7.0, -8.0, 9.0, -10.0};
    gradient.insert(gradient.end(), constraintRow.begin(), constraintRow.end());
    adjoint.applyBangBang(gradient, c.negativeSums);
    EXPECT_EQ(std::vector<double>(gradient.begin(), gradient.begin() + 4), c.expected);
    EXPECT_EQ(std::vector<double>(gradient.begin() + 4, gradient.end()), constraintRow);
  }
}

// The NOSTICK rule, row by row of its table: the slope that carries the
// derivative over, division on a BHP-controlled well, multiplication and
// the BHP-limit test on a rate-controlled one, a shut well untouched.
TEST(NoStickRuleTest, SlopeAndLimitTable) {
  NoStickWell w;
  w.oilSlope = 2.0;
  w.gasSlope = 5.0;
  w.waterSlope = 3.0;
  w.volumeSlope = 7.0;
  w.bhp = 100.0;
  w.bhpLimit = 60.0;
  struct Case {
    std::int32_t control;
    std::int32_t kind;
    double v;
    double bhpLimit;
    double expected;
  };
  const Case cases[] = {
      {ControlBHP, kControlWOPR, 8.0, 60.0, 4.0},     // oil slope, divided
      {ControlBHP, kControlWGPR, 10.0, 60.0, 2.0},    // gas slope
      {ControlBHP, kControlWGIR, 10.0, 60.0, 2.0},
      {ControlBHP, kControlWWPR, 9.0, 60.0, 3.0},     // water slope
      {ControlBHP, kControlWWIR, 9.0, 60.0, 3.0},
      {ControlBHP, kControlWLPR, 10.0, 60.0, 2.0},    // oil + water slopes
      {ControlBHP, kControlWFPR, 14.0, 60.0, 2.0},    // reservoir volume slope
      {ControlBHP, kControlCWIN, 14.0, 60.0, 14.0},   // no row: I = 1
      {ControlORAT, kControlWBHP, 1.5, 60.0, 3.0},    // v > 0, BHP above the limit: kept
      {ControlORAT, kControlWBHP, -1.5, 60.0, 0.0},   // v < 0, limit below the BHP: 0
      {ControlORAT, kControlWBHP, -1.5, 120.0, -3.0}, // v < 0, limit above the BHP: kept
      {ControlORAT, kControlWBHP, 1.5, 120.0, 0.0},   // v > 0, BHP below the limit: 0
      {ControlGRAT, kControlWBHP, 1.0, 60.0, 5.0},
      {ControlWRAT, kControlWBHP, 1.0, 60.0, 3.0},
      {ControlLRAT, kControlWBHP, 1.0, 60.0, 5.0},
      {ControlRESV, kControlWBHP, 1.0, 60.0, 7.0},
      {ControlNone, kControlWBHP, 1.25, 60.0, 1.25},  // shut: unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("control " + std::to_string(c.control) + ", kind " + std::to_string(c.kind) + ", v " +
                 std::to_string(c.v) + ", limit " + std::to_string(c.bhpLimit));
    w.control = c.control;
    w.bhpLimit = c.bhpLimit;
    EXPECT_DOUBLE_EQ(noStickContribution(c.v, c.kind, w), c.expected);
  }
  // A zero slope leaves v as it is.
  w.control = ControlBHP;
  w.oilSlope = 0.0;
  EXPECT_DOUBLE_EQ(noStickContribution(8.0, kControlWOPR, w), 8.0);
}

// A one-cell tank: constant Bo (1.0) and oil viscosity, a linear rock law,
// immobile water of zero compressibility (the oil relative permeability is
// flat where the water saturation moves), one producer on BHP at the cell's
// depth. The oil in place is (V(p) - Vw)/Bo with V linear in p, so every
// implicit step is p_(n+1) = (p_n + a dt p_w)/(1 + a dt) and the cumulative
// oil is kappa (p_0 - p_S), kappa = V0 c / Bo.
constexpr const char* kTankDeck = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
1 1 1 /
DX
110 /
DY
90 /
DZ
12 /
PERMX
150 /
PERMY
150 /
PERMZ
20 /
PORO
0.22 /
DEPTH
1000 /
ROCK
150 4e-4 /
DENSITY
800 1000 1 /
SWOF
0.2 0 1 0
0.3 0 1 0
0.8 1 0 0 /
PVTW
100 1.0 0 0.5 0 /
PVDO
50 1.0 2.0
300 1.0 2.0 /
PRESSURE
200 /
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
P1 PG 1 1 1000 /
/
COMPDAT
P1 1 1 1 1 OPEN /
/
WCONPROD
P1 OPEN BHP 1e5 * * * * 120 /
/
TSTEP
0.5 3 /
COMPDAT
P1 1 1 1 1 OPEN /
/
WCONPROD
P1 OPEN BHP 1e5 * * * * 95 /
/
TSTEP
10 /
END
)";

// Cumulative oil of the tank against the BHP values: the adjoint gradient
// equals the derivative of the discrete recursion (a read from the first
// step and checked on every other), and each replayed step's residual at
// the stored state is within the Newton tolerance.
TEST_F(GradientEvaluatorAdjointTest, TankCumulativeOilHasTheClosedFormDiscreteDerivative) {
  SimulationData& d = SimulationData::instance();
  Keywords reader(Keywords::DeckText{kTankDeck, "tank.txt"}, d);
  reader.parse();
  ModelAssembly(d).setup();
  OptimizationSettings& s = OptimizationSettings::instance();
  test::addControlEntry(kControlWBHP, "P1", 20.0, 199.0);
  s.objectiveNames.push_back("FNPV");
  s.objectiveLocations.push_back("FIELD");
  s.objectiveFirstSteps.push_back(0);
  s.objectiveLastSteps.push_back(kLastControlStep);
  s.termQuantities.push_back({"OIL"});
  s.termInjection.push_back({false});
  s.termLocations.push_back({"FIELD"});
  s.termWeights.push_back({1.0});
  s.termDiscounts.push_back({0.0});
  simulator = std::make_unique<Simulator>(test::processRunObjects());
  // Mass balance on every step, and the cell pressure at every stored state.
  std::vector<double> p;
  simulator->setStepObserver([&p, balance = test::MassBalanceCheck{}](const Simulator& sim, bool initial) mutable {
    balance(sim, initial);
    auto* b = dynamic_cast<FlowTransportBlock*>(sim.blocks().front().get());
    ASSERT_NE(b, nullptr);
    if (initial) p.clear();
    p.push_back(b->reservoir().row(0)[static_cast<std::size_t>(sim.layout().PRES)].value());
  });
  problem = std::make_unique<OptimizationProblem>(*simulator, d);
  Logger::instance().setBaseName(folder.file("TANK"));
  s.varsFileName = Logger::instance().baseName() + ".vars.h5";
  s.runBaseName = Logger::instance().baseName();
  ASSERT_EQ(problem->simulate(), 1);
  objectives = std::make_unique<Objectives>(*simulator, *problem, s.objectiveNames, s.constraintNames);
  ASSERT_EQ(objectives->gradientRows, 1u);
  const std::int32_t S = problem->numTimeSteps;
  ASSERT_GE(S, 3);
  ASSERT_EQ(p.size(), static_cast<std::size_t>(S) + 1);
  EXPECT_DOUBLE_EQ(p.front(), 200.0);
  const std::vector<double> pw = {120.0, 95.0};
  std::vector<double> u;
  problem->getControls(u, false);
  ASSERT_EQ(u, pw);

  // a from the first step; every step follows the recursion with it.
  const auto bhp = [&](std::int32_t n) { return pw.at(static_cast<std::size_t>(problem->timeStepControlSteps[static_cast<std::size_t>(n)])); };
  const auto dt = [&](std::int32_t n) { return problem->timeStepSizes[static_cast<std::size_t>(n)]; };
  const double a = (p[0] - p[1]) / (dt(0) * (p[1] - bhp(0)));
  ASSERT_GT(a, 0.0);
  for (std::int32_t n = 0; n < S; ++n) {
    const auto k = static_cast<std::size_t>(n);
    EXPECT_NEAR(p[k + 1], (p[k] + a * dt(n) * bhp(n)) / (1.0 + a * dt(n)), 1e-9 * p[k]) << "step " << n;
  }
  // kappa from the deck: the cumulative oil is kappa (p_0 - p_S).
  const double kappa = 110.0 * 90.0 * 12.0 * 0.22 * 4e-4 / 1.0;
  std::vector<double> values;
  objectives->evaluateObjectives(values);
  ASSERT_FALSE(values.empty());
  EXPECT_NEAR(values[0], kappa * (p.front() - p.back()), 1e-7 * values[0]);

  // dJ/dp_w(value v) = -kappa dp_S/dp_w: sum over the steps of the value of
  // a dt/(1 + a dt) times the damping 1/(1 + a dt) of every later step.
  std::vector<double> expected(2, 0.0);
  for (std::int32_t m = 0; m < S; ++m) {
    double later = 1.0;
    for (std::int32_t n = m + 1; n < S; ++n) later /= 1.0 + a * dt(n);
    const auto v = static_cast<std::size_t>(problem->timeStepControlSteps[static_cast<std::size_t>(m)]);
    expected[v] += -kappa * a * dt(m) / (1.0 + a * dt(m)) * later;
  }
  const std::vector<double> adjoint = adjointGradient();
  ASSERT_EQ(adjoint.size(), 2u);
  for (std::size_t v = 0; v < 2; ++v) {
    const double error = std::fabs(adjoint[v] - expected[v]) / std::fabs(expected[v]);
    EXPECT_LT(error, 1e-7) << "value " << v << ": adjoint " << adjoint[v] << ", closed form " << expected[v];
    std::cout << "[ adjoint ] tank value " << v << ": relative error against the closed form " << error << "\n";
  }

  // The replayed steps sit on the converged states.
  for (std::int32_t k = S - 1; k >= 0; --k) {
    SCOPED_TRACE("time step " + std::to_string(k));
    const tanglo::ADVector& r = problem->restoreTimeStep(k);
    const std::vector<double>& norms = problem->flowBlock().newton().normalisers();
    ASSERT_EQ(norms.size(), r.size());
    for (std::size_t i = 0; i < r.size(); ++i)
      if (norms[i] > 1e-6) EXPECT_LT(std::fabs(r[i].value() / norms[i]), 1e-10) << "row " << i;
    problem->clearControlSeeds();
  }
}

}  // namespace
}  // namespace kova
