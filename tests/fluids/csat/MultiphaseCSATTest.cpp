// Multiphase tabulation: simplex fractions, the miss counter and table
// additions, the multi-resolution status grid and the counters of the
// lookup cases, on the three-phase fluid with closed-form tie-triangles.
#include "fluids/csat/MultiphaseCSAT.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "common/TestHelpers.hpp"
#include "fluids/csat/ThreePhaseTestFluid.hpp"
#include "fluids/csat/TieSimplexBuilder.hpp"
#include "support/DeathTest.hpp"

namespace kova::test {
namespace {

using tanglo::ADScalar;

const std::vector<double> kFeed = {0.407, 0.147, 0.446};
constexpr std::int32_t kThreePhases = 6;  // water, gas and oil present

// Three phases, 20 and 60 bar at 300 K.
CsatSettings threePhaseSettings(std::int32_t levels, std::int32_t samples) {
  CsatSettings s;
  s.np = 3;
  s.nc = 3;
  s.nPressures = 2;
  s.pMin = 20.0;
  s.pMax = 60.0;
  s.nTemperatures = 1;
  s.tMin = 300.0;
  s.tMax = 300.0;
  s.tolDist = 0.02;
  s.nSamples = samples;
  s.nLevels = levels;
  return s;
}

class MultiphaseCSATTest : public ::testing::Test {
 protected:
  CsatSettings settings(std::int32_t levels, std::int32_t samples = 15) const {
    return threePhaseSettings(levels, samples);
  }
  std::unique_ptr<MultiphaseCSAT> make(std::int32_t levels) {
    return std::make_unique<MultiphaseCSAT>(3, 3, settings(levels), run, nullptr, &fluid);
  }
  // The centroid of the tie-triangle at p: well inside, where the status
  // grid's cells are all three-phase.
  std::vector<double> centroid(double p) const {
    std::vector<double> x(9), z(3);
    EXPECT_TRUE(fluid.triangle(p, 300.0, x));
    for (int i = 0; i < 3; ++i) z[i] = (x[i] + x[3 + i] + x[6 + i]) / 3.0;
    return z;
  }
  bool lookup(MultiphaseCSAT& csat, double p, const std::vector<double>& z, std::int32_t& status) {
    std::vector<ADScalar> values(z.begin(), z.end());
    return csat.CSATInterpolation(ADScalar(p), ADScalar(300.0), values, status);
  }

  StatisticsCounters statistics;
  ThreePhaseTestFluid fluid;
  CsatRunContext run{statistics, 1e-6, 1e-10, 1, 2, 0, 6};
};

TEST_F(MultiphaseCSATTest, LevelsAreOdd) {
  const struct {
    std::int32_t given, used;
  } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {2, 3}, {4, 5}, {5, 5}};
  for (const auto& c : cases) EXPECT_EQ(make(c.given)->levels(), c.used) << c.given;
}

TEST_F(MultiphaseCSATTest, SimplexFractionsAreExactInsideATriangle) {
  auto csat = make(0);
  std::vector<double> x(9);
  ASSERT_TRUE(fluid.triangle(40.0, 300.0, x));
  // 0.2 water + 0.3 gas + 0.5 oil; fractions (nu_o, nu_g, nu_w).
  std::vector<double> z(3), fractions(3);
  for (int i = 0; i < 3; ++i) z[i] = 0.2 * x[i] + 0.3 * x[3 + i] + 0.5 * x[6 + i];
  double residual = 1.0;
  csat->simplexFractions(z, x, fractions, residual);
  EXPECT_NEAR(fractions[0], 0.5, 1e-12);
  EXPECT_NEAR(fractions[1], 0.3, 1e-12);
  EXPECT_NEAR(fractions[2], 0.2, 1e-12);
  EXPECT_LT(residual, 1e-24);
  // A collapsed triangle places nothing.
  std::vector<double> flat = {0.2, 0.3, 0.5, 0.2, 0.3, 0.5, 0.1, 0.1, 0.8};
  csat->simplexFractions(z, flat, fractions, residual);
  EXPECT_TRUE(std::isnan(fractions[0]));
  EXPECT_FALSE(residual < 1.0);
}

TEST_F(MultiphaseCSATTest, FirstMissBuildsATableThatAnswersLaterLookups) {
  auto csat = make(0);
  std::int32_t status = -5;
  const std::string log =
      captureConsoleAt(3, [&] { EXPECT_TRUE(lookup(*csat, 40.0, centroid(40.0), status)); });
  EXPECT_NE(log.find("CSAT: Distance to simplex 1000"), std::string::npos);
  EXPECT_NE(log.find("CSAT: Adding new simplex\n"), std::string::npos);
  EXPECT_NE(log.find("CSAT done"), std::string::npos);
  EXPECT_EQ(status, kThreePhases);
  EXPECT_EQ(statistics.csatTieSimplexes, 1);
  EXPECT_EQ(statistics.csatComputedPhaseStatuses, 0);
  EXPECT_EQ(csat->missCounter(), 0);
  // Answered from the table now, and counted.
  status = -5;
  EXPECT_TRUE(lookup(*csat, 30.0, centroid(30.0), status));
  EXPECT_EQ(status, kThreePhases);
  EXPECT_EQ(statistics.csatComputedPhaseStatuses, 1);
  EXPECT_EQ(statistics.csatTieSimplexes, 1);
}

TEST_F(MultiphaseCSATTest, LookupCasesAndTheirCounters) {
  auto csat = make(0);
  std::int32_t status = -5;
  const std::vector<double> inside = centroid(40.0);
  ASSERT_TRUE(lookup(*csat, 40.0, inside, status));
  TieLineTable& table = csat->builder().table(0);
  // The status of a composition from the exact tie-triangle at 40 bar.
  std::vector<double> exact(9);
  ASSERT_TRUE(fluid.triangle(40.0, 300.0, exact));
  const std::vector<double> trace = {1e-4, 0.3, 0.6999};
  const std::int32_t traceStatus = csat->builder().phaseStatusNear(40.0, 300.0, trace.data(), exact.data());
  ASSERT_GE(traceStatus, 0);
  ASSERT_NE(traceStatus, kThreePhases);
  const struct {
    const char* name;
    double p;
    std::vector<double> z;
    bool found;
    std::int32_t status, outOfBounds, preciseChecks;
  } cases[] = {
      // Fractions outside the status grid at every level: one out of bounds
      // at the first node, then no answer.
      {"outside the grid", 40.0, {1.3, -0.15, -0.15}, false, -1, 1, 1},
      // A trace of water: the cells at both nodes have corners on the grid's
      // border, where the water vanishes; those corners get their status
      // too, and the lookup answers.
      {"a cell on the grid's border", 40.0, trace, true, traceStatus, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int32_t out0 = statistics.csatOutOfBounds, precise0 = statistics.csatPreciseChecks;
    status = -5;
    EXPECT_EQ(lookup(*csat, c.p, c.z, status), c.found);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(statistics.csatOutOfBounds - out0, c.outOfBounds);
    EXPECT_EQ(statistics.csatPreciseChecks - precise0, c.preciseChecks);
  }
  // Valid but different statuses at the two pressure nodes: one diff amg.
  // PT and one precise check.
  ASSERT_TRUE(table.boundsDefined(1, 0));
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 15; ++j) table.statusMap(1, 0)[i + 15 * j] = 2;
  const std::int32_t pt0 = statistics.diffAmgPoints, precise0 = statistics.csatPreciseChecks;
  EXPECT_FALSE(lookup(*csat, 40.0, inside, status));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(statistics.diffAmgPoints - pt0, 1);
  EXPECT_EQ(statistics.csatPreciseChecks - precise0, 1);
  // Two equal node tie-simplexes make the match degenerate.
  const auto below = table.composition(0, 0);
  std::copy(below.begin(), below.end(), table.composition(1, 0).begin());
  const std::int32_t computed0 = statistics.csatComputedPhaseStatuses;
  EXPECT_FALSE(lookup(*csat, 40.0, inside, status));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(statistics.csatComputedPhaseStatuses, computed0);
  EXPECT_EQ(statistics.csatPreciseChecks - precise0, 2);
}

TEST_F(MultiphaseCSATTest, CoarseCellsAnswerFirst) {
  // Inside the triangle every sample is three-phase: the coarsest cell
  // (step 3) already agrees, so only samples on the coarse grid are computed.
  auto coarse = make(3);
  std::int32_t status = -5;
  ASSERT_TRUE(lookup(*coarse, 40.0, centroid(40.0), status));
  EXPECT_EQ(status, kThreePhases);
  TieLineTable& table = coarse->builder().table(0);
  int computed = 0;
  for (const auto& [key, s] : table.statusMap(0, 0)) {
    if (s < 0) continue;  // degenerate samples are pre-filled with -1
    ++computed;
    EXPECT_EQ(key % 15 % 3, 0) << key;
    EXPECT_EQ(key / 15 % 3, 0) << key;
  }
  EXPECT_EQ(computed, 4);
}

TEST_F(MultiphaseCSATTest, FineCellsAnswerWhereTheCoarseCellDisagrees) {
  // The coarse cell of the centroid answers first (its four corners are on
  // the grid of step 3); with one of those corners changed to another valid
  // status the search descends to finer cells, which answer three-phase
  // from corners off the coarse grid.
  auto csat = make(3);
  std::int32_t status = -5;
  const std::vector<double> z = centroid(40.0);
  ASSERT_TRUE(lookup(*csat, 40.0, z, status));
  IntMap& map = csat->builder().table(0).statusMap(0, 0);
  std::int32_t coarseKey = -1;
  for (const auto& [key, s] : map)
    if (s == kThreePhases) coarseKey = key;
  ASSERT_GE(coarseKey, 0);
  ASSERT_EQ(coarseKey % 15 % 3, 0);
  ASSERT_EQ(coarseKey / 15 % 3, 0);
  map[coarseKey] = 2;
  const std::int32_t computed0 = statistics.csatComputedPhaseStatuses;
  status = -5;
  ASSERT_TRUE(lookup(*csat, 40.0, z, status));
  EXPECT_EQ(status, kThreePhases);
  EXPECT_EQ(statistics.csatComputedPhaseStatuses, computed0 + 1);
  int fine = 0;
  for (const auto& [key, s] : map)
    if (s == kThreePhases && (key % 15 % 3 != 0 || key / 15 % 3 != 0)) ++fine;
  EXPECT_GT(fine, 0);
}

// After a table is added, the next 99 misses add none; the 100th tries
// again. A builder that already holds more than 40 tables adds none.
TEST_F(MultiphaseCSATTest, MissThresholdAndTableLimitGateAdditions) {
  // Off the plane of every tie-triangle (the mole fractions sum to 1.8).
  const std::vector<double> off = {0.6, 0.6, 0.6};
  const auto adds = [&](MultiphaseCSAT& csat) {
    std::int32_t status = -5;
    const std::string log = captureConsoleAt(3, [&] { EXPECT_FALSE(lookup(csat, 40.0, off, status)); });
    EXPECT_EQ(status, -1);
    return log.find("CSAT: Adding new simplex\n") != std::string::npos;
  };
  {
    auto csat = make(0);
    std::int32_t status = -5;
    ASSERT_TRUE(lookup(*csat, 40.0, centroid(40.0), status));
    ASSERT_EQ(csat->missCounter(), 0);
    // From here on every flash fails, so no addition succeeds.
    fluid.failAfter = 0;
    for (int miss = 1; miss < 100; ++miss) ASSERT_FALSE(adds(*csat)) << miss;
    EXPECT_EQ(csat->missCounter(), 99);
    EXPECT_TRUE(adds(*csat));
    EXPECT_EQ(csat->missCounter(), 100);
    EXPECT_EQ(statistics.csatTieSimplexes, 1);
    fluid.failAfter = -1;
  }
  const struct {
    std::size_t tables;
    bool adds;
  } cases[] = {{40, true}, {41, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tables);
    auto csat = make(0);
    for (std::size_t k = 0; k < c.tables; ++k) ASSERT_TRUE(csat->builder().addTieSimplexTable(kFeed));
    ASSERT_EQ(csat->builder().tableCount(), c.tables);
    EXPECT_EQ(csat->missCounter(), 1000);
    EXPECT_EQ(adds(*csat), c.adds);
  }
}

TEST_F(MultiphaseCSATTest, AFailedAdditionAnswersNothingAndKeepsCountingMisses) {
  // A fluid that cannot split: every addition fails and every lookup misses.
  fluid.failAfter = 0;
  auto csat = make(0);
  std::int32_t status = -5;
  const std::string log = captureConsoleAt(3, [&] { EXPECT_FALSE(lookup(*csat, 40.0, kFeed, status)); });
  EXPECT_NE(log.find("CSAT: Adding new simplex\n"), std::string::npos);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(statistics.csatTieSimplexes, 0);
  EXPECT_EQ(statistics.csatPreciseChecks, 1);
  EXPECT_EQ(csat->missCounter(), 1001);
}

}  // namespace
}  // namespace kova::test

namespace kova::test {
namespace {

TEST(CsatCellSearch, ClosedAndHalfOpenGrids) {
  const std::vector<double> grid = {10.0, 20.0, 30.0, 40.0};
  const std::vector<double> two = {10.0, 20.0};
  const double nan = std::nan("");
  const struct {
    const std::vector<double>* grid;
    double x;
    std::int32_t closed, halfOpen;  // cell, or -1 for a failed search
  } cases[] = {
      {&grid, 10.0, 0, 0},  {&grid, 25.0, 1, 1},   {&grid, 39.999, 2, 2}, {&grid, 40.0, 2, -1},
      {&grid, 40.01, -1, -1}, {&grid, 9.99, -1, -1}, {&grid, nan, -1, -1},
      // Two nodes: cell 0 whatever the value.
      {&two, 5.0, 0, 0},    {&two, 25.0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto last = static_cast<std::int32_t>(c.grid->size()) - 1;
    std::int32_t cell = 7;
    const std::string log = captureConsoleAt(3, [&] { regularSearch(*c.grid, last, c.x, cell); });
    EXPECT_EQ(regularSearch(*c.grid, last, c.x, cell) < 0 ? -1 : cell, c.closed) << c.x;
    EXPECT_EQ(c.closed < 0, log.find("Regular search failure ") != std::string::npos) << c.x;
    cell = 7;
    EXPECT_EQ(regularSearchHalfOpen(*c.grid, last, c.x, cell) < 0 ? -1 : cell, c.halfOpen) << c.x;
  }
}

TEST(CsatCellSearch, GridsOfTheTabulation) {
  CsatSettings s;
  s.nc = 2;
  s.np = 2;
  s.nPressures = 5;
  s.pMin = 50.0;
  s.pMax = 250.0;
  s.nTemperatures = 1;
  s.tMin = 350.0;
  s.tMax = 400.0;
  StatisticsCounters statistics;
  ThreePhaseTestFluid fluid;
  MultiphaseCSAT multiphase(2, 3, [&] {
    CsatSettings m = s;
    m.np = 3;
    m.nSamples = 3;
    return m;
  }(), CsatRunContext{statistics, 1e-6, 1e-10, 1, 2, 0, 6}, nullptr, &fluid);
  EXPECT_EQ(multiphase.pressureGrid(), (std::vector<double>{50.0, 100.0, 150.0, 200.0, 250.0}));
  // One temperature node is T_MIN; no interpolation in temperature.
  EXPECT_EQ(multiphase.temperatureGrid(), (std::vector<double>{350.0}));
  EXPECT_FALSE(multiphase.interpolatesInTemperature());
  EXPECT_EQ(multiphase.lastPressureIndex(), 4);
}

}  // namespace
}  // namespace kova::test

namespace kova::test {
namespace {

// GENKVALUE: the generator writes the file and ends the run, with status 0
// after a written file and 1 when no three-phase split is found.
TEST(KValueTableGeneratorDeathTest, EndsTheRunWithZeroAfterAWrittenFile) {
  const CsatSettings s = threePhaseSettings(0, 2);
  StatisticsCounters statistics;
  ThreePhaseTestFluid fluid;
  const CsatRunContext run{statistics, 1e-6, 1e-10, 1, 2, 0, 6};
  const std::vector<ADScalar> z = {ADScalar(0.407), ADScalar(0.147), ADScalar(0.446)};
  std::int32_t status = 0;
  {
    KValueTableGenerator generator(3, 3, s, run, nullptr, &fluid);
    KOVA_EXPECT_EXIT(generator.CSATInterpolation(ADScalar(0.0), ADScalar(0.0), z, status), 0,
                     "K-value tables was constructed");
  }
  fluid.failAfter = 0;
  KValueTableGenerator failing(3, 3, s, run, nullptr, &fluid);
  KOVA_EXPECT_EXIT(failing.CSATInterpolation(ADScalar(0.0), ADScalar(0.0), z, status), 1,
                   "Unable to contruct K-value tables");
}

}  // namespace
}  // namespace kova::test
