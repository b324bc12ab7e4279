#pragma once
// Property model of the K-value runs: K-values K(p, T) interpolated in the
// deck's K-value tables (KVTABLIM, GASLIQKV, LIQLIQKV), fugacities defined
// from them (x / K, the oil phase being the reference with K = 1, so that
// equal fugacities reproduce y = K x), and phase properties by correlations:
// liquid densities from density ratios, thermal expansion and
// compressibility (or the MOLDENCMG coefficients), the gas density from a
// Z-factor table mixed by volume with steam, viscosities from the OILVISC
// and GASVISC tables, GASVISCCMG or Lohrenz-Bray-Clark, enthalpies from heat
// capacities. The last component (nc - 1) is water: liquid water in the
// water phase, steam in the gas phase, both from a built-in saturation table
// (EosData::steamTable) and a few correlations.
//
// K-value interpolation: per temperature row linear in 1/p between the two
// bracketing pressure rows, then ln K linear in 1/T between the two
// temperature rows (K linear in 1/T when either K is not positive). Values
// outside an axis use its end row after a level-3 message; there is no
// extrapolation. Brackets come from the values only; in the AD form 1/p and
// 1/T carry the derivatives.
//
// The model copies the fluid block's tables at construction and reads the
// component data through the owning fluid model's EosData (not owned). The
// value forms of viscosity and density (computeViscosity,
// computeCellViscosity, computeDensity) end the run: no fluid model routes
// those queries here. Scratch lives in members (no allocation once warm);
// the model is not reentrant.
//
// Units: bar, K, mol/L (molar density), g/L (mass density), cP, J/mol.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "input/FluidData.hpp"
#include "input/PhaseIndices.hpp"
#include "tables/PropertyTable.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

class EosData;

class KValuePhaseModel : public PropertyTable {
 public:
  // Slots of the correlation coefficient arrays (CorrelationCoefficients::arrays).
  static constexpr std::size_t kOilDensityRatio = 0;
  static constexpr std::size_t kOilThermalExpansion = 1;
  static constexpr std::size_t kLiquidCompressibility = 2;  // oil phase and MOLDENCMG
  static constexpr std::size_t kWaterDensityRatio = 3;
  static constexpr std::size_t kWaterThermalExpansion = 4;
  static constexpr std::size_t kWaterCompressibility = 5;
  static constexpr std::size_t kReferenceMolarDensity = 6;  // MOLDENCMG, scaled by 0.001 in use
  // Density of the ratios' reference liquid (g/L).
  static constexpr double kReferenceDensity = 999.07153731;
  // Gas constant of the gas density (L bar / (mol K)).
  static constexpr double kGasConstant = 0.083143;
  // Kinds of computeCorrelationProperties.
  static constexpr int kAllProperties = 0;
  static constexpr int kEnthalpies = 1;
  static constexpr int kDensitiesAndViscosities = 2;
  static constexpr int kSaturationTemperature = -1;

  // eos: the owning fluid model's component data (not owned; it must outlive
  // the model; its steamTable loaded); fluid: the run's fluid block (copied:
  // viscosity tables, correlation coefficients, the Z-factor table, standard
  // conditions, and the K-value tables when KVTABLIM was given);
  // numPhases and phases: the run's phase count and numbering.
  KValuePhaseModel(EosData& eos, const FluidData& fluid, std::int32_t numPhases, PhaseIndexSet phases);
  KValuePhaseModel(const KValuePhaseModel&) = delete;
  KValuePhaseModel& operator=(const KValuePhaseModel&) = delete;
  ~KValuePhaseModel() override;

  // ---- PropertyTable operations ----
  // Not answered by this model: "Should bot be used here -- VISCOSITY\n",
  // status 1.
  void computeViscosity(double p, double T, std::span<const double> compositions,
                        std::span<const double> densities, int phase, double& result) override;
  void computeCellViscosity(CellValues cell, const CellPropertyLayout& layout, int phase, double& result) override;
  // Viscosity [cP] of the phase by correlations. The gas phase reads its
  // molar density from the row (computeDensitiesAD of the gas phase first).
  void computeViscosityAD(CellRow cell, const CellPropertyLayout& layout, int phase, ADScalar& result,
                          int extra) override;
  // Not answered by this model: "Should bot be used here -- DENSITY\n",
  // status 1.
  void computeDensity(double p, double T, std::span<const double> composition, int phase,
                      double& result) override;
  // "DENSITY" and "MASS_DENSITY" of the phase by correlations; the fugacity
  // arguments are not used.
  void computeDensitiesAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                          std::span<ADScalar> fugacities, std::span<const int> localIndex) override;
  // "ENTHALPY" of the phase [J/mol] by correlations.
  void computeEnthalpyAD(CellRow cell, const CellPropertyLayout& layout, int phase) override;
  // Molar density [mol/L] of the phase from the row's values.
  double computeCellDensity(CellValues cell, const CellPropertyLayout& layout, int phase, double& result) override;
  // "MASS_DENSITY" = sum_i x_i Mw_i times "DENSITY" of the phase.
  void computeMassDensityAD(CellRow cell, const CellPropertyLayout& layout, int phase) override;
  // Fugacity-like ratios x_i / K_i from the K-values of the last
  // computeKValuesAD (gas: block 0, water: block 1, oil: K = 1); p and T are
  // not read. A K not above 1e-300 gives 0 after a level-2 message. Returns
  // 0; ends the run (status 1) when no K-value tables were given.
  int computeFugacitiesAD(std::span<const ADScalar> composition, const ADScalar& p, const ADScalar& T, int phase,
                          std::span<ADScalar> fugacities, std::span<const int> localIndex) override;
  // K-values at p [bar], T [K] into result[k], k < (np - 1) nc (block j of nc
  // values: gas, then water, relative to oil). Without tables: nothing.
  void computeKValues(double p, double T, std::span<double> result) override;
  // The same with derivatives into kValues(); phase is not used.
  void computeKValuesAD(const ADScalar& p, const ADScalar& T, int phase) override;
  // Water and steam properties of the kind into outputs (steam density,
  // steam viscosity, steam enthalpy, water density, water viscosity, water
  // enthalpy, saturation temperature); kinds 0, 1, 2, -1 (other kinds write
  // nothing).
  void computeCorrelationProperties(CellRow cell, const CellPropertyLayout& layout, std::span<ADScalar, 7> outputs,
                                    int kind) override;

  // ---- Water and steam (saturation table and correlations) ----
  // Column of the saturation table at x along axis column 0 (by temperature)
  // or 1 (by pressure), linear between the bracketing rows, end rows outside.
  double steamTableValue(int column, int axis, double x) const;
  void steamTableValueAD(int column, int axis, const ADScalar& x, ADScalar& result) const;
  // The AD form's values of two columns at x and their slopes in x (one
  // search of the axis).
  struct SteamPoint {
    double value, slope;
  };
  void steamTableSlopes(int axis, double x, int column1, SteamPoint& first, int column2, SteamPoint& second) const;
  // Liquid water molar density at (p, T) with Meehan's compressibility.
  void waterDensity(const ADScalar& p, const ADScalar& T, ADScalar& result);
  double waterDensityValue(double p, double T) const;
  // Steam molar density Tsat(p) rho_sat(p) / T.
  void steamDensity(const ADScalar& p, const ADScalar& T, ADScalar& result);
  double steamDensityValue(double p, double T) const;
  // Steam enthalpy: saturated steam at p plus 34.69768632 (T - Tsat(p)).
  void steamEnthalpy(const ADScalar& p, const ADScalar& T, ADScalar& result);
  // Saturated liquid water enthalpy at T.
  void waterEnthalpy(const ADScalar& T, ADScalar& result) const;
  // Steam viscosity 1.89e-5 (1.8 T) - 2.87763e-4 [cP].
  static void steamViscosity(const ADScalar& T, ADScalar& result);
  // Water viscosity exp(2728.218 (1 / (1.8 T) - 1 / 509.688)) [cP].
  static void waterViscosity(const ADScalar& T, ADScalar& result);
  // Saturation temperature at p.
  void saturationTemperature(const ADScalar& p, ADScalar& result) const;

  // ---- Phase correlations ----
  // Lohrenz-Bray-Clark viscosity of the gas phase's hydrocarbon components
  // (all but the last) at the row's T and gas molar density.
  void gasViscosityLBC(CellRow cell, const CellPropertyLayout& layout, ADScalar& result);
  // Liquid molar density of phase j from the MOLDENCMG coefficients.
  void coefficientMolarDensity(CellRow cell, const CellPropertyLayout& layout, int phase, ADScalar& result);

  // AD K-values of the last computeKValuesAD (np nc entries, the first
  // (np - 1) nc written).
  const tanglo::ADVector& kValues() const { return m_kValues; }
  // K-values at p and T (the values of computeKValues) with dK/dp and dK/dT
  // of entry k at 2k and 2k + 1 of kValueSlopes(); kept for the next call at
  // the same p and T. Needs K-value tables.
  void computeKValueSlopes(double p, double T);
  const std::vector<double>& kValueValues() const { return m_kValueScratch; }
  const std::vector<double>& kValueSlopes() const { return m_kSlopes; }
  bool hasKValueTables() const { return m_hasKValueTables; }
  std::int32_t numComponents() const { return m_numComponents; }
  std::int32_t numPhases() const { return m_numPhases; }

 private:
  // Bracket of x on an ascending axis for the K-value tables: below the
  // first entry (0, 0), from the last on (n - 1, n - 1), else the interval
  // (lo, lo + 1) whose upper end is the first entry not below x.
  static void bracketKValueAxis(std::span<const double> axis, double x, std::size_t& lo, std::size_t& hi);
  // Bracket of the correlation tables: at or below the first entry (0, 0),
  // else lo the last entry below x and hi = lo + 1 (lo = hi at the end).
  static void bracketTable(std::span<const double> axis, double x, std::size_t& lo, std::size_t& hi);
  // The out-of-range messages of the K-value lookup.
  void reportKValueRange(double p, double T) const;
  bool isGas(int phase) const { return phase >= 0 && phase == m_phases.gas; }
  bool isOil(int phase) const { return phase >= 0 && phase == m_phases.oil; }
  bool isWater(int phase) const { return phase >= 0 && phase == m_phases.water; }
  const std::vector<double>& correlation(std::size_t slot) const { return m_correlations.arrays[slot]; }
  // Liquid density by the ratio rule with the three arrays of the phase.
  void ratioDensity(CellRow cell, const CellPropertyLayout& layout, int phase, const std::vector<double>& ratio,
                    const std::vector<double>& expansion, const std::vector<double>& compressibility,
                    ADScalar& result);
  // Gas compressibility factor from the (T, p) table (1 without a table).
  void gasZFactor(const ADScalar& p, const ADScalar& T, ADScalar& result);
  // Gas molar density: hydrocarbons from Z, mixed by volume with steam.
  void gasMolarDensity(CellRow cell, const CellPropertyLayout& layout, int phase, bool valueForm, ADScalar& result);
  // The molar-density rule of the phase; valueForm: the value rules (the
  // water phase always from the saturation table).
  void molarDensity(CellRow cell, const CellPropertyLayout& layout, int phase, bool valueForm, ADScalar& result);

  std::int32_t m_numComponents = 0;
  std::int32_t m_numPhases = 0;
  PhaseIndexSet m_phases;
  EosData* m_eos = nullptr;
  ViscosityTables m_viscosityTables;
  // ln of every positive entry of the liquid viscosity rows (0 elsewhere),
  // so that an evaluation takes no logarithm of table values.
  ViscosityTables::Rows m_oilLogRows;
  bool m_gasViscosityCorrelation = false;
  CorrelationCoefficients m_correlations;
  FluidAuxTables m_auxTables;
  KValueTables m_kTables;
  bool m_hasKValueTables = false;
  double m_standardPressure = 1.0;
  double m_standardTemperature = 288.0;
  tanglo::ADVector m_kValues;
  std::vector<double> m_kSlopes;
  std::vector<double> m_kValueScratch;
  std::size_t m_slopesCount = 0;  // entries of the last computeKValueSlopes (0: none yet)
  double m_slopesPressure = 0.0;
  double m_slopesTemperature = 0.0;
  bool m_slopesOnPressure = false;
  bool m_slopesOnTemperature = false;
  std::int32_t m_waterComponent = 0;
  std::int32_t m_numLiquidComponents = 0;
  std::int32_t m_numGasComponents = 0;
  // Scratch of the AD operations (derivative storage kept between calls).
  ADScalar m_invP, m_invT, m_upper, m_lower;
  ADScalar m_T, m_T2, m_T3, m_T4;
  ADScalar m_sum, m_sum2, m_term, m_rho, m_rhoSteam, m_mu, m_z, m_tsat, m_psat, m_cw, m_rhoSat;
  ADScalar m_a, m_b, m_c, m_d, m_e;
  ADScalar m_zlo, m_zhi;
  // Value-only copy of the entries of a row that computeCellDensity reads.
  std::vector<ADScalar> m_valueRow;
  // Scratch of gasViscosityLBC (3 per gas component), and one value per
  // component of the viscosity tables and the density-ratio rule.
  std::vector<double> m_lbcScratch;
  double m_lbcTemperature = 0.0;  // of the dilute-gas viscosities in m_lbcScratch (NaN: none)
  std::vector<double> m_componentScratch;
  // ln mu_i(T) of the liquid viscosity table and their 1/T slopes at
  // m_liquidViscosityTemperature (NaN: none); whether T lies between two rows.
  std::vector<double> m_liquidViscosityScratch;
  double m_liquidViscosityTemperature = 0.0;
  bool m_liquidViscosityInterval = false;
};

}  // namespace kova
