// The elimination of the well unknowns on a hand-made system of two cells and
// one standard well: the reduced rows against dense row operations, and the
// gradient of two functionals through the reduced transposed system against
// the gradient through the full one (a known answer that does not depend on
// how the elimination is done).
#include "adjoint_solvers/WellRowElimination.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

using Dense = std::vector<std::vector<double>>;

// x := A⁻ᵀ b by Gaussian elimination with partial pivoting on Aᵀ.
std::vector<double> solveTransposed(const Dense& a, std::vector<double> b) {
  const std::size_t n = b.size();
  Dense m(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) m[i][j] = a[j][i];
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::abs(m[i][k]) > std::abs(m[p][k])) p = i;
    std::swap(m[k], m[p]);
    std::swap(b[k], b[p]);
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = m[i][k] / m[k][k];
      for (std::size_t j = k; j < n; ++j) m[i][j] -= f * m[k][j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (std::size_t k = n; k-- > 0;) {
    double s = b[k];
    for (std::size_t j = k + 1; j < n; ++j) s -= m[k][j] * x[j];
    x[k] = s / m[k][k];
  }
  return x;
}

// Layout: update stride 3. Cell 0 (status 0) has 2 active unknowns, columns
// 0 and 1; cell 1 (status 1) has 3, columns 2 to 4; the well's node (item 2,
// status 2) has its BHP at column 5. Controls seed columns 6, 7 and 8.
// Positions: cell 0 rows 0 and 1 (row 2 a padding constant), cell 1 rows 3 to
// 5, the well's row 6. The open well is well 1; well 0 has no perforation.
constexpr std::int32_t kStride = 3;
constexpr std::size_t kRows = 7;
constexpr std::size_t kUnknowns = 6;
constexpr std::size_t kSeeds = 3;
constexpr std::int32_t kWellRow = 6;
constexpr std::uint64_t kBhp = 5;
// Position of each unknown's equation, column by column.
constexpr std::size_t kPosition[kUnknowns] = {0, 1, 3, 4, 5, 6};

struct HandSystem {
  HandSystem() {
    const int table[] = {0, 1, -1,  //
                         0, 1, 2,   //
                         0, -1, -1};
    level.allocate(3, 3);
    level.record.init(3, 3, 3, table);
    level.statuses[0] = 0;
    level.statuses[1] = 1;
    level.statuses[2] = 2;
    level.firstVariable[0] = 0;
    level.firstVariable[1] = 2;
    level.firstVariable[2] = 5;
    // Derivatives (unknowns 0..5, then the seeds 6..8) of the kept rows, in
    // the order of kPosition: every cell row sees the BHP; the well's row
    // sees both cells, its BHP and the controls 6 and 7; row 0 also depends
    // on control 6 (a well index), row 3 on control 8.
    derivatives = {
        {9.0, -1.5, 2.0, 0.0, 0.25, 3.5, 0.7, 0.0, 0.0},
        {1.25, 7.5, 0.0, -2.0, 0.5, -1.75, 0.0, 0.0, 0.0},
        {-0.5, 1.0, 11.0, 2.5, -1.0, 4.25, 0.0, 0.0, -0.4},
        {0.0, 2.25, -3.0, 8.0, 1.5, 0.6, 0.0, 0.0, 0.0},
        {1.75, 0.0, 0.5, -1.25, 6.5, -2.2, 0.0, 0.0, 0.0},
        {0.8, 1.1, -0.6, 0.9, 1.3, -5.0, 2.0, -0.3, 0.0},
    };
    rows = tanglo::ADVector(kRows, kRows);
    rows[2] = 42.0;  // padding: a constant
    for (std::size_t i = 0; i < kUnknowns; ++i) {
      tanglo::ADScalar r(0.1 * static_cast<double>(i + 1));
      for (std::size_t j = 0; j < kUnknowns + kSeeds; ++j)
        if (derivatives[i][j] != 0.0) r += derivatives[i][j] * tanglo::ADScalar(0.0, j);
      rows[kPosition[i]] = r;
    }
    wells.resize(2);
    wells[1].firstRow = kWellRow;
    wells[1].firstItem = 2;
    wells[1].bhpColumn = static_cast<std::int32_t>(kBhp);
    wells[1].controlIndex = 2;  // on its oil rate
    wells[1].cells = {1, 0};
  }

  // The unknowns' part of the kept rows (kPosition order) as a dense matrix.
  Dense jacobian() const {
    Dense a(kUnknowns, std::vector<double>(kUnknowns));
    for (std::size_t i = 0; i < kUnknowns; ++i)
      for (std::size_t j = 0; j < kUnknowns; ++j) a[i][j] = rows[kPosition[i]].derivative(j);
    return a;
  }
  // Gradient of functional k: dFdu + λᵀ ∂R/∂u, with λ solving Jᵀλ = rhs
  // (rhs by position, λ by kept row) on the current rows.
  std::vector<double> gradient(int k, const std::vector<double>& rhs, const std::vector<double>& dFdu,
                               std::vector<double>& lambda) const {
    std::vector<double> b(kUnknowns);
    for (std::size_t j = 0; j < kUnknowns; ++j) b[j] = rhs[static_cast<std::size_t>(k) * kRows + kPosition[j]];
    lambda = solveTransposed(jacobian(), b);
    std::vector<double> g(kSeeds);
    for (std::size_t l = 0; l < kSeeds; ++l) {
      g[l] = dFdu[static_cast<std::size_t>(k) * kSeeds + l];
      for (std::size_t i = 0; i < kUnknowns; ++i) g[l] += lambda[i] * rows[kPosition[i]].derivative(kUnknowns + l);
    }
    return g;
  }

  tanglo::ADLevel level;
  Dense derivatives;
  tanglo::ADVector rows;
  std::vector<EliminationWell> wells;
};

std::vector<AdjointControl> handControls() {
  return {{-1, 1, {}}, {6, 1, {1}}, {7, 1, {}}, {8, 0, {2}}};
}

TEST(WellRowElimination, ReducedRowsAreTheDenseRowOperationsOnTheBhpColumn) {
  HandSystem s;
  const tanglo::ADVector before = s.rows;
  std::vector<AdjointControl> controls = handControls();
  WellRowElimination e(s.rows, s.level, kStride, s.wells);
  EXPECT_EQ(e.controlRow(s.wells[1]), kWellRow);
  e.reduceWellRows(controls);

  const std::size_t q = kUnknowns - 1;  // the well's row in kPosition order
  for (std::size_t i = 0; i < q; ++i) {
    const tanglo::ADScalar& got = s.rows[kPosition[i]];
    const double ratio = s.derivatives[i][kBhp] / s.derivatives[q][kBhp];
    EXPECT_NEAR(got.value(), 0.1 * static_cast<double>(i + 1) - ratio * 0.1 * static_cast<double>(q + 1), 1e-14)
        << "row " << kPosition[i];
    for (std::size_t j = 0; j < kUnknowns + kSeeds; ++j) {
      const double want = j == kBhp ? 0.0 : s.derivatives[i][j] - ratio * s.derivatives[q][j];
      EXPECT_NEAR(got.derivative(j), want, 1e-13) << "row " << kPosition[i] << " column " << j;
    }
    EXPECT_EQ(got.derivative(kBhp), 0.0) << "row " << kPosition[i];  // exactly
  }
  // The well's own row and the padding are left as they were.
  EXPECT_EQ(s.rows[kWellRow].value(), before[kWellRow].value());
  for (std::size_t j = 0; j < kUnknowns + kSeeds; ++j)
    EXPECT_EQ(s.rows[kWellRow].derivative(j), before[kWellRow].derivative(j));
  EXPECT_EQ(s.rows[2].value(), 42.0);
  EXPECT_TRUE(s.rows[2].isConstant());

  // Only the first control with a column of the well gains its cells; a
  // control without a column and the well without perforations get none.
  EXPECT_TRUE(controls[0].cells.empty());
  EXPECT_EQ(controls[1].cells, (std::vector<std::int32_t>{1, 0}));
  EXPECT_TRUE(controls[2].cells.empty());
  EXPECT_EQ(controls[3].cells, (std::vector<std::int32_t>{2}));

  // A second reduction finds nothing left to eliminate.
  const tanglo::ADVector reduced = s.rows;
  e.reduceWellRows(controls);
  for (std::size_t r = 0; r < kRows; ++r) {
    EXPECT_EQ(s.rows[r].value(), reduced[r].value()) << r;
    for (std::size_t j = 0; j < kUnknowns + kSeeds; ++j) EXPECT_EQ(s.rows[r].derivative(j), reduced[r].derivative(j));
  }
  EXPECT_EQ(controls[1].cells, (std::vector<std::int32_t>{1, 0}));
}

TEST(WellRowElimination, ReducedSystemGivesTheGradientOfTheFullSystem) {
  HandSystem s;
  constexpr int n = 2;
  std::vector<double> rhs(n * kRows), dFdu(n * kSeeds);
  for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::sin(1.3 * static_cast<double>(i) + 0.2) + 0.1;
  for (std::size_t i = 0; i < dFdu.size(); ++i) dFdu[i] = 0.5 - 0.25 * static_cast<double>(i);
  dFdu[1] = std::numeric_limits<double>::quiet_NaN();
  dFdu[5] = std::numeric_limits<double>::infinity();
  std::vector<double> clean = dFdu;
  clean[1] = clean[5] = 0.0;

  std::vector<std::vector<double>> fullGradient(n), fullAdjoint(n);
  for (int k = 0; k < n; ++k) fullGradient[k] = s.gradient(k, rhs, clean, fullAdjoint[k]);

  // The holder's controls are the three seeds, each of the open well.
  std::vector<AdjointControl> controls = {{6, 1, {}}, {7, 1, {}}, {8, 1, {}}};
  WellRowElimination e(s.rows, s.level, kStride, s.wells);
  e.reduceWellRows(controls);
  Logger::instance().resetForTests();
  const std::string log = test::captureConsoleAt(3, [&] { e.prepareRightHandSides(n, rhs, dFdu, controls); });
  EXPECT_NE(log.find("vdf_du[1] = nan\n"), std::string::npos) << log;
  EXPECT_NE(log.find("vdf_du[5] = inf\n"), std::string::npos) << log;
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(rhs[static_cast<std::size_t>(k) * kRows + kWellRow], 0.0) << k;
    std::vector<double> reducedAdjoint;
    const std::vector<double> g = s.gradient(k, rhs, dFdu, reducedAdjoint);
    for (std::size_t l = 0; l < kSeeds; ++l)
      EXPECT_NEAR(g[l], fullGradient[k][l], 1e-12 * (1.0 + std::abs(fullGradient[k][l]))) << k << " control " << l;
    // The cells' adjoints are those of the full system; the well's is 0.
    for (std::size_t i = 0; i + 1 < kUnknowns; ++i)
      EXPECT_NEAR(reducedAdjoint[i], fullAdjoint[k][i], 1e-12 * (1.0 + std::abs(fullAdjoint[k][i]))) << k << " " << i;
    EXPECT_NEAR(reducedAdjoint[kUnknowns - 1], 0.0, 1e-14);
  }
  // The full system's gradient depends on every control (the check is not empty).
  for (std::size_t l = 0; l < kSeeds; ++l) EXPECT_GT(std::abs(fullGradient[0][l] - clean[l]), 1e-3) << l;
}

TEST(WellRowElimination, WellWithoutPerforationsAndNoRightHandSidesChangeNothing) {
  HandSystem s;
  s.wells[1].cells.clear();
  const tanglo::ADVector before = s.rows;
  std::vector<AdjointControl> controls = handControls();
  WellRowElimination e(s.rows, s.level, kStride, s.wells);
  e.reduceWellRows(controls);
  std::vector<double> rhs(kRows, 2.5), dFdu(controls.size(), 1.0);
  e.prepareRightHandSides(1, rhs, dFdu, controls);
  for (std::size_t r = 0; r < kRows; ++r) {
    EXPECT_EQ(s.rows[r].value(), before[r].value());
    for (std::size_t j = 0; j < kUnknowns + kSeeds; ++j) EXPECT_EQ(s.rows[r].derivative(j), before[r].derivative(j));
  }
  EXPECT_EQ(rhs, std::vector<double>(kRows, 2.5));
  EXPECT_EQ(dFdu, std::vector<double>(controls.size(), 1.0));
  EXPECT_EQ(controls[1].cells, (std::vector<std::int32_t>{1}));
  // n = 0: nothing to read or write.
  std::vector<double> none, noneU;
  s.wells[1].cells = {1, 0};
  WellRowElimination(s.rows, s.level, kStride, s.wells).prepareRightHandSides(0, none, noneU, controls);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace kova
