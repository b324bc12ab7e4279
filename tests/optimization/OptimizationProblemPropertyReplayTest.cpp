// Replaying stored steps with history-matching property controls: a cell's
// permeability value (PERM) or a connection's transmissibility multiplier
// (TRAN) seeded after the block's unknowns gives residual derivatives equal
// to central differences of the residual in the control; the derived
// transmissibilities and gravity terms are back to the step's values after a
// perturbation; cleared seeds leave no derivative anywhere. A history match
// of either kind has the adjoint gradient of its mismatch equal to central
// differences of forward runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "input/InputRegionData.hpp"
#include "input/Keywords.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/GradientEvaluator.hpp"
#include "optimization/HistoryMatchGradients.hpp"
#include "optimization/Objectives.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"
#include "optimization/ReplayResiduals.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"

namespace kova {
namespace {

// The schedule of the decks: I1 injects water on a rate (30, then 45; BHP
// limit 400), P1 produces on BHP (80, then 70); report steps of 0.5 and 3
// days, then 10 days. %WELLS% and %COMPLETIONS% are the deck's WELSPECS and
// COMPDAT records, %PRODUCTION1% and %PRODUCTION2% further WCONPROD records
// of the two control steps.
constexpr const char* kSchedule = R"(DENSITY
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
%WELLS%
/
COMPDAT
%COMPLETIONS%
/
WELLSTRE
I1 1 0 /
/
WCONINJE
I1 WATER OPEN RATE 30 * 400 /
/
WCONPROD
P1 OPEN BHP * * * * * 80 /
%PRODUCTION1%
/
TSTEP
0.5 3 /
COMPDAT
%COMPLETIONS%
/
WCONINJE
I1 WATER OPEN RATE 45 * 400 /
/
WCONPROD
P1 OPEN BHP * * * * * 70 /
%PRODUCTION2%
/
TSTEP
10 /
END
)";

// Replay decks: I1 in the lower layer's first cell, P1 in the upper layer's
// last cell.
constexpr const char* kReplayWells = "I1 IG 1 1 1000 /\nP1 PG 3 1 1000 /";

// 3 x 1 x 2 unequal cells, every cell with its own PERMX, PERMY, PERMZ and
// permeability value; the lower layer lies deeper. The wells take Peaceman
// indices (so the perforated cells' permeability values act on them).
constexpr const char* kPermeabilityGrid = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
3 1 2 /
DX
100 120 140 90 110 130 /
DY
60 72 54 66 58 70 /
DZ
8 11 9.5 7 10 12 /
PERMX
210 150 320 180 260 120 /
PERMY
95 60 140 75 130 50 /
PERMZ
12 27 18 9 31 14 /
MULTPERM
1.3 0.8 1.1 0.9 1.6 0.7 /
PORO
0.21 0.18 0.25 0.2 0.23 0.19 /
DEPTH
1004 1005.5 1004 1013 1015.5 1013 /
ROCK
150 2e-5 /
)";

// The same layout with deck volumes, x and z transmissibilities and x
// multipliers; the wells take given indices.
constexpr const char* kTransmissibilityGrid = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
3 1 2 /
VOLUME
48000 95000 72000 41580 63800 109200 /
PORO
0.21 0.18 0.25 0.2 0.23 0.19 /
DEPTH
1004 1005.5 1004 1013 1015.5 1013 /
TRANX
35 42 1 28 51 1 /
MULTX
1.5 0.75 1 1.2 0.9 1 /
TRANZ
12 17 9 1 1 1 /
ROCK
150 2e-5 /
)";

// History-match wells: P1 perforates the upper layer's first and last cells,
// I1 the lower layer's (not neighbours: a permeability value of one acts on
// the other through the well's rows), P2 the lower layer's last cell as well
// (one cell, two wells: I1 on a rate, P2 on BHP 75, then 65). Every
// perforation lies at its well's reference depth: a well's heads between its
// reference depth and its perforations use the mixture densities of the
// step's start, which the adjoint sweep does not couple to the previous
// step's state.
constexpr const char* kMatchWells = "I1 IG 1 1 1013 /\nP1 PG 1 1 1004 /\nP2 PG 3 1 1013 /";

std::string deckOf(const char* grid, const std::string& wells, const std::string& completions,
                   const std::string& production1 = "", const std::string& production2 = "") {
  std::string text = std::string(grid) + kSchedule;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"%WELLS%", wells},
                                   {"%COMPLETIONS%", completions},
                                   {"%PRODUCTION1%", production1},
                                   {"%PRODUCTION2%", production2}})
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), value);
  return text;
}

constexpr const char* kMatchCompletions =
    "I1 1 1 2 2 OPEN /\nI1 3 1 2 2 OPEN /\nP1 1 1 1 1 OPEN /\nP1 3 1 1 1 OPEN /\nP2 3 1 2 2 OPEN /";
std::string matchDeck(const char* grid, const std::string& completions) {
  return deckOf(grid, kMatchWells, completions, "P2 OPEN BHP * * * * * 75 /", "P2 OPEN BHP * * * * * 65 /");
}

class PropertyReplayTest : public ::testing::Test {
 protected:
  void TearDown() override {
    objectives.reset();
    problem.reset();
    simulator.reset();
    OptimizationSettings::instance().reset();
    ControlSpaceReduction::instance().reset();
    test::resetRunState();
  }

  // Reads the deck, sets up one history-matching control of `kind` per cell
  // or connection (in the `target` representation when one is given), and
  // runs it forward with one record per time step.
  void run(const std::string& deck, std::int32_t kind, bool history = false, const std::string& target = "") {
    objectives.reset();
    problem.reset();
    simulator.reset();
    test::resetRunState();
    OptimizationSettings::instance().reset();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
    SimulationData& d = SimulationData::instance();
    Keywords reader(Keywords::DeckText{deck, "property_replay.txt"}, d);
    reader.parse();
    ModelAssembly(d).setup();
    OptimizationSettings& s = OptimizationSettings::instance();
    test::setPropertyControls(kind);
    if (history) observe();
    simulator = std::make_unique<Simulator>(test::processRunObjects());
    test::checkMassBalance(*simulator);
    problem = std::make_unique<OptimizationProblem>(*simulator, d);
    Logger::instance().setBaseName(folder.file("PROPERTY"));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    if (!target.empty()) problem->applyHistoryMatchingControls(target);
    ASSERT_EQ(problem->simulate(), 1);
    n = problem->numTimeSteps;
    ASSERT_EQ(problem->timeStepSizes, (std::vector<double>{0.5, 3.0, 10.0}));
    ASSERT_EQ(n, 3);
    ASSERT_EQ(problem->timeStepControlSteps.back(), 1);
    block = &problem->flowBlock();
    if (history) objectives = std::make_unique<Objectives>(*simulator, *problem, s.objectiveNames, s.constraintNames);
  }

  // An observed history of the three wells in both control steps (gas, oil,
  // water rate and BHP; injection negative) with its deviations, and the
  // least-squares mismatch of oil, water (produced and injected) and BHP.
  static void observe() {
    OptimizationSettings& s = OptimizationSettings::instance();
    s.historyRateNames = {"I1@0", "P1@0", "P2@0", "I1@1", "P1@1", "P2@1"};
    s.historyControls = {"RATE", "BHP", "BHP", "RATE", "BHP", "BHP"};
    s.historyRates = {{0, 0, -28, 150}, {0, 12, 2, 80}, {0, 7, 1, 75},
                      {0, 0, -44, 170}, {0, 15, 6, 70}, {0, 9, 3, 65}};
    s.historyRateStd = {{1, 1, 0.5, 10}, {1, 2, 0.7, 5}, {1, 1.2, 0.6, 5},
                        {1, 1, 0.8, 10}, {1, 1.5, 1, 5}, {1, 0.9, 1.1, 5}};
    s.normalizeProductionByNoise = true;
    s.objectiveNames = {"FLSM"};
    s.objectiveLocations = {"FIELD"};
    s.objectiveFirstSteps = {0};
    s.objectiveLastSteps = {kLastControlStep};
    s.termQuantities = {{"OIL", "WATER", "PRESSURE", "WATER"}};
    s.termInjection = {{false, false, false, true}};
    s.termLocations = {{"FIELD", "FIELD", "FIELD", "FIELD"}};
    s.termWeights = {{2.0, 3.0, 0.5, 4.0}};
  }

  // The mismatch's adjoint gradient against the evaluator's central
  // differences (relative step 1e-4), per control, relative to the largest
  // difference (to 1e-6: the decks avoid the wells' heads, see above);
  // returns the largest relative error and the adjoint gradient.
  // The adjoint gradient and central differences (relative step 1e-4), both
  // in the space the optimizer sees.
  void adjointAndDifferences(std::vector<double>& adjoint, std::vector<double>& differences) {
    test::adjointAndDifferences(*simulator, objectives.get(), *problem, adjoint, differences);
  }

  double compareAdjointWithDifferences(std::vector<double>* gradient = nullptr) {
    std::vector<double> adjoint;
    std::vector<double> differences;
    adjointAndDifferences(adjoint, differences);
    EXPECT_EQ(adjoint.size(), problem->controls.size());
    EXPECT_EQ(differences.size(), adjoint.size());
    double scale = 0.0;
    for (const double g : differences) scale = std::max(scale, std::abs(g));
    EXPECT_GT(scale, 0.0);
    double worst = 0.0;
    for (std::size_t i = 0; i < adjoint.size() && i < differences.size(); ++i) {
      EXPECT_TRUE(std::isfinite(adjoint[i]));
      // Every control moves the mismatch.
      EXPECT_GT(std::abs(differences[i]), 1e-6 * scale) << problem->controls[i].name;
      const double error = std::abs(adjoint[i] - differences[i]) / scale;
      worst = std::max(worst, error);
      EXPECT_LT(error, 1e-6) << problem->controls[i].name << ": adjoint " << adjoint[i] << ", differences "
                             << differences[i];
    }
    if (gradient != nullptr) *gradient = adjoint;
    return worst;
  }

  // The connections' transmissibilities and the block's gravity terms, values
  // and derivatives along `variable`.
  std::vector<double> connectionTerms(std::uint64_t variable) const {
    std::vector<double> out;
    for (const InputConnection& c : SimulationData::instance().grid.conns)
      for (const tanglo::ADScalar* x : {&c.coefficients.at(0), &c.coefficients.at(1), &c.multiplier}) {
        out.push_back(x->value());
        out.push_back(x->derivative(variable));
      }
    for (const tanglo::ADScalar& g : block->reservoir().gravityTerms()) {
      out.push_back(g.value());
      out.push_back(g.derivative(variable));
    }
    return out;
  }

  // At time step k, every control is seeded after the block's unknowns and
  // the residual's derivative along its seed equals the central difference
  // of the residual in its value; the rows of its cells move. Cleared seeds
  // leave no derivative and the same residual.
  void expectDerivativesEqualCentralDifferences(std::int32_t k) {
    SCOPED_TRACE("time step " + std::to_string(k));
    const tanglo::ADVector& replayed = problem->restoreTimeStep(k);
    const std::vector<double> base = test::residualValues(replayed);
    const std::vector<tanglo::ADScalar> rows(replayed.begin(), replayed.end());
    const std::uint64_t first = block->unknowns.numberOfVariables();
    const std::size_t stride = static_cast<std::size_t>(block->reservoir().valuesPerItem());
    const double eps = 1e-5;
    for (std::size_t c = 0; c < problem->controls.size(); ++c) {
      const OptimizationControl& control = problem->controls[c];
      SCOPED_TRACE(control.name);
      ASSERT_TRUE(control.seeded);
      ASSERT_EQ(control.adIndex, static_cast<std::int64_t>(first + c));
      ASSERT_NE(control.seedTarget, nullptr);
      EXPECT_EQ(control.seedTarget->value(), control.values.at(0));
      EXPECT_TRUE(control.activeInStep.at(static_cast<std::size_t>(problem->timeStepControlSteps[static_cast<std::size_t>(k)])));
      const std::uint64_t variable = static_cast<std::uint64_t>(control.adIndex);
      // The gravity term of every connection of the control's cells follows
      // the seed (in proportion to the multiplier it is linear in); the
      // residual differences below read the same terms, so this holds them
      // to the seed on their own.
      const auto gravity = block->reservoir().gravityTerms();
      const auto& conns = SimulationData::instance().grid.conns;
      std::size_t following = 0;
      for (std::size_t j = 0; j < conns.size(); ++j) {
        const bool touches = control.kind == kControlTRAN
                                 ? static_cast<std::int32_t>(j) == control.connectionIndex
                                 : std::count(conns[j].cells.begin(), conns[j].cells.end(), control.cells.front()) > 0;
        if (!touches || gravity[j].value() == 0.0) continue;
        ++following;
        EXPECT_NE(gravity[j].derivative(variable), 0.0) << "connection " << j;
        if (control.kind == kControlTRAN)
          EXPECT_NEAR(gravity[j].derivative(variable) * control.values[0], gravity[j].value(),
                      1e-12 * std::abs(gravity[j].value()));
      }
      EXPECT_GT(following, 0u);
      const std::vector<double> terms = connectionTerms(variable);
      const double up = problem->perturbControl(static_cast<std::int32_t>(c), eps);
      const std::vector<double> plus = test::residualValues(block->newton().residual());
      EXPECT_EQ(connectionTerms(variable), terms);
      const double down = problem->perturbControl(static_cast<std::int32_t>(c), -eps);
      const std::vector<double> minus = test::residualValues(block->newton().residual());
      EXPECT_EQ(connectionTerms(variable), terms);
      EXPECT_DOUBLE_EQ(up, eps * std::max(1.0, control.values[0]));
      EXPECT_DOUBLE_EQ(down, -up);
      double scale = 0.0;
      for (const tanglo::ADScalar& r : rows) scale = std::max(scale, std::abs(r.derivative(variable)));
      ASSERT_GT(scale, 0.0);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const double fd = (plus[i] - minus[i]) / (up - down);
        EXPECT_NEAR(rows[i].derivative(variable), fd, 1e-6 * scale) << "row " << i;
      }
      // Every cell of the control (its own and its neighbours, or the
      // connection's two) has a row that depends on it.
      for (const std::int32_t cell : control.cells) {
        double largest = 0.0;
        for (std::size_t i = 0; i < stride; ++i)
          largest = std::max(largest, std::abs(rows[static_cast<std::size_t>(cell) * stride + i].derivative(variable)));
        EXPECT_GT(largest, 1e-9 * scale) << "cell " << cell;
      }
    }
    EXPECT_EQ(test::residualValues(block->linearize(simulator->clock().dt)), base);
    problem->clearControlSeeds();
    for (const OptimizationControl& control : problem->controls) {
      EXPECT_EQ(control.seedTarget, nullptr);
      EXPECT_EQ(control.adIndex, -1);
    }
    const tanglo::ADVector& cleared = block->linearize(simulator->clock().dt);
    EXPECT_EQ(test::largestControlDerivative(cleared, first), 0.0);
    EXPECT_EQ(test::residualValues(cleared), base);
    for (const InputConnection& c : SimulationData::instance().grid.conns) {
      EXPECT_TRUE(c.coefficients[0].isConstant() && c.coefficients[1].isConstant() && c.multiplier.isConstant());
    }
    for (const tanglo::ADScalar& g : block->reservoir().gravityTerms()) EXPECT_TRUE(g.isConstant());
  }

  test::ScratchFolder folder;
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<OptimizationProblem> problem;
  std::unique_ptr<Objectives> objectives;
  FlowTransportBlock* block = nullptr;
  std::int32_t n = 0;
};

// One PERM control per cell (six), each the factor of its cell's PERMX,
// PERMY and PERMZ: derived again, the transmissibilities are the set-up's;
// seeded, they carry the derivatives into the x and z fluxes, the gravity
// terms and the perforated cells' well inflow.
TEST_F(PropertyReplayTest, PermeabilityValueDerivativesEqualCentralDifferences) {
  run(deckOf(kPermeabilityGrid, kReplayWells, "I1 1 1 2 2 OPEN /\nP1 3 1 1 1 OPEN /"), kControlPERM);
  const SimulationData& d = SimulationData::instance();
  ASSERT_EQ(problem->controls.size(), 6u);
  ASSERT_EQ(d.grid.conns.size(), 7u);  // 4 along x, 3 along z
  EXPECT_EQ(problem->controls[4].values, std::vector<double>{1.6});
  const std::vector<double> setUp = connectionTerms(0);
  problem->updateTransmissibility();
  EXPECT_EQ(connectionTerms(0), setUp);
  EXPECT_EQ(d.gridGeometry.MULTZ.at(5).value(), 0.7);
  for (const std::int32_t k : {n - 1, 0}) expectDerivativesEqualCentralDifferences(k);
}

// One TRAN control per connection (seven), valued by its multiplier.
TEST_F(PropertyReplayTest, TransmissibilityMultiplierDerivativesEqualCentralDifferences) {
  run(deckOf(kTransmissibilityGrid, kReplayWells, "I1 1 1 2 2 OPEN 1* 40 /\nP1 3 1 1 1 OPEN 1* 25 /"),
      kControlTRAN);
  ASSERT_EQ(problem->controls.size(), 7u);
  EXPECT_EQ(problem->controls[0].values, std::vector<double>{1.5});
  EXPECT_EQ(problem->controls[1].values, std::vector<double>{0.75});
  for (const std::int32_t k : {n - 1, 0}) expectDerivativesEqualCentralDifferences(k);
  // A deck without cell sizes and permeabilities has no permeability values
  // to derive transmissibilities from.
  KOVA_EXPECT_EXIT(problem->updateTransmissibility(), 1, "Error: There is no data to update transmissibility field!");
}

// A history match of the six permeability values: the adjoint gradient of
// the mismatch (through the transmissibilities, the gravity terms and the
// inflow of the two-perforation producer) equals central differences.
// The decks' grids are those of the replay tests.
TEST_F(PropertyReplayTest, HistoryMatchOfPermeabilityValuesHasTheDifferencesGradient) {
  run(matchDeck(kPermeabilityGrid, kMatchCompletions), kControlPERM, true);
  ASSERT_EQ(problem->controls.size(), 6u);
  const auto& wells = block->facilities().wells();
  ASSERT_EQ(wells.at(0)->perforationCells(), (std::vector<std::int32_t>{3, 5}));
  ASSERT_EQ(wells.at(1)->perforationCells(), (std::vector<std::int32_t>{0, 2}));
  ASSERT_EQ(wells.at(2)->perforationCells(), (std::vector<std::int32_t>{5}));
  ASSERT_EQ(problem->historyControlWords.at(1), (std::vector<std::string>{"RATE", "BHP", "BHP"}));
  std::vector<double> factors;
  const double worst = compareAdjointWithDifferences(&factors);
  std::cout << "[ adjoint ] PERM history match, largest relative error: " << worst << "\n";

  // The property representation: each control is its cell's effective
  // x-permeability (PERMX 1, PERMY and PERMZ their ratios to it), so the
  // gradient is the factors' gradient over the deck's PERMX.
  run(matchDeck(kPermeabilityGrid, kMatchCompletions), kControlPERM, true, "property");
  const std::vector<double> permX = {210, 150, 320, 180, 260, 120};
  const std::vector<double> factor = {1.3, 0.8, 1.1, 0.9, 1.6, 0.7};
  for (std::size_t c = 0; c < 6; ++c) {
    EXPECT_DOUBLE_EQ(problem->controls[c].values.at(0), permX[c] * factor[c]);
    EXPECT_EQ(SimulationData::instance().gridGeometry.PERMX.at(c), 1.0);
  }
  std::vector<double> permeabilities;
  const double property = compareAdjointWithDifferences(&permeabilities);
  std::cout << "[ adjoint ] PERM history match (property), largest relative error: " << property << "\n";
  ASSERT_EQ(permeabilities.size(), 6u);
  for (std::size_t c = 0; c < 6; ++c)
    EXPECT_NEAR(permeabilities[c] * permX[c], factors[c], 1e-6 * std::abs(factors[c])) << c;
}

// The same with the seven connections' transmissibility multipliers.
TEST_F(PropertyReplayTest, HistoryMatchOfTransmissibilityMultipliersHasTheDifferencesGradient) {
  run(matchDeck(kTransmissibilityGrid,
                "I1 1 1 2 2 OPEN 1* 40 /\nI1 3 1 2 2 OPEN 1* 35 /\nP1 1 1 1 1 OPEN 1* 25 /\nP1 3 1 1 1 OPEN 1* 30 /\n"
                "P2 3 1 2 2 OPEN 1* 20 /"),
      kControlTRAN, true);
  ASSERT_EQ(problem->controls.size(), 7u);
  const double worst = compareAdjointWithDifferences();
  std::cout << "[ adjoint ] TRAN history match, largest relative error: " << worst << "\n";
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// ---- The control-space reduction over the six permeability controls ----

// Configures the reduction's chain by hand (the data the PCA build and the
// grouping maps would fill) over the problem's six controls.
struct ReductionCase {
  const char* name;
  bool logScale;
  std::int32_t kind;  // MappingKind after the logarithm
};

constexpr std::size_t kSix = 6;

// An orthonormal 6 x 2 basis (column-major) and its projection.
const std::vector<double> kBasis = {0.5, 0.5, 0.5, 0.5, 0.0, 0.0,
                                    0.5, -0.5, 0.5, -0.5, 0.0, 0.0};

void configure(ControlSpaceReduction& r, OptimizationProblem& problem, const ReductionCase& c) {
  r.reset();
  r.setProblem(problem);
  r.reductionActive = true;
  r.logScale = c.logScale;
  const std::vector<double> mean = {c.logScale ? 0.3 : 1.3, c.logScale ? -0.2 : 0.8, c.logScale ? 0.1 : 1.1,
                                    c.logScale ? -0.1 : 0.9, c.logScale ? 0.5 : 1.6, c.logScale ? -0.4 : 0.7};
  if (c.kind == ControlSpaceReduction::Pca) {
    r.pca = true;
    r.pcaComponents = 2;
    r.pcaBasis = kBasis;
    r.pcaMean = mean;
    r.pcaBasisTransposed.assign(2 * kSix, 0.0);
    for (std::size_t i = 0; i < kSix; ++i)
      for (std::size_t k = 0; k < 2; ++k) r.pcaBasisTransposed[k + 2 * i] = kBasis[i + kSix * k];
    r.pcaProjection = r.pcaBasisTransposed;
  } else if (c.kind == ControlSpaceReduction::PcaGradientFilter) {
    r.pcaGradientFiltering = true;
    r.pcaMean = mean;
    // P = F F^T, the orthogonal projection onto the basis.
    r.pcaFilter.assign(kSix * kSix, 0.0);
    for (std::size_t i = 0; i < kSix; ++i)
      for (std::size_t j = 0; j < kSix; ++j)
        for (std::size_t k = 0; k < 2; ++k) r.pcaFilter[i + kSix * j] += kBasis[i + kSix * k] * kBasis[j + kSix * k];
  } else if (c.kind >= ControlSpaceReduction::Ordup) {
    // Unequal groups; control 4 belongs to none (it keeps its value).
    r.groups = {{0, 3}, {1, 5}, {2}};
    r.ordinaryUpscaling = c.kind == ControlSpaceReduction::Ordup;
    r.multiscale = c.kind == ControlSpaceReduction::Mpe;
    r.faultGrouping = c.kind == ControlSpaceReduction::Faults;
  }
  r.buildMappingChain();
}

const std::vector<ReductionCase> kReductionCases = {
    {"log alone", true, -1},
    {"pca", false, ControlSpaceReduction::Pca},
    {"log + pca", true, ControlSpaceReduction::Pca},
    {"pca filter", false, ControlSpaceReduction::PcaGradientFilter},
    {"log + pca filter", true, ControlSpaceReduction::PcaGradientFilter},
    {"ordup", false, ControlSpaceReduction::Ordup},
    {"log + ordup", true, ControlSpaceReduction::Ordup},
    {"mpe", false, ControlSpaceReduction::Mpe},
    {"log + mpe", true, ControlSpaceReduction::Mpe},
    {"faults", false, ControlSpaceReduction::Faults},
    {"log + faults", true, ControlSpaceReduction::Faults},
};

std::vector<double> fullControls(const OptimizationProblem& problem) {
  std::vector<double> x;
  problem.getControls(x, false);
  return x;
}

// <mapGradient(g), y> = <g, J y>, J the Jacobian of mapBackward at z (the map
// is affine in the logarithms, so J y is formed exactly from two backward
// maps); and mapForward after mapBackward gives z back.
TEST_F(PropertyReplayTest, ReductionGradientMapIsTheTransposeOfTheBackwardMap) {
  run(matchDeck(kPermeabilityGrid, kMatchCompletions), kControlPERM);
  ASSERT_EQ(problem->controls.size(), kSix);
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  const std::vector<double> g = {0.7, -1.9, 2.3, 0.4, -0.6, 1.5};
  const std::vector<double> start = fullControls(*problem);
  for (const ReductionCase& c : kReductionCases) {
    SCOPED_TRACE(c.name);
    r.reset();
    problem->setControls(start);
    configure(r, *problem, c);
    ASSERT_TRUE(r.reductionActive);
    const auto size = static_cast<std::size_t>(r.getReducedSize());
    ASSERT_EQ(size, c.kind == ControlSpaceReduction::Pca ? 2u : c.kind >= ControlSpaceReduction::Ordup ? 3u : kSix);
    std::vector<double> z = {0.21, -0.13, 0.34, 0.08, -0.27, 0.16};
    std::vector<double> y = {0.9, -0.4, 1.7, -1.1, 0.6, 0.3};
    z.resize(size);
    y.resize(size);
    if (c.kind == ControlSpaceReduction::PcaGradientFilter) {
      // A point of the filtered space: mean + P w.
      std::vector<double> w = z;
      for (std::size_t i = 0; i < kSix; ++i) {
        z[i] = r.pcaMean[i];
        for (std::size_t j = 0; j < kSix; ++j) z[i] += r.pcaFilter[i + kSix * j] * w[j];
      }
    }
    const auto inner = [&](const std::vector<double>& zz) {
      r.mapBackward(zz.data());
      std::vector<double> x = fullControls(*problem);
      if (c.logScale)
        for (double& v : x) v = std::log(v);
      return x;
    };
    std::vector<double> zy(size);
    for (std::size_t i = 0; i < size; ++i) zy[i] = z[i] + y[i];
    const std::vector<double> shifted = inner(zy);
    const std::vector<double> base = inner(z);
    const std::vector<double> x = fullControls(*problem);
    double right = 0.0;
    for (std::size_t i = 0; i < kSix; ++i) right += g[i] * (shifted[i] - base[i]) * (c.logScale ? x[i] : 1.0);
    std::vector<double> mapped = g;
    std::vector<double> out(size, -99.0);
    r.mapGradient(mapped, out.data());
    ASSERT_EQ(mapped.size(), size);
    double left = 0.0;
    for (std::size_t i = 0; i < size; ++i) {
      EXPECT_EQ(out[i], mapped[i]);
      left += mapped[i] * y[i];
    }
    EXPECT_NEAR(left, right, 1e-12 * (std::abs(right) + 1.0));
    EXPECT_GT(std::abs(right), 1e-3);

    // Forward after backward.
    std::vector<double> forward;
    problem->getControls(forward, true);
    ASSERT_EQ(forward.size(), size);
    for (std::size_t i = 0; i < size; ++i) EXPECT_NEAR(forward[i], z[i], 1e-13) << i;
    if (c.kind >= ControlSpaceReduction::Ordup) {
      // Members take their group's value; control 4 is in no group.
      EXPECT_DOUBLE_EQ(base[0], z[0]);
      EXPECT_DOUBLE_EQ(base[3], z[0]);
      EXPECT_DOUBLE_EQ(base[5], z[1]);
      EXPECT_NEAR(x[4], start[4], 1e-12 * start[4]);
      // Gradients of members are summed.
      EXPECT_DOUBLE_EQ(out[0], g[0] * (c.logScale ? x[0] : 1.0) + g[3] * (c.logScale ? x[3] : 1.0));
    }
  }
  // FAULTS and MPE together: the chain takes the faults.
  configure(r, *problem, {"both", false, ControlSpaceReduction::Faults});
  r.multiscale = true;
  r.buildMappingChain();
  EXPECT_EQ(r.chain, (std::vector<std::int32_t>{ControlSpaceReduction::Faults}));
  EXPECT_EQ(r.getReducedSize(), 3);
  // No switch: the chain stays empty and the reduction is off.
  r.reset();
  r.reductionActive = true;
  r.buildMappingChain();
  EXPECT_TRUE(r.chain.empty());
  EXPECT_FALSE(r.reductionActive);
}

// Bounds and names of the reduced controls, and the failures of the chain.
TEST_F(PropertyReplayTest, ReducedBoundsNamesAndMappingFailures) {
  run(matchDeck(kPermeabilityGrid, kMatchCompletions), kControlPERM);
  ASSERT_EQ(problem->controls.size(), kSix);
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  for (std::size_t i = 0; i < kSix; ++i) {
    problem->controls[i].lowerBounds = {i == 2 ? 0.0 : 0.5 + 0.1 * static_cast<double>(i)};
    problem->controls[i].upperBounds = {4.0 + static_cast<double>(i)};
  }
  configure(r, *problem, {"log", true, -1});
  std::vector<double> lower;
  std::vector<double> upper;
  r.getReducedBounds(lower, upper);
  ASSERT_EQ(lower.size(), kSix);
  EXPECT_DOUBLE_EQ(lower[0], std::log(0.5));
  EXPECT_DOUBLE_EQ(upper[5], std::log(9.0));
  EXPECT_DOUBLE_EQ(lower[2], -1e20);  // a zero lower bound has no logarithm
  r.setControlNames("log");
  EXPECT_EQ(r.newControlNames.at(4), "log" + problem->controls[4].name);

  configure(r, *problem, {"pca", true, ControlSpaceReduction::Pca});
  r.pcaLowerBound = -3.0;
  r.getReducedBounds(lower, upper);
  EXPECT_EQ(lower, (std::vector<double>{-3.0, -3.0}));
  EXPECT_EQ(upper, (std::vector<double>{5.0, 5.0}));

  // Group bounds: bounds over the cell's PERMX, the tightest of the members.
  OptimizationSettings::instance().controlKind = kControlPERM;
  configure(r, *problem, {"ordup", false, ControlSpaceReduction::Ordup});
  r.getReducedBounds(lower, upper);
  const std::vector<double> permX = {210, 150, 320, 180, 260, 120};
  ASSERT_EQ(lower.size(), 3u);
  EXPECT_DOUBLE_EQ(lower[0], std::max(0.5 / permX[0], 0.8 / permX[3]));
  EXPECT_DOUBLE_EQ(upper[1], std::min(5.0 / permX[1], 9.0 / permX[5]));
  EXPECT_DOUBLE_EQ(lower[2], 1e-8);  // the minimum lower bound replaces 0
  r.setControlNames("new");
  EXPECT_EQ(r.newControlNames, (std::vector<std::string>{"newPERM:0", "newPERM:1", "newPERM:2"}));

  configure(r, *problem, {"faults", true, ControlSpaceReduction::Faults});
  r.getReducedBounds(lower, upper);
  EXPECT_DOUBLE_EQ(lower[1], std::log(1e-6));
  EXPECT_DOUBLE_EQ(upper[1], std::log(1e6));

  std::vector<double> out;
  ControlSpaceReduction::applyLogScaleParameterization("forward", {1.0}, out);
  EXPECT_EQ(out, (std::vector<double>{0.0}));
  ControlSpaceReduction::applyLogScaleParameterization("backward", {0.0, 1.0}, out);
  EXPECT_EQ(out, (std::vector<double>{1.0, std::exp(1.0)}));

  // Crossed bounds name the reduced control (from 0).
  configure(r, *problem, {"ordup", false, ControlSpaceReduction::Ordup});
  problem->controls[1].upperBounds = {problem->controls[1].lowerBounds[0] * 0.5};
  KOVA_EXPECT_EXIT(r.getReducedBounds(lower, upper), 1, "new control #1 has bounds inconsistency");
  KOVA_EXPECT_EXIT(ControlSpaceReduction::applyLogScaleParameterization("Forward", {1.0}, out), 1,
                   "unknown method Forward for function applyLogScaleParameterization");
  r.chain = {7};
  std::vector<double> x = fullControls(*problem);
  KOVA_EXPECT_EXIT(r.mapForward(x), 1, "no existing type of mapping is defined");
}

// The set-up fixes the chain: the logarithm alone names its controls "log",
// PCA forces the logarithm, MPE refuses TRAN controls, and no switch leaves
// the reduction off.
TEST_F(PropertyReplayTest, ReductionSetupBuildsTheChainFromTheSwitches) {
  run(matchDeck(kPermeabilityGrid, kMatchCompletions), kControlPERM);
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  const std::vector<double> start = fullControls(*problem);
  ASSERT_EQ(OptimizationSettings::instance().maxIterations, 0);

  r.reset();
  r.setProblem(*problem);
  r.reductionActive = true;
  r.logScale = true;
  r.setup();
  EXPECT_EQ(r.chain, (std::vector<std::int32_t>{ControlSpaceReduction::LogScale}));
  ASSERT_EQ(r.newControlNames.size(), kSix);
  EXPECT_EQ(r.newControlNames[3], "log" + problem->controls[3].name);
  // Without iterations the controls pass through the reduced space once.
  const std::vector<double> after = fullControls(*problem);
  for (std::size_t i = 0; i < kSix; ++i) EXPECT_NEAR(after[i], start[i], 1e-14 * start[i]);

  configure(r, *problem, {"pca", false, ControlSpaceReduction::Pca});
  r.chain.clear();
  OptimizationSettings::instance().maxIterations = 5;
  r.setup();
  EXPECT_TRUE(r.logScale);
  EXPECT_EQ(r.chain, (std::vector<std::int32_t>{ControlSpaceReduction::LogScale, ControlSpaceReduction::Pca}));

  r.reset();
  r.setProblem(*problem);
  r.setup();
  EXPECT_TRUE(r.chain.empty());
  std::vector<double> unmapped;
  problem->getControls(unmapped, true);
  EXPECT_EQ(unmapped.size(), kSix);

  r.reductionActive = true;
  r.multiscale = true;
  OptimizationSettings::instance().controlKind = kControlTRAN;
  KOVA_EXPECT_EXIT(r.setup(), 1, "TRAN controls do not work with MPE as both <ControlSpaceReduction>");
}

// The MULTI_MODAL correction bends the basis towards the modes and rebuilds
// the projection as the least-squares inverse of the corrected basis; with a
// zero weight the basis already reproduces the controls and stays as it is.
TEST_F(PropertyReplayTest, MultiModalCorrectionRebuildsTheProjectionOfItsBasis) {
  run(matchDeck(kPermeabilityGrid, kMatchCompletions), kControlPERM);
  ControlSpaceReduction& r = ControlSpaceReduction::instance();
  Regularization& prior = Regularization::instance();
  for (const double weight : {0.0, 0.3}) {
    SCOPED_TRACE(weight);
    prior.reset();
    prior.modeCount = 2;
    prior.modeMeans = {-0.5, 0.6};
    prior.modeStds = {0.4, 0.5};
    prior.multiModalWeight = weight;
    configure(r, *problem, {"log + pca", true, ControlSpaceReduction::Pca});
    r.multiModalPcaUpdate = true;
    const std::vector<double> z = {0.4, -0.3};
    r.mapBackward(z.data());
    const std::vector<double> mean = r.pcaMean;
    std::vector<double> g = {0.7, -1.9, 2.3, 0.4, -0.6, 1.5};
    std::vector<double> out(2);
    r.mapGradient(g, out.data());
    EXPECT_EQ(r.pcaBasisOriginal, kBasis);
    EXPECT_EQ(r.pcaMeanOriginal, mean);
    const std::vector<double> corrected = r.pcaBasis;
    for (std::size_t a = 0; a < 2; ++a)
      for (std::size_t b = 0; b < 2; ++b) {
        double product = 0.0;
        for (std::size_t i = 0; i < kSix; ++i) product += r.pcaProjection[a + 2 * i] * r.pcaBasis[i + kSix * b];
        EXPECT_NEAR(product, a == b ? 1.0 : 0.0, 1e-12);
        for (std::size_t i = 0; i < kSix; ++i)
          EXPECT_EQ(r.pcaBasisTransposed[b + 2 * i], r.pcaBasis[i + kSix * b]);
      }
    double moved = 0.0;
    for (std::size_t i = 0; i < corrected.size(); ++i) moved = std::max(moved, std::abs(corrected[i] - kBasis[i]));
    if (weight == 0.0)
      EXPECT_LT(moved, 1e-15);
    else
      EXPECT_GT(moved, 1e-3);
    // Every call starts from the original basis.
    r.mapGradient(g = {0.7, -1.9, 2.3, 0.4, -0.6, 1.5}, out.data());
    EXPECT_EQ(r.pcaBasisOriginal, kBasis);
  }
  prior.reset();
}

// A history match in a reduced space: the adjoint gradient mapped to the
// reduced controls equals central differences taken in the reduced space.
TEST_F(PropertyReplayTest, ReducedSpaceAdjointGradientEqualsReducedDifferences) {
  for (const ReductionCase& c : {ReductionCase{"log alone", true, -1},
                                 ReductionCase{"log + ordup", true, ControlSpaceReduction::Ordup},
                                 ReductionCase{"ordup", false, ControlSpaceReduction::Ordup}}) {
    SCOPED_TRACE(c.name);
    run(matchDeck(kPermeabilityGrid, kMatchCompletions), kControlPERM, true);
    ControlSpaceReduction& r = ControlSpaceReduction::instance();
    configure(r, *problem, c);
    std::vector<double> z;
    problem->getControls(z, true);
    const std::size_t size = z.size();
    ASSERT_EQ(size, c.kind == ControlSpaceReduction::Ordup ? 3u : kSix);
    problem->setControls(z);
    ASSERT_EQ(problem->simulate(), 1);
    std::vector<double> adjoint;
    std::vector<double> differences;
    adjointAndDifferences(adjoint, differences);
    ASSERT_GE(adjoint.size(), size);
    ASSERT_GE(differences.size(), size);
    double scale = 0.0;
    for (std::size_t i = 0; i < size; ++i) scale = std::max(scale, std::abs(differences[i]));
    ASSERT_GT(scale, 0.0);
    for (std::size_t i = 0; i < size; ++i)
      EXPECT_LT(std::abs(adjoint[i] - differences[i]), 1e-4 * scale)
          << i << ": adjoint " << adjoint[i] << ", differences " << differences[i];
  }
}

}  // namespace
}  // namespace kova
