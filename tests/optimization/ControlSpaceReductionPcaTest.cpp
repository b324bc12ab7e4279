#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace kova::test
