#pragma once
// A fugacity model with known answers for the flash and stability tests.
#include <span>
#include <utility>
#include <vector>

#include "fluids/flash/FugacityModel.hpp"
#include "tanglo/Scalar.hpp"

namespace kova::test {

using tanglo::ADScalar;

// f_ji = phi_ji x_ji p exp(a_ji (S_j - x_ji)^2), S_j the sum of the phase's
// row: with every a zero the fugacity coefficients do not depend on
// composition (ideal K-values phi_ref / phi_k); a non-zero a makes them
// depend on the whole row, as an equation of state does, so only Newton
// finishes the split quickly.
class MockFugacities : public FugacityModel {
 public:
  MockFugacities(int nc, std::vector<double> phi, std::vector<double> a = {})
      : m_nc(nc), m_phi(std::move(phi)), m_a(std::move(a)) {
    m_a.resize(m_phi.size(), 0.0);  // no coefficients: all zero
  }
  void setConditions(double p, double T) override {
    m_p = p;
    m_T = T;
    ++conditionCalls;
  }
  int fugacities(std::span<const ADScalar> x, const ADScalar& p, const ADScalar&, int phase, std::span<ADScalar> f,
                 std::span<const int>) override {
    ++calls;
    if (failAfter >= 0 && calls > failAfter) return -1;
    ADScalar sum = 0.0;
    for (int i = 0; i < m_nc; ++i) sum += x[static_cast<std::size_t>(i)];
    for (int i = 0; i < m_nc; ++i) {
      const std::size_t at = static_cast<std::size_t>(i + m_nc * phase);
      const ADScalar y = sum - x[static_cast<std::size_t>(i)];
      const ADScalar g = exp(m_a[at] * y * y);
      f[static_cast<std::size_t>(i)] = m_phi[at] * p.value() * x[static_cast<std::size_t>(i)] * g;
    }
    return 0;
  }
  int calls = 0, conditionCalls = 0, failAfter = -1;
  double m_p = 0.0, m_T = 0.0;

 private:
  int m_nc;
  std::vector<double> m_phi, m_a;
};

}  // namespace kova::test
