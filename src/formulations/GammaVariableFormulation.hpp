#pragma once
// Gamma variable formulation (formulation code GAMMA) of two-phase
// compositional runs, gas phase 0 and oil phase 1. A cell is described in
// one of two ways, chosen per cell after every Newton update:
//
// - gamma variables (statuses 0 gas, 1 oil, 2 both): the pressure, the gas
//   fraction nu_0 and nc - 2 coordinates gamma of the cell's tie-line. The
//   gamma space interpolates the tie-line's phase compositions at the cell's
//   pressure and temperature, and z = nu_0 x_0 + (1 - nu_0) x_1; nu_0 may
//   leave [0, 1] (a single-phase cell on the extension of its tie-line);
// - molar variables (statuses 3 gas, 4 oil, 5 both): the pressure and the
//   first nc - 1 overall mole fractions. After every mode test a molar cell
//   takes its phases from the fluid's flash, as in the molar formulation: a
//   one-phase cell runs the stability test and splits when unstable, a
//   two-phase cell is flashed again and drops a phase whose fraction
//   vanishes. The split's derivatives come from the fluid's implicit
//   differentiation (FluidModel::computePhaseSplitAD).
//
// A cell in one phase (on the extension of its tie-line) leaves gamma
// variables when its pressure reaches the interpolated critical pressure
// minus 15 bar; a cell with two phases stays, since holding it in one phase
// would change its amounts. A molar cell comes back only when FindGamma finds
// a tie-line for its overall composition below the critical pressure minus
// 18 bar. A failed search is remembered per item and not repeated until the
// item's pressure drops by 0.1 bar or one of its mole fractions moves by
// 0.01.
//
// Both modes have nc unknowns (nc + 1 thermal). Accumulation and fluxes are
// the base's. Status 6 holds the pressure alone (filled by the caller).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "formulations/NonlinearFormulation.hpp"

namespace kova {

class GammaSpace;
class GammaTieLineSource;
struct StatisticsCounters;

class GammaVariableFormulation : public NonlinearFormulation {
 public:
  // Bounds of a gamma coordinate and the replacement values of overall mole
  // fractions outside [0, 1].
  static constexpr double kGammaLow = 1e-13;
  static constexpr double kGammaHigh = 1.0 - 1e-13;
  // Sum a gamma step that reaches 1 is pulled back to.
  static constexpr double kGammaSumTarget = 0.9999999999;
  // Margin of the critical-pressure test and its hysteresis on the way back.
  static constexpr double kMcpMargin = 15.0;
  static constexpr double kMcpMarginBack = 18.0;
  // Largest change per Newton update of a gamma coordinate or mole fraction,
  // and of nu_0.
  static constexpr double kMaxGammaChange = 0.1;
  static constexpr double kMaxNuChange = 0.2;
  // Switch memory: pressure drop and composition change that end it.
  static constexpr double kMemoryPressureDrop = 0.1;
  static constexpr double kMemoryCompositionChange = 0.01;
  // Status changes of a molar cell within one Newton solve after which its
  // mode and phase count are held, as under damping.
  static constexpr std::uint8_t kChangesBeforeHold = 2;
  // Statuses.
  static constexpr std::int32_t kGammaGas = 0;
  static constexpr std::int32_t kGammaOil = 1;
  static constexpr std::int32_t kGammaTwoPhase = 2;
  static constexpr std::int32_t kMolarGas = 3;
  static constexpr std::int32_t kMolarOil = 4;
  static constexpr std::int32_t kMolarTwoPhase = 5;
  static constexpr std::int32_t kPressureOnly = 6;

  // The run's gamma space over a GammaCSAT built from its CSAT settings.
  explicit GammaVariableFormulation(const FormulationInputs& inputs);
  // The same over a given tie-line source (tests).
  GammaVariableFormulation(const FormulationInputs& inputs, std::shared_ptr<GammaTieLineSource> tieLines);
  ~GammaVariableFormulation() override;

  // z_(nc-1) from the others (repaired when outside [0, 1]) and nu_1 = 1 - nu_0.
  void computeClosure(CellState state, std::int32_t status) override;
  // Mode test: a one-phase gamma cell near its critical pressure becomes
  // molar, a molar cell whose tie-line is found below it goes back. A gamma
  // cell the gamma space cannot interpolate goes molar from its last overall
  // composition (status -1 without a usable one). A cell left in molar
  // variables then takes its phases from the flash (molarByFlash). A molar
  // cell whose status changed kChangesBeforeHold times in this Newton solve
  // is held as under damping: near its dew point the two-phase and the
  // one-phase Jacobians step it back and forth across the boundary. Returns 0.
  double updatePhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                           FluidModel& fluid, bool force) override;
  // Initial variables of the cell from its pressure, temperature and overall
  // composition: the fluid's flash gives the start tie-line, FindGamma the
  // tie-line through the composition; the cell is in gamma variables when
  // that succeeds below the critical margin, else in molar variables with
  // the phases of the flash.
  void setPhaseVariablesFromFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                                  FluidModel& fluid) override;
  void computeProperties(CellState state, std::int32_t cell, const tanglo::ADScalar& bulkVolume,
                         std::int32_t status, FluidModel& fluid) override;
  void chopAppleyard(CellState newState, CellValues oldState, std::int32_t status) override;
  // -1 for a pressure that is negative or not finite, or a gamma coordinate,
  // gas fraction or overall mole fraction that is not finite; the pressure is clamped (and the
  // clamp logged) to the gamma space's pressure range.
  std::int32_t checkVariables(CellState state) override;
  void assembleLocalEquations(ResidualRows rows, CellState state, std::int32_t status, RowValues accumulationValues,
                              std::int32_t cell, CellValues oldValues) override;
  void setStateAfterFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                          FluidModel& fluid) override;
  void fillIndicatorTable(std::span<std::int32_t> table) override;
  // {gas}, {oil}, {gas, oil}, {gas}, {oil}, {gas, oil}, then the empty
  // pressure-only status.
  void buildStatusSubsets() override;
  // Clears the count of status changes per cell (see updatePhaseStatus); the
  // hold applies from the first Newton solve on, not to the initial state.
  void startNewtonSolve() override;
  // A one-phase molar cell held in this Newton solve (see updatePhaseStatus)
  // runs its stability test when the solve converges: unstable with at
  // least 5 % of its moles in the second phase, it splits (status 5) and
  // false is returned, so the solve goes on; it stays held in its new
  // status. Other cells, a cell closer to its phase boundary and a cell
  // whose split fails: true, untouched.
  bool confirmPhaseStatus(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                          FluidModel& fluid) override;

  // ---- the steps of the operations above, on a cell row ----
  // Status of the gas fraction: 1 when nu_0 < 1e-12, else 0 when
  // nu_1 < 1e-12, else 2.
  std::int32_t statusFromGasFraction(ConstCellState state) const;
  // Keeps nu_0 inside the interval in which both phase compositions of the
  // extended tie-line stay positive; no change when some K is within 1e-8
  // of 1. Components absent from the oil composition are skipped.
  void limitGasFraction(CellState state);
  // New gamma coordinates whose sum reaches 1 are pulled back along the step
  // to the sum 0.9999999999.
  // The gas-fraction edge of a two-phase molar cell, as chopAppleyard keeps
  // it for gamma cells: a step of the overall composition that would carry
  // the cell out of (0, 1) from inside, measured on its last tie-line, is
  // shortened to end on that tie-line's dew or bubble point. Near the
  // critical point the two-phase Jacobian overshoots the boundary, and the
  // one-phase Jacobian of the next iteration steps back across it.
  void stopAtPhaseBoundary(CellState next, CellValues old) const;
  static void correctGammaSum(std::span<tanglo::ADScalar> next, std::span<const double> old);
  // Overall mole fractions outside [lo, hi] become rlo or rhi and then all
  // are rescaled to sum 1.
  static void correctOverallComposition(double lo, double hi, double rlo, double rhi,
                                        std::span<tanglo::ADScalar> z);
  // Whether the item's failed search still stands: pressure not below the
  // recorded one minus 0.1, no fraction moved by more than 0.01.
  bool nearRecordedState(ConstCellState state, std::int32_t cell) const;
  bool searchFailed(std::int32_t cell) const;

  GammaSpace& gammaSpace() { return *m_space; }

 private:
  void setUp(std::shared_ptr<GammaTieLineSource> tieLines);
  void checkSwitchToMolar(CellState state, std::int32_t cell, std::int32_t& status, FluidModel& fluid);
  void checkSwitchToGamma(CellState state, std::int32_t cell, std::int32_t& status, FluidModel& fluid);
  // A gamma cell the gamma space cannot interpolate: molar variables from
  // its last overall composition (status 3 or 4 by the fluid's label, then
  // the flash of molarByFlash), or status -1 when that composition is not
  // usable.
  void leaveGammaSpace(CellState state, std::int32_t cell, std::int32_t& status, FluidModel& fluid);
  // Phases of a molar cell from the fluid: the stability test of a one-phase
  // cell (status 3 or 4), which splits an unstable one (status 5) and keeps
  // the phase of a stable one; the flash of a two-phase cell, which becomes
  // one-phase when a fraction drops below 1e-12 (the other phase), or when
  // the split is trivial or fails and the stability test then finds one
  // phase (gas when lastGasFraction, its gas fraction before the update,
  // exceeds 0.5, else oil). Status -1 when no phase state can be defined.
  void molarByFlash(CellState state, CellFlashState& flash, std::int32_t cell, std::int32_t& status,
                    FluidModel& fluid, double lastGasFraction);
  void correctGammaLimits(CellState state) const;
  void gammaFromCompositions(CellState state) const;
  // z from nu and the phase compositions of the row, with derivatives.
  void compositionFromPhases(CellState state);
  // Interpolates the row's tie-line (values only when valuesOnly) into
  // m_compositions; aboveMcp in and out. False when the gamma space cannot.
  bool interpolate(CellState state, std::int32_t cell, FluidModel& fluid, bool valuesOnly, bool& aboveMcp);
  // The item's switch-memory record, grown on first use of a new item.
  struct SwitchMemory {
    bool failed = false;
    double pressure = 0.0;
    std::vector<double> z;
  };
  SwitchMemory& memory(std::int32_t cell);

  std::unique_ptr<StatisticsCounters> m_statistics;
  std::shared_ptr<GammaSpace> m_space;
  std::vector<SwitchMemory> m_memory;
  std::vector<std::uint8_t> m_statusChanges;  // per cell, this Newton solve
  bool m_holdSwings = false;                  // from the first Newton solve on
  std::vector<double> m_heldRow;              // a held cell's row during its final test
  std::vector<double> m_storedGamma;          // a stored gamma point, the search's start
  tanglo::ADVector m_compositions;  // np x nc, gas first
  std::vector<double> m_kRatio;
  std::vector<tanglo::ADScalar> m_densities, m_mobilities;
  tanglo::ADScalar m_moles;
  int m_gas = 0;
  int m_oil = 1;
};

}  // namespace kova
