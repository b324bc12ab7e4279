// The mechanics block in the flow system: its rows in the global residual
// and the per-cell terms the flow side reads from it.
#include <algorithm>

#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"

namespace kova {

using tanglo::ADScalar;
using tanglo::ADVector;

void MechanicsEquations::assembleIntoSystem(ADVector& residual, std::span<double> normalisation) {
  const double scale = rowScale();
  std::fill(m_loadMagnitudes.begin(), m_loadMagnitudes.end(), scale);
  assembleResidual(m_assembled);
  const std::size_t first = static_cast<std::size_t>(m_firstRow);
  for (std::size_t r = 0; r < m_assembled.size(); ++r) {
    residual[first + r] = m_assembled[r];
    normalisation[first + r] = scale;
  }
}

bool MechanicsEquations::exceedsIterationLimit(int iteration) const {
  return iteration > m_model->maxNewtonIterations + 1;
}

void MechanicsEquations::harmonicAverage(int flowCellA, int flowCellB, ADScalar& out) const {
  const ADScalar& x = m_permeabilityMultiplier[static_cast<std::size_t>(flowCellA)];
  const ADScalar& y = m_permeabilityMultiplier[static_cast<std::size_t>(flowCellB)];
  if (!(x.value() + y.value() > 0.0)) {
    Logger::instance().channel(1) << "Warning: permeability multipliers of flow cells " << flowCellA << " and "
                                  << flowCellB << " sum to " << x.value() + y.value()
                                  << "; their harmonic mean is taken as 0\n";
    out = 0.0;
    return;
  }
  out = 2.0 * x * y / (x + y);
}

}  // namespace kova
