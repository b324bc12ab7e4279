#pragma once
// Natural variables plus one unknown per connection, the total volumetric
// flux u = sum over phases of lambda_p Phi_p (formulation code
// TOTAL_VELOCITY). The cell equations are those of the natural formulation;
// the component fluxes of a connection are u dt (sum lambda_p xi_p x_pc) /
// (sum lambda_p) over the phases present upstream, and each connection adds
// the row u - sum lambda_p Phi_p after all cell rows of the block.
#include <cstdint>
#include <span>

#include "formulations/NaturalVariableFormulation.hpp"

namespace kova {

class NaturalVariableFormulationTotalVelocity : public NaturalVariableFormulation {
 public:
  explicit NaturalVariableFormulationTotalVelocity(const FormulationInputs& inputs);
  ~NaturalVariableFormulationTotalVelocity() override;

  // u = PRES_A - PRES_B (a starting guess; the connection row corrects it).
  void updateConnectionUnknowns(ReservoirView& reservoir, std::int32_t extraItem) override;
  // Component (and energy) fluxes from u, and the connection row with its
  // row value PRES_A. A connection none of whose phases exists upstream, or
  // whose upstream mobilities all vanish, carries no component flux.
  void computeConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                             std::int32_t connection, double dt, ResidualRows residual, RowValues values) override;
  std::int32_t connectionUnknownCount() override { return 1; }
  bool hasLocalConnectionFlux() const override { return false; }

 private:
  tanglo::ADScalar m_potential, m_total, m_mobilitySum, m_phaseFlux;
};

}  // namespace kova
