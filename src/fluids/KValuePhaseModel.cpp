/*
 * Interpolates tabulated K-values in pressure and temperature, together with their slopes, and
 * turns them into fugacity-like ratios. The plain and the AD lookup both go through
 * computeKValueSlopes, which works on doubles and leaves values and slopes in member scratch; the
 * AD form then chains those slopes onto the derivatives of p and T. The ratios read the K-values
 * stored by the AD lookup, so that lookup has to run first for the current state; the plain one
 * does not refresh them. The constructor prepares the tables, and the value-only viscosity and
 * density queries end the run.
 */
#include "fluids/KValuePhaseModel.hpp"

#include <algorithm>
#include <cmath>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/ComponentLibrary.hpp"
#include "input/EosData.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADCombination.hpp"

namespace kova {

namespace {

// A negative argument would wrap to a huge size, which is why products of counts are clamped at 0
// before they get here.
std::size_t sz(std::int64_t i) { return static_cast<std::size_t>(i); }

}  // namespace

KValuePhaseModel::KValuePhaseModel(EosData& eos, const FluidData& fluid, std::int32_t numPhases,
                                   PhaseIndexSet phases)
    : m_numComponents(eos.nc),
      m_numPhases(numPhases),
      m_phases(phases),
      m_eos(&eos),
      m_viscosityTables(fluid.viscosity),
      m_gasViscosityCorrelation(fluid.gasViscCorrelation),
      m_correlations(fluid.correlations),
      m_auxTables(fluid.auxTables),
      m_hasKValueTables(fluid.kvTabLimGiven),
      m_standardPressure(fluid.pres_sc),
      m_standardTemperature(fluid.temp_sc),
      m_waterComponent(eos.nc - 1),
      m_numLiquidComponents(eos.nc),
      m_numGasComponents(eos.nc - 1) {
  m_oilLogRows = m_viscosityTables.oilRows;
  // The 0 stored for a non-positive entry is also ln 1, so these rows alone cannot tell such an
  // entry from a viscosity of 1.
  for (std::vector<double>& row : m_oilLogRows)
    for (double& v : row) v = v > 0.0 ? std::log(v) : 0.0;
  // Water and steam come from the built-in saturation table.
  if (eos.steamTable[0].empty()) {
    // This writes into the caller's EosData, not into a copy. Only column 0 is tested, so a table
    // with that column filled is kept whole, and a second model on the same data skips the fill.
    for (std::size_t col = 0; col < eos.steamTable.size(); ++col) {
      eos.steamTable[col].resize(kSteamTableRows);
      for (std::size_t r = 0; r < kSteamTableRows; ++r) eos.steamTable[col][r] = steamTableRow(r)[col];
    }
  }
  if (m_hasKValueTables) {
    m_kTables = fluid.kValues;
    // Sized for np blocks although a lookup fills at most np - 1 of them; the remaining entries
    // keep the 0 set here.
    m_kValues.resize(sz(std::max(0, m_numPhases * m_numComponents)));
    for (ADScalar& k : m_kValues) k = 0.0;
  }
}

KValuePhaseModel::~KValuePhaseModel() = default;

// ---- Refused value queries ----

void KValuePhaseModel::computeViscosity(double, double, std::span<const double>, std::span<const double>, int,
                                        double&) {
  fatal("Should bot be used here -- VISCOSITY\n", 1);
}

void KValuePhaseModel::computeCellViscosity(CellValues, const CellPropertyLayout&, int, double&) {
  fatal("Should bot be used here -- VISCOSITY\n", 1);
}

void KValuePhaseModel::computeDensity(double, double, std::span<const double>, int, double&) {
  fatal("Should bot be used here -- DENSITY\n", 1);
}

// ---- K-values ----

void KValuePhaseModel::bracketKValueAxis(std::span<const double> axis, double x, std::size_t& lo, std::size_t& hi) {
  const std::size_t n = axis.size();
  // Written as a negated >= so that NaN also lands here; x < axis[0] would let it through to the
  // search.
  if (n == 0 || !(x >= axis[0])) {  // below the axis (a NaN takes the first row)
    lo = hi = 0;
    return;
  }
  if (x >= axis[n - 1]) {
    lo = hi = n - 1;
    return;
  }
  // On an interior grid value lower_bound returns that entry itself, so it becomes hi and the
  // interpolation returns its row unchanged. Index 0 can only come from x equal to the first
  // entry.
  const std::size_t first = sz(std::lower_bound(axis.begin(), axis.end(), x) - axis.begin());
  if (first == 0) {
    lo = hi = 0;
    return;
  }
  lo = first - 1;
  hi = first;
}

// Only reports; the clamping is done by bracketKValueAxis. Both lookups call it before the cached
// result is considered, so repeated calls at the same out-of-range point repeat the message. NaN
// passes silently.
void KValuePhaseModel::reportKValueRange(double p, double T) const {
  const std::vector<double>& P = m_kTables.pressureGrid;
  const std::vector<double>& Ts = m_kTables.temperatureGrid;
  if (!P.empty() && (p < P.front() || p > P.back()))
    Logger::instance().channel(3) << "Pressure " << p << " is out of Kvalue tables range\n";
  if (!Ts.empty() && (T < Ts.front() || T > Ts.back()))
    Logger::instance().channel(3) << "Temperature " << T << " is out of Kvalue tables range\n";
}

void KValuePhaseModel::computeKValueSlopes(double p, double T) {
  const KValueTables& kt = m_kTables;
  const std::size_t width = sz(std::max(0, (m_numPhases - 1) * m_numComponents));
  if (m_kSlopes.size() < 2 * width) m_kSlopes.assign(2 * width, 0.0);
  if (m_kValueScratch.size() < width) m_kValueScratch.assign(width, 0.0);
  // The tables do not change: the same p and T give the same K-values.
  if (m_slopesCount > 0 && p == m_slopesPressure && T == m_slopesTemperature) return;
  std::size_t plo = 0, phi = 0, tlo = 0, thi = 0;
  bracketKValueAxis(kt.pressureGrid, p, plo, phi);
  bracketKValueAxis(kt.temperatureGrid, T, tlo, thi);
  // g times dp is the weight of the lower row: 1 at P_lo and 0 at P_hi. A collapsed bracket gets
  // 0, which avoids dividing by a zero difference.
  const double g = plo != phi ? 1.0 / (1.0 / kt.pressureGrid[plo] - 1.0 / kt.pressureGrid[phi]) : 0.0;
  const double h = tlo != thi ? 1.0 / (1.0 / kt.temperatureGrid[tlo] - 1.0 / kt.temperatureGrid[thi]) : 0.0;
  // 1/p - 1/P_hi and 1/T - 1/T_hi with their slopes.
  const double dp = plo != phi ? 1.0 / p - 1.0 / kt.pressureGrid[phi] : 0.0;
  const double dT = tlo != thi ? 1.0 / T - 1.0 / kt.temperatureGrid[thi] : 0.0;
  const double dpSlope = -1.0 / (p * p), dTSlope = -1.0 / (T * T);
  // The length comes from one row of the bracket, so the other rows read below must be at least as
  // long.
  const std::size_t count = std::min(width, kt.kvTable[plo][thi].size());
  for (std::size_t k = 0; k < count; ++k) {
    // K of a temperature row at p (linear in 1/p) and its slope in p.
    const auto atRow = [&](std::size_t r, double& slope) {
      const double upper = kt.kvTable[phi][r][k];
      if (plo == phi) {
        slope = 0.0;
        return kt.kvTable[plo][r][k];
      }
      // For example, K = 2 at 10 bar and 1 at 20 bar with p = 12.5: g = 20, dp = 0.08 - 0.05 =
      // 0.03, c = 20, so K = 1 + 20 * 0.03 = 1.6 and the slope is 20 * (-0.0064) = -0.128 per bar.
      const double c = (kt.kvTable[plo][r][k] - upper) * g;
      slope = c * dpSlope;
      return upper + c * dp;
    };
    double mP = 0.0, lP = 0.0;
    const double m = atRow(thi, mP);
    double value = m, slopeP = mP, slopeT = 0.0;
    if (tlo != thi) {
      const double l = atRow(tlo, lP);
      // Logarithms need both K-values positive; otherwise the blend is on K itself. Halfway in 1/T
      // between 1 and 4 the logarithmic form gives 2, the linear one 2.5.
      if (m > 0.0 && l > 0.0) {
        // ln K = ln m + (ln l - ln m) h (1/T - 1/T_hi); m and l depend on p.
        const double la = std::log(m);
        const double lb = std::log(l);
        value = std::exp(la + (lb - la) * h * dT);
        // Slope of the exponential: value times the slope of ln K, where mP / m and lP / l are the
        // slopes of ln m and ln l.
        slopeP = value * (mP / m + (lP / l - mP / m) * (h * dT));
        slopeT = value * ((lb - la) * (h * dTSlope));
      } else {
        value = m + (l - m) * h * dT;
        slopeP = mP + (lP - mP) * (h * dT);
        slopeT = (l - m) * (h * dTSlope);
      }
    }
    m_kValueScratch[k] = value;
    m_kSlopes[2 * k] = plo != phi ? slopeP : 0.0;
    m_kSlopes[2 * k + 1] = tlo != thi ? slopeT : 0.0;
  }
  // Count, p and T form the key of the early return above, so they must change together with the
  // scratch arrays and the two flags, which are reused as they stand.
  m_slopesCount = count;
  m_slopesPressure = p;
  m_slopesTemperature = T;
  m_slopesOnPressure = plo != phi;
  m_slopesOnTemperature = tlo != thi;
}

void KValuePhaseModel::computeKValues(double p, double T, std::span<double> result) {
  const KValueTables& kt = m_kTables;
  if (!m_hasKValueTables || kt.pressureGrid.empty() || kt.temperatureGrid.empty() || kt.kvTable.empty()) return;
  reportKValueRange(p, T);
  computeKValueSlopes(p, T);
  // A shorter result is filled as far as it goes; entries of a longer one beyond the table width
  // keep their old content.
  const std::size_t count = std::min(m_slopesCount, result.size());
  for (std::size_t k = 0; k < count; ++k) result[k] = m_kValueScratch[k];
}

void KValuePhaseModel::computeKValuesAD(const ADScalar& p, const ADScalar& T, int) {
  const KValueTables& kt = m_kTables;
  if (!m_hasKValueTables || kt.pressureGrid.empty() || kt.temperatureGrid.empty() || kt.kvTable.empty()) return;
  reportKValueRange(p.value(), T.value());
  // Values and slopes first; each K then takes its derivatives from p and T
  // in one merge.
  computeKValueSlopes(p.value(), T.value());
  const std::size_t count = std::min(m_slopesCount, m_kValues.size());
  tanglo::ADCombination d;
  for (std::size_t k = 0; k < count; ++k) {
    // An axis with a collapsed bracket adds no derivative, since K is constant there; this matches
    // the clamped value.
    if (m_slopesOnPressure) d.add(p, m_kSlopes[2 * k]);
    if (m_slopesOnTemperature) d.add(T, m_kSlopes[2 * k + 1]);
    d.storeTo(m_kValues[k], m_kValueScratch[k]);
  }
}

// ---- Fugacities and mass density ----

int KValuePhaseModel::computeFugacitiesAD(std::span<const ADScalar> composition, const ADScalar&, const ADScalar&,
                                          int phase, std::span<ADScalar> fugacities, std::span<const int>) {
  // Having tables is not enough: until computeKValuesAD has run, the stored K-values are 0 and the
  // gas and water ratios come out as 0.
  if (!m_hasKValueTables) fatal("Should bot be used here -- FUGACITY\n", 1);
  const std::size_t nc = sz(m_numComponents);
  const std::size_t n = std::min({nc, composition.size(), fugacities.size()});
  std::size_t block = 0;
  bool reference = true;
  if (isGas(phase)) {
    block = 0;
    reference = false;
  } else if (isWater(phase)) {
    block = 1;
    reference = false;
  }
  for (std::size_t i = 0; i < n; ++i) {
    ADScalar& out = fugacities[i];
    // An index past the stored K-values is treated like the reference phase. With nc = 4,
    // component 1 of the water phase reads entry 1 * 4 + 1 = 5.
    if (reference || block * nc + i >= m_kValues.size()) {
      out = composition[i];  // K = 1
      continue;
    }
    const ADScalar& K = m_kValues[block * nc + i];
    // The bound keeps the division away from zero and tiny K-values; a NaN fails the comparison
    // too and takes the message branch.
    if (K.value() > 1e-300) {
      out = composition[i] / K;
    } else {
      Logger::instance().channel(2) << "FUGACITY trouble fug = " << K.value() << "\n";
      out = 0.0;
    }
  }
  return 0;
}

void KValuePhaseModel::computeMassDensityAD(CellRow cell, const CellPropertyLayout& layout, int phase) {
  const std::vector<double>& mw = m_eos->mw;
  // The phase's molar density must already be in the row, because the result is a product with it.
  // The count is the smaller of nc and the number of molar weights, so the weights are not read
  // past their end.
  storeMassDensity(cell, layout, phase, mw.data(), std::min(sz(m_numComponents), mw.size()));
}

}  // namespace kova
