#include "fluids/Saturations.hpp"

#include "common/Logger.hpp"
#include "tanglo/ADCombination.hpp"

namespace kova {

void logSaturationProblem() { Logger::instance().channel(1) << "PROBLEM in saturation computation!!!\n"; }

bool computeSaturationsValuesFirst(std::span<const tanglo::ADScalar> nu, std::span<const tanglo::ADScalar> rho,
                                   std::span<tanglo::ADScalar> sat, std::span<const std::int32_t> phases) {
  using tanglo::ADScalar;
  for (ADScalar& s : sat) s = 0.0;
  const std::size_t m = phases.size();
  std::size_t idx[3] = {0, 0, 0};
  double n[3] = {0.0, 0.0, 0.0}, r[3] = {0.0, 0.0, 0.0};
  for (std::size_t l = 0; l < m; ++l) {
    idx[l] = static_cast<std::size_t>(phases[l]);
    n[l] = nu[idx[l]].value();
    r[l] = rho[idx[l]].value();
  }
  // dS[l][q]: partial of saturation l by nu of phase q (q < m) and by rho of
  // phase q - m (q >= m).
  double S[3] = {0.0, 0.0, 0.0};
  double dS[3][6] = {};
  if (m == 2) {
    // S_0 = nu_0 rho_1 / D, S_1 = nu_1 rho_0 / D, D = rho_0 - nu_0 rho_0 +
    // nu_0 rho_1 (nu_1 rho_0 + nu_0 rho_1 when the fractions add up to one).
    const double inv = 1.0 / (r[0] - n[0] * r[0] + n[0] * r[1]);
    S[0] = n[0] * r[1] * inv;
    S[1] = n[1] * r[0] * inv;
    // dD by nu_0, nu_1, rho_0, rho_1.
    const double dD[4] = {r[1] - r[0], 0.0, 1.0 - n[0], n[0]};
    const double da[2][4] = {{r[1], 0.0, 0.0, n[0]}, {0.0, r[0], n[1], 0.0}};
    for (std::size_t l = 0; l < 2; ++l)
      for (std::size_t q = 0; q < 4; ++q) dS[l][q] = inv * da[l][q] - S[l] * inv * dD[q];
  } else {
    // S_l = a_l / sum a, a_l = nu_l times the densities of the other two.
    const double a[3] = {n[0] * r[1] * r[2], n[1] * r[0] * r[2], n[2] * r[0] * r[1]};
    const double inv = 1.0 / (a[0] + a[1] + a[2]);
    double da[3][6] = {};
    for (std::size_t l = 0; l < 3; ++l) {
      const std::size_t o1 = (l + 1) % 3, o2 = (l + 2) % 3;
      da[l][l] = r[o1] * r[o2];
      da[l][3 + o1] = n[l] * r[o2];
      da[l][3 + o2] = n[l] * r[o1];
    }
    for (std::size_t l = 0; l < 3; ++l) S[l] = a[l] * inv;
    for (std::size_t q = 0; q < 6; ++q) {
      const double dSum = da[0][q] + da[1][q] + da[2][q];
      for (std::size_t l = 0; l < 3; ++l) dS[l][q] = inv * da[l][q] - S[l] * inv * dSum;
    }
  }
  tanglo::ADCombination d;
  for (std::size_t l = 0; l < m; ++l) {
    for (std::size_t q = 0; q < m; ++q) d.add(nu[idx[q]], dS[l][q]);
    for (std::size_t q = 0; q < m; ++q) d.add(rho[idx[q]], dS[l][m + q]);
    d.storeTo(sat[idx[l]], S[l]);
  }
  return true;
}

}  // namespace kova
