#pragma once
// Checks AD derivatives against central differences. The function under test
// is written once as a template over the scalar type (kova::Scalar) and taking
// its inputs as a vector; it returns one scalar or a vector of them (a
// property, a residual vector):
//
//   const auto flux = []<class T>(const std::vector<T>& x) -> T {
//     return x[0] * (x[1] - x[2]);
//   };
//   kova::test::expectMatchesCentralDifferences(flux, {0.5, 210.0, 190.0});
//
// It is evaluated once with AD inputs (input i is independent variable
// variables[i]) and, per input, twice with doubles at x -+ h. Entry by entry:
// the AD value equals the double value; every derivative equals the central
// difference; derivatives with respect to any other variable are zero; and
// every store freed its expression nodes.
//
// Tolerance: with step h the central difference errs by about
// h^2 |f'''| / 6 (truncation) + eps |f| / h (rounding), i.e. 2e-13 |f'''| and
// 2e-10 |f| for h = 1e-6 and |x| <= 1. A derivative is accepted within
// 1e-6 (1 + |central difference|): far above that error for functions scaled
// to order one, far below the O(1) relative change of a dropped or wrong term.
// Inputs far from 1 get a step relative to their size; functions with large
// values or strong curvature at the point need their own options.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "tanglo/ADExpression.hpp"
#include "tanglo/Scalar.hpp"

namespace kova::test {

struct ADCheckOptions {
  // Step of input i: relativeStep x max(1, |x_i|).
  double relativeStep = 1e-6;
  // |AD derivative - central difference| <= derivativeTolerance x (1 + |central difference|).
  double derivativeTolerance = 1e-6;
  // |AD value - double value| <= valueTolerance x (1 + |double value|) (the AD
  // operators compute some values in another order, e.g. c / a as (1 / a) c).
  double valueTolerance = 1e-14;
  // Independent variable of each input; empty: input i is variable 5 i (each
  // input in its own block, at a different slot).
  std::vector<std::uint64_t> variables;
};

// A vector function held as its two instantiations.
struct ScalarFunction {
  std::function<std::vector<tanglo::ADScalar>(const std::vector<tanglo::ADScalar>&)> ad;
  std::function<std::vector<double>(const std::vector<double>&)> plain;
};

namespace detail {
template <class T, class R>
std::vector<T> asVector(R&& r) {
  if constexpr (std::is_convertible_v<R, std::vector<T>>) {
    return std::vector<T>(std::forward<R>(r));
  } else {
    std::vector<T> v;
    v.emplace_back(std::forward<R>(r));
    return v;
  }
}
}  // namespace detail

// Wraps f, a generic callable (const std::vector<T>&) -> T or std::vector<T>.
template <class F>
ScalarFunction scalarFunction(F f) {
  return ScalarFunction{
      [f](const std::vector<tanglo::ADScalar>& x) { return detail::asVector<tanglo::ADScalar>(f(x)); },
      [f](const std::vector<double>& x) { return detail::asVector<double>(f(x)); }};
}

inline void expectMatchesCentralDifferences(const ScalarFunction& f, const std::vector<double>& x0,
                                            const ADCheckOptions& options = {}) {
  std::vector<std::uint64_t> variables = options.variables;
  if (variables.empty())
    for (std::size_t i = 0; i < x0.size(); ++i) variables.push_back(5 * i);
  ASSERT_EQ(variables.size(), x0.size()) << "one variable per input";

  const tanglo::ExpressionArena& arena = tanglo::ExpressionArena::instance();
  std::vector<tanglo::ADScalar> xs;
  for (std::size_t i = 0; i < x0.size(); ++i) xs.emplace_back(x0[i], variables[i]);
  const std::vector<tanglo::ADScalar> ad = f.ad(xs);
  EXPECT_EQ(arena.cursor(), arena.base()) << "expression nodes left in the arena";
  const std::vector<double> plain = f.plain(x0);
  ASSERT_EQ(ad.size(), plain.size());

  for (std::size_t r = 0; r < ad.size(); ++r) {
    SCOPED_TRACE(testing::Message() << "output " << r);
    EXPECT_NEAR(ad[r].value(), plain[r], options.valueTolerance * (1.0 + std::abs(plain[r])));
    // Entries of variables that are not inputs must be zero.
    for (const tanglo::DerivativeEntry& e : ad[r].gradient()) {
      for (std::uint64_t s = 0; s < 4; ++s) {
        const std::uint64_t v = 4 * e.block + s;
        if (std::find(variables.begin(), variables.end(), v) == variables.end()) {
          EXPECT_EQ(e.slots.p_data[s], 0.0) << "derivative with respect to variable " << v << ", not an input";
        }
      }
    }
  }
  for (std::size_t i = 0; i < x0.size(); ++i) {
    const double h = options.relativeStep * std::max(1.0, std::abs(x0[i]));
    std::vector<double> up = x0, down = x0;
    up[i] += h;
    down[i] -= h;
    const std::vector<double> fu = f.plain(up), fd = f.plain(down);
    for (std::size_t r = 0; r < ad.size(); ++r) {
      const double cd = (fu[r] - fd[r]) / (up[i] - down[i]);
      EXPECT_NEAR(ad[r].derivative(variables[i]), cd, options.derivativeTolerance * (1.0 + std::abs(cd)))
          << "output " << r << ", input " << i;
    }
  }
}

template <class F>
void expectMatchesCentralDifferences(F f, const std::vector<double>& x0, const ADCheckOptions& options = {}) {
  expectMatchesCentralDifferences(scalarFunction(std::move(f)), x0, options);
}

}  // namespace kova::test
