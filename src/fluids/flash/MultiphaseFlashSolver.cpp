/*
 * Splits a feed into equilibrium phases in two stages that hand over through the caller's plain
 * arrays x and nu. Successive substitution repeats fugacities, K update and phase fractions until
 * the fugacities agree; Newton then loads x and nu into differentiable rows, and each pass clamps,
 * tests, builds a residual, solves for m_dx and subtracts it. Compositions, fugacities and nu are
 * indexed by phase number, while K and the Newton unknowns follow the position in order, so every
 * loop goes through order[k]. The fugacity model must be set before either stage runs, and both
 * stages overwrite the same work rows.
 */
#include "fluids/flash/MultiphaseFlashSolver.hpp"

#include <algorithm>
#include <cmath>

#include "common/Logger.hpp"
#include "fluids/flash/FugacityModel.hpp"

namespace kova {

namespace {

// Successive substitution uses these both as limits and as replacement values. The defaults of
// NewtonVariant repeat the same numbers, so a change here alone makes the two stages clamp
// differently.
constexpr double kClampLow = 1e-300;
constexpr double kClampHigh = 1.0;

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

void logNoConvergence(int level) { Logger::instance().channel(level) << "ERROR IN FLASH: NEWTON DID NOT CONVERGE\n"; }

}  // namespace

// With a = 1e-9 and c = 1e-7 the second quotient is used and the error is 0.99; with both at 1e-9
// no quotient is formed and they count as equal.
bool relativelyEqual(double a, double c, double tolerance) {
  if (std::isnan(a) || std::isnan(c)) return false;
  double error = 0.0;
  if (std::fabs(a) > 1e-8)
    error = std::fabs(1.0 - c / a);
  else if (std::fabs(c) > 1e-8)
    error = std::fabs(1.0 - a / c);
  return !(error > tolerance);
}

// With limits near 0 and 1, the row (1.2, 0.3) becomes (1.0, 0.3), has the sum 1.3 and ends as
// about (0.769, 0.231).
void normalizeWithClamp(double lo, double hi, double loValue, double hiValue, tanglo::ADScalar* row, int n) {
  bool replaced = false;
  for (int i = 0; i < n; ++i) {
    const double v = row[i].value();
    if (v < lo) {
      row[i].setValue(loValue);
      replaced = true;
    } else if (v > hi) {
      row[i].setValue(hiValue);
      replaced = true;
    }
  }
  // A row within the limits keeps its sum even when that is not 1, so this function alone does not
  // normalize every row.
  if (!replaced) return;
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum += row[i].value();
  const double scale = 1.0 / sum;
  for (int i = 0; i < n; ++i) {
    const double v = row[i].value() * scale;
    // Rounding in the scaling can lift a lone large entry just above the limit again, hence the
    // cap.
    row[i].setValue(v > hiValue ? hiValue : v);
  }
}

namespace {

// The test of fugacitiesConverged over the first ncEq components of rows of
// the given stride.
double valueOf(double v) { return v; }
// The two overloads let one template test plain rows from the substitution and differentiable rows
// from Newton by the same rule.
double valueOf(const tanglo::ADScalar& v) { return v.value(); }

template <class T>
bool rowsConverged(int np, int ncEq, int stride, const int* order, const T* f, double tolerance) {
  for (int i = 0; i < ncEq; ++i)
    for (int k = 1; k < np; ++k)
      if (!relativelyEqual(valueOf(f[i + stride * order[k]]), valueOf(f[i + stride * order[0]]), tolerance))
        return false;
  // With a single phase there is nothing to compare, so the test passes at once.
  return true;
}

}  // namespace

bool fugacitiesConverged(int np, int ncEq, const int* order, const tanglo::ADScalar* f, double tolerance) {
  return rowsConverged(np, ncEq, ncEq, order, f, tolerance);
}

double phaseSeparation(const tanglo::ADScalar* x, int n, const int* order, int np) {
  // The rows (0.6, 0.4) and (0.599, 0.401) give 2e-6, still above the default separation of 1e-6.
  if (np == 2) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
      const double d = x[i + n * order[0]].value() - x[i + n * order[1]].value();
      s += d * d;
    }
    // A NaN sum fails the comparison and also yields 1e10, so it is not taken for coinciding
    // phases.
    return s < 1e10 ? s : 1e10;
  }
  if (np == 3) {
    double aa = 0.0, bb = 0.0, ab = 0.0;
    for (int i = 0; i < n; ++i) {
      const double r = x[i + n * order[0]].value();
      const double a = x[i + n * order[1]].value() - r;
      const double b = x[i + n * order[2]].value() - r;
      aa += a * a;
      bb += b * b;
      ab += a * b;
    }
    // For the edge vectors a and b from the reference phase this is the squared area of their
    // parallelogram; the triangle is half its root.
    double d = aa * bb - ab * ab;
    // Rounding can make d slightly negative for nearly collinear phases, and the root would be
    // NaN. The cut also means that the area is either 0 or at least 5e-5, so under the default
    // separation of 1e-6 three phases coincide just when d was cut.
    if (std::fabs(d) < 1e-8) d = 0.0;
    return 0.5 * std::sqrt(d);
  }
  return 1e10;
}

// The unknowns are np * nc mole fractions and np - 1 phase fractions, 7 for three components in
// two phases. m_dx keeps this size while newtonOnRows resizes the residual, so later calls must
// not use more phases than given here.
MultiphaseFlashSolver::MultiphaseFlashSolver(int nc, int np, FlashPhaseLayout layout)
    : m_nuSolver(np),
      m_nc(nc),
      m_ncf(nc),
      m_np(np),
      m_layout(layout),
      m_fugacities(sz(np * nc), tanglo::ADScalar(0.0), sz(np * nc)),
      m_xAD(sz(np * nc), tanglo::ADScalar(0.0), sz(np * nc)),
      m_dx(sz(np * (nc + 1) - 1), 0.0),
      m_nuAD(sz(np), tanglo::ADScalar(0.0), sz(np)),
      m_residual(sz(np * (nc + 1) - 1), tanglo::ADScalar(0.0), sz(np * (nc + 1) - 1)),
      m_variableMaps(sz(np), std::vector<int>(sz(nc + 2), -1)),
      m_fugacityValues(sz(np * nc), 0.0) {
  newtonSystem(np * (nc + 1) - 1);
}

// Systems are found by their order alone, so variants of equal order share one. The list holds
// pointers, which keeps a returned reference valid when the list grows.
ZKSolverInterface& MultiphaseFlashSolver::newtonSystem(int n) {
  for (const std::unique_ptr<ZKSolverInterface>& system : m_newtonSystems)
    if (system->size() == n) return *system;
  // The unknowns run component by component while the equations are grouped
  // by kind (fugacities, balances, sums), so the diagonal holds no natural
  // pivot: with many components of like interactions the leading block is
  // singular, and the elimination without row exchanges meets a zero or tiny
  // pivot in a regular system (twelve components: an exact zero at 60 bar,
  // steps whose residual reaches the right-hand side elsewhere). Such a
  // solve is redone with row exchanges.
  m_newtonSystems.push_back(std::make_unique<ZKSolverInterface>(n, true, true));
  return *m_newtonSystems.back();
}

// Input rows start at stride * j but output rows at count * j, and the two differ when only some
// components take part in the equilibrium. A failure stops the loop, with the rows of earlier
// phases already overwritten.
bool MultiphaseFlashSolver::evaluateFugacities(const tanglo::ADVector& rows, int stride, int count, int np,
                                               const int* order, bool withMaps) {
  const std::span<const tanglo::ADScalar> all(rows.data(), rows.size());
  const std::span<tanglo::ADScalar> out(m_fugacities.data(), m_fugacities.size());
  for (int k = 0; k < np; ++k) {
    const int j = order[k];
    std::span<const int> map;
    if (withMaps) map = std::span<const int>(m_variableMaps[sz(j)]).first(sz(count + 2));
    if (m_fluid->fugacities(all.subspan(sz(stride * j), sz(count)), m_pressureAD, m_temperatureAD, j,
                            out.subspan(sz(count * j), sz(count)), map) < 0)
      return false;
  }
  return true;
}

// Rows are packed by stride but x by m_nc, so components from stride upwards, and phases outside
// order, keep their old values in x.
void MultiphaseFlashSolver::copyOut(const tanglo::ADVector& rows, int stride, int np, const int* order, double* x,
                                    double* nu) const {
  for (int k = 0; k < np; ++k) {
    const int j = order[k];
    nu[j] = m_nuAD[sz(j)].value();
    for (int i = 0; i < stride; ++i) x[i + m_nc * j] = rows[sz(i + stride * j)].value();
  }
}

int MultiphaseFlashSolver::flash(int np, double p, double T, const double* z, const int* order, double* K, double* x,
                                 double* nu, int& ssIterations, int& newtonIterations, bool startFromK,
                                 double ssTolerance, double newtonTolerance, bool computeK, int maxIterations) {
  m_fluid->setConditions(p, T);
  ssIterations = 0;
  newtonIterations = 0;
  // Reaching the iteration limit is a failure too: Newton starts only when the substitution has
  // returned 0.
  if (successiveSubstitution(np, p, T, z, order, K, ssTolerance, maxIterations, startFromK, x, nu, ssIterations,
                             m_nc) != 0)
    return -2;
  if (newton(np, p, T, z, order, newtonTolerance, maxIterations, x, nu, newtonIterations) != 0) return -2;
  if (computeK) {
    // The substitution's K agree only to its looser test or were never updated, so they are formed
    // anew from Newton's compositions: 0.8 against 0.2 in the reference phase gives 4.
    for (int k = 1; k < np; ++k)
      for (int i = 0; i < m_ncf; ++i) K[i + m_ncf * (k - 1)] = x[i + m_nc * order[k]] / x[i + m_nc * order[0]];
  }
  return 0;
}

// K is corrected in place by factors, so it must hold K-values matching x even when startFromK is
// false and x is taken as the start.
int MultiphaseFlashSolver::successiveSubstitution(int np, double p, double T, const double* z, const int* order,
                                                  double* K, double tolerance, int maxIterations, bool startFromK,
                                                  double* x, double* nu, int& iterations, int ncEquilibrium) {
  if (startFromK && !phaseFractions(np, z, order, tolerance, maxIterations, K, nu, x, false)) return -1;
  auto loadRows = [&] {
    for (int k = 0; k < np; ++k)
      for (int i = 0; i < m_nc; ++i) {
        tanglo::ADScalar& v = m_xAD[sz(i + m_nc * order[k])];
        // Newton seeds these same rows as variables, so they are turned back into constants before
        // a plain value is stored.
        v.makeConstant();
        v.setValue(x[i + m_nc * order[k]]);
      }
  };
  loadRows();
  m_fluid->setConditions(p, T);
  m_pressureAD = p;
  m_temperatureAD = T;
  iterations = 0;
  // A limit of zero reports no convergence, while a negative one accepts the start without
  // evaluating a fugacity.
  if (maxIterations <= 0) return maxIterations == 0 ? 1 : 0;
  for (;;) {
    for (int k = 0; k < np; ++k) {
      const int j = order[k];
      normalizeWithClamp(kClampLow, kClampHigh, kClampLow, kClampHigh, &m_xAD[sz(m_nc * j)], m_nc);
      // The fugacity call reads x, not the rows, so the clamped values have to be copied back
      // first.
      for (int i = 0; i < m_nc; ++i) x[i + m_nc * j] = m_xAD[sz(i + m_nc * j)].value();
    }
    // Values only: the substitution needs no derivatives.
    for (int k = 0; k < np; ++k) {
      const int j = order[k];
      if (m_fluid->fugacityValues({x + m_nc * j, sz(m_ncf)}, p, T, j,
                                  {m_fugacityValues.data() + m_ncf * j, sz(m_ncf)}) < 0)
        return -2;
    }
    // The fugacity rows have the stride of the equilibrium components; the
    // test reads ncEquilibrium components of each.
    const double* f = m_fugacityValues.data();
    if (rowsConverged(np, ncEquilibrium, m_ncf, order, f, tolerance)) return 0;
    // A component whose fugacity in phase k is too low gets a larger share there: K = 2 with 10 in
    // the reference phase and 8 in phase k becomes 2.5. Components from ncEquilibrium upwards keep
    // their K.
    for (int k = 1; k < np; ++k)
      for (int i = 0; i < ncEquilibrium; ++i)
        K[i + m_ncf * (k - 1)] *= f[i + m_ncf * order[0]] / f[i + m_ncf * order[k]];
    if (!phaseFractions(np, z, order, tolerance, maxIterations, K, nu, x, false)) return -1;
    loadRows();
    // At the limit the last x and nu come from the newest K but have not been tested.
    if (++iterations >= maxIterations) return 1;
  }
}

bool MultiphaseFlashSolver::twoPhaseRachfordRice(const double* z, const double* K, double* nu, double* x,
                                                 double tolerance, int maxIterations, int ncComponents) const {
  // g falls steadily with the oil fraction f between two neighbouring poles, so its sign tells on
  // which side of the root a point lies.
  auto g = [&](double f) {
    double s = 0.0;
    for (int i = 0; i < ncComponents; ++i) s += z[i] * (1.0 - K[i]) / ((1.0 - K[i]) * f + K[i]);
    return s;
  };
  double kMin = K[0], kMax = K[0];
  for (int i = 1; i < ncComponents; ++i) {
    kMin = std::min(kMin, K[i]);
    kMax = std::max(kMax, K[i]);
  }
  // These ends are the poles of g for the smallest and largest K, and they enclose the root when
  // kMin is below 1 and kMax above 1. K-values 0.5 and 2 give the bracket -1 to 2, wider than 0 to
  // 1, so a phase fraction may come out negative.
  double lo = kMin / (kMin - 1.0), hi = kMax / (kMax - 1.0);
  int it = 0;
  bool limited = false;
  // The lower end starts on a pole, where g divides by zero. This loop pulls the upper end down
  // until some midpoint has a positive g, and that point becomes a usable lower end.
  while (hi - lo > tolerance) {
    if (it >= maxIterations) {
      limited = true;
      break;
    }
    const double mid = 0.5 * (hi + lo);
    if (g(mid) > 0.0) {
      lo = mid;
      break;
    }
    hi = mid;
    ++it;
  }
  if (!limited) {
    // g at the lower end changes only when the end moves.
    double gLo = g(lo);
    while (it < maxIterations) {
      const double mid = 0.5 * (hi + lo);
      const double gMid = g(mid);
      if (gLo * gMid > 0.0) {
        lo = mid;
        gLo = gMid;
      } else {
        hi = mid;
      }
      // Both tests are needed: near a pole g is steep, and a narrow bracket alone can still leave
      // a large residual.
      if (std::fabs(gMid) < 1e-4 && std::fabs(hi - lo) < tolerance) break;
      ++it;
    }
  }
  // Both loops share the counter, and a search that ends on its last permitted step also counts as
  // failed. nu and x are untouched in that case.
  if (it >= maxIterations - 1) return false;
  const int gas = m_layout.gasPhaseIndex, oil = m_layout.oilPhaseIndex;
  const double f = 0.5 * (hi + lo);
  nu[gas] = 1.0 - f;
  nu[oil] = f;
  for (int i = 0; i < ncComponents; ++i) {
    // With feed (0.5, 0.5) and K (0.5, 2) the root is f = 0.5, giving oil (0.667, 0.333) and gas
    // (0.333, 0.667).
    x[i + m_nc * oil] = z[i] / ((K[i] - 1.0) * nu[gas] + 1.0);
    x[i + m_nc * gas] = K[i] * x[i + m_nc * oil];
  }
  return true;
}

bool MultiphaseFlashSolver::phaseFractions(int np, const double* z, const int* order, double tolerance,
                                           int maxIterations, const double* K, double* nu, double* x,
                                           bool useGivenNu) {
  // The layout, not np, picks the method, and this branch ignores order and useGivenNu; K must
  // therefore be gas over oil. Bisection gains one bit per step, hence the tripled limit beside
  // the hundredfold tighter tolerance.
  if (m_layout.layoutPhases == 2)
    return twoPhaseRachfordRice(z, K, nu, x, tolerance * 0.01, 3 * maxIterations, m_ncf);
  bool solved = false;
  if (useGivenNu) {
    int count = m_layout.layoutPhases;
    double sum = 0.0;
    for (int j = 0; j < 3; ++j) {
      // Written as a negation so that a NaN start is dropped as well as zero and negative ones.
      if (!(nu[j] > 0.0)) {
        nu[j] = 0.0;
        --count;
      }
      sum += nu[j];
    }
    const double bySum = 1.0 / sum;
    // The start (0.6, -0.1, 0.2) of three phases becomes (0.75, 0, 0.25). With fewer than two
    // positive entries, or a sum below 0.1, it is replaced by equal thirds, which also keeps the
    // infinite reciprocal of a zero sum out of nu.
    for (int j = 0; j < 3; ++j) nu[j] = (count < 2 || sum < 0.1) ? 1.0 / 3.0 : nu[j] * bySum;
    // Fractions below 1e-12 count as absent; the others share the whole.
    double present = 0.0;
    for (int j = 0; j < 3; ++j) {
      if (nu[j] < 1e-12) nu[j] = 0.0;
      present += nu[j];
    }
    const double byPresent = 1.0 / present;
    for (int j = 0; j < 3; ++j) nu[j] *= byPresent;
    solved = m_nuSolver.solveFromStart(np, order, m_ncf, K, z, nu, tolerance * 0.01);
  } else {
    solved = m_nuSolver.solve(np, order, m_ncf, K, z, nu, tolerance * 0.01);
  }
  if (!solved) return false;
  for (int i = 0; i < m_ncf; ++i) {
    // The balance z = sum of nu * x, with each x written as K times the reference x, gives this
    // divisor. Fractions (0.5, 0.3, 0.2) with K 2 and 0.5 give 1.2, so z = 0.3 splits into 0.25,
    // 0.5 and 0.125.
    double l = nu[order[0]];
    for (int k = 1; k < np; ++k) l += K[i + m_ncf * (k - 1)] * nu[order[k]];
    // On this failure nu and the components before i have already been overwritten.
    if (std::fabs(l) < 1e-12) {
      Logger::instance().channel(0) << "MultiPhase Flash Failure. Exit... \n";
      return false;
    }
    x[i + m_nc * order[0]] = z[i] / l;
    for (int k = 1; k < np; ++k) x[i + m_nc * order[k]] = K[i + m_ncf * (k - 1)] * x[i + m_nc * order[0]];
  }
  return true;
}

int MultiphaseFlashSolver::newton(int np, double p, double T, const double* z, const int* order, double tolerance,
                                  int maxIterations, double* x, double* nu, int& iterations) {
  NewtonVariant variant;
  variant.rows = &m_xAD;
  variant.stride = m_nc;
  return newtonOnRows(variant, np, p, T, z, order, tolerance, maxIterations, x, nu, iterations);
}

// Takes x and nu as the start and does not call setConditions itself; flash does so beforehand. On
// the failures 1 and -2 x may hold a later iterate while nu still holds the start, because only
// copyOut writes nu.
int MultiphaseFlashSolver::newtonOnRows(const NewtonVariant& variant, int np, double p, double T, const double* z,
                                        const int* order, double tolerance, int maxIterations, double* x, double* nu,
                                        int& iterations) {
  tanglo::ADVector& rows = *variant.rows;
  const int nc = variant.stride;
  const int n = np * (nc + 1) - 1;
  m_pressureAD = p;
  m_temperatureAD = T;
  for (int k = 0; k < np; ++k) {
    const int j = order[k];
    m_nuAD[sz(j)] = nu[j];
    for (int i = 0; i < nc; ++i) rows[sz(i + nc * j)] = x[i + m_nc * j];
  }
  m_residual.resize(sz(n));
  for (std::vector<int>& map : m_variableMaps) std::fill(map.begin(), map.end(), -1);
  // Unknowns: x component-major (phases in order), then the fractions of
  // order[0 .. np-2]; the last phase of the order carries the rest.
  int u = 0;
  // Component i in phase order[k] gets number i * np + k, so with two phases component 1 in
  // order[1] is unknown 3. The update below reads m_dx by the same formula, and the fractions
  // follow from nc * np. Map entries 0 and 1 stay -1.
  for (int i = 0; i < nc; ++i) {
    for (int k = 0; k < np; ++k) {
      rows[sz(i + nc * order[k])].seed(static_cast<std::uint64_t>(u));
      m_variableMaps[sz(order[k])][sz(2 + i)] = u;
      ++u;
    }
  }
  seedFractions(np, order, u);
  iterations = 0;
  if (maxIterations < 1) {
    if (maxIterations == 0) {
      logNoConvergence(variant.noConvergenceLevel);
      return 1;
    }
    copyOut(rows, nc, np, order, x, nu);
    return 0;
  }
  for (;;) {
    // A Newton step can push a mole fraction out of its range. Only values are replaced here, so
    // the seeds stay valid.
    for (int k = 0; k < np; ++k)
      normalizeWithClamp(variant.lo, variant.hi, variant.loValue, variant.hiValue, &rows[sz(nc * order[k])], nc);
    for (int k = 0; k < np; ++k)
      for (int i = 0; i < nc; ++i) x[i + m_nc * order[k]] = rows[sz(i + nc * order[k])].value();
    // Identical phases have equal fugacities and would pass the convergence test as a false split,
    // so this check must come first.
    if (phaseSeparation(rows.data(), nc, order, np) < variant.separation) {
      copyOut(rows, nc, np, order, x, nu);
      return -1;
    }
    if (!evaluateFugacities(rows, nc, nc, np, order, true)) return -2;
    if (fugacitiesConverged(np, nc, order, m_fugacities.data(), tolerance)) {
      copyOut(rows, nc, np, order, x, nu);
      return 0;
    }
    buildResidual(rows, nc, nc, np, order, z);
    if (!solveNewtonSystem(n, variant.pivotFailureLevel)) return 1;
    for (int i = 0; i < nc; ++i)
      for (int k = 0; k < np; ++k) {
        tanglo::ADScalar& v = rows[sz(i + nc * order[k])];
        // m_dx solves Jacobian * dx = residual, so the step is subtracted.
        v.setValue(v.value() - m_dx[sz(i * np + k)]);
      }
    applyFractionStep(np, order, nc * np);
    if (++iterations >= maxIterations) {
      logNoConvergence(variant.noConvergenceLevel);
      return 1;
    }
  }
}

// The rows number ncEq * (np - 1) + stride + np - 1, which must equal the count of unknowns: 3 + 3
// + 1 = 7 for three components in two phases.
void MultiphaseFlashSolver::buildResidual(const tanglo::ADVector& rows, int stride, int ncEq, int np,
                                          const int* order, const double* z) {
  int r = 0;
  for (int i = 0; i < ncEq; ++i)
    for (int k = 1; k < np; ++k)
      m_residual[sz(r++)] = m_fugacities[sz(i + ncEq * order[0])] - m_fugacities[sz(i + ncEq * order[k])];
  for (int i = 0; i < stride; ++i) {
    tanglo::ADScalar& row = m_residual[sz(r++)];
    row = z[i];
    for (int k = 0; k < np; ++k) row -= m_nuAD[sz(order[k])] * rows[sz(i + stride * order[k])];
  }
  // Equal row sums suffice. Adding up all balances with fractions that sum to 1 makes the common
  // sum equal that of z, so each phase sums to 1 when the feed does.
  for (int k = 1; k < np; ++k) {
    tanglo::ADScalar& row = m_residual[sz(r++)];
    row = 0.0;
    for (int i = 0; i < stride; ++i) row += rows[sz(i + stride * order[0])] - rows[sz(i + stride * order[k])];
  }
}

// Eliminating the last fraction keeps the total at 1 without an equation of its own; its
// derivative with respect to each of the others is -1.
void MultiphaseFlashSolver::seedFractions(int np, const int* order, int first) {
  tanglo::ADScalar& last = m_nuAD[sz(order[np - 1])];
  last = 1.0;
  for (int j = 0; j + 1 < np; ++j) {
    m_nuAD[sz(order[j])].seed(static_cast<std::uint64_t>(first + j));
    last -= m_nuAD[sz(order[j])];
  }
}

// Only values change. The last fraction depends linearly on the others, so the derivatives set by
// seedFractions still hold. A step of 0.1 takes (0.6, 0.4) to (0.5, 0.5); nothing confines the
// results to 0 to 1.
void MultiphaseFlashSolver::applyFractionStep(int np, const int* order, int first) {
  double rest = 1.0;
  for (int j = 0; j + 1 < np; ++j) {
    tanglo::ADScalar& v = m_nuAD[sz(order[j])];
    v.setValue(v.value() - m_dx[sz(first + j)]);
    rest -= v.value();
  }
  m_nuAD[sz(order[np - 1])].setValue(rest);
}

// After a false return newtonOnRows leaves before the update, so m_dx is not applied.
bool MultiphaseFlashSolver::solveNewtonSystem(int n, int failureLevel) {
  // The system logs a zero pivot; the flash adds its own failure.
  if (newtonSystem(n).solveProblem(m_residual, m_dx.data())) return true;
  Logger::instance().channel(failureLevel) << "Newton flash failed\n";
  return false;
}

}  // namespace kova
