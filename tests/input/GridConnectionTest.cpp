// Copies of connection records: sizing by kind and group counts, value
// semantics, derivatives of the AD coefficients and multiplier.
#include <gtest/gtest.h>

#include "input/InputConnection.hpp"

namespace kova {
namespace {

InputConnection kind1Connection() {
  // n = 2, group counts 1, 0, 2, 0: 2 + 4 + 3 = 9 cells, 8 + 3 = 11 coefficients.
  InputConnection c;
  c.kind = NTPFA_C;
  c.ncells = 2;
  c.cells = {4, 7, 1, 0, 2, 0, 1, 0, 1};
  c.coefficients.resize(11);
  c.geomCoefficients.resize(11);
  for (int i = 0; i < 11; ++i) {
    c.coefficients[i] = 1.0 + i;
    c.geomCoefficients[i] = -1.0 - i;
  }
  c.coefficients[3] = tanglo::ADScalar(4.0, 9);  // derivative 1 w.r.t. variable 9
  c.direction = 2;
  c.area = 12.5;
  c.multiplier = tanglo::ADScalar(0.5, 3);
  return c;
}

TEST(GridConnectionTest, DefaultRecord) {
  InputConnection c;
  EXPECT_EQ(c.kind, 0);
  EXPECT_EQ(c.ncells, 0);
  EXPECT_TRUE(c.cells.empty());
  EXPECT_TRUE(c.coefficients.empty());
  EXPECT_TRUE(c.geomCoefficients.empty());
  EXPECT_EQ(c.area, 0.0);
  EXPECT_EQ(c.multiplier.value(), 1.0);
  EXPECT_TRUE(c.multiplier.isConstant());
  // Outside 0..2 so that it is never taken for a Cartesian direction.
  EXPECT_TRUE(c.direction < 0 || c.direction > 2);
}

TEST(GridConnectionTest, LayoutTables) {
  const int counts[6] = {0, 4, 2, 2, 2, 2};
  const int headers[6] = {0, 8, 4, 5, 2, 1};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(InputConnection::groupCountNumber(k), counts[k]) << k;
    EXPECT_EQ(InputConnection::headerCount(k), headers[k]) << k;
  }
  EXPECT_EQ(InputConnection::droppedEntryHeader(1, 0), 1);
  EXPECT_EQ(InputConnection::droppedEntryHeader(1, 3), 7);
  EXPECT_EQ(InputConnection::droppedEntryHeader(2, 1), 3);
  EXPECT_EQ(InputConnection::droppedEntryHeader(3, 0), 2);
  EXPECT_EQ(InputConnection::droppedEntryHeader(3, 1), 4);
  EXPECT_EQ(InputConnection::droppedEntryHeader(4, 0), -1);
  EXPECT_EQ(InputConnection::droppedEntryHeader(5, 1), -1);
  EXPECT_EQ(InputConnection::droppedEntryHeader(0, 0), -1);
}

TEST(GridConnectionTest, Kind1CopyIsSizedByGroupCountsAndKeepsDerivatives) {
  const InputConnection source = kind1Connection();
  const InputConnection copy(source);
  EXPECT_EQ(copy.kind, 1);
  EXPECT_EQ(copy.ncells, 2);
  ASSERT_EQ(copy.cells.size(), 9u);
  ASSERT_EQ(copy.coefficients.size(), 11u);
  ASSERT_EQ(copy.geomCoefficients.size(), 11u);
  EXPECT_EQ(copy.cells, source.cells);
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(copy.coefficients[i].value(), source.coefficients[i].value());
    EXPECT_EQ(copy.geomCoefficients[i].value(), source.geomCoefficients[i].value());
  }
  EXPECT_EQ(copy.coefficients[3].derivative(9), 1.0);
  EXPECT_EQ(copy.direction, 2);
  EXPECT_EQ(copy.area, 12.5);
  EXPECT_EQ(copy.multiplier.value(), 0.5);
  EXPECT_EQ(copy.multiplier.derivative(3), 1.0);
  EXPECT_EQ(copy.expectedCellListSize(), 9);
  EXPECT_EQ(copy.expectedCoefficientListSize(), 11);
}

TEST(GridConnectionTest, AssignmentOverLongerRecordOfOtherKindLeavesExactLength) {
  InputConnection target = kind1Connection();
  const InputConnection source = InputConnection::twoPoint(3, 5, -2.0, 2.0);
  target = source;
  EXPECT_EQ(target.kind, 0);
  EXPECT_EQ(target.ncells, 2);
  EXPECT_EQ(target.cells, (std::vector<std::int32_t>{3, 5}));
  ASSERT_EQ(target.coefficients.size(), 2u);
  ASSERT_EQ(target.geomCoefficients.size(), 2u);
  EXPECT_EQ(target.coefficients[0].value(), -2.0);
  EXPECT_EQ(target.coefficients[1].value(), 2.0);
  EXPECT_EQ(target.multiplier.value(), 1.0);
  EXPECT_TRUE(target.multiplier.isConstant());

  // And back: a short record grows to the kind-1 layout.
  InputConnection small = source;
  small = kind1Connection();
  EXPECT_EQ(small.cells.size(), 9u);
  EXPECT_EQ(small.coefficients.size(), 11u);
  EXPECT_EQ(small.coefficients[3].derivative(9), 1.0);
}

TEST(GridConnectionTest, CopyIsIndependentOfSource) {
  InputConnection source = kind1Connection();
  InputConnection copy = source;
  copy.cells[0] = 99;
  copy.coefficients[0] = 100.0;
  copy.multiplier = 7.0;
  EXPECT_EQ(source.cells[0], 4);
  EXPECT_EQ(source.coefficients[0].value(), 1.0);
  EXPECT_EQ(source.multiplier.value(), 0.5);
  EXPECT_EQ(source.multiplier.derivative(3), 1.0);
}

TEST(GridConnectionTest, SelfAssignmentChangesNothing) {
  InputConnection c = kind1Connection();
  InputConnection& alias = c;
  c = alias;
  EXPECT_EQ(c.cells.size(), 9u);
  EXPECT_EQ(c.coefficients[3].derivative(9), 1.0);
  EXPECT_EQ(c.multiplier.derivative(3), 1.0);
}

TEST(GridConnectionTest, UnknownKindCopiesAsTwoPointLayout) {
  InputConnection c;
  c.kind = 9;
  c.ncells = 3;
  c.cells = {0, 1, 2, 5, 5};
  c.coefficients.resize(3, tanglo::ADScalar(1.0));
  c.geomCoefficients.resize(3);
  const InputConnection copy(c);
  EXPECT_EQ(copy.kind, 0);
  EXPECT_EQ(copy.cells, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(copy.coefficients.size(), 3u);
}

TEST(GridConnectionTest, InconsistentSourceIsCopiedWithinItsLists) {
  // Group counts promise more entries than the lists hold: the copy has the
  // layout's length and zeros where the source has nothing.
  InputConnection c;
  c.kind = NTPFA_B;
  c.ncells = 2;
  c.cells = {0, 1, 3, 0};
  c.coefficients.resize(2, tanglo::ADScalar(5.0));
  const InputConnection copy(c);
  ASSERT_EQ(copy.cells.size(), 2u + 2u + 3u);
  ASSERT_EQ(copy.coefficients.size(), 4u + 3u);
  EXPECT_EQ(copy.cells[6], 0);
  EXPECT_EQ(copy.coefficients[1].value(), 5.0);
  EXPECT_EQ(copy.coefficients[6].value(), 0.0);
  EXPECT_EQ(copy.geomCoefficients.size(), 7u);
}

}  // namespace
}  // namespace kova
