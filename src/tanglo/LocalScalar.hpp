#pragma once
// Dense AD value over the unknowns of two cells: a value and N derivative
// slots, for kernels whose inputs all depend on the unknowns of the two cells
// of a connection. Slot j (j < N/2) holds the derivative by variable
// first[0] + j of the first cell, slot N/2 + j the one by variable
// first[1] + j of the second. Nothing is allocated: the arithmetic runs on
// fixed arrays the compiler keeps in registers.
//
//   LocalScalar<8> pa(pressureA.value()), pb(pressureB.value());
//   copyDerivatives(pressureA, fa, na, pa.d.data());      // false: a derivative outside
//   copyDerivatives(pressureB, fb, nb, pb.d.data() + 4);
//   LocalScalar<8> dp = pb - pa;
//
// The operators give the values the ADScalar expressions give (the same
// operations in the same order: a division by a double multiplies by its
// reciprocal, abs of 0 is -0); derivatives equal theirs up to round-off.

#include <array>
#include <cmath>
#include <cstdint>

#include "tanglo/ADScalar.hpp"

namespace tanglo {

template <int N>
struct LocalScalar {
  static_assert(N > 0 && N % 2 == 0, "two cells of N/2 slots each");
  static constexpr std::size_t size = N;
  double v = 0.0;
  std::array<double, N> d{};

  LocalScalar() = default;
  LocalScalar(double x) : v(x) {}  // NOLINT(google-explicit-constructor)

  double value() const { return v; }
  void setValue(double x) { v = x; }

  LocalScalar& operator+=(const LocalScalar& a) {
    v += a.v;
    for (int j = 0; j < N; ++j) d[j] += a.d[j];
    return *this;
  }
  LocalScalar& operator-=(const LocalScalar& a) {
    v -= a.v;
    for (int j = 0; j < N; ++j) d[j] -= a.d[j];
    return *this;
  }
  LocalScalar& operator+=(double c) {
    v += c;
    return *this;
  }
  LocalScalar& operator-=(double c) {
    v -= c;
    return *this;
  }
  LocalScalar& operator*=(double c) {
    v = c * v;
    for (int j = 0; j < N; ++j) d[j] = c * d[j];
    return *this;
  }
  LocalScalar& operator/=(double c) { return *this *= 1.0 / c; }
  LocalScalar& operator*=(const LocalScalar& a) { return *this = *this * a; }
  LocalScalar& operator/=(const LocalScalar& a) { return *this = *this / a; }

  // r = ca x a + cb x b in the derivatives, value x.
  static LocalScalar combine(double x, const LocalScalar& a, double ca, const LocalScalar& b, double cb) {
    LocalScalar r(x);
    for (int j = 0; j < N; ++j) r.d[j] = ca * a.d[j] + cb * b.d[j];
    return r;
  }
  // r = c x a in the derivatives, value x.
  static LocalScalar scaled(double x, const LocalScalar& a, double c) {
    LocalScalar r(x);
    for (int j = 0; j < N; ++j) r.d[j] = c * a.d[j];
    return r;
  }

  friend LocalScalar operator+(const LocalScalar& a, const LocalScalar& b) { return combine(a.v + b.v, a, 1.0, b, 1.0); }
  friend LocalScalar operator-(const LocalScalar& a, const LocalScalar& b) { return combine(a.v - b.v, a, 1.0, b, -1.0); }
  friend LocalScalar operator*(const LocalScalar& a, const LocalScalar& b) { return combine(a.v * b.v, a, b.v, b, a.v); }
  friend LocalScalar operator/(const LocalScalar& a, const LocalScalar& b) {
    const double q = a.v / b.v;
    return combine(q, a, 1.0 / b.v, b, -q / b.v);
  }
  friend LocalScalar operator+(const LocalScalar& a, double c) { return scaled(a.v + c, a, 1.0); }
  friend LocalScalar operator+(double c, const LocalScalar& a) { return scaled(c + a.v, a, 1.0); }
  friend LocalScalar operator-(const LocalScalar& a, double c) { return scaled(a.v - c, a, 1.0); }
  friend LocalScalar operator-(double c, const LocalScalar& a) { return scaled(c - a.v, a, -1.0); }
  friend LocalScalar operator-(const LocalScalar& a) { return scaled(-a.v, a, -1.0); }
  friend LocalScalar operator*(const LocalScalar& a, double c) { return scaled(a.v * c, a, c); }
  friend LocalScalar operator*(double c, const LocalScalar& a) { return scaled(c * a.v, a, c); }
  friend LocalScalar operator/(const LocalScalar& a, double c) {
    const double r = 1.0 / c;
    return scaled(r * a.v, a, r);
  }
  friend LocalScalar operator/(double c, const LocalScalar& a) {
    const double r = 1.0 / a.v;
    return scaled(r * c, a, -(r * c) * r);
  }

  friend LocalScalar sqrt(const LocalScalar& a) {
    const double s = std::sqrt(a.v);
    return scaled(s, a, 0.5 / s);
  }
  friend LocalScalar exp(const LocalScalar& a) {
    const double e = std::exp(a.v);
    return scaled(e, a, e);
  }
  friend LocalScalar log(const LocalScalar& a) { return scaled(std::log(a.v), a, 1.0 / a.v); }
  friend LocalScalar pow(const LocalScalar& a, double p) {
    return scaled(std::pow(a.v, p), a, p * std::pow(a.v, p - 1.0));
  }
  friend LocalScalar abs(const LocalScalar& a) {
    const double g = a.v > 0.0 ? 1.0 : -1.0;
    return scaled(g * a.v, a, g);
  }
  friend LocalScalar cos(const LocalScalar& a) { return scaled(std::cos(a.v), a, -std::sin(a.v)); }
  friend LocalScalar sin(const LocalScalar& a) { return scaled(std::sin(a.v), a, std::cos(a.v)); }
  friend LocalScalar acos(const LocalScalar& a) {
    return scaled(std::acos(a.v), a, -1.0 / std::sqrt(1.0 - a.v * a.v));
  }

  friend double value(const LocalScalar& a) { return a.v; }
  friend bool isConstant(const LocalScalar& a) {
    for (int j = 0; j < N; ++j)
      if (a.d[j] != 0.0) return false;
    return true;
  }
};

// derivatives[j] = the derivative of x by variable first + j, j < count
// (the caller zeroes them first); false when x has a non-zero (or NaN)
// derivative by any other variable.
inline bool copyDerivatives(const ADScalar& x, std::uint64_t first, std::uint64_t count, double* derivatives) {
  for (const DerivativeEntry* e = x.gradient().p_bob; e != x.gradient().p_eos; ++e) {
    const std::uint64_t base = 4 * e->block;
    for (std::uint64_t s = 0; s < 4; ++s) {
      const double slot = e->slots.p_data[s];
      if (slot == 0.0) continue;
      const std::uint64_t v = base + s - first;  // wraps below first
      if (v >= count) return false;
      derivatives[v] = slot;
    }
  }
  return true;
}

}  // namespace tanglo
