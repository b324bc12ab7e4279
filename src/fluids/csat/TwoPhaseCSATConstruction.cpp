// Construction of the tie-line tables of the two-phase tabulation: the grid
// pass, the critical-pressure bisection, the refined band levels and the
// property samples.
#include <algorithm>
#include <cmath>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "fluids/CompositionalFluidModel.hpp"
#include "fluids/GammaFlashFluidModel.hpp"
#include "fluids/Saturations.hpp"
#include "fluids/csat/TwoPhaseCSAT.hpp"
#include "fluids/flash/EosFlash.hpp"
#include "fluids/flash/FugacityModel.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(std::max(n, 0)); }

}  // namespace

// The grid pass runs first because the band of each temperature is placed from its critical
// pressure Pc. The table stays in a local unique_ptr until the end, so a false return drops it and
// leaves m_tables and the counter unchanged. A refined band that fails does not reject the table;
// it is flagged inside it.
bool TwoPhaseCSAT::addTieLineTable(std::span<const double> z, bool useEosFlash, bool withProperties) {
  auto table = std::make_unique<TieLineTable>(m_np, m_nc, m_nPressures, m_nTemperatures, 4 * m_S, m_L, 0,
                                              withProperties);
  if (fillTieLineTable(z, *table, useEosFlash, withProperties) == -1) return false;
  const double W = m_shiftP;
  for (std::int32_t t = 0; t < m_nTemperatures; ++t) {
    const double pc = table->criticalPressure[sz(t)];
    // fillTieLineTable writes -1 where the grid holds no critical point. The negated test also
    // catches a NaN, and bandRow -1 marks the temperature as having no band.
    if (!(pc > 0.0)) {
      table->bandRow[sz(t)] = -1;
      continue;
    }
    // The band bottom must lie strictly above the lowest grid pressure. With P_0 = 20 and Pc = 100
    // a shift of 80 is refused and 79 passes; the second number logged, Pc - P_0 = 80, is the
    // bound the shift must stay below.
    if (m_pressures[0] >= pc - W) {
      Logger::instance().channel(2) << "P_MIN : " << pc - W << ", SHIFT_P : " << pc - m_pressures[0] << "\n";
      return false;
    }
    std::int32_t cell = 0;
    if (regularSearch(m_pressures, m_lastPressure, pc - W, cell) < 0) {
      // The band bottom lies above P_0 and below Pc, which the grid holds:
      // only a value that is not a number gets here. The table is dropped.
      Logger::instance().channel(0) << "Incorrect Pressure for CSATInterpolation, P= " << pc - W << "\n";
      return false;
    }
    table->bandRow[sz(t)] = cell;
    const auto tieLine = table->composition(cell, t);
    // m_K still holds what the last flash left, possibly from another temperature. The tie-line
    // stored at the band bottom gives the refined levels a start of their own.
    for (std::int32_t i = 0; i < m_nc; ++i)
      m_K[sz(i)] = tieLine[sz(m_gas * m_nc + i)] / tieLine[sz(m_oil * m_nc + i)];
    buildRefinedLevels(t, m_temperatures[sz(t)], z, *table, useEosFlash, withProperties);
  }
  ++m_context.statistics.csatTieLines;
  m_tables.push_back(std::move(table));
  return true;
}

// Takes the first source of start K-values the fluid offers; a component that gets none keeps 1,
// which means equal fractions in both phases. A null m_fluid is accepted: dynamic_cast of a null
// pointer gives null, and the search goes on with m_eosData.
void TwoPhaseCSAT::startKValues(double p, double T, std::span<const double> z, bool useEosFlash) {
  std::span<double> K(m_K.data(), sz(m_nc));
  std::fill(K.begin(), K.end(), 1.0);
  if (!useEosFlash) {
    if (m_gammaFluid != nullptr) m_gammaFluid->wilsonKValues(p, T, K);
    return;
  }
  if (auto* compositional = dynamic_cast<CompositionalFluidModel*>(m_fluid)) {
    compositional->referenceKValues(p, T, K);
    return;
  }
  const EosData* eos = m_fluid != nullptr ? m_fluid->getEosData() : m_eosData;
  const bool critical = eos != nullptr && eos->pc.size() >= sz(m_nc) && eos->tc.size() >= sz(m_nc) &&
                        eos->acentric.size() >= sz(m_nc) && eos->pc[0] > 0.0;
  if (critical) {
    // Wilson's K-values from the critical data.
    for (std::int32_t i = 0; i < m_nc; ++i)
      K[sz(i)] = eos->pc[sz(i)] / p * std::exp(5.37 * (1.0 + eos->acentric[sz(i)]) * (1.0 - eos->tc[sz(i)] / T));
    return;
  }
  if (m_fugacities != nullptr) {
    // A fluid given by its fugacities alone: the ratio of the two phases'
    // fugacity coefficients at the composition itself.
    std::vector<double> fg(sz(m_nc)), fo(sz(m_nc));
    m_fugacities->setConditions(p, T);
    // At equilibrium y * fg = x * fo, so fo / fg estimates y / x. Both evaluations must succeed,
    // and a component with a value that is not positive keeps K = 1.
    if (m_fugacities->fugacityValues(z, p, T, m_gas, fg) >= 0 && m_fugacities->fugacityValues(z, p, T, m_oil, fo) >= 0)
      for (std::int32_t i = 0; i < m_nc; ++i)
        if (fg[sz(i)] > 0.0 && fo[sz(i)] > 0.0) K[sz(i)] = fo[sz(i)] / fg[sz(i)];
  }
}

// Runs one flash from the current m_K and leaves the result in m_flashTieLine; a negative return
// means failure. m_K is input and output at once, and the EOS split copies its K-values back even
// when it fails, so callers that retry keep their own copy.
std::int32_t TwoPhaseCSAT::flashAt(std::span<const double> z, double p, double T, bool useEosFlash,
                                   double ssTolerance) {
  std::int32_t r = -1;
  if (useEosFlash) {
    if (!m_eosFlash) return -1;
    const std::vector<double> composition(z.begin(), z.end());
    std::int32_t status = 0;
    double referencePressure = 0.0, iterations = 0.0;
    r = m_eosFlash->flash(p, T, composition, ssTolerance, m_context.eosTolerance, m_flashFractions, m_flashTieLine,
                          status, referencePressure, m_K.data(), iterations, 1);
  } else {
    r = runGammaFlash(z, p, T, m_K, m_flashTieLine);
  }
  if (r < 0) return r;
  // A NaN makes every ordered comparison false, so without this test such a tie-line would pass
  // the caller's check for short ones and be stored.
  for (const double v : m_flashTieLine)
    if (!std::isfinite(v)) return -1;
  // The next flash starts from this tie-line's K-values.
  for (std::int32_t i = 0; i < m_nc; ++i) {
    const double x = m_flashTieLine[sz(m_oil * m_nc + i)];
    const double y = m_flashTieLine[sz(m_gas * m_nc + i)];
    // A component missing from either phase keeps its earlier K, which avoids a division by zero
    // and a start value of 0. With x = 0.2 and y = 0.6 the next flash starts from 3.
    if (x > 0.0 && y > 0.0) m_K[sz(i)] = y / x;
  }
  return r;
}

// Walks each temperature from the lowest pressure upwards, each row starting from the K-values of
// the row before. The first flash that fails or gives a tie-line of almost no length hands over to
// computeMCP. Returns 0, or -1 when that search fails.
std::int32_t TwoPhaseCSAT::fillTieLineTable(std::span<const double> z, TieLineTable& table, bool useEosFlash,
                                            bool withProperties) {
  const double ssTolerance = m_context.ssiTolerance * m_flashTolMult;
  for (std::int32_t t = 0; t < m_nTemperatures; ++t) {
    const double T = m_temperatures[sz(t)];
    bool searched = false;
    for (std::int32_t row = 0; row < m_nPressures; ++row) {
      if (row == 0) {
        if (t > 0) {
          // Row 0 of the previous temperature is filled by now: a failure there makes computeMCP
          // return -1, which ends the whole pass.
          const auto previous = table.composition(0, t - 1);
          for (std::int32_t i = 0; i < m_nc; ++i)
            m_K[sz(i)] = previous[sz(m_gas * m_nc + i)] / previous[sz(m_oil * m_nc + i)];
        } else {
          startKValues(m_pressures[0], T, z, useEosFlash);
        }
      }
      m_savedK = m_K;
      const std::int32_t r = flashAt(z, m_pressures[sz(row)], T, useEosFlash, ssTolerance);
      if (r < 0 || tieLineLength2(m_flashTieLine, m_nc, m_gas, m_oil) < kTrivialLength2) {
        m_K = m_savedK;
        searched = true;
        const std::int32_t mcp = computeMCP(row, t, z, table, useEosFlash, withProperties);
        // With 1 the critical tie-line is stored in this row and the rows above it are left
        // unfilled. With 2 the row had a proper tie-line after all, already stored, and the pass
        // goes on.
        if (mcp == 1) break;
        if (mcp == -1) return -1;
        continue;
      }
      storeTieLine(row, t, m_flashTieLine, withProperties, table);
    }
    if (!searched) {
      table.criticalPressure[sz(t)] = -1.0;
      table.criticalRow[sz(t)] = -1;
    }
  }
  return 0;
}

// Bisects between the node below, which had a usable tie-line, and this one, which had none, for a
// short but non-trivial tie-line. From 100 and 120 it tries 110: a long line there leads to 115, a
// failed or trivial one to 105. Returns 1 for a critical point, 2 for an ordinary node, -1 for
// failure.
std::int32_t TwoPhaseCSAT::computeMCP(std::int32_t row, std::int32_t t, std::span<const double> z,
                                      TieLineTable& table, bool useEosFlash, bool withProperties) {
  if (row == 0) {
    Logger::instance().channel(2) << "\nMCP AT P_0; INCREASE PRESSURE RANGE (DECREASE P_MIN) OR INCREASE NPRES\n";
    return -1;
  }
  const double ssTolerance = m_context.ssiTolerance * m_flashTolMult;
  const double T = m_temperatures[sz(t)];
  std::vector<double> saved = m_K;
  double hi = m_pressures[sz(row)];
  double lo = m_pressures[sz(row - 1)];
  for (std::int32_t iteration = 0; iteration < kBisectionLimit; ++iteration) {
    // Each trial starts from the K-values of the last long tie-line, so a failed or trivial trial
    // cannot spoil the next start.
    m_K = saved;
    const double e = 0.5 * (hi + lo);
    const std::int32_t r = flashAt(z, e, T, useEosFlash, ssTolerance);
    double g = 0.0;
    bool accept = false;
    if (r < 0) {
      hi = e;
    } else {
      g = tieLineLength2(m_flashTieLine, m_nc, m_gas, m_oil);
      if (g > kLongLength2) {
        saved = m_K;
        lo = e;
      } else if (g < kTrivialLength2) {
        hi = e;
      } else {
        accept = true;
      }
    }
    // After a failed flash g is still 0, which neither branch below accepts: the halving then goes
    // on past the closure until a trial gives a tie-line with some length or the iteration limit
    // is reached.
    if (!accept && hi - lo < kBisectionClosure) {
      if (g > kLongLength2) {
        if (m_pressures[sz(row)] - e < kNodeProximity) {
          // No critical point in this interval: the tie-line belongs to the
          // node and the pass goes on.
          storeTieLine(row, t, m_flashTieLine, withProperties, table);
          return 2;
        }
        if (e - m_pressures[sz(row - 1)] < kNodeProximity) {
          Logger::instance().channel(2) << "ERROR IN MCP CALCULATION: NON-TRIVIAL TIE-SIMPLEX AT P1\n";
          return -1;
        }
        // The tie-line goes from long to trivial or failed within the closure, with no short one
        // found between, so e is taken as the critical pressure.
        accept = true;
      } else if (g > 0.0) {
        // Here g lies between 0 and kTrivialLength2. The EOS flash is accepted however short its
        // tie-line, the gamma flash from 1e-12 on: g = 1e-13 gives a critical point with the first
        // and -1 with the second.
        if (useEosFlash || g >= 1e-12) {
          accept = true;
        } else {
          LogChannel& log = Logger::instance().channel(2);
          log << "\nERROR: MMP Failure len = " << g << "\n";
          for (std::int32_t i = 0; i + 2 < m_nc && sz(i) < z.size(); ++i) log << z[sz(i)] << "\t";
          log << "\n";
          return -1;
        }
      }
    }
    if (accept) {
      // The row is the upper end of the bracket, but its composition belongs to e: with nodes at
      // 100 and 120 and e = 113, the row of 120 holds the tie-line found at 113.
      table.criticalPressure[sz(t)] = e;
      table.criticalRow[sz(t)] = row;
      storeTieLine(row, t, m_flashTieLine, withProperties, table);
      return 1;
    }
  }
  Logger::instance().channel(2) << "\nERROR: ITERATION # EXCEEDS 1000 IN MCP COMPUTATION\n";
  return -1;
}

// Flashes the levels from the highest index down to 1 at Pc minus a fraction of the shift: Pc =
// 100, shift 10 and fraction 0.5 give 95. Each flash starts from the K-values of the one before,
// the first from the band bottom's. A failure ends the walk, leaves the lower-numbered levels
// unfilled and sets refinedFailed.
bool TwoPhaseCSAT::buildRefinedLevels(std::int32_t t, double T, std::span<const double> z, TieLineTable& table,
                                      bool useEosFlash, bool withProperties) {
  const double ssTolerance = m_context.ssiTolerance * m_flashTolMult;
  const double pc = table.criticalPressure[sz(t)];
  bool complete = true;
  for (std::int32_t i = std::min(m_L, table.levelCount()) - 1; i >= 1; --i) {
    const double p = pc - m_bandFractions[sz(i)] * m_shiftP;
    if (flashAt(z, p, T, useEosFlash, ssTolerance) < 0) {
      complete = false;
      break;
    }
    std::copy(m_flashTieLine.begin(), m_flashTieLine.end(), table.refinedComposition(i, t).begin());
    if (withProperties) tabulateTieLineProperties(p, T, m_flashTieLine, table, i, t, true);
  }
  if (complete) return true;
  Logger::instance().channel(2) << "\nERROR: FAILURE IN REFINED TABLE CONSTRUCTION FOR T = " << T << "\n";
  table.refinedFailed[sz(t)] = true;
  return false;
}

void TwoPhaseCSAT::storeTieLine(std::int32_t row, std::int32_t t, std::span<const double> tieLine,
                                bool withProperties, TieLineTable& table) {
  std::copy(tieLine.begin(), tieLine.end(), table.composition(row, t).begin());
  if (withProperties)
    tabulateTieLineProperties(m_pressures[sz(row)], m_temperatures[sz(t)], tieLine, table, row, t, false);
}

// Samples densities and mobilities at 4 * S points on the line through the tie-line's ends: the
// first S with oil alone, the middle 2 * S with both phases, the last S with gas alone. The
// tie-line must be stored gas first. Does nothing without a gamma-flash fluid or with S below 2.
void TwoPhaseCSAT::tabulateTieLineProperties(double p, double T, std::span<const double> tieLine,
                                             TieLineTable& table, std::int32_t row, std::int32_t t, bool refined) {
  FluidModel* fluid = m_gammaFluid;
  const std::int32_t S = m_S;
  if (fluid == nullptr || S < 2) return;
  auto density = [&](std::int32_t m) { return refined ? table.refinedDensity(row, t, m) : table.density(row, t, m); };
  auto mobility = [&](std::int32_t m) {
    return refined ? table.refinedMobility(row, t, m) : table.mobility(row, t, m);
  };
  const std::span<double> samples = refined ? table.refinedSamples(row, t) : table.samples(row, t);
  double nuMin = 0.0, nuMax = 1.0;
  // A near-critical tie-line has no extension limits: its samples stay at
  // the two-phase segment's ends.
  if (!tieLineNuLimits(tieLine, m_nc, 0, 1, nuMin, nuMax)) {
    nuMin = 0.0;
    nuMax = 1.0;
  }
  fillNuSamples(S, nuMax, nuMin, samples);
  std::copy(tieLine.begin(), tieLine.end(), m_scratch.begin());
  const auto nc = sz(m_nc);
  const double* x = tieLine.data() + nc;  // oil: phase 1
  const double* y = tieLine.data();       // gas: phase 0
  const std::int32_t oilOnly[] = {1};
  const std::int32_t gasOnly[] = {0};
  const std::int32_t both[] = {0, 1};
  double nu[2] = {0.0, 0.0};
  std::vector<double> mobilities;
  auto keep = [&](std::int32_t m) {
    const auto out = mobility(m);
    for (std::size_t j = 0; j < out.size() && j < mobilities.size(); ++j) out[j] = mobilities[j];
  };
  for (std::int32_t i = 0; i < S; ++i) {
    const double v = samples[sz(i)];
    // The same line serves inside and beyond the ends: x = 0.2, y = 0.6 and v = -0.25 give 0.25 -
    // 0.15 = 0.1, a point past the oil end.
    for (std::size_t k = 0; k < nc; ++k) m_scratch[nc + k] = (1.0 - v) * x[k] + v * y[k];
    const auto rho = density(i);
    rho[1] = fluid->computeDensity(p, T, std::span<const double>(m_scratch).subspan(nc, nc), 1);
    nu[0] = v;
    nu[1] = 1.0 - v;
    computeSaturationsScalar(nu, rho, m_saturations, oilOnly);
    fluid->computeMobilitiesScalar(p, T, m_saturations, m_scratch, rho, oilOnly, mobilities);
    keep(i);
  }
  // Restores the oil half, which the loop above overwrote; the next loop changes the gas half.
  std::copy(tieLine.begin(), tieLine.end(), m_scratch.begin());
  for (std::int32_t i = 3 * S; i < 4 * S; ++i) {
    const double v = samples[sz(i)];
    for (std::size_t k = 0; k < nc; ++k) m_scratch[k] = (1.0 - v) * x[k] + v * y[k];
    const auto rho = density(i);
    rho[0] = fluid->computeDensity(p, T, std::span<const double>(m_scratch).first(nc), 0);
    nu[0] = v;
    nu[1] = 1.0 - v;
    computeSaturationsScalar(nu, rho, m_saturations, gasOnly);
    fluid->computeMobilitiesScalar(p, T, m_saturations, m_scratch, rho, gasOnly, mobilities);
    keep(i);
  }
  // Between the ends both phase compositions stay fixed, so one density pair serves all the middle
  // samples while saturations and mobilities vary. It is kept at S and 3 * S; the copy follows the
  // gas loop and so replaces the gas density written there.
  const auto two = density(S);
  two[0] = fluid->computeDensity(p, T, tieLine.first(nc), 0);
  two[1] = fluid->computeDensity(p, T, tieLine.subspan(nc, nc), 1);
  std::copy(two.begin(), two.end(), density(3 * S).begin());
  for (std::int32_t i = S; i < 3 * S; ++i) {
    nu[0] = samples[sz(i)];
    nu[1] = 1.0 - nu[0];
    computeSaturationsScalar(nu, two, m_saturations, both);
    fluid->computeMobilitiesScalar(p, T, m_saturations, tieLine, two, both, mobilities);
    keep(i);
  }
}

std::int32_t TwoPhaseCSAT::runGammaFlash(std::span<const double> z, double p, double T, std::span<double> K,
                                         std::span<double> tieLine) {
  // Cleared ahead of the early returns, so a failed call leaves zeros in the tie-line and not the
  // result of the previous flash.
  std::fill(tieLine.begin(), tieLine.end(), 0.0);
  std::fill(m_liquid.begin(), m_liquid.end(), 0.0);
  std::fill(m_vapour.begin(), m_vapour.end(), 0.0);
  if (m_gammaFluid == nullptr) return -1;
  std::int32_t iterations = 0;
  startTimer(m_gammaFlashTimer);
  const std::int32_t r = m_gammaFluid->gammaFlash(p, T, z, K, m_liquid, m_vapour, iterations);
  stopTimer(m_gammaFlashTimer);
  if (r < 0) return -1;
  std::copy(m_vapour.begin(), m_vapour.end(), tieLine.begin() + static_cast<std::ptrdiff_t>(m_gas * m_nc));
  std::copy(m_liquid.begin(), m_liquid.end(), tieLine.begin() + static_cast<std::ptrdiff_t>(m_oil * m_nc));
  return r;
}

}  // namespace kova
