// CFL numbers on hand data, the step limit by the CFL quantile, implicit level
// assignment with and without extended layers, and the settings' clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "input/SolverControl.hpp"
#include "reservoir/ReservoirFixture.hpp"
#include "simulator/AIMController.hpp"
#include "support/DeathTest.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tables/PhaseStatusTable.hpp"
#include "tanglo/ADLevelSet.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Columns of the property row.
constexpr std::int32_t kMob = 1, kSat = 4, kPv = 7, kMoles = 8, kWidth = 10;
constexpr std::int32_t kCells = 5;

// value + d0 * (variable v0) + d1 * (variable v1).
ADScalar linear(double value, std::uint64_t v0, double d0, std::uint64_t v1, double d1) {
  const ADScalar s0(0.0, v0), s1(0.0, v1);
  ADScalar r = s0 * d0 + s1 * d1;
  r += value;
  return r;
}

// Three phases, two components, four unknowns per cell; saturations 0 and 1
// are the variables 1 and 2 of every status. Statuses: 0 {0}, 1 {0, 1},
// 2 {0, 1, 2}, 3 {1, 2}.
struct AimFixture {
  CellPropertyLayout layout;
  PhaseStatusTable phases;
  StatisticsCounters stats;
  tanglo::ADLevelSet unknowns;
  tanglo::StateSnapshot old;
  SolverControl control;
  std::vector<InputConnection> chain;

  AimFixture() {
    layout.numComponents = 2;
    layout.numPhases = 3;
    layout.unknownsPerCell = 4;
    layout.propertyCount = kWidth;
    layout.MOBILITY = kMob;
    layout.SAT = kSat;
    layout.PV = kPv;
    layout.COMP_MOLES = kMoles;
    phases.phasesOfStatus = {{0}, {0, 1}, {0, 1, 2}, {1, 2}};
    std::vector<int> table(4 * kWidth, -1);
    for (int s = 0; s < 4; ++s) {
      table[static_cast<std::size_t>(s * kWidth + kSat)] = 1;
      table[static_cast<std::size_t>(s * kWidth + kSat + 1)] = 2;
    }
    tanglo::ADLevel level;
    level.record.init(kCells, 4, kWidth, table.data());
    level.allocate(kCells, kWidth);
    unknowns.levels.push_back(std::move(level));
    for (std::size_t c = 0; c < kCells; ++c) unknowns.levels[0].firstVariable[c] = 10 * c + 3;
    for (std::int32_t c = 0; c + 1 < kCells; ++c) {
      InputConnection conn;
      conn.ncells = 2;
      conn.cells = {c, c + 1};
      chain.push_back(conn);
    }
    control.model.fluidType = FluidType::BlackOil;
  }
  std::uint64_t column(std::size_t c, int sat) const { return 10 * c + 3 + 1 + static_cast<std::uint64_t>(sat); }
  ADScalar& prop(std::size_t c, std::int32_t k) { return unknowns.levels[0].value(c, static_cast<std::size_t>(k)); }
  std::unique_ptr<AIMController> make(std::span<const std::int32_t> wells = {}) {
    auto aim = std::make_unique<AIMController>(AIMInputs{unknowns, old, phases, layout, stats}, control);
    aim->initialize(kCells, wells, chain);
    return aim;
  }
  // Per cell the hand data of the CFL test (phase throughput in and out).
  void fillCells(AIMController& aim) {
    const std::int32_t W = aim.throughputValuesPerCell();
    ASSERT_EQ(W, 10);
    std::span<double> q = aim.throughput();
    const auto Qin = [&](std::size_t c, int p) -> double& { return q[c * 10 + 2 + static_cast<std::size_t>(p)]; };
    const auto Qout = [&](std::size_t c, int p) -> double& { return q[c * 10 + 7 + static_cast<std::size_t>(p)]; };
    auto& status = unknowns.levels[0].statuses;
    // Cell 0: one phase; in 8 / 4, out 12 / 4.
    status[0] = 0;
    prop(0, kMob) = 2.0;
    prop(0, kPv) = 4.0;
    Qin(0, 0) = 8.0;
    Qout(0, 0) = 12.0;
    // Cell 1: two phases, a = 0.75, b = 0.0625.
    status[1] = 1;
    prop(1, kMob) = linear(1.0, column(1, 0), 2.0, column(1, 1), 7.0);
    prop(1, kMob + 1) = linear(3.0, column(1, 0), -1.5, column(1, 1), 5.0);
    prop(1, kPv) = 2.0;
    Qin(1, 0) = 4.0;
    Qin(1, 1) = 8.0;
    Qout(1, 0) = 2.0;
    Qout(1, 1) = 16.0;
    // Cell 2: three phases (see the expected value below), inflow only.
    status[2] = 2;
    prop(2, kMob) = linear(1.0, column(2, 0), 2.0, column(2, 1), 0.0);
    prop(2, kMob + 1) = linear(2.0, column(2, 0), 0.0, column(2, 1), 3.0);
    prop(2, kMob + 2) = linear(1.0, column(2, 0), -1.0, column(2, 1), -1.0);
    prop(2, kPv) = 1.0;
    Qin(2, 0) = 4.0;
    Qin(2, 1) = 2.0;
    Qin(2, 2) = 2.0;
    // Cell 3: the second phase is immobile: one mobile phase.
    status[3] = 1;
    prop(3, kMob) = 1.0;
    prop(3, kMob + 1) = 1e-13;
    prop(3, kPv) = 3.0;
    Qin(3, 0) = 3.0;
    Qin(3, 1) = 300.0;
    // Cell 4: nothing flows.
    status[4] = 3;
    prop(4, kPv) = 1.0;
  }
};

// Largest eigenvalue of A = [[4.5, -0.5], [-3, 1]] for cell 2.
const double kThreePhaseCfl = 0.5 * (5.5 + std::sqrt(5.5 * 5.5 - 4.0 * 3.0));

TEST(AIMControllerTest, CellCflOfOneTwoAndThreeMobilePhases) {
  struct Case {
    BoundaryFlow flow;
    double expected[kCells];
  };
  const Case cases[] = {
      {BoundaryFlow::MaxFlow, {3.0, 3.5, kThreePhaseCfl, 1.0, 0.0}},
      {BoundaryFlow::Inflow, {2.0, 3.5, kThreePhaseCfl, 1.0, 0.0}},
      {BoundaryFlow::Outflow, {3.0, 2.5, 0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    AimFixture f;
    f.control.implicit.boundaryFlow = c.flow;
    auto aim = f.make();
    EXPECT_TRUE(aim->phaseCFL);
    EXPECT_FALSE(aim->componentCFL);
    f.fillCells(*aim);
    aim->updateCFL();
    for (std::size_t i = 0; i < kCells; ++i) EXPECT_NEAR(aim->cfl()[i], c.expected[i], 1e-12) << i;
    EXPECT_NEAR(aim->maxCFL, *std::max_element(c.expected, c.expected + kCells), 1e-12);
  }
}

TEST(AIMControllerTest, ComponentCflDividesByTheComponentAmount) {
  AimFixture f;
  f.control.model.fluidType = FluidType::Compositional;
  f.control.implicit.IMPVARS = 2;  // AIM above level 1: no phase CFL
  f.control.implicit.implicitScheme = ImplicitScheme::Aim;
  auto aim = f.make();
  EXPECT_TRUE(aim->componentCFL);
  EXPECT_FALSE(aim->phaseCFL);
  std::span<double> q = aim->throughput();
  q[0] = 5.0;   // cell 0 component 0 in
  q[5] = 7.0;   // out
  q[1] = 50.0;  // component 1 with no amount
  f.prop(0, kMoles) = 2.0;
  f.prop(0, kMoles + 1) = 1e-4;
  aim->updateCFL();
  EXPECT_DOUBLE_EQ(aim->cfl()[0], 3.5);
  EXPECT_DOUBLE_EQ(q[0], 3.5);
  EXPECT_DOUBLE_EQ(q[1], 0.0);
}

TEST(AIMControllerTest, StepFactorFromTheCflQuantileAndTheLargestCfl) {
  struct Case {
    ImplicitScheme scheme;
    double fimPortion;
    double factor;
  };
  // Well cell 4 is marked 10000 after the largest CFL was taken.
  const double sorted[] = {1.0, 3.0, 3.5, kThreePhaseCfl, 10000.0};
  const Case cases[] = {
      {ImplicitScheme::Aim, 0.4, 1.5 / sorted[2]},  // index floor(0.6 * 5) - 1 = 2
      {ImplicitScheme::Aim, 1.0, 2.0},              // no quantile: unchanged
      {ImplicitScheme::Faim, 0.75, 1.5 / sorted[0]},  // index floor(1.25) - 1 = 0
      {ImplicitScheme::Impes, 0.4, 1.5 / kThreePhaseCfl},
      {ImplicitScheme::Fim, 0.4, 2.0},
  };
  for (const Case& c : cases) {
    AimFixture f;
    f.control.implicit.implicitScheme = c.scheme;
    f.control.implicit.FIM_PORTION = c.fimPortion;
    f.control.implicit.CFL_LIMIT_MIN = 1.5;
    f.control.implicit.CFL_LIMIT_INC = 0.5;
    f.control.implicit.CFL_LIMIT_MAX = 2.5;
    const std::int32_t wells[] = {4};
    auto aim = f.make(wells);
    EXPECT_DOUBLE_EQ(aim->cflLimit, 1.0);
    f.fillCells(*aim);
    aim->updateCFL();
    EXPECT_DOUBLE_EQ(aim->cflLimit, 1.5);
    EXPECT_NEAR(aim->maxCFL, kThreePhaseCfl, 1e-12);
    double factor = 2.0;
    aim->timeStepFactor(4.0, factor);
    EXPECT_NEAR(factor, c.factor, 1e-12) << static_cast<int>(c.scheme) << " " << c.fimPortion;
    EXPECT_DOUBLE_EQ(aim->cflThreshold, 6.0);
  }
}

TEST(AIMControllerTest, AimLevelsWithAndWithoutAnExtendedLayer) {
  struct Case {
    std::int32_t layers;
    double dt;  // threshold 1.5 x 4 / dt
    std::int32_t levels[kCells];
    std::int32_t implicitCells;
  };
  const Case cases[] = {
      {0, 2.0, {2, 4, 4, 2, 2}, 2},  // threshold 3: cell 0 sits on it, not above
      {0, 1.5, {2, 2, 4, 2, 2}, 1},  // threshold 4
      {1, 1.5, {2, 4, 4, 4, 2}, 3},  // the neighbours of cell 2, not theirs
      {2, 1.5, {4, 4, 4, 4, 4}, 5},
  };
  for (const Case& c : cases) {
    AimFixture f;
    f.control.implicit.implicitScheme = ImplicitScheme::Aim;
    f.control.implicit.IMPVARS = 2;
    f.control.implicit.EXTENDED_IMP = c.layers;
    f.control.implicit.CFL_LIMIT_MIN = 1.5;
    auto aim = f.make();
    f.fillCells(*aim);
    aim->updateCFL();
    double factor = 1.0;
    aim->timeStepFactor(4.0, factor);
    EXPECT_FALSE(aim->assignImplicitLevels(c.dt));  // no step completed yet
    f.stats.stepsPerformed = 1;
    aim->cflThreshold = 6.0;
    EXPECT_TRUE(aim->assignImplicitLevels(c.dt));
    for (std::size_t i = 0; i < kCells; ++i) EXPECT_EQ(aim->levels()[i], c.levels[i]) << c.layers << " " << i;
    EXPECT_EQ(aim->implicitCells, c.implicitCells);
    EXPECT_EQ(aim->implicitVariables, 4 * c.implicitCells + 2 * (kCells - c.implicitCells));
    EXPECT_EQ(aim->levelUpdates, 1);
    EXPECT_EQ(aim->maxImplicitCells, c.implicitCells);
  }
}

TEST(AIMControllerTest, StartLevelClampsAndFixedLevels) {
  struct Case {
    ImplicitScheme scheme;
    std::int32_t impvars;
    std::int32_t level;
    std::int32_t implicitCells;
  };
  const Case cases[] = {
      {ImplicitScheme::Impes, 0, 1, 0},
      {ImplicitScheme::Impes, 9, 3, 0},
      {ImplicitScheme::Impes, 2, 2, 0},
      {ImplicitScheme::Fim, 2, 4, kCells},
  };
  for (const Case& c : cases) {
    AimFixture f;
    f.control.implicit.implicitScheme = c.scheme;
    f.control.implicit.IMPVARS = c.impvars;
    auto aim = f.make();
    for (const std::int32_t level : aim->levels()) EXPECT_EQ(level, c.level);
    EXPECT_EQ(aim->implicitCells, c.implicitCells);
    EXPECT_EQ(aim->implicitVariables, c.level * kCells);
    f.stats.stepsPerformed = 3;
    EXPECT_FALSE(aim->assignImplicitLevels(1.0));  // fixed levels are never reassigned
    EXPECT_EQ(aim->levelUpdates, 1);
    EXPECT_EQ(aim->sumImplicitVariables, c.level * kCells);
  }
  // A region without IMPLICIT keeps the scheme in use.
  AimFixture f;
  f.control.implicit.implicitScheme = ImplicitScheme::Impes;
  auto aim = f.make();
  f.control.implicit.implicitScheme = ImplicitScheme::KeepCurrent;
  aim->readSettings(f.control);
  EXPECT_TRUE(aim->impes);
}

TEST(AIMControllerTest, FaimLevelsPerComponent) {
  AimFixture f;
  f.control.model.fluidType = FluidType::Compositional;
  f.control.implicit.implicitScheme = ImplicitScheme::Faim;
  f.control.implicit.IMPVARS = 3;
  const std::int32_t wells[] = {4};
  auto aim = f.make(wells);
  f.fillCells(*aim);
  std::span<double> q = aim->throughput();
  for (std::size_t c = 0; c < kCells; ++c) f.prop(c, kMoles + 1) = 1.0;
  q[1 * 10 + 1] = 10.0;  // cell 1: component 1 CFL 10 > threshold
  aim->updateCFL();
  f.stats.stepsPerformed = 1;
  aim->cflThreshold = 3.2;
  EXPECT_TRUE(aim->assignImplicitLevels(1.0));
  // Cell 0 (3.0) and cell 3 (1.0) at or below the threshold: level 1. Cell 1:
  // np = 3, component 1 above the threshold: 4 > IMPVARS, implicit. Cell 2:
  // level np, no component above. Cell 4: well cell.
  const std::int32_t expected[] = {1, 4, 3, 1, 4};
  for (std::size_t i = 0; i < kCells; ++i) EXPECT_EQ(aim->levels()[i], expected[i]) << i;
  EXPECT_EQ(aim->implicitCells, 2);
  for (const std::uint8_t flag : aim->componentFlags()) EXPECT_EQ(flag, 0);
}

TEST(AIMControllerTest, StatisticsLinesDivideByOneWithoutLevelUpdates) {
  AimFixture f;
  auto aim = f.make();
  const auto printed = [&aim] {
    testing::internal::CaptureStdout();
    aim->printStatistics();
    return testing::internal::GetCapturedStdout();
  };
  EXPECT_EQ(printed(),
            " Average implicit cells     =      0.0 [0.0%]\n"
            " Maximum implicit cells     =        0 [0.0%]\n"
            " Average implicit variables =      0.0 [0.0%]\n"
            " Maximum implicit variables =        0 [0.0%]\n");
  f.stats.stepsPerformed = 1;
  aim->assignImplicitLevels(1.0);
  aim->assignImplicitLevels(1.0);
  EXPECT_EQ(printed(),
            " Average implicit cells     =      5.0 [100.0%]\n"
            " Maximum implicit cells     =        5 [100.0%]\n"
            " Average implicit variables =     20.0 [100.0%]\n"
            " Maximum implicit variables =       20 [100.0%]\n");
}

// Throughput from the reservoir block of a water-filled line: what cell 0
// sends out across its only connection is what cell 1 receives, so the CFL
// numbers (one mobile phase: the larger of in and out over the pore volume)
// tie the cells together.
TEST(AIMControllerTest, SinglePhaseCflFromTheReservoirThroughput) {
  test::ReservoirFixture f(test::line(3), {1.0, 1.0, 1.0}, {230.0, 220.0, 212.0});
  f.build();
  SolverControl control;
  control.model.fluidType = FluidType::BlackOil;
  AIMController aim({f.unknowns, f.stepStart, f.fluidData.phaseStatus, f.layout(), f.fluidData.statistics},
                    control);
  aim.initialize(3, {}, f.grid().conns);
  ASSERT_EQ(aim.throughputValuesPerCell(), 8);
  f.block->computeThroughput(aim.throughput(), aim.throughputValuesPerCell(), 2.0);
  aim.updateCFL();
  const auto pv = [&f](std::int32_t c) { return f.value(c, f.layout().PV); };
  const std::span<const double> q = aim.throughput();
  const double out0 = q[2 * 2 + 2 + 0], in1 = q[8 + 2 + 0], out1 = q[8 + 6 + 0], in2 = q[16 + 2 + 0];
  ASSERT_GT(out0, 0.0);
  EXPECT_NEAR(out0, in1, 1e-12 * out0);
  EXPECT_NEAR(out1, in2, 1e-12 * out1);
  EXPECT_EQ(q[2], 0.0);  // nothing flows into cell 0
  EXPECT_NEAR(aim.cfl()[0], out0 / pv(0), 1e-12 * aim.cfl()[0]);
  EXPECT_NEAR(aim.cfl()[1], std::max(in1, out1) / pv(1), 1e-12 * aim.cfl()[1]);
  EXPECT_NEAR(aim.cfl()[2], in2 / pv(2), 1e-12 * aim.cfl()[2]);
}

TEST(AIMControllerDeathTest, BaseControllerRefusesCellsBelowFullLevel) {
  AimFixture f;
  f.control.implicit.implicitScheme = ImplicitScheme::Impes;
  auto aim = f.make();
  KOVA_EXPECT_EXIT(aim->adaptCells(), 255,
                   "AIM is not supported for current nonlinear formulation");
}

}  // namespace
}  // namespace kova
