/*
 * Closed-form formulas stand in for flash results, so expected values can be computed directly
 * from gamma, p and T. Adding a table only stores its gamma point; the lookups then take a table
 * index, a temperature node, a pressure row and a weight, evaluate the formulas at the two nodes
 * of that row and blend linearly. The AD lookups call the plain ones at weights 0 and 1 and
 * rebuild the line between them. A table must therefore be added before any lookup names its
 * index.
 */
#pragma once
// A tie-line tabulation for the gamma-space tests whose tie-lines are affine
// in gamma, p and T (four components, two phases, d = 2), so that
// barycentric and grid interpolation reproduce them exactly; its critical
// pressure is affine as well. Switches make it fail where the real
// tabulation can: a table that cannot be built, a failed band, a tie-line
// whose phases coincide, critical pressures that never close.
#include <cstdint>
#include <span>
#include <vector>

#include "fluids/gamma/GammaTieLineSource.hpp"

namespace kova::test {

class AffineTieLineSource : public GammaTieLineSource {
 public:
  static constexpr int kNc = 4;
  static constexpr int kNp = 2;
  // At 150 bar and 300 K the p and T terms of the formulas vanish.
  static constexpr double kPRef = 150.0;
  static constexpr double kTRef = 300.0;

  AffineTieLineSource(std::vector<double> pressures, std::vector<double> temperatures, double precision)
      : m_pressures(std::move(pressures)), m_temperatures(std::move(temperatures)), m_precision(precision) {}

  // Phase k's mole fraction of component i; each phase sums to 1 for any
  // gamma, p and T (the slopes of a phase sum to 0).
  static double fraction(int k, int i, std::span<const double> gamma, double p, double T) {
    // Nothing is clamped, so a gamma or p far from the reference can give a negative fraction.
    // Example: phase 0, component 0 at gamma (0.05, 0.04), 137 bar and 300 K gives 0.6 + 0.06 +
    // 0.016 - 0.013 = 0.663.
    static const double a[2][4] = {{0.6, 0.2, 0.15, 0.05}, {0.1, 0.2, 0.3, 0.4}};
    static const double b[2][4][2] = {{{1.2, 0.4}, {-0.4, 0.8}, {-0.4, -0.8}, {-0.4, -0.4}},
                                      {{0.8, -0.4}, {0.4, 1.2}, {-0.8, -0.4}, {-0.4, -0.4}}};
    static const double c[2][4] = {{1e-3, -5e-4, -3e-4, -2e-4}, {-5e-4, 2e-4, 2e-4, 1e-4}};
    static const double e[2][4] = {{2e-4, -2e-4, 0.0, 0.0}, {0.0, 0.0, 1e-4, -1e-4}};
    return a[k][i] + b[k][i][0] * gamma[0] + b[k][i][1] * gamma[1] + c[k][i] * (p - kPRef) + e[k][i] * (T - kTRef);
  }
  // A unit step in gamma[j] is the exact derivative because the formula is affine, whatever p and
  // T are: slopeGamma(0, 1, 1) gives 0.8. j must be 0 or 1.
  double slopeGamma(int k, int i, int j) const {
    const double g0[2] = {0.0, 0.0};
    double g1[2] = {0.0, 0.0};
    g1[j] = 1.0;
    return fraction(k, i, g1, kPRef, kTRef) - fraction(k, i, g0, kPRef, kTRef);
  }
  static double criticalPressureAt(std::span<const double> gamma, double T) {
    return 180.0 + 40.0 * gamma[0] - 20.0 * gamma[1] + 0.2 * (T - kTRef);
  }

  const std::vector<double>& pressureGrid() const override { return m_pressures; }
  const std::vector<double>& temperatureGrid() const override { return m_temperatures; }
  double octreePrecision() const override { return m_precision; }
  void setGammaFluidModel(FluidModel* model) override { m_fluid = model; }
  bool addTieLineTable(std::span<const double> gamma, bool withProperties) override {
    // Counted before the refusals, so failed attempts show up in m_addCalls too.
    ++m_addCalls;
    // Property tables are refused even below the limit; lookupProperty needs none, as it works
    // from the stored gamma alone.
    if (withProperties) return false;
    if (tableCount() >= m_tableLimit) return false;
    m_tables.emplace_back(gamma.begin(), gamma.end());
    return true;
  }
  std::int32_t tableCount() const override { return static_cast<std::int32_t>(m_tables.size()); }
  bool interpolateTieLine(double p, std::int32_t t, std::int32_t row, double pWeight, std::int32_t table,
                          std::span<double> out) override {
    // Tested before anything is written, so a failed lookup leaves out untouched.
    if (table == m_failedBandTable) return false;
    (void)p;
    const double T = m_temperatures[static_cast<std::size_t>(t)];
    const double p0 = m_pressures[static_cast<std::size_t>(row)];
    // row must have a node above it, so the last pressure node is not a valid row. On a 100, 150
    // bar grid, row 0 with weight 0.74 stands for 137 bar.
    const double p1 = m_pressures[static_cast<std::size_t>(row) + 1];
    for (int k = 0; k < kNp; ++k)
      for (int i = 0; i < kNc; ++i) {
        // With the switch on, both phases get phase 0's composition, so every K-value is 1.
        const int phase = m_degenerate ? 0 : k;
        const double low = fraction(phase, i, m_tables[static_cast<std::size_t>(table)], p0, T);
        const double high = fraction(phase, i, m_tables[static_cast<std::size_t>(table)], p1, T);
        // Phase 0 fills entries 0 to 3 and phase 1 entries 4 to 7.
        out[static_cast<std::size_t>(i + kNc * k)] = low + pWeight * (high - low);
      }
    return true;
  }
  bool interpolateTieLineAD(const tanglo::ADScalar& p, std::int32_t t, std::int32_t row,
                            const tanglo::ADScalar& pWeight, std::int32_t table, tanglo::ADVector& out) override {
    std::vector<double> low(kNc * kNp), high(kNc * kNp);
    // Only this first call needs checking: the next one uses the same table, so it cannot fail
    // once this has passed.
    if (!interpolateTieLine(p.value(), t, row, 0.0, table, low)) return false;
    interpolateTieLine(p.value(), t, row, 1.0, table, high);
    // The end values are plain numbers, so derivatives come only through pWeight; those of p
    // itself are not read. out must already hold eight entries.
    for (std::size_t j = 0; j < low.size(); ++j) out[j] = low[j] + pWeight * (high[j] - low[j]);
    return true;
  }
  double criticalPressure(std::int32_t table, std::int32_t t) const override {
    // A negative pressure stands for a tie-line that has no critical point.
    if (m_neverCritical) return -1.0;
    return criticalPressureAt(m_tables[static_cast<std::size_t>(table)], m_temperatures[static_cast<std::size_t>(t)]);
  }

  // Property samples: densities and mobilities affine in gamma, p, T and the
  // fraction (nu on the two-phase segment, h on an extension, each place
  // with its own slope), so barycentric interpolation reproduces them.
  static double property(GammaProperty kind, GammaFractionPlace place, int phase, std::span<const double> gamma,
                         double p, double T, double fraction) {
    const double slope = place.twoPhase ? 0.3 : (place.gasSide ? 0.7 : -0.4);
    if (kind == GammaProperty::Density) {
      // Density is constant along the two-phase segment; on the extensions it changes by 2.1 (gas
      // side) or -1.2 (oil side) per unit of fraction.
      const double f = place.twoPhase ? 0.0 : 3.0 * slope * fraction;
      return 50.0 + 10.0 * phase + 0.1 * (p - kPRef) + 20.0 * gamma[0] - 5.0 * gamma[1] + 0.05 * (T - kTRef) + f;
    }
    // Mobility has no T term. Example: phase 1 on the segment at fraction 0.45, gamma (0.05, 0.04)
    // and 137 bar gives 2 * (0.5 + 0.135 - 0.13 + 0.05 - 0.02) = 1.07.
    return (1.0 + phase) * (0.5 + slope * fraction + 0.01 * (p - kPRef) + gamma[0] - 0.5 * gamma[1]);
  }
  bool lookupProperty(GammaProperty kind, GammaFractionPlace place, double p, std::int32_t t, std::int32_t row,
                      double wP, double fraction, std::int32_t table, std::span<double> out) override {
    if (table == m_failedBandTable) return false;
    const double T = m_temperatures[static_cast<std::size_t>(t)];
    const double p0 = m_pressures[static_cast<std::size_t>(row)];
    const double p1 = m_pressures[static_cast<std::size_t>(row) + 1];
    (void)p;
    for (int j = 0; j < kNp; ++j) {
      const double low = property(kind, place, j, m_tables[static_cast<std::size_t>(table)], p0, T, fraction);
      const double high = property(kind, place, j, m_tables[static_cast<std::size_t>(table)], p1, T, fraction);
      out[static_cast<std::size_t>(j)] = low + wP * (high - low);
    }
    return true;
  }
  bool lookupPropertyAD(GammaProperty kind, GammaFractionPlace place, const tanglo::ADScalar& p, std::int32_t t,
                        std::int32_t row, const tanglo::ADScalar& wP, const tanglo::ADScalar& fraction,
                        std::int32_t table, std::span<tanglo::ADScalar> out) override {
    // Three corners fix the plane in fraction and wP: the origin and a unit step along each. This
    // is exact only while property() has no term multiplying pressure by fraction; adding one
    // would call for a fourth corner.
    double f0[kNp], f1[kNp], w1[kNp];
    if (!lookupProperty(kind, place, p.value(), t, row, 0.0, 0.0, table, f0)) return false;
    lookupProperty(kind, place, p.value(), t, row, 0.0, 1.0, table, f1);
    lookupProperty(kind, place, p.value(), t, row, 1.0, 0.0, table, w1);
    for (int j = 0; j < kNp; ++j)
      out[static_cast<std::size_t>(j)] = f0[j] + fraction * (f1[j] - f0[j]) + wP * (w1[j] - f0[j]);
    return true;
  }

  FluidModel* m_fluid = nullptr;
  int m_addCalls = 0;
  // Number of tables that can be added before addTieLineTable refuses; with 3, the fourth attempt
  // fails and the first three stay usable.
  std::int32_t m_tableLimit = 1 << 30;
  // Index of the table whose lookups fail; -1 matches no table.
  std::int32_t m_failedBandTable = -1;
  bool m_degenerate = false;
  bool m_neverCritical = false;

 private:
  std::vector<double> m_pressures;
  std::vector<double> m_temperatures;
  double m_precision;
  // The gamma point of each table; its position here is the table index the lookups take.
  std::vector<std::vector<double>> m_tables;
};

}  // namespace kova::test
