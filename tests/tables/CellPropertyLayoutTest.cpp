#include <gtest/gtest.h>

#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

TEST(CellPropertyLayoutTest, WorkedValues) {
  CellPropertyLayout::reset();
  setCellPropertyLayout(3, 2, 10, 0, 0, 0, 0, 0);
  const CellPropertyLayout& l = CellPropertyLayout::instance();
  EXPECT_EQ(l.propertyCount, 53);
  EXPECT_EQ(l.SAT, 20);
  EXPECT_EQ(l.ZC, 28);
  EXPECT_EQ(l.PV, 36);
  EXPECT_EQ(l.EQUIL_PRES, 52);
  EXPECT_EQ(l.TEMP, 1);
  EXPECT_EQ(l.numCells, 10);
  setCellPropertyLayout(3, 3, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(l.propertyCount, 71);
  EXPECT_EQ(l.SAT, 26);
  EXPECT_EQ(l.PV, 50);
  setCellPropertyLayout(1, 1, 1, 0, 0, 0, 0, 0);
  EXPECT_EQ(l.PV, l.NU + 1);
  EXPECT_EQ(l.extraItemWidth, 3);
  CellPropertyLayout::reset();
  EXPECT_EQ(l.propertyCount, 0);
}

}  // namespace
}  // namespace kova
