// A value stored with the gradient sum_k c_k grad(a_k): operands over several
// blocks, constants, a store into one of its own operands, and reuse after a
// store.
#include "tanglo/ADCombination.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tanglo
