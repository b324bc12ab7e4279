// SuperLU on singular matrices: a zero pivot, an empty row and an empty
// column are failures, never a crash and never a solution; a regular matrix
// after them is solved again.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "linear_solvers/CSRMatrix.hpp"
#include "linear_solvers/SuperLUSolver.hpp"

namespace kova {
namespace {

struct SingularCase {
  const char* name;
  std::vector<std::int32_t> starts, columns;
  std::vector<double> values;
};

class SuperLUSingular : public ::testing::TestWithParam<SingularCase> {};

TEST_P(SuperLUSingular, IsAFailureAndTheSolverStaysUsable) {
  SingularCase c = GetParam();
  CSRMatrix a;
  a.view(3, 3, static_cast<int>(c.values.size()), c.starts.data(), c.columns.data(), c.values.data());
  SuperLUSolver solver;
  for (int repeat = 0; repeat < 2; ++repeat) {
    solver.setup(a, 1);
    solver.factorize();
    std::vector<double> b{1.0, 2.0, 3.0}, x(3, 0.0);
    solver.solve(x.data(), b.data());
    EXPECT_TRUE(solver.failed()) << c.name << " solve " << repeat;
  }
  // diag(2, 4, 5): x = b / diag.
  std::vector<std::int32_t> starts{0, 1, 2, 3}, columns{0, 1, 2};
  std::vector<double> values{2.0, 4.0, 5.0};
  CSRMatrix regular;
  regular.view(3, 3, 3, starts.data(), columns.data(), values.data());
  solver.setup(regular, 1);
  solver.factorize();
  std::vector<double> b{1.0, 2.0, 3.0}, x(3, 0.0);
  solver.solve(x.data(), b.data());
  EXPECT_FALSE(solver.failed());
  EXPECT_NEAR(x[0], 0.5, 1e-14);
  EXPECT_NEAR(x[1], 0.5, 1e-14);
  EXPECT_NEAR(x[2], 0.6, 1e-14);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuperLUSingular,
    ::testing::Values(SingularCase{"EqualRows", {0, 2, 4, 6}, {0, 1, 1, 2, 1, 2}, {2.0, 1.0, 1.0, 3.0, 1.0, 3.0}},
                      SingularCase{"EmptyRow", {0, 2, 2, 4}, {0, 2, 1, 2}, {2.0, 1.0, 5.0, 4.0}},
                      SingularCase{"EmptyColumn", {0, 2, 3, 4}, {0, 2, 2, 0}, {2.0, 1.0, 3.0, 5.0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova
