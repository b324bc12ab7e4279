#pragma once
// Keeps fractions inside a band without changing their sum: each value below
// lo becomes lowReplacement, each above hi becomes highReplacement, then all
// are scaled by (old sum / new sum). Only the values change; AD gradients are
// left as they are. A value that is not a number stays so and, through the
// sums, makes every value not a number.
#include <span>

#include "tanglo/ADScalar.hpp"

namespace kova {

// The bounds the fluid models apply to the overall fractions of a cell.
inline constexpr double kFractionLow = 1e-10;
inline constexpr double kFractionHigh = 0.9999999999;

void clampValues(double lo, double hi, double lowReplacement, double highReplacement,
                 std::span<tanglo::ADScalar> a);
void clampValues(double lo, double hi, double lowReplacement, double highReplacement, std::span<double> a);

}  // namespace kova
