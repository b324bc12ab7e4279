#include "fluids/flash/PhaseFractionSolver.hpp"

#include <algorithm>
#include <cmath>

#include "common/DenseSolve.hpp"
#include "common/Fatal.hpp"

namespace kova {

namespace {

constexpr const char* kTooManyCombinations = "MultiPhase Flash Failure (getNuBounds). Exit...\n ";

// Relative width of a bracket; 0 once both ends are below 1e-12.
double bracketWidth(double lo, double hi) {
  if (std::fabs(hi) > 1e-12) return std::fabs(1.0 - lo / hi);
  if (std::fabs(lo) > 1e-12) return std::fabs(1.0 - hi / lo);
  return 0.0;
}

// R_b(v) = sum_i (1 - K[i + nc b]) z_i / t_i(v), t_i below 1e-12 in
// magnitude taken as 1e-12.
double levelResidual(int nc, int np, const double* K, const double* z, int b, const double* vars) {
  double r = 0.0;
  for (int i = 0; i < nc; ++i) {
    double t = 1.0;
    for (int l = 0; l + 1 < np; ++l) t += (K[i + nc * l] - 1.0) * vars[l];
    if (std::fabs(t) < 1e-12) t = 1e-12;
    r += (1.0 - K[i + nc * b]) * z[i] / t;
  }
  return r;
}

// The position counts of an evaluation: fixed at compile time (NP and NC
// above zero: unrolled loops, the usual three phases) or read at run time
// (NP = NC = 0). The bodies below are the same for both: the same operations
// in the same order.
template <int NP, int NC>
struct Counts {
  int np, nc;
  Counts(int npRun, int ncRun) : np(NP > 0 ? NP : npRun), nc(NC > 0 ? NC : ncRun) {}
};

template <class F>
void withCounts(int np, int nc, F&& f) {
  if (np == 3 && nc == 2) {
    f(Counts<3, 2>(np, nc));
  } else if (np == 3 && nc == 3) {
    f(Counts<3, 3>(np, nc));
  } else if (np == 3 && nc == 4) {
    f(Counts<3, 4>(np, nc));
  } else {
    f(Counts<0, 0>(np, nc));
  }
}

// Sums s_i, their reciprocals (0 where s_i <= 0: the term is left out) and
// the gradient of the objective at v.
template <class C>
void rachfordRiceGradient(C counts, const double* K, const double* z, const double* v, bool allGradients,
                          const int* active, double* sums, double* reciprocals, double* gradient) {
  const int np = counts.np, nc = counts.nc;
  auto E = [&](int i, int k) { return k == 0 ? 1.0 : K[i + nc * (k - 1)]; };
  for (int i = 0; i < nc; ++i) {
    double s = 0.0;
    for (int k = 0; k < np; ++k)
      if (active[k]) s += v[k] * E(i, k);
    sums[i] = s;
    reciprocals[i] = s > 0.0 ? 1.0 / s : 0.0;
  }
  for (int j = 0; j < np; ++j) {
    double g = 0.0;
    if (active[j] != 0 || allGradients) {
      g = 1.0;
      for (int i = 0; i < nc; ++i) g -= z[i] * reciprocals[i] * E(i, j);
    }
    gradient[j] = g;
  }
}

// The Hessian from the reciprocal sums of an evaluation and its active set:
// H_jk = sum_i w_i E_ij E_ik with w_i = z_i / s_i^2 (0 where s_i <= 0),
// symmetric.
template <class C>
void rachfordRiceHessian(C counts, const double* K, const double* z, const int* active, const double* reciprocals,
                         double* weights, double* hessian) {
  const int np = counts.np, nc = counts.nc;
  auto E = [&](int i, int k) { return k == 0 ? 1.0 : K[i + nc * (k - 1)]; };
  for (int i = 0; i < nc; ++i) weights[i] = z[i] * reciprocals[i] * reciprocals[i];
  for (int j = 0; j < np; ++j) {
    const bool activeJ = active[j] != 0;
    for (int k = 0; k < np; ++k) {
      double h = 0.0;
      if (k < j) {
        h = hessian[k * np + j];
      } else if (activeJ && active[k]) {
        for (int i = 0; i < nc; ++i) h += weights[i] * E(i, j) * E(i, k);
        if (j == k && nc < np) h += 1e-10;
      } else if (j == k) {
        h = 1.0;
        if (nc < np) h += 1e-10;
      }
      hessian[j * np + k] = h;
    }
  }
}

// The Newton step: H step = g for the symmetric Hessian (row-major, full),
// eliminated without row exchanges on the upper triangle alone (the updated
// rows stay symmetric), one reciprocal per pivot, kept on the diagonal for
// the back substitution. 1 when a pivot (the last included) is below 1e-64
// in magnitude, as solveDenseNoPivot; H and g are overwritten.
template <class C>
int symmetricNewtonStep(C counts, double* H, double* g, double* step) {
  const int n = counts.np;
  for (int k = 0; k < n; ++k) {
    const double pivot = H[k * n + k];
    if (!(std::fabs(pivot) >= 1e-64)) return 1;
    const double inverse = 1.0 / pivot;
    H[k * n + k] = inverse;
    for (int r = k + 1; r < n; ++r) {
      const double f = H[k * n + r] * inverse;
      for (int c = r; c < n; ++c) H[r * n + c] -= f * H[k * n + c];
      g[r] -= f * g[k];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = g[i];
    for (int c = i + 1; c < n; ++c) s -= H[i * n + c] * step[c];
    step[i] = s * H[i * n + i];
  }
  return 0;
}

}  // namespace

int solveDenseNoPivot(double* A, double* b, double* x, int n) { return gaussianElimination(A, b, x, n, true); }

PhaseFractionSolver::PhaseFractionSolver(int np)
    : m_combinationWork(static_cast<std::size_t>(np - 1)),
      m_matrixD(static_cast<std::size_t>((np - 1) * (np - 1))),
      m_pivotWork(static_cast<std::size_t>(np * np)),
      m_bounds(static_cast<std::size_t>(2 * (np - 1)), 0.0),
      m_vars(static_cast<std::size_t>(np - 1), 0.0) {
  m_inverses.reserve(400);
  m_combinations.reserve(100);
  m_bounds.reserve(static_cast<std::size_t>(3 * np));
  m_vars.reserve(static_cast<std::size_t>(np));
}

// Appends the combinations of d components in lexicographic order (stops
// once one more than the walk limit is listed: the caller only needs to know
// that more remain).
void PhaseFractionSolver::enumerate(int nc, int d, int start, int depth, bool write) {
  if (m_combinationCount > kMaxCombinations) return;
  if (depth == d) {
    ++m_combinationCount;
    if (write) {
      m_combinations.push_back(d);
      for (int k = 0; k < d; ++k) m_combinations.push_back(m_combinationWork[static_cast<std::size_t>(k)]);
    }
    return;
  }
  for (int c = start; c < nc; ++c) {
    m_combinationWork[static_cast<std::size_t>(depth)] = c;
    enumerate(nc, d, c + 1, depth + 1, write);
    if (m_combinationCount > kMaxCombinations) return;
  }
}

bool PhaseFractionSolver::prepareNuBounds(int np, int nc, const double* K) {
  m_combinations.clear();
  m_inverses.clear();
  if (static_cast<int>(m_combinationWork.size()) < np - 1) m_combinationWork.resize(static_cast<std::size_t>(np - 1));
  m_combinationCount = 0;
  for (int d = 1; d < np; ++d) enumerate(nc, d, 0, 0, true);
  const int listed = m_combinationCount;
  std::size_t at = 0;
  for (int processed = 0; processed < listed;) {
    const int d = m_combinations[at];
    const int* c = &m_combinations[at + 1];
    m_matrixD.resize(static_cast<std::size_t>(d * d));
    m_pivotWork.resize(std::max(m_pivotWork.size(), static_cast<std::size_t>(2 * d)));
    for (int k = 0; k < d; ++k)
      for (int l = 0; l < d; ++l) m_matrixD[static_cast<std::size_t>(k * d + l)] = K[c[k] + nc * l] - 1.0;
    // The kernel is column-major: handed the row-major D it inverts the
    // transpose, whose column-major inverse is D^-1 row by row.
    if (!invertDenseMatrix(d, m_matrixD.data(), d, m_pivotWork.data())) return false;
    m_inverses.insert(m_inverses.end(), m_matrixD.begin(), m_matrixD.end());
    at += static_cast<std::size_t>(d + 1);
    ++processed;
    if (processed == listed) return true;
    if (processed == kMaxCombinations) fatal(kTooManyCombinations, 1);
  }
  return true;
}

void PhaseFractionSolver::vertexBounds(int nc, int np, int count, const int* combination, const double* inverse,
                                       const double* K, double* vars, bool& first, double* bounds) {
  for (int k = 0; k < count; ++k) {
    double rhs = -1.0;
    for (int l = count; l + 1 < np; ++l) rhs -= (K[combination[k] + nc * l] - 1.0) * vars[l];
    m_vertexRhs[static_cast<std::size_t>(k)] = rhs;
  }
  for (int l = 0; l < count; ++l) {
    double v = 0.0;
    for (int k = 0; k < count; ++k) v += inverse[l * count + k] * m_vertexRhs[static_cast<std::size_t>(k)];
    vars[l] = v;
  }
  for (int f = 0; f < nc; ++f) {
    if (std::find(combination, combination + count, f) != combination + count) continue;
    double s = 0.0;
    for (int l = 0; l + 1 < np; ++l) s += (K[f + nc * l] - 1.0) * vars[l];
    if (!(s > -1.0)) return;
  }
  for (int l = 0; l < count; ++l) {
    if (first) {
      bounds[2 * l] = bounds[2 * l + 1] = vars[l];
    } else {
      bounds[2 * l] = std::min(bounds[2 * l], vars[l]);
      bounds[2 * l + 1] = std::max(bounds[2 * l + 1], vars[l]);
    }
  }
  first = false;
}

void PhaseFractionSolver::getNuBounds(int nc, int np, int count, const double* K, double* vars, bool& first,
                                      double* bounds) {
  m_vertexRhs.resize(static_cast<std::size_t>(count));
  std::size_t at = 0;
  std::size_t inverseAt = 0;
  int walked = 0;
  while (at < m_combinations.size()) {
    const int d = m_combinations[at];
    if (d == count) vertexBounds(nc, np, count, &m_combinations[at + 1], &m_inverses[inverseAt], K, vars, first, bounds);
    at += static_cast<std::size_t>(d + 1);
    inverseAt += static_cast<std::size_t>(d * d);
    ++walked;
    if (at >= m_combinations.size()) return;
    if (walked >= kMaxCombinations) fatal(kTooManyCombinations, 1);
  }
}

bool PhaseFractionSolver::bisectLevel(int nc, int np, const double* K, const double* z, int b, double tolerance) {
  if (b < 0) return true;
  double* vars = m_vars.data();
  double* bounds = m_bounds.data();
  const double residualTolerance = (b > 0 || np == 2) ? tolerance : 0.001 * tolerance;
  if (np == 2) {
    if (std::fabs(bounds[0] - bounds[1]) < 1e-4) {
      double kMin = K[0], kMax = K[0];
      for (int i = 1; i < nc; ++i) {
        kMin = std::min(kMin, K[i]);
        kMax = std::max(kMax, K[i]);
      }
      bounds[0] = 1.0 / (1.0 - kMax);
      bounds[1] = 1.0 / (1.0 - kMin);
    }
  } else {
    bool first = true;
    getNuBounds(nc, np, b + 1, K, vars, first, bounds);
  }
  if (m_maxIterations <= 0) return false;
  bool lowerKnown = false;
  double& lo = bounds[2 * b];
  double& hi = bounds[2 * b + 1];
  for (int it = 0;;) {
    const double mid = 0.5 * (lo + hi);
    vars[b] = mid;
    if (!bisectLevel(nc, np, K, z, b - 1, tolerance)) return false;
    const double fMid = levelResidual(nc, np, K, z, b, vars);
    double fLow = -1.0;
    if (lowerKnown) {
      vars[b] = lo;
      if (!bisectLevel(nc, np, K, z, b - 1, tolerance)) return false;
      fLow = levelResidual(nc, np, K, z, b, vars);
    }
    if (fLow * fMid > 0.0) {
      lo = mid;
      lowerKnown = true;
    } else {
      hi = mid;
    }
    if (bracketWidth(lo, hi) <= tolerance && std::fabs(fMid) < residualTolerance)
      return !std::isnan(fMid) && it < m_maxIterations;
    if (++it >= m_maxIterations) return false;
  }
}

bool PhaseFractionSolver::solve(int np, const int* order, int nc, const double* K, const double* z, double* nu,
                                double tolerance) {
  m_combinations.clear();
  m_bounds.assign(static_cast<std::size_t>(2 * (np - 1)), 0.0);
  m_vars.assign(static_cast<std::size_t>(np - 1), 0.0);
  if (!prepareNuBounds(np, nc, K)) return false;
  if (!bisectLevel(nc, np, K, z, np - 2, tolerance)) return false;
  double sum = 0.0;
  for (int l = 0; l + 1 < np; ++l) {
    nu[order[l + 1]] = m_vars[static_cast<std::size_t>(l)];
    sum += m_vars[static_cast<std::size_t>(l)];
  }
  nu[order[0]] = 1.0 - sum;
  return true;
}

// F(v) = sum_k a_k v_k - sum_i z_i ln s_i with s_i = sum_k a_k v_k E_ik over
// order positions k (E_i0 = 1, E_ik = K[i + nc (k-1)]); terms with s_i <= 0
// are left out. evaluate fills m_sums and m_gradient (all positions when
// allGradients, else the active ones); completeHessian then fills m_hessian
// (inactive rows and columns zero with a unit diagonal), which only the
// Newton step reads; objective gives F from those sums.
void PhaseFractionSolver::evaluate(int np, int nc, const double* K, const double* z, const double* v,
                                   bool allGradients) {
  // The same point, active set and gradient mode as the last evaluation
  // whose Hessian is still intact: its results stand. With every position
  // active both gradient modes give the same results.
  const std::size_t n = static_cast<std::size_t>(np);
  if (m_evaluated && std::equal(v, v + np, m_evaluatedPoint.begin()) && m_evaluatedActive == m_active &&
      (m_evaluatedAll == allGradients || std::all_of(m_active.begin(), m_active.end(), [](int a) { return a != 0; })))
    return;
  withCounts(np, nc, [&](auto counts) {
    rachfordRiceGradient(counts, K, z, v, allGradients, m_active.data(), m_sums.data(), m_reciprocals.data(),
                         m_gradient.data());
  });
  m_hessianReady = false;
  m_evaluatedPoint.assign(v, v + n);
  m_evaluatedActive = m_active;
  m_evaluatedAll = allGradients;
  m_evaluated = true;
}

void PhaseFractionSolver::completeHessian(int np, int nc, const double* K, const double* z) {
  if (m_hessianReady) return;
  withCounts(np, nc, [&](auto counts) {
    rachfordRiceHessian(counts, K, z, m_evaluatedActive.data(), m_reciprocals.data(), m_weights.data(),
                        m_hessian.data());
  });
  m_hessianReady = true;
}

double PhaseFractionSolver::objective(int np, int nc, const double* z, const double* v) const {
  double F = 0.0;
  for (int k = 0; k < np; ++k)
    if (m_active[static_cast<std::size_t>(k)]) F += v[k];
  for (int i = 0; i < nc; ++i) {
    const double s = m_sums[static_cast<std::size_t>(i)];
    if (s > 0.0) F -= z[i] * std::log(s);
  }
  return F;
}

bool PhaseFractionSolver::solveFromStart(int np, const int* order, int nc, const double* K, const double* z,
                                         double* nu, double /*tolerance*/) {
  const std::size_t n = static_cast<std::size_t>(np);
  m_trial.resize(n);
  m_current.resize(n);
  m_step.resize(n);
  m_gradient.resize(n);
  m_hessian.resize(n * n);
  m_sums.resize(static_cast<std::size_t>(nc));
  m_reciprocals.resize(static_cast<std::size_t>(nc));
  m_weights.resize(static_cast<std::size_t>(nc));
  m_active.assign(n, 1);
  m_evaluated = false;  // other K-values and feed
  for (int k = 0; k < np; ++k) m_current[static_cast<std::size_t>(k)] = nu[order[k]];
  m_trial = m_current;
  bool converged = false;
  double gradientNorm = 0.0;
  for (int iteration = 0; iteration < 100 && !converged; ++iteration) {
    evaluate(np, nc, K, z, m_current.data(), false);
    completeHessian(np, nc, K, z);
    std::vector<double>& rhs = m_trial;  // the elimination overwrites its right-hand side
    rhs = m_gradient;
    m_evaluated = false;  // the elimination overwrites the Hessian
    int singular = 0;
    withCounts(np, nc, [&](auto counts) {
      singular = symmetricNewtonStep(counts, m_hessian.data(), rhs.data(), m_step.data());
    });
    if (singular != 0) return false;
    double w = 1.0;
    int blocking = -1;
    for (int j = 0; j < np; ++j) {
      if (!m_active[static_cast<std::size_t>(j)]) continue;
      const double d = m_step[static_cast<std::size_t>(j)];
      const double c = m_current[static_cast<std::size_t>(j)];
      const double v = d < 0.0 ? (c - 1.0) / d : (d > 0.0 ? c / d : 1.0);
      if (v < w) {
        w = v;
        blocking = d > 0.0 ? j : -1;
      }
    }
    double slope = 0.0;
    for (int j = 0; j < np; ++j) slope += m_gradient[static_cast<std::size_t>(j)] * m_step[static_cast<std::size_t>(j)];
    auto takeStep = [&](double width) {
      for (std::size_t j = 0; j < n; ++j) m_trial[j] = m_current[j] - width * m_step[j];
    };
    if (blocking < 0) {
      if (std::fabs(slope) > 1e-10) {
        // The sums still belong to the current point: F there, then at
        // each trial of the search.
        const double f0 = objective(np, nc, z, m_current.data());
        for (int halving = 0; halving < 100; ++halving) {
          takeStep(w);
          evaluate(np, nc, K, z, m_trial.data(), false);
          if (f0 > objective(np, nc, z, m_trial.data())) break;
          w *= 0.5;
        }
      } else {
        // So close to the minimum that the objective no longer resolves a
        // decrease: the full Newton step is taken without the search.
        takeStep(w);
      }
    } else {
      takeStep(w);
      m_active[static_cast<std::size_t>(blocking)] = 0;
    }
    evaluate(np, nc, K, z, m_trial.data(), false);
    gradientNorm = 0.0;
    double moved = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      gradientNorm += m_gradient[j] * m_gradient[j];
      moved += (m_trial[j] - m_current[j]) * (m_trial[j] - m_current[j]);
    }
    if (gradientNorm < 1e-28 || moved < 1e-20) {
      evaluate(np, nc, K, z, m_trial.data(), true);
      bool readmitted = false;
      for (std::size_t j = 0; j < n; ++j) {
        // A phase comes back only when the objective falls into it: one
        // whose gradient is zero to rounding sits exactly at its appearance
        // and, readmitted, would be blocked again at once, for ever.
        if (!m_active[j] && m_gradient[j] < -1e-14) {
          m_active[j] = 1;
          readmitted = true;
        }
      }
      if (readmitted) {
        if (blocking >= 0) m_trial[static_cast<std::size_t>(blocking)] = 0.0;
      } else {
        converged = true;
      }
    }
    if (!converged) m_current = m_trial;
  }
  if (!converged) return false;
  double sum = 0.0;
  for (std::size_t j = 0; j < n; ++j) sum += m_trial[j];
  const double bySum = 1.0 / sum;
  for (std::size_t j = 0; j < n; ++j) m_trial[j] *= bySum;
  if (std::isnan(m_trial[0]) || std::isnan(gradientNorm)) return false;
  for (int k = 0; k < np; ++k)
    nu[order[k]] = m_active[static_cast<std::size_t>(k)] ? m_trial[static_cast<std::size_t>(k)] : 0.0;
  return true;
}

}  // namespace kova
