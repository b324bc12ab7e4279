// Stores that happen while another expression is being built: a function that
// stores an intermediate value, called inside an expression. Each result is
// checked against a dense forward-mode reference computed by the same template.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "tanglo/ADScalar.hpp"
#include "tanglo/ADWorkspace.hpp"

using tanglo::ADScalar;
using tanglo::ExpressionArena;

namespace {

// Dense reference: value and every derivative over kVariables variables.
constexpr std::size_t kVariables = 24;
struct Dense {
  double v = 0.0;
  std::array<double, kVariables> d{};
  Dense() = default;
  Dense(double x) : v(x) {}  // NOLINT(google-explicit-constructor)
  Dense(double x, std::size_t var) : v(x) { d[var] = 1.0; }
};
Dense combine(const Dense& a, double ka, const Dense& b, double kb, double value) {
  Dense r(value);
  for (std::size_t i = 0; i < kVariables; ++i) r.d[i] = ka * a.d[i] + kb * b.d[i];
  return r;
}
Dense operator+(const Dense& a, const Dense& b) { return combine(a, 1.0, b, 1.0, a.v + b.v); }
Dense operator-(const Dense& a, const Dense& b) { return combine(a, 1.0, b, -1.0, a.v - b.v); }
Dense operator*(const Dense& a, const Dense& b) { return combine(a, b.v, b, a.v, a.v * b.v); }
Dense operator-(const Dense& a, double c) { return a - Dense(c); }
Dense operator*(double c, const Dense& a) { return Dense(c) * a; }
Dense operator*(const Dense& a, double c) { return a * Dense(c); }
Dense exp(const Dense& a) { return combine(a, std::exp(a.v), Dense(), 0.0, std::exp(a.v)); }

// Variables of the fixture, in distinct blocks and slots (two share block 1).
constexpr std::size_t vx = 1, va = 6, vb = 7, vp0 = 12, vp1 = 17, vT = 22;
constexpr double x0 = 1.3, a0 = 0.7, b0 = -2.1, p0 = 180.0, p1 = 195.5, T0 = 0.37;

// Stores an intermediate value (t) before returning.
template <class S>
S f(const S& x) {
  const S t = x * x + 2.0 * x;
  return t * x - 1.5;
}
// Stores a value that itself needs f: a store nested two deep.
template <class S>
S g(const S& x, const S& a) {
  const S u = f(x) * (a * x);
  return u + a * 0.5;
}
// A density with a stored exponential, as property code writes it.
template <class S>
S rho(const S& p) {
  const S e = exp(4.5e-5 * (p - 200.0));
  return 1000.0 * e;
}

template <class S>
struct Variables {
  S x{x0, vx}, a{a0, va}, b{b0, vb}, p0v{p0, vp0}, p1v{p1, vp1}, T{T0, vT};
};

void expectMatches(const ADScalar& r, const Dense& ref) {
  EXPECT_NEAR(r.value(), ref.v, 1e-13 * std::abs(ref.v));
  for (std::size_t i = 0; i < kVariables; ++i)
    EXPECT_NEAR(r.derivative(i), ref.d[i], 1e-13 * (std::abs(ref.d[i]) + std::abs(ref.v))) << "variable " << i;
  // Back to an empty arena: every store freed its own nodes and no others.
  EXPECT_EQ(ExpressionArena::instance().cursor(), ExpressionArena::instance().base());
}

}  // namespace

TEST(NestedStores, FunctionThatStoresInsideAnExpressionInBothOrders) {
  tanglo::resetWorkspace();
  const Variables<ADScalar> ad;
  const Variables<Dense> dn;
  {
    SCOPED_TRACE("f(x) * (a * b)");
    const ADScalar z = f(ad.x) * (ad.a * ad.b);
    expectMatches(z, f(dn.x) * (dn.a * dn.b));
  }
  {
    SCOPED_TRACE("(a * b) * f(x)");
    const ADScalar z = (ad.a * ad.b) * f(ad.x);
    expectMatches(z, (dn.a * dn.b) * f(dn.x));
  }
  {
    SCOPED_TRACE("nested two deep");
    const ADScalar z = g(ad.x, ad.a) * (ad.a * ad.b) - (ad.b * ad.x) * g(ad.b, ad.x);
    expectMatches(z, g(dn.x, dn.a) * (dn.a * dn.b) - (dn.b * dn.x) * g(dn.b, dn.x));
  }
  {
    SCOPED_TRACE("flux rho(p) * (T * dp), upstream density both ways");
    ADScalar flux = rho(ad.p1v) * (ad.T * (ad.p1v - ad.p0v));
    flux += (ad.T * (ad.p0v - ad.p1v)) * rho(ad.p0v) * 0.25;
    flux -= rho(ad.p0v) * (ad.T * ad.x) + (ad.a * ad.b) * rho(ad.p1v);
    Dense ref = rho(dn.p1v) * (dn.T * (dn.p1v - dn.p0v));
    ref = ref + (dn.T * (dn.p0v - dn.p1v)) * rho(dn.p0v) * 0.25;
    ref = ref - (rho(dn.p0v) * (dn.T * dn.x) + (dn.a * dn.b) * rho(dn.p1v));
    expectMatches(flux, ref);
  }
}

// An expression whose nodes run into further arena chunks, with a store inside
// it: the inner store frees only its own nodes, in whichever chunk they are.
TEST(NestedStores, StoreInsideAnExpressionSpanningArenaChunks) {
  tanglo::resetWorkspace();
  const Variables<ADScalar> ad;
  const Variables<Dense> dn;
  const int n = 1500;  // more nodes than the first chunk holds
  tanglo::ADExpression e = ad.a * 1.0;
  Dense ref = dn.a;
  for (int i = 1; i < n; ++i) {
    e = std::move(e) + ad.b * (0.001 * i);
    ref = ref + dn.b * (0.001 * i);
  }
  EXPECT_GT(ExpressionArena::instance().chunkCount(), 1u);
  const ADScalar z = std::move(e) * f(ad.x) + (ad.a * ad.x) * rho(ad.p0v);
  expectMatches(z, ref * f(dn.x) + (dn.a * dn.x) * rho(dn.p0v));
}
