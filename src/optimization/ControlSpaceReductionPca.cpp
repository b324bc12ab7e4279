// Principal component analysis of the log controls: mean, basis, its
// pseudo-inverse and transpose (regular PCA) or the projector that filters
// gradients in the full space.
#include <cmath>
#include <sstream>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/DenseLinearAlgebra.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"
#include "optimization/Regularization.hpp"

namespace kova {

namespace {
std::size_t at(std::int32_t r, std::int32_t c, std::int32_t rows) {
  return static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * static_cast<std::size_t>(rows);
}
}  // namespace

void ControlSpaceReduction::buildPca() {
  printPcaSettings();
  const std::int32_t n = static_cast<std::int32_t>(m_problem->propertyControlItems.size());
  const std::int32_t kind = OptimizationSettings::instance().controlKind;
  std::vector<double> X;
  if (kind == kControlPERM)
    loadPermSampleMatrix(pcaSampleCount, pcaSamplesPath, X);
  else if (kind == kControlTRAN)
    Regularization::instance().loadTranSamples(pcaSampleCount, pcaSamplesPath, X);
  else
    fatal("Error: algorithm for reading sample matrix is not defined for selected type of History Matching!\n", 1);
  buildPcaFromSamples(n, pcaSampleCount, std::move(X));
}

void ControlSpaceReduction::buildPcaFromSamples(std::int32_t n, std::int32_t N, std::vector<double> X) {
  // The samples are scaled by sqrt(N - 1): one sample has no spread to analyse.
  if (N < 2) {
    fatal("Error: PCA needs at least two samples, " + std::to_string(N) + " given (PCAPARAM item 4)!\n", 1);
  }
  pcaMean.assign(static_cast<std::size_t>(n), 0.0);
  const double scale = std::sqrt(static_cast<double>(N - 1));
  for (std::int32_t i = 0; i < n; ++i) {
    double mean = 0.0;
    for (std::int32_t j = 0; j < N; ++j) mean += X[at(i, j, n)] / N;
    pcaMean[static_cast<std::size_t>(i)] = mean;
    for (std::int32_t j = 0; j < N; ++j) X[at(i, j, n)] = (X[at(i, j, n)] - mean) / scale;
  }
  std::vector<double> s;
  std::vector<double> U;
  computeSvd(n, N, std::move(X), s, U);
  std::int32_t limit = pcaComponents;
  if (limit == -1 || limit > n)
    limit = std::min(N, n);
  else if (limit < 1)
    fatal("Error: number of singular values " + std::to_string(limit) + " is incorrect!\n", 1);
  const std::int32_t K =
      keepComponents(s, limit, pcaVarianceFraction, "Error: fraction ",
                     " of variance accounted for performing PCA is incorrect!\n");
  if (K < 1 || !(s[0] > 0.0)) fatal("Error: the PCA samples do not vary: there is no principal component!\n", 1);
  pcaComponents = K;
  std::vector<double> UK(U.begin(), U.begin() + static_cast<std::ptrdiff_t>(at(0, K, n)));
  std::vector<double> S(static_cast<std::size_t>(K) * K, 0.0);
  std::vector<double> Sinv(S.size(), 0.0);
  for (std::int32_t k = 0; k < K; ++k) {
    S[at(k, k, K)] = s[static_cast<std::size_t>(k)];
    Sinv[at(k, k, K)] = 1.0 / s[static_cast<std::size_t>(k)];
  }
  pcaBasis.assign(static_cast<std::size_t>(n) * K, 0.0);
  matrixMultiply(1.0, 0.0, n, K, K, UK, S, pcaBasis);
  std::vector<double> UKt(UK.size());
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t k = 0; k < K; ++k) UKt[at(k, i, K)] = UK[at(i, k, n)];
  pcaProjection.assign(static_cast<std::size_t>(K) * n, 0.0);
  matrixMultiply(1.0, 0.0, K, n, K, Sinv, UKt, pcaProjection);
  pcaBasisTransposed.assign(pcaBasis.size(), 0.0);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t k = 0; k < K; ++k) pcaBasisTransposed[at(k, i, K)] = pcaBasis[at(i, k, n)];
  if (pcaGradientFiltering) {
    pcaFilter.assign(static_cast<std::size_t>(n) * n, 0.0);
    matrixMultiply(1.0, 0.0, n, n, K, UK, std::move(UKt), pcaFilter);
    pca = false;
  }
  // Naming the new controls ("Fpca" with filtering, else "pca") belongs to the
  // mapping chain's setControlNames.
  Logger::instance().channel(0) << "--------------------------------------------------\n"
                                << "PCA constructed: dimensions reduced to " << K << " components, preserving "
                                << 100.0 * pcaVarianceFraction << "% of total variance!\n\n"
                                << std::flush;
}

double ControlSpaceReduction::pcaResidualNorm() const {
  std::vector<double> x;
  m_problem->getControls(x, true);
  const std::int32_t n = static_cast<std::int32_t>(pcaMean.size());
  if (x.size() < pcaMean.size() || pcaFilter.size() != pcaMean.size() * pcaMean.size()) return 0.0;
  std::vector<double> y(pcaMean.size());
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = x[i] - pcaMean[i];
  // r = (I - P) y with I - P formed explicitly.
  std::vector<double> IminusP(pcaFilter.size());
  for (std::size_t k = 0; k < IminusP.size(); ++k) IminusP[k] = -pcaFilter[k];
  for (std::int32_t i = 0; i < n; ++i) IminusP[at(i, i, n)] += 1.0;
  std::vector<double> r(y.size(), 0.0);
  gemm(false, false, n, 1, n, 1.0, IminusP.data(), n, y.data(), n, 0.0, r.data(), n);
  double sum = 0.0;
  for (double v : r) sum += v * v;
  return std::sqrt(sum);
}

}  // namespace kova
