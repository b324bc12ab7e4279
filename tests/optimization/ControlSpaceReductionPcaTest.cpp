#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "optimization/ControlSpaceReduction.hpp"

namespace kova::test {
namespace {

double at(const std::vector<double>& A, int r, int c, int rows) { return A[static_cast<std::size_t>(r + c * rows)]; }

class ControlSpaceReductionPcaTest : public ::testing::Test {
 protected:
  void SetUp() override { ControlSpaceReduction::instance().reset(); }
  void TearDown() override { ControlSpaceReduction::instance().reset(); }
  static ControlSpaceReduction& csr() { return ControlSpaceReduction::instance(); }

  // Six log controls, five samples: a distinct mean plus two directions, so the
  // centred samples have rank 2.
  static constexpr int n = 6;
  static constexpr int N = 5;
  static std::vector<double> lowRankSamples() {
    const double u[n] = {1.0, -0.5, 0.25, 2.0, 0.0, -1.0};
    const double v[n] = {0.0, 1.0, 1.5, -0.5, 0.75, 0.2};
    const double a[N] = {1.0, -2.0, 0.5, 0.25, 0.75};
    const double b[N] = {0.3, 0.1, -1.2, 0.8, -0.4};
    std::vector<double> X(static_cast<std::size_t>(n * N));
    for (int j = 0; j < N; ++j)
      for (int i = 0; i < n; ++i) X[static_cast<std::size_t>(i + j * n)] = 3.0 + 0.1 * i + a[j] * u[i] + b[j] * v[i];
    return X;
  }
};

TEST_F(ControlSpaceReductionPcaTest, LowRankSamplesGiveTwoComponentsAndAConsistentBasis) {
  const std::vector<double> X = lowRankSamples();
  csr().pca = true;
  csr().buildPcaFromSamples(n, N, X);
  const int K = csr().pcaComponents;
  ASSERT_EQ(K, 2);
  EXPECT_DOUBLE_EQ(csr().pcaVarianceFraction, 1.0);
  EXPECT_TRUE(csr().pca);
  ASSERT_EQ(csr().pcaBasis.size(), static_cast<std::size_t>(n * K));
  ASSERT_EQ(csr().pcaProjection.size(), static_cast<std::size_t>(K * n));
  for (int i = 0; i < n; ++i) {
    double mean = 0.0;
    for (int j = 0; j < N; ++j) mean += at(X, i, j, n) / N;
    EXPECT_NEAR(csr().pcaMean[static_cast<std::size_t>(i)], mean, 1e-14);
    for (int k = 0; k < K; ++k) EXPECT_EQ(at(csr().pcaBasisTransposed, k, i, K), at(csr().pcaBasis, i, k, n));
  }
  // A F = I_K.
  for (int r = 0; r < K; ++r)
    for (int c = 0; c < K; ++c) {
      double af = 0.0;
      for (int i = 0; i < n; ++i) af += at(csr().pcaProjection, r, i, K) * at(csr().pcaBasis, i, c, n);
      EXPECT_NEAR(af, r == c ? 1.0 : 0.0, 1e-12);
    }
  // Every sample is reconstructed: y = F A (y - mean) + mean.
  for (int j = 0; j < N; ++j) {
    std::vector<double> z(K, 0.0);
    for (int k = 0; k < K; ++k)
      for (int i = 0; i < n; ++i) z[k] += at(csr().pcaProjection, k, i, K) * (at(X, i, j, n) - csr().pcaMean[i]);
    for (int i = 0; i < n; ++i) {
      double y = csr().pcaMean[static_cast<std::size_t>(i)];
      for (int k = 0; k < K; ++k) y += at(csr().pcaBasis, i, k, n) * z[k];
      EXPECT_NEAR(y, at(X, i, j, n), 1e-12) << i << " " << j;
    }
  }
  EXPECT_TRUE(csr().pcaFilter.empty());
}

TEST_F(ControlSpaceReductionPcaTest, GradientFilteringBuildsAProjector) {
  csr().pca = true;
  csr().pcaGradientFiltering = true;
  csr().pcaComponents = 50;  // above n: all
  csr().buildPcaFromSamples(n, N, lowRankSamples());
  EXPECT_EQ(csr().pcaComponents, 2);
  EXPECT_FALSE(csr().pca);
  const std::vector<double>& P = csr().pcaFilter;
  ASSERT_EQ(P.size(), static_cast<std::size_t>(n * n));
  double trace = 0.0;
  for (int i = 0; i < n; ++i) {
    trace += at(P, i, i, n);
    for (int j = 0; j < n; ++j) {
      double pp = 0.0;
      for (int k = 0; k < n; ++k) pp += at(P, i, k, n) * at(P, k, j, n);
      EXPECT_NEAR(pp, at(P, i, j, n), 1e-12);
      EXPECT_NEAR(at(P, i, j, n), at(P, j, i, n), 1e-14);
    }
  }
  EXPECT_NEAR(trace, 2.0, 1e-12);
}

TEST_F(ControlSpaceReductionPcaTest, FractionKeepsTheLeadingComponentWithItsShare) {
  // Centred deviations along two orthogonal unit directions with squared norms
  // 36 and 24: the first component holds 60% of the variance.
  const int m = 3, count = 4;
  const double r6 = std::sqrt(6.0);
  const double a[count] = {3, -3, 3, -3}, b[count] = {r6, r6, -r6, -r6};
  std::vector<double> X(static_cast<std::size_t>(m * count));
  for (int j = 0; j < count; ++j) {
    X[static_cast<std::size_t>(0 + j * m)] = 1.0 + a[j];
    X[static_cast<std::size_t>(1 + j * m)] = -2.0 + b[j];
    X[static_cast<std::size_t>(2 + j * m)] = 0.5;
  }
  csr().pcaVarianceFraction = 0.5;
  csr().buildPcaFromSamples(m, count, X);
  EXPECT_EQ(csr().pcaComponents, 1);
  EXPECT_NEAR(csr().pcaVarianceFraction, 0.6, 1e-14);
  // F = U_1 s_0 with s_0 = 6 / sqrt(3).
  EXPECT_NEAR(std::abs(at(csr().pcaBasis, 0, 0, m)), 6.0 / std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(at(csr().pcaBasis, 1, 0, m), 0.0, 1e-12);
}

TEST_F(ControlSpaceReductionPcaTest, BadSettingsEndTheRun) {
  const std::vector<double> X = lowRankSamples();
  for (std::int32_t count : {0, -2}) {
    csr().pcaComponents = count;
    EXPECT_EXIT((consoleToStderr(), csr().buildPcaFromSamples(n, N, X)), ::testing::ExitedWithCode(1),
                "Error: number of singular values " + std::to_string(count) + " is incorrect!");
  }
  csr().pcaComponents = -1;
  for (double fraction : {0.0, -0.1, 1.5}) {
    csr().pcaVarianceFraction = fraction;
    EXPECT_EXIT((consoleToStderr(), csr().buildPcaFromSamples(n, N, X)), ::testing::ExitedWithCode(1),
                "of variance accounted for performing PCA is incorrect!");
  }
  csr().pcaVarianceFraction = 1.0;
  // One sample: no spread to scale by sqrt(N - 1).
  EXPECT_EXIT((consoleToStderr(), csr().buildPcaFromSamples(n, 1, std::vector<double>(n, 1.0))),
              ::testing::ExitedWithCode(1), "PCA needs at least two samples, 1 given");
  // Identical samples: no component.
  EXPECT_EXIT((consoleToStderr(), csr().buildPcaFromSamples(n, 3, std::vector<double>(3 * n, 2.0))),
              ::testing::ExitedWithCode(1), "samples do not vary");
}

// ---- PCA on data ----

// Eight data values of one control step: three wells (producer, injector,
// producer) with two quantities each, then two static values of one phase.
// Five samples of rank two around a distinct mean; datum 3 (the injector's
// second quantity) is the same in every sample.
class PcaOnDataTest : public ControlSpaceReductionPcaTest {
 protected:
  static constexpr int d = 8;
  static constexpr int Nd = 5;
  static std::vector<double> dataSamples() {
    const double u[d] = {1.0, -0.5, 0.25, 0.0, 0.0, -1.0, 2.0, 0.4};
    const double v[d] = {0.0, 1.0, 1.5, 0.0, 0.75, 0.2, -0.3, 1.1};
    const double a[Nd] = {1.0, -2.0, 0.5, 0.25, 0.75};
    const double b[Nd] = {0.3, 0.1, -1.2, 0.8, -0.4};
    std::vector<double> D(static_cast<std::size_t>(d * Nd));
    for (int j = 0; j < Nd; ++j)
      for (int i = 0; i < d; ++i)
        D[static_cast<std::size_t>(i + j * d)] = 10.0 + 3.0 * i + 4.0 * a[j] * u[i] + 2.0 * b[j] * v[i];
    return D;
  }
  static void setUpData() {
    csr().dataSize = d;
    csr().staticDataStart = {6};
    csr().buildDataSets(1, 2, {-1, 1, -1}, 1, 2, {true});
  }
};

TEST_F(PcaOnDataTest, DatasetsAreWeightedAndTheProjectionWhitensTheWeightedSamples) {
  setUpData();
  using Sets = std::vector<std::vector<std::int32_t>>;
  // Dataset (2t + g) Q + q, g = 0 for injectors; then one per phase.
  EXPECT_EQ(csr().dataSets, (Sets{{2}, {3}, {0, 4}, {1, 5}, {6, 7}}));

  const std::vector<double> D = dataSamples();
  ScratchFolder folder;
  const std::string svd = folder.file("RUN.svd.dat");
  csr().pcaOnDataFromSamples(Nd, D, svd);

  // Centred samples scaled by 1 / sqrt(N - 1), and each dataset's largest
  // singular value from its rows' Gram matrix.
  std::vector<double> C(D.size());
  for (int i = 0; i < d; ++i) {
    double mean = 0.0;
    for (int j = 0; j < Nd; ++j) mean += at(D, i, j, d) / Nd;
    EXPECT_NEAR(csr().dataMean.at(static_cast<std::size_t>(i)), mean, 1e-13);
    for (int j = 0; j < Nd; ++j) C[static_cast<std::size_t>(i + j * d)] = (at(D, i, j, d) - mean) / 2.0;
  }
  const auto dot = [&](int r, int s) {
    double sum = 0.0;
    for (int j = 0; j < Nd; ++j) sum += at(C, r, j, d) * at(C, s, j, d);
    return sum;
  };
  const auto largest = [&](const std::vector<std::int32_t>& rows) {
    if (rows.size() == 1) return std::sqrt(dot(rows[0], rows[0]));
    const double p = dot(rows[0], rows[0]), q = dot(rows[1], rows[1]), r = dot(rows[0], rows[1]);
    return std::sqrt(0.5 * (p + q) + std::sqrt(0.25 * (p - q) * (p - q) + r * r));
  };
  for (const auto& rows : csr().dataSets) {
    const double s = largest(rows);
    // The constant datum's dataset has nothing to scale: weight 1.
    const double expected = rows == std::vector<std::int32_t>{3} ? 1.0 : 1.0 / s;
    if (rows == std::vector<std::int32_t>{3}) EXPECT_LT(s, 1e-6);
    for (const std::int32_t i : rows)
      EXPECT_NEAR(csr().dataSetWeights.at(static_cast<std::size_t>(i)), expected, 1e-12 * expected) << i;
  }

  // Rank two: two components hold all the variance; the file lists all
  // min(d, N) singular values with 8 significant digits.
  ASSERT_EQ(csr().dataPcaComponents, 2);
  EXPECT_NEAR(csr().dataPcaVarianceFraction, 1.0, 1e-12);
  ASSERT_EQ(csr().dataSingularValues.size(), static_cast<std::size_t>(Nd));
  std::ifstream in(svd);
  std::string line;
  for (const double s : csr().dataSingularValues) {
    ASSERT_TRUE(std::getline(in, line));
    std::ostringstream expected;
    expected << std::setprecision(8) << s;
    EXPECT_EQ(line, expected.str());
  }
  EXPECT_FALSE(std::getline(in, line));

  // z_j = P c_j over the centred samples: sum_j z_j z_j^T = I_K (P
  // whitens the weighted samples, whose left vectors it holds).
  const int K = 2;
  ASSERT_EQ(csr().dataProjection.size(), static_cast<std::size_t>(K * d));
  std::vector<double> gram(K * K, 0.0);
  for (int j = 0; j < Nd; ++j) {
    double z[K] = {0.0, 0.0};
    for (int k = 0; k < K; ++k)
      for (int i = 0; i < d; ++i) z[k] += at(csr().dataProjection, k, i, K) * at(C, i, j, d);
    for (int r = 0; r < K; ++r)
      for (int c = 0; c < K; ++c) gram[static_cast<std::size_t>(r + c * K)] += z[r] * z[c];
  }
  for (int r = 0; r < K; ++r)
    for (int c = 0; c < K; ++c) EXPECT_NEAR(at(gram, r, c, K), r == c ? 1.0 : 0.0, 1e-10);
  EXPECT_EQ(csr().simulatedData, std::vector<double>(d, 0.0));
}

// The observed data: every step's dynamic values, then the static values
// step by step; logarithms of magnitudes with a floor for an exact zero.
TEST_F(PcaOnDataTest, ObservedDataAreDynamicThenStaticValues) {
  for (const bool logScaled : {false, true}) {
    csr().dataPcaLog = logScaled;
    csr().setObservedData({{2.0, 0.0}, {-3.0}}, {{}, {0.5, 0.0}});
    EXPECT_EQ(csr().staticDataStart, (std::vector<std::int32_t>{3, 3}));
    EXPECT_EQ(csr().dataSize, 5);
    const std::vector<double> expected =
        logScaled ? std::vector<double>{std::log(2.0), std::log(1e-16), std::log(3.0), std::log(0.5), std::log(1e-16)}
                  : std::vector<double>{2.0, 0.0, -3.0, 0.5, 0.0};
    EXPECT_EQ(csr().observedData, expected);
  }
}

TEST_F(PcaOnDataTest, BadDataSettingsEndTheRun) {
  // The dynamic data must be the wells' quantities of every step.
  csr().dataSize = d;
  csr().staticDataStart = {5};
  EXPECT_EXIT((consoleToStderr(), csr().buildDataSets(1, 2, {-1, 1, -1}, 1, 2, {true})),
              ::testing::ExitedWithCode(1), "Error: mismatch in size of dynamic DATA!");
  setUpData();
  struct Case {
    std::int32_t samples;
    std::int32_t components;
    double fraction;
    const char* message;
  };
  for (const Case& c : {Case{1, -1, 1.0, "PCA on DATA needs at least two data samples, 1 given"},
                        Case{Nd, 0, 1.0, "Error: number of singular values 0 is incorrect!"},
                        Case{Nd, -2, 1.0, "Error: number of singular values -2 is incorrect!"},
                        Case{Nd, -1, 1.5, "Error: fraction 1.5 of variance accounted for performing PCA is incorrect!"},
                        Case{Nd, -1, 0.0, "of variance accounted for performing PCA is incorrect!"}}) {
    csr().dataPcaComponents = c.components;
    csr().dataPcaVarianceFraction = c.fraction;
    std::vector<double> D = dataSamples();
    D.resize(static_cast<std::size_t>(d * c.samples));
    EXPECT_EXIT((consoleToStderr(), csr().pcaOnDataFromSamples(c.samples, D, "")), ::testing::ExitedWithCode(1),
                c.message);
  }
}

}  // namespace
}  // namespace kova::test
