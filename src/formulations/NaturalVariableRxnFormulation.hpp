#pragma once
// Reactive natural variable formulations: the thermal natural class with a
// GENERAL reaction model (NaturalVariableRxnFormulationT, also in isothermal
// runs) and the natural class with a CO2_SEQ model, whose oil-phase
// fractions of the ionic species may be logarithms (COMP_AUX)
// (NaturalVariableRxnFormulation). Both add one unknown and one balance row
// per solid that is kinetic or present in the status, keep the identity
// variable map (row c is component c) and forward the reaction operations to
// their ReactionModelTerms.
#include <cstdint>
#include <span>
#include <vector>

#include "formulations/NaturalVariableFormulation.hpp"
#include "formulations/NaturalVariableFormulationT.hpp"
#include "formulations/ReactiveFormulation.hpp"

namespace kova {

class NaturalVariableRxnFormulationT : public ReactiveFormulation<NaturalVariableFormulationT> {
 public:
  explicit NaturalVariableRxnFormulationT(const FormulationInputs& inputs);
  ~NaturalVariableRxnFormulationT() override;

  // The base checks, then a negative solid amount becomes 0.
  std::int32_t checkVariables(CellState state) override;
  void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status, RowValues accumulationValues,
                              std::int32_t cell, CellValues oldValues) override;
  void setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                          FluidModel& fluid) override;
  void fillIndicatorTable(std::span<std::int32_t> table) override;
  void computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                           CellValues oldValues) override;
};

class NaturalVariableRxnFormulation : public ReactiveFormulation<NaturalVariableFormulation> {
 public:
  explicit NaturalVariableRxnFormulation(const FormulationInputs& inputs);
  ~NaturalVariableRxnFormulation() override;

  // Saturation closure and floor, oil-phase fractions from their logarithms,
  // composition clean-up, logarithms back.
  void computeClosure(CellState state, std::int32_t status) override;
  std::int32_t checkVariables(CellState state) override;
  // Closure and check of their own: no value form.
  bool limitUpdateValues(std::span<double>, CellValues, std::int32_t, bool, std::int32_t&) override { return false; }
  bool updatePhaseStatusValues(std::span<double>, std::int32_t&) override { return false; }
  // Solid balances, the mole-fraction sums of the present phases and the
  // fugacity equalities of components 0 and 1; the other rows are 0.
  void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status, RowValues accumulationValues,
                              std::int32_t cell, CellValues oldValues) override;
  void setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                          FluidModel& fluid) override;
  void fillIndicatorTable(std::span<std::int32_t> table) override;
  void computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                           CellValues oldValues) override;
  // Numbers the unknowns of one status row of the indicator table from
  // counter on.
  virtual void fillIndicatorRow(std::span<std::int32_t> table, std::int32_t& counter, std::int32_t status);

 private:
  // The oil-phase unknown of component c: COMP_AUX when its log flag is set.
  std::int32_t oilUnknown(std::int32_t c) const;
  bool allowed(std::int32_t c, std::int32_t p) const;

  std::vector<bool> m_fixed;
};

// Shared by the reactive formulations: solid unknowns of a status (kinetic
// or present solids, in solid order) numbered from counter on.
void numberSolidUnknowns(const CellPropertyLayout& layout, const ReactionData& reactions,
                         std::span<const std::int32_t> members, std::span<std::int32_t> row, std::int32_t& counter);
// Sets unknownsPerCell and componentsWithSolids and rebuilds the identity
// variable map.
void setReactiveCounts(CellPropertyLayout& layout, PhaseStatusTable& table, std::int32_t unknownsPerCell);
// Every negative solid amount of the state becomes 0.
void clearNegativeSolids(const CellPropertyLayout& layout, CellState state);

}  // namespace kova
