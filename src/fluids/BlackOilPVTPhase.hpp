#pragma once
// Oil-phase property model of the black-oil fluid model with gas, oil and
// water: a live-oil table (PVTO) split into its saturated curve and the
// undersaturated branch of its last rows, resampled on the model's pressure
// grid, with the mass fraction of every component in saturated oil tabulated
// beside it (column kCompositionColumn + c for component c). Undersaturated
// oil (less dissolved gas than saturation at its pressure) takes its
// viscosity and volume factor from the undersaturated branch, shifted (or
// scaled) to start at the oil's own bubble point.
//
// Units are the deck's (bar, cP, volume factors, kg/m3). Every evaluation is
// one template over the scalar type on PVTPhase's interpolation: values and
// derivatives cannot drift. The property-model slots read the cell row: in a
// cell without free gas (gas saturation below 1e-12) the oil's gas fraction
// drives the undersaturated evaluation.
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "tables/PVTPhase.hpp"
#include "tanglo/Scalar.hpp"

namespace tanglo {
class DenseCellWindow;
}

namespace kova {

class BlackOilPVTPhase : public PVTPhase {
 public:
  // First composition column: component c at kCompositionColumn + c.
  static constexpr int kCompositionColumn = PVTPhase::kColumns;

  // The oil table of the fluid data, the gas and oil phase indices (their
  // components have the same numbers), and the component count.
  BlackOilPVTPhase(const PVTPhase& table, int gasIndex, int oilIndex, int numComponents);

  // Finds the saturation row, resamples the table on the ascending pressure
  // grid (the saturated curve extended linearly beyond that row) and appends
  // the composition columns from the surface densities (one per phase).
  void resampleTable(std::span<const double> pressures, std::span<const double> surfaceDensities) override;

  // ---- Property-model slots (phase: the oil phase) ----
  // Viscosity at p from the composition rows of all phases (nc entries per
  // phase): oil holding less gas than saturated oil at p is undersaturated;
  // without composition rows the oil is saturated.
  void computeViscosity(double p, double T, std::span<const double> compositions,
                        std::span<const double> densities, int phase, double& result) override;
  void computeCellViscosity(CellValues cell, const CellPropertyLayout& layout, int phase, double& result) override;
  void computeViscosityAD(CellRow cell, const CellPropertyLayout& layout, int phase, ADScalar& result,
                          int extra) override;
  // "DENSITY" = surface density / (Bo x_oo) with derivatives through Bo and
  // x_oo; "MASS_DENSITY" the same (the model works in mass units); then the
  // fugacity-like ratios when asked for.
  void computeDensitiesAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                          std::span<ADScalar> fugacities, std::span<const int> localIndex) override;
  double computeCellDensity(CellValues cell, const CellPropertyLayout& layout, int phase, double& result) override;
  // f_c = (X_c(p) + 1e-20) / (x_c + 1e-20) for every component. Returns 0.
  int computeFugacitiesAD(std::span<const ADScalar> composition, const ADScalar& p, const ADScalar& T, int phase,
                          std::span<ADScalar> fugacities, std::span<const int> localIndex) override;
  void computeSaturatedCompositionAD(const ADScalar& p, int component, ADScalar& result) override {
    saturatedComposition(p, component, result);
  }
  void computeSaturatedComposition(double p, int component, double& result) override {
    saturatedComposition(p, component, result);
  }

  // Row of the keyword table that ends the saturated curve: the rows after it
  // form the undersaturated branch, in which the volume factor falls as
  // pressure rises.
  int saturationRow() const { return m_saturationRow; }
  const std::vector<double>& compositionColumn(int component) const {
    return m_columns.at(static_cast<std::size_t>(kCompositionColumn + component));
  }

  // Bubble point of a cell: the pressure p_b at which the residual
  // zGas - scale x X_gas(p) of the saturated gas fraction X_gas vanishes,
  // solved directly on the resampled grid: halving the range of grid rows
  // that brackets a sign change down to one row, then the root of the line
  // of that row (X_gas is linear between grid nodes). A residual below 1e-12
  // at a grid node makes the node the root, the grid ends included.
  enum class BubblePoint { Found, NotOnGrid, Failed };
  // NotOnGrid: the residual has one sign at both ends of the grid; Failed: no
  // root although the ends do not agree in sign (a residual that is not a
  // number).
  BubblePoint bubblePoint(double zGas, double scale, double& pb) const;

  // Evaluations at pressure p into result (values or values and
  // derivatives). dissolved is the gas mass fraction of undersaturated oil:
  // given (and not negative), the undersaturated branch is used; nullptr means
  // oil saturated at p. Scratch lives in the object: not reentrant, and no
  // allocation once the scratch has grown.
  //
  // Mass fraction of a component in saturated oil.
  template <Scalar T>
  void saturatedComposition(const T& p, int component, T& result) const {
    interpolateAt(m_columns[4], compositionColumn(component), p, result, -1, m_hints[kPressureHint]);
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
  // The bubble point of oil holding the gas fraction dissolved and the cell
  // pressure shifted by it, into the scratch: the start of every
  // undersaturated value.
  template <Scalar T>
  void shiftToBubblePoint(const T& p, const T& dissolved) const;
  // One undersaturated value (keyword and resampled column of the property)
  // from the bubble point and shifted pressure in the scratch.
  template <Scalar T>
  void undersaturatedBranch(double reference, int keywordColumn, int resampledColumn, T& result) const;
  // The AD volume factor of undersaturated oil, and beside it the viscosity at
  // the same bubble point and shifted pressure, kept for computeViscosityAD.
  void volumeFactorKeepingViscosity(const ADScalar& p, const ADScalar& dissolved, ADScalar& result) const;
  // The density of undersaturated oil (gas fraction dissolved, not negative)
  // on the derivative window of its inputs, keeping the viscosity as above:
  // the values and derivatives of the AD form, bit for bit. False, with
  // nothing written, when the inputs do not fit one window.
  bool undersaturatedDensityDense(const ADScalar& p, const ADScalar& dissolved, const ADScalar& xOil,
                                  ADScalar& result) const;
  template <int B>
  void undersaturatedDensityInWindow(const ADScalar& p, const ADScalar& dissolved, const ADScalar& xOil,
                                     ADScalar& result, const tanglo::DenseCellWindow& w) const;
  // The fugacity-like ratios on the derivative window of p and the
  // composition, as computeFugacitiesAD's AD form gives them. False, with
  // nothing written, when the inputs do not fit one window.
  bool fugacityRatiosDense(std::span<const ADScalar> composition, const ADScalar& p,
                           std::span<ADScalar> fugacities) const;
  template <int B>
  void fugacityRatiosInWindow(std::span<const ADScalar> composition, const ADScalar& p,
                              std::span<ADScalar> fugacities, const tanglo::DenseCellWindow& w) const;
  void findSaturationRow();
  // The oil's gas fraction in a cell without free gas, else nullptr (oil
  // saturated at the cell pressure). Only the oil phase is ever
  // undersaturated.
  const ADScalar* dissolvedOverride(CellValues cell, const CellPropertyLayout& layout, int phase) const;

  int m_gasIndex;
  int m_oilIndex;
  int m_numComponents;
  int m_saturationRow = -1;
  mutable Scratch<double> m_valueScratch;
  mutable Scratch<tanglo::ADScalar> m_adScratch;
  // The viscosity found with the last AD volume factor of undersaturated oil
  // and the pressure and gas fraction (values and derivatives) it was found
  // at: the mobilities ask for it at the same inputs right after the
  // densities, and get it without a second walk along the branch.
  struct KeptViscosity {
    tanglo::ADScalar p, dissolved, viscosity;
    bool valid = false;
  };
  mutable KeptViscosity m_keptViscosity;
};

}  // namespace kova
