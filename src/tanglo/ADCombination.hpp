#pragma once
// A value whose partial derivatives by a few AD operands were computed on
// doubles, stored with one merge: the gradient is sum_k c_k grad(a_k).
//
//   ADCombination d;
//   d.add(p, dRho_dp);
//   d.add(T, dRho_dT);
//   d.storeTo(rho, rhoValue);  // rho = rhoValue, grad rho = c_p grad p + c_T grad T
//
// Kernels that compute values first and their partials alongside avoid the
// intermediate AD values (and their merges) of an operator-by-operator
// evaluation. Constant operands add nothing; the operands must stay alive
// until the store, which may write into one of them. When every operand's
// gradient is one entry of the same block (the unknowns of one cell), the
// slots are summed directly; otherwise the terms are merged as an
// expression.

#include <cstddef>
#include <cstdint>
#include <utility>

#include "tanglo/ADScalar.hpp"

namespace tanglo {

class ADCombination {
 public:
  ADCombination() {}  // NOLINT(modernize-use-equals-default): the tables stay uninitialized
  ADCombination(const ADCombination&) = delete;
  ADCombination& operator=(const ADCombination&) = delete;

  // Adds the term c grad(a).
  void add(const ADScalar& a, double c) {
    if (a.isConstant()) return;
    if (m_count < kMaxTerms) {
      m_operands[m_count++] = &a;
      m_coefficients[m_count - 1] = c;
    } else {  // beyond the table: an expression node right away
      m_overflow = join(std::move(m_overflow), term(a, c, 0.0), 0.0);
    }
  }
  // result = value with the gradient of the terms added so far (a constant
  // without terms); the combination is empty again afterwards.
  void storeTo(ADScalar& result, double value) {
    const std::size_t count = m_count;
    m_count = 0;
    if (m_overflow.head == nullptr) {
      if (count == 0) {
        result = value;
        return;
      }
      if (storeOneBlock(result, value, count)) return;
    }
    // The general case: one expression of all the terms, merged once.
    ADExpression e = std::move(m_overflow);
    m_overflow = ADExpression(0.0, nullptr, nullptr);
    for (std::size_t k = 0; k < count; ++k)
      e = join(std::move(e), term(*m_operands[k], m_coefficients[k], 0.0), 0.0);
    e.value = value;
    result = std::move(e);
  }

 private:
  static constexpr std::size_t kMaxTerms = 16;

  // Every operand's gradient one entry of the same block (the unknowns of one
  // cell): the slots are summed in place of a merge. False otherwise.
  bool storeOneBlock(ADScalar& result, double value, std::size_t count) {
    const std::uint64_t block = m_operands[0]->gradient().p_bob->block;
    double slots[4] = {0.0, 0.0, 0.0, 0.0};
    for (std::size_t k = 0; k < count; ++k) {
      const DerivativeVector& g = m_operands[k]->gradient();
      if (g.size() != 1 || g.p_bob->block != block) return false;
      const double c = m_coefficients[k];
      for (int s = 0; s < 4; ++s) slots[s] += c * g.p_bob->slots.p_data[s];
    }
    result.setValue(value);
    DerivativeVector& out = result.gradient();
    out.resize_discard(1);
    out.p_bob->block = block;
    for (int s = 0; s < 4; ++s) out.p_bob->slots.p_data[s] = slots[s];
    return true;
  }

  // Entries past m_count are never read: left uninitialized, so that a
  // combination on the stack costs no clearing of its tables.
  std::size_t m_count = 0;
  const ADScalar* m_operands[kMaxTerms];
  double m_coefficients[kMaxTerms];
  ADExpression m_overflow{0.0, nullptr, nullptr};
};

}  // namespace tanglo
