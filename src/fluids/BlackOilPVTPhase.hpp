#pragma once
// Oil-phase property model of the black-oil fluid model with gas, oil and
// water: a live-oil table (PVTO) split into its saturated curve and the
// undersaturated branch of its last rows, resampled on the model's pressure
// grid, with the mass fraction of every component in saturated oil tabulated
// beside it. Undersaturated oil (less dissolved gas than saturation at its
// pressure) takes its viscosity and volume factor from the undersaturated
// branch, shifted (or scaled) to start at the oil's own bubble point.
//
// Units are the deck's (bar, cP, volume factors, kg/m3). Every evaluation is
// one template over the scalar type: values and derivatives cannot drift.
#include <cstdint>
#include <vector>

#include "tables/PVTPhase.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

// Linear interpolation of column Y over the ascending column X at x, as the
// PVT tables interpolate: below X[0] and at or above the last node the end
// value (a constant) without a limit; with a limit L >= 0 only the first L
// rows count and the end segments are extended linearly. An interior node
// uses the interval to its left (and gives the node value). Columns of
// different length end the process with status -1.
template <Scalar T>
T interpolateColumn(const std::vector<double>& X, const std::vector<double>& Y, const T& x, int limit = -1);

class BlackOilPVTPhase : public PVTPhase {
 public:
  // First composition column: component c at kCompositionColumn + c.
  static constexpr int kCompositionColumn = PVTPhase::kColumns;

  // The oil table of the fluid data, the gas and oil phase indices (their
  // components have the same numbers), and the component count.
  BlackOilPVTPhase(const PVTPhase& table, int gasIndex, int oilIndex, int numComponents);

  // Finds the saturation row, resamples the table on the ascending pressure
  // grid (the saturated curve extended linearly beyond that row) and fills the
  // composition columns from the surface densities (one per phase).
  void resample(const std::vector<double>& pressures, const std::vector<double>& surfaceDensities);

  // Row of the keyword table that ends the saturated curve: the rows after it
  // form the undersaturated branch, in which the volume factor falls as
  // pressure rises.
  int saturationRow() const { return m_saturationRow; }
  const std::vector<double>& compositionColumn(int component) const {
    return m_extraColumns.at(static_cast<std::size_t>(component));
  }

  // Mass fraction of a component in saturated oil at pressure p.
  template <Scalar T>
  T saturatedComposition(const T& p, int component) const {
    return interpolateColumn(m_columns[4], m_extraColumns[static_cast<std::size_t>(component)], p);
  }
  // Viscosity [cP] and volume factor of oil at pressure p. With dissolved
  // (the gas mass fraction of undersaturated oil) given, the undersaturated
  // branch is used; with nullptr the oil is saturated at p.
  template <Scalar T>
  T viscosity(const T& p, const T* dissolved) const {
    return undersaturatedValue(p, dissolved, m_viscosityReference, kViscosity, 6);
  }
  template <Scalar T>
  T volumeFactor(const T& p, const T* dissolved) const {
    return undersaturatedValue(p, dissolved, m_referenceVolumeFactor, kVolumeFactor, 7);
  }
  // Mass density of oil whose own-component mass fraction is xOil:
  // surface density / (Bo xOil).
  template <Scalar T>
  T density(const T& p, const T& xOil, const T* dissolved) const {
    const T b = volumeFactor(p, dissolved);
    return m_surfaceDensity / (b * xOil);
  }
  // Ratio of the saturated fraction of a component to its fraction x in the
  // phase: (X_c(p) + 1e-20) / (x + 1e-20).
  template <Scalar T>
  T fugacityRatio(const T& p, const T& x, int component) const {
    const T s = saturatedComposition(p, component);
    return (s + 1e-20) / (x + 1e-20);
  }

 private:
  template <Scalar T>
  T undersaturatedValue(const T& p, const T* dissolved, double reference, int keywordColumn,
                        int resampledColumn) const;
  void findSaturationRow();

  int m_gasIndex;
  int m_oilIndex;
  int m_numComponents;
  int m_saturationRow = -1;
  // Composition columns of saturated oil over the resampled pressures.
  std::vector<std::vector<double>> m_extraColumns;
};

}  // namespace kova
