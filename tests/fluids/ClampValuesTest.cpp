// Clamping of fractions into a band at a constant sum.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fluids/ClampValues.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Takes the vector by value because clampValues works in place; the caller's input stays available
// for comparison.
std::vector<double> clamped(std::vector<double> v) {
  clampValues(kFractionLow, kFractionHigh, kFractionLow, kFractionHigh, v);
  return v;
}

TEST(ClampValuesTest, FractionsMoveIntoTheBandAtTheSameSum) {
  // Old sum over new sum: raising 0 to 1e-10 lifts the sum from 1 to 1 + 1e-10, and every value is
  // scaled back by that ratio.
  const double f = 1.0 / (1.0 + 1e-10);
  const std::vector<double> a = clamped({0.0, 0.5, 0.5});
  EXPECT_DOUBLE_EQ(a[0], 1e-10 * f);
  EXPECT_EQ(a[1], 0.5 * f);
  EXPECT_EQ(a[2], 0.5 * f);
  EXPECT_NEAR(a[0] + a[1] + a[2], 1.0, 1e-16);

  // Both values leave the band, one at each end, and the replacements again sum to 1. The 1e-22
  // tolerance would notice even a rescaling by 1 / (1 + 1e-10), which moves 1e-10 by 1e-20.
  const std::vector<double> b = clamped({1.2, -0.2});
  EXPECT_NEAR(b[0], 0.9999999999, 1e-16);
  EXPECT_NEAR(b[1], 1e-10, 1e-22);

  const std::vector<double> inside{0.2, 0.3, 0.5};
  EXPECT_EQ(clamped(inside), inside);  // factor exactly 1

  // Bounds and replacements of a caller of its own.
  std::vector<double> c{0.05, 0.5, 0.95};
  clampValues(0.1, 0.9, 0.2, 0.8, c);  // both sums 1.5: factor 1
  EXPECT_EQ(c, (std::vector<double>{0.2, 0.5, 0.8}));
}

// The NaN enters the sum, hence the common factor that multiplies the valid 0.5 entries too.
TEST(ClampValuesTest, NotANumberSpreadsToEveryValue) {
  const std::vector<double> a = clamped({NAN, 0.5, 0.5});
  for (double x : a) EXPECT_TRUE(std::isnan(x));
}

TEST(ClampValuesTest, GradientsAreUntouched) {
  std::vector<ADScalar> z{ADScalar(0.0, 3), ADScalar(0.5, 4), ADScalar(0.5, 9)};
  z[2] = 1.0 - z[1];  // 0.5, derivative -1 with respect to variable 4
  clampValues(kFractionLow, kFractionHigh, kFractionLow, kFractionHigh, z);
  const double f = 1.0 / (1.0 + 1e-10);
  EXPECT_DOUBLE_EQ(z[0].value(), 1e-10 * f);
  EXPECT_EQ(z[1].value(), 0.5 * f);
  // The replaced entry keeps its derivative of 1, neither zeroed nor scaled by f.
  EXPECT_EQ(z[0].derivative(3), 1.0);
  EXPECT_EQ(z[1].derivative(4), 1.0);
  EXPECT_EQ(z[2].derivative(4), -1.0);
  // Only variable 4 remains: the assignment above dropped variable 9, and the rescaling brings in
  // no variable 3 through the sum.
  EXPECT_EQ(z[2].gradient().size(), 1u);
}

}  // namespace
}  // namespace kova
