// The adjoint gradient on black-oil decks against the evaluator's central
// finite differences. A black-oil cell carries more residual rows than
// components (the equilibrium rows of gas and oil between the oil and gas
// phases), so its rows and unknown positions run with a stride wider than its
// component count, and its component rows are numbered in reverse: a
// derivative of a functional or a coupling placed with the component count,
// or an equation taken for its component's index, moves to another cell's
// unknown and the gradient goes wrong (dead oil, whose stride is its
// component count and whose equation map is the identity, cannot show it).
// Cases: an undersaturated depletion (oil and water only, the producer
// alone); gas injected beside a producer drawing below the bubble point (gas
// appears in every cell during the run); gas injected into a cell with free
// gas beside undersaturated oil (cells with and without free gas to the end).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/Keywords.hpp"
#include "input/PhaseIndices.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/AdjointRunFixture.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/ProductionControlDeck.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"
#include "support/ThreeCellDeck.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

// The three-cell black-oil reservoir of the deck-run tests with every cell
// at the wells' reference depth (no well-head terms); components gas, oil,
// water; bubble point 100 bar at Rs 60 (the largest). Report steps 0.5 and 3
// days, then 10 days (two control steps); a tight Newton tolerance. The
// schedule and the initial state come from the case.
std::string blackOilDeck(const std::string& initial, const std::string& wells, const std::string& first,
                         const std::string& second) {
  std::string grid = test::kThreeCellGrid;
  const std::string depths = "1004 1005.5 1004.75 /";
  grid.replace(grid.find(depths), depths.size(), "3*1000 /");
  return grid + test::kThreeCellFluids + initial + R"(TUNING
0.5 10 * 20 /
NONLINEAR
APPL 1e-10 30 /
LINEAR
SUPERLU /
/
)" + wells + first + "TSTEP\n0.5 3 /\n" + second + "TSTEP\n10 /\nEND\n";
}

struct BlackOilCase {
  const char* name;
  std::string deck;
  // Control kinds and wells, with their bounds.
  std::vector<std::int32_t> kinds;
  std::vector<std::string> wells;
  std::vector<double> lower, upper;
  std::vector<double> values;  // the deck's control values, control by control
  std::vector<bool> freeGas;   // the cells holding free gas at the end
};

void PrintTo(const BlackOilCase& c, std::ostream* out) { *out << c.name; }

std::vector<BlackOilCase> cases() {
  const std::string producer = "WELSPECS\nP1 PG 3 1 1000 /\n/\n";
  const std::string completion = "COMPDAT\nP1 3 1 1 1 OPEN /\n/\n";
  BlackOilCase depletion{
      "UndersaturatedDepletion",
      blackOilDeck("PRESSURE\n180 /\nSWAT\n0.3 /\nSGAS\n0 /\nRS\n50 /\n", producer,
                   completion + "WCONPROD\nP1 OPEN BHP * * * * * 150 /\n/\n",
                   completion + "WCONPROD\nP1 OPEN BHP * * * * * 140 /\n/\n"),
      {kControlWBHP},
      {"P1"},
      {50.0},
      {400.0},
      {150.0, 140.0},
      {false, false, false}};
  // Gas injected into cell 1; the producer draws cell 3. From undersaturated
  // oil, with the producer below the bubble point, gas comes out of solution
  // everywhere; from a cell with free gas beside undersaturated oil, with the
  // producer above the bubble point, the free gas stays in cell 1 (what
  // reaches cell 2 dissolves).
  const std::string both = "WELSPECS\nI1 IG 1 1 1000 /\nP1 PG 3 1 1000 /\n/\nWELLSTRE\nI1 1 0 0 /\n/\n";
  const std::string completions = "COMPDAT\nI1 1 1 1 1 OPEN /\nP1 3 1 1 1 OPEN /\n/\n";
  const auto schedule = [&](double rate, double bhp) {
    return completions + "WCONINJE\nI1 GAS OPEN RATE " + std::to_string(rate) +
           " * 400 /\n/\nWCONPROD\nP1 OPEN BHP * * * * * " + std::to_string(bhp) + " /\n/\n";
  };
  const std::vector<std::int32_t> kinds{kControlWGIR, kControlWBHP};
  const std::vector<std::string> wells{"I1", "P1"};
  BlackOilCase liberated{"GasLiberatedEverywhere",
                         blackOilDeck("PRESSURE\n100 /\nSWAT\n0.32 0.3 0.35 /\nSGAS\n0 /\nRS\n50 /\n", both,
                                      schedule(4000, 60), schedule(6000, 55)),
                         kinds,
                         wells,
                         {-2e4, 20.0},
                         {-1.0, 300.0},
                         {-4000.0, -6000.0, 60.0, 55.0},
                         {true, true, true}};
  BlackOilCase mixed{"SaturatedBesideUndersaturated",
                     blackOilDeck("PRESSURE\n130 /\nSWAT\n0.32 0.3 0.35 /\nSGAS\n0.1 0 0 /\nRS\n60 40 40 /\n", both,
                                  schedule(4000, 110), schedule(6000, 105)),
                     kinds,
                     wells,
                     {-2e4, 20.0},
                     {-1.0, 300.0},
                     {-4000.0, -6000.0, 110.0, 105.0},
                     {true, false, false}};
  return {depletion, liberated, mixed};
}

class BlackOilAdjoint : public test::AdjointRunFixture<::testing::TestWithParam<BlackOilCase>> {
 protected:
  // Reads the case's deck and controls, sets up an NPV (oil 60, injected gas
  // -0.02, produced gas -0.01 per m3, discounted 10 % a year) and a gas- and
  // an oil-rate constraint, and runs it once.
  void run(const BlackOilCase& c) {
    readDeck(c.deck, "blackoil.txt");
    for (std::size_t i = 0; i < c.kinds.size(); ++i)
      test::addControlEntry(c.kinds[i], c.wells[i], c.lower[i], c.upper[i]);
    addNpv({"OIL", "GAS", "GAS"}, {false, true, false}, {60.0, -0.02, -0.01});
    addConstraint("WGPR < 3000 @ P1", -1e20, 3000.0);
    addConstraint("FOPR < 1000 @ FIELD", -1e20, 1000.0);
    runOnce("BLACKOIL", 3u);
  }
  std::vector<double> gradient(const char* parameterization, const std::string& solver = "SUPERLU_TRANSPOSE") {
    return AdjointRunFixture::gradient(parameterization, solver, 1e-5);
  }
};

// The adjoint gradients of the NPV and both constraints equal central
// differences per component (relative to each row's largest entry); the
// rows of a cell are wider than its components, and gas is free where the
// case says so.
TEST_P(BlackOilAdjoint, GradientEqualsCentralDifferences) {
  const BlackOilCase& c = GetParam();
  run(c);
  const CellPropertyLayout& layout = simulator->layout();
  ASSERT_EQ(layout.numComponents, 3);
  ASSERT_EQ(layout.updateStride, 5);
  ASSERT_EQ(problem->timeStepSizes, (std::vector<double>{0.5, 3.0, 10.0}));
  std::vector<double> u;
  problem->getControls(u, false);
  ASSERT_EQ(u, c.values);

  // Free gas at the end of the run where the case draws or injects it.
  FlowTransportBlock& block = problem->flowBlock();
  const std::int32_t gasPhase = simulator->data().phases.gas;
  ASSERT_GE(gasPhase, 0);
  std::vector<double> gas;
  for (std::int32_t cell = 0; cell < 3; ++cell)
    gas.push_back(block.reservoir().row(cell)[static_cast<std::size_t>(layout.SAT + gasPhase)].value());
  std::cout << "[ adjoint ] " << c.name << ": final gas saturations " << gas[0] << " " << gas[1] << " " << gas[2]
            << "\n";
  for (std::size_t cell = 0; cell < 3; ++cell) {
    if (c.freeGas[cell])
      EXPECT_GT(gas[cell], 1e-3) << "cell " << cell;
    else
      EXPECT_EQ(gas[cell], 0.0) << "cell " << cell;
  }

  const std::vector<double> adjoint = gradient("DISCRETE");
  const std::vector<double> differences = gradient("FINITE_DIFFERENCES");
  ASSERT_EQ(adjoint.size(), 3 * u.size());
  ASSERT_EQ(differences.size(), adjoint.size());
  const std::size_t n = u.size();
  double worst = 0.0;
  for (std::size_t k = 0; k < 3; ++k) {
    double scale = 0.0;
    for (std::size_t i = 0; i < n; ++i) scale = std::max(scale, std::fabs(differences[k * n + i]));
    ASSERT_GT(scale, 0.0) << "row " << k;
    for (std::size_t i = 0; i < n; ++i) {
      const double error = std::fabs(adjoint[k * n + i] - differences[k * n + i]) / scale;
      worst = std::max(worst, error);
      EXPECT_LT(error, 1e-5) << "row " << k << " control value " << i << ": adjoint " << adjoint[k * n + i]
                             << ", differences " << differences[k * n + i];
    }
  }
  std::cout << "[ adjoint ] " << c.name << ": largest relative error per component: " << worst << "\n";
}

// The Schur complement solvers give the transposed direct solver's gradient
// where cells carry different numbers of unknowns (five with free gas, three
// without).
TEST_P(BlackOilAdjoint, SchurSolversGiveTheDirectGradient) {
  const BlackOilCase& c = GetParam();
  run(c);
  const std::vector<double> direct = gradient("DISCRETE");
  for (const char* word : {"SCHUR_KRYLOV_GMRES@RIGHT+BILU0", "SCHUR_PARDISO"}) {
    SCOPED_TRACE(word);
    const std::vector<double> schur = gradient("DISCRETE", word);
    ASSERT_EQ(schur.size(), direct.size());
    for (std::size_t i = 0; i < direct.size(); ++i)
      EXPECT_NEAR(schur[i], direct[i], 1e-8 * std::fabs(direct[i])) << "entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlackOilAdjoint, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<BlackOilCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kova
