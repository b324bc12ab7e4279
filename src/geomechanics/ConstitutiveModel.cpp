/*
 * Evaluates the yield value and flow direction of the rock, the quantities the mechanics block
 * reads from a flow cell, and the element Jacobian; it also derives and checks the rock constants
 * of a cell. The constructor sizes the work vectors and seeds the ten local unknowns once, and
 * later steps overwrite their values alone. Both yield evaluations build their constants from
 * arguments and from members holding the start-of-step state and hardening, so those members must
 * be filled for the point first. Unusable input goes to fatal, which ends the run, so callers get
 * no error status.
 */
#include "geomechanics/ConstitutiveModel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>

#include "common/Fatal.hpp"
#include "geomechanics/ConstitutiveModelYield.hpp"
#include "geomechanics/StandardElements.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ZKSolverInterface.hpp"

namespace kova {

using tanglo::ADScalar;
using tanglo::ADVector;

namespace {

constexpr int kLocalUnknowns = 10;  // nine stress components and the plastic multiplier

// Per-phase properties lie side by side, so the offset is the phase index: entry(properties,
// layout.SAT, 2) reads the saturation of the third phase. There is no range check, so the offset
// must stay below numPhases.
const ADScalar& entry(std::span<const ADScalar> properties, std::int32_t position, int offset = 0) {
  return properties[static_cast<std::size_t>(position + offset)];
}

// Only entry 0 of each tensor is read, which is a diagonal entry and so holds the actual pressure
// or temperature. Passing plain values keeps the yield constants free of derivatives with respect
// to the flow unknowns.
YieldConstants constantsOf(const GMCell& cell, const ADVector& porePressure, const ADVector& temperature,
                           const std::vector<double>& pressureValues, const std::vector<double>& temperatureValues,
                           const ADVector& hardening, double sqrtTwoThirds) {
  YieldConstants c = yieldConstants(cell, porePressure[0].value(), temperature[0].value(), pressureValues[0],
                                    temperatureValues[0], hardening[0].value());
  c.sqrtTwoThirds = sqrtTwoThirds;
  return c;
}

}  // namespace

// The inputs are copied, but their pointers and the porosity span still refer to the owner's
// storage, which must outlive the model.
ConstitutiveModelBase::ConstitutiveModelBase(const ConstitutiveModelInputs& inputs)
    : m_inputs(inputs), m_standardElements(inputs.standardElements), m_dim(inputs.dimension),
      m_dimSquared(inputs.dimension * inputs.dimension) {}

ConstitutiveModel::ConstitutiveModel(const ConstitutiveModelInputs& inputs)
    : ConstitutiveModelBase(inputs), m_sqrtTwoThirds(std::sqrt(0.6666666666666666)) {
  m_flowDirection.assign(21, ADScalar(0.0));
  m_stiffness.assign(81, 0.0);
  m_compliance.assign(81, 0.0);
  m_stiffnessWork.assign(81, 0.0);
  m_identity.assign(81, 0.0);
  m_pivots.assign(6, 1);
  for (ADVector* v : {&m_localParameters, &m_localSolution, &m_stress, &m_porePressureTensor, &m_temperatureTensor,
                      &m_strain, &m_plasticStrain})
    v->assign(9, ADScalar(0.0));
  m_plasticMultiplier.assign(1, ADScalar(0.0));
  m_hardening.assign(1, ADScalar(0.0));
  m_pressureValues.assign(9, 0.0);
  m_temperatureValues.assign(9, 0.0);
  m_plasticStrainStart.assign(9, 0.0);
  // Stress components take derivative positions 0 to 8 and the multiplier takes 9, matching the
  // column order of the 10 x 10 local system. Assigning a whole ADScalar to one of these entries
  // would lose the seed; use setValue.
  for (std::size_t k = 0; k < 9; ++k) m_stress[k].seed(k);
  m_plasticMultiplier[0].seed(9);
  m_localResidual.assign(kLocalUnknowns, ADScalar(0.0));
  m_localCorrection.assign(kLocalUnknowns, 0.0);
  m_localSolver = std::make_unique<ZKSolverInterface>(kLocalUnknowns);
}

ConstitutiveModel::~ConstitutiveModel() = default;

// The caller's stress must carry the local seeds if the derivatives of the flow direction are
// wanted, as localResidual_ needs for its Jacobian.
void ConstitutiveModel::evaluate(const GMCell& cell, const ADVector& porePressure, const ADVector& temperature,
                                 const ADVector& stress, const ADVector& /*plasticMultiplier*/, ADVector& output) {
  const YieldConstants c = constantsOf(cell, porePressure, temperature, m_pressureValues, m_temperatureValues,
                                       m_hardening, m_sqrtTwoThirds);
  // Type 0 has no flow direction and would end the run here; localReturn_ leaves before it calls
  // this for such a cell.
  switch (cell.model) {
    case 1:
    case 2:
      druckerPragerFlow(c, stress.data(), m_yieldWork, output.data());
      return;
    case 3:
      matsuokaNakaiFlow(c, stress.data(), m_yieldWork, output.data());
      return;
    default:
      fatal("Wrong model type : " + std::to_string(static_cast<unsigned>(cell.model)), 1);
  }
}

double ConstitutiveModel::evaluateScalar(const GMCell& cell, const ADVector& porePressure,
                                         const ADVector& temperature, const ADVector& stress,
                                         const ADVector& plasticMultiplier, ADScalar& output) {
  const YieldConstants c = constantsOf(cell, porePressure, temperature, m_pressureValues, m_temperatureValues,
                                       m_hardening, m_sqrtTwoThirds);
  // Type 0 also takes the Drucker-Prager branch, so it gets a yield value, but localReturn_ treats
  // the point as elastic whatever that value is.
  if (cell.model == 3)
    matsuokaNakaiYield(c, stress.data(), m_yieldWork, output);
  else
    druckerPragerYield(c, stress.data(), plasticMultiplier[0], m_hardening[0], m_yieldWork, output);
  return output.value();
}

void ConstitutiveModel::scaledPressure(int /*flowCell*/, int /*gmCell*/, std::span<const ADScalar> properties,
                                       ADScalar& output) {
  output = entry(properties, m_inputs.layout->PRES);
  // Scaling acts on value and derivatives alike. With the default scale of 100000, a pressure of
  // 2e7 becomes 200.
  output *= 1.0 / m_inputs.pressureScale;
}

void ConstitutiveModel::temperatureChange(int /*flowCell*/, const GMCell& cell,
                                          std::span<const ADScalar> properties, ADScalar& output) {
  output = entry(properties, m_inputs.layout->TEMP);
  // The reference is a constant, so the derivatives stay those of the temperature entry.
  output -= cell.referenceTemperature;
}

// Porosity is the fixed input value, so derivatives come from fluid densities and saturations
// only. Example: porosity 0.2, rock density 2650 and one phase of density 1000 at saturation 1
// give 0.8 * 2650 + 0.2 * 1000 = 2320.
void ConstitutiveModel::bulkDensity(int flowCell, const GMCell& cell, std::span<const ADScalar> properties,
                                    ADScalar& output) {
  const CellPropertyLayout& layout = *m_inputs.layout;
  const double phi = m_inputs.porosity[static_cast<std::size_t>(flowCell)];
  output = (1.0 - phi) * cell.density;
  if (phi == 0.0) return;  // no pore space: the rock alone, without derivatives
  for (int p = 0; p < layout.numPhases; ++p)
    output += phi * entry(properties, layout.DENSITY, p) * entry(properties, layout.SAT, p);
}

void ConstitutiveModel::elementJacobian(const GMCell& cell, int cellIndex, const std::vector<double>& point,
                                        std::vector<double>& jacobian, std::vector<double>& inverse) {
  const int n = m_dim;
  // The entries are accumulated node by node below, so they must start from zero even when the
  // caller reuses the vectors.
  jacobian.assign(static_cast<std::size_t>(m_dimSquared), 0.0);
  inverse.assign(static_cast<std::size_t>(m_dimSquared), 0.0);
  const std::vector<double>& x = *m_inputs.nodeCoordinates;
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < cell.nodeCount; ++k) {
      const double dN = m_standardElements->shapeDerivative(k, cell.elementKind, i, point.data());
      const std::size_t node = static_cast<std::size_t>(cell.nodes[static_cast<std::size_t>(k)]);
      // Coordinates are stored three per node whatever the model dimension, hence the stride of 3
      // rather than n.
      for (int j = 0; j < n; ++j) jacobian[static_cast<std::size_t>(i * n + j)] += dN * x[3 * node + j];
    }
  }
  // Degenerate when the determinant vanishes against the size of the
  // entries (a flattened cell leaves only rounding in it).
  double scale = 0.0;
  for (double v : jacobian) scale = std::max(scale, std::abs(v));
  const double det = invertSmallMatrix(jacobian, inverse);
  // The determinant is a sum of products of n entries, so the limit grows with the n-th power of
  // the largest entry and the test does not depend on the length unit. In 3D, a largest entry of
  // 50 gives a limit of 1e-12 * 125000 = 1.25e-7. The negated form also rejects a NaN.
  if (!(std::isfinite(det) && std::abs(det) > 1e-12 * std::pow(scale, n))) {
    std::ostringstream msg;
    msg << "Degenerate geomechanics cell " << cellIndex << ": element Jacobian determinant " << det;
    fatal(msg.str(), 1);
  }
}

void phaseWeightedPressure(std::span<const ADScalar> properties, const CellPropertyLayout& layout,
                           ADScalar& output) {
  const ADScalar& pressure = entry(properties, layout.PRES);
  output = 0.0;
  for (int p = 0; p < layout.numPhases; ++p)
    output += entry(properties, layout.SAT, p) * (pressure + entry(properties, layout.PC, p));
}

void cellTemperature(std::span<const ADScalar> properties, const CellPropertyLayout& layout, ADScalar& output) {
  output = entry(properties, layout.TEMP);
}

void setCellElasticConstants(GMCell& cell, int cellIndex, double young, double poisson, double pressureScale) {
  // Both bounds are excluded because they are poles: 0.5 makes the divisor of lambda zero, and -1
  // those of lambda and mu. Written as a negation, the test refuses NaN too.
  if (!(poisson > -1.0 && poisson < 0.5)) {
    std::ostringstream msg;
    msg << "GMCELL_POISSON: Poisson ratio " << poisson << " of geomechanics cell " << cellIndex
        << " is outside (-1, 0.5)";
    fatal(msg.str(), 1);
  }
  if (!(young > 0.0 && std::isfinite(young))) {
    std::ostringstream msg;
    msg << "GMCELL_YOUNG: Young's modulus " << young << " of geomechanics cell " << cellIndex
        << " is not a positive number";
    fatal(msg.str(), 1);
  }
  const double e = young;
  const double nu = poisson;
  // Example: young 1 and poisson 0.25 give lambda = 0.25 / (1.25 * 0.5) = 0.4 and mu = 1 / 2.5 =
  // 0.4.
  cell.lameLambda = e * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
  cell.lameMu = e / (2.0 * (1.0 + nu));
  // Only the bulk modulus is multiplied by the pressure scale; lambda and mu keep the unit of the
  // given Young's modulus. With lambda = mu = 0.4 the unscaled value is 0.6667.
  cell.bulkModulus = (cell.lameLambda + 2.0 * cell.lameMu / 3.0) * pressureScale;
  const double t = 1.0 - 2.0 * nu;
  cell.modulusTerm = (1.0 - nu) * e * t * t * t / (1.0 + nu);
}

void checkCellRockModel(const GMCell& cell, int cellIndex) {
  // Since fatal ends the run, only the first bad value of a cell is reported.
  auto refuse = [cellIndex](const char* keyword, const char* what, double value) {
    std::ostringstream msg;
    msg << keyword << ": " << what << " " << value << " of geomechanics cell " << cellIndex;
    fatal(msg.str(), 1);
  };
  if (cell.model < 0 || cell.model > 3) refuse("GMCELL_MODEL", "unknown model type", cell.model);
  // Type 0 never reaches a plastic correction, so its strength data may be left unset.
  if (cell.model == 0) return;
  if (!(cell.frictionAngle >= 0.0 && cell.frictionAngle < 90.0))
    refuse("GMCELL_FRICTION", "friction angle outside [0, 90) degrees:", cell.frictionAngle);
  if (!std::isfinite(cell.cohesion)) refuse("GMCELL_COHESION", "cohesion", cell.cohesion);
  if (!std::isfinite(cell.isoHardModulus))
    refuse("GMCELL_ISO_HARD_MODULUS", "hardening modulus", cell.isoHardModulus);
}

// The limit is compared after scaling, so it applies in the unit of the scaled stresses. A value
// exactly at the limit is kept.
double scaledCohesion(double cohesion, double pressureScale) {
  const double scaled = cohesion / pressureScale;
  return scaled > kMaxScaledCohesion ? kCohesionBeyondLimit : scaled;
}

}  // namespace kova
