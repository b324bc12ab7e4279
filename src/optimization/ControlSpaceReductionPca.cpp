// Principal component analysis of the log controls: mean, basis, its
// pseudo-inverse and transpose (regular PCA) or the projector that filters
// gradients in the full space. PCA on data: the weighted projection of data
// mismatches onto the leading components of data samples.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>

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
// Column-major index, as used for the matrices here: entry (r, c) of a matrix with the given
// number of rows. The first K columns are therefore a contiguous prefix of the array.
std::size_t at(std::int32_t r, std::int32_t c, std::int32_t rows) {
  return static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * static_cast<std::size_t>(rows);
}

// Mean of every row of the n x N samples X (each term divided by N before it
// is added), then X centred on it and scaled by 1 / sqrt(N - 1).
void centreSamples(std::int32_t n, std::int32_t N, std::vector<double>& X, std::vector<double>& mean) {
  // N must be at least 2, or the scale is zero; the callers check this. After scaling, X times its
  // transpose is the sample covariance, so squared singular values are variances. A row 1, 3 has
  // mean 2 and becomes -1, 1, whose squares sum to the sample variance 2.
  mean.assign(static_cast<std::size_t>(n), 0.0);
  const double scale = std::sqrt(static_cast<double>(N - 1));
  for (std::int32_t i = 0; i < n; ++i) {
    double m = 0.0;
    for (std::int32_t j = 0; j < N; ++j) m += X[at(i, j, n)] / N;
    mean[static_cast<std::size_t>(i)] = m;
    for (std::int32_t j = 0; j < N; ++j) X[at(i, j, n)] = (X[at(i, j, n)] - m) / scale;
  }
}
}  // namespace

// Loads the sample matrix with the reader that fits the control kind and passes it on. The number
// of rows is the number of property controls, so m_problem must be set here, although
// buildPcaFromSamples itself accepts a null problem.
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

// Takes an n x N column-major matrix with one sample per column. The kept singular values and left
// singular vectors give a basis that maps reduced coordinates to centred log controls, and a
// projection that maps them back.
void ControlSpaceReduction::buildPcaFromSamples(std::int32_t n, std::int32_t N, std::vector<double> X) {
  // The samples are scaled by sqrt(N - 1): one sample has no spread to analyse.
  if (N < 2) {
    fatal("Error: PCA needs at least two samples, " + std::to_string(N) + " given (PCAPARAM item 4)!\n", 1);
  }
  centreSamples(n, N, X, pcaMean);
  std::vector<double> s;
  std::vector<double> U;
  computeSvd(n, N, std::move(X), s, U);
  // A setting of -1, or one larger than n, leaves the choice to the variance fraction, bounded by
  // min(N, n), which is the largest rank the matrix can have.
  std::int32_t limit = pcaComponents;
  if (limit == -1 || limit > n)
    limit = std::min(N, n);
  else if (limit < 1)
    fatal("Error: number of singular values " + std::to_string(limit) + " is incorrect!\n", 1);
  const std::int32_t K =
      keepComponents(s, limit, pcaVarianceFraction, "Error: fraction ",
                     " of variance accounted for performing PCA is incorrect!\n");
  // K is tested first so that s[0] is not read when no component was kept. The negated comparison
  // also rejects a NaN.
  if (K < 1 || !(s[0] > 0.0)) fatal("Error: the PCA samples do not vary: there is no principal component!\n", 1);
  // The setting is overwritten by the number actually kept, so a second call starts from this K as
  // its limit.
  pcaComponents = K;
  // Copies the leading K columns of U; column-major storage makes them the first n * K values.
  std::vector<double> UK(U.begin(), U.begin() + static_cast<std::ptrdiff_t>(at(0, K, n)));
  std::vector<double> S(static_cast<std::size_t>(K) * K, 0.0);
  std::vector<double> Sinv(S.size(), 0.0);
  for (std::int32_t k = 0; k < K; ++k) {
    S[at(k, k, K)] = s[static_cast<std::size_t>(k)];
    Sinv[at(k, k, K)] = 1.0 / s[static_cast<std::size_t>(k)];
  }
  pcaBasis.assign(static_cast<std::size_t>(n) * K, 0.0);
  // The basis is UK * S: each column is a principal direction scaled by its standard deviation, so
  // reduced coordinates are measured in units of that deviation.
  matrixMultiply(1.0, 0.0, n, K, K, UK, S, pcaBasis);
  std::vector<double> UKt(UK.size());
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t k = 0; k < K; ++k) UKt[at(k, i, K)] = UK[at(i, k, n)];
  pcaProjection.assign(static_cast<std::size_t>(K) * n, 0.0);
  // S^-1 * UK^T is the pseudo-inverse of the basis: UK has orthonormal columns, so projection
  // times basis is the K x K identity. A singular value of 2 doubles its column in the basis and
  // halves its row here.
  matrixMultiply(1.0, 0.0, K, n, K, Sinv, UKt, pcaProjection);
  pcaBasisTransposed.assign(pcaBasis.size(), 0.0);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t k = 0; k < K; ++k) pcaBasisTransposed[at(k, i, K)] = pcaBasis[at(i, k, n)];
  // In filtering mode the n x n matrix UK * UK^T is stored as well. It removes from a full-size
  // gradient whatever lies outside the kept components, and applying it twice changes nothing
  // more. Its size grows with the square of n. UKt can be moved because the projection above was
  // its last other use.
  if (pcaGradientFiltering) {
    pcaFilter.assign(static_cast<std::size_t>(n) * n, 0.0);
    matrixMultiply(1.0, 0.0, n, n, K, UK, std::move(UKt), pcaFilter);
    pca = false;
  }
  if (m_problem != nullptr) setControlNames(pcaGradientFiltering ? "Fpca" : "pca");
  Logger::instance().channel(0) << "--------------------------------------------------\n"
                                << "PCA constructed: dimensions reduced to " << K << " components, preserving "
                                << 100.0 * pcaVarianceFraction << "% of total variance!\n\n"
                                << std::flush;
}

// Measures how far the current controls lie from the space spanned by the kept components: the
// Euclidean norm of the centred controls after their projection is subtracted. Controls equal to
// the mean plus a combination of components give zero up to rounding.
double ControlSpaceReduction::pcaResidualNorm() const {
  std::vector<double> x;
  m_problem->getControls(x, true);
  const std::int32_t n = static_cast<std::int32_t>(pcaMean.size());
  // Without a filter of matching size there is nothing to measure against, and 0 is returned. A
  // longer x is accepted; its entries beyond the size of the mean are ignored.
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

// ---- PCA on data ------------------------------------------------------------------------

double ControlSpaceReduction::dataValue(double v) const {
  if (!dataPcaLog) return v;
  return std::log(v == 0.0 ? pcaDataFloor : std::fabs(v));
}

// Derivative of dataValue, for the chain rule. The sign of v stays, since the slope of log|v| is 1
// / v: v = -2 has the value log 2 and the slope -0.5. Zero uses the same floor as dataValue, so
// the two stay consistent.
double ControlSpaceReduction::dataValueSlope(double v) const {
  if (!dataPcaLog) return 1.0;
  return 1.0 / (v == 0.0 ? pcaDataFloor : v);
}

// Flattens the history into one vector, first all dynamic values and then the saturations step by
// step. buildDataSets counts through the same order, so the two must be changed together.
void ControlSpaceReduction::setObservedData(const std::vector<std::vector<double>>& history,
                                            const std::vector<std::vector<double>>& saturationHistory) {
  observedData.clear();
  for (const auto& step : history)
    for (const double v : step) observedData.push_back(dataValue(v));
  staticDataStart.assign(saturationHistory.size(), 0);
  for (std::size_t s = 0; s < saturationHistory.size(); ++s) {
    // Recorded before the step's values are added, so an empty step has the same start as the next
    // one. With 12 dynamic values and saturation steps of 0, 6 and 0 values, the starts are 12, 12
    // and 18. The first start is thus also the number of dynamic values.
    staticDataStart[s] = static_cast<std::int32_t>(observedData.size());
    for (const double v : saturationHistory[s]) observedData.push_back(dataValue(v));
  }
  dataSize = static_cast<std::int32_t>(observedData.size());
}

// Splits the indices of observedData into sets that later get a common weight. Dynamic data has
// one set per step, well kind and quantity; static data has one set per phase, pooled over the
// steps. Call setObservedData first, as its offsets are checked here.
void ControlSpaceReduction::buildDataSets(std::int32_t T, std::int32_t Q, const std::vector<std::int32_t>& wellTypes,
                                          std::int32_t np, std::int32_t nb, const std::vector<bool>& staticSteps) {
  dataSets.assign(static_cast<std::size_t>(std::max(0, 2 * T * Q + np)), {});
  std::int32_t index = 0;
  for (std::int32_t t = 0; t < T; ++t)
    for (const std::int32_t type : wellTypes) {
      // Type 1 wells go to the first of the two kinds, all other types to the second. With Q = 3,
      // step t = 1, kind g = 1 and quantity q = 2 give set (2 + 1) * 3 + 2 = 11, the last dynamic
      // set when T = 2.
      const std::int32_t g = type == 1 ? 0 : 1;
      for (std::int32_t q = 0; q < Q; ++q) dataSets[static_cast<std::size_t>((2 * t + g) * Q + q)].push_back(index++);
    }
  // The dynamic indices must end exactly where the static data starts, or later indices would
  // point at the wrong values.
  if (staticDataStart.empty() || index != staticDataStart.front()) {
    Logger::instance().channel(0) << "Error: mismatch in size of dynamic DATA!" << std::endl;
    fatal("Error: mismatch in size of dynamic DATA!\n", 1);
  }
  if (staticDataStart.front() == dataSize) return;
  for (std::int32_t t = 0; t < T && static_cast<std::size_t>(t) < staticSteps.size(); ++t) {
    // A step without saturations added nothing to observedData, so it must not advance index
    // either.
    if (!staticSteps[static_cast<std::size_t>(t)]) continue;
    for (std::int32_t p = 0; p < np; ++p)
      for (std::int32_t c = 0; c < nb; ++c) dataSets[static_cast<std::size_t>(2 * T * Q + p)].push_back(index++);
  }
  // The static values of the history must be exactly the datasets' own.
  if (index != dataSize)
    fatal("Error: mismatch in size of static DATA: " + std::to_string(index) + " values in the datasets, " +
              std::to_string(dataSize) + " observed!\n",
          1);
}

// Prepares the PCA on data: loads the samples, derives the dataset layout from the problem and
// hands both on. The observed data must have been set before, because dataSize fixes the number of
// rows in D.
void ControlSpaceReduction::performPcaOnData() {
  const OptimizationProblem& problem = *m_problem;
  const OptimizationSettings& s = OptimizationSettings::instance();
  if (dataSize < 1) fatal("Error: PCA on DATA needs observed data: the history holds no value!\n", 1);
  dataSetWeights.assign(static_cast<std::size_t>(dataSize), 1.0);
  Logger::instance().channel(0) << "\nPerforming PCA on DATA: adjusting coefficients for datasets" << std::endl;
  std::vector<double> D(static_cast<std::size_t>(dataSize) * static_cast<std::size_t>(dataPcaSampleCount), 0.0);
  Regularization::instance().loadDataFile(dataPcaSampleCount, dataPcaPath, D);
  const PhaseIndexSet& phases = problem.simulationData().phases;
  // Counts the phases present, a negative index meaning an absent one; each gets its own static
  // dataset.
  const std::int32_t np = (phases.oil >= 0) + (phases.water >= 0) + (phases.gas >= 0);
  std::vector<bool> staticSteps;
  std::int32_t nb = 0;
  for (const auto& step : problem.satHistoryValues) {
    staticSteps.push_back(!step.empty());
    // The cells per phase are taken from the last non-empty step, so the steps are expected to
    // agree in size. buildDataSets compares the resulting count with dataSize.
    if (!step.empty() && np > 0) nb = static_cast<std::int32_t>(step.size()) / np;
  }
  buildDataSets(problem.numControlSteps, s.quantitiesPerWell, problem.wellTypes, np, nb, staticSteps);
  // The log base name is the run's until the run mode appends its suffix.
  const std::string base = s.runBaseName.empty() ? Logger::instance().baseName() : s.runBaseName;
  pcaOnDataFromSamples(dataPcaSampleCount, std::move(D), base + ".svd.dat");
}

// Runs two rounds of decomposition: one per dataset to find its weight, then one on the whole
// weighted matrix to find the components. D is column-major with one row per observed value, in
// the order of observedData.
void ControlSpaceReduction::pcaOnDataFromSamples(std::int32_t N, std::vector<double> D, const std::string& svdFile) {
  const std::int32_t d = dataSize;
  // One sample has no spread: the scaling by sqrt(N - 1) would divide by zero.
  if (N < 2)
    fatal("Error: PCA on DATA needs at least two data samples, " + std::to_string(N) + " given (PCADATA item 4)!\n",
          1);
  if (D.size() != static_cast<std::size_t>(d) * static_cast<std::size_t>(N))
    fatal("Error: the data samples hold " + std::to_string(D.size()) + " values instead of " +
              std::to_string(static_cast<std::size_t>(d) * static_cast<std::size_t>(N)) + "!\n",
          1);
  dataSetWeights.assign(static_cast<std::size_t>(d), 1.0);
  centreSamples(d, N, D, dataMean);
  LogChannel& log = Logger::instance().channel(0);
  for (std::size_t set = 0; set < dataSets.size(); ++set) {
    const std::vector<std::int32_t>& rows = dataSets[set];
    // A dataset without data (no well of its kind, no static data) has nothing to weight.
    if (rows.empty()) continue;
    const std::int32_t G = static_cast<std::int32_t>(rows.size());
    std::vector<double> block(static_cast<std::size_t>(G) * static_cast<std::size_t>(N));
    for (std::int32_t r = 0; r < G; ++r)
      for (std::int32_t j = 0; j < N; ++j) block[at(r, j, G)] = D[at(rows[static_cast<std::size_t>(r)], j, d)];
    std::vector<double> sv;
    std::vector<double> U;
    computeSvd(G, N, std::move(block), sv, U);
    const double largest = sv.empty() ? 0.0 : sv.front();
    // Dividing by the largest singular value brings the leading one of the dataset to 1, so data
    // with large numbers does not dominate merely through its units. A largest value of 50 gives
    // the weight 0.02. Below 1e-6 the samples hardly vary, and the weight stays 1 instead of
    // becoming huge.
    const double weight = largest >= 1e-6 ? 1.0 / largest : 1.0;
    for (const std::int32_t i : rows) dataSetWeights[static_cast<std::size_t>(i)] = weight;
    log << "dataset #" << set << ": " << weight << "   " << largest << std::endl;
  }
  // Weights are applied after the loop, once each dataset has been decomposed from its unweighted
  // rows.
  for (std::int32_t i = 0; i < d; ++i)
    for (std::int32_t j = 0; j < N; ++j) D[at(i, j, d)] *= dataSetWeights[static_cast<std::size_t>(i)];
  std::vector<double> U;
  computeSvd(d, N, std::move(D), dataSingularValues, U);
  if (!svdFile.empty()) {
    std::ofstream out(svdFile, std::ios::trunc);
    if (out) {
      out << std::setprecision(8);
      // Writes the full spectrum, before truncation to K. If the file cannot be opened, the
      // calculation goes on without it.
      for (const double v : dataSingularValues) out << v << "\n";
    }
  }
  std::int32_t limit = dataPcaComponents;
  if (limit == -1 || limit > d)
    limit = std::min(N, d);
  else if (limit < 1)
    fatal("Error: number of singular values " + std::to_string(limit) + " is incorrect!\n", 1);
  const std::int32_t K = keepComponents(dataSingularValues, limit, dataPcaVarianceFraction, "Error: fraction ",
                                        " of variance accounted for performing PCA is incorrect!\n");
  if (K < 1 || !(dataSingularValues.front() > 0.0))
    fatal("Error: the data samples do not vary: there is no principal component!\n", 1);
  dataPcaComponents = K;
  dataProjection.assign(static_cast<std::size_t>(K) * static_cast<std::size_t>(d), 0.0);
  // The projection is S^-1 * U^T * W, with the weights built in. It therefore applies to centred
  // data that has not been weighted; weighting that data first would count the weights twice.
  for (std::int32_t i = 0; i < d; ++i)
    for (std::int32_t k = 0; k < K; ++k)
      dataProjection[at(k, i, K)] =
          U[at(i, k, d)] * dataSetWeights[static_cast<std::size_t>(i)] / dataSingularValues[static_cast<std::size_t>(k)];
  simulatedData.assign(static_cast<std::size_t>(d), 0.0);
  log << "\nPCA on DATA reduced dimensions of the new data space to " << K << ",\n preserving "
      << 100.0 * dataPcaVarianceFraction << "% of total variance!\n\n"
      << std::flush;
}

// Carries the reduced mismatches back to the data space, giving one value per observed entry. As
// dataProjection contains U * w / s, the factor s cancels and each component k contributes 2 *
// U(i, k) * w(i) * mismatch(k).
std::vector<double> ControlSpaceReduction::dataMismatchGradient() const {
  const std::size_t K = static_cast<std::size_t>(std::max(dataPcaComponents, 0));
  const std::size_t d = static_cast<std::size_t>(std::max(dataSize, 0));
  std::vector<double> v(d, 0.0);
  // Until the arrays hold enough entries for K components, the result is a zero vector of the data
  // size.
  if (reducedDataMismatch.size() < K || dataSingularValues.size() < K || dataProjection.size() < K * d) return v;
  for (std::size_t i = 0; i < d; ++i) {
    double sum = 0.0;
    for (std::size_t k = 0; k < K; ++k)
      sum += dataSingularValues[k] * 2.0 * reducedDataMismatch[k] * dataProjection[k + i * K];
    v[i] = sum;
  }
  return v;
}

}  // namespace kova
