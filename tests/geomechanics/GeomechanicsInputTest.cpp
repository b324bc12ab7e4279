/*
 * Checks the default values, merging, copying and index limits of GeomechanicsInput, which holds
 * scalar solver settings beside numbered arrays of doubles reached through kind(). Settings reach
 * the array side only when buildSettingsKind() packs them into settingsKind, so tests that change
 * settings call it before reading that array. Merging follows two separate rules: arrays are
 * judged by their content and number, settings by the gmTuningGiven flag. Each test starts from a
 * reset Logger and SimulationData, since both keep state that outlives a single test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "input/GeomechanicsInput.hpp"
#include "input/SimulationData.hpp"

namespace kova {
namespace {

class GeomechanicsInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    SimulationData::resetForTests();
  }
  // Resets in the reverse order of SetUp, so state left by the last test here doesn't reach other
  // suites in the same process.
  void TearDown() override {
    SimulationData::resetForTests();
    Logger::instance().resetForTests();
  }
};

TEST_F(GeomechanicsInputTest, DefaultsMatchTheTable) {
  const GeomechanicsInput g;
  EXPECT_DOUBLE_EQ(g.gmMinNewtonIterations, 1);
  EXPECT_DOUBLE_EQ(g.gmMaxNewtonIterations, 25);
  EXPECT_DOUBLE_EQ(g.gmPenaltyModel, 0);
  EXPECT_DOUBLE_EQ(g.gmPenaltyMin, 1.0);
  EXPECT_DOUBLE_EQ(g.gmPenaltyMax, 1e24);
  EXPECT_DOUBLE_EQ(g.gmBracketLeft, -1.0);
  EXPECT_DOUBLE_EQ(g.gmBracketRight, -1.0);
  EXPECT_DOUBLE_EQ(g.gmPenaltyMultiplier, 1.0);
  EXPECT_FALSE(g.gmTuningGiven);
  // Only the collapse array starts with a value.
  for (int k = 0; k < GeomechanicsInput::kindCount; ++k) {
    if (k == GeomechanicsInput::collapseKind)
      EXPECT_EQ(g.kind(k), std::vector<double>{0.0});
    else
      EXPECT_TRUE(g.kind(k).empty()) << "kind " << k;
  }
  EXPECT_TRUE(g.fourValueRows.empty());
  EXPECT_EQ(g.nodeCount(), 0);
  EXPECT_EQ(g.cellCount(), 0);
}

TEST_F(GeomechanicsInputTest, SettingsKindFollowsTheSettingOrder) {
  GeomechanicsInput g;
  g.gmMaxNewtonIterations = 40;
  g.gmPenaltyMultiplier = 3.0;
  g.buildSettingsKind();
  // Only positions 1 and 7 differ from the defaults, so a swapped order would show up. The extra
  // parentheses keep the preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(g.kind(GeomechanicsInput::settingsKind),
            (std::vector<double>{1, 40, 0, 1.0, 1e24, -1.0, -1.0, 3.0}));
}

TEST_F(GeomechanicsInputTest, MergeTakesOnlyArraysThatHoldValues) {
  GeomechanicsInput base;
  base.kind(2) = {27, 8};
  base.kind(21) = std::vector<double>(8, 1e9);
  base.kind(22) = std::vector<double>(8, 0.25);
  base.fourValueRows = {1, 2, 3, 4};

  GeomechanicsInput next;
  next.kind(21) = std::vector<double>(8, 2e9);
  next.kind(43) = {5, 6};
  // Without gmTuningGiven this 3 must be ignored, so base still has 25 after the merge.
  next.gmMaxNewtonIterations = 3;  // settings are not data arrays

  // Kind 21 is filled on both sides and goes from 1e9 to 2e9, while kind 22 is empty in next and
  // therefore keeps its 0.25 values.
  base.merge(next);
  EXPECT_EQ(base.kind(21), std::vector<double>(8, 2e9));
  EXPECT_EQ(base.kind(22), std::vector<double>(8, 0.25));
  EXPECT_EQ(base.kind(2), (std::vector<double>{27, 8}));
  EXPECT_EQ(base.kind(43), (std::vector<double>{5, 6}));
  EXPECT_EQ(base.fourValueRows, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_DOUBLE_EQ(base.gmMaxNewtonIterations, 25);
  // The merged array is a copy.
  next.kind(21)[0] = 0.0;
  EXPECT_DOUBLE_EQ(base.kind(21)[0], 2e9);

  // Merging an object into itself must leave its arrays intact; kind 22 still has its eight
  // entries.
  base.merge(base);
  EXPECT_EQ(base.kind(22).size(), 8u);
}

TEST_F(GeomechanicsInputTest, CopySharesNothing) {
  GeomechanicsInput source;
  source.kind(30) = std::vector<double>(36, 1.0);
  source.fourValueRows = {1, 2, 3, 4};
  source.gmTuningGiven = true;
  GeomechanicsInput copy;
  // Uses assignment to an existing object rather than copy construction. The writes to copy below
  // would show in source if the two shared storage.
  copy = source;
  copy.kind(30)[0] = 9.0;
  copy.fourValueRows.push_back(5);
  EXPECT_DOUBLE_EQ(source.kind(30)[0], 1.0);
  EXPECT_EQ(source.fourValueRows.size(), 4u);
  EXPECT_TRUE(copy.gmTuningGiven);
}

TEST_F(GeomechanicsInputTest, DimensionsGiveNodesThenCells) {
  GeomechanicsInput g;
  // Entry 0 is the node count and entry 1 the cell count; both are stored as doubles but read back
  // as integers.
  g.kind(GeomechanicsInput::dimensionsKind) = {27, 8};
  EXPECT_EQ(g.nodeCount(), 27);
  EXPECT_EQ(g.cellCount(), 8);
}

TEST_F(GeomechanicsInputTest, MergeKeepsTheBuiltStateAndTakesGivenSettings) {
  GeomechanicsInput base;
  // Kinds 3 and 34 to 40 are exceptions to the replacement rule: values already in base survive
  // even though later fills them too.
  base.kind(3) = {0, 0, 0};
  for (int k = 34; k <= 40; ++k) base.kind(k) = {double(k)};
  GeomechanicsInput later;
  later.kind(3) = {9, 9, 9};
  // The negated values make a wrong takeover visible: kind 34 would read -34 instead of 34.
  for (int k = 34; k <= 40; ++k) later.kind(k) = {-double(k)};
  // Kinds 17 and 5 are empty in base, so they show that the same merge still takes ordinary
  // arrays.
  later.kind(17) = {1, 0.5};
  later.kind(5) = {2};
  base.merge(later);
  EXPECT_EQ(base.kind(3), (std::vector<double>{0, 0, 0}));
  for (int k = 34; k <= 40; ++k) EXPECT_EQ(base.kind(k), std::vector<double>{double(k)}) << "kind " << k;
  EXPECT_EQ(base.kind(17), (std::vector<double>{1, 0.5}));
  EXPECT_EQ(base.kind(5), std::vector<double>{2});
  EXPECT_FALSE(base.gmTuningGiven);

  // A region that gave GMTUNING or GMNONLINEAR hands over all eight settings.
  GeomechanicsInput tuned;
  // Every setting differs from its default, so one that merge failed to hand over would show in
  // the packed array.
  tuned.gmMinNewtonIterations = 2;
  tuned.gmMaxNewtonIterations = 7;
  tuned.gmPenaltyModel = 1;
  tuned.gmPenaltyMin = 3;
  tuned.gmPenaltyMax = 4;
  tuned.gmBracketLeft = 0.1;
  tuned.gmBracketRight = 0.9;
  tuned.gmPenaltyMultiplier = 5;
  tuned.gmTuningGiven = true;
  base.merge(tuned);
  // Has to follow the merge, because the array is packed from the settings base holds at the time
  // of the call.
  base.buildSettingsKind();
  EXPECT_EQ(base.kind(GeomechanicsInput::settingsKind), (std::vector<double>{2, 7, 1, 3, 4, 0.1, 0.9, 5}));
  EXPECT_TRUE(base.gmTuningGiven);
}

using GeomechanicsInputDeathTest = GeomechanicsInputTest;

TEST_F(GeomechanicsInputDeathTest, KindOutsideTheTableIsRejected) {
  GeomechanicsInput g;
  // Valid kinds run from 0 to 53, so 54 and -1 are the nearest indices outside each end.
  // EXPECT_DEATH runs the call in a child process, so the abort doesn't end the test program.
  EXPECT_DEATH(g.kind(54), "Assertion failed");
  EXPECT_DEATH(g.kind(-1), "Assertion failed");
}

}  // namespace
}  // namespace kova
