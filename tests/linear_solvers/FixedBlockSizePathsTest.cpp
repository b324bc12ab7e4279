// The fixed-block-size paths of the block products, the block ILU(0) and the
// CPR's pressure stage give the bits of the general loops: each case runs
// both on the same values (blocks of 1 to 4 unknowns, distinct values in
// every slot) and compares them with memcmp; a system whose cells differ in
// their implicit counts must take the general path.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "BlockAdSystem.hpp"
#include "BlockTestMatrix.hpp"
#include "BlockTree.hpp"
#include "common/Statistics.hpp"
#include "linear_solvers/BlockILU0.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/Fgmres.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/TrueIMPESPre.hpp"

namespace kova {
namespace {

// Equal bits over n values (an empty range, whose data may be null, is equal).
bool sameBits(const double* a, const double* b, int n) {
  return n == 0 || std::memcmp(a, b, static_cast<std::size_t>(n) * sizeof(double)) == 0;
}

// Entries of mixed sign and scale, so that a change of summation order shows.
double entry(int k) { return std::ldexp(0.37 + 0.61 * ((k * 7919) % 101) / 101.0, (k * 31) % 41 - 20) * (k % 3 == 1 ? -1 : 1); }

struct SizeCase {
  const char* name;
  int P;
  std::vector<int> implicit;  // per cell of the 3 × 2 grid; empty: all P
  int expectedFixed;          // the uniform block size, 0 for the general path
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

const std::vector<SizeCase>& sizeCases() {
  static const std::vector<SizeCase> cases = {{"B1", 1, {}, 1},
                                              {"B2", 2, {}, 2},
                                              {"B3", 3, {}, 3},
                                              {"B4", 4, {}, 4},
                                              {"MixedImplicitCounts", 3, {3, 2, 3, 1, 3, 2}, 0},
                                              {"B5General", 5, {}, 0}};
  return cases;
}

class FixedBlockSizePaths : public ::testing::TestWithParam<SizeCase> {};

// y += A x and y += Aᵀ x of the cell block: the fixed path against the general loops.
TEST_P(FixedBlockSizePaths, BlockProductsGiveTheBitsOfTheGeneralLoops) {
  const SizeCase& c = GetParam();
  const test::BlockAdSystem s(3, 2, c.P, c.P, std::vector<int>(6, 0), c.implicit);
  test::WorkspaceFixture fx(s.residual, s.rows, s.cells * s.P, s.V, s.P);
  SubRRBlk fixed(s.cells, s.P, s.V, &s.implicitCounts, nullptr, s.graphStarts, s.graphEntries, 0, 0, 0, &s.level,
                 fx.ws);
  SubRRBlk general(s.cells, s.P, s.V, &s.implicitCounts, nullptr, s.graphStarts, s.graphEntries, 0, 0, 0, &s.level,
                   fx.ws);
  general.setFixedSizePaths(false);
  for (SubRRBlk* b : {&fixed, &general}) {
    b->updateSizes();
    int k = 1;
    for (int i = 0; i < s.cells; ++i)
      for (int e = 0; e < s.P * s.P; ++e) b->diagonalBlock(i)[e] = entry(k++);
    for (int e = 0; e < b->nConns(); ++e)
      for (int q = 0; q < s.P * s.P; ++q) b->offDiagonalBlock(e)[q] = entry(k++);
  }
  EXPECT_EQ(fixed.uniformBlockSize(), c.expectedFixed);
  EXPECT_EQ(general.uniformBlockSize(), 0);
  const int n = fixed.nRows();
  ASSERT_EQ(n, general.nRows());
  MV_Vector_double x(n), y0(n), yFixed(n), yGeneral(n);
  for (int i = 0; i < n; ++i) {
    x[i] = entry(1000 + i);
    y0[i] = entry(2000 + i);
  }
  for (bool transposed : {false, true}) {
    SCOPED_TRACE(transposed ? "transposed" : "plain");
    yFixed = y0;
    yGeneral = y0;
    if (transposed) {
      fixed.multiplyTransposedAdd(x, yFixed);
      general.multiplyTransposedAdd(x, yGeneral);
    } else {
      fixed.multiplyAdd(x, yFixed);
      general.multiplyAdd(x, yGeneral);
    }
    EXPECT_TRUE(sameBits(yFixed.data(), yGeneral.data(), n));
    // And both are the product of the compressed rows.
    CompressedRowMatrix m;
    fixed.toCompressedRows(m, true);
    const std::vector<double> a = test::dense(m);
    for (int r = 0; r < n; ++r) {
      double expected = y0[r];
      for (int q = 0; q < n; ++q)
        expected += (transposed ? a[static_cast<std::size_t>(q * n + r)] : a[static_cast<std::size_t>(r * n + q)]) * x[q];
      EXPECT_NEAR(yFixed[r], expected, 1e-12 * std::fabs(expected) + 1e-300) << "row " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FixedBlockSizePaths, ::testing::ValuesIn(sizeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Block ILU(0) on a 4 × 3 grid (with dropped fill, so the factors are not
// the exact LU): factors and applications of the fixed path and the general
// loops, for uniform blocks of 1 to 4 and for mixed sizes.
TEST(FixedBlockSizeILU0, FactorsAndSolvesGiveTheBitsOfTheGeneralLoops) {
  std::vector<int> gs, ge;
  test::gridGraph(4, 3, gs, ge);
  const std::vector<std::vector<int>> sizeSets = {std::vector<int>(12, 1), std::vector<int>(12, 2),
                                                  std::vector<int>(12, 3), std::vector<int>(12, 4),
                                                  {2, 1, 3, 2, 2, 3, 1, 2, 3, 2, 1, 2}};
  for (const std::vector<int>& sizes : sizeSets) {
    const bool uniform = sizes.front() == sizes.back() && sizes[1] == sizes[0];
    SCOPED_TRACE(uniform ? "uniform " + std::to_string(sizes[0]) : std::string("mixed"));
    test::BlockTestMatrix A(gs, ge, sizes), B(gs, ge, sizes);
    // Every slot distinct, the diagonal dominant enough to factor.
    int k = 1;
    for (test::BlockTestMatrix* m : {&A, &B}) {
      k = 1;
      for (int i = 0; i < m->M.rows(); ++i)
        for (int p = m->M.rowStarts()[static_cast<std::size_t>(i)]; p < m->M.rowStarts()[static_cast<std::size_t>(i) + 1]; ++p) {
          const int j = m->M.columns()[static_cast<std::size_t>(p)];
          const int rows = sizes[static_cast<std::size_t>(i)], cols = sizes[static_cast<std::size_t>(j)];
          double* blk = m->M.blocks()[static_cast<std::size_t>(p)];
          for (int q = 0; q < cols; ++q)
            for (int r = 0; r < rows; ++r) blk[r + q * rows] = (i == j && r == q ? 40.0 : 0.0) + entry(k++);
        }
    }
    BlockILU0 fixed, general;
    general.setFixedSizePaths(false);
    ASSERT_EQ(fixed.setupFacility(A.M), 0);
    ASSERT_EQ(general.setupFacility(B.M), 0);
    EXPECT_EQ(fixed.fixedBlockSize(), uniform ? sizes[0] : 0);
    EXPECT_EQ(general.fixedBlockSize(), 0);
    for (std::size_t p = 0; p < A.M.blocks().size(); ++p)
      EXPECT_TRUE(sameBits(A.M.blocks()[p], B.M.blocks()[p], A.M.blockSize() * A.M.blockSize())) << "block " << p;
    MV_Vector_double in(A.n), outFixed, outGeneral;
    for (int i = 0; i < A.n; ++i) in[i] = entry(500 + i);
    ASSERT_TRUE(fixed.solve(in, outFixed).ok());
    ASSERT_TRUE(general.solve(in, outGeneral).ok());
    ASSERT_EQ(outFixed.size(), A.n);
    EXPECT_TRUE(sameBits(outFixed.data(), outGeneral.data(), A.n));
  }
}

// The CPR on AD residuals with two wells: pressure matrix, weights, one
// application and a whole GMRES solve with the cell block's fixed-size paths
// against the general loops (cells with local secondary unknowns, so the
// blocks hold condensed values; in the mixed case partly explicit cells).
TEST(FixedBlockSizeCpr, PressureStageAndGmresGiveTheBitsOfTheGeneralLoops) {
  struct Case {
    int P;
    std::vector<int> implicit;
    int expectedFixed;
  };
  const std::vector<int> status = {0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1};
  for (const Case& c : {Case{1, {}, 1}, Case{2, {}, 2}, Case{3, {}, 3}, Case{4, {}, 4},
                        Case{2, {2, 2, 1, 2, 2, 2, 2, 1, 2, 2, 2, 2}, 0}}) {
    SCOPED_TRACE(testing::Message() << "P " << c.P << (c.implicit.empty() ? "" : ", mixed"));
    const test::BlockAdSystem s(4, 3, c.P, c.P + 1, status, c.implicit,
                                {test::WellSpec{1, {1, 5, 9}}, test::WellSpec{1, {10}}});
    struct Run {
      std::vector<double> pressureValues, weights, applied, solution;
      int iterations = 0;
    };
    auto run = [&](bool fixedPaths) {
      Run out;
      test::BlockTree tree(s);
      tree.reservoir->setFixedSizePaths(fixedPaths);
      const std::vector<double> rhs = tree.prepare();
      EXPECT_EQ(tree.reservoir->uniformBlockSize(), fixedPaths ? c.expectedFixed : 0);
      const int n = tree.top->nRows();
      TrueIMPESPre cpr(s.cells, s.P, tree.reservoir->graphStarts(), tree.reservoir->graphEntries(),
                       BlockSolverSettings{}, Statistics::instance(), 1, 0, false);
      testing::internal::CaptureStdout();
      EXPECT_EQ(cpr.setup(*tree.top, {7}), 0);
      const CompressedRowMatrix& pm = cpr.pressureMatrix();
      out.pressureValues.assign(pm.values.data(), pm.values.data() + pm.rowStarts[pm.rows]);
      for (int i = 0; i < s.cells; ++i)
        for (int k = 0; k + 1 < c.P; ++k) out.weights.push_back(cpr.weight(i, k));
      MV_Vector_double b(rhs.data(), n), z, x(n);
      EXPECT_TRUE(cpr.solve(b, z).ok());
      out.applied.assign(z.data(), z.data() + n);
      for (int i = 0; i < n; ++i) x[i] = 0.0;
      FgmresWorkspace ws;
      int iterations = 60;
      double tol = 1e-12;
      EXPECT_EQ(fgmres(*tree.top, x, b, cpr, 30, iterations, tol, ws), 0);
      testing::internal::GetCapturedStdout();
      out.iterations = iterations;
      out.solution.assign(x.data(), x.data() + n);
      return out;
    };
    const Run fixed = run(true), general = run(false);
    ASSERT_EQ(fixed.pressureValues.size(), general.pressureValues.size());
    EXPECT_TRUE(sameBits(fixed.pressureValues.data(), general.pressureValues.data(),
                         static_cast<int>(fixed.pressureValues.size())));
    ASSERT_EQ(fixed.weights.size(), general.weights.size());
    EXPECT_TRUE(sameBits(fixed.weights.data(), general.weights.data(), static_cast<int>(fixed.weights.size())));
    ASSERT_EQ(fixed.applied.size(), general.applied.size());
    EXPECT_TRUE(sameBits(fixed.applied.data(), general.applied.data(), static_cast<int>(fixed.applied.size())));
    EXPECT_GT(fixed.iterations, 1);
    EXPECT_EQ(fixed.iterations, general.iterations);
    EXPECT_TRUE(sameBits(fixed.solution.data(), general.solution.data(), static_cast<int>(fixed.solution.size())));
  }
}

}  // namespace
}  // namespace kova
