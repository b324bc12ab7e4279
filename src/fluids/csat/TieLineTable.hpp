#pragma once
// Tie-lines (two phases) or tie-simplexes (three phases) of one overall
// composition over the (pressure, temperature) grid of a CSAT tabulation.
//
// A tie-line is np x nc doubles, phase-major; x denotes the oil block and y
// the gas block. At every temperature node the table may hold a critical
// pressure Pc(t), above which the tie-line has shrunk to a point: the
// near-critical tie-line then replaces the grid tie-line of the critical row
// rc(t), and a refined band of L levels lies just below Pc, level k at
// Pc - SHIFT_P f(k) (level 0 is the near-critical tie-line itself). Property
// samples along each tie-line are kept only when asked for.
//
// Tables made for tie-simplexes (np = 3, key stride > 0) carry per grid
// node a phase-fraction grid (NuBounds), whether it is defined yet, and a
// map from sample key i + keyStride j to the phase status found there.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace kova {

// Phase-fraction grid of one tie-simplex node: outer coordinate nu2 (the
// fraction of vertex 2), inner coordinate nu1 (of vertex 1) per outer
// sample. A value type.
struct NuBounds {
  double outerStep = 0.0;
  double outerStart = 0.0;
  double outerEnd = 0.0;
  std::vector<double> innerStep;
  std::vector<double> innerStart;
  std::vector<double> innerEnd;
  std::vector<bool> degenerate;  // nu1 range at outer sample i shorter than 1e-15
};

using IntMap = std::map<std::int32_t, std::int32_t>;

class TieLineTable {
 public:
  // M phase-fraction samples per tie-line, L refined band levels; the
  // property arrays only withProperties; the three-phase extension only when
  // keyStride > 0 and np = 3 (keyStride is -1 otherwise).
  TieLineTable(std::int32_t np, std::int32_t nc, std::int32_t nPressures, std::int32_t nTemperatures,
               std::int32_t samples, std::int32_t levels, std::int32_t keyStride, bool withProperties);

  // Tie-line at grid node (row, t); refined band level k at t.
  std::span<double> composition(std::int32_t row, std::int32_t t);
  std::span<const double> composition(std::int32_t row, std::int32_t t) const;
  std::span<double> refinedComposition(std::int32_t level, std::int32_t t);
  std::span<const double> refinedComposition(std::int32_t level, std::int32_t t) const;
  // Property samples (withProperties only): sample m of node (row, t) holds
  // np densities and np mobilities; M samples of the gas fraction per node.
  std::span<double> density(std::int32_t row, std::int32_t t, std::int32_t m);
  std::span<double> mobility(std::int32_t row, std::int32_t t, std::int32_t m);
  std::span<double> samples(std::int32_t row, std::int32_t t);
  std::span<double> refinedDensity(std::int32_t level, std::int32_t t, std::int32_t m);
  std::span<double> refinedMobility(std::int32_t level, std::int32_t t, std::int32_t m);
  std::span<double> refinedSamples(std::int32_t level, std::int32_t t);

  // Three-phase extension of node (row, t).
  bool hasThreePhaseExtension() const { return !m_nuBounds.empty(); }
  NuBounds& nuBounds(std::int32_t row, std::int32_t t) { return m_nuBounds[node(row, t)]; }
  bool boundsDefined(std::int32_t row, std::int32_t t) const { return m_boundsDefined[node(row, t)]; }
  void setBoundsDefined(std::int32_t row, std::int32_t t, bool defined) { m_boundsDefined[node(row, t)] = defined; }
  IntMap& statusMap(std::int32_t row, std::int32_t t) { return m_statusMaps[node(row, t)]; }

  std::int32_t np() const { return m_np; }
  std::int32_t nc() const { return m_nc; }
  std::int32_t nPressures() const { return m_nPressures; }
  std::int32_t nTemperatures() const { return m_nTemperatures; }
  std::int32_t sampleCount() const { return m_samples; }
  std::int32_t levelCount() const { return m_levels; }
  std::int32_t keyStride() const { return m_keyStride; }
  bool withProperties() const { return m_withProperties; }

  // Per temperature node: Pc (<= 0: no critical point in the pressure
  // range), the critical row rc and the band row rb (the pressure cell of
  // Pc - SHIFT_P); -1 when there is none.
  std::vector<double> criticalPressure;
  std::vector<std::int32_t> criticalRow;
  std::vector<std::int32_t> bandRow;
  // Set when building the band levels of t failed.
  std::vector<bool> refinedFailed;

 private:
  std::size_t node(std::int32_t row, std::int32_t t) const;
  std::size_t level(std::int32_t k, std::int32_t t) const;

  std::int32_t m_np, m_nc, m_nPressures, m_nTemperatures, m_samples, m_levels, m_keyStride;
  bool m_withProperties;
  std::int32_t m_width;  // np x nc
  std::vector<double> m_compositions;
  std::vector<double> m_refined;
  std::vector<double> m_densities, m_refinedDensities;
  std::vector<double> m_mobilities, m_refinedMobilities;
  std::vector<double> m_samplesAt, m_refinedSamplesAt;
  std::vector<NuBounds> m_nuBounds;
  std::vector<bool> m_boundsDefined;
  std::vector<IntMap> m_statusMaps;
};

// Squared distance between the gas and oil blocks of a tie-line.
double tieLineLength2(std::span<const double> tieLine, std::int32_t nc, std::int32_t gasPhase, std::int32_t oilPhase);

// Gas fraction nu of z on the tie-line's line (chosen by the component with
// the largest |y - x|, the first on ties): fractions[gas] = nu,
// fractions[oil] = 1 - nu; distance2 = squared distance of z from the line.
// A tie-line whose ends coincide gives false (no projection; the caller
// treats the table as not matching).
bool projectOnTieLine(std::span<const double> z, std::span<const double> tieLine, std::int32_t gasPhase,
                      std::int32_t oilPhase, std::span<double> fractions, double& distance2);

// Gas fractions at which the first component's mole fraction on each
// extension reaches zero, pulled 1e-8 inward: nuMin < 0 on the oil side,
// nuMax > 1 on the gas side. A near-critical tie-line (some |K - 1| <
// 1e-8) or one without two distinct phases gives false.
bool tieLineNuLimits(std::span<const double> tieLine, std::int32_t nc, std::int32_t gasPhase, std::int32_t oilPhase,
                     double& nuMin, double& nuMax);

// The 4S gas-fraction samples of a tie-line: S from nuMin to 0, 2S from 0 to
// 1, S from 1 to nuMax. S >= 2.
void fillNuSamples(std::int32_t S, double nuMax, double nuMin, std::span<double> samples);

// Band fractions f(k), k = 0 .. L-1: f(L - i) = 1 - ln(i)/ln(L); f(0) = 0,
// f(L-1) = 1. L >= 2.
std::vector<double> bandFractions(std::int32_t L);

}  // namespace kova
