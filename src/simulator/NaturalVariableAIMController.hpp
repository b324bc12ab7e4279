#pragma once
// Adaptive implicit treatment of the natural-variable formulations. A cell at
// implicit level a keeps its first a unknowns (pressure, then saturations,
// then mole fractions) implicit; around the connection-flux and well assembly
// the properties that depend on the explicit unknowns take their values of
// the previous time step and lose those derivatives, and are brought back
// afterwards.
//
// Hiding a derivative moves only its count: the property keeps its
// derivative storage, its count is set to 0 and the controller records the
// count it had, so restoring brings the same derivatives back without
// copying. Mobilities and capillary pressures are not restored: they keep the
// explicit (or frozen-viscosity) values until the next property evaluation.
#include <cstdint>
#include <span>
#include <vector>

#include "simulator/AIMController.hpp"

namespace kova {

// Drops every derivative with respect to a variable numbered v or higher (the
// block holding v keeps its slots below v and has the others zeroed).
void truncateDerivatives(tanglo::ADScalar& x, std::uint64_t v);

class NaturalVariableAIMController : public AIMController {
 public:
  NaturalVariableAIMController(const AIMInputs& inputs, const SolverControl& control);

  // Makes the cell's properties explicit in its explicit unknowns.
  void adaptCell(std::int32_t level, std::int32_t cell, std::span<const std::uint8_t> componentFlags,
                 FluidModel* fluid) override;
  // Undoes adaptCell (mobilities and capillary pressures excepted).
  void restoreCell(std::int32_t level, std::int32_t cell, std::span<const std::uint8_t> componentFlags,
                   FluidModel* fluid) override;

 private:
  // Property k of the cell takes its previous-step value; value and count
  // are recorded.
  void makeExplicit_(std::span<tanglo::ADScalar> row, std::span<const double> old, std::size_t shadow, std::int32_t k);
  void bringBack_(std::span<tanglo::ADScalar> row, std::size_t shadow, std::int32_t k);
  // Every mole fraction and overall fraction of component c.
  template <typename Op>
  void forComponent_(std::int32_t c, Op op) const;
  bool flagged_(std::span<const std::uint8_t> flags, std::int32_t c) const {
    return !flags.empty() && flags[static_cast<std::size_t>(c)] != 0;
  }

  // Per cell and property: the recorded value and derivative count.
  std::vector<double> m_hiddenValues;
  std::vector<std::uint32_t> m_hiddenCounts;
};

}  // namespace kova
