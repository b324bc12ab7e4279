/*
 * Fills tie-simplex tables by flashing one composition over the pressure and temperature grid. The
 * first pressure row is started from estimated K-values; each temperature then marches upward in
 * pressure, every flash starting from the K-values left by the one before. Where the triangle
 * collapses between two rows, a bisection looks for the pressure at which it does so and records
 * it as the critical pressure. The flashes share m_K, m_x and m_nu as input and output, so the
 * order of calls matters: K-values must be set before a flash and results read before the next
 * one.
 */
#include "fluids/csat/TieSimplexBuilder.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "fluids/flash/FugacityModel.hpp"

namespace kova {

namespace {

// There is no clamp here, so arguments must not be negative.
std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Temperature of the second attempt of the initial split.
constexpr double kFallbackTemperature = 340.0;
// Bisection closure of the MCP search [bar], and the distance from a grid
// pressure below which the closing pressure counts as that node.
constexpr double kMcpClosure = 1e-5;
constexpr double kMcpNodeDistance = 1e-4;

}  // namespace

TieSimplexBuilder::TieSimplexBuilder(int nc, int np, FugacityModel* fluid, std::vector<double> pressures,
                                     std::vector<double> temperatures, int samples, const CsatRunContext& run)
    : m_nc(nc),
      m_np(np),
      m_fluid(fluid),
      m_statistics(run.statistics),
      m_ssTolerance(run.ssiTolerance),
      m_newtonTolerance(run.eosTolerance),
      m_water(run.waterPhase),
      m_gas(run.gasPhase),
      m_oil(run.oilPhase),
      m_nuSolver(np),
      m_pressures(std::move(pressures)),
      m_temperatures(std::move(temperatures)),
      m_numPressures(static_cast<int>(m_pressures.size())),
      m_numTemperatures(static_cast<int>(m_temperatures.size())),
      m_severalTemperatures(m_numTemperatures > 1),
      m_order(sz(np)),
      m_K(sz((np - 1) * nc), 0.0),
      m_savedK(sz((np - 1) * nc), 0.0),
      m_solver(std::make_unique<MultiphaseFlashSolver>(nc, np, FlashPhaseLayout{run.gasPhase, run.oilPhase, np})),
      m_nu(sz(np), 0.0),
      m_x(sz(np * nc), 0.0),
      m_z(sz(nc), 0.0),
      m_zAD(sz(nc), tanglo::ADScalar(0.0), sz(nc)),
      m_samples(samples),
      m_sampleZ(sz(nc), 0.0),
      m_q(sz(np * nc), 0.0),
      m_trialZ(sz(nc), 0.0),
      m_fugacities(sz(np * nc), 0.0),
      m_bounds(sz(2 * (np - 1)), 0.0),
      m_pairNu(sz(np), 0.0),
      m_pairOrder(2, 0) {
  // May still be null when the other constructor delegates here; that one sets the model
  // afterwards, before any flash runs.
  m_solver->setFugacityModel(fluid);
  // The identity order makes phase 0 the reference: K block k holds the ratios of phase k + 1 to
  // phase 0, the layout that defaultInitialK also writes.
  for (int k = 0; k < np; ++k) m_order[sz(k)] = k;
  // The lambda captures this, so it is tied to this very object. A replacement must fill all (np -
  // 1) x nc K-values and return false when it cannot.
  m_initialK = [this](double p, double T, std::span<const double> z, std::span<double> K) {
    return defaultInitialK(p, T, z, K);
  };
}

TieSimplexBuilder::TieSimplexBuilder(int nc, int np, FluidModel& fluid, std::vector<double> pressures,
                                     std::vector<double> temperatures, int samples, const CsatRunContext& run)
    : TieSimplexBuilder(nc, np, static_cast<FugacityModel*>(nullptr), std::move(pressures), std::move(temperatures),
                        samples, run) {
  // The adapter is owned here because m_fluid and the solver keep only a pointer to it.
  m_ownFugacities = std::make_unique<FluidModelFugacities>(fluid);
  m_fluid = m_ownFugacities.get();
  m_solver->setFugacityModel(m_fluid);
}

TieSimplexBuilder::~TieSimplexBuilder() = default;

// --- Geometry ---------------------------------------------------------------

double TieSimplexBuilder::dotDifference(const double* a, const double* b, const double* c, int n) {
  // Dot product of the edges a-b and a-c; passing the same point as b and c gives the squared
  // length of that edge.
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += (b[i] - a[i]) * (c[i] - a[i]);
  return s;
}

double TieSimplexBuilder::simplexArea(const double* x, int n) {
  const double* x0 = x;
  const double* x1 = x + n;
  const double* x2 = x + 2 * n;
  // Gram determinant of the two edges from the first vertex, which works for any number of
  // components. The corners (1,0,0), (0,1,0), (0,0,1) give 2 * 2 - 1^2 = 3 and an area of about
  // 0.866. Three vertices are read, so x must hold three phases.
  const double d = dotDifference(x0, x2, x2, n) * dotDifference(x0, x1, x1, n) -
                   std::pow(dotDifference(x0, x1, x2, n), 2);
  // Rounding can leave a tiny negative Gram determinant for collinear
  // vertices; a NaN area counts as collapsed through the comparisons.
  return 0.5 * std::sqrt(std::max(d, 0.0));
}

// Divides by the composition of phase order[0], so a component missing there gives an infinite or
// NaN K-value.
void TieSimplexBuilder::simplexKValues(const double* x, int nc, int np, const int* order, std::vector<double>& K) {
  K.resize(sz((np - 1) * nc));
  for (int k = 0; k + 1 < np; ++k)
    for (int i = 0; i < nc; ++i) K[sz(i + nc * k)] = x[i + nc * order[k + 1]] / x[i + nc * order[0]];
}

// --- Flashes ----------------------------------------------------------------

bool TieSimplexBuilder::threePhaseFlashOf(double p, double T, const double* z, double ssTolerance,
                                          double newtonTolerance) {
  int ss = 0, newton = 0;
  // Starts from the K-values in m_K and works on them in place, so a caller that may need the old
  // ones has to save them first.
  const int r = m_solver->flash(m_np, p, T, z, m_order.data(), m_K.data(), m_x.data(), m_nu.data(), ss, newton,
                                true, ssTolerance, newtonTolerance, true, kMaxFlashIterations);
  if (r < 0) return false;
  // A converged flash whose three phases have nearly merged also counts as a failure; this is how
  // the pressure march notices a collapse. m_x then holds the collapsed triangle and should not be
  // stored as a result.
  const double area = simplexArea(m_x.data(), m_nc);
  return area >= kCollapsedArea;
}

bool TieSimplexBuilder::threePhaseFlash(double p, double T, double ssTolerance, double newtonTolerance) {
  return threePhaseFlashOf(p, T, m_z.data(), ssTolerance, newtonTolerance);
}

bool TieSimplexBuilder::twoPhaseFlashOf(double p, double T, const double* z, int a, int b, double ssTolerance,
                                        double newtonTolerance) {
  m_pairOrder[0] = a;
  m_pairOrder[1] = b;
  // The phase numbers 0, 1 and 2 add up to 3, so the pair 0 and 2 leaves phase 1. With np = 2 the
  // result is 2, which the range check below skips.
  const int third = 3 - a - b;
  int ss = 0, newton = 0;
  const int r = m_solver->flash(2, p, T, z, m_pairOrder.data(), m_K.data(), m_x.data(), m_nu.data(), ss, newton,
                                true, ssTolerance, newtonTolerance, true, kMaxFlashIterations);
  if (third >= 0 && third < m_np) {
    // Clears what an earlier three-phase flash left for the absent phase.
    m_nu[sz(third)] = 0.0;
    std::fill_n(m_x.begin() + m_nc * third, m_nc, 0.0);
  }
  return r >= 0;
}

bool TieSimplexBuilder::defaultInitialK(double p, double T, std::span<const double> z, std::span<double> K) {
  // Ratios of the phases' fugacity coefficients at the composition itself:
  // exact for fluids whose coefficients do not depend on composition, a
  // start for the others.
  m_fluid->setConditions(p, T);
  for (int j = 0; j < m_np; ++j)
    if (m_fluid->fugacityValues(z, p, T, j, {m_fugacities.data() + m_nc * j, sz(m_nc)}) < 0) return false;
  for (int k = 1; k < m_np; ++k)
    for (int i = 0; i < m_nc; ++i) {
      // Equal fugacities mean x0 f0 = xk fk, so K = xk / x0 = f0 / fk: coefficients of 0.02 and
      // 0.8 give K = 0.025.
      const double f = m_fugacities[sz(i + m_nc * k)];
      const double v = m_fugacities[sz(i)] / f;
      // Written so that NaN fails too. K may be partly overwritten when this returns false.
      if (!std::isfinite(v) || !(v > 0.0)) return false;
      K[sz(i + m_nc * (k - 1))] = v;
    }
  return true;
}

bool TieSimplexBuilder::splitWithThreePhases(double p, double T, std::span<const double> z) {
  if (!m_initialK(p, T, z, m_K)) return false;
  if (!threePhaseFlashOf(p, T, z.data(), m_ssTolerance, m_newtonTolerance)) return false;
  // Fractions may come out negative when z lies outside the triangle, so an area test alone is not
  // enough for a start. The later march does not ask for this and accepts such triangles.
  for (int j = 0; j < m_np; ++j)
    if (!(m_nu[sz(j)] > 1e-12)) return false;
  return true;
}

// Only the K-values left in m_K matter to the caller, which flashes again at the real node and
// composition. That is why an attempt at another temperature or composition is still useful.
bool TieSimplexBuilder::initialSplit(int ip, int it, std::span<const double> z) {
  const double p = m_pressures[sz(ip)];
  bool found = splitWithThreePhases(p, m_temperatures[sz(it)], z);
  if (!found) found = splitWithThreePhases(p, kFallbackTemperature, z);
  if (!found) {
    // A fixed trial composition: 0.3 for the first and last component, the
    // rest shared by those between (two components: 0.5 each, so it sums
    // to 1).
    if (m_nc == 2) {
      // The general formula would divide by nc - 2 = 0 here.
      m_trialZ[0] = m_trialZ[1] = 0.5;
    } else {
      // With four components this gives 0.3, 0.2, 0.2, 0.3.
      for (int i = 0; i < m_nc; ++i) m_trialZ[sz(i)] = 0.4 / (m_nc - 2);
      m_trialZ[0] = 0.3;
      m_trialZ[sz(m_nc - 1)] = 0.3;
    }
    for (int i = 0; i < m_nc; ++i) m_zAD[sz(i)] = m_trialZ[sz(i)];
    found = splitWithThreePhases(p, m_temperatures[sz(it)], m_trialZ);
  }
  if (!found) return false;
  simplexKValues(m_x.data(), m_nc, m_np, m_order.data(), m_K);
  return true;
}

// --- Tables -----------------------------------------------------------------

bool TieSimplexBuilder::addTieSimplexTable(const tanglo::ADScalar* z) {
  // Only the values are used; the table carries no derivatives with respect to z.
  for (int i = 0; i < m_nc; ++i) m_trialZ[sz(i)] = z[i].value();
  return addTieSimplexTable(std::span<const double>(m_trialZ));
}

bool TieSimplexBuilder::addTieSimplexTable(std::span<const double> z) {
  // The sample and level counts are 0, so the property arrays stay empty although they are asked
  // for; m_samples goes in as the key stride, which enables the status maps.
  auto table = std::make_unique<TieLineTable>(m_np, m_nc, m_numPressures, m_numTemperatures, 0, 0, m_samples, true);
  if (!fillTieSimplexTable(z, *table)) {
    Logger::instance().channel(0) << "CSAT: Problems with Tie-Simplex computations\n";
    return false;
  }
  // Appended only once it is filled, so a failed build leaves the list of tables unchanged.
  m_tables.push_back(std::move(table));
  return true;
}

bool TieSimplexBuilder::fillTieSimplexTable(std::span<const double> z, TieLineTable& table) {
  Logger& log = Logger::instance();
  // Must come before the first split: z may be a view of m_trialZ, which initialSplit overwrites
  // with its trial composition.
  std::copy(z.begin(), z.begin() + m_nc, m_z.begin());
  for (int i = 0; i < m_nc; ++i) log.channel(2) << "zc = " << m_z[sz(i)] << "\n";
  if (m_numPressures < 1 || m_numTemperatures < 1) return false;
  auto store = [&](int ip, int it, std::span<const double> from) {
    std::copy(from.begin(), from.end(), table.composition(ip, it).begin());
  };
  // First pressure row.
  int lastGood = 0;
  for (int it = 0; it < m_numTemperatures; ++it) {
    if (!initialSplit(0, it, m_z)) {
      if (it == 0) {
        log.channel(0) << "CSAT: Problems in initial K-values computations\n";
        return false;
      }
      // Without a start of its own, a node borrows the K-values of its neighbour at the previous
      // temperature.
      auto previous = table.composition(0, it - 1);
      simplexKValues(previous.data(), m_nc, m_np, m_order.data(), m_K);
    }
    if (threePhaseFlash(m_pressures[0], m_temperatures[sz(it)], m_ssTolerance, m_newtonTolerance)) {
      store(0, it, m_x);
      lastGood = it;
    } else {
      // The first temperature has no neighbour to copy from, so the whole table is given up.
      if (!m_severalTemperatures || it == 0) {
        log.channel(0) << "CSAT: Problems with Tie-Simplex computations ip = 0\n";
        return false;
      }
      // Every node of the first row thus holds a triangle, which the marches below rely on for
      // their start. If nodes 0 and 1 succeed and 2 and 3 fail, both take the triangle of node 1.
      store(0, it, table.composition(0, lastGood));
    }
  }
  // Higher pressures, each temperature marching up from its first row.
  for (int it = 0; it < m_numTemperatures; ++it) {
    // True while the row below has no triangle of its own from this march. Bisection needs one
    // there, so a failure straight after the first row only copies a neighbour.
    bool collapsed = true;
    auto restart = [&] {
      collapsed = true;
      simplexKValues(table.composition(0, it).data(), m_nc, m_np, m_order.data(), m_K);
    };
    simplexKValues(table.composition(0, it).data(), m_nc, m_np, m_order.data(), m_K);
    for (int ip = 1; ip < m_numPressures; ++ip) {
      // Keeps the K-values of the last good row, since a failing flash may spoil m_K.
      m_savedK = m_K;
      if (threePhaseFlash(m_pressures[sz(ip)], m_temperatures[sz(it)], m_ssTolerance, m_newtonTolerance)) {
        store(ip, it, m_x);
        collapsed = false;
      } else if (collapsed) {
        restart();
        // Prefers the node at the same pressure and previous temperature, already complete because
        // temperatures are done in turn; the first temperature takes the row below.
        store(ip, it, it > 0 ? table.composition(ip, it - 1) : table.composition(ip - 1, 0));
      } else {
        m_K = m_savedK;
        // When the bisection fails, the grid pressure itself stands in as the critical pressure
        // and the node repeats the triangle below it.
        if (computeMCP(ip, it, table) != 1) {
          store(ip, it, table.composition(ip - 1, it));
          table.criticalPressure[sz(it)] = m_pressures[sz(ip)];
          table.criticalRow[sz(it)] = ip;
        }
        // Going back to the first row's K-values lets the march find three phases again higher up.
        // A later collapse then overwrites the critical pressure recorded here.
        restart();
      }
    }
    // Three phases at the top row mean that an earlier collapse was not final, so its critical
    // pressure is dropped.
    if (!collapsed) {
      table.criticalPressure[sz(it)] = -1.0;
      table.criticalRow[sz(it)] = -1;
    }
  }
  return true;
}

// Expects a three-phase triangle at row ip - 1, a collapse at row ip, m_z set and m_K holding the
// K-values of row ip - 1. Returns 1 on success and -1 otherwise; the table is written only on
// success, so the caller can store its own substitute.
int TieSimplexBuilder::computeMCP(int ip, int it, TieLineTable& table) {
  Logger& log = Logger::instance();
  const double T = m_temperatures[sz(it)];
  std::vector<double>& savedK = m_savedK;
  savedK = m_K;
  double lo = m_pressures[sz(ip - 1)], hi = m_pressures[sz(ip)];
  m_q = m_x;
  double mid = lo;
  bool accepted = false;
  for (int iteration = 0; iteration < kMaxMcpIterations && !accepted; ++iteration) {
    // The bracket keeps three phases at lo and a collapse at hi. A 10 bar cell needs 20 halvings
    // to fall below 1e-5 bar, unless a triangle of in-between size ends the search sooner.
    mid = (lo + hi) * 0.5;
    // Each trial starts from the K-values of the highest pressure that still had three phases, not
    // from those of a collapsed trial.
    m_K = savedK;
    int ss = 0, newton = 0;
    const int r = m_solver->flash(m_np, mid, T, m_z.data(), m_order.data(), m_K.data(), m_x.data(), m_nu.data(),
                                  ss, newton, true, m_ssTolerance, m_newtonTolerance, true, kMaxFlashIterations);
    double w = 0.0;
    // A flash that fails is treated like a collapse, and w stays 0.
    if (r < 0) {
      hi = mid;
    } else {
      w = simplexArea(m_x.data(), m_nc);
      m_q = m_x;
      if (w > kThreePhaseArea) {
        savedK = m_K;
        lo = mid;
      } else if (w < kCollapsedArea) {
        hi = mid;
      } else {
        // Between the two area limits the triangle is small but not yet a point, which is the
        // near-critical one sought.
        accepted = true;
        break;
      }
    }
    // The bracket has closed without such a triangle: one still large is accepted unless it sits
    // at the lower node, and a collapsed one is accepted if its area is not exactly 0.
    if (hi - lo < kMcpClosure) {
      if (w > kThreePhaseArea) {
        if (m_pressures[sz(ip)] - mid < kMcpNodeDistance) {
          accepted = true;
        } else if (mid - m_pressures[sz(ip - 1)] < kMcpNodeDistance) {
          log.channel(2) << "ERROR IN MCP CALCULATION: NON-TRIVIAL TIE-SIMPLEX AT P1\n";
          return -1;
        } else {
          accepted = true;
        }
      } else if (w != 0.0) {
        accepted = true;
      }
    }
  }
  if (!accepted) {
    log.channel(2) << "\nERROR: ITERATION # EXCEEDS 100 IN MCP COMPUTATION\n";
    return -1;
  }
  table.criticalPressure[sz(it)] = mid;
  table.criticalRow[sz(it)] = ip;
  // The near-critical triangle takes the place of the one at grid pressure ip, where the flash had
  // collapsed.
  std::copy(m_q.begin(), m_q.end(), table.composition(ip, it).begin());
  return 1;
}

}  // namespace kova
