#pragma once
// Abstract per-phase property model of the fluid models: the tables of the
// deck (PVTPhase), the equation-of-state and the K-value phase models derive
// from it. The fluid models' property operations (viscosity, densities,
// enthalpy, fugacities, K-values, ...) are added to this interface by the
// fluid-model subsystem; the data model only needs the polymorphic base, the
// saturation-pressure query and the copy of the common part.

namespace kova {

class PropertyTable {
 public:
  PropertyTable() = default;
  PropertyTable(const PropertyTable&) = default;
  PropertyTable& operator=(const PropertyTable&) = default;
  virtual ~PropertyTable();

  // Pressure at which the phase is saturated for the given ratio; the base
  // model has none and answers -1.0.
  virtual double saturationPressure(double value) const;
};

}  // namespace kova
