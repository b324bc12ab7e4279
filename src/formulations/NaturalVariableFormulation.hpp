#pragma once
// Natural variable formulation (formulation code NATURAL without a reaction
// model). Unknowns of a cell with k present phases: the pressure, the
// saturations of the first k - 1 present phases and, per present phase, the
// mole fractions of the components it admits except its first one. The
// component balances are closed by fugacity equalities between the present
// phases, by the saturation and mole-fraction closures and by phase-status
// changes: a phase leaves when its saturation vanishes and enters when the
// fluid model's stability test finds it (damped steps included).
//
// A status the phase status table does not admit (one that lacks a phase
// every status must hold, e.g. oil or water of a black-oil or dead-oil fluid)
// has no unknowns; the status updates therefore keep required phases present
// at a saturation floor of 1e-10 instead of dropping them.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "formulations/NonlinearFormulation.hpp"

namespace kova {

// Newton step limiter shared by the formulations: scales the whole step of a
// run of values (next - old) by one factor, starting at startFactor, so that
// no entry that changes by more than 1e-4 changes by more than
// max(next * relativeLimit, maxChange). Values only.
void chopNewtonStep(std::span<tanglo::ADScalar> next, std::span<const double> old, double maxChange,
                    double relativeLimit, double startFactor);
void chopNewtonStep(std::span<double> next, std::span<const double> old, double maxChange, double relativeLimit,
                    double startFactor);

// Validity test shared by the formulations: -1 when a property of the cell's
// state is not finite (written as "vars[i] = v" to standard output) or when
// the pressure or the temperature is negative (silently), else 0.
std::int32_t checkFiniteState(std::span<const tanglo::ADScalar> state, const CellPropertyLayout& layout);
std::int32_t checkFiniteState(std::span<const double> state, const CellPropertyLayout& layout);

class NaturalVariableFormulation : public NonlinearFormulation {
 public:
  explicit NaturalVariableFormulation(const FormulationInputs& inputs);
  ~NaturalVariableFormulation() override;

  void computeClosure(CellState state, std::int32_t status) override;
  double updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                           FluidModel& fluid, bool force) override;
  void setPhaseVariablesFromFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                                  FluidModel& fluid) override;
  void computeProperties(CellState state, std::int32_t cell, const tanglo::ADScalar& bulkVolume,
                         std::int32_t status, FluidModel& fluid) override;
  void chopAppleyard(CellState newState, CellValues oldState, std::int32_t status) override;
  void chopTrustRegion(CellState newState, CellValues oldState, std::int32_t status,
                       TrustRegionCellData* trustRegion) override;
  std::int32_t checkVariables(CellState state) override;
  bool limitUpdateValues(std::span<double> trial, CellValues old, std::int32_t status, bool appleyard,
                         std::int32_t& check) override;
  // Every phase present: the vanished phases leave and the required ones
  // stay, as in updatePhaseStatus.
  bool updatePhaseStatusValues(std::span<double> state, std::int32_t& status) override;
  void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status, RowValues accumulationValues,
                              std::int32_t cell, CellValues oldValues) override;
  void setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                          FluidModel& fluid) override;
  void fillIndicatorTable(std::span<std::int32_t> table) override;

  // DENSITY_TOT and ZC of the cell from its phase variables.
  void computeOverallComposition(CellState state, std::int32_t status);
  // DENSITY_TOT, ZC and COMP_MOLES (PV x DENSITY_TOT x ZC): on the dense
  // window of the cell's variables where every input fits one (two or more
  // phases), else in the AD form. The dense form gives the AD form's values
  // bit for bit and its derivatives up to round-off.
  void computeOverallAmounts(CellState state, std::int32_t status);
  // The dense form alone: false, with nothing written, where it does not apply
  // (one phase, more than four phases, an input differentiated by a variable
  // outside a window of 16: control seeds).
  bool computeOverallAmountsDense(CellState state, std::int32_t status);
  // The AD form alone.
  void computeOverallAmountsAD(CellState state, std::int32_t status);

 protected:
  // Lifts the required phases of the run that status lacks to the saturation
  // floor (scaling the present ones down) and returns the status with them.
  std::int32_t keepRequiredPhases(CellState state, std::int32_t status);
  // Raises the required phases of the list below the saturation floor to it,
  // scaling the others so the saturations keep their sum.
  void protectRequiredPhases(CellState state, std::span<const std::int32_t> phases);
  // Molar densities (values) and saturations (values) of the status's phases
  // from the phase fractions of the row; false for a bad phase list.
  bool refreshSaturations(CellState state, std::int32_t status, FluidModel& fluid);

 private:
  // The value form (T = double) and the AD form (T = ADScalar) of the
  // closure, the step limits and the check, one body each.
  template <class T>
  void closeState(std::span<T> state, std::int32_t status);
  template <class T>
  void protectRequired(std::span<T> state, std::span<const std::int32_t> phases);
  template <class T>
  void chopAppleyardOf(std::span<T> next, CellValues old, std::int32_t status);
  template <class T>
  void chopCompositions(std::span<T> newState, CellValues oldState);
  template <class T>
  std::int32_t checkVariablesOf(std::span<T> state);
  template <class T>
  std::int32_t keepRequired(std::span<T> state, std::int32_t status);

  tanglo::ADScalar m_sum;  // scratch of the overall composition
  // Per phase: whether a component of the phase also enters another phase,
  // i.e. whether the equilibrium rows ever read the phase's fugacities.
  std::vector<bool> m_sharesComponent;
  std::vector<double> m_nu, m_rho, m_sat;
};

}  // namespace kova
