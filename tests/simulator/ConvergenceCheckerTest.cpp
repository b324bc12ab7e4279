// Convergence codes, reported maxima and their locations on synthetic residual
// and normaliser vectors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/Statistics.hpp"
#include "input/SolverControl.hpp"
#include "simulator/ConvergenceChecker.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADLevelSet.hpp"

namespace kova {
namespace {

// A level of `items` items with `width` plain values each (one status).
tanglo::ADLevel makeLevel(std::uint64_t items, std::size_t width) {
  tanglo::ADLevel level;
  std::vector<int> table(width, -1);
  level.record.init(items, 1, width, table.data());
  level.allocate(items, width);
  return level;
}

// Three cells of three rows (two conservation rows and one local row), two
// connections with unknowns, wells of 2 and 3 rows and a geomechanics block of
// 6 rows. Cell thresholds 1e-4 PV rho: 0.01, 0.012, 0.015.
struct StandardCase {
  static constexpr std::int32_t kCells = 3, kRows = 3, kWidth = 6;
  static constexpr std::int32_t kConnectionRow = 9, kWellRow = 11, kGeoRow = 16, kTotal = 22;
  CellPropertyLayout layout;
  StatisticsCounters stats;
  tanglo::ADLevelSet unknowns;
  std::vector<tanglo::ADScalar> residual = std::vector<tanglo::ADScalar>(kTotal, 0.0);
  std::vector<double> normalisers = std::vector<double>(kTotal, 1.0);
  std::vector<BlockRows> wells{{kWellRow, 2}, {kWellRow + 2, 3}};
  BlockRows geo{kGeoRow, 6};
  ConvergenceChecker checker{layout, stats};
  ConvergenceResult last;  // what the last run returned

  StandardCase() {
    layout.numCells = kCells;
    layout.updateStride = kRows;
    layout.unknownsPerCell = 2;
    layout.propertyCount = kWidth;
    layout.PV = 2;
    layout.DENSITY_TOT = 3;
    unknowns.levels.push_back(makeLevel(kCells, kWidth));
    unknowns.levels.push_back(makeLevel(2, 1));
    const double pv[] = {2.0, 3.0, 5.0}, rho[] = {50.0, 40.0, 30.0};
    for (std::size_t c = 0; c < 3; ++c) {
      unknowns.levels[0].value(c, 2) = pv[c];
      unknowns.levels[0].value(c, 3) = rho[c];
    }
    for (std::int32_t r = 0; r < kCells * kRows; ++r) normalisers[static_cast<std::size_t>(r)] = 1.0 + r;
    SolverControl control;
    control.nonlinear.eps_RHS = 1e-3;
    control.facility.eps_well = 1e-5;
    checker.configure(4, control);
  }
  void set(std::int32_t row, double r, double n) {
    residual[static_cast<std::size_t>(row)] = r;
    normalisers[static_cast<std::size_t>(row)] = n;
  }
  // The residual of connection i's row (its unknown is not what converges).
  void setConnection(std::size_t i, double v) {
    residual[static_cast<std::size_t>(kConnectionRow) + i] = v;
    unknowns.levels[1].value(i, 0) = 100.0 + static_cast<double>(i);
  }
  int run(std::int32_t iteration, bool withGeo = false) {
    stats.newtonIteration = iteration;
    last = checker.test({unknowns, residual, normalisers, 2, wells, withGeo ? &geo : nullptr});
    return last.code;
  }
};

TEST(ConvergenceCheckerTest, ConfigureTakesTolerancesAndSizesHistory) {
  CellPropertyLayout layout;
  StatisticsCounters stats;
  ConvergenceChecker checker(layout, stats);
  EXPECT_EQ(checker.wellTolerance, 1e-6);
  SolverControl control;
  control.nonlinear.eps_RHS = 2e-3;
  control.facility.eps_well = 3e-5;
  control.reactionSolver.rxnSolverValue1 = 4e-4;
  control.reactionSolver.rxnSolverValue2 = 5e-4;
  checker.configure(7, control);
  EXPECT_EQ(checker.history().size(), 8u);
  EXPECT_EQ(checker.transportTolerance, 2e-3);
  EXPECT_EQ(checker.fugacityTolerance, 2e-3);
  EXPECT_EQ(checker.connectionTolerance, 2e-3);
  EXPECT_EQ(checker.wellTolerance, 3e-5);
  EXPECT_EQ(checker.equilibriumTolerance, 4e-4);
  EXPECT_EQ(checker.solidTolerance, 5e-4);
  EXPECT_EQ(checker.phaseConstraintTolerance, 1e-5);
  // A typed maximum of a billion Newton iterations lays out a short history
  // (it grows on the step that needs more) instead of gigabytes up front.
  checker.configure(1000000000, control);
  EXPECT_LE(checker.history().size(), 101u);
}

TEST(ConvergenceCheckerTest, ReportsGroupMaximaAndLocations) {
  StandardCase t;
  t.set(0, 0.5, 1e4);        // cell 0 conservation: 5e-5
  t.set(4, 0.3, 100.0);      // cell 1 row 1: 3e-3 (largest counted)
  t.set(3, 50.0, 0.012);     // cell 1 row 0: at the threshold, not counted
  t.set(7, 0.02, 10.0);      // cell 2 row 1: 2e-3
  t.set(5, 9.0, 1e-6);       // cell 1 local row, normaliser not above 1e-6: ignored
  t.set(8, 0.06, 2.0);       // cell 2 local row: 0.03
  t.set(2, -0.04, 2.0);      // cell 0 local row: 0.02
  t.normalisers[9] = 4.0;
  t.normalisers[10] = 2.0;
  t.setConnection(0, 0.4);   // 0.1
  t.setConnection(1, -0.6);  // 0.3
  t.set(12, 2e-4, 1.0);      // well 0 row 1
  t.set(15, -7e-4, 1.0);     // well 1 row 2 (largest)
  t.set(13, 1.0, 1e-7);      // ignored
  EXPECT_EQ(t.run(0), kNotConverged);
  const ResidualRecord& r = t.checker.history()[0];
  EXPECT_EQ(r.transportRow, 4);
  EXPECT_DOUBLE_EQ(r.transportMax, 3e-3);
  EXPECT_EQ(r.fugacityRow, 8);
  EXPECT_DOUBLE_EQ(r.fugacityMax, 0.03);
  EXPECT_EQ(r.connectionIndex, 1);
  EXPECT_DOUBLE_EQ(r.connectionMax, 0.3);
  EXPECT_EQ(r.wellIndex, 1);
  EXPECT_EQ(r.wellRow, 2);
  EXPECT_DOUBLE_EQ(r.wellMax, 7e-4);
  EXPECT_EQ(t.stats.transportLocation[0], 1);
  EXPECT_EQ(t.stats.transportLocation[1], 1);
  EXPECT_EQ(t.stats.fugacityLocation[0], 2);
  EXPECT_EQ(t.stats.fugacityLocation[1], 2);
  EXPECT_DOUBLE_EQ(t.stats.transportResidual, 3e-3);
  EXPECT_DOUBLE_EQ(t.stats.fugacityResidual, 0.03);
  EXPECT_DOUBLE_EQ(t.stats.furtherResidual, 0.3);
  EXPECT_DOUBLE_EQ(t.stats.wellResidual, 7e-4);
  EXPECT_EQ(t.stats.wellLocation[0], 1);
  EXPECT_EQ(t.stats.wellLocation[1], 2);
  // The test returns the same norms and rows, and the row width to find
  // the cells.
  const ConvergenceResult& got = t.last;
  EXPECT_EQ(got.code, kNotConverged);
  EXPECT_EQ(got.rowsPerCell, 3);
  EXPECT_EQ(got.norms.transportRow, 4);
  EXPECT_DOUBLE_EQ(got.norms.transportMax, 3e-3);
  EXPECT_EQ(got.norms.fugacityRow, 8);
  EXPECT_DOUBLE_EQ(got.norms.fugacityMax, 0.03);
  EXPECT_DOUBLE_EQ(got.norms.connectionMax, 0.3);
  EXPECT_EQ(got.norms.wellIndex, 1);
  EXPECT_DOUBLE_EQ(got.norms.wellMax, 7e-4);
  EXPECT_TRUE(got.finite());
}

// Each group on its own at or above its tolerance blocks convergence; the
// connection rows included.
TEST(ConvergenceCheckerTest, EveryGroupTakesPartInTheDecision) {
  using Group = ConvergenceResult::Group;
  struct Case {
    const char* name;
    std::int32_t row;  // -1: connection 0
    double value;
    int code;
    Group failing;  // the group the result names
  };
  const Case cases[] = {
      {"nothing", 0, 0.0, kConverged, Group::None},
      {"conservation below", 1, 0.99e-3 * 2.0, kConverged, Group::None},
      {"conservation at tolerance", 1, 1e-3 * 2.0, kNotConverged, Group::Conservation},
      {"local row", 5, 1.1e-3 * 6.0, kNotConverged, Group::Local},
      {"well row", 14, 1.1e-5, kNotConverged, Group::Well},
      {"well below", 14, 0.9e-5, kConverged, Group::None},
      {"connection", -1, 5.0, kNotConverged, Group::Connection},
      {"connection below", -1, 0.9e-3, kConverged, Group::None},
  };
  for (const Case& c : cases) {
    StandardCase t;
    if (c.row < 0)
      t.setConnection(0, c.value);
    else
      t.residual[static_cast<std::size_t>(c.row)] = c.value;
    EXPECT_EQ(t.run(0), c.code) << c.name;
    EXPECT_EQ(t.last.failing, c.failing) << c.name;
  }
}

// A residual, normaliser or cell property that is not a number, or an
// infinite one, fails the test wherever it sits, also in a row whose
// normaliser would not count, and reaches the statistics the Newton loop
// reads as a value that is not finite.
TEST(ConvergenceCheckerTest, ABrokenRowNeverConverges) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  enum Slot { Residual, Normaliser, PoreVolume, Density, Connection };
  struct Case {
    const char* name;
    Slot slot;
    std::int32_t row;  // cell for PoreVolume, connection for Connection
    double value;
    bool withGeo;
    double StatisticsCounters::*reported;
  };
  const Case cases[] = {
      {"conservation residual NaN", Residual, 4, nan, false, &StatisticsCounters::transportResidual},
      {"conservation residual infinite", Residual, 4, inf, false, &StatisticsCounters::transportResidual},
      {"NaN under a normaliser that does not count", Residual, 3, nan, false, &StatisticsCounters::transportResidual},
      {"normaliser that does not count, NaN cell density", Density, 1, nan, false,
       &StatisticsCounters::transportResidual},
      {"conservation normaliser NaN", Normaliser, 6, nan, false, &StatisticsCounters::transportResidual},
      {"conservation normaliser infinite", Normaliser, 6, inf, false, &StatisticsCounters::transportResidual},
      {"pore volume NaN", PoreVolume, 1, nan, false, &StatisticsCounters::transportResidual},
      {"local row NaN", Residual, 5, nan, false, &StatisticsCounters::fugacityResidual},
      {"local normaliser NaN", Normaliser, 8, nan, false, &StatisticsCounters::fugacityResidual},
      {"connection NaN", Connection, 1, nan, false, &StatisticsCounters::furtherResidual},
      {"well residual NaN", Residual, 14, nan, false, &StatisticsCounters::wellResidual},
      {"well normaliser NaN", Normaliser, 12, nan, false, &StatisticsCounters::wellResidual},
      {"geomechanics residual NaN", Residual, StandardCase::kGeoRow + 2, nan, true, &StatisticsCounters::wellResidual},
  };
  for (const Case& c : cases) {
    StandardCase t;
    t.set(0, 1e-6, 1e4);  // a finite row before the broken one
    t.normalisers[3] = 0.012;  // cell 1 row 0 at its threshold: not counted while finite
    switch (c.slot) {
      case Residual: t.residual[static_cast<std::size_t>(c.row)] = c.value; break;
      case Normaliser: t.normalisers[static_cast<std::size_t>(c.row)] = c.value; break;
      case PoreVolume: t.unknowns.levels[0].value(static_cast<std::size_t>(c.row), 2) = c.value; break;
      case Density: t.unknowns.levels[0].value(static_cast<std::size_t>(c.row), 3) = c.value; break;
      case Connection: t.setConnection(static_cast<std::size_t>(c.row), c.value); break;
    }
    EXPECT_EQ(t.run(0, c.withGeo), kNotConverged) << c.name;
    EXPECT_FALSE(std::isfinite(t.stats.*c.reported)) << c.name;
    EXPECT_FALSE(t.last.finite()) << c.name;
    // A finite row after the broken one does not take its place.
    t.set(7, 5.0, 10.0);
    t.residual[15] = 0.5;
    EXPECT_EQ(t.run(1, c.withGeo), kNotConverged) << c.name;
    EXPECT_FALSE(std::isfinite(t.stats.*c.reported)) << c.name;
  }
  // The well rows alone and the per-cell maxima see the broken rows too.
  StandardCase t;
  t.residual[12] = nan;
  EXPECT_FALSE(t.checker.facilityConverged(t.residual, t.normalisers, StandardCase::kGeoRow));
  t.residual[1] = nan;
  std::vector<double> out;
  t.checker.cellResidualMaxima(t.unknowns, t.residual, t.normalisers, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], 0.0);
}

TEST(ConvergenceCheckerTest, StationaryWhenTheLargestResidualStaysPut) {
  struct Case {
    const char* name;
    double secondScale;  // second iteration's conservation residual / first
    std::int32_t secondRow;
    double secondWell;
    int code;
  };
  const Case cases[] = {
      {"same row, within 1%", 1.009, 4, 3e-4, kStationary},
      {"same row, 2% smaller", 0.98, 4, 3e-4, kNotConverged},
      {"other row", 1.0, 7, 3e-4, kNotConverged},
      {"well maximum moved by 5%", 1.0, 4, 3.15e-4, kNotConverged},
  };
  for (const Case& c : cases) {
    StandardCase t;
    t.set(4, 0.5, 100.0);
    t.residual[14] = 3e-4;
    ASSERT_EQ(t.run(0), kNotConverged) << c.name;
    t.residual[4] = 0.0;
    t.set(c.secondRow, 0.5 * c.secondScale, 100.0);
    t.residual[14] = c.secondWell;
    EXPECT_EQ(t.run(1), c.code) << c.name;
  }
}

TEST(ConvergenceCheckerTest, GeomechanicsNormReplacesTheWellMaximum) {
  StandardCase t;
  for (std::int32_t p = 0; p < 6; ++p) t.set(StandardCase::kGeoRow + p, 0.0, 0.0);
  t.residual[StandardCase::kGeoRow + 4] = 3.0;
  t.residual[StandardCase::kGeoRow + 1] = -4.0;
  EXPECT_EQ(t.run(0, true), kNotConverged);
  const ResidualRecord& r = t.checker.history()[0];
  EXPECT_DOUBLE_EQ(r.wellMax, 5.0);  // no normaliser: plain 2-norm
  EXPECT_EQ(r.wellIndex, 0);
  EXPECT_EQ(r.wellRow, 1);
  EXPECT_DOUBLE_EQ(r.geomechanicsNorm, 5.0);

  // Norm 5 / N with N the only normaliser entry.
  const auto runWithNorm = [&t](std::int32_t k, double norm) {
    t.normalisers[StandardCase::kGeoRow + 2] = 5.0 / norm;
    return t.run(k, true);
  };
  EXPECT_EQ(runWithNorm(1, 0.5), kNotConverged);
  EXPECT_EQ(runWithNorm(2, 0.501), kGeomechanicsStationary);
  // A new solve compares only with its own iterations: the 5.0 of the first
  // solve's iteration 0 is gone.
  EXPECT_EQ(runWithNorm(0, 0.1), kNotConverged);
  EXPECT_EQ(runWithNorm(1, 5.02), kNotConverged);
  EXPECT_DOUBLE_EQ(t.checker.history()[1].geomechanicsNorm, 5.02);
}

// The mechanics norm shares the well group: a larger well residual keeps the
// group's maximum and location, a larger mechanics norm takes them.
TEST(ConvergenceCheckerTest, GeomechanicsNormNeverHidesALargerWellResidual) {
  StandardCase t;
  for (std::int32_t p = 0; p < 6; ++p) t.set(StandardCase::kGeoRow + p, 0.0, 0.0);
  t.residual[StandardCase::kGeoRow + 1] = -4.0;
  t.residual[StandardCase::kGeoRow + 4] = 3.0;  // norm 5
  t.set(StandardCase::kWellRow + 3, 70.0, 10.0);  // second well, row 1: 7
  EXPECT_EQ(t.run(0, true), kNotConverged);
  const ResidualRecord& r = t.checker.history()[0];
  EXPECT_DOUBLE_EQ(r.wellMax, 7.0);
  EXPECT_EQ(r.wellIndex, 1);
  EXPECT_EQ(r.wellRow, 1);
  EXPECT_DOUBLE_EQ(r.geomechanicsNorm, 5.0);
  t.set(StandardCase::kWellRow + 3, 20.0, 10.0);  // 2 < 5
  EXPECT_EQ(t.run(0, true), kNotConverged);
  EXPECT_DOUBLE_EQ(t.checker.history()[0].wellMax, 5.0);
  EXPECT_EQ(t.checker.history()[0].wellRow, 1);  // mechanics row 1
  EXPECT_EQ(t.checker.history()[0].wellIndex, 0);
}

TEST(ConvergenceCheckerTest, FacilityRowsAndCellMaxima) {
  StandardCase t;
  EXPECT_TRUE(t.checker.facilityConverged(t.residual, t.normalisers, 9));  // no row after the cells
  t.set(13, 1.0, 1e-7);                                                     // normaliser too small
  EXPECT_TRUE(t.checker.facilityConverged(t.residual, t.normalisers, StandardCase::kGeoRow));
  t.set(12, 2e-5, 1.0);
  EXPECT_FALSE(t.checker.facilityConverged(t.residual, t.normalisers, StandardCase::kGeoRow));
  EXPECT_TRUE(t.checker.facilityConverged(t.residual, t.normalisers, 12));

  t.set(1, 0.3, 3.0);     // cell 0: 0.1
  t.set(2, 0.5, 1e-6);    // cell 0 local row ignored
  t.set(3, 9.0, 0.012);   // cell 1 conservation row at its threshold: ignored
  t.set(5, -0.25, 0.5);   // cell 1 local row: 0.5
  t.set(6, 0.07, 0.1);    // cell 2: 0.7
  std::vector<double> out{9.0};
  t.checker.cellResidualMaxima(t.unknowns, t.residual, t.normalisers, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_DOUBLE_EQ(out[0], 0.1);
  EXPECT_DOUBLE_EQ(out[1], 0.5);
  EXPECT_DOUBLE_EQ(out[2], 0.7);
}

// Reactive layout: three cells of six rows (two element rows, one
// equilibrium row, two phase-constraint rows, one fugacity row), two
// components, two phases (oil = 1). Cell 0 has no oil.
struct ReactiveCase {
  CellPropertyLayout layout;
  StatisticsCounters stats;
  tanglo::ADLevelSet unknowns;
  std::vector<tanglo::ADScalar> residual = std::vector<tanglo::ADScalar>(18, 0.0);
  std::vector<double> normalisers = std::vector<double>(18, 1.0);
  ConvergenceChecker checker{layout, stats};

  ReactiveCase() {
    layout.numCells = 3;
    layout.updateStride = 6;
    layout.unknownsPerCell = 2;
    layout.numComponents = 2;
    layout.numPhases = 2;
    layout.nElems = 2;
    layout.neqr = 1;
    layout.PV = 2;
    layout.DENSITY_TOT = 3;
    layout.SAT = 4;
    layout.XCP = 6;
    layout.propertyCount = 10;
    unknowns.levels.push_back(makeLevel(3, 10));
    const double oil[] = {0.0, 0.5, 0.6};
    for (std::size_t c = 0; c < 3; ++c) {
      unknowns.levels[0].value(c, 2) = 1.0 + static_cast<double>(c);
      unknowns.levels[0].value(c, 3) = 10.0;
      unknowns.levels[0].value(c, 5) = oil[c];
    }
    SolverControl control;
    control.nonlinear.eps_RHS = 1e-3;
    checker.configure(4, control);
    checker.setReactiveSettings({1, 0.05, 0});
  }
  int run() { return checker.testReactive({unknowns, residual, normalisers, 0, {}, nullptr}).code; }
};

// A cell without oil relaxes its own conservation rows to 1.0, not the
// tolerance of the other cells.
TEST(ConvergenceCheckerTest, ReactiveRelaxationStaysInTheLowSaturationCell) {
  struct Case {
    double relaxedCell, otherCell;
    int code;
  };
  const Case cases[] = {{0.5, 5e-4, kConverged}, {0.5, 2e-3, kNotConverged}, {1.5, 0.0, kNotConverged}};
  for (const Case& c : cases) {
    ReactiveCase t;
    t.residual[1] = c.relaxedCell;  // cell 0, element row 1
    t.residual[6] = c.otherCell;    // cell 1, element row 0
    EXPECT_EQ(t.run(), c.code) << c.relaxedCell << " " << c.otherCell;
  }
}

TEST(ConvergenceCheckerTest, ReactiveTestFailsOnABrokenRow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Element row of the cell without oil (relaxed), equilibrium, phase
  // constraint and fugacity rows of cell 2, and a broken normaliser.
  for (const std::size_t row : {1u, 14u, 15u, 17u}) {
    ReactiveCase t;
    t.residual[row] = nan;
    EXPECT_EQ(t.run(), kNotConverged) << row;
  }
  ReactiveCase t;
  t.normalisers[7] = nan;
  EXPECT_EQ(t.run(), kNotConverged);
  EXPECT_FALSE(std::isfinite(t.stats.transportResidual));
}

TEST(ConvergenceCheckerTest, ReactiveRowGroupsAndScales) {
  ReactiveCase t;
  // Cell 2 element row 1 with a normaliser below 1e-4 PV rho = 3e-3: scaled by
  // the row's mean normaliser over the cells, (2 + 4 + 1e-9) / 3.
  t.normalisers[1] = 2.0;
  t.normalisers[7] = 4.0;
  t.normalisers[13] = 1e-9;
  t.residual[13] = 0.004;
  t.residual[8] = 3e-4;      // cell 1 equilibrium row
  t.residual[3] = 7.0;       // cell 0 (no oil): a phase-constraint row, not equilibrium
  t.normalisers[3] = 1e3;    // 7e-3
  t.residual[17] = 0.2;      // cell 2 fugacity row
  t.normalisers[17] = 1e-6;  // not counted
  EXPECT_EQ(t.run(), kNotConverged);
  const ResidualRecord& r = t.checker.history()[0];
  EXPECT_EQ(r.transportRow, 13);
  EXPECT_NEAR(r.transportMax, 0.004 * 3.0 / 6.0, 1e-12);
  EXPECT_EQ(r.equilibriumRow, 8);
  EXPECT_DOUBLE_EQ(r.equilibriumMax, 3e-4);
  EXPECT_EQ(r.phaseConstraintRow, 3);
  EXPECT_DOUBLE_EQ(r.phaseConstraintMax, 7e-3);
  EXPECT_DOUBLE_EQ(r.fugacityMax, 0.0);
  EXPECT_EQ(t.stats.equilibriumLocation[0], 1);
  EXPECT_EQ(t.stats.equilibriumLocation[1], 0);
  EXPECT_EQ(t.stats.phaseConstraintLocation[1], 1);
}

}  // namespace
}  // namespace kova
