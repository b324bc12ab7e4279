#include "fluids/flash/FugacityModel.hpp"

#include "fluids/CompositionalPhaseModel.hpp"
#include "fluids/FluidModel.hpp"
#include "input/EosData.hpp"

namespace kova {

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

}  // namespace kova
