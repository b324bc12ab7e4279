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
// until the store, which may write into one of them.

#include <utility>

#include "tanglo/ADScalar.hpp"

namespace tanglo {

class ADCombination {
 public:
  ADCombination() = default;
  ADCombination(const ADCombination&) = delete;
  ADCombination& operator=(const ADCombination&) = delete;

  // Adds the term c grad(a).
  void add(const ADScalar& a, double c) { m_expression = join(std::move(m_expression), term(a, c, 0.0), 0.0); }
  // result = value with the gradient of the terms added so far (a constant
  // without terms); the combination is empty again afterwards.
  void storeTo(ADScalar& result, double value) {
    m_expression.value = value;
    result = std::move(m_expression);
    m_expression = ADExpression(0.0, nullptr, nullptr);
  }

 private:
  ADExpression m_expression{0.0, nullptr, nullptr};
};

}  // namespace tanglo
