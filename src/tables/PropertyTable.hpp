#pragma once
// Abstract per-phase property model of the fluid models: the tables of the
// deck (PVTPhase), the black-oil table, the equation-of-state and the K-value
// phase models derive from it. A fluid model keeps a list of them and maps
// every phase to the model that answers each kind of question.
//
// The operations below are in a fixed order (the order the fluid models'
// forwarders follow). Each has the behaviour of the base noted beside it;
// the pure ones every model must give. A cell's property vector is one row of
// AD values laid out by the CellPropertyLayout handed with it; "values" forms
// read a copy of the row whose gradients are empty and compute no
// derivatives. Models keep their scratch in members (no allocation once warm,
// no evaluation from two places at once).
#include <cstddef>
#include <span>

#include "tanglo/ADScalar.hpp"

namespace kova {

struct CellPropertyLayout;

class PropertyTable {
 public:
  using ADScalar = tanglo::ADScalar;
  using CellRow = std::span<ADScalar>;
  using CellValues = std::span<const ADScalar>;

  PropertyTable() = default;
  PropertyTable(const PropertyTable&) = default;
  PropertyTable& operator=(const PropertyTable&) = default;
  virtual ~PropertyTable();

  // Viscosity [cP] of the phase from p [bar], T [K] and the caller's
  // composition data (the composition rows of all phases, the phase molar
  // densities). Base: nothing.
  virtual void computeViscosity(double p, double T, std::span<const double> compositions,
                                std::span<const double> densities, int phase, double& result);
  // Viscosity of the phase from a cell's values. Base: nothing.
  virtual void computeCellViscosity(CellValues cell, const CellPropertyLayout& layout, int phase, double& result);
  // Viscosity of the phase with derivatives; extra is 0 from the mobility
  // computation. Base: nothing.
  virtual void computeViscosityAD(CellRow cell, const CellPropertyLayout& layout, int phase, ADScalar& result,
                                  int extra);
  // Molar density of a phase of the given composition at p, T. Base: nothing.
  virtual void computeDensity(double p, double T, std::span<const double> composition, int phase,
                              double& result);
  // Writes "DENSITY" and "MASS_DENSITY" of the phase; with a non-empty
  // fugacity output also the phase's fugacities (localIndex: the phase's
  // local variable numbers for the implicit derivatives).
  virtual void computeDensitiesAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                                  std::span<ADScalar> fugacities, std::span<const int> localIndex) = 0;
  // Writes "ENTHALPY" of the phase. Base: nothing.
  virtual void computeEnthalpyAD(CellRow cell, const CellPropertyLayout& layout, int phase);
  // Molar density of the phase from a cell's values, written to result and
  // returned.
  virtual double computeCellDensity(CellValues cell, const CellPropertyLayout& layout, int phase,
                                    double& result) = 0;
  // Mass density of the phase. Base: nothing.
  virtual void computeMassDensityAD(CellRow cell, const CellPropertyLayout& layout, int phase);
  // Fugacities (or fugacity-like ratios) of a phase composition of nc
  // entries at p, T; returns a negative value on failure.
  virtual int computeFugacitiesAD(std::span<const ADScalar> composition, const ADScalar& p, const ADScalar& T,
                                  int phase, std::span<ADScalar> fugacities, std::span<const int> localIndex) = 0;
  // Spare hooks: nothing in the base and in every model of this system.
  virtual void spareOperation1(std::span<double> values, std::span<double> derivatives);
  virtual void spareOperation2(std::span<double> values, std::span<double> derivatives);
  virtual void spareOperation3(std::span<double> values, std::span<double> derivatives);
  virtual void spareOperation4(CellRow cell, const CellPropertyLayout& layout, int phase);
  virtual void spareOperation5(CellRow cell, const CellPropertyLayout& layout, int phase);
  // Fraction of a component in the saturated phase at p. Base: nothing.
  virtual void computeSaturatedCompositionAD(const ADScalar& p, int component, ADScalar& result);
  virtual void computeSaturatedComposition(double p, int component, double& result);
  // K-values at p, T. Base: nothing.
  virtual void computeKValues(double p, double T, std::span<double> result);
  virtual void computeKValuesAD(const ADScalar& p, const ADScalar& T, int phase);
  // Pressure at which the phase is saturated for the given ratio; the base
  // model has none and answers -1.0.
  virtual double saturationPressure(double value) const;
  // Resamples the model's tables onto the given pressures [bar]; the
  // per-phase surface densities serve models that derive compositions.
  // Base: nothing.
  virtual void resampleTable(std::span<const double> pressures, std::span<const double> surfaceDensities);
  // Seven correlation properties of a kind. Base: nothing.
  virtual void computeCorrelationProperties(CellRow cell, const CellPropertyLayout& layout,
                                            std::span<ADScalar, 7> outputs, int kind);

 protected:
  // "MASS_DENSITY" of the phase: sum_i x_i mw_i over the first n components
  // times its "DENSITY", the value in that order of operations and the
  // gradient in one combination of the compositions and the density.
  static void storeMassDensity(CellRow cell, const CellPropertyLayout& layout, int phase, const double* mw,
                               std::size_t n);
};

}  // namespace kova
