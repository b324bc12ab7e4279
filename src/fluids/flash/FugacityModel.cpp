/*
 * Adapts fluid models to the fugacity interface of the flash solvers. The AD calls are handed on
 * unchanged, and the value-only call either wraps the AD form or uses the cubic model's own value
 * form. Conditions must be set before fugacities are asked for.
 */
#include "fluids/flash/FugacityModel.hpp"

#include "fluids/CompositionalPhaseModel.hpp"
#include "fluids/FluidModel.hpp"
#include "input/EosData.hpp"

namespace kova {

int FugacityModel::fugacityValues(std::span<const double> x, double p, double T, int phase, std::span<double> f) {
  const std::size_t n = x.size();
  // The rows only grow, so a later, shorter composition reuses them; the spans below are cut to n
  // for that reason.
  if (m_valueRow.size() < n) {
    m_valueRow.resize(n);
    m_valueFugacities.resize(n);
  }
  for (std::size_t i = 0; i < n; ++i) {
    m_valueRow[i].makeConstant();
    m_valueRow[i].setValue(x[i]);
  }
  m_valuePressure = p;
  m_valueTemperature = T;
  const int status = fugacities({m_valueRow.data(), n}, m_valuePressure, m_valueTemperature, phase,
                                {m_valueFugacities.data(), n}, {});
  // On failure f is left unwritten and the negative status is passed on.
  if (status < 0) return status;
  for (std::size_t i = 0; i < n; ++i) f[i] = m_valueFugacities[i].value();
  return status;
}

void FluidModelFugacities::setConditions(double p, double T) { m_fluid.setEosConditions(p, T); }

int FluidModelFugacities::fugacities(std::span<const tanglo::ADScalar> x, const tanglo::ADScalar& p,
                                     const tanglo::ADScalar& T, int phase, std::span<tanglo::ADScalar> f,
                                     std::span<const int> map) {
  return m_fluid.computeFugacitiesAD(x, p, T, phase, f, map);
}

void CubicEosFugacities::setConditions(double p, double T) { m_eos.setConditions(p, T); }

int CubicEosFugacities::fugacities(std::span<const tanglo::ADScalar> x, const tanglo::ADScalar& p,
                                   const tanglo::ADScalar& T, int phase, std::span<tanglo::ADScalar> f,
                                   std::span<const int> map) {
  return m_model.computeFugacitiesAD(x, p, T, phase, f, map);
}

// The temperature argument is not used: only setConditions brings it in, so that call must come
// first with the same T.
int CubicEosFugacities::fugacityValues(std::span<const double> x, double p, double, int phase, std::span<double> f) {
  return m_model.computeFugacities(x, p, !m_model.isGasPhase(phase), f, {});
}

}  // namespace kova
