#pragma once
// Flash of the runs whose phase equilibrium comes from K-value tables. The
// caller hands in the cell's K-values (interpolated in the tables at the
// cell's p and T), its phase fractions and its phase compositions. An
// ordinary call of a run with three or more phases first tests every absent
// phase against the tables and adds the ones that should appear (with phase
// fraction 1e-6, no solve); otherwise the phase fractions and compositions
// are solved from the K-values by the multiphase phase-fraction solve, in up
// to two stages: all phases (bounded first, then plain), then the present
// pair with K-values rebuilt from its compositions.
//
// K-values: (np - 1) blocks of nc; block k holds the ratio of phase
// order[k+1] to phase order[0], the order being np-1, ..., 0. With the
// three-phase numbering (water 0, gas 1, oil 2) block 0 is K_gas = y/x_oil
// and block 1 K_water = x_water/x_oil; with two phases (gas 0, oil 1) the one
// block is y/x. The caller's K-values are never written; the reference
// pressure and the iteration output are not written either.
#include <cstdint>
#include <memory>
#include <vector>

#include "fluids/PhaseFlash.hpp"
#include "fluids/flash/MultiphaseFlashSolver.hpp"

namespace kova {

// Phase numbers of the run (-1: no such phase).
struct KValueFlashPhases {
  std::int32_t gas = 0;
  std::int32_t oil = 1;
  std::int32_t water = -1;
};

class KValueFlash : public PhaseFlash {
 public:
  static constexpr double kFeedShift = 1e-6;
  // Phase fraction of a phase that the table stability adds.
  static constexpr double kAppearingFraction = 1e-6;
  // Iteration limit of the phase-fraction solves.
  static constexpr int kIterationLimit = 100;

  KValueFlash(std::int32_t nc, std::int32_t np, FluidModel* fluid, StatisticsCounters& statistics,
              const KValueFlashPhases& phases);
  ~KValueFlash() override;

  // Table stability (ordinary calls, np > 2, a known status), else the
  // phase-fraction solve. 0, or -1 with status -1 when a solve fails.
  std::int32_t flashAD(double p, double T, const tanglo::ADScalar* z, double ssTolerance, double newtonTolerance,
                       std::vector<double>& phaseFractions, std::vector<double>& phaseCompositions,
                       std::int32_t& status, double& referencePressure, double* kValues, double& iterations,
                       std::int32_t mode) override;
  // Does nothing; 0.
  std::int32_t flashStatus(double p, double T, const tanglo::ADScalar* z, double ssTolerance,
                           double newtonTolerance, std::vector<double>& phaseFractions,
                           std::vector<double>& phaseCompositions, std::int32_t& status, double& referencePressure,
                           double* kValues, double& iterations, std::int32_t mode) override;
  // No labelling: -1.
  std::int32_t isLiquid(double T, const std::vector<double>& z) const override { return -1; }
  std::int32_t isLiquidAt(double p, double T, const std::vector<double>& z) const override { return -1; }
  std::int32_t isLiquidAD(double p, double T, const tanglo::ADScalar* z) const override { return -1; }

  // Table stability of the absent phase a: its trial composition from a
  // present source phase (oil when present, else gas or water) and the
  // K-values (blocks 0 gas and 1 water, relative to oil) into trial, its
  // sum into sum. True (the phase does not appear) when sum <= 1 or sum is
  // not a number. A phase other than gas, oil and water ends the run
  // ("Bug in Kvalues stability", status 1).
  bool isStableAgainstPhase(std::int32_t a, const std::vector<double>& phaseFractions, const double* kValues,
                            const std::vector<double>& phaseCompositions, std::vector<double>& trial, double& sum);

  const std::vector<std::int32_t>& phaseOrder() const { return m_phaseOrder; }
  const std::vector<std::int32_t>& pairOrder() const { return m_pairOrder; }
  const std::vector<double>& feed() const { return m_feed; }
  MultiphaseFlashSolver& solver() { return *m_solver; }
  // Another phase-fraction solver of the same sizes (the tests script one).
  void setSolver(std::unique_ptr<MultiphaseFlashSolver> solver) { m_solver = std::move(solver); }

 private:
  // Stage 2: the present pair (oil-gas, gas-water, oil-water by preference)
  // with K-values from its compositions; false when the solve failed.
  bool solvePresentPair(double newtonTolerance, std::vector<double>& phaseFractions,
                        std::vector<double>& phaseCompositions);
  void logFailure(int stage, double p, double T) const;

  KValueFlashPhases m_phases;
  std::vector<double> m_feed;
  std::unique_ptr<MultiphaseFlashSolver> m_solver;
  std::vector<std::int32_t> m_phaseOrder;
  std::vector<std::int32_t> m_pairOrder;
  std::vector<double> m_kValues;
  std::vector<double> m_trialComposition;
};

}  // namespace kova
