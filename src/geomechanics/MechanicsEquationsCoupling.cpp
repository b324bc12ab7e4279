// The mechanics block in the flow system: its rows in the global residual
// and the per-cell terms the flow side reads from it.
#include <algorithm>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "geomechanics/GeomechanicalData.hpp"
#include "geomechanics/MechanicsEquations.hpp"

namespace kova {

using tanglo::ADScalar;
using tanglo::ADVector;

// Puts the mechanics rows into the global system and supplies the flow side with terms that depend
// on deformation. The residual pieces and load magnitudes must have been computed before assembly,
// which gives every row one common scale. Separately, updateCouplingTerms turns pressure,
// temperature and strain into a porosity ratio and stores its power per flow cell.
// permeabilityFactor later combines two of those stored multipliers for a pair of cells, so the
// update has to run first for current values.
void MechanicsEquations::assembleIntoSystem(ADVector& residual, std::span<double> normalisation) {
  const double scale = rowScale();
  // The scale must be taken before this fill, which replaces the individual magnitudes it is the
  // maximum of.
  std::fill(m_loadMagnitudes.begin(), m_loadMagnitudes.end(), scale);
  assembleResidual(m_assembled);
  const std::size_t first = static_cast<std::size_t>(m_firstRow);
  for (std::size_t r = 0; r < m_assembled.size(); ++r) {
    residual[first + r] = m_assembled[r];
    normalisation[first + r] = scale;
  }
}

// One iteration beyond the maximum is still accepted: with a limit of 20, iteration 21 passes and
// 22 does not.
bool MechanicsEquations::exceedsIterationLimit(int iteration) const {
  return iteration > m_model->maxNewtonIterations + 1;
}

// Multipliers 1 and 3 give 1.5, and a zero on either side closes the connection. The negated test
// also catches a NaN sum, and avoids dividing by zero.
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

// An index outside the multiplier array gives the neutral factor 1, leaving that connection
// unchanged.
void MechanicsEquations::permeabilityFactor(int flowCellA, int flowCellB, ADScalar& out) const {
  const auto cells = static_cast<int>(m_permeabilityMultiplier.size());
  if (flowCellA < 0 || flowCellB < 0 || flowCellA >= cells || flowCellB >= cells) {
    out = 1.0;
    return;
  }
  harmonicAverage(flowCellA, flowCellB, out);
}

void MechanicsEquations::couplingInputs(int cell, std::span<const ADScalar> row, ADScalar& pressure,
                                        ADScalar& temperatureChange) {
  const int f = flowCellOf(cell);
  if (f < 0 || m_constitutive == nullptr)
    fatal("Mechanics cell " + std::to_string(cell) +
              " has no flow cell bound to it: its pore pressure cannot be taken from the flow",
          -1);
  m_constitutive->scaledPressure(f, cell, row, pressure);
  m_constitutive->temperatureChange(f, m_model->cells[static_cast<std::size_t>(cell)], row, temperatureChange);
}

double MechanicsEquations::drainedBulkModulus(int cell) const {
  return m_model->cells[static_cast<std::size_t>(cell)].bulkModulus / m_model->pressureScale;
}

void MechanicsEquations::updateCouplingTerms() {
  if (!m_model->coupled || m_layout == nullptr) return;
  const CellPropertyLayout& layout = *m_layout;
  ADScalar pressure, temperatureChange, phi, ratio;
  for (int i = 0; i < m_cellCount; ++i) {
    const int a = flowCellOf(i);
    if (a < 0 || static_cast<std::size_t>(a) >= m_flowCellProperties.size()) continue;
    const std::size_t fa = static_cast<std::size_t>(a);
    ADScalar& multiplier = m_permeabilityMultiplier[fa];
    // Set before the exponent test, so a cell without a porosity law gets 1 and not the value of
    // an earlier update.
    multiplier = 1.0;
    const GMCell& cell = m_model->cells[static_cast<std::size_t>(i)];
    // The exponent is cut to an integer: 3.7 acts as 3, and anything below 1 disables the law.
    const int n = static_cast<int>(cell.permPoroPowN);
    if (n <= 0) continue;
    const std::span<const ADScalar> properties(m_flowCellProperties[fa], static_cast<std::size_t>(layout.propertyCount));
    m_constitutive->scaledPressure(a, i, properties, pressure);
    m_constitutive->temperatureChange(a, cell, properties, temperatureChange);
    const double phi0 = m_porosity[fa];
    const double alpha = cell.biot, c = cell.biotFlow;
    // The cell record keeps K in Pa; the pore pressure is in bar.
    const double bulkModulus = cell.bulkModulus / m_model->pressureScale;
    // Porosity change per bar. With alpha = 0.8, phi0 = 0.2 and K = 10000 bar, b is 1.2e-5, so 100
    // bar adds 0.0012.
    const double b = (alpha - phi0) * (1.0 - alpha) / bulkModulus;
    // The strains of the initial equilibrium (the state phi0 belongs to).
    const double epsRef = referenceVolumetricStrain(i);
    const double epsPRef = referenceVolumetricPlasticStrain(i);
    const ADScalar& eps = properties[static_cast<std::size_t>(layout.VSTRAIN)];
    const ADScalar& epsP = properties[static_cast<std::size_t>(layout.VSTRAINP)];
    // Subtracting the reference terms makes phi return to phi0 when pressure and strains equal
    // their reference values and the temperature change is zero.
    phi = phi0 - b * cell.referencePressure - c * epsRef - (cell.plasticBeta - c) * epsPRef;
    phi += b * pressure;
    phi -= cell.poreThermalExpansion * temperatureChange;
    // The sequential solve holds the strains as constants and adds the strain response to pressure
    // and temperature changes since the stored values. These corrections vanish once both match
    // what is stored, leaving the same porosity as the coupled branch.
    if (m_sequential) {
      const double pPrev = properties[static_cast<std::size_t>(layout.VSTRESS + 1)].value();
      const double dTPrev = properties[static_cast<std::size_t>(layout.VSTRESS + 2)].value();
      phi += c * eps.value() + (cell.plasticBeta - c) * epsP.value();
      phi += (c * c / bulkModulus) * pressure;
      phi -= c * c * pPrev / bulkModulus;
      phi += (3.0 * cell.thermalExpansion * c) * temperatureChange;
      phi -= 3.0 * cell.thermalExpansion * c * dTPrev;
    } else {
      phi += c * eps;
      phi += (cell.plasticBeta - c) * epsP;
    }
    ratio = phi / phi0;
    multiplier = ratio;
    // Repeated multiplication carries the derivatives along. For phi0 = 0.2, phi = 0.22 and n = 3
    // the multiplier is 1.1 cubed, or 1.331.
    for (int k = 1; k < n; ++k) multiplier *= ratio;
  }
}

}  // namespace kova
