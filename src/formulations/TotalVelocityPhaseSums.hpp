#pragma once
// Phase sums of one connection for the total-velocity formulations.
//
// For every phase present in either cell: its potential Phi_p (the
// connection's gravity term, which carries the connection multiplier, on the
// mean mass density of the cells that hold the phase, plus the connection's
// stencil applied to the phase pressures PRES - PC_p; the stencil goes through
// computeFlux, so every connection kind is served) and its upstream cell (the
// second cell for a positive potential, else the first). Over the phases
// present upstream, with the phase weight w_p = lambda_p,U (volumetric) or
// lambda_p,U xi_p,U (molar):
//
//   T = sum of w_p Phi_p   (the total rate the potentials give),
//   L = sum of w_p.
//
// A phase absent from its upstream cell does not flow: its stored density and
// composition there may be undefined and never enter a product.
//
// The phase rates of a connection whose total rate is the unknown u are
//
//   w_p (Phi_p + g),  g = (u - T) / L,
//
// which add up to u and equal the phase rates w_p Phi_p of the potentials once
// the connection row u - T holds. Each phase keeps its own potential, so
// gravity and capillary pressure drive counter-current flow (gas up, oil
// down) with the total rate near zero; without gravity and capillary pressure
// every Phi_p is the same and the rates are the fractional flows w_p u / L.
#include <cstdint>
#include <vector>

#include "formulations/ReservoirView.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class TotalVelocityPhaseSums {
 public:
  // Potentials, upstream cells and weights of the phases of the connection;
  // T and L. `molar`: weights lambda xi, else lambda. With the connection's
  // total rate u, each phase's upstream cell follows the sign of its rate
  // Phi_p + g (the choice and g settled together on values); without, the
  // sign of Phi_p. Once the connection row holds (g = 0) both choices are
  // the potentials'.
  void collect(const ReservoirView& reservoir, const CellPropertyLayout& layout, std::int32_t connection,
               bool molar, const tanglo::ADScalar* rate);
  // g = (u - T) / L into `shift`; false (and g = 0) when no phase flows
  // upstream or the upstream weights vanish: the connection then moves
  // nothing, and no division by zero enters a derivative.
  bool shift(const tanglo::ADScalar& u, tanglo::ADScalar& shift);
  // Phase rate w_k (Phi_k + g) times `factor` into `rate` (k counts the
  // flowing phases).
  void phaseRate(std::int32_t k, const tanglo::ADScalar& g, double factor, tanglo::ADScalar& rate);

  std::int32_t count() const { return m_count; }
  std::int32_t phase(std::int32_t k) const { return m_phase[static_cast<std::size_t>(k)]; }
  std::int32_t upstream(std::int32_t k) const { return m_upstream[static_cast<std::size_t>(k)]; }
  const tanglo::ADScalar& total() const { return m_total; }
  const tanglo::ADScalar& weightSum() const { return m_weightSum; }

 private:
  void reserve(std::int32_t phases);

  std::int32_t m_count = 0;
  std::vector<bool> m_present;
  std::vector<std::int32_t> m_choice;  // upstream cell per phase
  std::vector<std::int32_t> m_phase, m_upstream;  // per flowing phase
  std::vector<tanglo::ADScalar> m_weight, m_potential;
  tanglo::ADScalar m_total, m_weightSum, m_scratch;
};

}  // namespace kova
