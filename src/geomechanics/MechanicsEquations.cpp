#include "geomechanics/MechanicsEquations.hpp"

#include "geomechanics/GeomechanicalData.hpp"
#include "input/SimulationData.hpp"

namespace kova {

MechanicsEquations::MechanicsEquations() { refreshFromModel(); }

MechanicsEquations::~MechanicsEquations() = default;

void MechanicsEquations::refreshFromModel() {
  const GeomechanicalData* model = SimulationData::instance().geomechanicalModel.get();
  m_nodeCount = model != nullptr ? model->nodeCount() : 0;
  m_cellCount = model != nullptr ? model->cellCount() : 0;
}

}  // namespace kova
