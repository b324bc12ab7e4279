#pragma once
// Phase saturations from phase fractions nu (amount of phase j per amount of
// mixture) and phase densities rho (amount per volume) of the phases present:
// S_p = (nu_p / rho_p) / sum_q (nu_q / rho_q), evaluated with the
// denominators cleared and one reciprocal. Saturations of absent phases are 0
// without derivatives. A phase list of 0 or more than 3 phases is logged at
// level 1 ("PROBLEM in saturation computation!!!") and gives false with every
// saturation 0. Zero densities are not guarded (IEEE quotients). Not
// reentrant (function-local scratch).
#include <cstdint>
#include <span>
#include <type_traits>

#include "tanglo/Scalar.hpp"

namespace kova {

void logSaturationProblem();

// The AD form of two or three phases: the values in the operations of the
// generic form, each saturation's gradient from its partials by the
// fractions and densities in one combination.
bool computeSaturationsValuesFirst(std::span<const tanglo::ADScalar> nu, std::span<const tanglo::ADScalar> rho,
                                   std::span<tanglo::ADScalar> sat, std::span<const std::int32_t> phases);

template <Scalar T>
bool computeSaturations(std::span<const T> nu, std::span<const T> rho, std::span<T> sat,
                        std::span<const std::int32_t> phases) {
  // Scratch of the reciprocal, kept so that no call allocates once warm.
  static T inverse = 0.0;
  if constexpr (std::is_same_v<T, tanglo::ADScalar>) {
    if (phases.size() == 2 || phases.size() == 3) return computeSaturationsValuesFirst(nu, rho, sat, phases);
  }
  for (T& s : sat) s = 0.0;
  auto at = [](auto span, std::int32_t i) -> decltype(auto) { return span[static_cast<std::size_t>(i)]; };
  switch (phases.size()) {
    case 1:
      at(sat, phases[0]) = 1.0;
      return true;
    case 2: {
      const std::int32_t i = phases[0], j = phases[1];
      // Written as rho_i - nu_i rho_i + nu_i rho_j, which is nu_j rho_i + nu_i rho_j
      // when the two fractions add up to one.
      inverse = 1.0 / (at(rho, i) - at(nu, i) * at(rho, i) + at(nu, i) * at(rho, j));
      at(sat, i) = at(nu, i) * at(rho, j) * inverse;
      at(sat, j) = at(nu, j) * at(rho, i) * inverse;
      return true;
    }
    case 3: {
      const std::int32_t i = phases[0], j = phases[1], k = phases[2];
      at(sat, i) = at(nu, i) * at(rho, j) * at(rho, k);
      at(sat, j) = at(nu, j) * at(rho, i) * at(rho, k);
      at(sat, k) = at(nu, k) * at(rho, i) * at(rho, j);
      inverse = 1.0 / (at(sat, i) + at(sat, j) + at(sat, k));
      at(sat, i) *= inverse;
      at(sat, j) *= inverse;
      at(sat, k) *= inverse;
      return true;
    }
    default:
      logSaturationProblem();
      return false;
  }
}

// The value form over plain arrays.
inline bool computeSaturationsScalar(std::span<const double> nu, std::span<const double> rho, std::span<double> sat,
                                     std::span<const std::int32_t> phases) {
  return computeSaturations<double>(nu, rho, sat, phases);
}

}  // namespace kova
