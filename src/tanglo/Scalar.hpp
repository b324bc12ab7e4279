#pragma once
// One kernel for values and derivatives: code written once as a template over
// the scalar type runs with `double` (values) and with `tanglo::ADScalar`
// (values and derivatives).
//
//   template <kova::Scalar T>
//   T density(const T& p, double rho0, double c) {  // in namespace kova
//     const T e = exp(c * (p - 200.0));              // std::exp or the AD exp
//     return rho0 * e;
//   }
//   if (value(dp) >= 0.0) ...                        // the value of either
//
// Inside namespace kova, an unqualified math call (abs, acos, asin, atan, cos,
// exp, log, log10, pow, sin, sqrt, tan) finds std's function for a double and,
// by argument lookup, the AD one for an ADScalar or an AD expression. `value` and `isConstant`
// answer for both (a double is a constant). As everywhere with AD values,
// name intermediate results with the type T, not auto: an AD expression must
// be stored in the statement that builds it.

#include <cmath>
#include <concepts>

#include "tanglo/ADScalar.hpp"

namespace tanglo {

constexpr double value(double x) { return x; }
constexpr bool isConstant(double) { return true; }
inline double value(const ADScalar& a) { return a.value(); }
inline bool isConstant(const ADScalar& a) { return a.isConstant(); }

}  // namespace tanglo

namespace kova {

using std::abs;
using std::acos;
using std::asin;
using std::atan;
using std::cbrt;
using std::cos;
using std::exp;
using std::log;
using std::log10;
using std::pow;
using std::sin;
using std::sqrt;
using std::tan;
using tanglo::isConstant;
using tanglo::value;

// A scalar that property and residual kernels can be written over: built from
// a double, closed under the arithmetic operators (also with a double on
// either side) and the math functions above, with a value and a constant test.
template <class T>
concept Scalar = std::constructible_from<T, double> && std::copyable<T> &&
                 requires(const T& a, const T& b, T& r, double c) {
                   { value(a) } -> std::same_as<double>;
                   { isConstant(a) } -> std::same_as<bool>;
                   T(a + b);
                   T(a - b);
                   T(a * b);
                   T(a / b);
                   T(a + c);
                   T(c + a);
                   T(a - c);
                   T(c - a);
                   T(a * c);
                   T(c * a);
                   T(a / c);
                   T(c / a);
                   T(-a);
                   T(exp(a));
                   T(log(a));
                   T(sqrt(a));
                   T(pow(a, c));
                   T(abs(a));
                   r += a;
                   r -= a;
                   r *= a;
                   r /= a;
                 };

static_assert(Scalar<double>);
static_assert(Scalar<tanglo::ADScalar>);

}  // namespace kova
