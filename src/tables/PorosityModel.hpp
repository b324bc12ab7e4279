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

// The mechanics equations seen from the flow of a run that solves them in
// the same Newton system. evaluateCell writes VSTRAIN, VSTRAINP, VSTRESS and
// the pore pressure and temperature change after VSTRESS into the flow
// cell's property row (AD, with the derivatives towards the displacements and
// the flow unknowns); permeabilityFactor gives the factor of the flow between
// two flow cells (the harmonic mean of their permeability multipliers).
class CoupledMechanics {
 public:
  virtual ~CoupledMechanics() = default;
  virtual void evaluateCell(int mechanicsCell, std::span<tanglo::ADScalar> row) = 0;
  virtual void permeabilityFactor(int flowCellA, int flowCellB, tanglo::ADScalar& out) const = 0;
  // Transmissibility of a flow connection across an open or sliding
  // fracture, in place of the connection's own; false when it has none.
  virtual bool fractureTransmissibility(int /*connection*/, tanglo::ADScalar& /*out*/) const { return false; }
  // Volumetric strain of the cell in the initial equilibrium (the state the
  // deck's porosity belongs to), added to the cell record's eps0.
  virtual double referenceVolumetricStrain(int mechanicsCell) const = 0;
  // Volumetric plastic strain of the cell in the initial equilibrium (not 0
  // when the initial stress reached the yield surface); the plastic term of
  // the porosity counts from it.
  virtual double referenceVolumetricPlasticStrain(int /*mechanicsCell*/) const { return 0.0; }
  // Drained bulk modulus of the cell in bar (the unit of the flow pressures).
  virtual double drainedBulkModulus(int mechanicsCell) const = 0;
  // True when the mechanics is solved in a block of its own (the sequential
  // scheme): evaluateCell then writes the values of the last mechanics solve
  // (no derivatives), the pore pressure and temperature change entries being
  // the ones that solve took.
  virtual bool solvedSequentially() const { return false; }
  // The pore pressure (bar) and temperature change the mechanics takes from
  // a flow cell's property row, with the row's derivatives (asked only when
  // solvedSequentially()).
  virtual void couplingInputs(int /*mechanicsCell*/, std::span<const tanglo::ADScalar> /*row*/,
                              tanglo::ADScalar& /*pressure*/, tanglo::ADScalar& /*temperatureChange*/) {}
};

// Porosity driven by the mechanics state of the cell. The value form is the
// plain law; the AD form is the plain law for cells without a mechanics cell
// or before the initialisation, otherwise, with flow Biot coefficient b_f,
//   b_f <= 0: phi = phi0 + (p - p0) / K - beta (T - T0)
//   b_f >  0: phi = phi0 + (p_m - p0) (b - phi0)(1 - b) / K + b_f (eps_v - eps0 - eps_i)
//                   - beta (T - T0) + (beta_p - b_f) (eps_p - eps_p,i)
// and PV = V0 phi / phi0 (the multiplier is not applied). With the mechanics
// solved sequentially (fixed-stress split) the b_f > 0 law takes eps_v and
// eps_p as values of the last mechanics solve and adds
//   b_f^2 / K (p_m - p_m,old) + 3 alpha b_f (dT - dT_old),
// p_m and dT the mechanics' inputs of the flow row now (AD), the old ones those
// of the last mechanics solve; at the solution of the sequential iterations
// (p_m = p_m,old) it equals the coupled law. p_m, eps_v and
// eps_p come from the mechanics' evaluation of the cell (pore pressure,
// volumetric and volumetric plastic strain, tension positive; eps_i and
// eps_p,i the strain and plastic strain of the initial equilibrium, the state
// phi0 belongs to); pressures and K are in bar (K from the
// mechanics: the cell record keeps it in Pa). A b_f > 0 cell without a mechanics evaluator (no coupled
// mechanics equations) ends the run with a message.
class GeomechanicsPorosityModel : public PorosityModel {
 public:
  // poro: the grid data's PORO of every flow cell (phi0).
  GeomechanicsPorosityModel(const PorosityMechanicsLink& link, std::span<const double> poro,
                            CoupledMechanics* evaluator = nullptr)
      : m_link(&link), m_poro(poro), m_evaluator(evaluator) {}
  void poreVolumeAD(std::span<tanglo::ADScalar> row, const CellPropertyLayout& layout, double V0,
                    std::int32_t cell) const override;
  void setEvaluator(CoupledMechanics* evaluator) { m_evaluator = evaluator; }

  // The stress-driven law (b_f > 0) on a row the mechanics has evaluated.
  template <Scalar T>
  static T stressDrivenPoreVolume(const T& mechanicsPressure, const T& volumetricStrain,
                                  const T& plasticVolumetricStrain, const T& temperature, double V0, double phi0,
                                  const MechanicsPorosityCell& m, double initialStrain, double bulkModulus,
                                  double initialPlasticStrain) {
    const double storage = (m.biot - phi0) * (1.0 - m.biot) / bulkModulus;
    const T phi = phi0 + storage * (mechanicsPressure - m.referencePressure) +
                  m.biotFlow * (volumetricStrain - m.referenceStrain - initialStrain) -
                  m.poreThermalExpansion * (temperature - m.referenceTemperature) +
                  (m.plasticBeta - m.biotFlow) * (plasticVolumetricStrain - initialPlasticStrain);
    return T(V0 * phi / phi0);
  }

  // The coupled law of a cell with b_f <= 0 on values or AD values; the
  // drained bulk modulus in bar, the unit of p.
  template <Scalar T>
  static T coupledPoreVolume(const T& p, const T& temperature, double V0, double phi0,
                             const MechanicsPorosityCell& m, double bulkModulus) {
    const T phi = phi0 + (p - m.referencePressure) / bulkModulus -
                  m.poreThermalExpansion * (temperature - m.referenceTemperature);
    return T(V0 * phi / phi0);
  }

 private:
  const PorosityMechanicsLink* m_link;
  std::span<const double> m_poro;
  CoupledMechanics* m_evaluator;
  // Work values of the sequential law (no allocation per cell).
  mutable tanglo::ADScalar m_pressure, m_temperatureChange;
};

}  // namespace kova
