#pragma once
// The CSAT tabulation of two-phase runs: a list of tie-line tables, one per
// overall composition for which a lookup once found no table. A lookup
// projects the cell's composition onto the stored tie-lines interpolated to
// its pressure and temperature; a tie-line passing within TOL_DIST gives
// the phase fractions and the status (a precise EOS flash decides near a
// tie-line end). No table fitting: a new table is built through the
// composition and asked again; failing that the answer is -1 and the fluid
// model runs its own stability test. Nothing here ends the run for a
// degenerate or near-critical tie-line: such a table simply does not match.
//
// Construction of a table (TwoPhaseCSATConstruction.cpp): the composition is
// flashed at every grid node marching up in pressure; where the tie-line
// vanishes the critical pressure is found by bisection, and a refined band
// of levels is built below it.
//
// GammaCSAT is the variant of the gamma formulation: no fluid model of its
// own; the gamma space sets the gamma fluid model and calls the construction
// (with the gamma flash) and the interpolation directly.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/Timer.hpp"
#include "fluids/csat/CSATTabulation.hpp"
#include "fluids/csat/TieLineTable.hpp"

namespace kova {

class EosData;
class EosFlash;
class FluidModel;
class FugacityModel;
class GammaFlashFluidModel;
class Statistics;

class TwoPhaseCSAT : public CSATTabulation {
 public:
  // Squared tie-line length below which the two phases count as merged.
  static constexpr double kTrivialLength2 = 9e-8;
  // Upper end of the squared-length window that accepts a critical pressure.
  static constexpr double kLongLength2 = 8.1e-7;
  // Bisection closure and proximity to a grid node [bar].
  static constexpr double kBisectionClosure = 1e-5;
  static constexpr double kNodeProximity = 1e-4;
  static constexpr std::int32_t kBisectionLimit = 100;
  // Composition shift of the lookup's regularisation.
  static constexpr double kRegularisation = 1e-6;

  // fluid: the owning fluid model (reference K-values, labels, EOS data of
  // the flash), or null. fugacities: when not null, the flash's fugacity
  // model in place of the fluid model's phase models; eos: the component
  // data of the flash when there is no fluid model (neither owned). Without
  // fluid model and fugacities there is no EOS flash until a gamma fluid
  // model is set.
  TwoPhaseCSAT(const CSATSettings& settings, const CsatRunContext& context, FluidModel* fluid,
               FugacityModel* fugacities = nullptr, const EosData* eos = nullptr);
  ~TwoPhaseCSAT() override;

  bool CSATInterpolation(const tanglo::ADScalar& p, const tanglo::ADScalar& T, std::span<const tanglo::ADScalar> z,
                         std::int32_t& status) override;
  void getPhaseSplit(const tanglo::ADScalar& p, const tanglo::ADScalar& T, std::span<tanglo::ADScalar> compositions,
                     std::span<tanglo::ADScalar> fractions) override;
  void getPhaseSplitValues(const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                           std::span<tanglo::ADScalar> compositions, std::span<double> fractions) override;

  // ---- lookup ----
  // The search behind CSATInterpolation at the cells of the last cell
  // search; z regularised.
  bool findPhaseStatus(double p, double T, std::span<const double> z, std::span<double> fractions,
                       std::span<double> tieLine, std::int32_t& status);
  // Above a table's critical pressure: single phase within half TOL_DIST
  // of its near-critical tie-line.
  bool supercriticalSearch(double p, double T, std::span<const double> z, std::span<double> fractions,
                           double temperatureWeight, std::int32_t& status);
  // Below it: the first table whose interpolated tie-line passes within
  // TOL_DIST.
  bool subcriticalSearch(double p, double T, std::span<const double> z, std::span<double> fractions,
                         double pressureWeight, double temperatureWeight, std::int32_t& status,
                         std::span<double> tieLine);
  // Near a tie-line end an EOS flash from the tie-line's K-values decides;
  // false when it does not run or fails (the table's status then stands,
  // or the caller is told to run its own test; see the .cpp).
  bool twoPhaseCheck(double p, double T, std::span<const double> z, std::span<double> tieLine,
                     std::span<double> fractions, std::int32_t& status);

  // ---- tie-line interpolation in pressure at temperature node t ----
  // row: the pressure cell of p, pressureWeight its weight there. False only
  // when p lies in a band marked failed.
  bool interpolateTieLine(double p, std::int32_t t, std::int32_t row, double pressureWeight,
                          const TieLineTable& table, std::span<double> out) const;
  bool interpolateTieLineAD(const tanglo::ADScalar& p, std::int32_t t, std::int32_t row,
                            const tanglo::ADScalar& pressureWeight, const TieLineTable& table,
                            std::span<tanglo::ADScalar> out);

  // ---- construction ----
  // One table for z (the regularised composition with the EOS flash, a
  // gamma point with the gamma flash), appended and counted; false when it
  // was not completed (nothing appended).
  bool addTieLineTable(std::span<const double> z, bool useEosFlash, bool withProperties);
  // Grid pass: 0, or -1 on a failed critical-pressure search.
  std::int32_t fillTieLineTable(std::span<const double> z, TieLineTable& table, bool useEosFlash,
                                bool withProperties);
  // Critical pressure between nodes row - 1 and row at t: 1 found, 2 none
  // (the tie-line at row stored), -1 failure.
  std::int32_t computeMCP(std::int32_t row, std::int32_t t, std::span<const double> z, TieLineTable& table,
                          bool useEosFlash, bool withProperties);
  // Band levels L-1 down to 1 at t (K holds the band row's K-values).
  bool buildRefinedLevels(std::int32_t t, double T, std::span<const double> z, TieLineTable& table, bool useEosFlash,
                          bool withProperties);
  void storeTieLine(std::int32_t row, std::int32_t t, std::span<const double> tieLine, bool withProperties,
                    TieLineTable& table);
  // Property samples of one tie-line at (p, T) from the gamma fluid model:
  // densities and mobilities M x np, samples M.
  void tabulateTieLineProperties(double p, double T, std::span<const double> tieLine, TieLineTable& table,
                                 std::int32_t row, std::int32_t t, bool refined);
  // Gamma flash of the gamma fluid model: 0 with the tie-line written, -1.
  std::int32_t runGammaFlash(std::span<const double> z, double p, double T, std::span<double> K,
                             std::span<double> tieLine);

  void setGammaFluidModel(GammaFlashFluidModel* model);
  // Adds the four timers to the run's timer registry.
  void registerTimers(Statistics& statistics);

  const std::vector<std::unique_ptr<TieLineTable>>& tables() const { return m_tables; }
  std::int32_t sampleCount() const { return m_S; }
  std::int32_t levelCount() const { return m_L; }
  double octreePrecision() const { return m_octreePrecision; }
  double bandWidth() const { return m_shiftP; }
  const std::vector<double>& bandFractionList() const { return m_bandFractions; }
  std::int32_t gasPhase() const { return m_gas; }
  std::int32_t oilPhase() const { return m_oil; }
  const std::vector<double>& resultTieLine() const { return m_resultTieLine; }
  const std::vector<double>& resultFractions() const { return m_resultFractions; }
  GammaFlashFluidModel* gammaFluidModel() const { return m_gammaFluid; }
  EosFlash& eosFlash() { return *m_eosFlash; }

 protected:
  // Flash of z at (p, T) from K (rewritten) into the flash tie-line and
  // fractions with the chosen flash; negative on failure.
  std::int32_t flashAt(std::span<const double> z, double p, double T, bool useEosFlash, double ssTolerance);
  // Start K-values of the first node: the fluid's reference K-values.
  void startKValues(double p, double T, std::span<const double> z, bool useEosFlash);
  void makeEosFlash(FluidModel* fluid, const EosData* eos);
  // The two tie-lines whose blend is the tie-line at p (node t, pressure
  // cell row), and the pressures they stand at; constant: p at or above Pc
  // (the near-critical tie-line); byPressureWeight: blend by the weight of
  // p in its grid cell. False when p lies in a band marked failed.
  struct TieLineBracket {
    std::span<const double> lower, upper;
    double pLower = 0.0, pUpper = 0.0;
    bool constant = false;
    bool byPressureWeight = false;
  };
  bool bracketTieLine(double p, std::int32_t t, std::int32_t row, const TieLineTable& table,
                      TieLineBracket& bracket) const;
  // Two temperature-node tie-lines blended with weight c into out.
  static void blend(std::span<const double> a, std::span<const double> b, double c, std::span<double> out);

  CsatRunContext m_context;
  std::vector<std::unique_ptr<TieLineTable>> m_tables;
  std::int32_t m_S;
  std::int32_t m_L;
  double m_octreePrecision;
  double m_flashTolMult;
  double m_tolDist2;
  double m_tolCheck2;
  FluidModel* m_fluid;
  FugacityModel* m_fugacities;
  const EosData* m_eosData;
  GammaFlashFluidModel* m_gammaFluid = nullptr;
  double m_shiftP;
  std::vector<double> m_bandFractions;
  tanglo::ADScalar m_bandWeight, m_bandRowWeight;
  std::int32_t m_gas, m_oil;
  std::vector<double> m_K, m_savedK;
  std::vector<double> m_nodeTieLine0, m_nodeTieLine1;
  std::vector<double> m_resultTieLine, m_resultFractions;
  std::vector<double> m_regularised;
  std::vector<double> m_liquid, m_vapour;
  std::vector<double> m_flashTieLine, m_flashFractions;
  std::vector<double> m_scratch;
  std::vector<double> m_saturations, m_mobilities, m_densities;
  std::unique_ptr<EosFlash> m_eosFlash;
  TimerTicks m_twoPhaseCheckTimer = 0;
  TimerTicks m_subcriticalTimer = 0;
  TimerTicks m_supercriticalTimer = 0;
  TimerTicks m_gammaFlashTimer = 0;
};

class GammaCSAT : public TwoPhaseCSAT {
 public:
  GammaCSAT(const CSATSettings& settings, const CsatRunContext& context);
  ~GammaCSAT() override;

  // Work values of the gamma-space property lookups.
  tanglo::ADScalar& propertyValue0() { return m_value0; }
  tanglo::ADScalar& propertyValue1() { return m_value1; }

 private:
  tanglo::ADScalar m_value0, m_value1;
};

}  // namespace kova
