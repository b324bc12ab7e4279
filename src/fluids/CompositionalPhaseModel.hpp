#pragma once
// Property model of a phase described by a cubic equation of state (RK, SRK,
// PR): the compressibility factor Z of the phase's composition at the cell's
// pressure, molar and mass densities from Z with the volume translation,
// fugacities, Lohrenz-Bray-Clark viscosity and Wilson K-values.
//
// All component data come from the EosData of the owning fluid model, whose
// per-component coefficients (aI, bI, aIJ) the fluid model sets for the
// cell's pressure and temperature with EosData::setConditions or
// setConditionsAD before any evaluation here. The AD forms carry derivatives
// through the composition, through p and T as far as those coefficients
// carry them, and through the explicit p and T of the fugacity and density
// formulas.
//
// The gas phase takes the largest root of the cubic, every other phase the
// smallest. When the chosen root is not positive the other extreme root is
// taken if it is positive; otherwise the evaluation fails: Z becomes NaN, the
// densities written are NaN (so a validity check or a residual check rejects
// the state) and the fugacity operations return -1 with their output
// untouched. A failure never leaves the Z of an earlier evaluation in use.
//
// Units: bar, K, mol/L (molar density), kg/m3 for mol/L times g/mol, cP.
// Scratch lives in members sized by the component count at construction (no
// allocation once warm); the model is not reentrant.
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "tables/PropertyTable.hpp"
#include "tanglo/ADScalar.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

class EosData;

// Intermediate values of the cubic-root formulas.
template <class S>
struct CubicWork {
  S Q{}, R{}, theta{}, s{};
};

class CompositionalPhaseModel : public PropertyTable {
 public:
  // Gas constant of the density formula (L bar / (mol K)).
  static constexpr double kGasConstant = 0.083143;

  // eos: the owning fluid model's component data (not owned; it must
  // outlive the model); gasPhase: the gas phase index, -1 without gas.
  // Ends the run (status 1) for an EOS type the cubic does not evaluate
  // (GHCRK, PRE, SRK+ or none), naming keyword EOS and the type.
  CompositionalPhaseModel(EosData& eos, std::int32_t gasPhase);
  CompositionalPhaseModel(const CompositionalPhaseModel&) = delete;
  CompositionalPhaseModel& operator=(const CompositionalPhaseModel&) = delete;
  ~CompositionalPhaseModel() override;

  // ---- PropertyTable operations ----
  void computeViscosity(double p, double T, std::span<const double> compositions,
                        std::span<const double> densities, int phase, double& result) override;
  void computeCellViscosity(CellValues cell, const CellPropertyLayout& layout, int phase, double& result) override;
  void computeViscosityAD(CellRow cell, const CellPropertyLayout& layout, int phase, ADScalar& result,
                          int extra) override;
  // Molar density [mol/L] of the phase composition (entries phase*nc + i of
  // composition) at p, T.
  void computeDensity(double p, double T, std::span<const double> composition, int phase,
                      double& result) override;
  // "DENSITY" and "MASS_DENSITY" of the phase with derivatives through PRES,
  // TEMP and the phase's XCP row (also through the volume-translation sum);
  // with a non-empty fugacity span also the phase's nc fugacities [bar].
  void computeDensitiesAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                          std::span<ADScalar> fugacities, std::span<const int> localIndex) override;
  // "ENTHALPY" of the phase [J/mol] with derivatives through TEMP and the
  // phase's XCP row, from Tref (setReferenceTemperature). Without a liquid
  // heat capacity (|CPL1_0| < 1e-15): sum x_i H_gas,i(T), minus
  // sum x_i Hvap_i(T) for every phase but gas. With one: every phase but gas
  // sum x_i H_liq,i(T), the gas phase sum x_i (H_liq,i(T) + Hvap_i(T)) with
  // Hvap_i = HVAPR_i when HVAPR is given (|HVAPR_0| >= 1e-15), else the
  // temperature-dependent heat of vaporization. H_gas,i and H_liq,i
  // integrate the CPG and CPL polynomials from Tref.
  void computeEnthalpyAD(CellRow cell, const CellPropertyLayout& layout, int phase) override;
  double computeCellDensity(CellValues cell, const CellPropertyLayout& layout, int phase, double& result) override;
  void computeMassDensityAD(CellRow cell, const CellPropertyLayout& layout, int phase) override;
  // Fugacities [bar] of a composition at p (T enters through the EOS
  // coefficients only). Returns 0, or -1 (output unchanged) when no positive
  // root exists.
  int computeFugacitiesAD(std::span<const ADScalar> composition, const ADScalar& p, const ADScalar& T, int phase,
                          std::span<ADScalar> fugacities, std::span<const int> localIndex) override;
  // Wilson K-values K_i = Pc_i / p exp(5.37 (1 + w_i)(1 - Tc_i / T)).
  void computeKValues(double p, double T, std::span<double> result) override;

  // ---- Cubic solution ----
  // Z of the composition x (nc values) at p; smallestRoot for every phase but
  // gas. Returns 0 or -1 (Z NaN). Sets compressibility() (empty gradient).
  int solveEos(std::span<const double> x, double p, bool smallestRoot);
  // The same with derivatives; with a non-empty fugacities span also writes
  // the fugacities f_i = x_i p phi_i (only on success).
  int solveEosAD(std::span<const ADScalar> x, const ADScalar& p, bool smallestRoot,
                 std::span<ADScalar> fugacities);
  // Value form of the fugacities (for flash and stability iterations):
  // fugacities [bar] and ln phi of the composition x at p. Either span may be
  // empty. Returns 0 or -1 (outputs unchanged) as solveEos.
  int computeFugacities(std::span<const double> x, double p, bool smallestRoot, std::span<double> fugacities,
                        std::span<double> lnPhi);
  // Real roots of x^3 + a x^2 + b x + c = 0 into roots; returns their count,
  // 3 (in trigonometric order) or 1 (only roots[0] written).
  static int solveCubic(double a, double b, double c, double roots[3]);
  int solveCubicAD(const ADScalar& a, const ADScalar& b, const ADScalar& c, ADScalar roots[3]);

  // Heat of vaporization of component i at T: h (Tc_i - T)^EV_i below Tc_i,
  // 0 from Tc_i on; h = HVR_i, or from the boiling point when HVR_i is 0.
  void vaporizationEnthalpyAD(const ADScalar& T, int component, ADScalar& result) const;
  // The same on values, with its slope in T.
  double vaporizationEnthalpy(double T, int component, double& slope) const;
  // Reference temperature [K] of the enthalpies (the fluid data's TEMR).
  void setReferenceTemperature(double T) {
    m_referenceTemperature = T;
    m_componentEnthalpyT[0] = m_componentEnthalpyT[1] = std::numeric_limits<double>::quiet_NaN();
  }

  // Z of the last evaluation (NaN after a failed one).
  const ADScalar& compressibility() const { return m_Z; }
  std::int32_t numComponents() const { return m_numComponents; }
  bool isGasPhase(int phase) const { return m_gasPhase >= 0 && phase == m_gasPhase; }

 private:
  // Per-scalar-type scratch of the cubic solution and of the LBC formula.
  template <class S>
  struct Scratch {
    std::vector<S> psi;  // nc partial sums sum_j A_ij x_j
    std::vector<S> lnPhi;
    S A, B, c2, c1, c0, root, o, L, G, F, logZB;
    CubicWork<S> cubic;
    S roots[3];
    S s1, s2, tpc, ppc, vpc, mw, tr, muStar, rhoR, poly, poly2, shift;
  };
  template <class S>
  Scratch<S>& scratch();
  // The cubic solution with fugacities or ln phi on request (lnPhiOut:
  // ln phi_i; fugacityOut: x_i p phi_i).
  template <class S>
  int solve(const S* x, const S& p, bool smallestRoot, S* fugacityOut, S* lnPhiOut);
  // Z of the composition x with derivatives: the root on values, its
  // gradient from the slopes of the cubic by a_j, b_j and x_j (one merge).
  // Sets m_Z; 0, or -1 (Z NaN).
  int rootValuesFirst(const ADScalar* x, bool smallestRoot);
  template <class S>
  void lbc(const S& T, const S* x, const S& rho, S& result);
  // Molar density from Z (scratch Z of the last solve) at p, T and x.
  template <class S>
  void molarDensity(const S& p, const S& T, const S* x, S& rho);

  ADScalar m_Z;
  // Scratch of computeEnthalpyAD: dh/dx_i of the phase (nc), and the
  // per-component enthalpies of the last temperature, without and with the
  // vaporization term (3 nc each).
  std::vector<double> m_enthalpyCoefficients;
  std::vector<double> m_componentEnthalpies;
  double m_componentEnthalpyT[2] = {std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::quiet_NaN()};
  double m_referenceTemperature = 273.15;
  std::vector<double> m_composition;  // nc values of the composition handed to the value forms
  std::int32_t m_numComponents = 0;
  std::int32_t m_gasPhase = -1;
  EosData* m_eos = nullptr;
  Scratch<double> m_valueScratch{};
  Scratch<ADScalar> m_adScratch;
};

}  // namespace kova
