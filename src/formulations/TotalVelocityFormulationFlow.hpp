#pragma once
// Flow (pressure) step of the sequential total-velocity scheme: one unknown
// per cell, the pressure, and one row per cell, the balance of the total
// moles; one unknown per connection, the total molar rate u, with its row
// u - sum over phases of lambda_p xi_p Phi_p. The saturations stay frozen at
// the values of the transport step; the pressure-dependent properties
// follow the pressure. The cell row receives dt u from each connection,
// whatever the phase potentials. Serves the isothermal DEADOIL fluid only
// (refused otherwise when the block is set up); no local equations.
#include <cstdint>
#include <span>

#include "formulations/TotalVelocityFormulationFT.hpp"

namespace kova {

class TotalVelocityFormulationFlow : public TotalVelocityFormulationFT {
 public:
  explicit TotalVelocityFormulationFlow(const FormulationInputs& inputs);
  ~TotalVelocityFormulationFlow() override;

  // The cell has no local rows: its single row is the total-moles balance.
  void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status, RowValues accumulationValues,
                              std::int32_t cell, CellValues oldValues) override;
  // PRES is unknown 0 of every admissible status, nothing else.
  void fillIndicatorTable(std::span<std::int32_t> table) override;
  // Row primaryVariableMap[0]: sum over components of old minus new moles.
  void computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                           CellValues oldValues) override;
  // The sum of every component's source leaves the total-moles row.
  void addWellSources(std::span<tanglo::ADScalar> cellRows, std::span<const tanglo::ADScalar> sources,
                      double dt) const override;
  // flux[0] = dt u; the connection row u - T.
  void computeConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                             std::int32_t connection, double dt, ResidualRows residual, RowValues values) override;
};

}  // namespace kova
