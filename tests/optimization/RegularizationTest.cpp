/*
 * Checks how the inverse prior covariance is built and used, starting with the dense matrix
 * helpers it rests on. A test appends weighted entries to the Regularization singleton, lets
 * buildRegularizationMatrix or addEnsembleTerm turn them into inversePriorCovariance, and compares
 * that matrix with one worked out independently. The prior term and its gradient then read the
 * same matrix, so it has to be built before they are called. Matrices are flat vectors stored
 * column by column. Error paths are run as death tests that check the exit code and the message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/DenseLinearAlgebra.hpp"
#include "optimization/Regularization.hpp"

namespace kova::test {
namespace {

// Column-major access, where rows is the row count of A: with {3, 4, 0, 5} and two rows, (1, 0) is
// index 1, the value 4. A wrong rows value reads another element without an error.
double at(const std::vector<double>& A, int r, int c, int rows) { return A[static_cast<std::size_t>(r + c * rows)]; }

// Returns A B for A of size M x K and B of size K x N. The second factor passed is 0, so the old
// content of C has no share in the result.
std::vector<double> product(const std::vector<double>& A, const std::vector<double>& B, int M, int N, int K) {
  std::vector<double> C(static_cast<std::size_t>(M * N), 0.0);
  matrixMultiply(1.0, 0.0, M, N, K, A, B, C);
  return C;
}

// Both singletons keep their settings between tests, so they are reset before and after each one;
// leftover entries would otherwise be added to the next matrix.
class RegularizationTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    Regularization::instance().reset();
    ControlSpaceReduction::instance().reset();
  }
  static Regularization& reg() { return Regularization::instance(); }
  // Appends one entry to six parallel vectors. Position k in all of them describes the same entry,
  // so they must grow together. The defaults put no limit on the number of singular values and ask
  // for the full variance.
  static void addEntry(std::int32_t kind, double weight, const std::string& path = "", std::int32_t samples = 1,
                       std::int32_t svCount = -1, double fraction = 1.0) {
    Regularization& r = reg();
    r.regularizationKinds.push_back(kind);
    r.regularizationWeights.push_back(weight);
    r.covariancePaths.push_back(path);
    r.covarianceSampleCounts.push_back(samples);
    r.singularValueCounts.push_back(svCount);
    r.varianceFractions.push_back(fraction);
  }
};

TEST_F(RegularizationTest, DenseHelpersGiveKnownSvdProductAndInverse) {
  // A = [3 0; 4 5] has singular values sqrt(45) and sqrt(5).
  std::vector<double> s, U;
  // The values are given by columns. A^T A is [25 20; 20 25] with eigenvalues 45 and 5, whose
  // roots are the singular values, largest first.
  computeSvd(2, 2, {3.0, 4.0, 0.0, 5.0}, s, U);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NEAR(s[0], std::sqrt(45.0), 1e-12);
  EXPECT_NEAR(s[1], std::sqrt(5.0), 1e-12);
  // Thin vectors of a tall 3 x 2 matrix: orthonormal columns.
  computeSvd(3, 2, {1.0, 2.0, 3.0, -1.0, 0.5, 4.0}, s, U);
  ASSERT_EQ(U.size(), 6u);
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) {
      // Column a times column b must give 1 on the diagonal and 0 elsewhere. This holds whatever
      // signs the decomposition picks for the vectors, so no fixed vectors are compared.
      double dot = 0.0;
      for (int i = 0; i < 3; ++i) dot += at(U, i, a, 3) * at(U, i, b, 3);
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12);
    }
  // C = 2 A B + 3 C with A 2 x 3, B 3 x 1.
  std::vector<double> C = {1.0, -1.0};
  // C is both input and output: its first entry becomes 2 * (-1) + 3 * 1 = 1 and its second 2 *
  // 0.5 + 3 * (-1) = -2.
  matrixMultiply(2.0, 3.0, 2, 1, 3, {1.0, 4.0, 2.0, 5.0, 3.0, 6.0}, {1.0, 0.5, -1.0}, C);
  EXPECT_DOUBLE_EQ(C[0], 2.0 * (1.0 + 1.0 - 3.0) + 3.0);
  EXPECT_DOUBLE_EQ(C[1], 2.0 * (4.0 + 2.5 - 6.0) - 3.0);
  const std::vector<double> A = {4.0, 1.0, 0.5, 2.0, 3.0, -1.0, 0.0, 1.0, 5.0};
  std::vector<double> inverse;
  invertMatrix(3, A, inverse);
  const std::vector<double> identity = product(A, inverse, 3, 3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(at(identity, i, j, 3), i == j ? 1.0 : 0.0, 1e-13);
}

TEST_F(RegularizationTest, SingularMatrixEndsTheRun) {
  std::vector<double> inverse;
  // The second row is twice the first, and these small integers are eliminated without rounding,
  // so the last pivot is exactly zero. The console is sent to stderr first because a death test
  // matches its pattern against stderr only.
  EXPECT_EXIT((consoleToStderr(), invertMatrix(2, {1.0, 2.0, 2.0, 4.0}, inverse)), ::testing::ExitedWithCode(1),
              "LUFactorization\\) error: U\\(2,2\\) is exactly zero");
}

// Squares of the singular values are summed until their share of the total reaches the wanted
// fraction. For 0.61 the first value gives 6 / 10, which is too little, and the second brings 9 /
// 10, so two are kept.
TEST_F(RegularizationTest, ComponentCountRule) {
  struct Case {
    std::vector<double> s;
    std::int32_t limit;
    double fraction;
    std::int32_t kept;
    double share;
  };
  // s_0^2 = 6, s_1^2 = 3, s_2^2 = 1 of a total 10.
  const std::vector<double> s = {std::sqrt(6.0), std::sqrt(3.0), 1.0, 0.0};
  const Case cases[] = {
      {s, 4, 0.5, 1, 0.6},  // the first value alone is 60%
      {s, 4, 0.6, 1, 0.6},  // reached exactly
      {s, 4, 0.61, 2, 0.9},
      {s, 4, 1.0, 3, 1.0},  // the zero value adds nothing
      {s, 2, 1.0, 2, 0.9},  // the limit ends the walk
  };
  for (const Case& c : cases) {
    // The fraction is passed by reference and comes back as the share really reached, so the call
    // gets a copy of the case value.
    double fraction = c.fraction;
    EXPECT_EQ(keepComponents(c.s, c.limit, fraction, "f ", " bad"), c.kept) << c.fraction << " " << c.limit;
    EXPECT_NEAR(fraction, c.share, 1e-15);
  }
  // Valid fractions lie above 0 and go up to 1. NaN needs its own case because every ordered
  // comparison with it is false, so a plain range test could let it through.
  for (double bad : {0.0, -0.5, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    double fraction = bad;
    EXPECT_EXIT((consoleToStderr(), keepComponents(s, 4, fraction, "Error: fraction ", " is incorrect!\n")),
                ::testing::ExitedWithCode(1), "Error: fraction .* is incorrect!")
        << bad;
  }
}

TEST_F(RegularizationTest, ZeroOrderWeightTwoGivesTwiceIdentityAndTheTerm) {
  addEntry(kZeroOrder, 2.0);
  reg().buildRegularizationMatrix(3, 3, 1, 1);
  const std::vector<double>& C = reg().inversePriorCovariance;
  ASSERT_EQ(C.size(), 9u);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(at(C, i, j, 3), i == j ? 2.0 : 0.0);
  const std::vector<double> prior = {0.5, -1.0, 2.0};
  EXPECT_DOUBLE_EQ(reg().priorTerm(prior, prior), 0.0);
  // The term is the full quadratic form without a factor of one half: 2 * 0.5625 = 1.125.
  EXPECT_NEAR(reg().priorTerm({1.0, -1.5, 2.25}, prior), 2.0 * (0.25 + 0.25 + 0.0625), 1e-14);
  // A mixture entry without modes adds the constant 2 n w.
  reg().multiModalWeight = 0.3;
  // The quadratic part is zero at the prior, which leaves the constant 1.8 alone.
  EXPECT_NEAR(reg().priorTerm(prior, prior), 2.0 * 3 * 0.3, 1e-14);
}

TEST_F(RegularizationTest, DifferenceOperatorsOnSmallGrids) {
  std::vector<double> L;
  // SECOND_ORDER, 3 x 3 x 1: the five-point operator.
  ASSERT_EQ(regularizationDifferenceOperator(kSecondOrder, 2, 9, 3, 3, L), 9);
  // Cell (i, j) is number i + 3 j. The diagonal counts the neighbours inside the grid, 4 in the
  // centre, 3 on an edge and 2 in a corner, so each of these rows sums to zero and a constant
  // field gives no difference.
  const double centre[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};
  const double corner[9] = {2, -1, 0, -1, 0, 0, 0, 0, 0};
  const double edge[9] = {-1, 3, -1, 0, -1, 0, 0, 0, 0};  // cell 1, bottom edge
  const double farCorner[9] = {0, 0, 0, 0, 0, -1, 0, -1, 2};
  for (int c = 0; c < 9; ++c) {
    EXPECT_EQ(at(L, 4, c, 9), centre[c]) << c;
    EXPECT_EQ(at(L, 0, c, 9), corner[c]) << c;
    EXPECT_EQ(at(L, 1, c, 9), edge[c]) << c;
    EXPECT_EQ(at(L, 8, c, 9), farCorner[c]) << c;
  }
  // FIRST_ORDER on 1 x 1 x 5: consecutive differences.
  ASSERT_EQ(regularizationDifferenceOperator(kFirstOrder, 1, 5, 1, 1, L), 4);
  // The function returns the number of rows, 4 differences for 5 cells, and that number is the row
  // count needed to index L.
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(at(L, k, c, 4), c == k ? -1.0 : c == k + 1 ? 1.0 : 0.0);
  // SECOND_ORDER in 1D: rows (-1, 2, -1).
  ASSERT_EQ(regularizationDifferenceOperator(kSecondOrder, 1, 4, 4, 1, L), 2);
  // Four cells in a line have two inner cells, hence two rows; row 1 is centred on cell 2.
  EXPECT_EQ(at(L, 1, 1, 2), -1.0);
  EXPECT_EQ(at(L, 1, 2, 2), 2.0);
  EXPECT_EQ(at(L, 1, 3, 2), -1.0);
  EXPECT_EQ(at(L, 1, 0, 2), 0.0);
}

TEST_F(RegularizationTest, SecondOrderMatrixIsIdentityPlusLTransposeL) {
  // Two entries of different kind must add up in one matrix, each with its own weight.
  addEntry(kSecondOrder, 0.5);
  addEntry(kZeroOrder, 2.0);
  reg().buildRegularizationMatrix(9, 3, 3, 1);
  std::vector<double> L;
  regularizationDifferenceOperator(kSecondOrder, 2, 9, 3, 3, L);
  const std::vector<double>& C = reg().inversePriorCovariance;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j) {
      // For the centre cell (4, 4), column 4 of L holds one 4 and four times -1, so the sum is 20
      // and the expected entry is 0.5 * (1 + 20) + 2 = 12.5.
      double ltl = 0.0;
      for (int k = 0; k < 9; ++k) ltl += at(L, k, i, 9) * at(L, k, j, 9);
      EXPECT_NEAR(at(C, i, j, 9), 0.5 * ((i == j) + ltl) + 2.0 * (i == j), 1e-13) << i << " " << j;
    }
}

TEST_F(RegularizationTest, GridErrorsEndTheRun) {
  addEntry(kFirstOrder, 1.0);
  // All three grid sizes exceed 1. The cell count matches the 1000 controls, so the number of
  // dimensions is the one thing wrong.
  EXPECT_EXIT((consoleToStderr(), reg().buildRegularizationMatrix(1000, 10, 10, 10)), ::testing::ExitedWithCode(1),
              "implemented for 1D or 2D only");
  // Six controls cannot be laid out on a grid of five cells.
  EXPECT_EXIT((consoleToStderr(), reg().buildRegularizationMatrix(6, 5, 1, 1)), ::testing::ExitedWithCode(1),
              "inconsistency found while constructing 1st or 2nd order");
  // The grid is consistent again in this case, so the unknown kind is what ends the run.
  reg().regularizationKinds[0] = 9;
  EXPECT_EXIT((consoleToStderr(), reg().buildRegularizationMatrix(5, 5, 1, 1)), ::testing::ExitedWithCode(1),
              "no existing type of regularization is defined");
}

TEST_F(RegularizationTest, CovarianceFileIsInverted) {
  ScratchFolder folder;
  // C = [2 1 0; 1 3 0; 0 0 4]; the (1,1) entry given twice: the last wins.
  writeFile(folder.file("cm.txt"), "1 1 7\n1 1 2\n1 2 1\n2 2 3 3 3\n4\n");
  // Records are row, column and value, counted from 1, and may share a line or be split across
  // lines, as 3 3 4 is here. The pair (1, 2) is given once, yet the expected matrix also has it at
  // (2, 1).
  addEntry(kCmReady, 3.0, folder.file("cm.txt"));
  reg().buildRegularizationMatrix(3, 3, 1, 1);
  const std::vector<double> cov = {2, 1, 0, 1, 3, 0, 0, 0, 4};
  // The weight 3 scales the inverse, so the covariance times the result is three times the
  // identity.
  const std::vector<double> check = product(cov, reg().inversePriorCovariance, 3, 3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(at(check, i, j, 3), i == j ? 3.0 : 0.0, 1e-13);
  writeFile(folder.file("bad.txt"), "1 1 2\n1 4 1\n");
  // Only the path changes; the kind and weight of entry 0 stay in place.
  reg().covariancePaths[0] = folder.file("bad.txt");
  EXPECT_EXIT((consoleToStderr(), reg().buildRegularizationMatrix(3, 3, 1, 1)), ::testing::ExitedWithCode(1),
              "bad.txt, line 2: covariance entry value '4' is not a control position from 1 to 3");
  reg().covariancePaths[0] = folder.file("missing.txt");
  EXPECT_EXIT((consoleToStderr(), reg().buildRegularizationMatrix(3, 3, 1, 1)), ::testing::ExitedWithCode(1),
              "missing.txt could not be opened for loading");
}

TEST_F(RegularizationTest, EnsembleTermIsThePseudoInverseOfTheSampleCovariance) {
  // Four samples of five controls spanning two directions around the mean.
  const int n = 5, N = 4;
  const std::vector<double> u = {1.0, 0.5, -0.25, 2.0, 0.0}, v = {0.0, 1.0, 1.5, -0.5, 0.75};
  // Both coefficient sets sum to zero, so the mean of the samples is exactly the 0.1 i part up to
  // round-off, and what remains after centring is spanned by u and v.
  const double a[N] = {1.0, -2.0, 0.5, 0.5}, b[N] = {0.3, 0.1, -1.2, 0.8};
  std::vector<double> X(static_cast<std::size_t>(n * N));
  for (int j = 0; j < N; ++j)
    for (int i = 0; i < n; ++i) X[static_cast<std::size_t>(i + j * n)] = 0.1 * i + a[j] * u[i] + b[j] * v[i];
  // Negative counts mean no limit, and 7 is more than the 4 values available; all three must lead
  // to the same result.
  for (std::int32_t count : {-1, -5, 7}) {
    // The call below writes the number of kept values back into the entry, so each count needs a
    // new entry.
    reset();
    addEntry(kCmEnsemble, 2.0, "", N, count, 1.0);
    // The ensemble term is added directly here, without buildRegularizationMatrix, so the matrix
    // has to be sized and zeroed first.
    reg().inversePriorCovariance.assign(static_cast<std::size_t>(n * n), 0.0);
    reg().addEnsembleTerm(0, n, N, X);
    // min(N, n) = 4 values; the centred samples have rank 2 and the round-off
    // values add nothing to the total.
    EXPECT_EQ(reg().singularValueCounts[0], 2) << count;
    // C_s = Xc Xc^T / (N - 1); then C_s (C_M^-1 / 2) C_s = C_s.
    std::vector<double> Xc = X;
    for (int i = 0; i < n; ++i) {
      double mean = 0.0;
      for (int j = 0; j < N; ++j) mean += X[static_cast<std::size_t>(i + j * n)] / N;
      for (int j = 0; j < N; ++j) Xc[static_cast<std::size_t>(i + j * n)] -= mean;
    }
    std::vector<double> Cs(static_cast<std::size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < N; ++k) Cs[static_cast<std::size_t>(i + j * n)] += at(Xc, i, k, n) * at(Xc, j, k, n) / (N - 1);
    // Dividing by the weight 2 leaves the bare pseudo-inverse.
    std::vector<double> half = reg().inversePriorCovariance;
    for (double& h : half) h *= 0.5;
    // The covariance has rank 2 in a space of 5, so its product with the pseudo-inverse is not the
    // identity; C P C = C is the relation that still holds.
    const std::vector<double> back = product(product(Cs, half, n, n, n), Cs, n, n, n);
    for (std::size_t k = 0; k < Cs.size(); ++k) EXPECT_NEAR(back[k], Cs[k], 1e-10);
  }
  reset();
  addEntry(kCmEnsemble, 1.0, "", N, 0, 1.0);
  reg().inversePriorCovariance.assign(static_cast<std::size_t>(n * n), 0.0);
  EXPECT_EXIT((consoleToStderr(), reg().addEnsembleTerm(0, n, N, X)), ::testing::ExitedWithCode(1),
              "Error: number of singular values 0 is incorrect!");
  // One sample would make the divisor N - 1 zero. The entry still has the bad count 0, so this
  // message also shows that the number of samples is checked first.
  EXPECT_EXIT((consoleToStderr(), reg().addEnsembleTerm(0, n, 1, std::vector<double>(5, 1.0))),
              ::testing::ExitedWithCode(1), "at least two samples");
}

TEST_F(RegularizationTest, PriorTermGradientMatchesCentralDifferences) {
  addEntry(kSecondOrder, 0.7);
  addEntry(kZeroOrder, 0.4);
  reg().buildRegularizationMatrix(6, 3, 2, 1);
  // Together with the two matrix entries, this makes the gradient cover the quadratic part and the
  // mixture part, with means and deviations given for two modes.
  reg().multiModalWeight = 0.9;
  reg().modeMeans = {0.2, 1.4};
  reg().modeStds = {0.5, 0.3};
  reg().modeCount = 2;
  const std::vector<double> prior = {0.1, 0.5, -0.2, 1.0, 0.3, 0.8};
  const std::vector<double> x = {0.4, 1.2, 0.0, 1.5, -0.3, 0.6};
  // The gradient has to match with the flag off and on, since priorTerm is evaluated under the
  // same setting.
  for (bool pcaUpdate : {false, true}) {
    ControlSpaceReduction::instance().multiModalPcaUpdate = pcaUpdate;
    std::vector<double> g;
    reg().priorTermGradient(x, prior, g);
    ASSERT_EQ(g.size(), 6u);
    for (std::size_t i = 0; i < x.size(); ++i) {
      // The error of a central difference falls with h squared, while round-off grows as h
      // shrinks; 1e-6 keeps both below the tolerance.
      const double h = 1e-6;
      std::vector<double> plus = x, minus = x;
      plus[i] += h;
      minus[i] -= h;
      const double fd = (reg().priorTerm(plus, prior) - reg().priorTerm(minus, prior)) / (2.0 * h);
      // The tolerance is absolute for slopes up to 1 and relative above that.
      EXPECT_NEAR(g[i], fd, 1e-7 * std::max(1.0, std::abs(fd))) << i << " " << pcaUpdate;
    }
  }
}

}  // namespace
}  // namespace kova::test
