// Level tables, renumbering after status changes, state snapshots and the
// max-change record.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "reservoir/MaxChangeCriteria.hpp"
#include "reservoir/VariableTables.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {
namespace {

// Level 0: width 4, three statuses: status 0 has unknowns 1 and 3 (offsets 0, 1),
// status 1 unknowns 0, 1, 2 (offsets 2, 0, 1), status 2 (last) pressure only,
// set by the table builder at position 0. Level 1: one status, one unknown.
void fillStatuses(std::span<int> t, std::int32_t statuses, std::int32_t width) {
  ASSERT_EQ(statuses, 3);
  ASSERT_EQ(width, 4);
  for (int v : t) ASSERT_EQ(v, -1);
  t[1] = 0;
  t[3] = 1;
  t[4 + 0] = 2;
  t[4 + 1] = 0;
  t[4 + 2] = 1;
}
std::int32_t fillConnections(std::vector<int>& t, std::int32_t width) {
  t.assign(static_cast<std::size_t>(width), 0);
  return 1;
}

class VariableTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().setConsoleVerbosity(2);
    testing::internal::CaptureStdout();
    setupLevelTables(set, {4, 2, 3, 4, 0, 1}, fillStatuses, fillConnections);
    log = testing::internal::GetCapturedStdout();
    Logger::instance().setConsoleVerbosity(1);
    set.addRange(0, 0, 2);  // cells 0-1
    set.addRange(1, 0, 2);  // both connections
    set.addRange(0, 2, 4);  // cells 2-3
    for (std::size_t c = 0; c < 4; ++c)
      for (std::size_t u = 0; u < 4; ++u) set.levels[0].value(c, u) = 10.0 * c + u;
    set.setup({{0, 0, 0, 0}, {0, 0}});
  }
  std::vector<std::uint64_t> firsts() const {
    std::vector<std::uint64_t> f;
    for (std::size_t c = 0; c < 4; ++c) f.push_back(set.levels[0].firstVariable[c]);
    for (std::size_t c = 0; c < 2; ++c) f.push_back(set.levels[1].firstVariable[c]);
    return f;
  }
  // The variable number of unknown u of cell c (-1 for a constant).
  long long variableOf(std::size_t c, std::size_t u) {
    const tanglo::ADScalar& x = set.levels[0].value(c, u);
    if (x.isConstant()) return -1;
    for (std::uint64_t v = 0; v < 40; ++v)
      if (x.derivative(v) == 1.0) return static_cast<long long>(v);
    return -2;
  }
  tanglo::ADLevelSet set;
  std::string log;
};

TEST_F(VariableTablesTest, TablesFromTheFormulationWithPressureOnlyLastStatus) {
  ASSERT_EQ(set.levels.size(), 2u);
  const tanglo::LevelRecord& r = set.levels[0].record;
  EXPECT_EQ(r.cells(), 4u);
  EXPECT_EQ(r.count(0), 2u);
  EXPECT_EQ(r.count(1), 3u);
  EXPECT_EQ(r.count(2), 1u);
  EXPECT_EQ(r.row(2)[0], 0);
  EXPECT_EQ(set.levels[1].record.cells(), 2u);
  EXPECT_EQ(set.levels[1].unknownsPerCell(), 1u);
  EXPECT_EQ(log,
            "TOTAL NUMBER OF BLOCKS = 4\nNUMBER OF POSSIBLE VARIABLES PER BLOCK = 4\n"
            "NUMBER OF POSSIBLE STATUSES PER BLOCK = 3\n"
            "STATUS  0 :   - 0 - 1\nSTATUS  1 :   2 0 1 -\nSTATUS  2 :   0 - - -\n\n");
  // Initial numbering: cells 0-1 (2 each), connections (1 each), cells 2-3.
  EXPECT_EQ(firsts(), (std::vector<std::uint64_t>{0, 2, 6, 8, 4, 5}));
}

TEST_F(VariableTablesTest, StatusChangeOfTheFirstItemMovesEveryLaterItem) {
  // Cell 0 goes from 2 to 3 variables: everything after it moves by one,
  // across the connection range and the second cell range.
  const std::vector<std::vector<int>> next = {{1, 0, 0, 0}, {0, 0}};
  renumber(set, next);
  EXPECT_EQ(firsts(), (std::vector<std::uint64_t>{0, 3, 7, 9, 5, 6}));
  EXPECT_EQ(set.levels[0].statuses[0], 1);
  EXPECT_EQ(variableOf(0, 0), 2);
  EXPECT_EQ(variableOf(0, 1), 0);
  EXPECT_EQ(variableOf(0, 2), 1);
  EXPECT_EQ(variableOf(0, 3), -1);
  EXPECT_EQ(variableOf(3, 1), 9);
  EXPECT_EQ(variableOf(3, 3), 10);
  EXPECT_EQ(set.levels[1].values[1].derivative(6), 1.0);
  EXPECT_EQ(set.levels[1].values[1].derivative(5), 0.0);
  // Values are not touched by a renumbering.
  EXPECT_EQ(set.levels[0].value(3, 2).value(), 32.0);
  EXPECT_EQ(set.numberOfVariables(), 11u);
  // The same numbering as a fresh one from the new statuses.
  tanglo::ADLevelSet fresh;
  fresh.levels = set.levels;
  fresh.ranges = set.ranges;
  fresh.number();
  for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(fresh.levels[0].firstVariable[c], set.levels[0].firstVariable[c]);
}

TEST_F(VariableTablesTest, ChangeKeepingTheCountReseedsOnlyThatItem) {
  const std::vector<std::vector<int>> pressureOnly = {{0, 2, 0, 0}, {0, 0}};
  renumber(set, pressureOnly);  // cell 1: 2 -> 1 variable
  EXPECT_EQ(firsts(), (std::vector<std::uint64_t>{0, 2, 5, 7, 3, 4}));
  EXPECT_EQ(variableOf(1, 0), 2);
  EXPECT_EQ(variableOf(1, 1), -1);
  EXPECT_EQ(variableOf(1, 3), -1);
  // Cell 1 back to two variables, cell 2 down to one: the shift cancels after
  // cell 2, cell 0 is left alone (its gradient buffer is not even rewritten).
  tanglo::ADScalar& untouched = set.levels[0].value(0, 3);
  const double* before = &untouched.gradient().p_bob->slots.p_data[0];
  const std::vector<std::vector<int>> swapped = {{0, 0, 2, 0}, {0, 0}};
  renumber(set, swapped);  // cell 1: 1 -> 2, cell 2: 2 -> 1; later items shift back
  EXPECT_EQ(firsts(), (std::vector<std::uint64_t>{0, 2, 6, 7, 4, 5}));
  EXPECT_EQ(variableOf(2, 0), 6);
  EXPECT_EQ(variableOf(2, 1), -1);
  EXPECT_EQ(variableOf(3, 1), 7);
  EXPECT_EQ(variableOf(3, 3), 8);
  EXPECT_EQ(&untouched.gradient().p_bob->slots.p_data[0], before);
  EXPECT_EQ(variableOf(0, 3), 1);
}

TEST_F(VariableTablesTest, SnapshotRestoreBringsBackStatusesValuesAndNumbering) {
  tanglo::StateSnapshot snap;
  allocateSnapshot(snap, set);
  ASSERT_EQ(snap.size(), 2u);
  EXPECT_EQ(snap[0].cells, 4u);
  EXPECT_EQ(snap[0].unknowns, 4);
  EXPECT_EQ(snap[1].cells, 2u);
  captureSnapshot(snap, set);
  const std::vector<std::uint64_t> original = firsts();

  // A Newton iteration changes a status and values.
  const std::vector<std::vector<int>> next = {{1, 0, 2, 0}, {0, 0}};
  renumber(set, next);
  set.levels[0].value(2, 0).setValue(-5.0);
  ASSERT_NE(firsts(), original);

  restoreSnapshot(snap, set);
  EXPECT_EQ(firsts(), original);
  EXPECT_EQ(set.levels[0].statuses[0], 0);
  EXPECT_EQ(set.levels[0].statuses[2], 0);
  EXPECT_EQ(set.levels[0].value(2, 0).value(), 20.0);
  EXPECT_EQ(variableOf(0, 0), -1);
  EXPECT_EQ(variableOf(0, 1), 0);
  EXPECT_EQ(variableOf(2, 1), 6);
}

TEST_F(VariableTablesTest, ResizeKeepsTheItemsThatStayAndDropsTheRanges) {
  const std::vector<std::uint64_t> sizes = {6, 1};
  resizeLevels(set, sizes);
  EXPECT_TRUE(set.ranges.empty());
  EXPECT_EQ(set.levels[0].cells(), 6u);
  EXPECT_EQ(set.levels[1].cells(), 1u);
  EXPECT_EQ(set.levels[0].value(3, 2).value(), 32.0);
  EXPECT_EQ(set.levels[0].value(5, 3).value(), 0.0);
  EXPECT_EQ(set.levels[0].statuses[5], 0);
  set.addRange(0, 0, 6);
  set.setup({{0, 0, 0, 0, 1, 2}, {0}});
  EXPECT_EQ(set.numberOfVariables(), 12u);
}

TEST(MaxChangeCriteriaTest, RecordsLargestMagnitudesAndReportsEachExceededLimit) {
  CellPropertyLayout layout;
  layout.numPhases = 2;
  layout.numComponents = 2;
  layout.PRES = 0;
  layout.SAT = 1;
  layout.NU = 3;
  layout.XCP = 5;
  layout.ZC = 9;
  MaxChangeCriteria m;
  m.setLimits(0.0, 0.1, 0.1);
  EXPECT_FALSE(m.enabled);
  m.setLimits(0.01, 0.05, 0.02);
  ASSERT_TRUE(m.enabled);
  m.reset();
  //                                p    S0    S1    V0    V1   x00   x01   x10   x11   z0    z1
  const std::vector<double> old0 = {100, 0.5, 0.5, 0.5, 0.5, 0.1, 0.9, 0.2, 0.8, 0.3, 0.7};
  const std::vector<double> new0 = {99, 0.45, 0.52, 0.6, 0.4, 0.1, 0.9, 0.2, 0.8, 0.3, 0.7};
  const std::vector<tanglo::ADScalar> new1 = {103, 0.5, 0.5, 0.5, 0.5, 0.1, 0.95, 0.2, 0.8, 0.3, 0.69};
  m.accumulateCell(std::span<const double>(new0), std::span<const double>(old0), 4, layout);
  m.accumulateCell(std::span<const tanglo::ADScalar>(new1), std::span<const double>(old0), 7, layout);
  EXPECT_EQ(m.updateCount, 2);
  EXPECT_EQ(m.pressureSum, 200.0);
  EXPECT_EQ(m.maxDp, 3.0);
  EXPECT_EQ(m.dpCell, 7);
  // -0.05 is recorded first; +0.02 is smaller in magnitude and does not replace it.
  EXPECT_NEAR(m.maxDS, -0.05, 1e-15);
  EXPECT_EQ(m.dSCell, 4);
  EXPECT_NEAR(m.maxDV, 0.1, 1e-15);
  EXPECT_NEAR(m.maxDx, 0.05, 1e-15);
  EXPECT_EQ(m.dxCell, 7);
  EXPECT_NEAR(m.maxDz, -0.01, 1e-15);
  EXPECT_EQ(m.dzCell, 7);

  Logger::instance().setConsoleVerbosity(2);
  testing::internal::CaptureStdout();
  const bool ok = m.check();
  const std::string out = testing::internal::GetCapturedStdout();
  Logger::instance().setConsoleVerbosity(1);
  EXPECT_FALSE(ok);
  // p: 3 > 0.01 x 100; S: |-0.05| is within 0.05; V: 0.1 > 0.05;
  // x: 0.05 > 0.02; z: |-0.01| is not.
  EXPECT_EQ(out,
            "Change in p = 3.000000e+00 at 7\nChange in V = 1.000000e-01 at 4\n"
            "Change in x = 5.000000e-02 at 7\n");

  m.reset();
  EXPECT_EQ(m.updateCount, 0);
  EXPECT_TRUE(m.check());
  m.accumulateValue(180.0, 200.0, 2);
  EXPECT_EQ(m.maxDp, -20.0);
  // A fall beyond the limit fails the check just as a rise does.
  testing::internal::CaptureStdout();
  Logger::instance().setConsoleVerbosity(2);
  EXPECT_FALSE(m.check());
  Logger::instance().setConsoleVerbosity(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Change in p = -2.000000e+01 at 2\n");
  m.reset();
  m.accumulateValue(199.0, 200.0, 2);
  EXPECT_TRUE(m.check());  // |-1| is within 0.01 x 200
}

}  // namespace
}  // namespace kova
