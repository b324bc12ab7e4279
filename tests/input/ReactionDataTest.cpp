#include <gtest/gtest.h>

#include "input/ReactionData.hpp"
#include "input/ReactionModel.hpp"

namespace kova {
namespace {

class ReactionDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // nc 2, nAq 1 -> W 3; 2 phases; 2 minerals: rows of 8 values.
    ReactionModel::resetLayout();
    ReactionModel::setLayout(2, 1, 2, 2);
    r.nAq = 1;
    r.ns = 2;
    r.stoichiometry = {{1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 9}};
  }
  void TearDown() override { ReactionModel::resetLayout(); }
  ReactionData r;
};

TEST_F(ReactionDataTest, Defaults) {
  ReactionData d;
  EXPECT_TRUE(d.rxnFlag1 && d.rxnFlag2 && d.rxnFlag5);
  EXPECT_FALSE(d.rxnFlag3 || d.rxnFlag4 || d.rxnFlag6);
  EXPECT_EQ(d.reactionModelType, 0);
  EXPECT_EQ(d.nElems + d.nAq + d.ns + d.nkr + d.neqr, 0);
  EXPECT_DOUBLE_EQ(d.rxnTolerance, 1e-10);
  EXPECT_DOUBLE_EQ(d.rxnValue, 0.01);
  EXPECT_EQ(d.rxnIndex1, -1);
  EXPECT_EQ(d.rxnIndex3, -1);
}

TEST_F(ReactionDataTest, Accessors) {
  EXPECT_DOUBLE_EQ(r.coefficient(0, 1, 1), 5);  // 1 + 1*3
  EXPECT_DOUBLE_EQ(r.coefficientSum(0, 2), 3 + 6);
  EXPECT_DOUBLE_EQ(r.coefficientSum(0, 3), 7);  // mineral 0: its single entry
  EXPECT_DOUBLE_EQ(r.coefficientSum(0, 4), 8);
  EXPECT_DOUBLE_EQ(r.tailCoefficient(0, 1), 8);
  r.scaleRow(0, 2.0);
  EXPECT_EQ(r.stoichiometry[0], (std::vector<double>{0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4}));
}

TEST_F(ReactionDataTest, MarkNonzeroColumns) {
  r.neqr = 1;
  r.nkr = 1;
  r.markNonzeroColumns(2, 2);  // minerals at 2*(2+1) = 6
  EXPECT_EQ(r.kineticMinerals, (std::vector<bool>{false, true}));
  r.stoichiometry[1][6] = std::nan("");
  r.markNonzeroColumns(2, 2);
  EXPECT_EQ(r.kineticMinerals, (std::vector<bool>{true, true}));
}

TEST_F(ReactionDataTest, UpdateMineralAmounts) {
  ReactionLayout& l = ReactionModel::layout();
  l.rateScalingPosition = 0;
  l.saturationPosition = 1;
  l.addedAmountsOffset = 2;
  l.timeFactor = 2.0;
  r.cellAmounts = {1, 1, 1, 5, 5, 5};
  r.cellCoefficients = {0, 0, 0, 1, 0.1, 10};
  r.cellRates.resize(2);
  r.cellRates[1] = tanglo::ADScalar(0.5);
  tanglo::ADVector props(2, 2);
  props[0] = tanglo::ADScalar(2.0);
  props[1] = tanglo::ADScalar(0.0);
  const double extra[5] = {0, 1.0, 10, 20, 30};
  const auto before = r.cellAmounts;
  r.updateMineralAmounts(&props[0], extra, 1);
  EXPECT_EQ(r.cellAmounts, before);  // rxnFlag4 off
  r.rxnFlag4 = true;
  r.updateMineralAmounts(&props[0], extra, 1);
  // 5 - c*0.5*2*2, clamped at 0, then + extra[2+k]
  EXPECT_EQ(r.cellAmounts, (std::vector<double>{1, 1, 1, 5 - 2 + 10, 5 - 0.2 + 20, 0 + 30}));
}

TEST_F(ReactionDataTest, CopyIsIndependent) {
  r.reactionCells = {true, false};
  r.cellRates.resize(1);
  r.cellRates[0] = tanglo::ADScalar(1.0, 3);
  ReactionData c(r);
  c.stoichiometry[0][0] = -1;
  c.reactionCells[0] = false;
  c.cellRates[0] = tanglo::ADScalar(4.0);
  EXPECT_EQ(r.stoichiometry[0][0], 1);
  EXPECT_TRUE(r.reactionCells[0]);
  EXPECT_DOUBLE_EQ(r.cellRates[0].derivative(3), 1.0);
  c = r;
  EXPECT_DOUBLE_EQ(c.cellRates[0].derivative(3), 1.0);
  c = c;
  EXPECT_EQ(c.stoichiometry, r.stoichiometry);
}

}  // namespace
}  // namespace kova
