// The prior of a regularized history match: the inverse prior covariance
// summed over the OPTREG REGPERM entries and the prior term added to the
// objective.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/DenseLinearAlgebra.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"

namespace kova {

namespace {

constexpr double kSqrtTwoPi = 2.5066282746310002;

// Normal density with the given mean and deviation; std must not be zero. priorTerm and
// priorTermGradient share it, so value and derivative describe the same curve.
double modeDensity(double x, double mean, double std) {
  const double d = x - mean;
  return std::exp(-d * d / (2.0 * std * std)) / (std * kSqrtTwoPi);
}

// Column-major position, the layout of the matrices handed to gemm and computeSvd here: row 1,
// column 2 of a matrix with 3 rows is element 7.
std::size_t at(std::int32_t r, std::int32_t c, std::int32_t rows) {
  return static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * static_cast<std::size_t>(rows);
}

}  // namespace

namespace {

// Rows of a difference operator: the (column, value) pairs of each row.
using SparseRows = std::vector<std::vector<std::pair<std::int32_t, double>>>;

// Finds the value at column c of a row or appends a zero there, so both = and += work on a new
// column and a column occurs once per row. The reference must be used at once: a later append to
// the same row can move its storage.
double& entry(SparseRows& rows, std::int32_t r, std::int32_t c) {
  auto& row = rows[static_cast<std::size_t>(r)];
  for (auto& [column, value] : row)
    if (column == c) return value;
  return row.emplace_back(c, 0.0).second;
}

// Builds the operator L whose squared norm penalizes roughness. The coefficients of a row sum to
// zero, so a constant field costs nothing. First order gives n - 1 rows, second order n - 2 rows
// in 1D and n rows in 2D; too small an n gives none.
SparseRows differenceRows(std::int32_t kind, std::int32_t dims, std::int32_t n, std::int32_t nx, std::int32_t ny) {
  SparseRows L;
  if (kind == kFirstOrder) {
    L.resize(static_cast<std::size_t>(std::max(n - 1, 0)));
    const std::int32_t m = static_cast<std::int32_t>(L.size());
    for (std::int32_t k = 0; k < m; ++k) {
      entry(L, k, k) = -1.0;
      entry(L, k, k + 1) = 1.0;
    }
    // Row k belongs to cell k + 1 and also takes its difference to the cell nx positions earlier.
    // With nx = 3, row 3 becomes 2 x4 - x3 - x1.
    if (dims == 2) {
      std::int32_t c = 0;
      for (std::int32_t k = nx - 1; k < m; ++k) {
        // At the first cell of a grid row the predecessor lies at the end of the row before and is
        // no neighbour. Adding 1 at column k cancels the -1 set above: with nx = 3, row 2 becomes
        // x3 - x0.
        if (c == 0)
          entry(L, k, k) += 1.0;
        else
          entry(L, k, k + 1) += 1.0;
        c = c == nx - 1 ? 0 : c + 1;
        entry(L, k, k - nx + 1) = -1.0;
      }
    }
  } else if (dims <= 1) {
    L.resize(static_cast<std::size_t>(std::max(n - 2, 0)));
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(L.size()); ++k) {
      entry(L, k, k) = -1.0;
      entry(L, k, k + 1) = 2.0;
      entry(L, k, k + 2) = -1.0;
    }
  } else {
    // Five-point Laplacian with one row per cell. The outer loop has no layer count and ends when
    // p reaches n.
    L.resize(static_cast<std::size_t>(n));
    std::int32_t p = 0;
    for (std::int32_t iz = 0; p < n; ++iz) {
      for (std::int32_t iy = 0; iy < ny && p < n; ++iy) {
        for (std::int32_t ix = 0; ix < nx && p < n; ++ix, ++p) {
          // The diagonal starts at four neighbours and loses one for each side on the boundary,
          // which keeps the row sum at zero. In a 3 x 3 grid a corner has 2, an edge cell 3 and
          // the centre 4.
          double diagonal = 4.0;
          if (ix > 0) entry(L, p, p - 1) = -1.0;
          if (ix < nx - 1 && p + 1 < n) entry(L, p, p + 1) = -1.0;
          if (iy > 0) entry(L, p, p - nx) = -1.0;
          if (iy < ny - 1 && p + nx < n) entry(L, p, p + nx) = -1.0;
          if (ix == 0) diagonal -= 1.0;
          if (ix == nx - 1) diagonal -= 1.0;
          if (iy == 0) diagonal -= 1.0;
          if (iy == ny - 1) diagonal -= 1.0;
          entry(L, p, p) = diagonal;
        }
      }
    }
  }
  return L;
}

}  // namespace

// Dense form of the same rows, stored column by column as an m x n matrix in L; the row count m is
// returned because it depends on kind and dims. Plain assignment is enough, as entry has already
// merged repeated columns.
std::int32_t regularizationDifferenceOperator(std::int32_t kind, std::int32_t dims, std::int32_t n, std::int32_t nx,
                                              std::int32_t ny, std::vector<double>& L) {
  const SparseRows rows = differenceRows(kind, dims, n, nx, ny);
  const auto m = static_cast<std::int32_t>(rows.size());
  L.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(n), 0.0);
  for (std::int32_t k = 0; k < m; ++k)
    for (const auto& [c, v] : rows[static_cast<std::size_t>(k)]) L[at(k, c, m)] = v;
  return m;
}

namespace {

// Symmetric covariance read as triplets "i j value" (1-based positions).
std::vector<double> readCovariance(const std::string& path, std::int32_t n) {
  std::ifstream in(path);
  if (!in) fatal("\nError: file " + path + " could not be opened for loading!\n\n", 1);
  // Pairs that the file does not list keep a covariance of zero.
  std::vector<double> C(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
  std::string line;
  std::vector<std::pair<std::string, std::int32_t>> tokens;
  // Words are gathered over the whole file, so a triplet may run across line ends. Each word keeps
  // its line number for the error messages.
  for (std::int32_t number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    for (std::string word; words >> word;) tokens.emplace_back(word, number);
  }
  auto bad = [&](std::size_t k, const std::string& what) {
    fatal("\nError: file " + path + ", line " + std::to_string(tokens[k].second) + ": covariance entry value '" +
              tokens[k].first + "' " + what + "!\n\n",
          1);
  };
  if (tokens.size() % 3 != 0) bad(tokens.size() - 1, "does not complete a triplet i j value");
  for (std::size_t k = 0; k < tokens.size(); k += 3) {
    std::int32_t ij[2] = {0, 0};
    for (std::size_t q = 0; q < 2; ++q) {
      std::size_t used = 0;
      long v = 0;
      try {
        v = std::stol(tokens[k + q].first, &used);
      } catch (...) {
        // A failed conversion leaves used at 0, which differs from the length of the word and is
        // reported by the check below. The same check catches trailing characters, as in "3x".
        used = 0;
      }
      if (used != tokens[k + q].first.size() || v < 1 || v > n)
        bad(k + q, "is not a control position from 1 to " + std::to_string(n));
      ij[q] = static_cast<std::int32_t>(v);
    }
    std::size_t used = 0;
    double value = 0.0;
    try {
      value = std::stod(tokens[k + 2].first, &used);
    } catch (...) {
      used = 0;
    }
    if (used != tokens[k + 2].first.size() || !std::isfinite(value)) bad(k + 2, "is not a finite number");
    // Each value is written to both mirrored positions, so one triangle in the file is enough: "1
    // 3 0.5" sets (0, 2) and (2, 0). If a pair is given twice, the later value stays.
    C[at(ij[0] - 1, ij[1] - 1, n)] = value;
    C[at(ij[1] - 1, ij[0] - 1, n)] = value;
  }
  return C;
}

}  // namespace

// Samples of a CM_ENSEMBLE entry or of the PCA basis: the cell-wise sample
// files of the PERM controls.
void loadPermSampleMatrix(std::int32_t count, const std::string& root, std::vector<double>& X) {
  Regularization::instance().loadPermSamples(count, root, X);
}

// Takes the logarithms of the current controls as the prior mean, then builds the inverse
// covariance. It needs m_problem to be set and must run before addRegularizationTerm, which stops
// when the prior does not cover the controls.
void Regularization::setup() {
  m_setUp = true;
  const OptimizationSettings& s = OptimizationSettings::instance();
  if (!s.regularizationActive) return;
  LogChannel& ch = Logger::instance().channel(0);
  if (s.controlKind == kControlTRAN) fatal("Regularization has not been defined for TRAN controls yet!\n", 1);
  ControlSpaceReduction& csr = ControlSpaceReduction::instance();
  // The prior is defined on logarithms, so log scaling is forced on, with a warning, instead of
  // mixing two scales in the objective.
  if (!csr.logScale) {
    csr.reductionActive = true;
    csr.logScale = true;
    ch << "Warning: Log-scale parameterization is activated as Regularization is chosen!" << std::endl;
  }
  std::vector<double> m;
  m_problem->getControls(m, false);
  for (std::size_t i = 0; i < m.size(); ++i) {
    // Written as a negated comparison so that NaN is refused too, along with zero and negative
    // values.
    if (!(m[i] > 0.0)) {
      std::ostringstream msg;
      msg << "Error: control " << i + 1 << " has the value " << m[i]
          << ": the log-scale prior of a regularization needs positive controls!\n";
      fatal(msg.str(), 1);
    }
    m[i] = std::log(m[i]);
  }
  m_problem->priorControls = std::move(m);
  // A matrix that already exists is kept. The prior controls above have been renewed by then, so
  // this early return skips just the matrix and its report.
  if (!inversePriorCovariance.empty()) return;
  if (damping) {
    ch << "\nPerforming damping ..." << std::endl;
    ch << "--------------------------------------------------\n";
    printDampingSettings();
  }
  buildRegularizationMatrix();
}

void Regularization::buildRegularizationMatrix() {
  const GridData& grid = SimulationData::instance().grid;
  buildRegularizationMatrix(static_cast<std::int32_t>(m_problem->propertyControlItems.size()), grid.nx, grid.ny,
                            grid.nz);
}

// Sums the weighted terms of the entries into one n x n matrix. The kinds, weights and paths are
// parallel lists sharing the index t. The matrix is zeroed first, so a second call replaces the
// result instead of adding to it.
void Regularization::buildRegularizationMatrix(std::int32_t n, std::int32_t nx, std::int32_t ny, std::int32_t nz) {
  inversePriorCovariance.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
  std::vector<double>& C = inversePriorCovariance;
  LogChannel& ch = Logger::instance().channel(0);
  for (std::size_t t = 0; t < regularizationKinds.size(); ++t) {
    printRegularizationSettings(t);
    const double w = regularizationWeights[t];
    const std::int32_t kind = regularizationKinds[t];
    // Each term is added as w T straight into C_M^-1 (no n x n temporary where
    // the products can accumulate in place).
    switch (kind) {
      // The file holds a covariance, while the sum is made of precisions, so it is inverted before
      // weighting.
      case kCmReady: {
        std::vector<double> T;
        invertMatrix(n, readCovariance(covariancePaths[t], n), T);
        for (std::size_t k = 0; k < C.size(); ++k) C[k] += w * T[k];
        break;
      }
      case kCmEnsemble: {
        const std::int32_t N = covarianceSampleCounts[t];
        std::vector<double> X;
        loadPermSampleMatrix(N, covariancePaths[t], X);
        addEnsembleTerm(t, n, N, std::move(X));
        break;
      }
      case kZeroOrder:
        // The identity as precision: each control is pulled to its prior independently, at a cost
        // of w (x - x_prior)^2.
        for (std::int32_t i = 0; i < n; ++i) C[at(i, i, n)] += w;
        break;
      case kFirstOrder:
      case kSecondOrder: {
        // The differences address neighbours by cell position, so there must be one control for
        // each grid cell. The first factor is widened to keep the product from overflowing 32
        // bits.
        if (static_cast<std::int64_t>(nx) * ny * nz != n)
          fatal("Error: inconsistency found while constructing 1st or 2nd order\nregularization matrix!\n\n", 1);
        // Counts the directions with more than one cell: 10 x 1 x 1 gives 1 and 10 x 5 x 1 gives
        // 2. A single cell gives 0 and is handled as 1D.
        const std::int32_t dims = 3 - (nx == 1) - (ny == 1) - (nz == 1);
        if (dims == 3) fatal("Error: 1st and 2nd order regularization implemented for 1D or 2D only!\n\n", 1);
        if (dims == 2)
          ch << "Warning: 1st and 2nd order regularization for 2D case implemented\n"
             << "for the square blocks only!\n\n";
        // L^T L alone is singular, since a shift of the whole field leaves the differences
        // unchanged. For a positive weight the added diagonal makes the term positive definite and
        // ties the level to the prior.
        for (std::int32_t i = 0; i < n; ++i) C[at(i, i, n)] += w;
        // w L^T L from the few non-zeros of each row of L (at most five): the
        // same sums as the dense product without its n^3 work or an n x n L.
        for (const auto& row : differenceRows(kind, dims, n, nx, ny))
          for (const auto& [i, vi] : row)
            for (const auto& [j, vj] : row) C[at(i, j, n)] += w * vi * vj;
        break;
      }
      // Adds nothing to the matrix, because this term is not quadratic; priorTerm and
      // priorTermGradient evaluate it directly from the modes.
      case kMultiModal:
        break;
      default:
        fatal("Error: no existing type of regularization is defined.\n", 1);
    }
  }
  ch << std::flush;
}

// Adds the precision of a sample covariance without forming or inverting that covariance. For
// centred samples X = U S V^T, C_M is U S^2 U^T / (N - 1), so its inverse on the kept directions
// is U_K diag((N - 1) / s_k^2) U_K^T. Directions outside them get no penalty from this term.
void Regularization::addEnsembleTerm(std::size_t t, std::int32_t n, std::int32_t N, std::vector<double> X) {
  if (N < 2) {
    fatal("Error: " + std::to_string(N) +
              " sample(s) given to build C_M: an ensemble covariance needs at least two samples!\n",
          1);
  }
  // Centres each control over the samples; otherwise the leading singular vector would describe
  // the mean instead of the spread.
  for (std::int32_t i = 0; i < n; ++i) {
    double mean = 0.0;
    for (std::int32_t j = 0; j < N; ++j) mean += X[at(i, j, n)] / N;
    for (std::int32_t j = 0; j < N; ++j) X[at(i, j, n)] -= mean;
  }
  std::vector<double> s;
  std::vector<double> U;
  computeSvd(n, N, std::move(X), s, U);
  // Bound by reference, so the number of components actually kept is stored back into the settings
  // further down.
  std::int32_t& count = singularValueCounts[t];
  if (count == 0) fatal("Error: number of singular values 0 is incorrect!\n", 1);
  // A count outside 1 to n, such as a negative one, sets no limit of its own: the smaller of N and
  // n applies, and the variance fraction is passed on with it.
  const std::int32_t limit = count >= 1 && count <= n ? count : std::min(N, n);
  double& fraction = varianceFractions[t];
  const std::int32_t K =
      keepComponents(s, limit, fraction, "Error: fraction ", " of variance accounted for performing SVD is incorrect!\n");
  count = K;
  // U_K D with D = diag((N - 1) / s_k^2); components without variance carry no
  // precision and are left out.
  std::vector<double> UD(U.begin(), U.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n) * K));
  for (std::int32_t k = 0; k < K; ++k) {
    const double sk = s[static_cast<std::size_t>(k)];
    // With 11 samples and a singular value of 2 the precision is 10 / 4 = 2.5. The zero branch
    // avoids a division by zero.
    const double d = sk > 0.0 ? (N - 1) / (sk * sk) : 0.0;
    for (std::int32_t i = 0; i < n; ++i) UD[at(i, k, n)] *= d;
  }
  // The factor 1.0 before the output matrix makes gemm add to the terms already summed there; 0.0
  // would discard them.
  gemm(false, true, n, n, K, regularizationWeights[t], UD.data(), n, U.data(), n, 1.0,
       inversePriorCovariance.data(), n);
  Logger::instance().channel(0) << "Performing SVD for Regularization: reducing number of singular values to " << K
                                << ",\npreserving " << 100.0 * fraction << "% of total variance!\n\n"
                                << std::flush;
}

// Value of the prior at x: the quadratic form d^T C_M^-1 d with d = x - prior, plus the multimodal
// part. Both vectors hold logarithms. For one control with d = 0.5 and a precision of 4 the
// quadratic part is 1.
double Regularization::priorTerm(const std::vector<double>& x, const std::vector<double>& prior) const {
  const std::int32_t n = static_cast<std::int32_t>(prior.size());
  std::vector<double> d(prior.size());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = x[i] - prior[i];
  std::vector<double> dC(prior.size(), 0.0);
  gemm(true, false, 1, n, n, 1.0, d.data(), n, inversePriorCovariance.data(), n, 0.0, dC.data(), 1);
  double value = 0.0;
  gemm(false, false, 1, 1, n, 1.0, dC.data(), 1, d.data(), n, 0.0, &value, 1);
  if (!ControlSpaceReduction::instance().multiModalPcaUpdate) {
    for (std::size_t i = 0; i < d.size(); ++i) {
      // A constant offset per control, from which the mode densities are subtracted: the term is
      // lowest near the modes. Being constant, it has no counterpart in priorTermGradient.
      value += 2.0 * multiModalWeight;
      for (std::size_t k = 0; k < modeMeans.size(); ++k)
        value -= multiModalWeight * modeDensity(x[i], modeMeans[k], modeStds[k]);
    }
  }
  return value;
}

// Derivative of priorTerm with respect to the logarithms in x, so a change to one must be carried
// over to the other. The form 2 C_M^-1 d relies on the matrix being symmetric.
void Regularization::priorTermGradient(const std::vector<double>& x, const std::vector<double>& prior,
                                       std::vector<double>& g) const {
  const std::int32_t n = static_cast<std::int32_t>(prior.size());
  std::vector<double> d(prior.size());
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = 2.0 * (x[i] - prior[i]);
  g.assign(prior.size(), 0.0);
  gemm(false, false, n, 1, n, 1.0, inversePriorCovariance.data(), n, d.data(), n, 0.0, g.data(), n);
  if (ControlSpaceReduction::instance().multiModalPcaUpdate) return;
  for (std::size_t i = 0; i < g.size(); ++i)
    for (std::size_t k = 0; k < modeMeans.size(); ++k)
      g[i] += multiModalWeight * modeDensity(x[i], modeMeans[k], modeStds[k]) * (x[i] - modeMeans[k]) /
              (modeStds[k] * modeStds[k]);
}

// Turns the data mismatch in objectives[0] into the total objective, in place, so it must be
// called once per evaluation. Later elements are left alone. The parts are stored for
// recalculateDamping, which divides up the last total.
void Regularization::addRegularizationTerm(std::vector<double>& objectives) {
  std::vector<double> x;
  m_problem->getControls(x, false);
  // The controls arrive unscaled and are brought to the scale on which setup stored the prior.
  for (double& v : x) v = std::log(v);
  const std::size_t n = m_problem->propertyControlItems.size();
  const std::vector<double>& prior = m_problem->priorControls;
  if (prior.size() < n || x.size() < n) fatal("Error: the regularization prior is not set for every control!\n", 1);
  const double value = priorTerm(x, std::vector<double>(prior.begin(), prior.begin() + static_cast<std::ptrdiff_t>(n)));
  // The undamped mismatch has to be saved before objectives[0] is overwritten. With a mismatch of
  // 200, a factor of 0.5 and a prior term of 30, the total becomes 130 while dataMisfitValue stays
  // 200.
  dataMisfitValue = objectives[0];
  regularizationValue = value;
  objectives[0] = dampingFactor * objectives[0] + value;
  totalObjectiveValue = objectives[0];
}

}  // namespace kova
