#include "tables/PorosityModel.hpp"

namespace kova {

PorosityModel::~PorosityModel() = default;

void PorosityModel::setParameters(double referencePressure, double compressibility,
                                  double referenceTemperature, double heatCoefficient,
                                  double multiplier) {
  m_referencePressure = referencePressure;
  m_compressibility = compressibility;
  m_referenceTemperature = referenceTemperature;
  m_heatCoefficient = heatCoefficient;
  m_multiplier = multiplier;
}

void PorosityModel::copyFrom(const PorosityModel& other) noexcept {
  if (this == &other) return;
  m_compressibility = other.m_compressibility;
  m_heatCoefficient = other.m_heatCoefficient;
  m_referencePressure = other.m_referencePressure;
  m_referenceTemperature = other.m_referenceTemperature;
  m_multiplier = other.m_multiplier;
}

void PorosityModel::poreVolume(double& out, double p, double V0, int /*cell*/) const {
  out = V0 * m_multiplier * (1.0 + m_compressibility * (p - m_referencePressure));
}

}  // namespace kova
