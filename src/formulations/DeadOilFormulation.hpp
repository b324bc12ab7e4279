#pragma once
// Dead-oil formulations: two phases, two components, each component in its
// own phase (the DEADOIL fluid: water component 0 in phase 0, oil component 1
// in phase 1). A cell has the unknowns PRES and the saturation of phase 0 and
// the two balance rows of the total moles and of component 0.
//
// The two halves of the sequential scheme split these:
//   DeadOilFormulationFlow       PRES, the total row (saturations frozen)
//   DeadOilFormulationTransport  SAT_0, the component-0 row (pressure frozen)
// Only the halves are built by the formulation factory (sequential FLOW and
// TRANSPORT blocks); the coupled scheme takes the natural formulation with
// the DEADOIL fluid.
//
// The phase mass densities of the gravity head are taken as values (no
// derivatives: an explicit density). The molar densities keep their pressure
// derivatives: the flow step's Jacobian then holds the fluid's
// compressibility besides the rock's, without which its Newton iteration
// diverges wherever the fluid is the more compressible.
//
// Each class keeps a subset of the two rows, by position in its cell block
// (flux outputs and rows through the primary-variable map):
// accumulation, connection flux and well sources all write the rows the
// class keeps, so no source or flux term goes to a row the cell does not
// have. Thermal runs and fluids other than the dead-oil pair are refused at
// construction (set-up), exit status -1.
#include <cstdint>
#include <span>
#include <vector>

#include "formulations/NonlinearFormulation.hpp"

namespace kova {

class DeadOilFormulation : public NonlinearFormulation {
 public:
  explicit DeadOilFormulation(const FormulationInputs& inputs);
  ~DeadOilFormulation() override;

  // S_1 = 1 - S_0, with both kept at or above 1e-10 (values only).
  void computeClosure(CellState state, std::int32_t status) override;
  // The status never changes (both phases are always present): 0 work.
  double updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                           FluidModel& fluid, bool force) override;
  void setPhaseVariablesFromFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                                  FluidModel& fluid) override;
  // Closure, densities, DENSITY_TOT, ZC and COMP_MOLES.
  void computeProperties(CellState state, std::int32_t cell, const tanglo::ADScalar& bulkVolume,
                         std::int32_t status, FluidModel& fluid) override;
  void chopAppleyard(CellState newState, CellValues oldState, std::int32_t status) override;
  std::int32_t checkVariables(CellState state) override;
  void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status, RowValues accumulationValues,
                              std::int32_t cell, CellValues oldValues) override;
  void setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                          FluidModel& fluid) override;
  void fillIndicatorTable(std::span<std::int32_t> table) override;
  void computeAccumulation(ResidualRows rows, RowValues accumulationValues, ConstCellState state,
                           CellValues oldValues) override;
  // Phase-potential upwind flux of the rows the class keeps: per phase the
  // potential (gravity head plus the connection's stencil on PRES - PC, any
  // connection kind), the upstream cell by its sign, and no term from a
  // phase the upstream cell lacks.
  void computeConnectionFlux(const ReservoirView& reservoir, std::span<tanglo::ADScalar> flux,
                             std::int32_t connection, double dt, ResidualRows residual, RowValues values) override;
  bool hasLocalConnectionFlux() const override { return false; }
  // The total row takes the sum of the component rates, the component-0 row
  // the rate of component 0.
  void addWellSources(std::span<tanglo::ADScalar> cellRows, std::span<const tanglo::ADScalar> sources,
                      double dt) const override;

  // Position of the total and of the component-0 row in the cell block
  // (before the primary-variable map), -1 when the class has no such row.
  std::int32_t totalRow() const { return m_totalRow; }
  std::int32_t componentRow() const { return m_componentRow; }

 protected:
  // The rows kept: positions as above.
  DeadOilFormulation(const FormulationInputs& inputs, std::int32_t totalRow, std::int32_t componentRow);

  // Numbers, for every admissible status, PRES (withPressure) and then the
  // saturations of the present phases but the last (withSaturations).
  void numberUnknowns(std::span<std::int32_t> table, bool withPressure, bool withSaturations) const;

 private:
  // DENSITY_%d (with derivatives) and MASS_DENSITY_%d (a value) of the
  // present phases.
  void refreshDensities(CellState state, std::span<const std::int32_t> phases, FluidModel& fluid);
  // Row of position k of the cell block.
  std::size_t rowOf(std::int32_t position) const;

  std::int32_t m_totalRow = 0;
  std::int32_t m_componentRow = 1;
  // Scratch, kept between calls (no allocation once warm).
  tanglo::ADScalar m_potential, m_phaseFlux, m_sum;
  std::vector<double> m_nu, m_rho, m_sat;
};

// Flow step of the sequential scheme: PRES the only unknown, the total-moles
// row the only row; the saturations stay as the transport step left them
// (the closure does nothing).
class DeadOilFormulationFlow : public DeadOilFormulation {
 public:
  explicit DeadOilFormulationFlow(const FormulationInputs& inputs);
  ~DeadOilFormulationFlow() override;

  void computeClosure(CellState state, std::int32_t status) override;
  void fillIndicatorTable(std::span<std::int32_t> table) override;
  std::int32_t sequentialUnknown() override;
};

// Transport step of the sequential scheme: SAT_0 the only unknown, the
// component-0 row the only row; the pressures stay as the flow step left
// them.
class DeadOilFormulationTransport : public DeadOilFormulation {
 public:
  explicit DeadOilFormulationTransport(const FormulationInputs& inputs);
  ~DeadOilFormulationTransport() override;

  void fillIndicatorTable(std::span<std::int32_t> table) override;
  std::int32_t sequentialUnknown() override;
};

}  // namespace kova
