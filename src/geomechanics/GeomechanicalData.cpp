#include "geomechanics/GeomechanicalData.hpp"

#include "common/Logger.hpp"

namespace kova {

GeomechanicalData::GeomechanicalData(const GeomechanicsInput& input) : m_input(input) {
  bindKinds_();
}

GeomechanicalData::~GeomechanicalData() = default;

void GeomechanicalData::updateForInputRegion(const GeomechanicsInput& regionInput) {
  Logger::instance().channel(3) << " update geomechanical data set \n";
  m_input.merge(regionInput);
  bindKinds_();
  Logger::instance().channel(3) << " update boundary conditions...\n";
}

void GeomechanicalData::bindKinds_() { m_input.buildSettingsKind(); }

}  // namespace kova
