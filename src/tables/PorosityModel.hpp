#pragma once
// Rock pore-volume law: PV = V0 * multiplier * (1 + c * (p - p_ref)) and the
// rock heat term (T - T_ref) * heat coefficient. The grid data holds one with
// the ROCK parameters; the reservoir model copies its parameters into its own.
//
// GeomechanicsPorosityModel replaces the AD law of cells that have a mechanics
// cell once the geomechanical initialisation has run; it reads the mechanics
// side through PorosityMechanicsLink, which the geomechanics model provides.
#include <cstdint>
#include <span>

#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADScalar.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

class PorosityModel {
 public:
  // p_ref 1.0 bar, c 0, T_ref 0 K, heat coefficient 0, multiplier 1.0.
  PorosityModel() = default;
  PorosityModel(const PorosityModel&) = default;
  // Copies the five parameters only (a derived law keeps its own class).
  PorosityModel& operator=(const PorosityModel& other) noexcept {
    copyFrom(other);
    return *this;
  }
  virtual ~PorosityModel();

  // The five ROCK values: reference pressure [bar], compressibility [1/bar],
  // reference temperature [K], rock heat coefficient, pore-volume multiplier.
  void setParameters(double referencePressure, double compressibility,
                     double referenceTemperature, double heatCoefficient, double multiplier);
  void copyFrom(const PorosityModel& other) noexcept;

  double referencePressure() const { return m_referencePressure; }
  double compressibility() const { return m_compressibility; }
  double referenceTemperature() const { return m_referenceTemperature; }
  double heatCoefficient() const { return m_heatCoefficient; }
  double multiplier() const { return m_multiplier; }

  // Pore volume at pressure p of a cell with reference pore volume V0 [m3].
  // The cell index is not used by this law.
  virtual void poreVolume(double& out, double p, double V0, int cell) const;
  // AD form: PV of the cell's property row from its PRES entry, written into
  // its PV entry (value and derivatives V0 * multiplier * c * dp). The callers
  // pass V0 = PORO x VOLUME of the cell.
  virtual void poreVolumeAD(std::span<tanglo::ADScalar> row, const CellPropertyLayout& layout, double V0,
                            std::int32_t cell) const;
  // The law on values or AD values.
  template <Scalar T>
  T poreVolumeOf(const T& p, double V0) const {
    T out{};
    poreVolumeOf(p, V0, out);
    return out;
  }
  // The same into existing storage (an AD cell row reuses its buffer, so the
  // per-cell evaluation allocates nothing).
  template <Scalar T>
  void poreVolumeOf(const T& p, double V0, T& out) const {
    out = (1.0 + m_compressibility * (p - m_referencePressure)) * (V0 * m_multiplier);
  }
  // Rock heat term (T - T_ref) * heat coefficient, on values or AD values.
  template <Scalar T>
  T rockHeatTerm(const T& temperature) const {
    return T((temperature - m_referenceTemperature) * m_heatCoefficient);
  }

 protected:
  double m_compressibility = 0.0;
  double m_heatCoefficient = 0.0;
  double m_referencePressure = 1.0;
  double m_referenceTemperature = 0.0;
  double m_multiplier = 1.0;
};

// What the stress-dependent porosity law reads of a mechanics cell.
struct MechanicsPorosityCell {
  double biot = 0.0;                  // b (GMCELL_BIOT)
  double biotFlow = 0.0;              // b_f (GMCELL_BIOT_FLOW)
  double plasticBeta = 0.0;           // beta_p (GMCELL_PLASTIC_BETA)
  double bulkModulus = 1.0;           // drained bulk modulus K
  double thermalExpansion = 0.0;      // alpha (GMCELL_THERMAL_EXPANSION)
  double poreThermalExpansion = 0.0;  // beta (GMCELL_PORE_THERMAL_EXPANSION)
  double referenceStrain = 0.0;       // eps0
  double referencePressure = 0.0;     // p0 (GMREF_PRESSURE)
  double referenceTemperature = 0.0;  // T0 (GMREF_TEMPERATURE)
};

// The mechanics side of the coupled porosity law.
class PorosityMechanicsLink {
 public:
  virtual ~PorosityMechanicsLink() = default;
  // True once the geomechanical initialisation has run.
  virtual bool initialised() const = 0;
  // Mechanics cell of a flow cell, -1 when it has none.
  virtual std::int32_t mechanicsCellOf(std::int32_t flowCell) const = 0;
  virtual const MechanicsPorosityCell& mechanicsCell(std::int32_t mechanicsCell) const = 0;
};

// Porosity driven by the mechanics state of the cell. The value form is the
// plain law; the AD form is the plain law for cells without a mechanics cell
// or before the initialisation, otherwise (flow Biot coefficient b_f <= 0)
//   phi = phi0 + (p - p0) / K - beta (T - T0),  PV = V0 phi / phi0
// (the multiplier is not applied). The stress-driven forms (b_f > 0) need the
// mechanics equations' cell evaluation, which this build does not have: such
// a cell ends the run with a message.
class GeomechanicsPorosityModel : public PorosityModel {
 public:
  // poro: the grid data's PORO of every flow cell (phi0).
  GeomechanicsPorosityModel(const PorosityMechanicsLink& link, std::span<const double> poro)
      : m_link(&link), m_poro(poro) {}
  void poreVolumeAD(std::span<tanglo::ADScalar> row, const CellPropertyLayout& layout, double V0,
                    std::int32_t cell) const override;

  // The coupled law of a cell with b_f <= 0 on values or AD values.
  template <Scalar T>
  static T coupledPoreVolume(const T& p, const T& temperature, double V0, double phi0,
                             const MechanicsPorosityCell& m) {
    const T phi = phi0 + (p - m.referencePressure) / m.bulkModulus -
                  m.poreThermalExpansion * (temperature - m.referenceTemperature);
    return T(V0 * phi / phi0);
  }

 private:
  const PorosityMechanicsLink* m_link;
  std::span<const double> m_poro;
};

}  // namespace kova
