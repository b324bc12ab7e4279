// K-value table generation: the three-phase equilibrium of one composition
// over the whole (p, T) grid, turned into gas-liquid and liquid-liquid
// K-value tables and written in deck syntax (KVTABLIM, GASLIQKV, LIQLIQKV)
// for a later run of the K-value fluid. Nodes where no three-phase split is
// found fall back to a gas-oil flash; their K-values are then smoothed in
// 1/T against the two lower temperatures.
#include <algorithm>
#include <cmath>
#include <fstream>

#include "common/Logger.hpp"
#include "fluids/csat/TieSimplexBuilder.hpp"

namespace kova {

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Tolerances of the three-phase flashes of the generation.
constexpr double kGenerationSsTolerance = 1e-6;
constexpr double kGenerationNewtonTolerance = 0.001;
// Smallest magnitude a K-value takes in the logarithms and the tables.
constexpr double kSmallestK = 1e-20;
// Growth of the ln K slope in 1/T beyond which it is limited, and the
// relative jump beyond which a sign change of the slope is replaced.
constexpr double kSlopeGrowth = 1.5;
constexpr double kSignChangeJump = 0.4;

double floored(double v) { return std::fabs(v) < kSmallestK ? kSmallestK : v; }

}  // namespace

double TieSimplexBuilder::logKSlope(double a, double b, double Ta, double Tb) {
  return (std::log(floored(b)) - std::log(floored(a))) / (1.0 / Tb - 1.0 / Ta);
}

double TieSimplexBuilder::extrapolateLogK(double a, double b, double Ta, double Tb, double Tc) {
  return std::exp(std::log(a) + (std::log(b) - std::log(a)) / (1.0 / Tb - 1.0 / Ta) * (1.0 / Tc - 1.0 / Ta));
}

double TieSimplexBuilder::extendLogK(double b, double Tb, double Tc, double s) {
  return std::exp(std::log(floored(b)) + s * (1.0 / Tc - 1.0 / Tb));
}

void TieSimplexBuilder::smoothFallbackNodes(GeneratedKValues& k, std::span<const double> temperatures) {
  const int nT = static_cast<int>(temperatures.size());
  if (nT < 3 || k.gasLiquid.empty()) return;
  const int nP = static_cast<int>(k.gasLiquid[0].size());
  const int nc = nP > 0 ? static_cast<int>(k.gasLiquid[0][0].size()) : 0;
  for (int i = 0; i < nc; ++i)
    for (int ip = 0; ip < nP; ++ip)
      for (int it = 2; it < nT; ++it) {
        if (!k.fallback[sz(it)][sz(ip)]) continue;
        for (GeneratedKValues::Table* table : {&k.gasLiquid, &k.liquidLiquid}) {
          GeneratedKValues::Table& K = *table;
          const double a = K[sz(it - 2)][sz(ip)][sz(i)];
          const double b = K[sz(it - 1)][sz(ip)][sz(i)];
          double& c = K[sz(it)][sz(ip)][sz(i)];
          const double Ta = temperatures[sz(it - 2)], Tb = temperatures[sz(it - 1)], Tc = temperatures[sz(it)];
          const double s1 = logKSlope(a, b, Ta, Tb);
          const double s2 = logKSlope(b, c, Tb, Tc);
          if (s1 * s2 < 0.0) {
            if (std::fabs(c - b) / b > kSignChangeJump) c = extrapolateLogK(a, b, Ta, Tb, Tc);
          } else if (std::fabs(s2) > kSlopeGrowth * std::fabs(s1)) {
            c = extendLogK(b, Tb, Tc, kSlopeGrowth * s1);
          }
        }
        double& ll = k.liquidLiquid[sz(it)][sz(ip)][sz(i)];
        if (ll < kSmallestK) ll = kSmallestK;
        double& gl = k.gasLiquid[sz(it)][sz(ip)][sz(i)];
        if (gl < kSmallestK) gl = kSmallestK;
      }
}

bool TieSimplexBuilder::writeKValueFile(const std::string& path, std::span<const double> pressures,
                                        std::span<const double> temperatures, const GeneratedKValues& k) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  if (!out) return false;
  const int nP = static_cast<int>(pressures.size());
  const int nT = static_cast<int>(temperatures.size());
  const int nc = nP > 0 && nT > 0 ? static_cast<int>(k.gasLiquid[0][0].size()) : 0;
  out << "KVTABLIM \n";
  out << nP << "\t" << nT << "\t" << pressures[0] << "\t" << pressures[sz(nP - 1)] << "\t" << temperatures[0]
      << "\t" << temperatures[sz(nT - 1)] << "\n";
  auto section = [&](const GeneratedKValues::Table& K, const char* label) {
    for (int i = 0; i < nc; ++i) {
      out << label << i << "\n";
      for (int it = 0; it < nT; ++it) {
        for (int ip = 0; ip < nP; ++ip) out << K[sz(it)][sz(ip)][sz(i)] << "\t";
        out << "\n";
      }
    }
  };
  out << "/" << "\nGASLIQKV\n";
  section(k.gasLiquid, "# Comp #\t");
  out << "/" << "\nLIQLIQKV\n";
  section(k.liquidLiquid, "#Comp #\t");
  out << "/";
  out.close();
  return !out.fail();
}

bool TieSimplexBuilder::generateKValueTables(const tanglo::ADScalar* z, const std::string& path) {
  std::vector<double> values(sz(m_nc));
  for (int i = 0; i < m_nc; ++i) values[sz(i)] = z[i].value();
  return generateKValueTables(std::span<const double>(values), path);
}

bool TieSimplexBuilder::generateKValueTables(std::span<const double> z, const std::string& path) {
  Logger& log = Logger::instance();
  const int nc = m_nc, nP = m_numPressures, nT = m_numTemperatures;
  const int G = m_gas, O = m_oil, W = m_water;
  std::copy(z.begin(), z.begin() + nc, m_z.begin());
  log.channel(0) << "Generating K-values ..\n";
  log.channel(0) << "Kvalue file is KvalsGenerated.dat\n ";
  for (int i = 0; i < nc; ++i) log.channel(0) << "zc = " << m_z[sz(i)] << "\t";
  log.channel(0) << "\n";
  if (nP < 1 || nT < 1 || m_np != 3 || G < 0 || O < 0 || W < 0) return false;

  // Tie-simplex of every node, [ip][it].
  std::vector<std::vector<std::vector<double>>> simplex(
      sz(nP), std::vector<std::vector<double>>(sz(nT), std::vector<double>(sz(m_np * nc), 0.0)));
  GeneratedKValues& k = m_generated;
  k.fallback.assign(sz(nT), std::vector<bool>(sz(nP), false));
  k.gasLiquid.assign(sz(nT), std::vector<std::vector<double>>(sz(nP), std::vector<double>(sz(nc), 0.0)));
  k.liquidLiquid = k.gasLiquid;
  const int phaseOrder[2] = {O, G};

  // The gas-oil fallback of node (ip, it): K from the gas and oil blocks of
  // the tie-simplex `from`, a two-phase flash at (P[ip], T[it]), the water
  // block zeroed. False when the flash fails.
  auto fallback = [&](int ip, int it, const std::vector<double>& from, double ssTolerance, double newtonTolerance) {
    k.fallback[sz(it)][sz(ip)] = true;
    for (int i = 0; i < nc; ++i) m_K[sz(i)] = from[sz(i + nc * G)] / from[sz(i + nc * O)];
    const bool ok = twoPhaseFlashOf(m_pressures[sz(ip)], m_temperatures[sz(it)], m_z.data(), phaseOrder[0],
                                    phaseOrder[1], ssTolerance, newtonTolerance);
    std::fill_n(m_x.begin() + nc * W, nc, 0.0);
    return ok;
  };

  // First pressure row.
  int lastGood = -1;
  for (int it = 0; it < nT; ++it) {
    const bool split = initialSplit(0, it, m_z);
    if (!split && it == 0) {
      log.channel(0) << "CSAT: Problems in initial K-values computations\n";
      return false;
    }
    if (it > 0) simplexKValues(simplex[0][0].data(), nc, m_np, m_order.data(), m_K);
    if (threePhaseFlash(m_pressures[0], m_temperatures[sz(it)], kGenerationSsTolerance,
                        kGenerationNewtonTolerance)) {
      simplex[0][sz(it)] = m_x;
      lastGood = it;
      continue;
    }
    if (lastGood < 0) {
      // No three-phase split at the first node: nothing to take the gas-oil
      // K-values from.
      log.channel(0) << "CSAT: Problems in initial K-values computations\n";
      return false;
    }
    if (fallback(0, it, simplex[0][sz(lastGood)], 1e-6, 0.001)) {
      simplex[0][sz(it)] = m_x;
    } else {
      log.channel(0) << "Two-Phase Flash fail 1 in K-value computations\n";
      simplex[0][sz(it)] = simplex[0][sz(lastGood)];
    }
  }
  // Higher pressures.
  for (int it = 0; it < nT; ++it) {
    simplexKValues(simplex[0][sz(it)].data(), nc, m_np, m_order.data(), m_K);
    for (int ip = 1; ip < nP; ++ip) {
      if (k.fallback[sz(it)][sz(ip - 1)])
        simplexKValues(simplex[sz(ip - 1)][0].data(), nc, m_np, m_order.data(), m_K);
      if (threePhaseFlash(m_pressures[sz(ip)], m_temperatures[sz(it)], kGenerationSsTolerance,
                          kGenerationNewtonTolerance)) {
        simplex[sz(ip)][sz(it)] = m_x;
        continue;
      }
      // The fallback flashes at this node's own pressure.
      if (fallback(ip, it, simplex[0][sz(it)], m_ssTolerance, m_newtonTolerance)) {
        simplex[sz(ip)][sz(it)] = m_x;
      } else {
        log.channel(0) << "Two-Phase Flash fail 2 in K-value computations\n";
        simplex[sz(ip)][sz(it)] = simplex[sz(ip - 1)][sz(it)];
      }
    }
  }
  // K-values of every node; the last component pairs with water.
  for (int it = 0; it < nT; ++it)
    for (int ip = 0; ip < nP; ++ip) {
      const std::vector<double>& x = simplex[sz(ip)][sz(it)];
      for (int i = 0; i < nc; ++i) {
        const double xg = x[sz(i + nc * G)], xo = x[sz(i + nc * O)], xw = x[sz(i + nc * W)];
        double& gl = k.gasLiquid[sz(it)][sz(ip)][sz(i)];
        double& ll = k.liquidLiquid[sz(it)][sz(ip)][sz(i)];
        if (i < nc - 1) {
          gl = xg / xo;
          ll = xw / xo;
        } else {
          gl = xw > 0.0 ? xg / xw : xg / xo;
          ll = xw > 0.0 ? xo / xw : 1.0;
        }
      }
    }
  smoothFallbackNodes(k, m_temperatures);
  if (!writeKValueFile(path, m_pressures, m_temperatures, k)) {
    log.channel(0) << "Unable to write the K-value file " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace kova
