/*
 * Both overloads run one template, which reads and writes through small accessors, so the same
 * arithmetic serves plain and AD numbers.
 */
#include "fluids/ClampValues.hpp"

namespace kova {

namespace {

double valueOf(const tanglo::ADScalar& x) { return x.value(); }
double valueOf(double x) { return x; }
void setValueOf(tanglo::ADScalar& x, double v) { x.setValue(v); }
void setValueOf(double& x, double v) { x = v; }

template <class T>
void clamp(double lo, double hi, double lowReplacement, double highReplacement, std::span<T> a) {
  double oldSum = 0.0, newSum = 0.0;
  for (T& x : a) {
    const double v = valueOf(x);
    oldSum += v;
    const double clamped = v < lo ? lowReplacement : (v > hi ? highReplacement : v);
    setValueOf(x, clamped);
    newSum += clamped;
  }
  // With lo = lowReplacement = 0.1, values 0, 0.5, 0.5 sum to 1, then 1.1; f = 0.909 leaves the
  // first at 0.0909, slightly below lo. For an empty span f is 0/0, but nothing uses it.
  const double f = oldSum / newSum;
  for (T& x : a) setValueOf(x, f * valueOf(x));
}

}  // namespace

void clampValues(double lo, double hi, double lowReplacement, double highReplacement,
                 std::span<tanglo::ADScalar> a) {
  clamp(lo, hi, lowReplacement, highReplacement, a);
}

void clampValues(double lo, double hi, double lowReplacement, double highReplacement, std::span<double> a) {
  clamp(lo, hi, lowReplacement, highReplacement, a);
}

}  // namespace kova
