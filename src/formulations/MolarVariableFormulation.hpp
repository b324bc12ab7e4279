#pragma once
// Molar variable formulation (formulation code MOLAR without a reaction
// model). The unknowns of a cell are the same in every phase status: the
// pressure, the temperature in thermal runs and the overall mole fractions of
// the first nc - 1 components (the last one closes the composition). Phase
// fractions and phase compositions are never unknowns: the fluid model splits
// the cell by flash and, for two or more phases, gives the split's
// derivatives by the unknowns (FluidModel::computePhaseSplitAD). A cell has
// therefore no local equations, and its number of unknowns never changes when
// phases appear or disappear.
//
// A status that lacks a phase every status must hold (oil and water of a
// black-oil or dead-oil fluid, whose split assumes both) keeps that phase
// present with its phase fraction as the split gives it (zero at worst).
#include <cstdint>
#include <span>
#include <vector>

#include "formulations/NonlinearFormulation.hpp"

namespace kova {

class MolarVariableFormulation : public NonlinearFormulation {
 public:
  explicit MolarVariableFormulation(const FormulationInputs& inputs);
  ~MolarVariableFormulation() override;

  // The last overall mole fraction from the others (with derivatives).
  void computeClosure(CellState state, std::int32_t status) override;
  // Stability test when the status lacks a phase, then a flash of cells
  // with two or more phases; the status follows the flash's phase fractions.
  // Returns the fluid model's equilibrium work, -1 (status -1) when the
  // stability test could not define a status.
  double updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                           FluidModel& fluid, bool force) override;
  void setPhaseVariablesFromFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                                  FluidModel& fluid) override;
  // Phase split, densities, saturations, total density, (energy) and
  // component amounts of the cell from its unknowns.
  void computeProperties(CellState state, std::int32_t cell, const tanglo::ADScalar& bulkVolume,
                         std::int32_t status, FluidModel& fluid) override;
  // Appleyard chop of all nc overall mole fractions (largest change 0.1,
  // starting at dampingFactor); pressure and temperature are not chopped.
  void chopAppleyard(CellState newState, CellValues oldState, std::int32_t status) override;
  // -1 for a negative or non-finite pressure or temperature or a non-finite
  // mole fraction; mole fractions outside [1e-12, 1 - 1e-12] are clamped
  // (sum kept), not reported.
  std::int32_t checkVariables(CellState state) override;
  // No local equations: the rows after the balances (none) stay untouched.
  void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status, RowValues accumulationValues,
                              std::int32_t cell, CellValues oldValues) override;
  void fillIndicatorTable(std::span<std::int32_t> table) override;

 private:
  // Flash of a cell whose status has two or more phases: compositions and
  // the phase fractions of the status's phases; false when it failed.
  bool flashFractions(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t status,
                      FluidModel& fluid, double& work);
  // status with the run's required phases added.
  std::int32_t withRequiredPhases(std::int32_t status) const;

  std::int32_t m_requiredMask = 0;  // bit p: phase p is in every status
  tanglo::ADScalar m_moles;         // scratch: pore volume x total density
  std::vector<double> m_savedFractions;  // phase fractions before a flash
};

}  // namespace kova
