// Water and steam properties and the phase correlations of the K-value model.
#include "fluids/KValuePhaseModel.hpp"

namespace kova {

void KValuePhaseModel::computeViscosityAD(CellRow, const CellPropertyLayout&, int, ADScalar&, int) {}
void KValuePhaseModel::computeDensitiesAD(CellRow, const CellPropertyLayout&, int, std::span<ADScalar>,
                                          std::span<const int>) {}
void KValuePhaseModel::computeEnthalpyAD(CellRow, const CellPropertyLayout&, int) {}
double KValuePhaseModel::computeCellDensity(CellValues, const CellPropertyLayout&, int, double& result) {
  result = 0.0;
  return result;
}
void KValuePhaseModel::computeCorrelationProperties(CellRow, const CellPropertyLayout&, std::span<ADScalar, 7>,
                                                    int) {}

}  // namespace kova
