// The finite-difference Jacobian checker and the tiny grids it is used with.
#include "support/FDJacobianCheck.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/TinyGrids.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {
namespace {

using tanglo::ADScalar;

// Residual of two coupled rows with known derivatives:
//   r0 = x0 x1^2 - exp(x2),  r1 = sqrt(x0) / x2 + 3 x1.
std::vector<ADScalar> analytic(const std::vector<ADScalar>& x) {
  std::vector<ADScalar> r(2);
  r[0] = x[0] * x[1] * x[1] - exp(x[2]);
  r[1] = sqrt(x[0]) / x[2] + 3.0 * x[1];
  return r;
}

TEST(FDJacobianCheckTest, AcceptsAnExactJacobian) {
  const std::vector<double> x = {2.5, 0.7, 1.3};
  const test::FDJacobianReport report = test::checkJacobian(analytic, x);
  EXPECT_TRUE(report.passed) << report.message;
  EXPECT_EQ(report.rows, 2u);
  EXPECT_EQ(report.unknowns, 3u);
  EXPECT_LT(report.worstRatio, 0.1);
}

TEST(FDJacobianCheckTest, CatchesAPlantedWrongDerivativeAndNamesIt) {
  // Row 1 gets an extra derivative of 1e-3 with respect to unknown 2 only.
  const auto planted = [](const std::vector<ADScalar>& x) {
    std::vector<ADScalar> r = analytic(x);
    ADScalar wrong = x[2];
    wrong.setValue(0.0);  // adds nothing to the value
    r[1] += 1e-3 * wrong;
    return r;
  };
  test::FDJacobianOptions options;
  options.rowNames = {"oil", "water"};
  options.unknownNames = {"PRES", "SAT", "TEMP"};
  const test::FDJacobianReport report = test::checkJacobian(planted, {2.5, 0.7, 1.3}, options);
  EXPECT_FALSE(report.passed);
  EXPECT_EQ(report.worstRow, 1u);
  EXPECT_EQ(report.worstUnknown, 2u);
  const double exact = -std::sqrt(2.5) / (1.3 * 1.3);
  EXPECT_NEAR(report.worstAD, exact + 1e-3, 1e-12);
  EXPECT_NEAR(report.worstFD, exact, 1e-7);
  EXPECT_NE(report.message.find("d(water)/d(TEMP)"), std::string::npos) << report.message;
}

TEST(FDJacobianCheckTest, CatchesAMissingDerivativeAndSeedsTheGivenVariables) {
  // A row whose derivative was dropped (the value depends on x1, the gradient not).
  const auto dropped = [](const std::vector<ADScalar>& x) {
    std::vector<ADScalar> r(1);
    r[0] = x[0] * 2.0;
    r[0].setValue(r[0].value() + 4.0 * x[1].value());
    return r;
  };
  test::FDJacobianOptions options;
  options.variables = {9, 14};  // unknowns in other blocks and slots
  const test::FDJacobianReport report = test::checkJacobian(dropped, {1.0, 3.0}, options);
  EXPECT_FALSE(report.passed);
  EXPECT_EQ(report.worstUnknown, 1u);
  EXPECT_EQ(report.worstAD, 0.0);
  EXPECT_NEAR(report.worstFD, 4.0, 1e-8);
}

TEST(FDJacobianCheckTest, RowFilterLeavesOutOnlyTheRowsItRejects) {
  // Row 0 carries a trace-like slope (1e-20 / (x + 1e-20) at x = 0: AD -1e20,
  // central difference about 0.01); row 1 keeps a planted error.
  const auto rows = [](const std::vector<ADScalar>& x) {
    std::vector<ADScalar> r = analytic(x);
    r[0] = 1e-20 / (x[1] + 1e-20);
    ADScalar wrong = x[0];
    wrong.setValue(0.0);
    r[1] += 1e-3 * wrong;
    return r;
  };
  const std::vector<double> x = {2.5, 0.0, 1.3};
  test::FDJacobianOptions options;
  options.relativeStep = 1e-6;
  options.stepFloor = 1e-3;
  options.checksRow = [](std::size_t row) { return row != 0; };
  const test::FDJacobianReport skipped = test::checkJacobian(rows, x, options);
  EXPECT_EQ(skipped.skippedRows, 1u);
  EXPECT_FALSE(skipped.passed);  // the filter does not hide row 1
  EXPECT_EQ(skipped.worstRow, 1u);
  EXPECT_EQ(skipped.worstUnknown, 0u);
  // Without the filter row 0 is the worst entry.
  options.checksRow = nullptr;
  const test::FDJacobianReport all = test::checkJacobian(rows, x, options);
  EXPECT_EQ(all.skippedRows, 0u);
  EXPECT_EQ(all.worstRow, 0u);
  EXPECT_EQ(all.worstUnknown, 1u);
  EXPECT_NEAR(all.worstAD, -1e20, 1e6);
}

TEST(TinyGridsTest, TwoCellPairHasOneConnectionWithTheTextbookTransmissibility) {
  const test::TinyGrid g = test::twoCellPair();
  ASSERT_EQ(g.grid.nb, 2);
  ASSERT_EQ(g.grid.conns.size(), 1u);
  const InputConnection& c = g.grid.conns[0];
  EXPECT_EQ(c.kind, TwoPointConnection);
  EXPECT_EQ(c.ncells, 2);
  EXPECT_EQ(c.cells[0], 0);
  EXPECT_EQ(c.cells[1], 1);
  EXPECT_EQ(c.direction, 0);
  const double t = g.transmissibility(0, 1);
  EXPECT_NEAR(c.coefficients[0].value(), -t, 1e-12 * t);
  EXPECT_NEAR(c.coefficients[1].value(), t, 1e-12 * t);
  EXPECT_NEAR(g.grid.volume[1], 130.0 * 55.0 * 12.5, 1e-9);
  EXPECT_EQ(g.grid.poro[1], 0.17);
  EXPECT_NEAR(g.grid.depth[0], 1504.5, 1e-12);
}

TEST(TinyGridsTest, ColumnAndLineFollowTheirLayout) {
  const test::TinyGrid column = test::verticalColumn();
  ASSERT_EQ(column.grid.conns.size(), 2u);
  EXPECT_NEAR(column.depth[0], 2003.0, 1e-12);
  EXPECT_NEAR(column.depth[1], 2011.5, 1e-12);
  EXPECT_NEAR(column.depth[2], 2021.25, 1e-12);
  for (int k = 0; k < 2; ++k) {
    const InputConnection& c = column.grid.conns[static_cast<std::size_t>(k)];
    EXPECT_EQ(c.direction, 2);
    EXPECT_EQ(c.cells[0], k);
    EXPECT_EQ(c.cells[1], k + 1);
    const double t = column.transmissibility(k, k + 1);
    EXPECT_NEAR(c.coefficients[1].value(), t, 1e-12 * t);
  }
  EXPECT_NE(column.transmissibility(0, 1), column.transmissibility(1, 2));

  const test::TinyGrid row = test::line(6);
  ASSERT_EQ(row.grid.nb, 6);
  ASSERT_EQ(row.grid.conns.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    const InputConnection& c = row.grid.conns[static_cast<std::size_t>(i)];
    EXPECT_EQ(c.cells[0], i);
    EXPECT_EQ(c.cells[1], i + 1);
    const double t = row.transmissibility(i, i + 1);
    EXPECT_NEAR(c.coefficients[1].value(), t, 1e-12 * t);
  }
}

}  // namespace
}  // namespace kova
