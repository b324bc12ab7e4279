#pragma once
// Compositional fluid of runs with chemical reactions. Components 0 and 1
// split between gas (phase 0) and oil (phase 1) by the equation of state;
// components 2 .. nc-1 are aqueous species held in the oil phase only. The
// initial state may take the aqueous compositions from molalities and the
// solids from their initial amounts; flagged species carry their oil-phase
// mole fraction in logarithmic form (COMP_AUX). The split derivatives solve
// the system of the two equilibrium components plus the aqueous balances.
#include <cstdint>
#include <vector>

#include "fluids/CompositionalFluidModel.hpp"

namespace kova {

class ReactiveCompositionalFluidModel : public CompositionalFluidModel {
 public:
  explicit ReactiveCompositionalFluidModel(const FluidModelInputs& inputs);
  ReactiveCompositionalFluidModel(const ReactiveCompositionalFluidModel& source, int count);
  ~ReactiveCompositionalFluidModel() override;

  // Overall compositions of the equation-of-state components are flashed
  // normalised to sum 1 and restored afterwards; a lone phase gets nu = S = 1.
  std::int32_t computePhaseState(CellRow cell, CellFlashState& state, std::int32_t cellIndex, std::int32_t& status,
                                 double& iterations) override;
  // Newton split; a flash answer of -1 is an all-gas split. False only for
  // answers below -1.
  bool splitPhases(CellRow cell, CellFlashState& state, std::int32_t cellIndex, double& iterations) override;
  // The input state, then the initial solids (INITMINCONC) and aqueous
  // compositions: the initial state of a run starts from them.
  void loadInitialState(CellRow cell, std::int32_t cellIndex, std::int32_t& status) override;
  // Initial solids and aqueous compositions, the base decision, then the
  // logarithmic compositions of the flagged species.
  void determinePhaseStatus(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                            std::int32_t& status) override;
  // Implicit-function derivatives of the (gas, oil) split: Y = (x_g0, x_g1,
  // x_o0 .. x_o(nc-1), nu_g), X = (p, T, z_0, z_2 .. z_(nc-1)), z_1 the
  // dependent overall fraction.
  std::int32_t computePhaseSplitAD(CellRow cell, std::span<const std::int32_t> phases) override;
  void equilibriumResidual(std::span<tanglo::ADScalar> residual, std::span<const tanglo::ADScalar> X,
                           std::span<const tanglo::ADScalar> Y, const std::vector<std::vector<int>>& maps,
                           std::span<const std::int32_t> phases) override;

  // Mole fraction given to a flagged species that is absent.
  static constexpr double kAbsentFraction = 1e-20;
  // Moles of water per kilogram.
  static constexpr double kWaterMolality = 55.508;

 protected:
  virtual void setupSplitDerivatives();
  // The dependent unknowns and fugacity maps of the split system of the
  // listed phases; returns its size.
  std::int32_t prepareSplitSystem(std::span<const std::int32_t> phases);
  // Newton steps, values only, on equilibriumResidual for (gas, oil) from the
  // cell's split; false (the start restored) when they do not converge.
  bool refineSplit(CellRow cell);
  static constexpr std::int32_t kRefineSteps = 8;
  static constexpr double kRefineTolerance = 1e-13;
  // SOLIDS from INITMINCONC; the oil-phase (and, from molalities, the
  // overall) fractions of the aqueous species 2 .. nc-1.
  void loadInitialAmounts(CellRow cell, std::int32_t cellIndex);

 private:
  // Position of each component among the independent unknowns (-1: z_1).
  std::vector<std::int32_t> m_componentColumn;
  tanglo::ADScalar m_eosSum;  // sum of the equation-of-state overall fractions
};

}  // namespace kova
