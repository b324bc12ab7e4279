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
  next.gmMaxNewtonIterations = 3;  // settings are not data arrays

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

  base.merge(base);
  EXPECT_EQ(base.kind(22).size(), 8u);
}

TEST_F(GeomechanicsInputTest, CopySharesNothing) {
  GeomechanicsInput source;
  source.kind(30) = std::vector<double>(36, 1.0);
  source.fourValueRows = {1, 2, 3, 4};
  source.gmTuningGiven = true;
  GeomechanicsInput copy;
  copy = source;
  copy.kind(30)[0] = 9.0;
  copy.fourValueRows.push_back(5);
  EXPECT_DOUBLE_EQ(source.kind(30)[0], 1.0);
  EXPECT_EQ(source.fourValueRows.size(), 4u);
  EXPECT_TRUE(copy.gmTuningGiven);
}

TEST_F(GeomechanicsInputTest, DimensionsGiveNodesThenCells) {
  GeomechanicsInput g;
  g.kind(GeomechanicsInput::dimensionsKind) = {27, 8};
  EXPECT_EQ(g.nodeCount(), 27);
  EXPECT_EQ(g.cellCount(), 8);
}

TEST_F(GeomechanicsInputTest, ModelTakesTheRegionUpdateAndLogsIt) {
  SimulationData::instance().geomechanicsInput.kind(2) = {27, 8};
  SimulationData::instance().geomechanicsInput.kind(21) = std::vector<double>(8, 1e9);
  GeomechanicalData model(SimulationData::instance().geomechanicsInput);
  EXPECT_EQ(model.cellCount(), 8);
  EXPECT_EQ(model.input().kind(GeomechanicsInput::settingsKind).size(), 8u);

  GeomechanicsInput region;
  region.kind(21) = std::vector<double>(8, 3e9);
  Logger::instance().setConsoleVerbosity(3);
  testing::internal::CaptureStdout();
  model.updateForInputRegion(region);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " update geomechanical data set \n update boundary conditions...\n");
  EXPECT_DOUBLE_EQ(model.input().kind(21)[7], 3e9);
  EXPECT_EQ(model.nodeCount(), 27);
}

using GeomechanicsInputDeathTest = GeomechanicsInputTest;

TEST_F(GeomechanicsInputDeathTest, KindOutsideTheTableIsRejected) {
  GeomechanicsInput g;
  EXPECT_DEATH(g.kind(54), "Assertion failed");
  EXPECT_DEATH(g.kind(-1), "Assertion failed");
}

}  // namespace
}  // namespace kova
