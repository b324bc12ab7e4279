// The adjoint library's vector kernels, with one and with several threads.
#include "adjoint_solvers/ParallelVectorKernels.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "adjoint_solvers/DenseReference.hpp"

namespace kova {
namespace {

TEST(AdjointVectorKernels, MatchSequentialLoopsForAnyThreadCount) {
  // 1001 is not a multiple of 3 (3 · 333 + 2), so three threads cannot get equal shares.
  const int n = 1001;
  const auto x = test::randomVector(n, 31), y0 = test::randomVector(n, 32);
  double dot = 0.0, sq = 0.0;
  for (int i = 0; i < n; ++i) {
    dot += x[i] * y0[i];
    sq += x[i] * x[i];
  }
  // The thread count outlives this test, so it is put back after the loop.
  const int before = omp_get_max_threads();
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    // Splitting a sum among threads changes the order of additions and so the rounding, hence a
    // tolerance here but exact equality for the elementwise kernels below.
    EXPECT_NEAR(adjoint::parallelDot(n, x.data(), y0.data()), dot, 1e-12);
    EXPECT_NEAR(adjoint::parallelNorm2(n, x.data()), std::sqrt(sq), 1e-12);

    // The update overwrites y, so each thread count starts from a fresh copy of y0.
    auto y = y0;
    adjoint::parallelAxpy(n, -2.5, x.data(), y.data());
    for (int i = 0; i < n; ++i) ASSERT_EQ(y[i], -2.5 * x[i] + y0[i]);

    std::vector<double> copy(n, 0.0);
    adjoint::parallelCopy(n, x.data(), copy.data());
    EXPECT_EQ(copy, x);
    adjoint::parallelFill(n, 7.25, copy.data());
    EXPECT_EQ(copy, std::vector<double>(n, 7.25));

    std::vector<std::int32_t> ints(n), intCopy(n, 0);
    // Distinct values from -500 to 2500, so a misplaced or skipped entry shows.
    for (int i = 0; i < n; ++i) ints[i] = 3 * i - 500;
    adjoint::parallelCopyInts(n, ints.data(), intCopy.data());
    EXPECT_EQ(intCopy, ints);
  }
  omp_set_num_threads(before);
}

TEST(AdjointVectorKernels, EmptyVectorsAreLeftAloneAndReduceToZero) {
  double x[2] = {4.0, 5.0};
  // A negative length counts as empty, like zero.
  for (int n : {0, -3}) {
    EXPECT_EQ(adjoint::parallelDot(n, x, x), 0.0);
    EXPECT_EQ(adjoint::parallelNorm2(n, x), 0.0);
    adjoint::parallelFill(n, 1.0, x);
    adjoint::parallelAxpy(n, 1.0, x, x);
  }
  // A fill that touched x[0] would leave 1, and the update after it 2.
  EXPECT_EQ(x[0], 4.0);
  EXPECT_EQ(x[1], 5.0);
}

}  // namespace
}  // namespace kova
