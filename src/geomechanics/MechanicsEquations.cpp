#include "geomechanics/MechanicsEquations.hpp"

#include "geomechanics/GeomechanicalData.hpp"

namespace kova {

MechanicsEquations::MechanicsEquations(const GeomechanicalData* model) { refreshFromModel(model); }

MechanicsEquations::~MechanicsEquations() = default;

void MechanicsEquations::refreshFromModel(const GeomechanicalData* model) {
  m_nodeCount = model != nullptr ? model->nodeCount : 0;
  m_cellCount = model != nullptr ? model->cellCount : 0;
}

}  // namespace kova
