/*
 * Answers phase status and phase fractions at a pressure, temperature and composition from stored
 * tie-line tables instead of a full flash. CSATInterpolation regularises the composition and
 * locates the grid cells, and findPhaseStatus then tries the tables above their critical pressure
 * and next those below it. When nothing matches, one table is built through the composition and
 * the search repeats. The cell indices, the result tie-line and the fractions live in members, so
 * the getPhaseSplit calls report the preceding lookup. Status -1 with a false return hands the
 * decision back to the caller.
 */
#include "fluids/csat/TwoPhaseCSAT.hpp"

#include <algorithm>
#include <cmath>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "fluids/FluidModel.hpp"
#include "fluids/GammaFlashFluidModel.hpp"
#include "fluids/flash/EosFlash.hpp"
#include "tables/PhaseStatusTable.hpp"

namespace kova {

namespace {

// Negative counts become 0, so a size computed from them cannot wrap round to a huge unsigned
// value.
std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(std::max(n, 0)); }

// Starts a timer and stops it when the scope ends.
class ScopedTimer {
 public:
  explicit ScopedTimer(TimerTicks& ticks) : m_ticks(ticks) { startTimer(m_ticks); }
  ~ScopedTimer() { stopTimer(m_ticks); }
  // A copy would stop the same timer a second time when it is destroyed.
  ScopedTimer(const ScopedTimer&) = delete;
  ScopedTimer& operator=(const ScopedTimer&) = delete;

 private:
  TimerTicks& m_ticks;
};

}  // namespace

// At least two phases are enforced, and a negative gas or oil index falls back to 0 or 1. The
// distance tolerances are kept squared because the searches compare them with squared distances,
// which spares a square root per table.
TwoPhaseCSAT::TwoPhaseCSAT(const CSATSettings& settings, const CsatRunContext& context, FluidModel* fluid,
                           FugacityModel* fugacities, const EosData* eos)
    : CSATTabulation(settings.nc, std::max(settings.np, 2), settings),
      m_context(context),
      m_S(settings.nSamples),
      m_L(settings.nRefine),
      m_octreePrecision(settings.octreePrecision),
      m_flashTolMult(settings.flashTolMult),
      m_tolDist2(settings.tolDist * settings.tolDist),
      m_tolCheck2(settings.tolCheck * settings.tolCheck),
      m_fluid(fluid),
      m_fugacities(fugacities),
      m_eosData(eos),
      m_shiftP(settings.shiftP),
      m_bandFractions(bandFractions(settings.nRefine)),
      m_gas(context.gasPhase >= 0 ? context.gasPhase : 0),
      m_oil(context.oilPhase >= 0 ? context.oilPhase : 1) {
  // Tie-lines are flat arrays with one block of m_nc mole fractions per phase, while K-values need
  // one block fewer because they are ratios between phases.
  const std::size_t width = sz(m_np * m_nc);
  m_K.assign(sz((m_np - 1) * m_nc), 1.0);
  m_savedK = m_K;
  m_nodeTieLine0.assign(width, 0.0);
  m_nodeTieLine1.assign(width, 0.0);
  m_resultTieLine.assign(width, 0.0);
  m_resultFractions.assign(sz(m_np), 0.0);
  m_regularised.assign(sz(m_nc), 0.0);
  m_liquid.assign(sz(m_nc), 0.0);
  m_vapour.assign(sz(m_nc), 0.0);
  m_flashTieLine.assign(width, 0.0);
  m_flashFractions.assign(sz(m_np), 0.0);
  m_scratch.assign(width, 0.0);
  m_saturations.assign(sz(m_np), 0.0);
  m_densities.assign(sz(m_np), 0.0);
  // Comes last because it reads the phase indices, sizes, context and fugacity model set above.
  makeEosFlash(fluid, eos);
}

// Defined here because the header only forward declares EosFlash, and the unique_ptr needs the
// complete type to delete it.
TwoPhaseCSAT::~TwoPhaseCSAT() = default;

// Replaces the precise flash. The old one is dropped first, so an early return leaves no flash at
// all and twoPhaseCheck then declines to run. Component data passed in take precedence over the
// fluid model's own.
void TwoPhaseCSAT::makeEosFlash(FluidModel* fluid, const EosData* eos) {
  m_eosFlash.reset();
  if (eos == nullptr && fluid != nullptr) eos = fluid->getEosData();
  // The flash needs component data and a source of fugacities.
  if (eos == nullptr || (fluid == nullptr && m_fugacities == nullptr)) return;
  EosFlashSettings settings;
  settings.phases = FlashPhaseLayout{m_gas, m_oil, m_np};
  settings.stability.ssiTolerance = m_context.ssiTolerance;
  settings.stability.eosTolerance = m_context.eosTolerance;
  m_eosFlash = std::make_unique<EosFlash>(m_nc, m_np, fluid, m_np + 1, eos, m_context.statistics, settings,
                                          m_fugacities);
}

// The two-phase check runs inside the subcritical search, so its time is counted under both of
// those timers.
void TwoPhaseCSAT::registerTimers(Statistics& statistics) {
  statistics.registerTimer(m_twoPhaseCheckTimer, "CSAT_TWO_PH_CHECKS");
  statistics.registerTimer(m_subcriticalTimer, "CSAT SubCrit Search");
  statistics.registerTimer(m_supercriticalTimer, "CSAT SupCrit Search");
  statistics.registerTimer(m_gammaFlashTimer, "Gamma flash");
}

// A null model clears the pointer but leaves the existing flash in place.
void TwoPhaseCSAT::setGammaFluidModel(GammaFlashFluidModel* model) {
  m_gammaFluid = model;
  if (model != nullptr) makeEosFlash(model, nullptr);
}

// ---- lookup -------------------------------------------------------------------

bool TwoPhaseCSAT::CSATInterpolation(const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                                     std::span<const tanglo::ADScalar> z, std::int32_t& status) {
  // Set before any test so that every early return already reports no answer.
  status = -1;
  if (z.size() < sz(m_nc)) return false;
  const double scale = 1.0 / (m_nc * kRegularisation + 1.0);
  // The shift keeps zero components slightly positive and the scale restores the sum. With three
  // components, (1, 0, 0) becomes (1.000001, 0.000001, 0.000001) / 1.000003, which again sums to
  // 1.
  for (std::int32_t i = 0; i < m_nc; ++i) m_regularised[sz(i)] = (z[sz(i)].value() + kRegularisation) * scale;
  // A lookup needs a pressure cell with two nodes.
  if (m_nPressures < 2 || m_nTemperatures < 1 ||
      regularSearch(m_pressures, m_lastPressure, p.value(), m_pressureCell) < 0 ||
      regularSearch(m_temperatures, m_lastTemperature, T.value(), m_temperatureCell) < 0) {
    Logger::instance().channel(3) << "Incorrect Pressure/Temperature for CSATInterpolation, P= " << p.value()
                                  << "\n";
    return false;
  }
  // Must follow the two cell searches above, since findPhaseStatus reads m_pressureCell and
  // m_temperatureCell rather than searching itself.
  if (!findPhaseStatus(p.value(), T.value(), m_regularised, m_resultFractions, m_resultTieLine, status)) {
    status = -1;
    return false;
  }
  return true;
}

bool TwoPhaseCSAT::findPhaseStatus(double p, double T, std::span<const double> z, std::span<double> fractions,
                                   std::span<double> tieLine, std::int32_t& status) {
  const std::int32_t row = m_pressureCell;
  const std::int32_t t = m_temperatureCell;
  // Without temperature interpolation the weight is 0 and node t + 1 is never read, so a single
  // temperature is enough.
  const double c = m_interpolateT ? (T - m_temperatures[sz(t)]) / (m_temperatures[sz(t + 1)] - m_temperatures[sz(t)])
                                  : 0.0;
  // Linear position in the pressure cell: p = 110 between nodes 100 and 140 gives 0.25.
  const double w = (p - m_pressures[sz(row)]) / (m_pressures[sz(row + 1)] - m_pressures[sz(row)]);
  // The second pass exists only to query the table that the first pass may have added, so a lookup
  // builds at most one table.
  for (int pass = 0; pass < 2; ++pass) {
    bool found = false;
    {
      // The inner block ends this timer before the subcritical one starts, keeping the two
      // searches apart in the timings.
      ScopedTimer timer(m_supercriticalTimer);
      found = supercriticalSearch(p, T, z, fractions, c, status);
    }
    if (!found) {
      ScopedTimer timer(m_subcriticalTimer);
      found = subcriticalSearch(p, T, z, fractions, w, c, status, tieLine);
    }
    if (found) {
      // A table matched but its answer is no answer (a failed precise flash,
      // a fluid without labels): the caller's own test decides; a new table
      // through z would match the same way.
      if (status < 0) return false;
      return true;
    }
    // Testing the pass first prevents another construction after the second failed search.
    if (pass == 1 || !addTieLineTable(z, true, false)) break;
  }
  Logger::instance().channel(2) << "\nPROBLEM IN CSAT FOR T = " << T << ", p = " << p
                                << "; RUNNING CONVENTIONAL ...\n";
  status = -1;
  return false;
}

// The length of out sets the loop, so a and b must be at least as long. Values 0.2 and 0.6 with c
// = 0.25 give 0.3.
void TwoPhaseCSAT::blend(std::span<const double> a, std::span<const double> b, double c, std::span<double> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = a[i] + c * (b[i] - a[i]);
}

bool TwoPhaseCSAT::supercriticalSearch(double p, double T, std::span<const double> z, std::span<double> fractions,
                                       double temperatureWeight, std::int32_t& status) {
  const std::int32_t t = m_temperatureCell;
  const double c = temperatureWeight;
  double d2 = 0.0;
  for (const auto& table : m_tables) {
    const double pc0 = table->criticalPressure[sz(t)];
    // Both temperature nodes need a critical pressure here. If one has none, the table is left to
    // the subcritical search.
    if (m_interpolateT) {
      const double pc1 = table->criticalPressure[sz(t + 1)];
      if (!(pc0 > 0.0 && pc1 > 0.0 && p >= pc0 + c * (pc1 - pc0))) continue;
      // m_flashTieLine is only scratch space here, and a later flash overwrites it.
      blend(table->composition(table->criticalRow[sz(t)], t), table->composition(table->criticalRow[sz(t + 1)], t + 1),
            c, m_flashTieLine);
      if (!projectOnTieLine(z, m_flashTieLine, m_gas, m_oil, fractions, d2)) continue;
      // A quarter of the squared tolerance is half the distance: a tolerance of 0.01 gives 1e-4
      // squared, the limit is 2.5e-5, and so the match must lie within 0.005.
      if (d2 < 0.25 * m_tolDist2) {
        status = fractions[sz(m_gas)] > 0.5 ? m_gas : m_oil;
        return true;
      }
    } else {
      if (!(pc0 > 0.0 && p >= pc0)) continue;
      if (!projectOnTieLine(z, table->composition(table->criticalRow[sz(t)], t), m_gas, m_oil, fractions, d2))
        continue;
      if (d2 < 0.25 * m_tolDist2) {
        // The fluid's own label of a single phase; without a fluid model
        // the nearer end of the near-critical tie-line decides, as with
        // interpolation in temperature.
        PhaseFlash* labeller = m_fluid != nullptr ? m_fluid->getFlash() : nullptr;
        if (labeller != nullptr) {
          const std::vector<double> composition(z.begin(), z.end());
          status = labeller->isLiquid(T, composition);
        } else {
          status = fractions[sz(m_gas)] > 0.5 ? m_gas : m_oil;
        }
        return true;
      }
    }
  }
  return false;
}

bool TwoPhaseCSAT::subcriticalSearch(double p, double T, std::span<const double> z, std::span<double> fractions,
                                     double pressureWeight, double temperatureWeight, std::int32_t& status,
                                     std::span<double> tieLine) {
  const std::int32_t row = m_pressureCell;
  const std::int32_t t = m_temperatureCell;
  const double c = temperatureWeight;
  double d2 = 0.0;
  // Tables are tried in storage order and the first acceptable one wins, even if a later tie-line
  // passes closer.
  for (const auto& table : m_tables) {
    const double pc0 = table->criticalPressure[sz(t)];
    if (m_interpolateT) {
      const double pc1 = table->criticalPressure[sz(t + 1)];
      // The test uses the critical pressure interpolated in temperature, so p may still exceed the
      // value at one node. There interpolateTieLine returns that node's near-critical tie-line,
      // and the blend stays defined.
      if (pc0 > 0.0 && pc1 > 0.0 && p >= (1.0 - c) * pc0 + c * pc1) continue;
      if (!interpolateTieLine(p, t, row, pressureWeight, *table, m_nodeTieLine0) ||
          !interpolateTieLine(p, t + 1, row, pressureWeight, *table, m_nodeTieLine1))
        continue;
      blend(m_nodeTieLine0, m_nodeTieLine1, c, tieLine);
    } else {
      if (pc0 > 0.0 && p >= pc0) continue;
      if (!interpolateTieLine(p, t, row, pressureWeight, *table, tieLine)) continue;
    }
    // A degenerate tie-line does not match.
    if (!projectOnTieLine(z, tieLine, m_gas, m_oil, fractions, d2)) continue;
    // Written as a negated less-than so that a NaN distance is rejected too.
    if (!(d2 < m_tolDist2)) continue;
    status = computePhaseStatus(fractions.first(sz(m_np)));
    if (status < 0) continue;
    std::int32_t local = 0;
    {
      ScopedTimer timer(m_twoPhaseCheckTimer);
      // A true return replaces the table's status, even with -1. The search still reports a match
      // then, which stops findPhaseStatus from building another table.
      if (twoPhaseCheck(p, T, z, tieLine, fractions, local)) status = local;
    }
    return true;
  }
  return false;
}

// Returns false when the table's status should stand: the composition is not close to the tie-line
// end, a component is too small, or no flash exists. Returns true when the flash ran, with status
// -1 if it gave no usable numbers.
bool TwoPhaseCSAT::twoPhaseCheck(double p, double T, std::span<const double> z, std::span<double> tieLine,
                                 std::span<double> fractions, std::int32_t& status) {
  const double* x = tieLine.data() + sz(m_oil * m_nc);
  const double* y = tieLine.data() + sz(m_gas * m_nc);
  // The dominant phase selects the end to measure against: an oil fraction of 0.7 compares z with
  // the oil composition, 0.3 with the gas composition.
  const double* end = fractions[sz(m_oil)] > 0.5 ? x : y;
  double d2 = 0.0;
  double smallest = 1.0;
  for (std::int32_t i = 0; i < m_nc; ++i) {
    const double d = z[sz(i)] - end[i];
    d2 += d * d;
    smallest = std::min(smallest, z[sz(i)]);
  }
  if (!(d2 < m_tolCheck2)) return false;
  if (smallest < 1e-4) return false;
  if (!m_eosFlash) return false;
  // Gas over oil ratios from the interpolated tie-line give the flash a start close to its
  // solution.
  for (std::int32_t i = 0; i < m_nc; ++i) m_K[sz(i)] = y[i] / x[i];
  const std::vector<double> composition(z.begin(), z.end());
  std::int32_t flashStatus = 0;
  double referencePressure = 0.0, iterations = 0.0;
  const std::int32_t r =
      m_eosFlash->flash(p, T, composition, 10.0 * m_context.ssiTolerance, m_context.eosTolerance, m_flashFractions,
                        m_flashTieLine, flashStatus, referencePressure, m_K.data(), iterations, 1);
  // A non-negative return code is not enough; one NaN or infinity in the fractions or compositions
  // also counts as failure.
  bool finite = r >= 0;
  for (const double v : m_flashFractions) finite = finite && std::isfinite(v);
  for (const double v : m_flashTieLine) finite = finite && std::isfinite(v);
  if (!finite) {
    // No answer near the tie-line end: the fluid model's own stability
    // test decides (never a guessed gas state).
    Logger::instance().channel(2) << "\nNEGATIVE FLASH PROBLEM FOR p = " << p << "; RUNNING CONVENTIONAL ...\n";
    status = -1;
    return true;
  }
  // Overwrites the interpolated values, so in a lookup the later phase split reports the flash
  // result instead of the table's.
  std::copy(m_flashTieLine.begin(), m_flashTieLine.end(), tieLine.begin());
  std::copy(m_flashFractions.begin(), m_flashFractions.end(), fractions.begin());
  status = computePhaseStatus(fractions.first(sz(m_np)));
  return true;
}

// Copies stored results and ignores the pressure and temperature arguments, so a successful lookup
// for the same state must come first. Oil is taken as one minus gas, which makes the pair sum to
// 1.
void TwoPhaseCSAT::getPhaseSplit(const tanglo::ADScalar&, const tanglo::ADScalar&,
                                 std::span<tanglo::ADScalar> compositions, std::span<tanglo::ADScalar> fractions) {
  for (std::size_t i = 0; i < m_resultTieLine.size() && i < compositions.size(); ++i)
    compositions[i].setValue(m_resultTieLine[i]);
  fractions[sz(m_gas)].setValue(m_resultFractions[sz(m_gas)]);
  fractions[sz(m_oil)].setValue(1.0 - m_resultFractions[sz(m_gas)]);
}

void TwoPhaseCSAT::getPhaseSplitValues(const tanglo::ADScalar&, const tanglo::ADScalar&,
                                       std::span<tanglo::ADScalar> compositions, std::span<double> fractions) {
  for (std::size_t i = 0; i < m_resultTieLine.size() && i < compositions.size(); ++i)
    compositions[i].setValue(m_resultTieLine[i]);
  fractions[sz(m_gas)] = m_resultFractions[sz(m_gas)];
  fractions[sz(m_oil)] = 1.0 - m_resultFractions[sz(m_gas)];
}

// ---- interpolation in pressure -------------------------------------------------

bool TwoPhaseCSAT::bracketTieLine(double p, std::int32_t t, std::int32_t row, const TieLineTable& table,
                                  TieLineBracket& bracket) const {
  const double pc = table.criticalPressure[sz(t)];
  const std::int32_t rc = table.criticalRow[sz(t)];
  const std::int32_t rb = table.bandRow[sz(t)];
  const double W = m_shiftP;
  // Limited by both the configured count and the table's own, so no level beyond the table's
  // storage is read.
  const std::int32_t L = std::min(m_L, table.levelCount());
  bracket = TieLineBracket{};
  if (pc > 0.0 && p >= pc) {
    // At or above the critical pressure: the near-critical tie-line.
    bracket.lower = bracket.upper = table.composition(rc, t);
    bracket.constant = true;
    return true;
  }
  if (pc > 0.0 && rb >= 0 && p >= pc - W) {
    if (table.refinedFailed[sz(t)]) return false;
    if (L < 2) {
      // No band levels: straight from the band row to the near-critical
      // tie-line.
      bracket.lower = table.composition(rb, t);
      bracket.upper = table.composition(rc, t);
      bracket.pLower = m_pressures[sz(rb)];
      bracket.pUpper = pc;
      return true;
    }
    // Levels run downwards from the critical pressure. With pc = 200, W = 10 and fractions 0, 0.5,
    // 1, p = 193 is not above 195 but is above 190, so g = 2 and the bracket is 190 to 195. The
    // starting value L - 1 covers p exactly at the band bottom, where no strict comparison holds.
    std::int32_t g = L - 1;
    for (std::int32_t k = 1; k < L; ++k)
      if (p > pc - W * m_bandFractions[sz(k)]) {
        g = k;
        break;
      }
    // The near-critical tie-line takes the place of level 0, so refinedComposition is only asked
    // for levels from 1 up.
    bracket.upper = g == 1 ? table.composition(rc, t) : table.refinedComposition(g - 1, t);
    bracket.lower = table.refinedComposition(g, t);
    bracket.pUpper = pc - W * m_bandFractions[sz(g - 1)];
    bracket.pLower = pc - W * m_bandFractions[sz(g)];
    return true;
  }
  // Reached only for p below the band, so this cell is cut short at pc - W rather than running to
  // its upper grid node.
  if (pc > 0.0 && rb >= 0 && row == rb) {
    // The cell of the band bottom: from its lower node to level L-1.
    bracket.lower = table.composition(rb, t);
    bracket.upper = L >= 2 ? table.refinedComposition(L - 1, t) : table.composition(rc, t);
    bracket.pLower = m_pressures[sz(rb)];
    bracket.pUpper = pc - W;
    return true;
  }
  // Plain grid cell, with both pressures left at 0. The flag tells callers to use the weight they
  // already have, since dividing by the pressure difference would fail.
  bracket.lower = table.composition(row, t);
  bracket.upper = table.composition(row + 1, t);
  bracket.byPressureWeight = true;
  return true;
}

bool TwoPhaseCSAT::interpolateTieLine(double p, std::int32_t t, std::int32_t row, double pressureWeight,
                                      const TieLineTable& table, std::span<double> out) const {
  TieLineBracket b;
  if (!bracketTieLine(p, t, row, table, b)) return false;
  // A constant bracket also has both pressures at 0, so its weight is fixed at 0 and no division
  // takes place.
  const double w = b.constant ? 0.0 : b.byPressureWeight ? pressureWeight : (p - b.pLower) / (b.pUpper - b.pLower);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = b.lower[i] + w * (b.upper[i] - b.lower[i]);
  return true;
}

// Same brackets as interpolateTieLine, but the weight carries the derivatives of p. At or above
// the critical pressure the tie-line no longer depends on p, so plain constants are written.
bool TwoPhaseCSAT::interpolateTieLineAD(const tanglo::ADScalar& p, std::int32_t t, std::int32_t row,
                                        const tanglo::ADScalar& pressureWeight, const TieLineTable& table,
                                        std::span<tanglo::ADScalar> out) {
  TieLineBracket b;
  if (!bracketTieLine(p.value(), t, row, table, b)) return false;
  if (b.constant) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = tanglo::ADScalar(b.lower[i]);
    return true;
  }
  const tanglo::ADScalar* w = &pressureWeight;
  if (!b.byPressureWeight) {
    // The band weight, or the weight in the cell of the band bottom.
    tanglo::ADScalar& weight = b.pLower == m_pressures[sz(row)] ? m_bandRowWeight : m_bandWeight;
    // The weight is held in a member, which is why this method is not const. The exact comparison
    // that picks the member works because pLower is copied unchanged from m_pressures.
    weight = (p - b.pLower) * (1.0 / (b.pUpper - b.pLower));
    w = &weight;
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = b.lower[i] + *w * (b.upper[i] - b.lower[i]);
  return true;
}

// With neither fluid model, fugacities nor component data, no EOS flash is made here. Until
// setGammaFluidModel supplies a model, eosFlash() must not be called, because it dereferences a
// null pointer.
GammaCSAT::GammaCSAT(const CSATSettings& settings, const CsatRunContext& context)
    : TwoPhaseCSAT(settings, context, nullptr) {}

GammaCSAT::~GammaCSAT() = default;

}  // namespace kova
