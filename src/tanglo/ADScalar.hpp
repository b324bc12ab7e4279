#pragma once
// AD value: a double with its sparse gradient over the independent variables.
//
//   ADScalar c = 2.0;            // constant (empty gradient)
//   ADScalar p(150.0, 7);        // independent variable 7 (unit derivative)
//   ADScalar r = c * p * p + 1;  // built as an expression, merged once here
//   r.value(); r.derivative(7);  // 300 + 1, 4 * 150
//
// Operators return ADExpression temporaries (see ADExpression.hpp); an
// expression must be stored (=, +=, -=, construction) in the statement that
// builds it. A function that stores values of its own may be called inside an
// expression (`rho(p) * (T * dp)`).
//
// Code written once for double and ADScalar: tanglo/Scalar.hpp.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "brolk/containers/obj_vector_unbounded.hpp"
#include "tanglo/ADExpression.hpp"
#include "tanglo/DerivativeVector.hpp"

namespace tanglo {

class ADScalar;

// Gradient kernels used by the stores (ADWorkspace.cpp).
// target = sum of the terms of a list with at least one node.
void storeNodes(DerivativeVector& target, const ExprNode* head);
// target += sum of the terms.
void addNodes(DerivativeVector& target, const ExprNode* head);

class ADScalar {
 public:
  ADScalar() = default;
  // A constant.
  ADScalar(double x) : m_value(x) {}  // NOLINT(google-explicit-constructor)
  // Value x as independent variable v.
  ADScalar(double x, std::uint64_t v) : m_value(x) { seed(v); }
  ADScalar(const ADScalar&) = default;
  ADScalar(ADScalar&&) noexcept = default;
  ADScalar(ADExpression&& e) : m_value(e.value) {  // NOLINT(google-explicit-constructor)
    if (e.head != nullptr) {
      storeNodes(m_gradient, e.head);
      ExpressionArena::instance().rewindTo(e);
    }
  }

  ADScalar& operator=(const ADScalar& other) {
    if (this == &other) return *this;
    m_value = other.m_value;
    if (m_gradient.p_bob != other.m_gradient.p_bob) m_gradient = other.m_gradient;
    return *this;
  }
  ADScalar& operator=(ADScalar&&) noexcept = default;
  // Becomes a constant; the gradient buffer is kept.
  ADScalar& operator=(double x) {
    m_value = x;
    m_gradient.clear();
    return *this;
  }
  ADScalar& operator=(ADExpression&& e) {
    m_value = e.value;
    if (e.head == nullptr) {
      m_gradient.clear();
    } else {
      storeNodes(m_gradient, e.head);
      ExpressionArena::instance().rewindTo(e);
    }
    return *this;
  }

  ADScalar& operator+=(ADExpression&& e) {
    m_value += e.value;
    if (e.head != nullptr) {
      addNodes(m_gradient, e.head);
      ExpressionArena::instance().rewindTo(e);
    }
    return *this;
  }
  ADScalar& operator-=(ADExpression&& e) {
    e.scale(-1.0);
    m_value -= e.value;
    if (e.head != nullptr) {
      addNodes(m_gradient, e.head);
      ExpressionArena::instance().rewindTo(e);
    }
    return *this;
  }
  ADScalar& operator+=(const ADScalar& a);
  ADScalar& operator-=(const ADScalar& a);
  ADScalar& operator+=(double c) {
    m_value += c;
    return *this;
  }
  ADScalar& operator-=(double c) {
    m_value -= c;
    return *this;
  }
  // Scales value and every slot (block indices and zero products kept).
  ADScalar& operator*=(double c) {
    m_value = c * m_value;
    for (DerivativeEntry* e = m_gradient.p_bob; e != m_gradient.p_eos; ++e)
      for (double& s : e->slots.p_data) s = c * s;
    return *this;
  }
  // Multiplies by the reciprocal of c.
  ADScalar& operator/=(double c) {
    const double r = 1.0 / c;
    m_value = r * m_value;
    const std::size_t n = m_gradient.size();
    DerivativeEntry* e = m_gradient.p_bob;
    for (std::size_t i = 0; i < n; ++i)
      for (double& s : e[i].slots.p_data) s = r * s;
    return *this;
  }
  ADScalar& operator*=(const ADScalar& a);
  ADScalar& operator/=(const ADScalar& a);

  // Makes the value independent variable v: one entry, 1.0 in slot v & 3 of
  // block v >> 2. The value is left as it is; an existing buffer is reused.
  void seed(std::uint64_t v) {
    m_gradient.resize_discard(1);
    DerivativeEntry& e = *m_gradient.p_bob;
    e.block = v >> 2;
    e.slots.p_data[0] = e.slots.p_data[1] = e.slots.p_data[2] = e.slots.p_data[3] = 0.0;
    e.slots.p_data[v & 3] = 1.0;
  }
  // Drops the gradient (buffer kept): the value becomes a constant.
  void makeConstant() { m_gradient.clear(); }

  double value() const { return m_value; }
  void setValue(double x) { m_value = x; }
  const DerivativeVector& gradient() const { return m_gradient; }
  DerivativeVector& gradient() { return m_gradient; }
  double derivative(std::uint64_t v) const { return m_gradient.derivative(v); }
  bool isConstant() const { return m_gradient.p_eos == m_gradient.p_bob; }

  void swap(ADScalar& other) {
    ADScalar copy(*this);
    *this = other;
    other = copy;
  }

 private:
  double m_value = 0.0;
  DerivativeVector m_gradient;
};

using ADVector = brolk::obj_vector_unbounded<ADScalar>;

inline void swap(ADScalar& a, ADScalar& b) { a.swap(b); }

// ---- expression building blocks ----------------------------------------------

// One-node expression c x grad(a) with the given value; no node for a constant.
inline ADExpression term(const ADScalar& a, double coefficient, double value) {
  if (a.isConstant()) return ADExpression(value, nullptr, nullptr);
  ExprNode* n = ExpressionArena::instance().take();
  n->coefficient = coefficient;
  n->gradient = &a.gradient();
  n->next = nullptr;
  return ADExpression(value, n, n);
}
inline ADExpression expr(const ADScalar& a) { return term(a, 1.0, a.value()); }

// Joins the node lists of u and v under a new value.
inline ADExpression join(ADExpression&& u, ADExpression&& v, double value) {
  if (u.head == nullptr) return ADExpression(value, v.head, v.tail, v.low);
  if (v.head == nullptr) return ADExpression(value, u.head, u.tail, u.low);
  u.tail->next = v.head;
  return ADExpression(value, u.head, v.tail, v.low < u.low ? v.low : u.low);
}
inline ADExpression scaled(ADExpression&& u, double c, double value) {
  u.scale(c);
  return ADExpression(value, u.head, u.tail, u.low);
}

// ---- operators on expressions ---------------------------------------------------

inline ADExpression operator+(ADExpression&& u, ADExpression&& v) {
  const double value = u.value + v.value;
  return join(std::move(u), std::move(v), value);
}
inline ADExpression operator-(ADExpression&& u, ADExpression&& v) {
  const double value = u.value - v.value;
  v.scale(-1.0);
  return join(std::move(u), std::move(v), value);
}
inline ADExpression operator*(ADExpression&& u, ADExpression&& v) {
  const double vu = u.value, vv = v.value;
  u.scale(vv);
  v.scale(vu);
  return join(std::move(u), std::move(v), vu * vv);
}
inline ADExpression operator/(ADExpression&& u, ADExpression&& v) {
  const double vu = u.value, vv = v.value;
  const double q = vu / vv;
  u.scale(1.0 / vv);
  v.scale(-q / vv);
  return join(std::move(u), std::move(v), q);
}
inline ADExpression operator+(ADExpression&& u, double c) { return ADExpression(u.value + c, u.head, u.tail, u.low); }
inline ADExpression operator+(double c, ADExpression&& u) { return ADExpression(c + u.value, u.head, u.tail, u.low); }
inline ADExpression operator-(ADExpression&& u, double c) { return ADExpression(u.value - c, u.head, u.tail, u.low); }
inline ADExpression operator-(double c, ADExpression&& u) {
  const double value = c - u.value;
  return scaled(std::move(u), -1.0, value);
}
inline ADExpression operator-(ADExpression&& u) {
  const double value = -u.value;
  return scaled(std::move(u), -1.0, value);
}
inline ADExpression operator*(ADExpression&& u, double c) {
  const double value = u.value * c;
  return scaled(std::move(u), c, value);
}
inline ADExpression operator*(double c, ADExpression&& u) {
  const double value = c * u.value;
  return scaled(std::move(u), c, value);
}
inline ADExpression operator/(ADExpression&& u, double c) {
  const double r = 1.0 / c;
  const double value = r * u.value;
  return scaled(std::move(u), r, value);
}
inline ADExpression operator/(double c, ADExpression&& u) {
  const double r = 1.0 / u.value;
  const double value = r * c;
  return scaled(std::move(u), -(r * c) * r, value);
}

inline ADExpression sqrt(ADExpression&& u) {
  const double s = std::sqrt(u.value);
  return scaled(std::move(u), 0.5 / s, s);
}
inline ADExpression cbrt(ADExpression&& u) {
  const double c = std::cbrt(u.value);
  return scaled(std::move(u), 1.0 / (3.0 * c * c), c);
}
inline ADExpression cos(ADExpression&& u) {
  const double x = u.value;
  return scaled(std::move(u), -std::sin(x), std::cos(x));
}
inline ADExpression sin(ADExpression&& u) {
  const double x = u.value;
  return scaled(std::move(u), std::cos(x), std::sin(x));
}
inline ADExpression acos(ADExpression&& u) {
  const double x = u.value;
  return scaled(std::move(u), -1.0 / std::sqrt(1.0 - x * x), std::acos(x));
}
inline ADExpression exp(ADExpression&& u) {
  const double e = std::exp(u.value);
  return scaled(std::move(u), e, e);
}
inline ADExpression log(ADExpression&& u) {
  const double x = u.value;
  return scaled(std::move(u), 1.0 / x, std::log(x));
}
// g x u with g = 1 for u > 0 and -1 otherwise (so abs of 0 is -0 with slope -1).
inline ADExpression abs(ADExpression&& u) {
  const double g = u.value > 0.0 ? 1.0 : -1.0;
  const double value = g * u.value;
  return scaled(std::move(u), g, value);
}
inline ADExpression pow(ADExpression&& u, double p) {
  const double x = u.value;
  const double y = std::pow(x, p);
  return scaled(std::move(u), p * std::pow(x, p - 1.0), y);
}
inline ADExpression tan(ADExpression&& u) {
  const double c = std::cos(u.value);
  const double value = std::tan(u.value);
  return scaled(std::move(u), 1.0 / (c * c), value);
}
inline ADExpression asin(ADExpression&& u) {
  const double x = u.value;
  return scaled(std::move(u), 1.0 / std::sqrt(1.0 - x * x), std::asin(x));
}
inline ADExpression atan(ADExpression&& u) {
  const double x = u.value;
  return scaled(std::move(u), 1.0 / (1.0 + x * x), std::atan(x));
}
inline ADExpression log10(ADExpression&& u) {
  const double x = u.value;
  return scaled(std::move(u), 1.0 / (std::log(10.0) * x), std::log10(x));
}

// ---- operators on AD values ----------------------------------------------------

inline ADExpression operator*(const ADScalar& a, double c) { return term(a, c, a.value() * c); }
inline ADExpression operator*(double c, const ADScalar& a) { return term(a, c, c * a.value()); }
inline ADExpression operator/(const ADScalar& a, double c) {
  const double r = 1.0 / c;
  return term(a, r, r * a.value());
}
inline ADExpression operator/(double c, const ADScalar& a) {
  const double r = 1.0 / a.value();
  return term(a, -(r * c) * r, r * c);
}
inline ADExpression operator+(const ADScalar& a, double c) { return term(a, 1.0, a.value() + c); }
inline ADExpression operator+(double c, const ADScalar& a) { return term(a, 1.0, c + a.value()); }
inline ADExpression operator-(const ADScalar& a, double c) { return term(a, 1.0, a.value() - c); }
inline ADExpression operator-(double c, const ADScalar& a) { return term(a, -1.0, c - a.value()); }
inline ADExpression operator-(const ADScalar& a) { return term(a, -1.0, -a.value()); }
inline ADExpression operator+(const ADScalar& a) { return expr(a); }

inline ADExpression sqrt(const ADScalar& a) {
  const double s = std::sqrt(a.value());
  return term(a, 0.5 / s, s);
}
inline ADExpression cbrt(const ADScalar& a) {
  const double c = std::cbrt(a.value());
  return term(a, 1.0 / (3.0 * c * c), c);
}
inline ADExpression cos(const ADScalar& a) { return term(a, -std::sin(a.value()), std::cos(a.value())); }
inline ADExpression sin(const ADScalar& a) { return term(a, std::cos(a.value()), std::sin(a.value())); }
inline ADExpression acos(const ADScalar& a) {
  const double x = a.value();
  return term(a, -1.0 / std::sqrt(1.0 - x * x), std::acos(x));
}
inline ADExpression exp(const ADScalar& a) {
  const double e = std::exp(a.value());
  return term(a, e, e);
}
inline ADExpression log(const ADScalar& a) { return term(a, 1.0 / a.value(), std::log(a.value())); }
inline ADExpression abs(const ADScalar& a) {
  const double g = a.value() > 0.0 ? 1.0 : -1.0;
  return term(a, g, g * a.value());
}
inline ADExpression pow(const ADScalar& a, double p) {
  const double x = a.value();
  return term(a, p * std::pow(x, p - 1.0), std::pow(x, p));
}
inline ADExpression tan(const ADScalar& a) {
  const double c = std::cos(a.value());
  return term(a, 1.0 / (c * c), std::tan(a.value()));
}
inline ADExpression asin(const ADScalar& a) {
  const double x = a.value();
  return term(a, 1.0 / std::sqrt(1.0 - x * x), std::asin(x));
}
inline ADExpression atan(const ADScalar& a) {
  const double x = a.value();
  return term(a, 1.0 / (1.0 + x * x), std::atan(x));
}
inline ADExpression log10(const ADScalar& a) {
  const double x = a.value();
  return term(a, 1.0 / (std::log(10.0) * x), std::log10(x));
}
// a^b with an AD exponent: b a^(b-1) with respect to a, ln(a) a^b with respect
// to b (a constant exponent adds no node; a zero power has no slope in b).
inline ADExpression pow(const ADScalar& a, const ADScalar& b) {
  const double x = a.value(), p = b.value();
  const double y = std::pow(x, p);
  return join(term(a, p * std::pow(x, p - 1.0), 0.0), term(b, y == 0.0 ? 0.0 : std::log(x) * y, 0.0), y);
}

// Mixed forms: an AD value becomes a one-node expression.
inline ADExpression operator+(const ADScalar& a, const ADScalar& b) { return expr(a) + expr(b); }
inline ADExpression operator-(const ADScalar& a, const ADScalar& b) { return expr(a) - expr(b); }
inline ADExpression operator*(const ADScalar& a, const ADScalar& b) {
  return join(term(a, b.value(), 0.0), term(b, a.value(), 0.0), a.value() * b.value());
}
inline ADExpression operator/(const ADScalar& a, const ADScalar& b) { return expr(a) / expr(b); }
inline ADExpression operator+(ADExpression&& u, const ADScalar& b) { return std::move(u) + expr(b); }
inline ADExpression operator+(const ADScalar& a, ADExpression&& v) { return expr(a) + std::move(v); }
inline ADExpression operator-(ADExpression&& u, const ADScalar& b) { return std::move(u) - expr(b); }
inline ADExpression operator-(const ADScalar& a, ADExpression&& v) { return expr(a) - std::move(v); }
inline ADExpression operator*(ADExpression&& u, const ADScalar& b) { return std::move(u) * expr(b); }
inline ADExpression operator*(const ADScalar& a, ADExpression&& v) { return expr(a) * std::move(v); }
inline ADExpression operator/(ADExpression&& u, const ADScalar& b) { return std::move(u) / expr(b); }
inline ADExpression operator/(const ADScalar& a, ADExpression&& v) { return expr(a) / std::move(v); }

inline ADScalar& ADScalar::operator+=(const ADScalar& a) { return *this += expr(a); }
inline ADScalar& ADScalar::operator-=(const ADScalar& a) { return *this -= expr(a); }
inline ADScalar& ADScalar::operator*=(const ADScalar& a) { return *this = *this * a; }
inline ADScalar& ADScalar::operator/=(const ADScalar& a) { return *this = *this / a; }

}  // namespace tanglo
