#pragma once
// Fluids with known tie-lines for the tabulation tests: K-values analytic in
// p and T, vanishing at a chosen critical pressure Pc(T) = pc0 + slope (T -
// T0): K_i = exp(a_i max(0, 1 - p/Pc(T))) (smooth shrinking), or
// K_i = exp(0.1 a_i) below Pc and 1 above (abrupt collapse). Gas is phase 0
// with fugacity coefficient 1, oil phase 1 with K_i. The tie-line of z
// follows from the Rachford-Rice equation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "fluids/flash/FugacityModel.hpp"
#include "input/FluidData.hpp"

namespace kova::test {

class AnalyticKFluid : public FugacityModel {
 public:
  AnalyticKFluid(std::vector<double> a, double pc0, double slope, double T0, bool abrupt = false)
      : m_a(std::move(a)), m_pc0(pc0), m_slope(slope), m_T0(T0), m_abrupt(abrupt) {}

  double criticalPressure(double T) const { return m_pc0 + m_slope * (T - m_T0); }
  double kValue(std::size_t i, double p, double T) const {
    const double pc = criticalPressure(T);
    const double s = m_abrupt ? (p < pc ? 0.1 : 0.0) : std::max(0.0, 1.0 - p / pc);
    return std::exp(m_a[i] * s);
  }
  std::size_t nc() const { return m_a.size(); }
  // Every fugacity evaluation fails while set.
  bool fail = false;

  void setConditions(double p, double T) override {
    m_p = p;
    m_T = T;
  }
  int fugacities(std::span<const tanglo::ADScalar> x, const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                 int phase, std::span<tanglo::ADScalar> f, std::span<const int>) override {
    if (fail) return -1;
    for (std::size_t i = 0; i < m_a.size(); ++i) {
      const double phi = phase == 1 ? kValue(i, p.value(), T.value()) : 1.0;
      f[i] = x[i] * (phi * p.value());
    }
    return 0;
  }

  // The tie-line (gas block 0, oil block 1) of z at p, T; false when z does
  // not split (every K equal to 1).
  bool tieLine(std::span<const double> z, double p, double T, std::vector<double>& out, double& nu) const {
    const std::size_t nc = m_a.size();
    std::vector<double> K(nc);
    double kMin = 1e300, kMax = 0.0;
    for (std::size_t i = 0; i < nc; ++i) {
      K[i] = kValue(i, p, T);
      kMin = std::min(kMin, K[i]);
      kMax = std::max(kMax, K[i]);
    }
    if (!(kMax > 1.0 && kMin < 1.0)) return false;
    auto rr = [&](double v) {
      double s = 0.0;
      for (std::size_t i = 0; i < nc; ++i) s += z[i] * (K[i] - 1.0) / (1.0 + v * (K[i] - 1.0));
      return s;
    };
    double lo = 1.0 / (1.0 - kMax) + 1e-14, hi = 1.0 / (1.0 - kMin) - 1e-14;
    for (int it = 0; it < 200; ++it) {
      const double mid = 0.5 * (lo + hi);
      (rr(mid) > 0.0 ? lo : hi) = mid;
    }
    nu = 0.5 * (lo + hi);
    out.assign(2 * nc, 0.0);
    for (std::size_t i = 0; i < nc; ++i) {
      const double x = z[i] / (1.0 + nu * (K[i] - 1.0));
      out[nc + i] = x;
      out[i] = K[i] * x;
    }
    return true;
  }

 private:
  std::vector<double> m_a;
  double m_pc0, m_slope, m_T0;
  bool m_abrupt;
  double m_p = 0.0, m_T = 0.0;
};

// A composition as the flash normalises it: (z_i + shift)/(1 + nc shift).
inline std::vector<double> normalised(std::vector<double> z, double shift = 1e-6) {
  const double scale = 1.0 / (1.0 + static_cast<double>(z.size()) * shift);
  for (double& v : z) v = (v + shift) * scale;
  return z;
}

// CSAT settings of a two-phase run.
inline CsatSettings twoPhaseSettings(int nc, int nPressures, double pMin, double pMax, int nTemperatures,
                                     double tMin, double tMax) {
  CsatSettings s;
  s.np = 2;
  s.nc = nc;
  s.nPressures = nPressures;
  s.pMin = pMin;
  s.pMax = pMax;
  s.nTemperatures = nTemperatures;
  s.tMin = tMin;
  s.tMax = tMax;
  s.tolDist = 0.02;
  s.tolCheck = 0.02;
  s.flashTolMult = 1.0;
  s.shiftP = 20.0;
  s.nRefine = 10;
  s.nSamples = 2;
  s.octreePrecision = 0.1;
  return s;
}

}  // namespace kova::test
