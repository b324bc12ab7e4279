#pragma once
// Natural variables plus one unknown per connection, the total volumetric
// flux u = sum over phases of lambda_p Phi_p (formulation code
// TOTAL_VELOCITY). The cell equations are those of the natural formulation;
// each phase present upstream moves lambda_p (Phi_p + g) dt in volume with
// g = (u - sum lambda_q Phi_q) / sum lambda_q (TotalVelocityPhaseSums), so
// the phase rates add up to u and gravity and capillary pressure still drive
// counter-current flow; without them this is the fractional flow
// u dt (sum lambda_p xi_p x_pc) / (sum lambda_p). Each connection adds the
// row u - sum lambda_p Phi_p after all cell rows of the block.
#include <cstdint>
#include <span>

#include "formulations/NaturalVariableFormulation.hpp"
#include "formulations/TotalVelocityPhaseSums.hpp"

namespace kova {

class NaturalVariableFormulationTotalVelocity : public NaturalVariableFormulation {
 public:
  explicit NaturalVariableFormulationTotalVelocity(const FormulationInputs& inputs);
  ~NaturalVariableFormulationTotalVelocity() override;

  // u = PRES_A - PRES_B (a starting guess; the connection row corrects it).
  void updateConnectionUnknowns(ReservoirView& reservoir, std::int32_t extraItem) override;
  // u = sum lambda_p Phi_p of the current state (the connection row holds).
  void restartConnectionUnknowns(ReservoirView& reservoir, std::int32_t extraItem) override;
  // Component (and energy) fluxes from u, and the connection row with its
  // row value PRES_A. A connection none of whose phases exists upstream, or
  // whose upstream mobilities all vanish, carries no component flux.
  void computeConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                             std::int32_t connection, double dt, ResidualRows residual, RowValues values) override;
  std::int32_t connectionUnknownCount() override { return 1; }
  bool hasLocalConnectionFlux() const override { return false; }

 private:
  TotalVelocityPhaseSums m_phases;
  tanglo::ADScalar m_shift, m_phaseFlux;
};

}  // namespace kova
