// The rate derivative rows measured by state perturbation against the rows
// read from the AD values on the replayed steps of the three-cell deck: cell
// unknowns, the wells' BHP and a well-index control, in the forward,
// backward and central schemes; the one-sided fallbacks at the bounds of a
// saturation; a control value of 0; the adjoint gradient built on the
// measured rows against the one built on the AD rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "optimization/AdjointRunFixture.hpp"
#include "optimization/AdjointThreeCellDeck.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

using Rows = Objectives::RateDerivativeRows;

class ObjectiveDerivativesPerturbationTest : public test::AdjointRunFixture<::testing::Test> {
 protected:
  // The deck (with the given water-oil table) with a well-index control of
  // I1 and P1's BHP, an NPV, one forward run.
  void runDeck(const std::string& table = "") {
    std::string deck = test::kDeck;
    if (!table.empty()) {
      const std::string swof = "0.2 0 1 0\n0.5 0.3 0.35 0\n0.8 1 0 0 /";
      deck.replace(deck.find(swof), swof.size(), table);
    }
    readDeck(deck, "perturbation.txt");
    OptimizationSettings::instance().optimizationType = 1;
    test::addControlEntry(kControlCWIN, "I1", 0.01, 1e4);
    test::addControlEntry(kControlWBHP, "P1", 20.0, 200.0);
    addNpv({"OIL", "WATER", "WATER"}, {false, true, false}, {60.0, -5.0, -8.0});
    runOnce("PERTURBATION", 1);
  }
  Well& well(std::size_t w) { return *problem->flowBlock().wells().at(w); }
  // Every entry of the measured rows b against the AD rows a (same indices),
  // relative to the largest AD entry.
  static void expectRowsAgree(const Rows& a, const Rows& b, double tolerance) {
    ASSERT_EQ(b.indices, a.indices);
    ASSERT_EQ(b.values.size(), a.values.size());
    double scale = 0.0;
    for (const double x : a.values) scale = std::max(scale, std::fabs(x));
    ASSERT_GT(scale, 0.0);
    for (std::size_t i = 0; i < a.values.size(); ++i)
      EXPECT_NEAR(b.values[i], a.values[i], tolerance * scale) << "entry " << i;
  }
  // The values of the wells' surface rates and of the block's unknowns.
  std::vector<double> snapshot() {
    std::vector<double> v;
    for (const auto& w : problem->flowBlock().wells())
      for (const tanglo::ADScalar& q : w->wellPhaseRates) v.push_back(q.value());
    for (const tanglo::ADScalar& x : problem->flowBlock().unknowns.levels[0].values) v.push_back(x.value());
    return v;
  }
};

// On every replayed step and for both wells, the rows of the perforated
// cells' unknowns, of the BHP and of the well-index control equal the AD
// rows in every scheme (a phase alone fills its own column); every call
// leaves the rates, the unknowns and the control list as they were.
TEST_F(ObjectiveDerivativesPerturbationTest, RowsEqualTheAdRowsInEveryScheme) {
  runDeck();
  OptimizationSettings& s = OptimizationSettings::instance();
  ASSERT_EQ(problem->numTimeSteps, 3);
  struct Case {
    std::int32_t scheme;
    double step, tolerance;
  };
  const Case cases[] = {{1, 1e-7, 1e-5}, {-1, 1e-7, 1e-5}, {2, 1e-5, 1e-7}};
  for (const Case& c : cases) {
    s.differenceScheme = c.scheme;
    s.checkPerturbationMin = s.checkPerturbationMax = c.step;
    for (std::int32_t k = 0; k < problem->numTimeSteps; ++k) {
      problem->restoreTimeStep(k);
      for (std::size_t w = 0; w < 2; ++w) {
        SCOPED_TRACE(testing::Message() << "scheme " << c.scheme << " step " << k << " well " << w);
        const std::vector<double> before = snapshot();
        const std::size_t controls = problem->controls.size();
        Rows ad, measured;
        objectives->collectRateDerivatives('x', well(w), -1, ad, -2);
        objectives->collectRateDerivatives('w', well(w), -1, ad, -2);
        objectives->perturbedRateDerivatives('x', well(w), -1, measured, -2);
        objectives->perturbedRateDerivatives('w', well(w), -1, measured, -2);
        ASSERT_EQ(ad.indices.size(), 3u);  // the cell's two unknowns and the BHP
        expectRowsAgree(ad, measured, c.tolerance);
        // One phase: its column alone.
        Rows water;
        objectives->perturbedRateDerivatives('x', well(w), -1, water, 1);
        ASSERT_EQ(water.indices.size() + 1, measured.indices.size());
        for (std::size_t r = 0; r < water.indices.size(); ++r) {
          EXPECT_EQ(water.values[r * 2], 0.0);
          EXPECT_DOUBLE_EQ(water.values[r * 2 + 1], measured.values[r * 2 + 1]);
        }
        EXPECT_EQ(problem->controls.size(), controls);
        EXPECT_EQ(snapshot(), before);
      }
      // The well index of I1 acts in every step.
      ASSERT_GE(problem->controls[0].adIndex, 0);
      Rows ad, measured;
      objectives->collectRateDerivatives('u', well(0), 0, ad, -2);
      objectives->perturbedRateDerivatives('u', well(0), 0, measured, -2);
      expectRowsAgree(ad, measured, c.tolerance);
      problem->clearControlSeeds();
    }
  }
}

// At the bounds of a saturation (the cell properties keep saturations
// 1e-10 inside [0, 1]) the step that would cross the bound is impossible:
// forward mode falls back to the backward quotient, backward and central
// mode to the forward one; the row still equals the AD row (the water-oil
// table spans the whole range, so the rates have slopes there). A pressure
// is moved by its value times the step.
TEST_F(ObjectiveDerivativesPerturbationTest, OneSidedFallbacksAtSaturationBounds) {
  runDeck("0 0 1 0\n0.5 0.3 0.35 0\n1 1 0 0 /");
  OptimizationSettings& s = OptimizationSettings::instance();
  const double step = 1e-9;  // one-sided quotients: their error is of the step's order
  s.checkPerturbationMin = s.checkPerturbationMax = step;
  problem->restoreTimeStep(1);
  const CellPropertyLayout& layout = simulator->layout();
  tanglo::ADLevel& level = problem->flowBlock().unknowns.levels[0];
  // I1's cell: an injector's rates follow the cell's mobility smoothly up to
  // the bounds (a producer's surface rates drop a phase of trace share).
  const std::int32_t cell = 0;
  std::size_t saturation = level.unknownsPerCell();
  for (std::int32_t p = 0; p < layout.numPhases; ++p)
    if (level.indicatorRow(cell)[layout.SAT + p] >= 0) saturation = static_cast<std::size_t>(layout.SAT + p);
  ASSERT_LT(saturation, level.unknownsPerCell());
  const std::string name = layout.propertyNames.at(saturation);
  struct Case {
    std::int32_t scheme;
    double value;
    std::string warning, tried, untried;
  };
  const Case cases[] = {
      {1, 1.0 - 1e-10, "Warning: cannot perform forward perturbation of " + name, " - ", " + "},
      {-1, 1e-10, "Warning: cannot perform backward perturbation of " + name, " + ", " - "},
      {2, 1e-10, "Warning: cannot perform central perturbation of " + name, " + ", " - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scheme " << c.scheme << " value " << c.value);
    s.differenceScheme = c.scheme;
    CellRow row = problem->flowBlock().reservoir().row(cell);
    row[saturation].setValue(c.value);
    problem->recomputeProperties(cell);
    well(0).assembleWellEquations();
    ASSERT_EQ(row[saturation].value(), c.value);
    const double pressure = row[layout.PRES].value();
    Rows ad, measured;
    objectives->collectRateDerivatives('x', well(0), -1, ad, -2);
    const std::string log =
        test::captureConsoleAt(3, [&] { objectives->perturbedRateDerivatives('x', well(0), -1, measured, -2); });
    expectRowsAgree(ad, measured, 1e-4);
    EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    std::ostringstream at;
    at << std::scientific << std::setprecision(16) << "Trying to perturb " << name << " = " << c.value;
    EXPECT_NE(log.find(at.str() + c.tried), std::string::npos) << log;
    EXPECT_EQ(log.find(at.str() + c.untried), std::string::npos) << log;
    if (c.scheme == 1) {
      std::ostringstream p;
      p << std::scientific << std::setprecision(16) << "Trying to perturb " << layout.propertyNames[layout.PRES]
        << " = " << pressure << " + " << pressure * step << "\n";
      EXPECT_NE(log.find(p.str()), std::string::npos) << p.str() << log;
    }
    EXPECT_EQ(row[saturation].value(), c.value);
  }
  problem->clearControlSeeds();
}

// A control whose value is exactly 0 cannot be moved relatively: zero
// quotients and the warning.
TEST_F(ObjectiveDerivativesPerturbationTest, ZeroControlValueGivesZerosAndAWarning) {
  runDeck();
  problem->restoreTimeStep(0);
  tanglo::ADScalar zero(0.0);
  OptimizationControl temporary;
  temporary.name = "ZERO";
  temporary.seedTarget = &zero;
  problem->controls.push_back(temporary);
  std::vector<double> values{7.0};
  const std::string log = test::captureConsoleAt(1, [&] {
    objectives->perturbControlValue(well(0), static_cast<std::int32_t>(problem->controls.size() - 1), values, -2);
  });
  problem->controls.pop_back();
  EXPECT_EQ(values, std::vector<double>(2, 0.0));
  EXPECT_NE(log.find("Warning: cannot perform perturbation: epsilon = 0\n"), std::string::npos) << log;
  problem->clearControlSeeds();
}

// The adjoint gradient built on the measured rows (OPTOPTS without "_AD")
// equals the one built on the AD rows.
TEST_F(ObjectiveDerivativesPerturbationTest, AdjointOnMeasuredRowsEqualsAdjointOnAdRows) {
  runDeck();
  OptimizationSettings& s = OptimizationSettings::instance();
  const std::vector<double> withAd = gradient("DISCRETE", "SUPERLU_TRANSPOSE", 1e-6);
  s.useAD = false;
  s.differenceScheme = 2;
  const std::vector<double> measured = gradient("DISCRETE", "SUPERLU_TRANSPOSE", 1e-6);
  ASSERT_EQ(measured.size(), withAd.size());
  double scale = 0.0;
  for (const double g : withAd) scale = std::max(scale, std::fabs(g));
  ASSERT_GT(scale, 0.0);
  for (std::size_t i = 0; i < withAd.size(); ++i) EXPECT_NEAR(measured[i], withAd[i], 1e-6 * scale) << i;
}

}  // namespace
}  // namespace kova
