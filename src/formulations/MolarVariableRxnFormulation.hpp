#pragma once
// Reactive molar variable formulations. Unknowns of a cell: the pressure, the
// temperature in thermal runs, the overall mole fractions of every component
// but component 1 (the closure component: z(1) = 1 - the others) and the
// amount of every solid; one balance row per solid follows the component
// (and energy) rows. The variable map is the identity (row c is component c).
//
// MolarVariableRxnFormulationT serves the GENERAL reaction model;
// MolarVariableRxnFormulation the CO2_SEQ model, whose extra aqueous species
// may have the logarithms of their overall fractions as unknowns (COMP_AUX)
// and live in the oil phase only.
#include <cstdint>
#include <span>

#include "formulations/MolarVariableFormulation.hpp"
#include "formulations/ReactiveFormulation.hpp"

namespace kova {

class MolarVariableRxnFormulationT : public ReactiveFormulation<MolarVariableFormulation> {
 public:
  explicit MolarVariableRxnFormulationT(const FormulationInputs& inputs);
  ~MolarVariableRxnFormulationT() override;

  void computeClosure(CellState state, std::int32_t status) override;
  // The base's status, then the total density of the present phases.
  double updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                           FluidModel& fluid, bool force) override;
  // Solid balances only.
  void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status, RowValues accumulationValues,
                              std::int32_t cell, CellValues oldValues) override;
  // Reaction set-up at cell 0, the fluid's phase state, the overall
  // composition from the phases, then the phase variables.
  void setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                          FluidModel& fluid) override;
  void fillIndicatorTable(std::span<std::int32_t> table) override;
  void computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                           CellValues oldValues) override;

 protected:
  // z(closure) = 1 - the sum of the other overall fractions (with derivatives).
  void closeComposition(CellState state, std::int32_t components);
  // The floor 1e-20 and the normalisation of the overall fractions (values).
  void normaliseComposition(CellState state);
  // DENSITY_TOT of the present phases; with one phase its fractions are
  // divided by their sum.
  void totalDensity(CellState state, std::int32_t status);
  bool hasPhase(std::int32_t status, std::int32_t phase) const;
  // DENSITY_TOT and the overall fractions from the phases after a flash.
  void compositionFromPhases(CellState state, std::int32_t status);
  // Numbers the unknowns of every status; extraAsLogs: the extra species'
  // unknowns are their COMP_AUX entries.
  void numberUnknowns(std::span<std::int32_t> table, bool extraAsLogs);

  std::int32_t m_nCompositionEntries = 0;
  std::int32_t m_closureComponent = 1;
};

class MolarVariableRxnFormulation : public MolarVariableRxnFormulationT {
 public:
  explicit MolarVariableRxnFormulation(const FormulationInputs& inputs);
  ~MolarVariableRxnFormulation() override;

  void computeClosure(CellState state, std::int32_t status) override;
  // The base's status and total density, then the extra species in the oil
  // phase only.
  double updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                           FluidModel& fluid, bool force) override;
  void setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                          FluidModel& fluid) override;
  void fillIndicatorTable(std::span<std::int32_t> table) override;

 private:
  // Oil present with a saturation above the reaction minimum.
  bool oilReacts(CellState state, std::int32_t status) const;
  // COMP_AUX = ln z (value), then z = exp(COMP_AUX) with derivatives.
  void logExtraSpecies(CellState state, bool guardZero);
};

}  // namespace kova
