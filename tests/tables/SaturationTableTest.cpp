// Saturation tables: rows from keyword records and generated Corey curves.
#include <gtest/gtest.h>

#include <cmath>

#include "support/ADCheck.hpp"
#include "support/DeathTest.hpp"
#include "tables/SaturationTable.hpp"

namespace kova {
namespace {

// The zero end points matter later: a record with no qualifying rows leaves them as they are.
TEST(SaturationTableTest, NewTableIsEmpty) {
  const SaturationTable t;
  EXPECT_EQ(t.nRows, 0);
  EXPECT_TRUE(t.sat.empty());
  EXPECT_TRUE(t.kr1.empty());
  EXPECT_TRUE(t.kr2.empty());
  EXPECT_TRUE(t.pc.empty());
  EXPECT_EQ(t.krEnd, 0.0);
  EXPECT_EQ(t.connateSat, 0.0);
  EXPECT_EQ(t.residualSat, 0.0);
}

// Resizing discards the loaded row instead of extending it, so no old values remain in the
// columns.
TEST(SaturationTableTest, ResizeMakesZeroColumns) {
  SaturationTable t;
  t.fromKeywordRows({0.1, 0.2, 0.3, 0.4});
  t.resize(3);
  EXPECT_EQ(t.nRows, 3);
  EXPECT_EQ(t.sat, std::vector<double>(3, 0.0));
  EXPECT_EQ(t.pc, std::vector<double>(3, 0.0));
}

TEST(SaturationTableTest, RowsFromKeywordRecord) {
  // Nine values: two rows, the ninth ignored. Two leading rows with kr1 = 0:
  // the last of them gives the end points; the first row with kr2 = 0 gives
  // the residual saturation.
  SaturationTable t;
  // Each row is saturation, kr1, kr2 and pc. The -0.0 counts as zero, so row 2 is the last with
  // kr1 = 0 and gives connate 0.2 and end point 0.8.
  t.fromKeywordRows({0.1, 0.0, 0.9, 2.0,  //
                     0.2, -0.0, 0.8, 1.5, 7.0});
  ASSERT_EQ(t.nRows, 2);
  EXPECT_EQ(t.sat, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(t.kr2, (std::vector<double>{0.9, 0.8}));
  EXPECT_EQ(t.pc, (std::vector<double>{2.0, 1.5}));
  EXPECT_EQ(t.connateSat, 0.2);
  EXPECT_EQ(t.krEnd, 0.8);
  EXPECT_EQ(t.residualSat, 0.0);  // no kr2 = 0 row: kept

  // Here two rows have kr2 = 0. The first of them, at 0.75, sets the residual saturation to 1 -
  // 0.75 = 0.25; the row at 0.9 must not replace it.
  SaturationTable w;
  // Set by hand before loading, to show that a record leaves the Corey exponents alone.
  w.exponent1 = 3.0;
  w.fromKeywordRows({0.2, 0.0, 1.0, 0.5,  //
                     0.5, 0.3, 0.4, 0.2,  //
                     0.75, 0.6, 0.0, 0.0,  //
                     0.9, 0.8, 0.0, 0.0});
  EXPECT_EQ(w.nRows, 4);
  EXPECT_EQ(w.connateSat, 0.2);
  EXPECT_EQ(w.krEnd, 1.0);
  EXPECT_DOUBLE_EQ(w.residualSat, 0.25);
  EXPECT_EQ(w.exponent1, 3.0);  // untouched

  // No qualifying rows: end points keep their earlier values.
  w.fromKeywordRows({0.3, 0.5, 0.5, 0.0});
  EXPECT_EQ(w.connateSat, 0.2);
  EXPECT_EQ(w.krEnd, 1.0);
}

// With S* = (S - sLow) / (1 - sLow - sRes), kr1 is (S* + 1e-10)^e1 and kr2 is krEnd (1 - S* +
// 1e-10)^e2. Row 0 is set apart from the formula, so that kr1 is exactly 0 and kr2 exactly krEnd
// there.
TEST(SaturationTableTest, CoreyCurvesFollowTheFormulas) {
  const double e1 = 2.0, e2 = 3.0, sLow = 0.2, sRes = 0.15, krEnd = 0.8;
  SaturationTable t;
  t.resize(6);
  t.generateCorey(e1, e2, sLow, sRes, krEnd);
  EXPECT_EQ(t.exponent1, e1);
  EXPECT_EQ(t.exponent2, e2);
  EXPECT_EQ(t.connateSat, sLow);
  EXPECT_EQ(t.residualSat, sRes);
  EXPECT_EQ(t.krEnd, krEnd);
  ASSERT_EQ(t.sat.size(), 6u);
  EXPECT_EQ(t.sat[0], sLow);
  EXPECT_EQ(t.kr1[0], 0.0);  // exactly
  EXPECT_EQ(t.kr2[0], krEnd);
  const double span = 1.0 - sLow - sRes;  // 0.65
  // Repeats the running sum of the table, since a product i * step can differ in the last bit and
  // the saturations are compared exactly.
  double s = sLow;
  for (int i = 1; i < 6; ++i) {
    s += span / 5.0;  // the step accumulates row by row
    const double sn = (s - sLow) / span;
    EXPECT_EQ(t.sat[i], s) << i;
    EXPECT_NEAR(t.kr1[i], std::pow(sn + 1e-10, e1), 1e-14) << i;
    EXPECT_NEAR(t.kr2[i], krEnd * std::pow(1.0 - sn + 1e-10, e2), 1e-14) << i;
    EXPECT_EQ(t.pc[i], 0.0);
  }
  // Hand values: row 2 has S* = 0.4 -> kr1 = 0.16, kr2 = 0.8 * 0.216 = 0.1728.
  EXPECT_NEAR(t.kr1[2], 0.16, 1e-9);
  EXPECT_NEAR(t.kr2[2], 0.1728, 1e-9);
  // Last row: S = 1 - sRes, kr2 a small positive number, not 0.
  EXPECT_NEAR(t.sat[5], 0.85, 1e-15);
  // The 1e-10 shift leaves about 0.8 * (1e-10)^3 = 8e-31 in the last row, so a test for kr2 == 0
  // would not find a row in a generated table.
  EXPECT_GT(t.kr2[5], 0.0);
  EXPECT_LT(t.kr2[5], 1e-20);
}

TEST(SaturationTableTest, CoreySaturationsAccumulateTheStep) {
  // N = 11, connate 0.2, residual 0.2: 0.2, 0.26, ..., 0.8, each the previous
  // row plus the step (the rounding of the sums shows against connate + i step).
  SaturationTable t;
  t.resize(11);
  t.generateCorey(2.0, 2.0, 0.2, 0.2, 0.9);
  const double step = 0.6 / 10.0;
  double expected = 0.2;
  for (int i = 1; i < 11; ++i) {
    expected = expected + step;
    EXPECT_EQ(t.sat[i], expected) << i;
    EXPECT_NEAR(t.sat[i], 0.2 + 0.06 * i, 1e-15) << i;
  }
  EXPECT_EQ(t.kr1[0], 0.0);
  EXPECT_EQ(t.kr2[0], 0.9);
  // Last row: kr2 = krEnd (1 - S* + 1e-10)^2, with S* = 1 up to rounding.
  EXPECT_NEAR(t.kr2[10], 0.9 * 1e-20, 1e-25);
}

// One row leaves no interval to divide the span by, so the table holds just the first-row values.
// With no rows the end points are still stored, although the columns stay empty.
TEST(SaturationTableTest, CoreyWithOneOrNoRows) {
  SaturationTable one;
  one.resize(1);
  one.generateCorey(2.0, 2.0, 0.1, 0.1, 0.9);
  EXPECT_EQ(one.sat, std::vector<double>{0.1});
  EXPECT_EQ(one.kr2, std::vector<double>{0.9});
  SaturationTable none;
  none.generateCorey(2.0, 2.0, 0.1, 0.1, 0.9);
  EXPECT_EQ(none.nRows, 0);
  EXPECT_TRUE(none.sat.empty());
  EXPECT_EQ(none.krEnd, 0.9);
}

// Writes to the copy, in a column as well as in a plain field, must not reach the source.
TEST(SaturationTableTest, CopiesShareNothing) {
  SaturationTable a;
  a.resize(3);
  a.generateCorey(2.0, 2.0, 0.1, 0.2, 0.7);
  SaturationTable b = a;
  b.kr1[1] = 42.0;
  b.krEnd = 0.0;
  EXPECT_NE(a.kr1[1], 42.0);
  EXPECT_EQ(a.krEnd, 0.7);
}

// Water-oil table used by the interpolation tests: four rows with unequal
// intervals and distinct values in every column.
SaturationTable fourRows() {
  SaturationTable t;
  t.fromKeywordRows({0.2, 0.0, 0.9, 4.0,   //
                     0.3, 0.1, 0.5, 2.0,   //
                     0.6, 0.4, 0.2, 1.0,   //
                     0.8, 0.7, 0.0, 0.5});
  return t;
}

TEST(SaturationTableTest, InterpolationAgainstHandValues) {
  const SaturationTable t = fourRows();
  struct Case {
    const char* name;
    double s, kr1, kr2, pc;
  };
  const Case cases[] = {
      {"below first row", 0.1, 0.0, 0.9, 4.0},
      {"at first row", 0.2, 0.0, 0.9, 4.0},
      {"inside first interval", 0.25, 0.05, 0.7, 3.0},
      {"at interior node", 0.3, 0.1, 0.5, 2.0},
      {"a third into second interval", 0.4, 0.2, 0.4, 5.0 / 3.0},
      {"halfway in last interval", 0.7, 0.55, 0.1, 0.75},
      {"at last row", 0.8, 0.7, 0.0, 0.5},
      {"above last row", 0.95, 0.7, 0.0, 0.5},
  };
  for (const Case& c : cases) {
    // No column holds -1, so an output that was not written would show.
    double kr1 = -1.0, kr2 = -1.0, pc = -1.0;
    t.interpolate(c.s, kr1, kr2);
    t.interpolatePc(c.s, pc);
    EXPECT_NEAR(kr1, c.kr1, 1e-15) << c.name;
    EXPECT_NEAR(kr2, c.kr2, 1e-15) << c.name;
    EXPECT_NEAR(pc, c.pc, 1e-15) << c.name;

    tanglo::ADScalar s(c.s, 3), akr1, akr2, apc;
    t.interpolateAD(s, akr1, akr2);
    t.interpolatePcAD(s, apc);
    // The AD form has to return the same bits as the double form, hence no tolerance.
    EXPECT_EQ(akr1.value(), kr1) << c.name;
    EXPECT_EQ(akr2.value(), kr2) << c.name;
    EXPECT_EQ(apc.value(), pc) << c.name;
  }
}

TEST(SaturationTableTest, DerivativeIsTheIntervalSlopeAndZeroAtTheEnds) {
  const SaturationTable t = fourRows();
  tanglo::ADScalar kr1, kr2, pc;
  // Halfway in the second interval: slopes 0.3/0.3, -0.3/0.3, -1/0.3.
  t.interpolateAD(tanglo::ADScalar(0.45, 6), kr1, kr2);
  t.interpolatePcAD(tanglo::ADScalar(0.45, 6), pc);
  EXPECT_NEAR(kr1.value(), 0.25, 1e-15);
  EXPECT_NEAR(kr1.derivative(6), 1.0, 1e-12);
  EXPECT_NEAR(kr2.derivative(6), -1.0, 1e-12);
  EXPECT_NEAR(pc.derivative(6), -1.0 / 0.3, 1e-12);
  // At or outside the ends the results are constants (empty gradients), also
  // when the outputs held a gradient before.
  for (double s : {0.1, 0.2, 0.8, 0.9}) {
    t.interpolateAD(tanglo::ADScalar(s, 6), kr1, kr2);
    t.interpolatePcAD(tanglo::ADScalar(s, 6), pc);
    EXPECT_TRUE(kr1.isConstant()) << s;
    EXPECT_TRUE(kr2.isConstant()) << s;
    EXPECT_TRUE(pc.isConstant()) << s;
  }
}

// The curves have a kink at every node, where a central difference would mix two slopes. The
// points therefore lie inside intervals: the Corey nodes are 0.125 apart from 0.15, which puts
// 0.52 just below the node at 0.525.
TEST(SaturationTableTest, ADMatchesCentralDifferencesInsideEachInterval) {
  SaturationTable corey;
  corey.resize(7);
  corey.generateCorey(2.0, 3.0, 0.15, 0.1, 0.85);
  const SaturationTable rows = fourRows();
  const std::pair<const SaturationTable*, std::vector<double>> cases[] = {
      {&corey, {0.17, 0.31, 0.52, 0.74}}, {&rows, {0.22, 0.35, 0.61, 0.79}}};
  for (const auto& [table, saturations] : cases) {
    // One template returns all three curves, so the same code runs on doubles for the differences
    // and on AD values for the derivatives.
    const auto all = [table]<class T>(const std::vector<T>& x) -> std::vector<T> {
      std::vector<T> out(3);
      table->interpolateKr(x[0], out[0], out[1]);
      table->interpolatePc(x[0], out[2]);
      return out;
    };
    for (double s : saturations) {
      SCOPED_TRACE(s);
      test::expectMatchesCentralDifferences(all, {s});
    }
  }
}

// The single row is first and last at once, so saturations below, at and above it all take its
// values, and no interval width is divided by.
TEST(SaturationTableTest, OneRowTableGivesItsRowEverywhere) {
  SaturationTable t;
  t.resize(1);
  t.generateCorey(2.0, 2.0, 0.1, 0.1, 0.9);
  for (double s : {0.0, 0.1, 0.5}) {
    double kr1 = -1.0, kr2 = -1.0;
    t.interpolate(s, kr1, kr2);
    EXPECT_EQ(kr1, 0.0);
    EXPECT_EQ(kr2, 0.9);
  }
}

// Interpolation needs at least one interval of positive width. The check therefore refuses fewer
// than two rows, as well as falling and equal saturations, and names the keyword it was given.
TEST(SaturationTableDeathTest, UnusableTablesAreRefusedNamingTheKeyword) {
  SaturationTable ok = fourRows();
  ok.checkRows("SWOF");  // passes
  SaturationTable one;
  one.fromKeywordRows({0.2, 0.0, 1.0, 0.0});
  KOVA_EXPECT_EXIT(one.checkRows("SWOF"), 1, "SWOF keyword: a saturation table needs at least 2 rows, 1 given");
  SaturationTable none;
  KOVA_EXPECT_EXIT(none.checkRows("SGOF"), 1, "SGOF keyword: a saturation table needs at least 2 rows, 0 given");
  SaturationTable falling;
  falling.fromKeywordRows({0.0, 0.0, 1.0, 0.0, 0.5, 0.3, 0.2, 0.0, 0.4, 0.6, 0.0, 0.0});
  // Rows are numbered from one, and the one named is the later of the pair: 0.4 after 0.5 is row
  // 3.
  KOVA_EXPECT_EXIT(falling.checkRows("SGOF"), 1, "SGOF keyword: saturations must increase from row to row; row 3");
  SaturationTable repeated;
  // Two rows at the same saturation would make an interval of width 0 and a division by zero in
  // the slope.
  repeated.fromKeywordRows({0.0, 0.0, 1.0, 0.0, 0.0, 0.3, 0.2, 0.0});
  KOVA_EXPECT_EXIT(repeated.checkRows("SWOF"), 1, "SWOF keyword: saturations must increase from row to row; row 2");
}

}  // namespace
}  // namespace kova
