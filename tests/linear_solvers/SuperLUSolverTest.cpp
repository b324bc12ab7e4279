// SuperLU factorizes once per set-up: every solve after it applies the kept
// factors, also after the matrix's values changed in place, until the next
// set-up takes the new values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "linear_solvers/CSRMatrix.hpp"
#include "linear_solvers/SuperLUSolver.hpp"

namespace kova {
namespace {

// ‖A x − b‖∞ for the rows (or, transposed, the columns) of a compressed-row matrix.
double residual(const std::vector<std::int32_t>& starts, const std::vector<std::int32_t>& columns,
                const std::vector<double>& values, const double* x, const double* b, bool transposed) {
  const std::size_t n = starts.size() - 1;
  std::vector<double> ax(n, 0.0);
  for (std::size_t r = 0; r < n; ++r)
    for (std::int32_t p = starts[r]; p < starts[r + 1]; ++p) {
      const auto c = static_cast<std::size_t>(columns[static_cast<std::size_t>(p)]);
      if (transposed)
        ax[c] += values[static_cast<std::size_t>(p)] * x[r];
      else
        ax[r] += values[static_cast<std::size_t>(p)] * x[c];
    }
  double worst = 0.0;
  for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(ax[i] - b[i]));
  return worst;
}

class SuperLUFactors : public ::testing::TestWithParam<bool> {};

TEST_P(SuperLUFactors, AreKeptFromTheFactorizationUntilTheNextSetUp) {
  const bool transposed = GetParam();
  // Nonsymmetric, unequal entries; row 1 has a zero diagonal, so the
  // factorization must pivot.
  std::vector<std::int32_t> starts{0, 3, 5, 8, 10}, columns{0, 1, 3, 0, 2, 0, 2, 3, 1, 3};
  std::vector<double> values{4.0, 1.5, 2.0, 0.7, 3.0, 1.1, 5.0, 0.9, 2.3, 6.0};
  const std::vector<double> original = values;
  CSRMatrix a;
  a.view(4, 4, static_cast<int>(values.size()), starts.data(), columns.data(), values.data());
  SuperLUSolver solver;
  solver.setTransposed(transposed);
  ASSERT_TRUE(solver.transposed() == transposed);
  solver.setup(a, 2);
  solver.factorize();
  ASSERT_FALSE(solver.failed());
  EXPECT_EQ(solver.info(), 0);
  // Two right-hand sides, solved twice, the second time after the values
  // were doubled in place: both solves are the first matrix's.
  const std::vector<double> b{1.0, -2.0, 3.5, 0.25, -1.0, 0.5, 2.0, 4.0};
  for (double& v : values) v *= 2.0;
  for (int repeat = 0; repeat < 2; ++repeat) {
    std::vector<double> x(8, 0.0);
    std::vector<double> rhs = b;
    solver.solve(x.data(), rhs.data());
    ASSERT_FALSE(solver.failed()) << repeat;
    EXPECT_EQ(solver.result().iterations, 1);
    for (int k = 0; k < 2; ++k)
      EXPECT_LT(residual(starts, columns, original, x.data() + 4 * k, b.data() + 4 * k, transposed), 1e-13)
          << "solve " << repeat << " right-hand side " << k;
  }
  // A new set-up factorizes the doubled values: x halves.
  solver.setup(a, 2);
  solver.factorize();
  std::vector<double> x = b;
  solver.solve(x.data(), x.data());  // in place
  ASSERT_FALSE(solver.failed());
  for (int k = 0; k < 2; ++k)
    EXPECT_LT(residual(starts, columns, values, x.data() + 4 * k, b.data() + 4 * k, transposed), 1e-13) << k;
}

INSTANTIATE_TEST_SUITE_P(Storage, SuperLUFactors, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Transposed" : "Plain"); });

TEST(SuperLUFactorsSingular, FailTheFactorizationAndEverySolveAfterIt) {
  // Rows 0 and 2 are equal: a zero pivot. The failure shows at the
  // factorization and stays for every solve of that set-up.
  std::vector<std::int32_t> starts{0, 2, 3, 5}, columns{0, 2, 1, 0, 2};
  std::vector<double> values{2.0, 1.0, 4.0, 2.0, 1.0};
  CSRMatrix a;
  a.view(3, 3, 5, starts.data(), columns.data(), values.data());
  SuperLUSolver solver;
  solver.setup(a, 1);
  solver.factorize();
  EXPECT_TRUE(solver.failed());
  EXPECT_EQ(solver.result().status, LinearSolveResult::Status::Breakdown);
  EXPECT_EQ(solver.info(), 3);
  for (int repeat = 0; repeat < 2; ++repeat) {
    std::vector<double> b{1.0, 2.0, 3.0}, x(3, 0.0);
    solver.solve(x.data(), b.data());
    EXPECT_EQ(solver.result().status, LinearSolveResult::Status::Breakdown) << repeat;
  }
  // A solve without a set-up has nothing to solve with.
  SuperLUSolver fresh;
  std::vector<double> b{1.0, 2.0, 3.0}, x(3, 0.0);
  fresh.solve(x.data(), b.data());
  EXPECT_EQ(fresh.result().status, LinearSolveResult::Status::SetupFailed);
}

}  // namespace
}  // namespace kova
