#pragma once
// Thermal natural variable formulation (formulation code NATURAL with
// THERMAL). Unknowns of a cell: the pressure, the temperature (thermal runs),
// the saturations of the present phases but the last, and every mole
// fraction a present phase may hold (the last present phase's first). The
// mole-fraction sums are local rows next to the fugacity equalities, and the
// energy balance follows the component balances (row nc).
//
// In a thermal run with three phases the two extra statuses E1 (members of
// status 2) and E2 (members of status 6) treat the water phase as pure water:
// it has no mole-fraction unknowns and one fugacity equality of the water
// component (the last one) against the gas.
//
// It takes the closures of the saturations, the required-phase floor, the
// overall composition, the Newton chops and the phase state from the flash of
// the natural class; the mole fractions are not closed by a component but by
// their rows.
#include <cstdint>
#include <span>

#include "formulations/NaturalVariableFormulation.hpp"

namespace kova {

class NaturalVariableFormulationT : public NaturalVariableFormulation {
 public:
  explicit NaturalVariableFormulationT(const FormulationInputs& inputs);
  ~NaturalVariableFormulationT() override;

  void computeClosure(CellState state, std::int32_t status) override;
  double updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                           FluidModel& fluid, bool force) override;
  void computeProperties(CellState state, std::int32_t cell, const tanglo::ADScalar& bulkVolume,
                         std::int32_t status, FluidModel& fluid) override;
  std::int32_t checkVariables(CellState state) override;
  // Closure and check of their own: no value form.
  bool limitUpdateValues(std::span<double>, CellValues, std::int32_t, bool, std::int32_t&) override { return false; }
  bool updatePhaseStatusValues(std::span<double>, std::int32_t&) override { return false; }
  void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status, RowValues accumulationValues,
                              std::int32_t cell, CellValues oldValues) override;
  void fillIndicatorTable(std::span<std::int32_t> table) override;
  // The base rows; the energy row's scale is the energy in place measured
  // from absolute zero, |ENERGY_TOT| + C T with C the cell's heat capacity
  // (the derivative of ENERGY_TOT by the temperature): ENERGY_TOT itself,
  // measured from the rock's reference temperature, may be zero or negative,
  // and a row whose scale is not positive would never be tested.
  void computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                           CellValues oldValues) override;

  // The two extra statuses of a thermal three-phase run (-1 in other runs).
  std::int32_t firstExtraStatus() const { return m_extra1; }
  std::int32_t secondExtraStatus() const { return m_extra2; }

 private:
  bool isExtraStatus(std::int32_t status) const { return status >= 0 && (status == m_extra1 || status == m_extra2); }

  std::int32_t m_extra1 = -1, m_extra2 = -1;
  std::int32_t m_water = -1, m_gas = -1, m_oil = -1;
};

}  // namespace kova
