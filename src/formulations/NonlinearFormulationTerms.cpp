// Cell and connection terms of the base formulation: accumulation, energy,
// molecular diffusion and the advective connection flux.
#include "common/Fatal.hpp"
#include "formulations/NonlinearFormulation.hpp"

namespace kova {

void NonlinearFormulation::computeAccumulation(ResidualRows, RowValues, ConstCellState, CellValues) {
  fatal("computeAccumulation is not available in this build\n", 1);
}

void NonlinearFormulation::computeEnergyTerms(CellState, const tanglo::ADScalar&, std::span<const std::int32_t>) {
  fatal("computeEnergyTerms is not available in this build\n", 1);
}

void NonlinearFormulation::computeDiffusionFlux(const ReservoirView&, std::span<tanglo::ADScalar>, std::int32_t,
                                                double) {
  fatal("computeDiffusionFlux is not available in this build\n", 1);
}

void NonlinearFormulation::computeConnectionFlux(const ReservoirView&, std::span<tanglo::ADScalar>, std::int32_t,
                                                 double, ResidualRows, RowValues) {
  fatal("computeConnectionFlux is not available in this build\n", 1);
}

}  // namespace kova
