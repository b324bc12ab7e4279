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
#include <type_traits>
#include <vector>

#include "tables/PVTPhase.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

// Linear interpolation of column Y over the ascending column X at x into
// result, as the PVT tables interpolate: below X[0] and at or above the last
// node the end value (a constant) without a limit; with a limit L >= 0 only
// the first L rows count and the end segments are extended linearly. An
// interior node uses the interval to its left (and gives the node value).
// Columns of different length end the process with status -1. result may not
// be x itself.
template <Scalar T>
void interpolateColumn(const std::vector<double>& X, const std::vector<double>& Y, const T& x, T& result,
                       int limit = -1);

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

  // Evaluations at pressure p into result (values or values and
  // derivatives). dissolved is the gas mass fraction of undersaturated oil:
  // given (and not negative), the undersaturated branch is used; nullptr means
  // oil saturated at p. Scratch lives in the object: not reentrant, and no
  // allocation once the scratch has grown.
  //
  // Mass fraction of a component in saturated oil.
  template <Scalar T>
  void saturatedComposition(const T& p, int component, T& result) const {
    interpolateColumn(m_columns[4], m_extraColumns[static_cast<std::size_t>(component)], p, result);
  }
  // Viscosity [cP].
  template <Scalar T>
  void viscosity(const T& p, const T* dissolved, T& result) const {
    undersaturatedValue(p, dissolved, m_viscosityReference, kViscosity, 6, result);
  }
  // Formation volume factor.
  template <Scalar T>
  void volumeFactor(const T& p, const T* dissolved, T& result) const {
    undersaturatedValue(p, dissolved, m_referenceVolumeFactor, kVolumeFactor, 7, result);
  }
  // Mass density of oil whose own-component mass fraction is xOil:
  // surface density / (Bo xOil).
  template <Scalar T>
  void density(const T& p, const T& xOil, const T* dissolved, T& result) const {
    T& b = scratch<T>().b;
    volumeFactor(p, dissolved, b);
    result = m_surfaceDensity / (b * xOil);
  }
  // Ratio of the saturated fraction of a component to its fraction x in the
  // phase: (X_c(p) + 1e-20) / (x + 1e-20).
  template <Scalar T>
  void fugacityRatio(const T& p, const T& x, int component, T& result) const {
    T& s = scratch<T>().b;
    saturatedComposition(p, component, s);
    result = (s + 1e-20) / (x + 1e-20);
  }
  // Pressure at which the resampled dissolved ratio equals rs.
  double saturationPressure(double rs) const override;

 private:
  template <class T>
  struct Scratch {
    T bubblePoint, atBubblePoint, shifted, branch, b;
  };
  template <class T>
  Scratch<T>& scratch() const {
    if constexpr (std::is_same_v<T, double>)
      return m_valueScratch;
    else
      return m_adScratch;
  }
  template <Scalar T>
  void undersaturatedValue(const T& p, const T* dissolved, double reference, int keywordColumn,
                           int resampledColumn, T& result) const;
  void findSaturationRow();

  int m_gasIndex;
  int m_oilIndex;
  int m_numComponents;
  int m_saturationRow = -1;
  // Composition columns of saturated oil over the resampled pressures.
  std::vector<std::vector<double>> m_extraColumns;
  mutable Scratch<double> m_valueScratch;
  mutable Scratch<tanglo::ADScalar> m_adScratch;
};

}  // namespace kova
