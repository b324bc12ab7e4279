// A value stored with the gradient sum_k c_k grad(a_k): operands over several
// blocks, constants, a store into one of its own operands, and reuse after a
// store.
#include "tanglo/ADCombination.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tanglo {
namespace {

TEST(ADCombinationTest, StoresTheWeightedSumOfTheOperandsGradients) {
  // a over variables 1 and 6 (two blocks), b over 6 and 9, c a constant.
  ADScalar a = ADScalar(0.0, 1) * 2.0 + ADScalar(0.0, 6) * 3.0;
  a.setValue(1.5);
  ADScalar b = ADScalar(0.0, 6) * -1.0 + ADScalar(0.0, 9) * 4.0;
  b.setValue(-2.0);
  const ADScalar c = 7.0;
  const std::size_t nodesBefore = ExpressionArena::instance().used();
  ADCombination d;
  d.add(a, 0.5);
  d.add(c, 100.0);
  d.add(b, -2.0);
  ADScalar r;
  d.storeTo(r, 42.0);
  EXPECT_EQ(r.value(), 42.0);
  EXPECT_DOUBLE_EQ(r.derivative(1), 1.0);
  EXPECT_DOUBLE_EQ(r.derivative(6), 1.5 + 2.0);
  EXPECT_DOUBLE_EQ(r.derivative(9), -8.0);
  EXPECT_EQ(r.derivative(0), 0.0);
  EXPECT_EQ(r.derivative(10), 0.0);

  // Empty again: only constant operands give a constant.
  d.add(c, 3.0);
  ADScalar k = ADScalar(1.0, 2);
  d.storeTo(k, -1.0);
  EXPECT_EQ(k.value(), -1.0);
  EXPECT_TRUE(k.isConstant());

  // A store into an operand reads the operand's old gradient.
  d.add(a, 2.0);
  d.add(b, 1.0);
  d.storeTo(a, 0.25);
  EXPECT_EQ(a.value(), 0.25);
  EXPECT_DOUBLE_EQ(a.derivative(1), 4.0);
  EXPECT_DOUBLE_EQ(a.derivative(6), 6.0 - 1.0);
  EXPECT_DOUBLE_EQ(a.derivative(9), 4.0);
  // Every store gave its nodes back to the expression arena.
  EXPECT_EQ(ExpressionArena::instance().used(), nodesBefore);
}

// The one-block sum (all operands within variables 4..7) and the expression
// path give the same gradient; more operands than the table holds all count.
TEST(ADCombinationTest, OneBlockSumsAndLongCombinationsMatchTheExpressionPath) {
  const std::size_t nodesBefore = ExpressionArena::instance().used();
  for (const std::size_t count : {std::size_t{3}, std::size_t{16}, std::size_t{23}}) {
    for (const bool oneBlock : {true, false}) {
      std::vector<ADScalar> operands;
      for (std::size_t k = 0; k < count; ++k) {
        // Operand k: 1 + k in variable 4 + k % 4, 0.5 in 4 + (k + 1) % 4,
        // and (outside the block) -2 in variable 9 + k.
        ADScalar a = ADScalar(0.0, 4 + k % 4) * (1.0 + k) + ADScalar(0.0, 4 + (k + 1) % 4) * 0.5;
        if (!oneBlock) a += ADScalar(0.0, 9 + k) * -2.0;
        a.setValue(0.1 * k);
        operands.push_back(a);
      }
      ADCombination d;
      for (std::size_t k = 0; k < count; ++k) d.add(operands[k], 0.25 * k - 1.0);
      ADScalar r;
      d.storeTo(r, 3.0);
      ADScalar expected = 0.0;
      for (std::size_t k = 0; k < count; ++k) expected += operands[k] * (0.25 * k - 1.0);
      EXPECT_EQ(r.value(), 3.0);
      for (std::uint64_t v = 0; v < 9 + count + 2; ++v)
        EXPECT_NEAR(r.derivative(v), expected.derivative(v), 1e-12 * (1.0 + std::abs(expected.derivative(v))))
            << count << " " << oneBlock << " variable " << v;
      EXPECT_EQ(r.gradient().size(), expected.gradient().size()) << count << " " << oneBlock;
      // Into its own first operand.
      d.add(operands[0], 2.0);
      d.add(operands[1], 1.0);
      const double d4 = 2.0 * operands[0].derivative(4) + operands[1].derivative(4);
      d.storeTo(operands[0], 1.0);
      EXPECT_DOUBLE_EQ(operands[0].derivative(4), d4);
    }
  }
  EXPECT_EQ(ExpressionArena::instance().used(), nodesBefore);
}

}  // namespace
}  // namespace tanglo
