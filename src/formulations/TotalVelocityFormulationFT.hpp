#pragma once
// Natural variables plus one unknown per connection, the total molar flux
// u = sum over phases of lambda_p xi_p Phi_p (formulation code
// TOTAL_VELOCITY_FT). The first cell row becomes the balance of the total
// moles, whose connection flux is u dt; each phase present upstream moves
// lambda_p xi_p (Phi_p + g) dt moles, g = (u - T) / L with T = sum
// lambda_q xi_q Phi_q and L = sum lambda_q xi_q (TotalVelocityPhaseSums), so
// the phase rates add up to u and gravity and capillary pressure still drive
// counter-current flow; without them this is the fractional flow
// u dt (sum lambda_p xi_p x_pc) / (sum lambda_p xi_p). Each connection adds
// the row u - T after all cell rows. The sequential total-velocity flow and transport formulations
// derive from this class.
#include <cstdint>
#include <span>

#include "formulations/NaturalVariableFormulation.hpp"
#include "formulations/TotalVelocityPhaseSums.hpp"

namespace kova {

class TotalVelocityFormulationFT : public NaturalVariableFormulation {
 public:
  explicit TotalVelocityFormulationFT(const FormulationInputs& inputs);
  ~TotalVelocityFormulationFT() override;

  // u = xi_0,A (PRES_A - PRES_B) (a starting guess).
  void updateConnectionUnknowns(ReservoirView& reservoir, std::int32_t extraItem) override;
  // u = sum lambda_p xi_p Phi_p of the current state (the connection row
  // holds), as at the start.
  void restartConnectionUnknowns(ReservoirView& reservoir, std::int32_t extraItem) override;
  // Row of component 0: the total moles (sum over components of old minus new
  // moles); the other components and energy as the base.
  void computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                           CellValues oldValues) override;
  // flux[0] = u dt; components 1 .. nc-1 (and energy) by their upstream
  // share; the connection row u - T with row value xi_0,A PRES_A. A
  // connection none of whose phases flows upstream carries u dt as total
  // moles but no component share.
  void computeConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                             std::int32_t connection, double dt, ResidualRows residual, RowValues values) override;
  std::int32_t connectionUnknownCount() override { return 1; }
  bool hasLocalConnectionFlux() const override { return false; }
  // Every component's source leaves its own row and the total-moles row
  // (component 0's row); energy leaves row nc in thermal runs.
  void addWellSources(std::span<tanglo::ADScalar> cellRows, std::span<const tanglo::ADScalar> sources,
                      double dt) const override;

 protected:
  // The sequential total-velocity classes split one pressure row from
  // numComponents - 1 transport rows over two saturations, which holds for the
  // two-component, two-phase DEADOIL fluid of an isothermal run only: any
  // other run ends here, at the block's set-up (status 1).
  void requireSequentialDeadOil() const;
  // The connection's stored total rate (its extra-item entry).
  const tanglo::ADScalar& connectionRate(const ReservoirView& reservoir, std::int32_t connection) const;
  // Components 1 .. nc-1 (and energy, when shares holds nc entries) moved
  // by the phases present upstream for the total molar rate u:
  // shares[c - 1] = dt sum of lambda_p xi_p (Phi_p + g) x_pc,U (h_p,U for
  // energy), g = (u - T) / L (TotalVelocityPhaseSums, molar weights). Reads
  // the sums m_phases.collect left; all zero when no phase flows upstream.
  void addComponentShares(const ReservoirView& reservoir, const tanglo::ADScalar& u, double dt,
                          std::span<tanglo::ADScalar> shares);
  // Connection row u - T of the collected sums (index cells x updateStride + connection) and
  // its row value xi_0,A PRES_A.
  void writeConnectionRow(const ReservoirView& reservoir, std::int32_t connection, const tanglo::ADScalar& u,
                          ResidualRows residual, RowValues values);

  TotalVelocityPhaseSums m_phases;
  tanglo::ADScalar m_shift, m_phaseFlux;
};

}  // namespace kova
