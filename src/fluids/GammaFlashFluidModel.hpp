#pragma once
// Fluid model of the gamma-flash runs (GAMMAFLASH, and the GAMMA formulation
// with a compositional fluid word): two phases, gas 0 and oil 1, no water,
// described by the Peng-Robinson equation of state whatever type the deck
// names. Phase presence and the split come from an EosFlash on a value-only
// copy of the cell row; the split's derivatives from the implicit-function
// theorem (FluidModel::computePhaseSplitAD); densities and fugacities of both
// phases from one CompositionalPhaseModel (the phase argument picks the
// root).
//
// A cell's K-values are kept while its pressure stays within the reuse
// window of the reference pressure stored in its flash state; a failed or
// trivial flash labels the cell single-phase and resets that reference so
// that the next refresh starts again from Wilson K-values.
//
// The model also carries the tie-line solver of the gamma-space
// parameterization (gammaFlash): given p, T and a gamma point, the two-phase
// tie-line whose point at vapour fraction 0.2 has the gamma point as its
// first nc - 2 mole fractions.
//
// Scratch lives in members: not reentrant.
#include <cstdint>
#include <span>
#include <vector>

#include "fluids/FluidModel.hpp"
#include "input/EosData.hpp"

namespace kova {

class CompositionalPhaseModel;

class GammaFlashFluidModel : public FluidModel {
 public:
  // Vapour fraction of the tie-line point that the gamma point fixes.
  static constexpr double kGammaVapourFraction = 0.2;
  // Largest entry of a Newton step of the tie-line solver.
  static constexpr double kMaxNewtonStep = 0.1;
  // Squared distance of the two phase compositions below which a split is
  // trivial (0.0003 squared).
  static constexpr double kTrivialSplit = 8.999999999999999e-8;
  // Phase fraction below which a phase counts as absent.
  static constexpr double kAbsentFraction = 1e-12;

  // Ends the run (status 1) when the run does not have exactly two phases.
  explicit GammaFlashFluidModel(const FluidModelInputs& inputs);
  // The copy of the wells: own EOS data, phase models and flash; the count
  // is not used.
  GammaFlashFluidModel(const GammaFlashFluidModel& source, std::int32_t count);
  ~GammaFlashFluidModel() override;

  // Status below 2: stability test of the value copy; status 2: the split
  // (0 or 1 when a fraction is below 1e-12); statuses above 2 pass through
  // as two-phase. Then the properties with derivatives: a single phase
  // holds z, the other phase has density 1, mass density, fraction and
  // saturation 0.
  void computeCellProperties(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                             std::int32_t& status) override;
  // Split of the cell from its (refreshed) K-values. A non-trivial split
  // writes XCP and NU (values, derivatives emptied), stores p as the
  // reference pressure, sets the status of the fractions (1: no gas, 0: no
  // oil, else 2) and returns 0. Otherwise the cell is
  // labelled single-phase (a status of 3 stays 3), the reference pressure
  // becomes -window and the result is -1 (or the flash's negative result).
  std::int32_t computePhaseState(CellRow cell, CellFlashState& state, std::int32_t cellIndex, std::int32_t& status,
                                 double& iterations) override;
  // Split of the cell into XCP and NU (values; derivative lists kept);
  // false when the flash failed.
  bool splitPhases(CellRow cell, CellFlashState& state, std::int32_t cellIndex, double& iterations) override;
  bool setEosConditions(double p, double T) override;
  bool setEosConditionsAD(const tanglo::ADScalar& p, const tanglo::ADScalar& T) override;
  // Wilson K-values when |p - referencePressure| exceeds the reuse window;
  // otherwise the K-values stay.
  void updateKValues(double p, double T, double& referencePressure, std::span<double> kValues,
                     std::int32_t flag) override;
  // Wilson K-values, the phase state, then the status from the fractions
  // (1: no gas, 0: no oil, else 2); a status above 2 or a single-phase label
  // stands.
  void determinePhaseStatus(CellRow cell, CellFlashState& state, std::int32_t cellIndex,
                            std::int32_t& status) override;

  // K_i = (Pc_i / p) exp(5.37 (1 + w_i)(1 - Tc_i / T)).
  void wilsonKValues(double p, double T, std::span<double> kValues) const;

  // Tie-line through the gamma point (entries 0..nc-3 read) at p [bar] and
  // T [K]: successive substitution from kValues, then Newton's method on the
  // 2 nc compositions (fugacity equalities, 0.8 x + 0.2 y = gamma for the
  // first nc - 2 components, both sums 1). Returns 0 with x (liquid), y
  // (vapour) and K = y / x written, or -1 with x and y untouched and
  // kValues holding the last substitution values. iterations is increased
  // by one per Newton iteration. Fewer than nc - 2 gamma coordinates, arrays
  // shorter than nc or fewer than two components: -1, nothing touched.
  std::int32_t gammaFlash(double p, double T, std::span<const double> gamma, std::span<double> kValues,
                          std::span<double> x, std::span<double> y, std::int32_t& iterations);

  // Scale of a Newton step of the tie-line solver: 0.1 / max |step| when
  // that maximum exceeds 0.1, else 1; 0 when an entry is not finite.
  static double newtonStepScale(std::span<const double> step);
  // Whether vapour fugacities a and liquid fugacities b agree within tol
  // (relative to the larger side; both below 1e-8 in magnitude agree; a NaN
  // never does).
  static bool fugacitiesAgree(std::span<const double> a, std::span<const double> b, double tol);
  // Gaussian elimination without row exchanges of the n x n row-major
  // matrix a with right-hand side b (both overwritten) into s; false at a
  // pivot below 1e-64 in magnitude (or not a number).
  static bool solveWithoutPivoting(std::int32_t n, std::span<double> a, std::span<double> b, std::span<double> s);

  double kReuseWindow() const { return m_kReuseWindow; }
  EosData& eosData() { return m_eosData; }
  CompositionalPhaseModel& eosModel();
  // Fugacities of the last tie-line evaluation: vapour 0..nc-1, liquid
  // nc..2nc-1.
  std::span<const double> fugacities() const { return m_fugacities; }
  // Fugacities [bar] of the composition x (nc values, not normalised) as
  // phase `phase` (the gas phase takes the largest root) at p, with the EOS
  // conditions set (setEosConditions), and with a non-empty jacobian also
  // d f_i / d x_j into jacobian[i nc + j], in closed form through the root
  // of the cubic. Returns 0, or -1 when no positive root exists.
  std::int32_t fugacityJacobian(std::span<const double> x, double p, std::int32_t phase,
                                std::span<double> fugacities, std::span<double> jacobian);

 private:
  void setup();
  // flashAD of the flash on a row with the fluid data's tolerances.
  std::int32_t flashAD(CellRow cell, CellFlashState& state, std::int32_t& status, double& iterations,
                       std::int32_t mode);
  // The flash's single-phase label of the row's p, T and z.
  std::int32_t label(CellRow cell) const;
  // 1 when the gas fraction of the row is below 1e-12, else 0 when the oil
  // fraction is, else 2.
  std::int32_t statusOfFractions(CellRow cell) const;
  // The tie-line stages: substitution (0 converged, 1 trivial K or limit,
  // -2 liquid, -3 vapour fugacity failure) and Newton (0 converged, 1 limit,
  // zero pivot or a step that is not finite, -1 liquid, -2 vapour fugacity
  // failure).
  std::int32_t tieLineSubstitution(double p, double T, double tol, std::span<const double> gamma,
                                   std::span<double> kValues, std::span<double> x, std::span<double> y);
  std::int32_t tieLineNewton(double tol, std::span<const double> gamma, std::span<double> x, std::span<double> y,
                             std::int32_t& iterations);
  // Fugacities of x as the liquid (into entries nc..) and of y as the vapour
  // (into entries 0..) at the tie-line pressure, with their Jacobians on
  // request (liquid then vapour, nc x nc each); -1 or -2 when the liquid or
  // vapour evaluation fails.
  std::int32_t tieLineFugacities(std::span<const double> x, std::span<const double> y, bool withJacobian);

  EosData m_eosData;
  double m_kReuseWindow = 50.0;
  std::vector<double> m_newtonStep;
  // Scratch of the tie-line solver.
  std::vector<double> m_fugacities, m_phaseJacobian, m_newtonMatrix, m_newtonRhs;
  std::vector<double> m_tieX, m_tieY, m_lnPhi, m_psi, m_slopeA;
  double m_tiePressure = 0.0;
  std::vector<tanglo::ADScalar> m_cellWork;
  std::vector<double> m_flashFractions;
  std::vector<double> m_flashCompositions;
  std::vector<std::int32_t> m_allPhases;
};

}  // namespace kova
