// The nested layout and factorization of a pressure matrix: zig-zag colours
// and ELL widths, the ELL rows, the placement of columns, lines, layers and
// of cells outside the grid box; the nested product against the compressed-
// row product on layered grids with inactive cells, condensed wells along X,
// Y and Z (fill beyond the entry estimate, entries two layers apart, an
// overflowing ELL row) and pseudo-well cells; and the pressure stage NFPre
// around it: exact on line-only matrices, zero right-hand sides, zero pivots
// and BiCGStab's residual.
#include "linear_solvers/NFPre.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/Statistics.hpp"
#include "formulations/AllocationCounter.hpp"
#include "linear_solvers/NestedMatrix.hpp"
#include "linear_solvers/NestedMatrixImpl.hpp"

namespace kova {
namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

// A scalar matrix on an nx × ny × nz box: the seven-point couplings of the
// active cells (structured order), each well's perforated cells coupled with
// each other (condensed-well fill), and pseudo-well cells after the box, each
// joined to its host and to the previous one. Rows hold the diagonal first,
// then the other columns ascending. Values distinct; the diagonal dominates
// unless told otherwise.
struct GridMatrix {
  int nx = 0, ny = 0, nz = 0, n = 0;
  std::vector<std::int32_t> cellMap;
  std::vector<std::set<int>> rows;
  CompressedRowMatrix M;
  std::mt19937 random{7};

  GridMatrix(int nx_, int ny_, int nz_, const std::set<int>& inactive, const std::vector<std::vector<int>>& wells,
             const std::vector<int>& pseudoHosts, bool lateral = true)
      : nx(nx_), ny(ny_), nz(nz_) {
    const int box = nx * ny * nz;
    cellMap.assign(at(box), -1);
    for (int s = 0; s < box; ++s)
      if (!inactive.count(s)) cellMap[at(s)] = n++;
    for (std::size_t e = 0; e < pseudoHosts.size(); ++e) cellMap.push_back(n++);
    rows.assign(at(n), {});
    const auto link = [&](int a, int b) {
      if (a < 0 || b < 0 || a == b) return;
      rows[at(a)].insert(b);
      rows[at(b)].insert(a);
    };
    const auto cell = [&](int i, int j, int k) {
      if (i < 0 || j < 0 || k < 0 || i >= nx || j >= ny || k >= nz) return -1;
      return static_cast<int>(cellMap[at(i + nx * (j + ny * k))]);
    };
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          link(cell(i, j, k), cell(i, j, k + 1));
          if (lateral) {
            link(cell(i, j, k), cell(i + 1, j, k));
            link(cell(i, j, k), cell(i, j + 1, k));
          }
        }
    for (const auto& w : wells)
      for (int a : w)
        for (int b : w) link(cellMap[at(a)], cellMap[at(b)]);
    for (std::size_t e = 0; e < pseudoHosts.size(); ++e) {
      const int pseudo = cellMap[at(box) + e];
      link(pseudo, cellMap[at(pseudoHosts[e])]);
      if (e > 0) link(pseudo, pseudo - 1);
    }
    fill(true);
  }

  int nonZeros() const {
    int nnz = 0;
    for (const auto& r : rows) nnz += 1 + static_cast<int>(r.size());
    return nnz;
  }

  // New values on the same pattern.
  void fill(bool dominant) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    M.newsize(n, n, nonZeros());
    int e = 0;
    for (int r = 0; r < n; ++r) {
      M.rowStarts[r] = e;
      const int diagonal = e++;
      M.columns[diagonal] = r;
      double sum = 0.0;
      for (int c : rows[at(r)]) {
        M.columns[e] = c;
        M.values[e] = -(0.2 + u(random)) * (1.0 + 0.1 * r);
        sum += std::abs(M.values[e++]);
      }
      M.values[diagonal] = dominant ? sum + 0.05 + 0.3 * u(random) : 0.3 * (u(random) - 0.5);
    }
    M.rowStarts[n] = e;
  }

  std::vector<double> product(const std::vector<double>& x) const {
    std::vector<double> y(at(n), 0.0);
    for (int r = 0; r < n; ++r)
      for (int e = M.rowStarts[r]; e < M.rowStarts[r + 1]; ++e) y[at(r)] += M.values[e] * x[at(M.columns[e])];
    return y;
  }

  int structured(int i, int j, int k) const { return i + nx * (j + ny * k); }
};

// The layered fixture: 5 × 4 × 3 with an inactive column top (1, 1, 0), an
// inactive cell inside line (3, 2) at k = 1, wells along X (layer 0), along Y
// (column 4, layer 2) and along Z (column (2, 3), all three layers: fill two
// layers apart), and two pseudo-well cells hosted by (0, 0, 0).
GridMatrix layeredFixture() {
  GridMatrix g0(5, 4, 3, {}, {}, {});
  const auto s = [&](int i, int j, int k) { return g0.structured(i, j, k); };
  return GridMatrix(5, 4, 3, {s(1, 1, 0), s(3, 2, 1)},
                    {{s(0, 0, 0), s(1, 0, 0), s(2, 0, 0), s(3, 0, 0)},
                     {s(4, 0, 2), s(4, 1, 2), s(4, 2, 2), s(4, 3, 2)},
                     {s(2, 3, 0), s(2, 3, 1), s(2, 3, 2)}},
                    {s(0, 0, 0), s(0, 0, 0)});
}

// One layer of 13 columns in a row: colours 0 1 2 3 2 1 0 1 2 3 2 1 0; a well
// joins column 1 (colour 1) to the colour-0 columns 6 and 12, one more than
// the two slots of column 1's lower ELL row.
GridMatrix overflowFixture() { return GridMatrix(13, 1, 1, {}, {{1, 6, 12}}, {}); }

TEST(NestedMatrixImpl, ZigZagColoursAndEllWidths) {
  const int colours[] = {0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0, 1};
  for (int v = 0; v < 14; ++v) {
    EXPECT_EQ(NestedMatrixImpl::getColor(v, 0), colours[v]) << v;
    EXPECT_EQ(NestedMatrixImpl::getColor(0, v), colours[v]) << v;
    EXPECT_EQ(NestedMatrixImpl::getColor(v / 2, v - v / 2), colours[v]) << v;
  }
  const struct {
    int colour, neighbour, width;
  } widths[] = {{0, -1, 0}, {0, 1, 4}, {1, 0, 2}, {1, 2, 2}, {2, 1, 2}, {2, 3, 2}, {3, 2, 4}, {3, 4, 0}};
  for (const auto& w : widths)
    EXPECT_EQ(NestedMatrixImpl::getEllWidth(w.colour, w.neighbour), w.width) << w.colour << " " << w.neighbour;
}

TEST(NestedMatrixImpl, EllRowsStayAscendingAndUniqueAndRefuseOverflow) {
  const struct {
    std::vector<int> inserted;
    std::vector<bool> accepted;
    std::vector<int> row;
  } cases[] = {
      {{5, 2, 9, 2}, {true, true, true, true}, {2, 5, 9, -1}},
      {{4, 3, 2, 1}, {true, true, true, true}, {1, 2, 3, 4}},
      {{1, 3, 5, 7, 9}, {true, true, true, true, false}, {1, 3, 5, 7}},  // a larger one is refused
      {{3, 5, 7, 9, 1}, {true, true, true, true, true}, {1, 3, 5, 7}},   // a smaller one pushes 9 out
  };
  for (const auto& c : cases) {
    ColourCoupling block;
    block.allocate(3, 4, 2);
    for (std::size_t k = 0; k < c.inserted.size(); ++k)
      EXPECT_EQ(block.insert(1, c.inserted[k]), c.accepted[k]) << k;
    EXPECT_EQ(std::vector<int>(block.neighbours.begin() + 4, block.neighbours.begin() + 8), c.row);
    EXPECT_EQ(std::count(block.neighbours.begin(), block.neighbours.end(), -1), 8 + std::count(c.row.begin(), c.row.end(), -1));
    for (int s = 0; s < 4; ++s)
      if (c.row[at(s)] >= 0) {
        EXPECT_EQ(block.slotOf(1, c.row[at(s)]), s);
      }
    EXPECT_EQ(block.slotOf(1, 100), -1);
  }
}

// 3 × 2 × 2 (nx larger: i outside, j inside): lines (0,0) c0 #0, (0,1) c1 #0,
// (1,0) c1 #1, (1,1) c2 #0, (2,0) c2 #1, (2,1) c3 #0, then one extra colour-3
// line for the pseudo-well cell: offsets 0 2 6 10 14.
TEST(NestedMatrixImpl, PlacesColumnsLinesLayersAndCellsOutsideTheBox) {
  GridMatrix g(3, 2, 2, {4}, {}, {0});  // structured 4 = (1, 1, 0) inactive
  NestedMatrixImpl layout(g.n, g.nonZeros());
  layout.setGrid(3, 2, 2, g.cellMap);
  ASSERT_TRUE(layout.needsBuild(g.M));
  layout.build(g.M);
  EXPECT_FALSE(layout.needsBuild(g.M));
  EXPECT_EQ(layout.positions(), 14);
  for (int c : {0, 1, 2, 3, 4}) EXPECT_EQ(layout.colourOffset(c), std::vector<int>({0, 2, 6, 10, 14})[at(c)]);
  const struct {
    int i, j, k, colour, line, position;
  } cells[] = {{0, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 0, 3}, {1, 0, 1, 1, 1, 5}, {1, 1, 1, 2, 0, 7},
               {2, 0, 0, 2, 1, 8}, {2, 1, 1, 3, 0, 11}};
  for (const auto& c : cells) {
    const int cell = g.cellMap[at(g.structured(c.i, c.j, c.k))];
    const NFCellPlacement& p = layout.placement(cell);
    EXPECT_EQ(p.colour, c.colour) << c.i << c.j << c.k;
    EXPECT_EQ(p.line, c.line) << c.i << c.j << c.k;
    EXPECT_EQ(p.layer, c.k);
    EXPECT_EQ(p.interfaceLine, -1);
    EXPECT_EQ(layout.position(cell), c.position);
    EXPECT_EQ(layout.cellAt(c.position), cell);
  }
  EXPECT_EQ(layout.cellAt(6), -1);  // the inactive (1, 1, 0)
  const int pseudo = g.n - 1;
  EXPECT_EQ(layout.outsideCells(), 1);
  EXPECT_EQ(layout.position(pseudo), 12);
  EXPECT_EQ(layout.cellAt(13), -1);
  // Column (0, 0) of colour 0 sees its four-slot row hold the colour-1 lines
  // (0, 1) #0 and (1, 0) #1.
  const ColourCoupling& up = layout.upperCoupling(0);
  EXPECT_EQ(std::vector<int>(up.neighbours.begin(), up.neighbours.begin() + 4), std::vector<int>({0, 1, -1, -1}));
}

struct ProductCase {
  const char* name;
  GridMatrix (*make)();
  bool grid;
  int estimate;  // nonzeros announced at construction (0: the true count)
  bool drops;    // some entries have no place
};

GridMatrix noGridFixture() { return GridMatrix(4, 3, 2, {3}, {{0, 11, 20}}, {5}); }

class NestedProduct : public ::testing::TestWithParam<ProductCase> {};

// y = M x through the layout equals the compressed-row product (with the
// dropped entries lumped into the diagonal and restored by their lists), the
// empty slots stay decoupled (diagonal 1), and so after new values on the
// same pattern and after a pattern change.
TEST_P(NestedProduct, EqualsTheCompressedRowProduct) {
  const ProductCase& c = GetParam();
  GridMatrix g = c.make();
  NestedMatrix nested(g.n, c.estimate > 0 ? c.estimate : g.nonZeros());
  if (c.grid) nested.layout().setGrid(g.nx, g.ny, g.nz, g.cellMap);
  if (c.estimate > 0) {
    EXPECT_GT(g.nonZeros(), 1.1 * c.estimate);
  }
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const auto check = [&](int expectedBuild) {
    EXPECT_EQ(nested.setupFromCSR(g.M), expectedBuild);
    const NestedMatrixImpl& layout = nested.layout();
    std::vector<double> x(at(g.n)), xn(at(layout.positions()));
    for (double& v : xn) v = u(g.random);
    for (int i = 0; i < g.n; ++i) x[at(i)] = xn[at(layout.position(i))] = u(g.random);
    std::vector<double> yn(xn.size(), 7.0);
    nested.multiply(xn.data(), yn.data());
    const std::vector<double> y = g.product(x);
    for (int i = 0; i < g.n; ++i)
      EXPECT_NEAR(yn[at(layout.position(i))], y[at(i)], 1e-13 * (1.0 + std::abs(y[at(i)]))) << i;
    for (int p = 0; p < layout.positions(); ++p)
      if (layout.cellAt(p) < 0) {
        EXPECT_EQ(yn[at(p)], xn[at(p)]) << p;
      }
    EXPECT_EQ(layout.droppedCount() > 0, c.drops);
    for (int p = 0; p < layout.positions(); ++p) EXPECT_TRUE(std::isfinite(nested.inversePivot(p))) << p;
  };
  check(1);
  g.fill(true);
  check(0);
  // One more coupling: the pattern changed, the layout is built again.
  g.rows[2].insert(g.n - 1);
  g.rows[at(g.n - 1)].insert(2);
  g.fill(true);
  check(1);
}

INSTANTIATE_TEST_SUITE_P(Grids, NestedProduct,
                         ::testing::Values(ProductCase{"LayeredInactiveWellsPseudoCells", layeredFixture, true, 60, true},
                                           ProductCase{"OneLayerOverflowingEllRow", overflowFixture, true, 0, true},
                                           ProductCase{"NoGrid", noGridFixture, false, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The fixtures reach the cases they are meant for.
TEST(NestedMatrixImpl, FixturesDropTheEntriesWithoutAPlace) {
  {
    // Column 1's lower row keeps columns 0 and 6 (colour-0 lines #0 and #1);
    // column 12 (#2) is refused, its entry dropped.
    GridMatrix g = overflowFixture();
    NestedMatrixImpl layout(g.n, g.nonZeros());
    layout.setGrid(13, 1, 1, g.cellMap);
    layout.build(g.M);
    const ColourCoupling& lower = layout.lowerCoupling(1);
    EXPECT_EQ(layout.placement(1).line, 0);
    EXPECT_EQ(lower.slotOf(0, 0), 0);
    EXPECT_EQ(lower.slotOf(0, 1), 1);
    EXPECT_EQ(lower.slotOf(0, 2), -1);
    // Dropped: 1-12 (refused) and 6-12, 12-6 (one colour); 12-1 has room in
    // column 12's four-slot upper row.
    EXPECT_EQ(layout.droppedCount(), 3);
  }
  {
    // The vertical well of the layered fixture couples layers 0 and 2 of one
    // line: two entries dropped there; the pseudo-well cells share a line.
    GridMatrix g = layeredFixture();
    NestedMatrixImpl layout(g.n, 10);
    layout.setGrid(g.nx, g.ny, g.nz, g.cellMap);
    layout.build(g.M);
    EXPECT_EQ(layout.outsideCells(), 2);
    const NFCellPlacement& a = layout.placement(g.n - 2);
    const NFCellPlacement& b = layout.placement(g.n - 1);
    EXPECT_EQ(a.colour, 3);
    EXPECT_EQ(a.line, b.line);
    EXPECT_EQ(b.layer, a.layer + 1);
    EXPECT_GT(layout.droppedCount(), 2);
  }
}

// With the full row sums of the previous colour in the pivots (weight 1) the
// nested factorization keeps the row sums of a matrix without dropped
// entries, M 1 = A 1, so M⁻¹ (A 1) = 1 through the forward and backward
// colour sweeps; the default weight 0.9 keeps only part of them.
TEST(NestedMatrix, FullSchurWeightKeepsTheRowSums) {
  for (const auto& dims : {std::vector<int>{5, 4, 3}, std::vector<int>{6, 7, 1}}) {
    SCOPED_TRACE(testing::Message() << dims[0] << "x" << dims[1] << "x" << dims[2]);
    GridMatrix g(dims[0], dims[1], dims[2], {3, 17}, {}, {});
    for (double weight : {1.0, NestedMatrix::kSchurWeight}) {
      NestedMatrix nested(g.n, g.nonZeros());
      nested.layout().setGrid(g.nx, g.ny, g.nz, g.cellMap);
      nested.setSchurWeight(weight);
      nested.setupFromCSR(g.M);
      ASSERT_EQ(nested.layout().droppedCount(), 0);
      const std::vector<double> ones(at(nested.positions()), 1.0);
      std::vector<double> r(ones.size()), z(ones.size());
      nested.multiply(ones.data(), r.data());
      nested.solve(r.data(), z.data());
      double largest = 0.0;
      for (double v : z) largest = std::max(largest, std::abs(v - 1.0));
      if (weight == 1.0)
        EXPECT_LT(largest, 1e-12);
      else
        EXPECT_GT(largest, 1e-4);
    }
  }
}

// ---- The pressure stage ---------------------------------------------------------------

double residualNorm(const GridMatrix& g, const MV_Vector_double& x, const std::vector<double>& b) {
  std::vector<double> xs(x.data(), x.data() + x.size());
  const std::vector<double> ax = g.product(xs);
  double r = 0.0, nb = 0.0;
  for (int i = 0; i < g.n; ++i) {
    r += (b[at(i)] - ax[at(i)]) * (b[at(i)] - ax[at(i)]);
    nb += b[at(i)] * b[at(i)];
  }
  return std::sqrt(r / nb);
}

MV_Vector_double vectorOf(const std::vector<double>& v) { return MV_Vector_double(v.data(), static_cast<int>(v.size())); }

// Couplings only along the lines (one with an inactive layer inside): the
// nested factorization is the matrix, so BiCGStab ends in one iteration with
// the exact solution; so does nz = 1 with a diagonal matrix.
TEST(NFPre, LineOnlyMatrixIsSolvedExactlyInOneIteration) {
  const struct {
    int nx, ny, nz;
    std::set<int> inactive;
  } cases[] = {{3, 2, 5, {7 + 6}}, {4, 3, 1, {5}}, {1, 1, 6, {}}};
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny << "x" << c.nz);
    GridMatrix g(c.nx, c.ny, c.nz, c.inactive, {}, {}, false);
    NFPre nf(g.n, g.nonZeros(), Statistics::instance());
    nf.setGrid(c.nx, c.ny, c.nz, g.cellMap);
    EXPECT_EQ(nf.setupFromCSR(g.M), 1);
    std::vector<double> b(at(g.n));
    for (int i = 0; i < g.n; ++i) b[at(i)] = std::sin(1.0 + i) + 0.1 * i;
    MV_Vector_double x;
    const LinearSolveResult result = nf.solve(vectorOf(b), x);
    EXPECT_EQ(result.status, LinearSolveResult::Status::Converged);
    EXPECT_EQ(nf.lastIterations(), 1);
    EXPECT_EQ(nf.nestedMatrix().layout().droppedCount(), 0);
    EXPECT_EQ(x.size(), g.n);
    EXPECT_LT(residualNorm(g, x, b), 1e-13);
  }
  testing::internal::GetCapturedStdout();
}

// A zero right-hand side returns at once: no iteration, x zero; the total
// counts only the iterations made, and the destructor reports it.
TEST(NFPre, ZeroRightHandSideTakesNoIteration) {
  GridMatrix g = layeredFixture();
  testing::internal::CaptureStdout();
  {
    NFPre nf(g.n, g.nonZeros(), Statistics::instance());
    nf.setGrid(g.nx, g.ny, g.nz, g.cellMap);
    nf.setupFromCSR(g.M);
    std::vector<double> b(at(g.n), 0.0);
    MV_Vector_double x(g.n);
    for (int i = 0; i < g.n; ++i) x[i] = 3.0;
    nf.solve(vectorOf(b), x);
    EXPECT_EQ(nf.lastIterations(), 0);
    EXPECT_EQ(nf.totalIterations(), 0);
    for (int i = 0; i < g.n; ++i) EXPECT_EQ(x[i], 0.0);
    b[3] = 1.0;
    nf.solve(vectorOf(b), x);
    EXPECT_GT(nf.totalIterations(), 0);
    EXPECT_EQ(nf.totalIterations(), nf.lastIterations());
  }
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Total NF iterations = "), std::string::npos) << out;
  EXPECT_NE(out.find("Total RHS/solution vector copy time = "), std::string::npos);
  EXPECT_NE(out.find("Total nested matrix copy time = "), std::string::npos);
}

// BiCGStab stops on ‖s‖ below 0.2 of ‖b‖; its iterate's true residual is that
// s (to round-off), on the layered fixture with wells, pseudo-well cells and
// fill beyond the estimate; later set-ups and solves allocate nothing.
TEST(NFPre, BiCGStabIterateHasTheResidualItReports) {
  GridMatrix g = layeredFixture();
  testing::internal::CaptureStdout();
  NFPre nf(g.n, 60, Statistics::instance());
  nf.setGrid(g.nx, g.ny, g.nz, g.cellMap);
  nf.setupFromCSR(g.M);
  std::vector<double> b(at(g.n));
  for (int i = 0; i < g.n; ++i) b[at(i)] = std::cos(0.7 * i) * (1.0 + (i % 5));
  MV_Vector_double x;
  EXPECT_EQ(nf.solve(vectorOf(b), x).status, LinearSolveResult::Status::Converged);
  EXPECT_EQ(nf.lastCode(), 0);
  EXPECT_GE(nf.lastIterations(), 1);
  EXPECT_LT(nf.lastResidual(), NFPre::kTolerance);
  EXPECT_NEAR(residualNorm(g, x, b), nf.lastResidual(), 1e-10);
  // A set-up on the same pattern and a solve allocate nothing.
  g.fill(true);
  const MV_Vector_double view(b.data(), g.n, MV_Reference);
  const long before = test::allocationCount.load();
  EXPECT_EQ(nf.setupFromCSR(g.M), 0);
  nf.solve(view, x);
  EXPECT_EQ(test::allocationCount.load() - before, 0);
  EXPECT_NEAR(residualNorm(g, x, b), nf.lastResidual(), 1e-10);
  testing::internal::GetCapturedStdout();
}

// A zero diagonal, a zero row and a cancelling pivot: the pivots are raised
// to their floor and every value stays finite; a NaN in the matrix gives a
// zero x reported as NotFinite.
TEST(NFPre, ZeroPivotsLeaveEveryValueFinite) {
  testing::internal::CaptureStdout();
  const auto run = [](GridMatrix& g, const char* what) {
    SCOPED_TRACE(what);
    NFPre nf(g.n, g.nonZeros(), Statistics::instance());
    nf.setGrid(g.nx, g.ny, g.nz, g.cellMap);
    nf.setupFromCSR(g.M);
    std::vector<double> b(at(g.n), 1.0);
    MV_Vector_double x;
    const LinearSolveResult result = nf.solve(vectorOf(b), x);
    for (int p = 0; p < nf.nestedMatrix().positions(); ++p)
      EXPECT_TRUE(std::isfinite(nf.nestedMatrix().inversePivot(p))) << p;
    return std::make_pair(result, std::vector<double>(x.data(), x.data() + x.size()));
  };
  {
    GridMatrix g(3, 2, 3, {}, {}, {});
    g.M.values[g.M.rowStarts[4]] = 0.0;  // cell 4's diagonal
    for (int e = g.M.rowStarts[7]; e < g.M.rowStarts[8]; ++e) g.M.values[e] = 0.0;  // cell 7's row
    const auto [result, x] = run(g, "zero diagonal and zero row");
    EXPECT_EQ(result.status, LinearSolveResult::Status::Converged);
    for (double v : x) EXPECT_TRUE(std::isfinite(v));
  }
  {
    // Line of two cells [1 1; 1 1]: the second pivot cancels to 0.
    GridMatrix g(1, 1, 2, {}, {}, {}, false);
    for (int e = 0; e < g.M.nonZeros; ++e) g.M.values[e] = 1.0;
    NestedMatrix nested(g.n, g.nonZeros());
    nested.layout().setGrid(1, 1, 2, g.cellMap);
    nested.setupFromCSR(g.M);
    EXPECT_EQ(nested.guardedPivots(), 1);
    EXPECT_DOUBLE_EQ(nested.inversePivot(1), 1.0 / NestedMatrix::kPivotFloor);
    const auto [result, x] = run(g, "cancelling pivot");
    for (double v : x) EXPECT_TRUE(std::isfinite(v));
  }
  {
    GridMatrix g(3, 2, 3, {}, {}, {});
    g.M.values[g.M.rowStarts[5] + 1] = std::numeric_limits<double>::quiet_NaN();
    const auto [result, x] = run(g, "NaN entry");
    EXPECT_EQ(result.status, LinearSolveResult::Status::NotFinite);
    for (double v : x) EXPECT_EQ(v, 0.0);
  }
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace kova
