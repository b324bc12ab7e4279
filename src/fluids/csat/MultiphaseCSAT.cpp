/*
 * Reads the phase status of a composition off stored tie-simplexes. A lookup finds the pressure
 * and temperature cell, blends each table's four corner simplexes and takes the first whose plane
 * passes close enough to z. It then places z in each corner's own simplex and reads a status from
 * that corner's grid of samples; the answer counts only when all four agree. Repeated misses make
 * the builder add a table for the current z. The cell, the weights and m_z are members set at the
 * start of a lookup, and the helpers rely on them. The K-value generator reuses the builder but
 * ends the run.
 */
#include "fluids/csat/MultiphaseCSAT.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "fluids/csat/TieLineTable.hpp"
#include "fluids/FluidModel.hpp"
#include "fluids/csat/TieSimplexBuilder.hpp"

namespace kova {

namespace {

std::size_t sz(std::int32_t n) { return static_cast<std::size_t>(std::max(n, 0)); }

// Rounds an even count up, since nodeStatus steps its cell sizes down by 2 and must end at 1: 4
// becomes 5, which gives sizes 5, 3, 1. Zero or less leaves only size 1.
std::int32_t oddLevels(std::int32_t n) {
  if (n <= 0) return 1;
  return n % 2 == 0 ? n + 1 : n;
}

std::unique_ptr<TieSimplexBuilder> makeBuilder(std::int32_t nc, std::int32_t np, const CSATTabulation& grids,
                                               std::int32_t samples, const CsatRunContext& context,
                                               FluidModel* fluid, FugacityModel* fugacities) {
  // Given fugacities take precedence over the fluid model, so a null fluid is fatal only without
  // them.
  if (fugacities != nullptr)
    return std::make_unique<TieSimplexBuilder>(nc, np, fugacities, grids.pressureGrid(), grids.temperatureGrid(),
                                               samples, context);
  if (fluid == nullptr) fatal("CSAT: the multiphase tabulation needs a fluid model\n", 1);
  return std::make_unique<TieSimplexBuilder>(nc, np, *fluid, grids.pressureGrid(), grids.temperatureGrid(), samples,
                                             context);
}

}  // namespace

MultiphaseCSAT::MultiphaseCSAT(std::int32_t nc, std::int32_t np, const CSATSettings& settings,
                               const CsatRunContext& context, FluidModel* fluid, FugacityModel* fugacities)
    : CSATTabulation(nc, np, settings),
      m_context(context),
      m_fluid(fluid),
      m_builder(makeBuilder(nc, np, *this, settings.nSamples, context, fluid, fugacities)),
      m_N(settings.nSamples),
      m_blended(sz(np * nc), 0.0),
      m_fractions(sz(np), 0.0),
      m_nodeFractions(sz(np), 0.0),
      m_z(sz(nc), 0.0),
      m_tolDist2(settings.tolDist * settings.tolDist),
      m_levels(oddLevels(settings.nLevels)) {
  // With an equation of state the gas and the oil phase of the feed share
  // its one root where the cubic has only one: the default start then gives
  // them the same K-values, and the three-phase split cannot part them. The
  // fluid model's reference K-values (Wilson's) set the gas against the oil.
  if (m_fluid == nullptr) return;
  TieSimplexBuilder* builder = m_builder.get();
  // The callback keeps this and the raw builder pointer. Both hold because this object owns the
  // builder and cannot be copied. A failed default start is passed on before the K-values are
  // touched.
  builder->setInitialKValues([this, builder](double p, double T, std::span<const double> z, std::span<double> K) {
    if (!builder->defaultInitialK(p, T, z, K)) return false;
    separateGasFromOil(p, T, K);
    return true;
  });
}

// Replaces K-values that make gas and oil identical by ones that differ by the reference K-values.
// K holds nc entries for each phase from 1 on, relative to phase 0, so phase 0 itself has no
// block.
void MultiphaseCSAT::separateGasFromOil(double p, double T, std::span<double> K) {
  const std::int32_t gas = m_context.gasPhase, oil = m_context.oilPhase, nc = m_nc;
  if (gas < 0 || oil < 0 || gas >= m_np || oil >= m_np) return;
  // K_k = x_k / x_0 (phase 0 the reference, K_0 = 1).
  const auto ratio = [&](std::int32_t phase, std::int32_t i) { return phase == 0 ? 1.0 : K[sz(i + nc * (phase - 1))]; };
  // One component whose gas and oil ratios differ by more than 1e-6 shows that the phases are
  // already apart, and K stays as it is.
  for (std::int32_t i = 0; i < nc; ++i)
    if (std::abs(ratio(gas, i) / ratio(oil, i) - 1.0) > 1e-6) return;
  m_referenceK.assign(sz(nc), 0.0);
  double referencePressure = 0.0;
  m_fluid->updateKValues(p, T, referencePressure, m_referenceK, 0);
  // The check covers every component before the first write, so K is either changed for all of
  // them or left whole.
  for (const double w : m_referenceK)
    if (!(w > 0.0) || !std::isfinite(w)) return;
  for (std::int32_t i = 0; i < nc; ++i) {
    const double w = m_referenceK[sz(i)];  // x_gas / x_oil
    // Either branch makes x_gas / x_oil equal w. With gas as phase 0 there is no gas block to
    // write, so the oil one takes the inverse: w = 4 gives K_oil = 0.25. Any further phase keeps
    // its K-values.
    if (gas != 0)
      K[sz(i + nc * (gas - 1))] = ratio(oil, i) * w;
    else
      K[sz(i + nc * (oil - 1))] = 1.0 / w;
  }
}

MultiphaseCSAT::~MultiphaseCSAT() = default;

std::int32_t MultiphaseCSAT::upperTemperatureNode() const {
  // One temperature node stands for both ends of the cell.
  return m_nTemperatures > 1 ? m_temperatureCell + 1 : m_temperatureCell;
}

bool MultiphaseCSAT::CSATInterpolation(const tanglo::ADScalar& p, const tanglo::ADScalar& T,
                                       std::span<const tanglo::ADScalar> z, std::int32_t& status) {
  status = -1;
  StatisticsCounters& counters = m_context.statistics;
  // The node counts are tested first because the search accepts any value on a grid of at most two
  // nodes. With exactly two, a value beyond the ends still gets cell 0, its weight leaves 0..1 and
  // the blend extrapolates.
  if (z.size() < sz(m_nc) || m_nPressures < 2 || m_nTemperatures < 1 ||
      regularSearchHalfOpen(m_pressures, m_lastPressure, p.value(), m_pressureCell) < 0 ||
      regularSearchHalfOpen(m_temperatures, m_lastTemperature, T.value(), m_temperatureCell) < 0) {
    Logger::instance().channel(3) << "Incorrect Pressure/Temperature for CSATInterpolation, P= " << p.value()
                                  << "\n";
    return false;
  }
  const std::int32_t pc = m_pressureCell, tc = m_temperatureCell;
  m_wt = m_interpolateT ? (T.value() - m_temperatures[sz(tc)]) / (m_temperatures[sz(tc + 1)] - m_temperatures[sz(tc)])
                        : 0.0;
  m_wp = (p.value() - m_pressures[sz(pc)]) / (m_pressures[sz(pc + 1)] - m_pressures[sz(pc)]);
  for (std::int32_t i = 0; i < m_nc; ++i) m_z[sz(i)] = z[sz(i)].value();

  std::int32_t table = -1;
  bool degenerate = false;
  if (findSimplex(m_z, table, m_fractions, degenerate)) {
    if (!degenerate) {
      if (cornerStatuses(m_z, table, status)) {
        ++counters.csatComputedPhaseStatuses;
        return true;
      }
      // Counts only points where all four corners gave a status but disagreed; a corner without a
      // status leaves a -1 and is not counted here.
      if (std::all_of(std::begin(m_nodeStatuses), std::end(m_nodeStatuses), [](std::int32_t s) { return s >= 0; }))
        ++counters.diffAmgPoints;
    }
  } else {
    // Misses add up over calls, and a hit in between does not reset them. Only a successful build
    // does so here, so after a failed build the next miss tries again at once.
    ++m_misses;
    if (m_builder->tableCount() <= static_cast<std::size_t>(kTableLimit) && m_misses >= kMissThreshold) {
      Logger::instance().channel(3) << "CSAT: Adding new simplex\n";
      if (m_builder->addTieSimplexTable(m_z)) {
        m_misses = 0;
        ++counters.csatTieSimplexes;
        // The search runs again over all tables, because m_fractions, table and degenerate must
        // describe the simplex that is now found; even the new table can fail the distance test.
        if (!findSimplex(m_z, table, m_fractions, degenerate)) {
          Logger::instance().channel(3) << "------------------CSAT fail----------------" << "\n";
          ++counters.diffAmgPoints;
          status = -1;
          return false;
        }
        if (!degenerate) {
          if (cornerStatuses(m_z, table, status)) {
            Logger::instance().channel(3) << "CSAT done" << "\n";
            return true;
          }
          Logger::instance().channel(3) << "CSAT fail" << "\n";
        }
      }
    }
  }
  // Reached by degenerate blends, disagreeing corners and misses alike; the caller then has to
  // find the status itself.
  status = -1;
  ++counters.csatPreciseChecks;
  return false;
}

// Needs the cell set by the lookup. The loop stops at the first corner without a status, whose -1
// then rules out agreement, and status is written only on agreement. With one temperature node the
// last two corners repeat the first two.
bool MultiphaseCSAT::cornerStatuses(std::span<const double> z, std::int32_t table, std::int32_t& status) {
  const std::int32_t pc = m_pressureCell, tc = m_temperatureCell, tu = upperTemperatureNode();
  const std::int32_t nodes[4][2] = {{pc, tc}, {pc + 1, tc}, {pc, tu}, {pc + 1, tu}};
  std::fill(std::begin(m_nodeStatuses), std::end(m_nodeStatuses), -1);
  for (int k = 0; k < 4; ++k) {
    nodeFractions(z, table, nodes[k][0], nodes[k][1], m_nodeFractions);
    if (!nodeStatus(z, m_nodeFractions, table, nodes[k][0], nodes[k][1], m_nodeStatuses[k])) break;
  }
  const std::int32_t first = m_nodeStatuses[0];
  const bool equal = first >= 0 && std::all_of(std::begin(m_nodeStatuses), std::end(m_nodeStatuses),
                                               [first](std::int32_t s) { return s == first; });
  if (equal) status = first;
  return equal;
}

// Takes the first table within the tolerance, not the nearest; best serves only the log line. The
// distance is to the plane of the simplex, so z may lie outside the triangle and get negative
// fractions. A degenerate match still returns true, which keeps the caller from counting a miss or
// building another table.
bool MultiphaseCSAT::findSimplex(std::span<const double> z, std::int32_t& table, std::span<double> fractions,
                                 bool& degenerate) {
  const std::int32_t pc = m_pressureCell, tc = m_temperatureCell, tu = upperTemperatureNode();
  const std::size_t width = sz(m_np * m_nc);
  double best = 1e6;
  degenerate = false;
  for (std::size_t h = 0; h < m_builder->tableCount(); ++h) {
    const TieLineTable& t = m_builder->table(h);
    const std::span<const double> s[4] = {t.composition(pc, tc), t.composition(pc + 1, tc), t.composition(pc, tu),
                                          t.composition(pc + 1, tu)};
    for (std::size_t i = 0; i < width; ++i) {
      // Blends in pressure at the lower and upper temperature, then between the two. With m_wp =
      // 0.25, m_wt = 0.5 and corner values 0.2, 0.4, 0.6, 0.8, F = 0.25, G = 0.65 and the result
      // is 0.45.
      const double F = m_wp * s[1][i] + (1.0 - m_wp) * s[0][i];
      const double G = m_wp * s[3][i] + (1.0 - m_wp) * s[2][i];
      m_blended[i] = F + m_wt * (G - F);
    }
    double r = 0.0;
    simplexFractions(z, m_blended, fractions, r);
    best = std::min(best, r);
    // Both sides are squared distances. The negated test also rejects a NaN, and the infinite
    // residual of a collapsed triangle fails it too.
    if (!(r < m_tolDist2)) continue;
    // Two equal node tie-simplexes (the copies of a collapsed or failed
    // node) make the blend meaningless; with one temperature node only the
    // two pressure nodes are distinct.
    const int distinct = tu == tc ? 2 : 4;
    for (int a = 0; a < distinct && !degenerate; ++a)
      for (int b = a + 1; b < distinct && !degenerate; ++b) {
        double d2 = 0.0;
        for (std::size_t i = 0; i < width; ++i) d2 += (s[a][i] - s[b][i]) * (s[a][i] - s[b][i]);
        degenerate = d2 < 1e-30;
      }
    table = static_cast<std::int32_t>(h);
    return true;
  }
  Logger::instance().channel(3) << "CSAT: Distance to simplex " << std::sqrt(best) << "\n";
  return false;
}

// Least-squares fit of z - W = nuO (O - W) + nuG (G - W), solved through its two normal equations.
// The results are ordered oil, gas, water whatever the run's phase indices are, and fractions
// needs three entries. For pure corners O, G, W and z = (0.2, 0.3, 0.5) in that order, det = -3,
// nuO = 0.2, nuG = 0.3 and the rest, 0.5, is water.
void MultiphaseCSAT::simplexFractions(std::span<const double> z, std::span<const double> simplex,
                                      std::span<double> fractions, double& residual) const {
  const std::size_t nc = sz(m_nc);
  const double* W = simplex.data() + sz(m_context.waterPhase) * nc;
  const double* G = simplex.data() + sz(m_context.gasPhase) * nc;
  const double* O = simplex.data() + sz(m_context.oilPhase) * nc;
  double aa = 0.0, bb = 0.0, ab = 0.0, ad = 0.0, bd = 0.0;
  for (std::size_t k = 0; k < nc; ++k) {
    const double a = O[k] - W[k], b = G[k] - W[k], d = z[k] - W[k];
    aa += a * a;
    bb += b * b;
    ab += a * b;
    ad += a * d;
    bd += b * d;
  }
  const double det = ab * ab - aa * bb;
  if (det == 0.0 || bb == 0.0 || !std::isfinite(det)) {
    // A collapsed triangle has no plane to place z in.
    fractions[0] = fractions[1] = fractions[2] = std::nan("");
    residual = std::numeric_limits<double>::infinity();
    return;
  }
  const double nuO = (ab * bd - ad * bb) / det;
  const double nuG = (bd - nuO * ab) / bb;
  fractions[0] = nuO;
  fractions[1] = nuG;
  fractions[2] = 1.0 - nuO - nuG;
  double r = 0.0;
  for (std::size_t k = 0; k < nc; ++k) {
    const double e = z[k] - W[k] * (1.0 - nuO - nuG) - G[k] * nuG - O[k] * nuO;
    r += e * e;
  }
  residual = r;
}

// Drops the residual, since z was matched to the blend and need not lie in this node's plane. A
// collapsed node yields NaN fractions, which nodeStatus turns down.
void MultiphaseCSAT::nodeFractions(std::span<const double> z, std::int32_t table, std::int32_t pressureNode,
                                   std::int32_t temperatureNode, std::span<double> fractions) const {
  double residual = 0.0;
  simplexFractions(z, m_builder->table(sz(table)).composition(pressureNode, temperatureNode), fractions, residual);
}

bool MultiphaseCSAT::nodeStatus(std::span<const double>, std::span<const double> fractions, std::int32_t table,
                                std::int32_t ip, std::int32_t it, std::int32_t& status) {
  status = -1;
  StatisticsCounters& counters = m_context.statistics;
  TieLineTable& t = m_builder->table(sz(table));
  if (!t.hasThreePhaseExtension()) return false;
  // Bounds are made on first use, and this must come before they are read below.
  if (!t.boundsDefined(ip, it)) m_builder->defineNuBounds(it, ip, t);
  const NuBounds& B = t.nuBounds(ip, it);
  IntMap& map = t.statusMap(ip, it);
  const std::int32_t N = m_N;
  const std::int32_t K = t.keyStride();
  const double nuO = fractions[0], nuG = fractions[1];
  // A node without bounds, or fractions that are not numbers, give nothing.
  if (N < 2 || B.innerStart.size() < sz(N) || B.innerStep.size() < sz(N) || !(B.outerStep > 0.0) ||
      !std::isfinite(nuO) || !std::isfinite(nuG))
    return false;
  // Samples on the grid's border have a vanishing component (the grid spans
  // the region where every component stays positive): their compositions
  // are clamped into the band, so that they get a status as well.
  auto statusAt = [&](std::int32_t i, std::int32_t j) {
    const auto found = map.find(i + K * j);
    if (found != map.end()) return found->second;
    return static_cast<std::int32_t>(m_builder->statusAtSample(table, ip, it, i, j, true));
  };
  // Coarse cells come first: where their corners agree, four samples settle a wide area. Finer
  // ones are tried when they disagree or when the coarse cell sticks out of the grid.
  for (std::int32_t b = m_levels; b >= 1; b -= 2) {
    const double cellIndex = std::ceil((nuO - B.outerStart) / (b * B.outerStep));
    // Far outside the grid (also beyond the int range): out of bounds.
    const double fd = b * cellIndex;
    if (!(fd >= b && fd <= N - 1)) {
      if (b == 1) ++counters.csatOutOfBounds;
      continue;
    }
    const auto f = static_cast<std::int32_t>(fd);
    const double xl = B.outerStart + (f - b) * B.outerStep;
    const double xr = B.outerStart + f * B.outerStep;
    for (std::int32_t h = m_levels; h >= 1; h -= 2) {
      std::int32_t j = -1;
      const std::int32_t lines = (N + h - 1) / h;
      for (std::int32_t m = 0; m < lines; ++m) {
        // Start and step of the inner samples differ between outer lines, so a cell is bounded by
        // slanted lines through samples of equal index on both sides.
        const double yl = B.innerStart[sz(f - b)] + m * h * B.innerStep[sz(f - b)];
        const double yr = B.innerStart[sz(f)] + m * h * B.innerStep[sz(f)];
        const double cross = (xr - xl) * (nuG - yl) - (yr - yl) * (nuO - xl);
        // A negative cross product puts the point below the slanted line, so the first such line
        // is the cell's upper edge. Below the lowest line j is 0, above the highest it stays -1,
        // and both fail the test that follows.
        if (cross < 0.0) {
          j = m * h;
          break;
        }
      }
      if (j < h || j > N - 1) {
        if (h == 1 && b == 1) ++counters.csatOutOfBounds;
        continue;
      }
      const std::int32_t corners[4] = {statusAt(f, j - h), statusAt(f, j), statusAt(f - b, j - h),
                                        statusAt(f - b, j)};
      if (corners[0] >= 0 && corners[0] == corners[1] && corners[0] == corners[2] && corners[0] == corners[3]) {
        status = corners[0];
        return true;
      }
      if (h == 1 && b == 1) ++counters.diffAmgSupportingPoints;
    }
  }
  status = -1;
  return false;
}

KValueTableGenerator::KValueTableGenerator(std::int32_t nc, std::int32_t np, const CSATSettings& settings,
                                           const CsatRunContext& context, FluidModel* fluid,
                                           FugacityModel* fugacities)
    : MultiphaseCSAT(nc, np, settings, context, fluid, fugacities) {}

KValueTableGenerator::~KValueTableGenerator() = default;

bool KValueTableGenerator::generate(std::span<const tanglo::ADScalar> z, const std::string& path) {
  if (z.size() < sz(m_nc)) return false;
  for (std::int32_t i = 0; i < m_nc; ++i) m_z[sz(i)] = z[sz(i)].value();
  return m_builder->generateKValueTables(m_z, path);
}

// Ignores pressure and temperature and does not come back: there is no return value after
// fatalExit, so that call must end the run.
bool KValueTableGenerator::CSATInterpolation(const tanglo::ADScalar&, const tanglo::ADScalar&,
                                             std::span<const tanglo::ADScalar> z, std::int32_t& status) {
  status = -1;
  const bool written = generate(z);
  Logger& logger = Logger::instance();
  logger.channel(0, logger.fileMessageLevel())
      << (written ? "K-value tables was constructed\n" : "Unable to contruct K-value tables\n");
  // The generation is the whole run: success ends it with status 0.
  fatalExit(written ? 0 : 1);
}

}  // namespace kova
