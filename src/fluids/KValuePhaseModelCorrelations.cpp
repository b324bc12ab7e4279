// Water and steam properties from the saturation table and the phase
// correlations (densities, viscosities, enthalpies) of the K-value model.
#include <algorithm>
#include <cmath>

#include "fluids/KValuePhaseModel.hpp"
#include "input/EosData.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "tanglo/ADCombination.hpp"

namespace kova {

namespace {

// Layout and phase indices are signed; a negative one would wrap to a huge value here, so callers
// must rule it out before indexing.
std::size_t sz(std::int64_t i) { return static_cast<std::size_t>(i); }

// Saturation-table columns.
constexpr int kTsat = 0;
// The saturation columns double as interpolation axes, so both must ascend. The conversions in
// waterDensity take temperature in K and pressure in bar.
constexpr int kPsat = 1;
constexpr int kSteamRho = 2;
constexpr int kWaterRho = 3;
constexpr int kSteamH = 4;
constexpr int kWaterH = 5;

constexpr double kPsiPerBar = 14.5037738;
// Reciprocal of kPsiPerBar; the pair must stay consistent, since the water density converts psat
// to psi for the compressibility and back to bar for the pressure difference.
constexpr double kBarPerPsi = 0.06894757280343135;
constexpr double kSteamHeatCapacity = 34.69768632;  // J/(mol K) above saturation
constexpr double kWaterViscosityInverseT = 0.0019619845866490873;  // 1 / 509.688 (1/R)

// Entry i of a coefficient array; 0 past its end (a short array adds nothing).
double entry(const std::vector<double>& a, std::size_t i) { return i < a.size() ? a[i] : 0.0; }

}  // namespace

// ---- Brackets ----

void KValuePhaseModel::bracketTable(std::span<const double> axis, double x, std::size_t& lo, std::size_t& hi) {
  // Returns the two entries around x, or lo == hi when x lies outside the axis, which callers take
  // as "hold the end value" and so avoid a zero interval width. With the axis {10, 20, 40}, x = 25
  // gives 1 and 2, x = 20 gives 0 and 1, and x = 5 gives 0 and 0. An empty axis also gives 0 and
  // 0, so callers must check sizes before they index.
  const std::size_t n = axis.size();
  if (n == 0 || !(x > axis[0])) {  // at or below the first entry (a NaN too)
    lo = hi = 0;
    return;
  }
  // With the test above, this leaves only x strictly inside the axis for the search, so the index
  // found is at least 1 and subtracting one cannot wrap.
  if (x >= axis[n - 1]) {
    lo = hi = n - 1;
    return;
  }
  // Entries below x: lower_bound's index; the last of them is one less.
  lo = sz(std::lower_bound(axis.begin(), axis.end(), x) - axis.begin()) - 1;
  hi = lo + 1;
}

// ---- Water and steam ----

double KValuePhaseModel::steamTableValue(int column, int axis, double x) const {
  // Linear interpolation of one column against another, held constant beyond both ends of the
  // axis.
  const std::vector<double>& a = m_eos->steamTable[sz(axis)];
  const std::vector<double>& c = m_eos->steamTable[sz(column)];
  // A missing axis or a column shorter than it yields NaN, which spreads into the result instead
  // of reading past the end.
  if (a.empty() || c.size() < a.size()) return std::nan("");
  std::size_t lo = 0, hi = 0;
  bracketTable(a, x, lo, hi);
  if (lo == hi) return c[lo];
  return c[lo] + (c[hi] - c[lo]) * (x - a[lo]) / (a[hi] - a[lo]);
}

// Same interpolation as steamTableValue, written as slope * x + intercept so that the derivatives
// of x are scaled once. Beyond the table ends the result is a plain constant and no longer
// responds to x.
void KValuePhaseModel::steamTableValueAD(int column, int axis, const ADScalar& x, ADScalar& result) const {
  const std::vector<double>& a = m_eos->steamTable[sz(axis)];
  const std::vector<double>& c = m_eos->steamTable[sz(column)];
  if (a.empty() || c.size() < a.size()) {
    result = std::nan("");
    return;
  }
  std::size_t lo = 0, hi = 0;
  bracketTable(a, x.value(), lo, hi);
  if (lo == hi) {
    result = c[lo];
    return;
  }
  const double slope = (c[hi] - c[lo]) / (a[hi] - a[lo]);
  result = slope * x + (c[lo] - slope * a[lo]);
}

namespace {

// Meehan's water compressibility [1/bar] at psat P [psi] and TF [F].
template <class S>
void meehanCompressibility(const S& P, const S& TF, S& cw) {
  // The polynomial works in psi and degrees Fahrenheit and gives 1e-6/psi; the last factor turns
  // that into 1/bar. At P = 14.5 and TF = 68 the polynomial is about 3.32, hence cw is about
  // 4.8e-5 per bar.
  cw = (3.8546 - 1.34e-4 * P + (4.77e-7 * P - 0.01052) * TF + (3.9267e-5 - 8.8e-10 * P) * (TF * TF)) *
       (1e-6 * kPsiPerBar);
}

}  // namespace

// One bracket search serves two columns that share an axis, and each comes back as a value with
// its slope in x. Callers apply the chain rule by hand with these instead of carrying AD scalars
// through the formula.
void KValuePhaseModel::steamTableSlopes(int axis, double x, int column1, SteamPoint& first, int column2,
                                        SteamPoint& second) const {
  const std::vector<double>& a = m_eos->steamTable[sz(axis)];
  std::size_t lo = 0, hi = 0;
  // With an empty axis the indices stay 0, but the lambda returns NaN before it uses them.
  if (!a.empty()) bracketTable(a, x, lo, hi);
  const auto at = [&](int column, SteamPoint& out) {
    const std::vector<double>& c = m_eos->steamTable[sz(column)];
    // Set first so that the NaN and end-of-table exits leave a defined zero slope.
    out.slope = 0.0;
    if (a.empty() || c.size() < a.size()) {
      out.value = std::nan("");
      return;
    }
    if (lo == hi) {
      out.value = c[lo];
      return;
    }
    // The values of steamTableValueAD.
    out.slope = (c[hi] - c[lo]) / (a[hi] - a[lo]);
    out.value = out.slope * x + (c[lo] - out.slope * a[lo]);
  };
  at(column1, first);
  at(column2, second);
}

// Saturated water density at T, corrected for compression from psat(T) to p: (1 + cw (p - psat))
// rho_sat. T acts through psat, cw and rho_sat together, so its slope collects all three.
void KValuePhaseModel::waterDensity(const ADScalar& p, const ADScalar& T, ADScalar& result) {
  // Values first with the slopes in p and T; one merge.
  const double Tv = T.value();
  // Kelvin to Fahrenheit, for example 373.15 K gives 212 F. The factor 1.8 returns in cwT as
  // dTF/dT.
  const double TF = 1.8 * Tv - 459.67;
  SteamPoint saturation{}, liquid{};
  steamTableSlopes(kTsat, Tv, kPsat, saturation, kWaterRho, liquid);
  const double psat = saturation.value, psatT = saturation.slope, rhoSat = liquid.value, rhoSatT = liquid.slope;
  const double P = kPsiPerBar * psat;  // psi
  const double PT = kPsiPerBar * psatT;
  double cw = 0.0;
  meehanCompressibility(P, TF, cw);
  constexpr double kScale = 1e-6 * kPsiPerBar;
  // Partial derivatives of meehanCompressibility by P and TF, written out by hand. A changed
  // coefficient there must be changed here too, or the derivatives no longer match the value.
  const double cwP = (-1.34e-4 + 4.77e-7 * TF - 8.8e-10 * (TF * TF)) * kScale;
  const double cwTF = ((4.77e-7 * P - 0.01052) + 2.0 * (3.9267e-5 - 8.8e-10 * P) * TF) * kScale;
  // Total slope in T: cw changes through psat(T) and directly through TF. Beyond the table ends PT
  // is zero, but the TF part remains.
  const double cwT = cwP * PT + cwTF * 1.8;
  // Pressure above saturation in bar. It is not clamped, so p below psat gives a negative value
  // and, for positive cw, a density below the saturated one.
  const double over = p.value() - P * kBarPerPsi;
  const double factor = 1.0 + cw * over;
  tanglo::ADCombination d;
  d.add(p, cw * rhoSat);
  // Product rule: the first bracket is the slope of factor, where kBarPerPsi * PT is the slope of
  // psat in bar, and the last term is the slope of rho_sat.
  d.add(T, (cwT * over - cw * kBarPerPsi * PT) * rhoSat + factor * rhoSatT);
  d.storeTo(result, factor * rhoSat);
}

// The formula of waterDensity in plain doubles, used for the value form in molarDensity. Both must
// change together to keep giving the same density.
double KValuePhaseModel::waterDensityValue(double p, double T) const {
  const double TF = 1.8 * T - 459.67;
  const double P = kPsiPerBar * steamTableValue(kPsat, kTsat, T);
  const double rhoSat = steamTableValue(kWaterRho, kTsat, T);
  double cw = 0.0;
  meehanCompressibility(P, TF, cw);
  return (1.0 + cw * (p - P * kBarPerPsi)) * rhoSat;
}

void KValuePhaseModel::steamDensity(const ADScalar& p, const ADScalar& T, ADScalar& result) {
  // Tsat(p) rho_sat(p) / T: values first with the slopes in p and T.
  SteamPoint saturation{}, steam{};
  // Looked up by pressure, whereas the water density looks up by temperature. Scaling by Tsat / T
  // makes the density fall as 1/T at fixed pressure: at T = 1.1 Tsat it is rho_sat / 1.1.
  steamTableSlopes(kPsat, p.value(), kTsat, saturation, kSteamRho, steam);
  const double tsat = saturation.value, tsatP = saturation.slope, rhoSat = steam.value, rhoSatP = steam.slope;
  const double byT = 1.0 / T.value();
  const double value = tsat * rhoSat * byT;
  tanglo::ADCombination d;
  d.add(p, (tsatP * rhoSat + tsat * rhoSatP) * byT);
  // The value is proportional to 1/T at fixed p, so its slope in T is -value / T.
  d.add(T, -value * byT);
  d.storeTo(result, value);
}

// Value-only twin of steamDensity, to be kept in step with it.
double KValuePhaseModel::steamDensityValue(double p, double T) const {
  return steamTableValue(kTsat, kPsat, p) * steamTableValue(kSteamRho, kPsat, p) / T;
}

// Saturated steam enthalpy at p plus a constant heat capacity times the superheat; 10 K above
// saturation adds about 347 J/mol. Both table terms depend on p, so the pressure derivative
// includes the shift of Tsat. m_tsat and m_b are overwritten on each call.
void KValuePhaseModel::steamEnthalpy(const ADScalar& p, const ADScalar& T, ADScalar& result) {
  steamTableValueAD(kTsat, kPsat, p, m_tsat);
  steamTableValueAD(kSteamH, kPsat, p, m_b);
  result = m_b + kSteamHeatCapacity * (T - m_tsat);
}

// Taken from the saturation table by temperature alone, so pressure has no effect on it.
void KValuePhaseModel::waterEnthalpy(const ADScalar& T, ADScalar& result) const {
  steamTableValueAD(kWaterH, kTsat, T, result);
}

// Linear in T, about 0.0124 at 373.15 K. computeViscosityAD repeats these coefficients for the
// steam share of the gas, so a change belongs in both places.
void KValuePhaseModel::steamViscosity(const ADScalar& T, ADScalar& result) {
  result = (1.89e-5 * 1.8) * T - 2.87763e-4;
}

void KValuePhaseModel::waterViscosity(const ADScalar& T, ADScalar& result) {
  result = exp(2728.218 * ((1.0 / 1.8) / T - kWaterViscosityInverseT));
}

void KValuePhaseModel::saturationTemperature(const ADScalar& p, ADScalar& result) const {
  steamTableValueAD(kTsat, kPsat, p, result);
}

// The output slots are fixed by position, and kind selects which are written; the others keep
// their previous contents. Slot 6 is filled only for kSaturationTemperature, not for
// kAllProperties, and an unknown kind writes nothing.
void KValuePhaseModel::computeCorrelationProperties(CellRow cell, const CellPropertyLayout& layout,
                                                    std::span<ADScalar, 7> outputs, int kind) {
  const ADScalar& p = cell[sz(layout.PRES)];
  const ADScalar& T = cell[sz(layout.TEMP)];
  ADScalar& steamRho = outputs[0];
  ADScalar& steamMu = outputs[1];
  ADScalar& steamH = outputs[2];
  ADScalar& waterRho = outputs[3];
  ADScalar& waterMu = outputs[4];
  ADScalar& waterH = outputs[5];
  switch (kind) {
    case kAllProperties:
    case kDensitiesAndViscosities:
      steamDensity(p, T, steamRho);
      waterDensity(p, T, waterRho);
      steamViscosity(T, steamMu);
      waterViscosity(T, waterMu);
      if (kind == kAllProperties) {
        steamEnthalpy(p, T, steamH);
        waterEnthalpy(T, waterH);
      }
      break;
    case kEnthalpies:
      steamEnthalpy(p, T, steamH);
      waterEnthalpy(T, waterH);
      break;
    case kSaturationTemperature:
      saturationTemperature(p, outputs[6]);
      break;
    default:
      break;
  }
}

// ---- Densities ----

void KValuePhaseModel::coefficientMolarDensity(CellRow cell, const CellPropertyLayout& layout, int phase,
                                               ADScalar& result) {
  // Adds the molar volumes x_i / rho_i of the components and inverts the sum, each rho_i growing
  // exponentially with pressure. At standard pressure, equal fractions with references 1000 and
  // 500 give 0.5/1 + 0.5/0.5 = 1.5, hence a density of 0.667.
  const ADScalar& p = cell[sz(layout.PRES)];
  const std::vector<double>& reference = correlation(kReferenceMolarDensity);
  const std::vector<double>& compressibility = correlation(kLiquidCompressibility);
  const std::size_t first = sz(layout.XCP + phase * layout.numComponents);
  m_sum = 0.0;
  // Each liquid component needs a nonzero reference density because it is a divisor. The
  // compressibility list may be short: a missing entry reads as 0 and leaves that component
  // independent of pressure.
  for (std::size_t i = 0; i < sz(m_numLiquidComponents); ++i)
    m_sum += cell[first + i] / ((0.001 * entry(reference, i)) * exp(entry(compressibility, i) * (p - m_standardPressure)));
  result = 1.0 / m_sum;
}

void KValuePhaseModel::ratioDensity(CellRow cell, const CellPropertyLayout& layout, int phase,
                                    const std::vector<double>& ratio, const std::vector<double>& expansion,
                                    const std::vector<double>& compressibility, ADScalar& result) {
  const ADScalar& p = cell[sz(layout.PRES)];
  const ADScalar& T = cell[sz(layout.TEMP)];
  const std::vector<double>& mw = m_eos->mw;
  const std::size_t first = sz(layout.XCP + phase * layout.numComponents);
  // Values first: sum = sum_i x_i mw_i / (d_i r_i) with d_i = 1 - e_i (T -
  // T_sc) + c_i (p - p_sc), and its slopes in x_i, T and p; one merge.
  const double pv = p.value(), Tv = T.value();
  double sum = 0.0, sumT = 0.0, sumP = 0.0;
  const std::size_t n = sz(m_numLiquidComponents);
  // The buffer only grows, and is shared with the gas part of computeViscosityAD; each user fills
  // the entries it needs before reading them.
  if (m_componentScratch.size() < n) m_componentScratch.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    // Cleared first, so a component skipped below also stays out of the derivative merge.
    m_componentScratch[i] = 0.0;
    const double r = entry(ratio, i);
    // A missing, tiny or NaN ratio drops the component from the volume sum and keeps a near-zero
    // divisor out of the quotient.
    if (!(r > 1e-6)) continue;
    const double e = entry(expansion, i), c = entry(compressibility, i);
    // Example: e = 0.001, T 50 K above standard, p at standard and r = 0.8 give (1 - 0.05) * 0.8 =
    // 0.76.
    const double d = (1.0 - e * (Tv - m_standardTemperature) + c * (pv - m_standardPressure)) * r;
    const double invD = 1.0 / d;  // one division serves the three quotients
    const double xm = cell[first + i].value() * entry(mw, i);
    sum += xm * invD;
    m_componentScratch[i] = entry(mw, i) * invD;
    // The slope of xm / d is -xm d' / d^2. Here d' is -e r in T and c r in p, which is why sumT
    // adds and sumP subtracts.
    const double w = xm * r * (invD * invD);
    sumT += w * e;
    sumP -= w * c;
  }
  // Needs at least one component with a usable ratio, a nonzero fraction and a nonzero molar
  // weight, otherwise the sum is zero.
  const double invSum = 1.0 / sum;
  const double rho = kReferenceDensity * invSum;
  // From rho = K / sum follows d rho = -(rho / sum) d sum, so this one factor turns each slope of
  // the sum into a slope of the density.
  const double slope = -rho * invSum;
  tanglo::ADCombination combination;
  for (std::size_t i = 0; i < n; ++i)
    if (m_componentScratch[i] != 0.0) combination.add(cell[first + i], slope * m_componentScratch[i]);
  combination.add(T, slope * sumT);
  combination.add(p, slope * sumP);
  combination.storeTo(result, rho);
}

void KValuePhaseModel::gasZFactor(const ADScalar& p, const ADScalar& T, ADScalar& result) {
  const std::vector<double>& Ts = m_auxTables.first;
  const std::vector<double>& Ps = m_auxTables.second;
  const std::vector<std::vector<double>>& Z = m_auxTables.tables;
  // Z holds one row per temperature and one entry per pressure. Only the number of rows is checked
  // here; a row that is too short reads as 0 through entry.
  if (Ts.empty() || Ps.empty() || Z.size() < Ts.size()) {
    result = 1.0;  // no table: ideal gas
    return;
  }
  std::size_t tlo = 0, thi = 0, plo = 0, phi = 0;
  bracketTable(Ts, T.value(), tlo, thi);
  bracketTable(Ps, p.value(), plo, phi);
  // Interpolates one temperature row in pressure. At the pressure ends z is a constant without a
  // derivative in p.
  const auto row = [&](std::size_t r, ADScalar& z) {
    const std::vector<double>& zr = Z[r];
    const double zl = entry(zr, plo), zh = entry(zr, phi);
    if (plo == phi)
      z = zl;
    else
      z = zl + (p - Ps[plo]) * ((zh - zl) / (Ps[phi] - Ps[plo]));
  };
  row(tlo, m_zlo);
  // Outside the temperature range, or with a single row, one row suffices and the division by a
  // zero interval below is avoided.
  if (tlo == thi) {
    result = m_zlo;
    return;
  }
  row(thi, m_zhi);
  // With 0.90 at 300 K and 0.95 at 400 K, T = 325 K gives 0.9125. The derivatives in p come in
  // through m_zlo and m_zhi, those in T through the weight.
  result = m_zlo + (T - Ts[tlo]) * (m_zhi - m_zlo) / (Ts[thi] - Ts[tlo]);
}

void KValuePhaseModel::gasMolarDensity(CellRow cell, const CellPropertyLayout& layout, int phase, bool valueForm,
                                       ADScalar& result) {
  const ADScalar& p = cell[sz(layout.PRES)];
  const ADScalar& T = cell[sz(layout.TEMP)];
  const std::size_t first = sz(layout.XCP + phase * layout.numComponents);
  // m_z, m_sum2, m_rho and m_rhoSteam are member scratch, overwritten by each call, so none of
  // them may be passed in as result.
  gasZFactor(p, T, m_z);
  m_sum2 = 0.0;
  for (std::size_t i = 0; i < sz(m_numGasComponents); ++i) m_sum2 += cell[first + i] * entry(m_eos->shiftVolume, i);
  // Molar volume z R T / p less the mole-weighted volume shifts, then inverted.
  m_rho = 1.0 / (m_z * kGasConstant * T / p - m_sum2);
  const ADScalar& xw = cell[first + sz(m_waterComponent)];
  // The value form has no use for derivatives, so steam is evaluated in plain doubles.
  if (valueForm)
    m_rhoSteam = steamDensityValue(p.value(), T.value());
  else
    steamDensity(p, T, m_rhoSteam);
  // Volumes add: the water fraction takes the steam density, the remainder the Z-factor density.
  // With xw = 0.2, m_rho = 0.04 and m_rhoSteam = 0.05 the volume is 20 + 4 = 24 and the density
  // 0.0417.
  result = 1.0 / ((1.0 - xw) / m_rho + xw / m_rhoSteam);
}

void KValuePhaseModel::molarDensity(CellRow cell, const CellPropertyLayout& layout, int phase, bool valueForm,
                                    ADScalar& result) {
  // The order of the tests sets the priority: reference molar densities, when given, win for oil
  // and water alike over the ratio and table rules below.
  if (!isGas(phase) && !correlation(kReferenceMolarDensity).empty()) {
    coefficientMolarDensity(cell, layout, phase, result);
  } else if (isOil(phase)) {
    ratioDensity(cell, layout, phase, correlation(kOilDensityRatio), correlation(kOilThermalExpansion),
                 correlation(kLiquidCompressibility), result);
  } else if (isWater(phase)) {
    if (valueForm)
      result = waterDensityValue(cell[sz(layout.PRES)].value(), cell[sz(layout.TEMP)].value());
    else if (correlation(kWaterDensityRatio).empty())
      waterDensity(cell[sz(layout.PRES)], cell[sz(layout.TEMP)], result);
    else
      ratioDensity(cell, layout, phase, correlation(kWaterDensityRatio), correlation(kWaterThermalExpansion),
                   correlation(kWaterCompressibility), result);
  } else if (isGas(phase)) {
    gasMolarDensity(cell, layout, phase, valueForm, result);
  }
}

void KValuePhaseModel::computeDensitiesAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                                          std::span<ADScalar>, std::span<const int>) {
  // Needed because molarDensity takes any phase that is not gas into the reference-density rule
  // when such data are given.
  if (!isGas(phase) && !isOil(phase) && !isWater(phase)) return;
  // The density goes straight into the cell row. gasViscosityLBC reads the gas entry from there,
  // so densities must be computed before gas viscosity.
  molarDensity(cell, layout, phase, false, cell[sz(layout.DENSITY + phase)]);
  computeMassDensityAD(cell, layout, phase);
}

double KValuePhaseModel::computeCellDensity(CellValues cell, const CellPropertyLayout& layout, int phase,
                                            double& result) {
  // A value-only copy of the entries the rules read (p, T, the phase's
  // composition), so that the AD rules run without derivatives.
  if (m_valueRow.size() < sz(layout.propertyCount)) m_valueRow.resize(sz(layout.propertyCount));
  // Slots not copied here keep whatever an earlier call or the resize left. A density rule that
  // starts to read another property needs a copy of it here as well.
  m_valueRow[sz(layout.PRES)] = cell[sz(layout.PRES)].value();
  m_valueRow[sz(layout.TEMP)] = cell[sz(layout.TEMP)].value();
  const std::size_t first = sz(layout.XCP + phase * layout.numComponents);
  for (std::size_t i = 0; i < sz(m_numComponents); ++i) m_valueRow[first + i] = cell[first + i].value();
  molarDensity(m_valueRow, layout, phase, true, m_e);
  result = m_e.value();
  return result;
}

// ---- Viscosities ----

void KValuePhaseModel::gasViscosityLBC(CellRow cell, const CellPropertyLayout& layout, ADScalar& result) {
  // Values first with the partial derivatives by T, the gas composition and
  // the gas molar density; one merge at the end.
  const EosData& eos = *m_eos;
  const ADScalar& T = cell[sz(layout.TEMP)];
  const ADScalar& rho = cell[sz(layout.DENSITY + m_phases.gas)];
  const std::size_t first = sz(layout.XCP + m_phases.gas * layout.numComponents);
  const std::size_t n = sz(m_numGasComponents);
  if (m_lbcScratch.size() < 4 * n) {
    // NaN equals nothing, so the temperature test below fails and the freshly zeroed buffer is
    // filled before use.
    m_lbcScratch.assign(4 * n, 0.0);
    m_lbcTemperature = std::nan("");
  }
  double* muStar = m_lbcScratch.data();  // dilute-gas viscosities
  double* muStarT = muStar + n;          // their slopes in T
  double* coefficient = muStarT + n;     // d mu / d x_i
  double* rootMw = coefficient + n;      // sqrt(Mw_i), kept with the dilute-gas viscosities
  const double Tv = T.value();
  // The dilute-gas viscosities (Stiel and Thodos) depend on T alone: kept for
  // the next call at the same temperature (every cell of an isothermal run).
  if (!(Tv == m_lbcTemperature)) {
    // The kept values are keyed on temperature alone. If critical temperatures, factors or molar
    // weights change, m_lbcTemperature must be reset or stale values are used.
    for (std::size_t i = 0; i < n; ++i) {
      const double tc = entry(eos.tc, i), factor = entry(eos.lbcFactor, i);
      const double tr = Tv / tc;
      const double r = 1.0 / factor;
      // Two fits, chosen by reduced temperature, that nearly meet at the switch: before the
      // division by factor, tr = 1.5 gives 4.977e-4 from the first and 4.982e-4 from the second.
      if (tr <= 1.5) {
        const double u = (1.0 / tc) * Tv;
        const double y = std::pow(u, 0.94);
        // The slope reuses the power already computed, since d(u^0.94)/du = 0.94 u^0.94 / u; the
        // trailing 1/tc is du/dT.
        muStar[i] = r * (3.4e-4 * y);
        muStarT[i] = r * (3.4e-4 * (0.94 * y / u)) / tc;
      } else {
        const double u = 4.58 / tc * Tv - 1.67;
        const double y = std::pow(u, 0.625);
        muStar[i] = r * (1.778e-4 * y);
        muStarT[i] = r * (1.778e-4 * (0.625 * y / u)) * (4.58 / tc);
      }
      rootMw[i] = std::sqrt(entry(eos.mw, i));
    }
    m_lbcTemperature = Tv;
  }
  double num = 0.0, den = 0.0, tcm = 0.0, mwm = 0.0, pcm = 0.0, vcm = 0.0, numT = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = cell[first + i].value();
    const double tc = entry(eos.tc, i), mw = entry(eos.mw, i);
    // Herning-Zipperer mixing weights x sqrt(Mw).
    const double sqrtMw = rootMw[i];
    num += (x * sqrtMw) * muStar[i];
    numT += (x * sqrtMw) * muStarT[i];
    den += x * sqrtMw;
    tcm += x * tc;
    mwm += x * mw;
    pcm += x * entry(eos.pc, i);
    vcm += x * entry(eos.vc, i);
  }
  // Reduced density: the mole-weighted critical volume times the molar density read from the cell
  // row.
  const double rhoR = vcm * rho.value();
  const std::array<double, 5>& a = eos.lbcCoefficients;
  const double poly = a[0] + rhoR * (a[1] + rhoR * (a[2] + rhoR * (a[3] + rhoR * a[4])));
  const double polySlope = a[1] + rhoR * (2.0 * a[2] + rhoR * (3.0 * a[3] + rhoR * (4.0 * a[4])));
  // 1 / xi = Mwm^(1/2) Pcm^(2/3) / Tcm^(1/6) = (Pcm^2 sqrt(Mwm^3 / Tcm))^(1/3):
  // one square root and one cube root (far cheaper than pow). Reciprocals of
  // the mixing sums serve the quotients below.
  const double byXi = std::cbrt(pcm * pcm * std::sqrt(mwm * mwm * mwm / tcm));
  const double byDen = 1.0 / den, byTcm = 1.0 / (6.0 * tcm), byMwm = 0.5 / mwm, byPcm = (2.0 / 3.0) / pcm;
  const double dilute = num * byDen;
  // The dense-gas part inverts the relation ((mu - mu_dilute) xi + 1e-4)^(1/4) = poly, hence the
  // fourth power and the subtracted 1e-4.
  const double dense = (poly * poly * poly * poly - 1e-4) * byXi;
  // d dense = 4 P^3 P' d rhoR / xi - dense d ln xi, d rhoR = rho d vcm + vcm d rho.
  const double byRhoR = 4.0 * poly * poly * poly * polySlope * byXi;
  for (std::size_t i = 0; i < n; ++i) {
    const double sqrtMw = rootMw[i];
    // Slope of ln xi in x_i, with exponents 1/6 on Tcm, -1/2 on Mwm and -2/3 on Pcm.
    const double lnXi = entry(eos.tc, i) * byTcm - entry(eos.mw, i) * byMwm - entry(eos.pc, i) * byPcm;
    // Three contributions: the quotient rule on num / den, the reduced density through vcm, and
    // the change of xi.
    coefficient[i] = sqrtMw * (muStar[i] - dilute) * byDen + byRhoR * rho.value() * entry(eos.vc, i) - dense * lnXi;
  }
  tanglo::ADCombination d;
  for (std::size_t i = 0; i < n; ++i) d.add(cell[first + i], coefficient[i]);
  // Partial slope at fixed density, as den does not depend on T. The effect of T through the
  // density arrives with the derivatives that rho itself carries.
  d.add(T, numT * byDen);
  d.add(rho, byRhoR * vcm);
  d.storeTo(result, dilute + dense);
}

void KValuePhaseModel::computeViscosityAD(CellRow cell, const CellPropertyLayout& layout, int phase,
                                          ADScalar& result, int) {
  const ADScalar& T = cell[sz(layout.TEMP)];
  const double Tv = T.value();
  const std::size_t first = sz(layout.XCP + phase * layout.numComponents);
  tanglo::ADCombination d;
  if (isOil(phase) || isWater(phase)) {
    // mu = exp(sum_i x_i ln mu_i(T)): values and the slope in T first. The
    // per-component ln mu_i and their 1/T slopes depend on T alone: kept for
    // the next call at the same temperature (the other liquid phase of the
    // cell, every cell of an isothermal run).
    const std::vector<double>& axis = m_viscosityTables.oilAxis;
    const ViscosityTables::Rows& rows = m_viscosityTables.oilRows;
    const std::size_t n = sz(m_numLiquidComponents);
    // Same scheme as in gasViscosityLBC: a grown buffer gets a NaN temperature to force a refill.
    // Oil and water share these values because both use the oil table.
    if (m_liquidViscosityScratch.size() < 2 * n) {
      m_liquidViscosityScratch.assign(2 * n, 0.0);
      m_liquidViscosityTemperature = std::nan("");
    }
    double* lnMu = m_liquidViscosityScratch.data();  // ln mu_i; 0: left out
    double* rate = lnMu + n;                          // d ln mu_i / d(1/T)
    if (!(Tv == m_liquidViscosityTemperature)) {
      std::size_t lo = 0, hi = 0;
      bracketTable(axis, Tv, lo, hi);
      // Kept with the cache, because later calls at the same temperature skip the search but still
      // need to know whether a T derivative exists.
      m_liquidViscosityInterval = lo != hi;
      for (std::size_t i = 0; i < n; ++i) {
        lnMu[i] = 0.0;
        rate[i] = 0.0;
      }
      if (lo < rows.size() && hi < rows.size()) {
        const double invT = lo != hi ? 1.0 / Tv - 1.0 / axis[hi] : 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          const double high = entry(rows[hi], i);
          const double lnHigh = entry(m_oilLogRows[hi], i);
          // Held at an end row: the rate stays 0 and the viscosity does not vary with T.
          if (lo == hi) {
            if (high > 1e-6) lnMu[i] = lnHigh;
            continue;
          }
          const double low = entry(rows[lo], i);
          if (!(high > 0.0) || !(low > 0.0)) continue;  // no usable value
          // ln mu linear in 1/T between the two rows.
          const double R = (lnHigh - entry(m_oilLogRows[lo], i)) / (1.0 / axis[hi] - 1.0 / axis[lo]);
          const double term = lnHigh + R * invT;
          // exp(term) > 1e-6, with the exponential only where term lies next
          // to ln 1e-6.
          constexpr double kLnLimit = -13.815510557964274;
          if (term > kLnLimit + 1e-9 || (term > kLnLimit - 1e-9 && std::exp(term) > 1e-6)) {
            lnMu[i] = term;
            rate[i] = R;
          }
        }
      }
      m_liquidViscosityTemperature = Tv;
    }
    double sum = 0.0, sumT = 0.0;
    const double byT2 = 1.0 / (Tv * Tv);  // d(1/T)/dT = -1/T^2
    for (std::size_t i = 0; i < n; ++i) {
      // Both must be zero, since a component with viscosity exactly 1 has ln mu = 0 yet still
      // contributes its temperature slope.
      if (lnMu[i] == 0.0 && rate[i] == 0.0) continue;  // left out (adds nothing)
      const double x = cell[first + i].value();
      sum += x * lnMu[i];
      if (m_liquidViscosityInterval) sumT -= x * rate[i] * byT2;
    }
    const double mu = std::exp(sum);
    for (std::size_t i = 0; i < n; ++i)
      if (lnMu[i] != 0.0) d.add(cell[first + i], mu * lnMu[i]);
    if (m_liquidViscosityInterval) d.add(T, mu * sumT);
    d.storeTo(result, mu);
    return;
  }
  if (!isGas(phase)) return;
  if (m_gasViscosityCorrelation) {
    // Linear in Celsius temperature and independent of composition; 373.15 K gives 2.014 * 0.00864
    // = 0.0174.
    result = ((T - 273.15) * 0.0044 + 1.574) * 0.00864;
    return;
  }
  const ADScalar& xw = cell[first + sz(m_waterComponent)];
  // Steam viscosity 1.89e-5 (1.8 T) - 2.87763e-4 and its slope.
  constexpr double kSteamSlope = 1.89e-5 * 1.8;
  const double steam = kSteamSlope * Tv - 2.87763e-4;
  const std::vector<double>& axis = m_viscosityTables.gasAxis;
  const ViscosityTables::Rows& rows = m_viscosityTables.gasRows;
  if (axis.empty()) {
    // Without a gas table the mixture viscosity comes from the critical properties. Steam is added
    // as xw * steam, and m_d enters the merge with weight 1 so its derivatives carry over
    // unchanged.
    gasViscosityLBC(cell, layout, m_d);
    d.add(m_d, 1.0);
    d.add(xw, steam);
    d.add(T, xw.value() * kSteamSlope);
    d.storeTo(result, m_d.value() + xw.value() * steam);
    return;
  }
  std::size_t lo = 0, hi = 0;
  bracketTable(axis, Tv, lo, hi);
  const std::size_t n = sz(m_numGasComponents);
  if (m_componentScratch.size() < n) m_componentScratch.assign(n, 0.0);
  double sum = 0.0, sumT = 0.0;
  const bool rowsGiven = lo < rows.size() && hi < rows.size();
  if (rowsGiven) {
    // Gas rows are interpolated linearly in T, weighted by mole fraction and only then
    // exponentiated, so their entries act as logarithms. The liquid rows hold viscosities
    // themselves and use separate log rows.
    for (std::size_t i = 0; i < n; ++i) {
      const double low = entry(rows[lo], i), high = entry(rows[hi], i);
      const double x = cell[first + i].value();
      if (lo == hi) {
        m_componentScratch[i] = low;
      } else {
        const double slope = (high - low) / (axis[hi] - axis[lo]);
        m_componentScratch[i] = low + (Tv - axis[lo]) * slope;
        sumT += x * slope;
      }
      sum += x * m_componentScratch[i];
    }
  }
  const double e = std::exp(sum);
  if (rowsGiven)
    for (std::size_t i = 0; i < n; ++i) d.add(cell[first + i], e * m_componentScratch[i]);
  d.add(xw, steam);
  // The table part changes by e times the slope of its exponent, the steam part by its own slope
  // weighted with xw.
  d.add(T, e * sumT + xw.value() * kSteamSlope);
  d.storeTo(result, e + xw.value() * steam);
}

// ---- Enthalpies ----

void KValuePhaseModel::computeEnthalpyAD(CellRow cell, const CellPropertyLayout& layout, int phase) {
  const EosData& eos = *m_eos;
  const ADScalar& p = cell[sz(layout.PRES)];
  const ADScalar& T = cell[sz(layout.TEMP)];
  m_T = T;
  m_T2 = T * T;
  m_T3 = m_T2 * T;
  m_T4 = m_T2 * m_T2;
  // A negative phase updates just the temperature powers above. The return must precede the index
  // arithmetic, where a negative phase would address the wrong slot.
  if (phase < 0) return;
  ADScalar& h = cell[sz(layout.ENTHALPY + phase)];
  const std::size_t first = sz(layout.XCP + phase * layout.numComponents);
  h = 0.0;
  if (isOil(phase)) {
    // Constant liquid heat capacity, so the enthalpy is zero at standard temperature and negative
    // below it.
    for (std::size_t i = 0; i < sz(m_numLiquidComponents); ++i)
      h += cell[first + i] * (entry(eos.cpl1, i) * (m_T - m_standardTemperature));
  } else if (isGas(phase)) {
    for (std::size_t i = 0; i < sz(m_numGasComponents); ++i) {
      const double tb = entry(eos.tb, i);
      // Dividing by 2, 3 and 4 integrates the heat capacity polynomial term by term, to go with
      // the powers of T prepared above.
      const double c1 = entry(eos.cpg1, i), c2 = entry(eos.cpg2, i) / 2.0, c3 = entry(eos.cpg3, i) / 3.0,
                   c4 = entry(eos.cpg4, i) / 4.0;
      // Integration constant chosen so that at T = tb the vapour enthalpy equals the liquid
      // heating up to tb plus hvapr: the polynomial at tb is subtracted and cancels there.
      const double constant = entry(eos.cpl1, i) * (tb - m_standardTemperature) + entry(eos.hvapr, i) - c1 * tb -
                              c2 * tb * tb - c3 * tb * tb * tb - c4 * tb * tb * tb * tb;
      m_term = c1 * m_T + c2 * m_T2 + c3 * m_T3 + c4 * m_T4 + constant;
      h += cell[first + i] * m_term;
    }
    // The water fraction brings its enthalpy from the steam table, on top of the component sum.
    steamEnthalpy(p, T, m_c);
    h += cell[first + sz(m_waterComponent)] * m_c;
  } else if (isWater(phase)) {
    // Pure saturated water at T; the composition of the phase is not used.
    waterEnthalpy(T, h);
  }
}

}  // namespace kova
