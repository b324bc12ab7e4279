#pragma once
// Rock pore-volume law: PV = V0 * multiplier * (1 + c * (p - p_ref)) and the
// rock heat term (T - T_ref) * heat coefficient. The grid data holds one with
// the ROCK parameters; the reservoir model copies its parameters into its own.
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
  // The same on any value type with the arithmetic of double (AD values).
  template <typename T>
  T poreVolumeOf(const T& p, double V0) const {
    return (1.0 + m_compressibility * (p - m_referencePressure)) * (V0 * m_multiplier);
  }
  // Rock heat term (T - T_ref) * heat coefficient.
  double rockHeat(double temperature) const {
    return (temperature - m_referenceTemperature) * m_heatCoefficient;
  }

 protected:
  double m_compressibility = 0.0;
  double m_heatCoefficient = 0.0;
  double m_referencePressure = 1.0;
  double m_referenceTemperature = 0.0;
  double m_multiplier = 1.0;
};

}  // namespace kova
