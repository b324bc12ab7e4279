#include "tables/PropertyTable.hpp"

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
double PropertyTable::saturationPressure(double) const { return -1.0; }
void PropertyTable::resampleTable(std::span<const double>, std::span<const double>) {}
void PropertyTable::computeCorrelationProperties(CellRow, const CellPropertyLayout&, std::span<ADScalar, 7>, int) {}

}  // namespace kova
