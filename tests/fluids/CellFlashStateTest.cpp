// Flash memory of a cell: initial values and value semantics.
#include <gtest/gtest.h>

#include <vector>

#include "fluids/CellFlashState.hpp"
#include "input/FluidData.hpp"

namespace kova {
namespace {

TEST(CellFlashStateTest, InitialValues) {
  const CellFlashState s(4, 3, 50.0);
  // The constructor stores its third argument negated, so a window of 50 gives a reference
  // pressure of -50.
  EXPECT_EQ(s.m_refPressure, -50.0);
  EXPECT_EQ(s.m_kValues, std::vector<double>(8, 0.0));  // nc (np - 1)
  EXPECT_FALSE(s.m_flag);
  EXPECT_EQ(s.m_marker, -1);
  EXPECT_EQ(s.m_stabilityMargin, -1.0);
  EXPECT_EQ(s.m_bypassPressure, -1.0);
  EXPECT_EQ(s.m_bypassComposition, std::vector<double>(4, 0.0));
  EXPECT_EQ(s.m_spareMargin, -1.0);
  EXPECT_EQ(s.m_sparePressure, -1.0);
  EXPECT_EQ(s.m_spareComposition, std::vector<double>(4, 0.0));
  EXPECT_TRUE(s.m_fresh);
  // With one phase nc (np - 1) is 3 * 0, so there are no K-values to hold.
  EXPECT_TRUE(CellFlashState(3, 1, 50.0).m_kValues.empty());
}

// The vector fills its three cells by copying one prototype, so the writes to cell 1 show whether
// the copies share K-value or composition storage.
TEST(CellFlashStateTest, CellsBuiltFromTheReuseWindowStartEqualAndStayApart) {
  const FluidData fluid;
  // The literal 50 and -50 below hold only for this window, so a changed default stops the test
  // here.
  ASSERT_EQ(fluid.kReuseWindow, 50.0);
  // Reservoir cells: built with minus the window, so they start at +window.
  std::vector<CellFlashState> cells(3, CellFlashState(2, 2, -fluid.kReuseWindow));
  EXPECT_EQ(cells[0].m_refPressure, 50.0);
  EXPECT_EQ(CellFlashState(2, 2, fluid.kReuseWindow).m_refPressure, -50.0);  // well nodes
  cells[1].m_kValues[0] = 2.5;
  cells[1].m_bypassComposition[1] = 0.3;
  cells[1].m_fresh = false;
  EXPECT_EQ(cells[0].m_kValues[0], 0.0);
  EXPECT_EQ(cells[2].m_bypassComposition[1], 0.0);
  EXPECT_TRUE(cells[2].m_fresh);
  // Taken after the writes above and before the next one: it must keep 2.5 when the source turns
  // to 9.
  CellFlashState copy = cells[1];
  cells[1].m_kValues[0] = 9.0;
  EXPECT_EQ(copy.m_kValues[0], 2.5);
  EXPECT_FALSE(copy.m_fresh);
}

}  // namespace
}  // namespace kova
