/*
 * Supplies do-nothing bodies for the table operations, plus one working helper, storeMassDensity.
 * The empty bodies leave their output arguments as the caller set them, so a caller must not
 * expect a result from them. The helper reads a phase's composition and density from the cell row
 * and writes the mass density back into the same row.
 */
#include "tables/PropertyTable.hpp"

#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADCombination.hpp"

namespace kova {

PropertyTable::~PropertyTable() = default;

void PropertyTable::computeViscosity(double, double, std::span<const double>, std::span<const double>, int,
                                     double&) {}
void PropertyTable::computeCellViscosity(CellValues, const CellPropertyLayout&, int, double&) {}
void PropertyTable::computeViscosityAD(CellRow, const CellPropertyLayout&, int, ADScalar&, int) {}
void PropertyTable::computeDensity(double, double, std::span<const double>, int, double&) {}
void PropertyTable::computeEnthalpyAD(CellRow, const CellPropertyLayout&, int) {}
void PropertyTable::computeMassDensityAD(CellRow, const CellPropertyLayout&, int) {}
void PropertyTable::spareOperation1(std::span<double>, std::span<double>) {}
void PropertyTable::spareOperation2(std::span<double>, std::span<double>) {}
void PropertyTable::spareOperation3(std::span<double>, std::span<double>) {}
void PropertyTable::spareOperation4(CellRow, const CellPropertyLayout&, int) {}
void PropertyTable::spareOperation5(CellRow, const CellPropertyLayout&, int) {}
void PropertyTable::computeSaturatedCompositionAD(const ADScalar&, int, ADScalar&) {}
void PropertyTable::computeSaturatedComposition(double, int, double&) {}
void PropertyTable::computeKValues(double, double, std::span<double>) {}
void PropertyTable::computeKValuesAD(const ADScalar&, const ADScalar&, int) {}
// Unlike the empty bodies around it this one must return something, and it gives -1.0 for any
// argument.
double PropertyTable::saturationPressure(double) const { return -1.0; }
void PropertyTable::resampleTable(std::span<const double>, std::span<const double>) {}
void PropertyTable::computeCorrelationProperties(CellRow, const CellPropertyLayout&, std::span<ADScalar, 7>, int) {}

void PropertyTable::storeMassDensity(CellRow cell, const CellPropertyLayout& layout, int phase, const double* mw,
                                     std::size_t n) {
  // Compositions lie phase after phase: with three components, phase 1 starts at XCP + 3. A larger
  // n than numComponents would run into the next phase's entries.
  const std::size_t first = static_cast<std::size_t>(layout.XCP + phase * layout.numComponents);
  const ADScalar& rho = cell[static_cast<std::size_t>(layout.DENSITY + phase)];
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += cell[first + i].value() * mw[i];
  const double r = rho.value();
  tanglo::ADCombination d;
  // Product rule for rho * sum(x * mw): each x is weighted by rho * mw, and rho by the sum, which
  // must therefore be complete. For x = {0.25, 0.75}, mw = {16, 44} and rho = 2, the sum is 37,
  // the weights are 32, 88 and 37, and the stored value is 74.
  for (std::size_t i = 0; i < n; ++i) d.add(cell[first + i], r * mw[i]);
  d.add(rho, sum);
  d.storeTo(cell[static_cast<std::size_t>(layout.MASS_DENSITY + phase)], sum * r);
}

}  // namespace kova
