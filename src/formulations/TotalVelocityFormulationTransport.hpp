#pragma once
// Transport step of the sequential total-velocity scheme: the pressures are
// frozen at the flow step's values and so are the connections' total molar
// rates u; the unknowns are the saturations of the present phases but the
// last, the rows the balances of components 1 .. numComponents-1. Each phase
// present upstream moves lambda_p xi_p (Phi_p + g) dt moles with
// g = (u - T) / L (TotalVelocityPhaseSums): the phase rates add up to the
// frozen u, and gravity and capillary pressure still separate the phases. Serves the
// isothermal DEADOIL fluid only (refused otherwise when the block is set up);
// no local equations, no connection unknowns.
//
// The rates: the connection's extra-item entry of the transport state when
// the reservoir view holds one, else the values the block last handed to
// setConnectionRates (the flow step's converged rates, one per connection).
#include <cstdint>
#include <span>
#include <vector>

#include "formulations/TotalVelocityFormulationFT.hpp"

namespace kova {

class TotalVelocityFormulationTransport : public TotalVelocityFormulationFT {
 public:
  explicit TotalVelocityFormulationTransport(const FormulationInputs& inputs);
  ~TotalVelocityFormulationTransport() override;

  // Nothing: the rates come from the flow step.
  void updateConnectionUnknowns(ReservoirView& reservoir, std::int32_t extraItem) override;
  void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status, RowValues accumulationValues,
                              std::int32_t cell, CellValues oldValues) override;
  // The saturations of the present phases but the last, numbered 0, 1, ...
  void fillIndicatorTable(std::span<std::int32_t> table) override;
  // One status without unknowns (the base's three under coupled
  // geomechanics).
  std::int32_t connectionIndicator(std::vector<std::int32_t>& indicator) override;
  // Row primaryVariableMap[j - 1] = old minus new moles of component j.
  void computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                           CellValues oldValues) override;
  // Fractional-flow fluxes of components 1 .. nc-1 from the frozen rate.
  void computeConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                             std::int32_t connection, double dt, ResidualRows residual, RowValues values) override;
  std::int32_t connectionUnknownCount() override { return 0; }
  // The source of component j (j >= 1) leaves row primaryVariableMap[j - 1];
  // component 0 has no row in this step (the flow step balances it).
  void addWellSources(std::span<tanglo::ADScalar> cellRows, std::span<const tanglo::ADScalar> sources,
                      double dt) const override;

  // The total molar rate of every connection, in connection order (values).
  void setConnectionRates(std::span<const double> rates);

 private:
  // The frozen rate of the connection; ends the run when none was given.
  double frozenRate(const ReservoirView& reservoir, std::int32_t connection) const;

  std::vector<double> m_rates;
  tanglo::ADScalar m_rate;
};

}  // namespace kova
