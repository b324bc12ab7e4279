// Saturation tables: rows from keyword records and generated Corey curves.
#include <gtest/gtest.h>

#include <cmath>

#include "tables/SaturationTable.hpp"

namespace kova {
namespace {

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
  t.fromKeywordRows({0.1, 0.0, 0.9, 2.0,  //
                     0.2, -0.0, 0.8, 1.5, 7.0});
  ASSERT_EQ(t.nRows, 2);
  EXPECT_EQ(t.sat, (std::vector<double>{0.1, 0.2}));
  EXPECT_EQ(t.kr2, (std::vector<double>{0.9, 0.8}));
  EXPECT_EQ(t.pc, (std::vector<double>{2.0, 1.5}));
  EXPECT_EQ(t.connateSat, 0.2);
  EXPECT_EQ(t.krEnd, 0.8);
  EXPECT_EQ(t.residualSat, 0.0);  // no kr2 = 0 row: kept

  SaturationTable w;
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
  for (int i = 1; i < 6; ++i) {
    const double s = sLow + i * span / 5.0;
    const double sn = (s - sLow) / span;
    EXPECT_NEAR(t.sat[i], s, 1e-15) << i;
    EXPECT_NEAR(t.kr1[i], std::pow(sn + 1e-10, e1), 1e-14) << i;
    EXPECT_NEAR(t.kr2[i], krEnd * std::pow(1.0 - sn + 1e-10, e2), 1e-14) << i;
    EXPECT_EQ(t.pc[i], 0.0);
  }
  // Hand values: row 2 has S* = 0.4 -> kr1 = 0.16, kr2 = 0.8 * 0.216 = 0.1728.
  EXPECT_NEAR(t.kr1[2], 0.16, 1e-9);
  EXPECT_NEAR(t.kr2[2], 0.1728, 1e-9);
  // Last row: S = 1 - sRes, kr2 a small positive number, not 0.
  EXPECT_NEAR(t.sat[5], 0.85, 1e-15);
  EXPECT_GT(t.kr2[5], 0.0);
  EXPECT_LT(t.kr2[5], 1e-20);
}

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

}  // namespace
}  // namespace kova
