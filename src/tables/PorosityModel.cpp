/*
 * Computes the pore volume of a cell, either as a plain value or with derivatives in the cell's
 * property row. The basic law is linear in pressure. The geomechanics law starts from that result
 * and overwrites it for a cell tied to a mechanics cell, choosing its formula by the flow Biot
 * coefficient and by whether the mechanics is solved in a block of its own. For the stress-driven
 * formula the evaluator first fills the row's strain and pressure entries, which the formula then
 * reads.
 */
#include "tables/PorosityModel.hpp"

#include <string>

#include "common/Fatal.hpp"

namespace kova {

namespace {
// Pascal per bar: the mechanics cell record keeps its moduli in Pa.
constexpr double kPascalPerBar = 1e5;
}  // namespace

PorosityModel::~PorosityModel() = default;

// All five are plain doubles, so swapped arguments would still compile; callers must keep this
// order.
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
  // With compressibility 5e-5, a pressure 200 bar above the reference and multiplier 1, the factor
  // is 1.01, so V0 = 100 gives 101.
  out = V0 * m_multiplier * (1.0 + m_compressibility * (p - m_referencePressure));
}

void PorosityModel::poreVolumeAD(std::span<tanglo::ADScalar> row, const CellPropertyLayout& layout, double V0,
                                 std::int32_t /*cell*/) const {
  poreVolumeOf(row[static_cast<std::size_t>(layout.PRES)], V0, row[static_cast<std::size_t>(layout.PV)]);
}

void GeomechanicsPorosityModel::poreVolumeAD(std::span<tanglo::ADScalar> row, const CellPropertyLayout& layout,
                                             double V0, std::int32_t cell) const {
  // Written first so that the two early returns below leave PV filled.
  PorosityModel::poreVolumeAD(row, layout, V0, cell);
  if (!m_link->initialised()) return;
  const std::int32_t m = m_link->mechanicsCellOf(cell);
  if (m < 0) return;
  const MechanicsPorosityCell& mech = m_link->mechanicsCell(m);
  // Checked only once a mechanics cell is found, so a flow cell without one needs no porosity
  // entry.
  if (cell < 0 || static_cast<std::size_t>(cell) >= m_poro.size())
    fatal("Coupled porosity: no reference porosity for cell " + std::to_string(cell) + "\n", -1);
  const double phi0 = m_poro[static_cast<std::size_t>(cell)];
  const auto at = [&row](std::int32_t k) -> tanglo::ADScalar& { return row[static_cast<std::size_t>(k)]; };
  if (mech.biotFlow > 0.0) {
    if (m_evaluator == nullptr)
      fatal("Stress-dependent porosity (flow Biot coefficient " + std::to_string(mech.biotFlow) + " of cell " +
                std::to_string(cell) +
                ") needs the mechanics equations (WITHGEOMECHANICS, or a GEOMECHANICS block in SEQ)\n",
            1);
    if (m_evaluator->solvedSequentially()) {
      // The two outputs are mutable members changed in a const method, so calls on one object must
      // not overlap between threads.
      m_evaluator->couplingInputs(m, row, m_pressure, m_temperatureChange);
      m_evaluator->evaluateCell(m, row);
      const double bulkModulus = m_evaluator->drainedBulkModulus(m);
      // Taken as plain numbers after evaluateCell has written them, so the correction below gets
      // its derivatives from the current inputs alone.
      const double pressureOld = at(layout.VSTRESS + 1).value();
      const double temperatureChangeOld = at(layout.VSTRESS + 2).value();
      tanglo::ADScalar& pv = at(layout.PV);
      pv = stressDrivenPoreVolume(m_pressure, at(layout.VSTRAIN), at(layout.VSTRAINP), at(layout.TEMP), V0, phi0,
                                  mech, m_evaluator->referenceVolumetricStrain(m), bulkModulus,
                                  m_evaluator->referenceVolumetricPlasticStrain(m));
      const double bf = mech.biotFlow;
      // V0 / phi0 turns a porosity change into a volume. With bf = 0.8, K = 1e5 bar and a 10 bar
      // rise, the pressure part is 0.64 / 1e5 * 10 = 6.4e-5 of porosity.
      pv += (V0 / phi0) * ((bf * bf / bulkModulus) * (m_pressure - pressureOld) +
                           (3.0 * mech.thermalExpansion * bf) * (m_temperatureChange - temperatureChangeOld));
      return;
    }
    // Must run before the row is read. The pressure entry carries its own derivatives here, so no
    // correction term follows.
    m_evaluator->evaluateCell(m, row);
    at(layout.PV) = stressDrivenPoreVolume(at(layout.VSTRESS + 1), at(layout.VSTRAIN), at(layout.VSTRAINP),
                                           at(layout.TEMP), V0, phi0, mech, m_evaluator->referenceVolumetricStrain(m),
                                           m_evaluator->drainedBulkModulus(m),
                                           m_evaluator->referenceVolumetricPlasticStrain(m));
    return;
  }
  // The cell record keeps K in Pa; the flow pressures are in bar.
  const double bulkModulus =
      m_evaluator != nullptr ? m_evaluator->drainedBulkModulus(m) : mech.bulkModulus / kPascalPerBar;
  // Reached for a flow Biot coefficient of zero or less, where the evaluator is optional: without
  // it K comes from the cell record, 1e10 Pa giving 1e5 bar.
  row[static_cast<std::size_t>(layout.PV)] =
      coupledPoreVolume(row[static_cast<std::size_t>(layout.PRES)], row[static_cast<std::size_t>(layout.TEMP)], V0,
                        phi0, mech, bulkModulus);
}

}  // namespace kova
