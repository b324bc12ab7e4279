/*
 * Reads phase properties from a tie-line table by interpolating first along the tie-line and then
 * in pressure. lookupTieLineProperty picks one or two tabulated entries around the pressure,
 * entryValue evaluates each of them at the fraction, and the two results are blended with a
 * pressure weight. Intervals and regions are chosen on plain values while the weights keep the
 * scalar type, so derivatives pass through the same code.
 */
#include "fluids/gamma/GammaPropertyLookup.hpp"

#include <algorithm>
#include <cmath>

#include "common/Logger.hpp"
#include "fluids/csat/TieLineTable.hpp"

namespace kova {

namespace {

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

double valueOf(double x) { return x; }
double valueOf(const tanglo::ADScalar& x) { return x.value(); }

// One tabulated tie-line: a grid row, or a band level (level 0 is the
// critical row).
struct Entry {
  bool refined = false;
  std::int32_t index = 0;
};

// Level 0 has no refined storage of its own and is read from the grid's critical row; refined
// indices therefore start at 1.
Entry levelEntry(const TieLineTable& table, std::int32_t t, std::int32_t k) {
  if (k == 0) return {false, table.criticalRow[sz(t)]};
  return {true, k};
}

std::span<double> samplesOf(TieLineTable& table, Entry e, std::int32_t t) {
  return e.refined ? table.refinedSamples(e.index, t) : table.samples(e.index, t);
}

std::span<double> valuesOf(TieLineTable& table, GammaProperty property, Entry e, std::int32_t t, std::int32_t m) {
  if (property == GammaProperty::Density)
    return e.refined ? table.refinedDensity(e.index, t, m) : table.density(e.index, t, m);
  return e.refined ? table.refinedMobility(e.index, t, m) : table.mobility(e.index, t, m);
}

// Value of one entry for every phase into out.
template <class S>
void entryValue(const GammaPropertyGrid& grid, TieLineTable& table, GammaProperty property, GammaFractionPlace place,
                Entry e, std::int32_t t, const S& fraction, std::span<S> out) {
  const std::int32_t np = table.np();
  const std::int32_t n = grid.samples;
  const std::span<const double> s = samplesOf(table, e, t);
  // Density does not vary along the two-phase segment, so sample n, the first one of that segment,
  // serves any fraction.
  if (place.twoPhase && property == GammaProperty::Density) {
    const std::span<const double> d = valuesOf(table, property, e, t, n);
    for (std::int32_t j = 0; j < np; ++j) out[sz(j)] = d[sz(j)];
    return;
  }
  std::int32_t first = 0, intervals = 0;
  S x = fraction;
  if (place.twoPhase) {
    // The 2n two-phase samples follow the n oil-side ones: with n = 4 they are samples 4 to 11,
    // which make 7 intervals.
    first = n;
    intervals = 2 * n - 1;
  } else {
    first = place.gasSide ? 3 * n : 0;
    intervals = n - 1;
    // The position runs upwards in gas fraction on both sides: on the oil side 0 is the lower
    // limit and 1 is fraction 0. With a lower limit of -0.5, position 0.4 gives x = -0.5 + 0.4 *
    // 0.5 = -0.3.
    const double lo = place.gasSide ? 1.0 : s[0];
    const double hi = place.gasSide ? s[sz(4 * n - 1)] : 0.0;
    x = lo + fraction * (hi - lo);
  }
  const std::int32_t k = first + sampleInterval(valueOf(x), s[sz(first)], s[sz(first + 1)],
                                                s[sz(first + intervals)], intervals);
  const S a = (x - s[sz(k)]) / (s[sz(k + 1)] - s[sz(k)]);
  const std::span<const double> v0 = valuesOf(table, property, e, t, k);
  const std::span<const double> v1 = valuesOf(table, property, e, t, k + 1);
  for (std::int32_t j = 0; j < np; ++j) out[sz(j)] = v0[sz(j)] + a * (v1[sz(j)] - v0[sz(j)]);
}

}  // namespace

// For samples 0, 0.25 .. 1 (n = 4), x = 0.6 gives floor(2.4) = 2, and x = 1 gives 4, which is cut
// to 3 so that sample k + 1 still exists. A value outside the run is logged but still gets an end
// interval, and the min and max let the run descend too.
std::int32_t sampleInterval(double x, double s0, double s1, double last, std::int32_t n) {
  if (n <= 1) return 0;
  if (!(x >= std::min(s0, last) && x <= std::max(s0, last)))
    Logger::instance().channel(3) << "Regular search failure " << "X = " << x << " X_min = " << s0
                                  << " X_max = " << last << "\n";
  const double k = std::floor((x - s0) / (s1 - s0));
  // Written negated so that NaN also ends in interval 0 instead of reaching the integer cast.
  if (!(k > 0.0)) return 0;
  return k >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::int32_t>(k);
}

template <class S>
bool lookupTieLineProperty(const GammaPropertyGrid& grid, TieLineTable& table, GammaProperty property,
                           GammaFractionPlace place, const S& p, std::int32_t t, std::int32_t row, const S& wP,
                           const S& fraction, std::span<S> out) {
  const std::int32_t np = table.np();
  // The scratch arrays below hold two phases, so more are refused here.
  if (np > 2 || !table.withProperties()) return false;
  const double pc = table.criticalPressure[sz(t)];
  const double pv = valueOf(p);
  const double w = grid.bandWidth;
  const std::int32_t L = grid.levels;
  const auto levelPressure = [&](std::int32_t k) { return pc - w * grid.bandFractions[sz(k)]; };
  Entry e1{false, row}, e2{false, row + 1};
  S weight = wP;
  bool single = false;
  if (pc > 0.0 && pv >= pc) {
    e1 = {false, table.criticalRow[sz(t)]};
    single = true;
  } else if (pc > 0.0 && pv >= pc - w) {
    if (table.refinedFailed[sz(t)]) return false;
    // Looks for the first level lying below p. With pc = 200, w = 10 and fractions 0, 0.5, 1 the
    // levels sit at 200, 195 and 190; p = 193 gives g = 2 and weight (193 - 195) / (190 - 195) =
    // 0.4 from level 1 towards level 2.
    std::int32_t g = -1;
    for (std::int32_t k = 1; k < L; ++k)
      if (pv > levelPressure(k)) {
        g = k;
        break;
      }
    // No level lies below p, for example at the exact bottom of the band or with a single level,
    // so the last level answers alone.
    if (g < 0) {
      e1 = levelEntry(table, t, L - 1);
      single = true;
    } else {
      e1 = levelEntry(table, t, g - 1);
      e2 = levelEntry(table, t, g);
      weight = (p - levelPressure(g - 1)) / (levelPressure(g) - levelPressure(g - 1));
    }
  } else if (pc > 0.0 && row == table.bandRow[sz(t)]) {
    // The next grid row is replaced by the bottom of the band. For a row at 180, pc = 200, w = 10
    // and p = 187 the weight is (187 - 180) / (190 - 180) = 0.7.
    e1 = {false, row};
    e2 = L == 1 ? Entry{false, table.criticalRow[sz(t)]} : levelEntry(table, t, L - 1);
    weight = (p - grid.pressures[sz(row)]) / (pc - w - grid.pressures[sz(row)]);
  }
  // Scratch per call: np is 2, the arrays live on the stack.
  S low[2], high[2];
  entryValue<S>(grid, table, property, place, e1, t, fraction, std::span<S>(low, sz(np)));
  if (single) {
    for (std::int32_t j = 0; j < np; ++j) out[sz(j)] = low[j];
    return true;
  }
  entryValue<S>(grid, table, property, place, e2, t, fraction, std::span<S>(high, sz(np)));
  for (std::int32_t j = 0; j < np; ++j) out[sz(j)] = low[j] + weight * (high[j] - low[j]);
  return true;
}

// The template body lives in this source file, so both scalar types must be instantiated here for
// other files to link.
template bool lookupTieLineProperty<double>(const GammaPropertyGrid&, TieLineTable&, GammaProperty,
                                            GammaFractionPlace, const double&, std::int32_t, std::int32_t,
                                            const double&, const double&, std::span<double>);
template bool lookupTieLineProperty<tanglo::ADScalar>(const GammaPropertyGrid&, TieLineTable&, GammaProperty,
                                                      GammaFractionPlace, const tanglo::ADScalar&, std::int32_t,
                                                      std::int32_t, const tanglo::ADScalar&,
                                                      const tanglo::ADScalar&, std::span<tanglo::ADScalar>);

}  // namespace kova
