#include "platform/Pardiso.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A 3 × 3 nonsymmetric matrix in one-based compressed rows:
//   [ 4 -1  0 ]
//   [ 2  5  1 ]
//   [ 0  3  6 ]
struct OneBased {
  std::vector<int> ia{1, 3, 6, 8};
  std::vector<int> ja{1, 2, 1, 2, 3, 2, 3};
  std::vector<double> a{4.0, -1.0, 2.0, 5.0, 1.0, 3.0, 6.0};
  double at(int r, int c) const {
    for (int k = ia[r] - 1; k < ia[r + 1] - 1; ++k)
      if (ja[k] - 1 == c) return a[k];
    return 0.0;
  }
};

class PardisoLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::PARDISOINIT(pt, mtype, solver, iparm, dparm, error);
    ASSERT_EQ(error, 0);
  }
  void TearDown() override { call(-1, 1, nullptr, nullptr); }
  void call(int phase, int nrhs, double* b, double* x) {
    platform::PARDISO(pt, maxfct, mnum, mtype, phase, n, m.a.data(), m.ia.data(), m.ja.data(), nullptr, nrhs,
                      iparm, msglvl, b, x, error, dparm);
  }
  // ‖op(A) x − b‖∞ for column k.
  double residual(const std::vector<double>& x, const std::vector<double>& b, int k, bool transposed) const {
    double worst = 0.0;
    for (int r = 0; r < n; ++r) {
      double s = -b[k * n + r];
      for (int c = 0; c < n; ++c) s += (transposed ? m.at(c, r) : m.at(r, c)) * x[k * n + c];
      worst = std::max(worst, std::fabs(s));
    }
    return worst;
  }

  void* pt[64];
  int iparm[64];
  double dparm[64];
  int maxfct = 1, mnum = 1, mtype = 11, solver = 0, msglvl = 0, error = 0, n = 3;
  OneBased m;
};

TEST_F(PardisoLayer, SolvesPlainAndTransposedWithSeveralRightHandSides) {
  std::vector<double> b{1.0, 2.0, 3.0, -4.0, 0.5, 7.0};
  std::vector<double> x(6, 0.0);
  call(11, 2, nullptr, nullptr);
  ASSERT_EQ(error, 0);
  call(22, 2, nullptr, nullptr);
  ASSERT_EQ(error, 0);
  EXPECT_GT(iparm[16], 0);  // factorization memory reported (entry 17)
  call(33, 2, b.data(), x.data());
  ASSERT_EQ(error, 0);
  for (int k = 0; k < 2; ++k) EXPECT_LT(residual(x, b, k, false), 1e-14) << k;
  EXPECT_EQ(b[0], 1.0);  // the right-hand side is left as it was

  iparm[11] = 1;  // entry 12: solve with the transpose, same factors
  call(33, 2, b.data(), x.data());
  ASSERT_EQ(error, 0);
  for (int k = 0; k < 2; ++k) EXPECT_LT(residual(x, b, k, true), 1e-14) << k;
}

TEST_F(PardisoLayer, NewValuesOnTheSamePatternAndCombinedPhases) {
  std::vector<double> b{1.0, 2.0, 3.0};
  std::vector<double> x(3, 0.0);
  call(13, 1, b.data(), x.data());
  ASSERT_EQ(error, 0);
  EXPECT_LT(residual(x, b, 0, false), 1e-14);
  m.a = {3.0, 1.0, -2.0, 7.0, 1.5, 0.5, 2.0};
  call(11, 1, nullptr, nullptr);  // unchanged pattern: the analysis is kept
  ASSERT_EQ(error, 0);
  call(23, 1, b.data(), x.data());
  ASSERT_EQ(error, 0);
  EXPECT_LT(residual(x, b, 0, false), 1e-14);
  // A changed pattern at factorization is analysed anew.
  m.ia = {1, 3, 5, 7};
  m.ja = {1, 2, 1, 2, 2, 3};
  m.a = {4.0, -1.0, 2.0, 5.0, 3.0, 6.0};
  call(23, 1, b.data(), x.data());
  ASSERT_EQ(error, 0);
  EXPECT_LT(residual(x, b, 0, false), 1e-14);
}

TEST_F(PardisoLayer, IterativeKindReportsResidualAndSteps) {
  iparm[31] = 1;
  std::vector<double> b{1.0, 2.0, 3.0};
  std::vector<double> x(3, 0.0);
  call(13, 1, b.data(), x.data());
  ASSERT_EQ(error, 0);
  EXPECT_LT(dparm[33], 1e-14);
  EXPECT_GE(dparm[34], 0.0);
}

TEST_F(PardisoLayer, ErrorCodes) {
  std::vector<double> b{1.0, 2.0, 3.0};
  std::vector<double> x(3, 0.0);
  call(33, 1, b.data(), x.data());  // nothing factorized yet
  EXPECT_EQ(error, -1);
  call(44, 1, b.data(), x.data());  // no such phase
  EXPECT_EQ(error, -1);
  m.ja[1] = 4;  // column out of range
  call(11, 1, nullptr, nullptr);
  EXPECT_EQ(error, -1);
  m.ja[1] = 1;  // repeated column in a row
  call(11, 1, nullptr, nullptr);
  EXPECT_EQ(error, -1);
  // Singular (two equal rows, a zero row): error -4, not a silent answer.
  m = OneBased();
  m.a = {1.0, 1.0, 1.0, 1.0, 0.0, 0.0, 0.0};
  call(13, 1, b.data(), x.data());
  EXPECT_EQ(error, -4);
  // Substitutions are forward (1) or backward (2) only.
  m = OneBased();
  call(12, 1, nullptr, nullptr);
  ASSERT_EQ(error, 0);
  iparm[25] = 3;
  call(33, 1, b.data(), x.data());
  EXPECT_EQ(error, -1);
}

// The rows are scaled by the factorization (their sums differ), so a
// substitution that forgot the scaling would not compose to the solution.
TEST_F(PardisoLayer, ForwardThenBackwardSubstitutionIsTheSolve) {
  std::vector<double> b{1.0, 2.0, 3.0, -4.0, 0.5, 7.0};
  call(12, 2, nullptr, nullptr);
  ASSERT_EQ(error, 0);
  for (int transposed : {0, 1}) {
    iparm[11] = transposed;
    std::vector<double> y(6, 0.0), x(6, 0.0);
    iparm[25] = 1;
    call(33, 2, b.data(), y.data());
    ASSERT_EQ(error, 0) << transposed;
    iparm[25] = 2;
    call(33, 2, y.data(), x.data());
    ASSERT_EQ(error, 0) << transposed;
    iparm[25] = 0;
    for (int k = 0; k < 2; ++k) {
      EXPECT_LT(residual(x, b, k, transposed == 1), 1e-13) << transposed << " " << k;
      EXPECT_GT(residual(y, b, k, transposed == 1), 1e-3) << "the forward part alone is not the solve";
    }
  }
}

TEST(PardisoInit, RejectsUnsupportedTypesAndSolverKinds) {
  void* pt[64];
  int iparm[64];
  double dparm[64];
  int error = 0;
  for (int mtype : {2, -2, 3, 13}) {
    platform::PARDISOINIT(pt, mtype, 0, iparm, dparm, error);
    EXPECT_EQ(error, -1) << mtype;
  }
  platform::PARDISOINIT(pt, 11, 2, iparm, dparm, error);
  EXPECT_EQ(error, -1);
  platform::PARDISOINIT(pt, 1, 1, iparm, dparm, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(iparm[31], 1);
  EXPECT_EQ(pt[0], nullptr);
}

}  // namespace
