#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADPrint.hpp"
#include "tanglo/ADWorkspace.hpp"
#include "tanglo/Jacobian.hpp"

using tanglo::ADLevelSet;
using tanglo::ADScalar;
using tanglo::ADVector;
using tanglo::DerivativeVector;

namespace {

void makeLevel(ADLevelSet& set, std::uint64_t cells, std::size_t statuses, std::size_t unknowns,
               const std::vector<int>& table) {
  set.levels.emplace_back();
  set.levels.back().record.init(cells, statuses, unknowns, table.data());
  set.levels.back().allocate(cells, unknowns);
}

}  // namespace

TEST(LevelSet, RangesMergeAndNumberingFollowsStatusTable) {
  ADLevelSet set;
  // Status 0: all three unknowns; status 1: the second one is a constant.
  makeLevel(set, 20, 2, 3, {0, 1, 2, 0, -1, 1});
  makeLevel(set, 3, 1, 1, {0});
  EXPECT_EQ(set.levels[0].record.count(1), 2u);
  set.addRange(0, 0, 10);
  set.addRange(0, 10, 10);
  set.addRange(0, 10, 20);
  set.addRange(1, 0, 3);
  std::vector<int> st0(20, 0);
  st0[1] = 1;
  set.setup({st0, {0, 0, 0}});
  ASSERT_EQ(set.ranges.size(), 2u);
  EXPECT_EQ(set.ranges[0].endCell, 20u);
  EXPECT_EQ(set.ranges[1].level, 1u);
  EXPECT_TRUE(set.ready);

  auto& l0 = set.levels[0];
  // Cell 0: variables 0..2; variable 3 is slot 3 of block 0.
  EXPECT_EQ(l0.value(0, 2).derivative(2), 1.0);
  // Cell 1 (status 1): variables 3 and 4, the middle unknown constant.
  EXPECT_EQ(l0.firstVariable[1], 3u);
  EXPECT_EQ(l0.value(1, 0).gradient()[0].block, 0u);
  EXPECT_EQ(l0.value(1, 0).derivative(3), 1.0);
  EXPECT_TRUE(l0.value(1, 1).isConstant());
  EXPECT_EQ(l0.value(1, 2).gradient()[0].block, 1u);
  EXPECT_EQ(l0.value(1, 2).derivative(4), 1.0);
  EXPECT_EQ(l0.firstVariable[2], 5u);
  // 19 cells x 3 + 2 = 59 reservoir variables, then 3 connection variables.
  EXPECT_EQ(set.levels[1].firstVariable[0], 59u);
  EXPECT_EQ(set.numberOfVariables(), 62u);

  // Snapshot round trip, with a status change on the way.
  tanglo::StateSnapshot snap(2);
  for (int l = 0; l < 2; ++l) {
    snap[l].statuses.allocate(set.levels[l].cells());
    snap[l].values.allocate(set.levels[l].cells() * set.levels[l].unknownsPerCell());
  }
  l0.value(4, 0).setValue(7.5);
  set.capture(snap);
  l0.statuses[1] = 0;
  l0.value(4, 0).setValue(0.0);
  set.number();
  EXPECT_EQ(set.numberOfVariables(), 63u);
  set.restore(snap);
  EXPECT_EQ(l0.value(4, 0).value(), 7.5);
  EXPECT_EQ(set.numberOfVariables(), 62u);

  // A second init with fewer statuses keeps the table's shape.
  l0.record.init(20, 1, 3, std::vector<int>{0, 1, -1}.data());
  EXPECT_EQ(l0.record.statusCount(), 2u);
  EXPECT_EQ(l0.record.count(0), 2u);
}

TEST(LevelSet, AllRangesEmptyNumbersNothing) {
  ADLevelSet set;
  makeLevel(set, 4, 1, 2, {0, 1});
  set.addRange(0, 2, 2);
  set.addRange(0, 0, 0);
  set.setup({{0, 0, 0, 0}});
  EXPECT_TRUE(set.ranges.empty());
  EXPECT_EQ(set.number(), 0u);
  EXPECT_TRUE(set.levels[0].value(0, 0).isConstant());
}

using LevelSetDeathTest = ::testing::Test;
TEST_F(LevelSetDeathTest, UnknownOutsideTableFailsItsCheck) {
  tanglo::LevelRecord r;
  r.init(1, 1, 2, std::vector<int>{0, 1}.data());
  EXPECT_DEATH(r.set(0, 2, 0), "\\(_varno < m_indicator_tbl.col_size \\( \\)\\), file tanglo/adapters/detail/IMPL_LevelRecord");
}

// Three cells with pressure and saturation, all independent (variables 0..5):
// residuals with known gradients as CSR and dense rows.
TEST(JacobianExtraction, SmallResidualVectorToCSRAndDense) {
  tanglo::resetWorkspace();
  ADLevelSet set;
  makeLevel(set, 3, 1, 2, {0, 1});
  set.addRange(0, 0, 3);
  set.setup({{0, 0, 0}});
  auto& l = set.levels[0];
  for (int c = 0; c < 3; ++c) {
    l.value(c, 0).setValue(10.0 + c);
    l.value(c, 1).setValue(0.5);
  }
  const ADScalar& p0 = l.value(0, 0);
  const ADScalar& s0 = l.value(0, 1);
  const ADScalar& p1 = l.value(1, 0);
  const ADScalar& p2 = l.value(2, 0);
  const ADScalar& s2 = l.value(2, 1);
  ADVector r(6, 6);
  r[0] = p0 * s0 + 2.0 * (p1 - p0);       // d/dp0 = s0 - 2 = -1.5, d/ds0 = 10, d/dp1 = 2
  r[1] = 3.0;                              // constant: no row
  r[2] = s2 * s2 - p2 * 0.25 + p1 * 0.0;   // d/dp1 = 0 (skipped), d/dp2 = -0.25, d/ds2 = 1
  r[3] = p0 + s2;                          // columns 0 and 5
  r[4] = p2 * 4.0;                         // column 4
  r[5] = s0 - s0;                          // zero slots only: a row without entries

  std::vector<double> values, entries;
  std::vector<int> rowEnds, columns;
  tanglo::residualsToCSR(r, values, rowEnds, columns, entries);
  ASSERT_EQ(values.size(), 5u);  // the constant residual gives no row
  EXPECT_EQ(values[0], 10.0 * 0.5 + 2.0);
  // Column 5 (d/ds2) is not below the 5 rows and is dropped from rows 1 and 2.
  EXPECT_EQ(rowEnds, (std::vector<int>{3, 4, 5, 6, 6}));
  EXPECT_EQ(columns, (std::vector<int>{0, 1, 2, 4, 0, 4}));
  EXPECT_EQ(entries, (std::vector<double>{-1.5, 10.0, 2.0, -0.25, 1.0, 4.0}));

  // Dense rows of the first three residuals over all six variables.
  std::vector<double> vals(3), dense(3 * 6, 0.0);
  tanglo::copyToDense(r, vals.data(), dense.data(), 3, 6);
  EXPECT_EQ(vals[1], 3.0);
  EXPECT_EQ(std::vector<double>(dense.begin(), dense.begin() + 6),
            (std::vector<double>{-1.5, 10.0, 2.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(std::vector<double>(dense.begin() + 12, dense.end()),
            (std::vector<double>{0.0, 0.0, 0.0, 0.0, -0.25, 1.0}));
  // Per cell, by ranges with one cursor: cell 1 then cell 2 of residual 2.
  double row[2] = {0, 0};
  std::size_t cursor = 0;
  tanglo::copyRangeToDense(r[2].gradient(), row, 2, 2, cursor);
  EXPECT_EQ(row[0], 0.0);
  tanglo::copyRangeToDense(r[2].gradient(), row, 4, 2, cursor);
  EXPECT_EQ(row[0], -0.25);
  EXPECT_EQ(row[1], 1.0);
}

TEST(JacobianExtraction, CSRDropsColumnsBeyondRowsAndKeepsNaN) {
  ADVector r(3, 3);
  r[0] = ADScalar(1.0, 2);
  r[1] = 5.0;
  r[2] = ADScalar(1.0, 1);
  r[2].gradient()[0].slots[0] = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values, entries;
  std::vector<int> rowEnds, columns;
  tanglo::residualsToCSR(r, values, rowEnds, columns, entries);
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(rowEnds, (std::vector<int>{0, 2}));
  EXPECT_EQ(columns, (std::vector<int>{0, 1}));
  EXPECT_TRUE(std::isnan(entries[0]));
}

TEST(JacobianExtraction, RangeToDenseAndPack) {
  DerivativeVector g;
  tanglo::pack(g, {4, 5, 6, 7, 8, 9}, {1, 2, 3, 4, 5, 6});
  double row[4] = {0, 0, 0, 0};
  std::size_t cursor = 0;
  tanglo::copyRangeToDense(g, row, 6, 4, cursor);
  EXPECT_EQ(row[0], 3.0);
  EXPECT_EQ(row[1], 4.0);
  EXPECT_EQ(row[2], 5.0);
  EXPECT_EQ(row[3], 6.0);
  EXPECT_EQ(cursor, 1u);  // stays on block 2 for the next range
  double next[2] = {0, 0};
  tanglo::copyRangeToDense(g, next, 10, 2, cursor);
  EXPECT_EQ(next[0], 0.0);

  tanglo::pack(g, {-1, 5, 6, 9}, {1.0, 2.0, 3.0, 4.0});
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].block, 1u);
  EXPECT_EQ(g[0].slots[1], 2.0);
  EXPECT_EQ(g[0].slots[2], 3.0);
  EXPECT_EQ(g[0].slots[0], 0.0);
  EXPECT_EQ(g[1].block, 2u);
  EXPECT_EQ(g[1].slots[1], 4.0);
}

TEST(ADPrint, FormatOfValuesGradientsAndVectors) {
  ADScalar x(1.0, 5);
  std::ostringstream os;
  tanglo::print(os, x);
  const std::string s = os.str();
  EXPECT_EQ(s.substr(0, 20), "[   1.00000000e+00 ]");
  // Eight numbers: block 0 as zeros, then block 1.
  std::size_t count = 0;
  for (std::size_t i = 0; (i = s.find("e+", i)) != std::string::npos; ++i) ++count;
  count += 0;
  std::size_t minus = 0;
  for (std::size_t i = 0; (i = s.find("e-", i)) != std::string::npos; ++i) ++minus;
  EXPECT_EQ(count + minus, 9u);  // value + 8 slots
  EXPECT_EQ(s.back(), ']');
  os << 2.5;
  EXPECT_EQ(os.str().substr(s.size()), "2.50000000");  // fixed notation, precision kept

  std::ostringstream empty;
  tanglo::print(empty, ADScalar(3.0).gradient());
  EXPECT_EQ(empty.str(), "[ ]");

  ADVector v(3, 3);
  v[0] = ADScalar(1.0, 0);
  v[2] = ADScalar(2.0, 2);
  std::ostringstream vs;
  tanglo::print(vs, v);
  std::istringstream lines(vs.str());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    EXPECT_EQ(line.size(), std::string("[ ").size() + 16 + std::string(" ]   [ ").size() + 3 * 17 + 1);
  }
  EXPECT_EQ(n, 2);  // the constant element prints nothing
}
