#include "geomechanics/GeomechanicalData.hpp"

#include "common/Logger.hpp"
#include "input/SimulationData.hpp"

namespace kova {

GeomechanicalData::GeomechanicalData() : m_input(SimulationData::instance().geomechanicsInput) {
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
