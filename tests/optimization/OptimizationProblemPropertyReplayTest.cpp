// Replaying stored steps with history-matching property controls: a cell's
// permeability value (PERM) or a connection's transmissibility multiplier
// (TRAN) seeded after the block's unknowns gives residual derivatives equal
// to central differences of the residual in the control; the derived
// transmissibilities and gravity terms are back to the step's values after a
// perturbation; cleared seeds leave no derivative anywhere.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/ProcessRunObjects.hpp"
#include "support/RunStateReset.hpp"

namespace kova {
namespace {

// The schedule of both decks: I1 injects water into the lower layer's first
// cell on a rate (30, then 45; BHP limit 400), P1 produces from the upper
// layer's last cell on BHP (80, then 70); report steps of 0.5 and 3 days,
// then 10 days.
constexpr const char* kSchedule = R"(DENSITY
800 1000 1 /
SWOF
0.2 0 1 0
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
WELSPECS
I1 IG 1 1 1000 /
P1 PG 3 1 1000 /
/
COMPDAT
I1 1 1 2 2 OPEN 1* %WI1% /
P1 3 1 1 1 OPEN 1* %WI2% /
/
WELLSTRE
I1 1 0 /
/
WCONINJE
I1 WATER OPEN RATE 30 * 400 /
/
WCONPROD
P1 OPEN BHP * * * * * 80 /
/
TSTEP
0.5 3 /
COMPDAT
I1 1 1 2 2 OPEN 1* %WI1% /
P1 3 1 1 1 OPEN 1* %WI2% /
/
WCONINJE
I1 WATER OPEN RATE 45 * 400 /
/
WCONPROD
P1 OPEN BHP * * * * * 70 /
/
TSTEP
10 /
END
)";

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
1004 1005.5 1004.75 1013 1015.5 1016 /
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
1004 1005.5 1004.75 1013 1015.5 1016 /
TRANX
35 42 1 28 51 1 /
MULTX
1.5 0.75 1 1.2 0.9 1 /
TRANZ
12 17 9 1 1 1 /
ROCK
150 2e-5 /
)";

std::string deckOf(const char* grid, const std::string& wi1, const std::string& wi2) {
  std::string text = std::string(grid) + kSchedule;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"%WI1%", wi1}, {"%WI2%", wi2}})
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), value);
  return text;
}

class PropertyReplayTest : public ::testing::Test {
 protected:
  void TearDown() override {
    problem.reset();
    simulator.reset();
    OptimizationSettings::instance().reset();
    ControlSpaceReduction::instance().reset();
    test::resetRunState();
  }

  // Reads the deck, sets up one history-matching control of `kind` per cell
  // or connection, and runs it forward with one record per time step.
  void run(const std::string& deck, std::int32_t kind) {
    test::resetRunState();
    OptimizationSettings::instance().reset();
    Logger::instance().setConsoleVerbosity(0);
    Logger::instance().setFileVerbosity(0);
    SimulationData& d = SimulationData::instance();
    Keywords reader(Keywords::DeckText{deck, "property_replay.txt"}, d);
    reader.parse();
    ModelAssembly(d).setup();
    d.solverControl.nonlinear.eps_RHS = 1e-9;
    for (auto& region : d.inputRegions) region->solverControl.nonlinear.eps_RHS = 1e-9;
    OptimizationSettings& s = OptimizationSettings::instance();
    s.optimizationType = 2;
    s.controlTypes = {kind};
    s.controlWells = {"*"};
    s.controlFirstIndex = {-1};
    s.controlLastIndex = {-1};
    s.controlLowerBounds = {0.0};
    s.controlUpperBounds = {100.0};
    s.controlFirstSteps = {0};
    s.controlLastSteps = {kLastControlStep};
    simulator = std::make_unique<Simulator>(test::processRunObjects());
    test::checkMassBalance(*simulator);
    problem = std::make_unique<OptimizationProblem>(*simulator, d);
    Logger::instance().setBaseName(folder.file("PROPERTY"));
    s.varsFileName = Logger::instance().baseName() + ".vars.h5";
    ASSERT_EQ(problem->simulate(), 1);
    n = problem->numTimeSteps;
    ASSERT_GE(n, 3);
    ASSERT_EQ(problem->timeStepControlSteps.back(), 1);
    block = &problem->flowBlock();
  }

  static std::vector<double> values(const tanglo::ADVector& r) {
    std::vector<double> out(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) out[i] = r[i].value();
    return out;
  }
  // Largest derivative of any residual row with respect to a variable at or
  // past `first` (the controls' numbers).
  static double largestControlDerivative(const tanglo::ADVector& r, std::uint64_t first) {
    double largest = 0.0;
    for (std::size_t i = 0; i < r.size(); ++i)
      for (const tanglo::DerivativeEntry& e : r[i].gradient())
        for (std::uint64_t s = 0; s < 4; ++s)
          if (4 * e.block + s >= first) largest = std::max(largest, std::abs(e.slots.p_data[s]));
    return largest;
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
    const std::vector<double> base = values(replayed);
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
      const std::vector<double> plus = values(block->newton().residual());
      EXPECT_EQ(connectionTerms(variable), terms);
      const double down = problem->perturbControl(static_cast<std::int32_t>(c), -eps);
      const std::vector<double> minus = values(block->newton().residual());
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
    EXPECT_EQ(values(block->linearize(simulator->clock().dt)), base);
    problem->clearControlSeeds();
    for (const OptimizationControl& control : problem->controls) {
      EXPECT_EQ(control.seedTarget, nullptr);
      EXPECT_EQ(control.adIndex, -1);
    }
    const tanglo::ADVector& cleared = block->linearize(simulator->clock().dt);
    EXPECT_EQ(largestControlDerivative(cleared, first), 0.0);
    EXPECT_EQ(values(cleared), base);
    for (const InputConnection& c : SimulationData::instance().grid.conns) {
      EXPECT_TRUE(c.coefficients[0].isConstant() && c.coefficients[1].isConstant() && c.multiplier.isConstant());
    }
    for (const tanglo::ADScalar& g : block->reservoir().gravityTerms()) EXPECT_TRUE(g.isConstant());
  }

  test::ScratchFolder folder;
  std::unique_ptr<Simulator> simulator;
  std::unique_ptr<OptimizationProblem> problem;
  FlowTransportBlock* block = nullptr;
  std::int32_t n = 0;
};

// One PERM control per cell (six), each the factor of its cell's PERMX,
// PERMY and PERMZ: derived again, the transmissibilities are the set-up's;
// seeded, they carry the derivatives into the x and z fluxes, the gravity
// terms and the perforated cells' well inflow.
TEST_F(PropertyReplayTest, PermeabilityValueDerivativesEqualCentralDifferences) {
  run(deckOf(kPermeabilityGrid, "1*", "1*"), kControlPERM);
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
  run(deckOf(kTransmissibilityGrid, "40", "25"), kControlTRAN);
  ASSERT_EQ(problem->controls.size(), 7u);
  EXPECT_EQ(problem->controls[0].values, std::vector<double>{1.5});
  EXPECT_EQ(problem->controls[1].values, std::vector<double>{0.75});
  for (const std::int32_t k : {n - 1, 0}) expectDerivativesEqualCentralDifferences(k);
  // A deck without cell sizes and permeabilities has no permeability values
  // to derive transmissibilities from.
  KOVA_EXPECT_EXIT(problem->updateTransmissibility(), 1, "Error: There is no data to update transmissibility field!");
}

}  // namespace
}  // namespace kova
