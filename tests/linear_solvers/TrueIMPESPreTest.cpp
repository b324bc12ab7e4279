// The CPR preconditioner on hand-made block matrices: the pressure matrix of
// two cells and one well (wells as rows and condensed), its right-hand side,
// the exact solve of a one-unknown system with an exact first stage (for
// both well treatments), breakdown and second-stage failure codes and the
// illegal stage choices.
#include "linear_solvers/TrueIMPESPre.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BlockTree.hpp"
#include "common/Statistics.hpp"
#include "input/GridData.hpp"
#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/DenseKernels.hpp"
#include "linear_solvers/Fgmres.hpp"
#include "linear_solvers/NFPre.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/ResBILUPre.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

// A dense rows × cols block (row-major values) of a given matrix type.
class RectBlock : public MatrixBlock {
 public:
  RectBlock(int rows, int cols, std::vector<double> a, int matType) : MatrixBlock(rows, cols, matType), m_a(std::move(a)) {}
  void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) override {
    for (int r = 0; r < m_nRows; ++r)
      for (int c = 0; c < m_nCols; ++c) y[r] += m_a[static_cast<std::size_t>(r * m_nCols + c)] * x[c];
  }

 private:
  std::vector<double> m_a;
};

// Second stage of the hand-made systems (whose facility block is one dense
// block): block ILU of the reservoir rows, no correction of the well rows.
class ReservoirOnlyStage : public LinearSolver {
 public:
  ReservoirOnlyStage() : m_ilu(BlockSolverSettings{}, 0, false) {}
  int setup(MatrixBlock& A, const SetupFlags& flags) override {
    m_wrapper = static_cast<BlockMatrixWrapper*>(&A);
    return m_ilu.setup(*m_wrapper->getBlock(RESERVOIR, RESERVOIR), flags);
  }
  int setup(MatrixBlock&) override { return 0; }
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override {
    if (out.size() != in.size()) out.newsize(in.size());
    for (int i = 0; i < out.size(); ++i) out[i] = 0.0;
    const int rows = m_wrapper->getBlock(RESERVOIR, RESERVOIR)->nRows();
    MV_Vector_double part;
    const LinearSolveResult result = m_ilu.solve(viewOf(in, 0, rows), part);
    for (int i = 0; i < rows; ++i) out[i] = part[i];
    return result;
  }

 private:
  ResBILUPre m_ilu;
  BlockMatrixWrapper* m_wrapper = nullptr;
};

// Cells with P unknowns on a given graph, the wells' rows after them, and the
// coupling blocks; blocks written as row-major P × P lists.
struct CprSystem {
  int cells, P, wellRows;
  BlockSystemWorkspace workspace;
  std::unique_ptr<SubRRBlk> reservoir;
  std::unique_ptr<RectBlock> facility, rf, fr;
  BlockMatrixWrapper top{2, true};
  std::vector<WellJacobianRecord> records;
  std::vector<const WellJacobianRecord*> recordList;  // what the CPR reads

  CprSystem(int nCells, int p, std::vector<int> starts, std::vector<int> entries) : cells(nCells), P(p), wellRows(0) {
    reservoir = std::make_unique<SubRRBlk>(nCells, p, p, nullptr, nullptr, std::move(starts), std::move(entries), 0, 0,
                                           0, nullptr, workspace);
    reservoir->updateSizes();
  }
  void setDiagonal(int cell, const std::vector<double>& rowMajor) { copy(reservoir->diagonalBlock(cell), rowMajor); }
  void setConnection(int entry, const std::vector<double>& rowMajor) {
    copy(reservoir->offDiagonalBlock(entry), rowMajor);
  }
  void copy(double* block, const std::vector<double>& rowMajor) const {
    for (int r = 0; r < P; ++r)
      for (int c = 0; c < P; ++c) block[r + c * P] = rowMajor[static_cast<std::size_t>(r * P + c)];
  }
  // One one-row well: g and h per perforation (P values each), dᵂ.
  void addWell(const std::vector<int>& perforated, const std::vector<double>& g, const std::vector<double>& h,
               double dW) {
    WellJacobianRecord rec;
    rec.size(1, perforated, P);
    rec.rowMarkers[0] = 1;
    rec.diagonalValues[0] = 1.0;
    rec.reservoirFacility = g;
    rec.facilityReservoir = h;
    rec.diagonalBlockValue = dW;
    records.push_back(rec);
  }
  // Builds the facility blocks from the records and the top-level wrapper.
  void finish() {
    const int n = cells * P;
    const int w = static_cast<int>(records.size());
    wellRows = w;
    for (const WellJacobianRecord& rec : records) recordList.push_back(&rec);
    std::vector<double> ff(static_cast<std::size_t>(w * w), 0.0), rfv(static_cast<std::size_t>(n * w), 0.0),
        frv(static_cast<std::size_t>(w * n), 0.0);
    for (int k = 0; k < w; ++k) {
      const WellJacobianRecord& rec = records[static_cast<std::size_t>(k)];
      ff[static_cast<std::size_t>(k * w + k)] = rec.diagonalBlockValue;
      for (int l = 0; l < rec.perforationCount; ++l)
        for (int u = 0; u < P; ++u) {
          const int row = rec.perforationCells[static_cast<std::size_t>(l)] * P + u;
          rfv[static_cast<std::size_t>(row * w + k)] += rec.reservoirFacility[rec.couplingIndex(l, u)];
          frv[static_cast<std::size_t>(k * n + row)] += rec.facilityReservoir[rec.couplingIndex(l, u)];
        }
    }
    facility = std::make_unique<RectBlock>(w, w, ff, SYSFFJ);
    rf = std::make_unique<RectBlock>(n, w, rfv, SYSRFJ);
    fr = std::make_unique<RectBlock>(w, n, frv, SYSFRJ);
    top.setBlock(0, 0, reservoir.get());
    top.setBlock(1, 1, facility.get());
    top.setBlock(0, 1, rf.get());
    top.setBlock(1, 0, fr.get());
    top.setKindAtPosition(0, RESERVOIR);
    top.setKindAtPosition(1, FACILITIES);
    top.updateSizes();
  }
  std::unique_ptr<TrueIMPESPre> cpr(bool condensed, int firstStage = 1) {
    auto p = std::make_unique<TrueIMPESPre>(cells, P, reservoir->graphStarts(), reservoir->graphEntries(),
                                            BlockSolverSettings{}, Statistics::instance(), firstStage, 0, condensed);
    p->setWellRecordSource([this]() -> const TrueIMPESPre::WellRecordList& { return recordList; });
    p->setSecondStage(std::make_unique<ReservoirOnlyStage>());
    return p;
  }
  MV_Vector_double apply(const MV_Vector_double& x) {
    MV_Vector_double y(x.size());
    for (int i = 0; i < y.size(); ++i) y[i] = 0.0;
    top.multiplyAdd(x, y);
    return y;
  }
};

// Two cells of two unknowns, one well perforating both.
std::unique_ptr<CprSystem> twoCellsOneWell(double secondaryDiagonal1 = 3.0, double connectionSecondary = -2.0) {
  auto s = std::make_unique<CprSystem>(2, 2, std::vector<int>{0, 1, 2}, std::vector<int>{1, 0});
  s->setDiagonal(0, {4.0, 1.0, 2.0, 5.0});
  s->setDiagonal(1, {6.0, 2.0, 1.0, secondaryDiagonal1});
  s->setConnection(0, {-1.0, -0.5, -0.3, connectionSecondary});  // row cell 0, column cell 1
  s->setConnection(1, {-1.5, -0.4, -0.2, -1.0});                 // row cell 1, column cell 0
  s->addWell({0, 1}, {-0.7, -0.2, -0.9, -0.1}, {0.6, 0.05, 0.8, 0.02}, 1.5);
  s->finish();
  return s;
}

std::vector<int> columnsOf(const CompressedRowMatrix& m) {
  return std::vector<int>(m.columns.data(), m.columns.data() + m.nonZeros);
}
std::vector<int> startsOf(const CompressedRowMatrix& m) {
  return std::vector<int>(m.rowStarts.data(), m.rowStarts.data() + m.rows + 1);
}

TEST(TrueIMPESPre, HandPressureMatrixWithTheWellAsARow) {
  auto sys = twoCellsOneWell();
  CprSystem& s = *sys;
  ASSERT_EQ(s.top.nRows(), 5);
  auto cpr = s.cpr(false);
  ASSERT_EQ(cpr->setup(s.top, {7}), 0);
  // Column sums: D0'(.,1) = (0.6, 4), D1'(.,1) = (1.5, 1); weights 0.6/4 and 1.5/1.
  EXPECT_DOUBLE_EQ(cpr->weight(0, 0), 0.15);
  EXPECT_DOUBLE_EQ(cpr->weight(1, 0), 1.5);
  const CompressedRowMatrix& m = cpr->pressureMatrix();
  EXPECT_EQ(startsOf(m), (std::vector<int>{0, 3, 6, 9}));
  EXPECT_EQ(columnsOf(m), (std::vector<int>{0, 1, 2, 1, 0, 2, 2, 0, 1}));
  // g' = (-0.67, -0.75) after the weights; t = 0.67 / 0.6.
  const double t = 0.67 / 0.6;
  EXPECT_DOUBLE_EQ(cpr->wellScale(0), t);
  const double expected[] = {-3.7, 0.955, 0.67, -4.5, 1.2, 0.75, 1.5 * t, 0.6 * t, 0.8 * t};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(m.values[k], expected[k], 1e-14) << k;

  // Right-hand side: -(r0 - W r1) per cell, t · (weight · r_w) for the well.
  MV_Vector_double rhs(5), x;
  const double r[] = {1.0, 2.0, -0.5, 0.25, 0.8};
  for (int i = 0; i < 5; ++i) rhs[i] = r[i];
  cpr->solve(rhs, x);
  EXPECT_DOUBLE_EQ(cpr->pressureRhs()[0], -(1.0 - 2.0 * 0.15));
  EXPECT_DOUBLE_EQ(cpr->pressureRhs()[1], -(-0.5 - 0.25 * 1.5));
  EXPECT_DOUBLE_EQ(cpr->pressureRhs()[2], t * 0.8);
}

TEST(TrueIMPESPre, HandPressureMatrixWithTheWellCondensed) {
  auto sys = twoCellsOneWell();
  CprSystem& s = *sys;
  auto cpr = s.cpr(true);
  ASSERT_EQ(cpr->setup(s.top, {7}), 0);
  const CompressedRowMatrix& m = cpr->pressureMatrix();
  EXPECT_EQ(startsOf(m), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(columnsOf(m), (std::vector<int>{0, 1, 1, 0}));
  // + h_m g'_l / dW for every pair of perforations.
  const double g0 = -0.67 / 1.5, g1 = -0.75 / 1.5;
  const double expected[] = {-3.7 + 0.6 * g0, 0.955 + 0.8 * g0, -4.5 + 0.8 * g1, 1.2 + 0.6 * g1};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(m.values[k], expected[k], 1e-14) << k;
  MV_Vector_double rhs(5), x;
  for (int i = 0; i < 5; ++i) rhs[i] = 0.0;
  rhs[4] = 0.8;
  cpr->solve(rhs, x);
  EXPECT_NEAR(cpr->pressureRhs()[0], g0 * 0.8, 1e-15);
  EXPECT_NEAR(cpr->pressureRhs()[1], g1 * 0.8, 1e-15);
}

// One unknown per cell: the pressure system is the whole system (rows
// scaled), so an exact first stage leaves no residual for the second stage.
TEST(TrueIMPESPre, OneUnknownWithAnExactFirstStageIsAnExactSolve) {
  for (bool condensed : {false, true}) {
    SCOPED_TRACE(condensed ? "condensed" : "wells as rows");
    // Four cells in a line with unequal transmissibilities, two wells: one
    // through cells 0 and 1, one through cell 3.
    CprSystem s(4, 1, {0, 1, 3, 5, 6}, {1, 0, 2, 1, 3, 2});
    const double t[] = {1.0, 2.5, 0.7};
    for (int i = 0; i < 4; ++i) s.setDiagonal(i, {0.3 + 0.1 * i});
    int entry = 0;
    for (int i = 0; i < 4; ++i) {
      double diagonal = 0.3 + 0.1 * i;
      if (i > 0) {
        s.setConnection(entry++, {-t[i - 1]});
        diagonal += t[i - 1];
      }
      if (i < 3) {
        s.setConnection(entry++, {-t[i]});
        diagonal += t[i];
      }
      s.setDiagonal(i, {diagonal});
    }
    s.reservoir->diagonalBlock(0)[0] += 2.0;  // the first well's perforations
    s.reservoir->diagonalBlock(1)[0] += 1.5;
    s.reservoir->diagonalBlock(3)[0] += 3.0;
    s.addWell({0, 1}, {-2.0, -1.5}, {-2.0, -1.5}, 3.5);
    s.addWell({3}, {-3.0}, {-3.0}, 3.2);
    s.finish();
    auto cpr = s.cpr(condensed);
    cpr->firstStage().setIntOption(MAX_ITERATIONS, 99);
    cpr->firstStage().setToleranceOption(1e-15);
    ASSERT_EQ(cpr->setup(s.top, {7}), 0);
    MV_Vector_double rhs(6), x;
    const double r[] = {1.0, -2.0, 0.5, 3.0, 0.7, -0.4};
    for (int i = 0; i < 6; ++i) rhs[i] = r[i];
    ASSERT_TRUE(cpr->solve(rhs, x).ok());
    ASSERT_EQ(x.size(), 6);
    const MV_Vector_double ax = s.apply(x);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(ax[i], rhs[i], 1e-10) << i;
    double correction = 0.0;
    for (int i = 0; i < cpr->correction().size(); ++i) correction = std::max(correction, std::abs(cpr->correction()[i]));
    EXPECT_LT(correction, 1e-10);
  }
}

// Three unknowns per cell on a 4 × 3 grid with distinct block values and
// two wells (one through three cells, one through a single cell): GMRES with
// the CPR reaches the dense solution in a few iterations, for both well
// treatments and both first stages.
TEST(TrueIMPESPre, PreconditionsGmresToTheDenseSolution) {
  const int nx = 4, ny = 3, P = 3, cells = nx * ny;
  std::vector<int> starts{0}, entries;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int c = i + nx * j;
      if (j > 0) entries.push_back(c - nx);
      if (i > 0) entries.push_back(c - 1);
      if (i + 1 < nx) entries.push_back(c + 1);
      if (j + 1 < ny) entries.push_back(c + nx);
      starts.push_back(static_cast<int>(entries.size()));
    }
  for (int firstStage : {1, 2})
    for (bool condensed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "first stage " << firstStage << (condensed ? ", condensed" : ", rows"));
      CprSystem s(cells, P, starts, entries);
      for (int c = 0; c < cells; ++c) {
        std::vector<double> d(9);
        for (int r = 0; r < 3; ++r)
          for (int u = 0; u < 3; ++u)
            d[static_cast<std::size_t>(r * 3 + u)] =
                r == u ? 8.0 + 0.3 * c + r : 0.2 + 0.05 * ((3 * c + 5 * r + 7 * u) % 9) - 0.1 * (u == 0);
        // Pressure column: flux-like coupling dominates the accumulation.
        d[0] = 3.0 + 0.1 * c;
        s.setDiagonal(c, d);
      }
      for (int c = 0; c < cells; ++c)
        for (int k = starts[static_cast<std::size_t>(c)]; k < starts[static_cast<std::size_t>(c) + 1]; ++k) {
          const int n = entries[static_cast<std::size_t>(k)];
          const double t = 0.5 + 0.1 * ((c * 7 + n * 3) % 5);  // anisotropic, unequal
          std::vector<double> a(9);
          for (int r = 0; r < 3; ++r)
            for (int u = 0; u < 3; ++u)
              a[static_cast<std::size_t>(r * 3 + u)] = -(u == 0 ? t * (1.0 - 0.2 * r) : 0.03 * (1 + r + u));
          s.setConnection(k, a);
          s.reservoir->diagonalBlock(c)[0] += t;
        }
      s.addWell({1, 5, 9}, {-1.2, -0.1, -0.05, -0.9, -0.2, -0.1, -0.7, -0.1, 0.0},
                {1.1, 0.1, 0.02, 0.8, 0.05, 0.01, 0.6, 0.04, 0.03}, 3.0);
      s.addWell({10}, {-2.0, -0.3, -0.2}, {1.9, 0.2, 0.1}, 2.5);
      s.finish();
      const int n = s.top.nRows();
      ASSERT_EQ(n, cells * P + 2);

      MV_Vector_double b(n);
      for (int i = 0; i < n; ++i) b[i] = std::sin(1.1 * i) + 0.2;
      // Dense reference (row-major).
      std::vector<double> a(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
      MV_Vector_double e(n);
      for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) e[i] = i == j ? 1.0 : 0.0;
        const MV_Vector_double col = s.apply(e);
        for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i * n + j)] = col[i];
      }
      std::vector<double> rhs(b.data(), b.data() + n), reference(static_cast<std::size_t>(n));
      ASSERT_EQ(gaussianElimination(a.data(), rhs.data(), reference.data(), n), 0);

      auto cpr = s.cpr(condensed, firstStage);
      testing::internal::CaptureStdout();
      ASSERT_EQ(cpr->setup(s.top, {7}), 0);
      MV_Vector_double x(n);
      for (int i = 0; i < n; ++i) x[i] = 0.0;
      FgmresWorkspace ws;
      ws.resize(n, 30);
      int iterations = 60;
      double tol = 1e-11;
      const int status = fgmres(s.top, x, b, *cpr, 30, iterations, tol, ws);
      cpr.reset();
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(status, 0);
      EXPECT_LE(iterations, 20);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], reference[static_cast<std::size_t>(i)], 1e-9) << i;
    }
}

// The records a well would give for the reduced matrix (row-major dense, n
// columns): its equation 0 as pressure equation, its unknown 0 as pressure.
std::vector<WellJacobianRecord> recordsOf(const test::BlockTree& tree, const std::vector<double>& a, int n) {
  const test::BlockAdSystem& s = tree.s;
  const SubRRBlk& R = *tree.reservoir;
  std::vector<WellJacobianRecord> records;
  int row = R.nRows();
  for (const test::WellSpec& w : s.wells) {
    WellJacobianRecord rec;
    rec.size(w.items * s.P, w.perforatedCells, s.P);
    rec.diagonalValues[0] = 1.0;
    rec.rowMarkers[0] = 1;
    auto at = [&](int r, int c) { return a[static_cast<std::size_t>(r) * static_cast<std::size_t>(n) + static_cast<std::size_t>(c)]; };
    rec.diagonalBlockValue = at(row, row);
    for (int l = 0; l < rec.perforationCount; ++l) {
      const int cell = w.perforatedCells[static_cast<std::size_t>(l)];
      const int first = R.reducedRowStarts()[static_cast<std::size_t>(cell)];
      for (int u = 0; u < R.implicitCount(cell); ++u) {
        rec.reservoirFacilityAt(l, u) = at(first + u, row);
        rec.facilityReservoirAt(l, u) = at(row, first + u);
      }
    }
    records.push_back(rec);
    row += w.items * s.P;
  }
  return records;
}

TrueIMPESPre::WellRecordList listOf(const std::vector<WellJacobianRecord>& records) {
  TrueIMPESPre::WellRecordList list;
  for (const WellJacobianRecord& rec : records) list.push_back(&rec);
  return list;
}

// The whole road on AD residuals: cells with local secondary unknowns and
// partly explicit cells, two wells in the facility block; GMRES with the CPR
// (block ILU second stage of reservoir and wells) gives the Newton update of
// the direct CSR solve.
TEST(TrueIMPESPre, GmresWithCprGivesTheDirectNewtonUpdate) {
  const test::BlockAdSystem s(4, 3, 2, 3, {0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1}, {2, 2, 1, 2, 2, 2, 2, 1, 2, 2, 2, 2},
                              {test::WellSpec{1, {1, 5, 9}}, test::WellSpec{1, {10}}});
  const std::vector<double> expected = test::csrUpdate(s.residual, s.rows);
  // The nested factorization (GMRES_CPRNF: condensed wells) on the 4 × 3 grid
  // taken as one layer, or as 4 × 1 columns of 3 layers (lines along y), with
  // a map that leaves one slot inactive and one cell outside the box.
  GridData layer, columns;
  layer.nx = 4, layer.ny = 3, layer.nz = 1;
  layer.cellMap = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  columns.nx = 4, columns.ny = 1, columns.nz = 3;
  columns.cellMap = {0, 1, 2, 3, 4, -1, 6, 7, 8, 9, 10, 11, 5};
  const struct {
    int firstStage;
    bool condensed;
    const GridData* grid;
  } cases[] = {{1, false, nullptr}, {1, true, nullptr}, {2, false, nullptr}, {2, true, nullptr},
               {3, true, &layer},   {3, true, &columns}, {3, true, nullptr}};
  for (const auto& c : cases) {
    const int firstStage = c.firstStage;
    const bool condensed = c.condensed;
    {
      SCOPED_TRACE(testing::Message() << "first stage " << firstStage << (condensed ? ", condensed" : ", rows")
                                      << (c.grid != nullptr ? ", grid" : ""));
      BlockSolverSettings settings;
      settings.grid = c.grid;
      test::BlockTree tree(s);
      const std::vector<double> rhs = tree.prepare();
      const int n = tree.top->nRows();
      const std::vector<double> a = tree.reducedDense();
      const std::vector<WellJacobianRecord> records = recordsOf(tree, a, n);
      const TrueIMPESPre::WellRecordList list = listOf(records);
      testing::internal::CaptureStdout();
      TrueIMPESPre cpr(s.cells, s.P, tree.reservoir->graphStarts(), tree.reservoir->graphEntries(), settings,
                       Statistics::instance(), firstStage, 0, condensed);
      cpr.setWellRecordSource([&]() -> const TrueIMPESPre::WellRecordList& { return list; });
      ASSERT_EQ(cpr.setup(*tree.top, {7}), 0);
      MV_Vector_double b(rhs.data(), n), x(n);
      for (int i = 0; i < n; ++i) x[i] = 0.0;
      FgmresWorkspace ws;
      ws.resize(n, 30);
      int iterations = 60;
      double tol = 1e-12;
      EXPECT_EQ(fgmres(*tree.top, x, b, cpr, 30, iterations, tol, ws), 0);
      testing::internal::GetCapturedStdout();
      EXPECT_LE(iterations, 25);
      EXPECT_LT(test::maxDifference(tree.recover(x.data()), expected), 1e-9);
      if (firstStage == 3) {
        const auto& nf = static_cast<const NFPre&>(cpr.firstStage());
        EXPECT_GT(nf.totalIterations(), 0);
        EXPECT_EQ(nf.nestedMatrix().layout().outsideCells(), c.grid == &columns ? 1 : 0);
      }
    }
  }
}

// First stage solved exactly: the pressure matrix made dense, Gaussian
// elimination.
class DenseFirstStage : public LinearSolver {
 public:
  int setupFromCSR(const CompressedRowMatrix& m) override {
    m_n = m.rows;
    m_a.assign(static_cast<std::size_t>(m_n) * static_cast<std::size_t>(m_n), 0.0);
    for (int r = 0; r < m_n; ++r)
      for (int k = m.rowStarts[r]; k < m.rowStarts[r + 1]; ++k)
        m_a[static_cast<std::size_t>(r) * static_cast<std::size_t>(m_n) + static_cast<std::size_t>(m.columns[k])] +=
            m.values[k];
    return 0;
  }
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override {
    std::vector<double> a = m_a, b(in.data(), in.data() + m_n), x(static_cast<std::size_t>(m_n));
    const int result = gaussianElimination(a.data(), b.data(), x.data(), m_n);
    if (out.size() != m_n) out.newsize(m_n);
    for (int i = 0; i < m_n; ++i) out[i] = x[static_cast<std::size_t>(i)];
    return appliedResult(result == 0 ? LinearSolveResult::Status::Converged : LinearSolveResult::Status::Breakdown);
  }

 private:
  int m_n = 0;
  std::vector<double> m_a;
};

std::size_t at(int k) { return static_cast<std::size_t>(k); }

// A second stage that corrects nothing: the preconditioner's result is the
// first stage's pressures, prolonged.
struct NoCorrection : LinearSolver {
  int setup(MatrixBlock&, const SetupFlags&) override { return 0; }
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override {
    if (out.size() != in.size()) out.newsize(in.size());
    for (int i = 0; i < out.size(); ++i) out[i] = 0.0;
    return appliedResult();
  }
};

// A CPR on a BlockTree of s, its wells' records taken from the reduced
// matrix, with an exact first stage and the given second stage.
struct CprOnTree {
  test::BlockTree tree;
  std::vector<double> rhs;
  int n;
  std::vector<WellJacobianRecord> records;
  TrueIMPESPre::WellRecordList list;
  TrueIMPESPre cpr;
  CprOnTree(const test::BlockAdSystem& s, bool condensed, std::unique_ptr<LinearSolver> secondStage)
      : tree(s),
        rhs(tree.prepare()),
        n(tree.top->nRows()),
        records(recordsOf(tree, tree.reducedDense(), n)),
        list(listOf(records)),
        cpr(s.cells, s.P, tree.reservoir->graphStarts(), tree.reservoir->graphEntries(), BlockSolverSettings{},
            Statistics::instance(), 1, 0, condensed) {
    cpr.setWellRecordSource([this]() -> const TrueIMPESPre::WellRecordList& { return list; });
    cpr.setFirstStage(std::make_unique<DenseFirstStage>());
    cpr.setSecondStage(std::move(secondStage));
  }
};

// Two unknowns per cell, some cells with only their pressure implicit (so
// the cells' first rows are not evenly spaced), two wells: the first stage's
// pressure of cell i lands on cell i's pressure unknown (its first row in the
// reduced system), nothing on its other unknowns, and each well's pressure on
// the well rows its prolongation flags mark.
TEST(TrueIMPESPre, ProlongationPutsEachPressureOnItsCellsPressureUnknown) {
  const test::BlockAdSystem s(4, 3, 2, 3, {0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1}, {2, 2, 1, 2, 2, 2, 2, 1, 2, 2, 2, 2},
                              {test::WellSpec{1, {1, 5, 9}}, test::WellSpec{1, {10}}});
  for (bool condensed : {false, true}) {
    SCOPED_TRACE(condensed ? "condensed" : "wells as rows");
    CprOnTree on(s, condensed, std::make_unique<NoCorrection>());
    test::BlockTree& tree = on.tree;
    const std::vector<double>& rhs = on.rhs;
    const int n = on.n;
    const std::vector<WellJacobianRecord>& records = on.records;
    TrueIMPESPre& cpr = on.cpr;
    testing::internal::CaptureStdout();
    ASSERT_EQ(cpr.setup(*tree.top, {7}), 0);
    testing::internal::GetCapturedStdout();
    MV_Vector_double b(rhs.data(), n), x;
    ASSERT_TRUE(cpr.solve(b, x).ok());
    ASSERT_EQ(x.size(), n);

    // The pressures, solved here from the pressure system the CPR formed.
    const CompressedRowMatrix& m = cpr.pressureMatrix();
    std::vector<double> dense(static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.rows), 0.0);
    for (int r = 0; r < m.rows; ++r)
      for (int k = m.rowStarts[r]; k < m.rowStarts[r + 1]; ++k)
        dense[static_cast<std::size_t>(r * m.rows + m.columns[k])] += m.values[k];
    std::vector<double> pressureRhs(cpr.pressureRhs().data(), cpr.pressureRhs().data() + m.rows);
    std::vector<double> pressure(static_cast<std::size_t>(m.rows));
    ASSERT_EQ(gaussianElimination(dense.data(), pressureRhs.data(), pressure.data(), m.rows), 0);
    ASSERT_EQ(m.rows, s.cells + (condensed ? 0 : 2));

    const std::vector<int>& first = tree.reservoir->reducedRowStarts();
    ASSERT_NE(first[3], 3 * s.P) << "uneven cell rows";
    std::vector<double> expected(static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < s.cells; ++i) {
      ASSERT_NE(pressure[at(i)], 0.0);
      expected[at(first[at(i)])] = pressure[at(i)];
    }
    int row = tree.reservoir->nRows();
    for (std::size_t w = 0; w < records.size(); ++w) {
      const WellJacobianRecord& rec = records[w];
      double pw = 0.0;
      if (condensed) {
        double aw = 0.0;
        for (int j = 0; j < rec.rows; ++j) aw += rhs[at(row + j)] * rec.diagonalValues[at(j)];
        for (int l = 0; l < rec.perforationCount; ++l)
          aw -= rec.facilityReservoir[rec.couplingIndex(l, 0)] * pressure[at(rec.perforationCells[at(l)])];
        pw = aw / rec.diagonalBlockValue;
      } else {
        pw = pressure[at(s.cells) + w];
      }
      for (int j = 0; j < rec.rows; ++j)
        expected[at(row + j)] = rec.rowMarkers[at(j)] * pw;
      row += rec.rows;
    }
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(x[i], expected[at(i)], 1e-12 * (1.0 + std::abs(expected[at(i)]))) << i;
  }
}

// A second stage that keeps the residual it is given and corrects nothing.
struct ResidualRecorder : LinearSolver {
  std::vector<double> seen;
  int setup(MatrixBlock&, const SetupFlags&) override { return 0; }
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override {
    seen.assign(in.data(), in.data() + in.size());
    if (out.size() != in.size()) out.newsize(in.size());
    for (int i = 0; i < out.size(); ++i) out[i] = 0.0;
    return appliedResult();
  }
};

// The second stage's residual r − A x₁ is formed from the pressure columns of
// the reservoir blocks alone; it must equal the residual of the whole matrix
// to the last bit (the left-out terms are products with exact zeros), for
// cells of even and of uneven unknowns (a cell with only its pressure
// implicit), wells as rows and condensed, and again after the values change
// (the columns are copied at every set-up).
TEST(TrueIMPESPre, SecondStageResidualIsTheWholeMatrixResidualToTheBit) {
  struct Case {
    const char* name;
    int nx, ny, P, V;
    std::vector<int> status, implicit;
  };
  const std::vector<Case> cases = {
      {"three unknowns in every cell", 4, 3, 3, 3, std::vector<int>(12, 0), {}},
      {"uneven cells", 4, 3, 2, 3, {0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1}, {2, 2, 1, 2, 2, 2, 2, 1, 2, 2, 2, 2}},
  };
  for (const Case& c : cases)
    for (bool condensed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (condensed ? ", condensed" : ", wells as rows"));
      const test::BlockAdSystem s(c.nx, c.ny, c.P, c.V, c.status, c.implicit,
                                  {test::WellSpec{1, {1, 5, 9}}, test::WellSpec{1, {10}}});
      auto recorder = std::make_unique<ResidualRecorder>();
      ResidualRecorder& seen = *recorder;
      CprOnTree on(s, condensed, std::move(recorder));
      test::BlockTree& tree = on.tree;
      const std::vector<double>& rhs = on.rhs;
      const int n = on.n;
      TrueIMPESPre& cpr = on.cpr;
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first set-up" : "values changed");
        if (round == 1) {
          // New values in place: every reservoir block scaled differently.
          SubRRBlk& R = *tree.reservoir;
          for (int i = 0; i < s.cells; ++i) {
            for (int k = 0; k < s.P * s.P; ++k) R.diagonalBlock(i)[k] *= 1.0 + 0.1 * (i + 1);
            for (int e = R.graphStarts()[at(i)]; e < R.graphStarts()[at(i) + 1]; ++e)
              for (int k = 0; k < s.P * s.P; ++k) R.offDiagonalBlock(e)[k] *= 0.7 + 0.05 * e;
          }
        }
        testing::internal::CaptureStdout();
        ASSERT_EQ(cpr.setup(*tree.top, {round == 0 ? 7 : 0}), 0);
        testing::internal::GetCapturedStdout();
        MV_Vector_double b(rhs.data(), n), x;
        ASSERT_TRUE(cpr.solve(b, x).ok());
        ASSERT_EQ(static_cast<int>(seen.seen.size()), n);
        MV_Vector_double ax(n);
        for (int i = 0; i < n; ++i) ax[i] = 0.0;
        tree.top->multiplyAdd(x, ax);
        int nonZero = 0;
        for (int i = 0; i < n; ++i) {
          EXPECT_EQ(seen.seen[at(i)], rhs[at(i)] - ax[i]) << i;
          nonZero += ax[i] != 0.0;
        }
        EXPECT_GT(nonZero, n / 2);  // the product reaches the secondary rows too
      }
    }
}

// The records attached to the facility block with the matrix (the way the
// block system hands them on) give the CPR of the records handed straight
// to it: one well through three cells, both well treatments, the same
// pressure system and the same preconditioned vector to the last bit. The
// attached records start stale and are refilled by the attached call, which
// the CPR makes at every set-up before it reads them.
TEST(TrueIMPESPre, RecordsAttachedWithTheMatrixGiveTheSamePreconditioner) {
  const test::BlockAdSystem s(4, 3, 2, 3, {0, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1}, {2, 2, 1, 2, 2, 2, 2, 1, 2, 2, 2, 2},
                              {test::WellSpec{1, {1, 5, 9}}});
  for (bool condensed : {false, true}) {
    SCOPED_TRACE(condensed ? "condensed" : "wells as rows");
    test::BlockTree tree(s);
    const std::vector<double> rhs = tree.prepare();
    const int n = tree.top->nRows();
    const std::vector<WellJacobianRecord> records = recordsOf(tree, tree.reducedDense(), n);
    ASSERT_EQ(records.size(), 1u);
    const TrueIMPESPre::WellRecordList list = listOf(records);

    // The well's own record: sized, values zero until refilled.
    WellJacobianRecord attached;
    attached.size(records[0].rows, records[0].perforationCells, records[0].unknownsPerCell);
    int refills = 0;
    tree.facilities->attachWellRecords({{&attached}, [&] {
                                          attached = records[0];
                                          ++refills;
                                        }});

    const auto make = [&] {
      auto cpr = std::make_unique<TrueIMPESPre>(s.cells, s.P, tree.reservoir->graphStarts(),
                                                tree.reservoir->graphEntries(), BlockSolverSettings{},
                                                Statistics::instance(), 1, 0, condensed);
      cpr->setFirstStage(std::make_unique<DenseFirstStage>());
      return cpr;
    };
    auto given = make(), fromMatrix = make();
    given->setWellRecordSource([&]() -> const TrueIMPESPre::WellRecordList& { return list; });
    testing::internal::CaptureStdout();
    ASSERT_EQ(given->setup(*tree.top, {7}), 0);
    ASSERT_EQ(fromMatrix->setup(*tree.top, {7}), 0);
    EXPECT_EQ(refills, 1);
    ASSERT_EQ(fromMatrix->setup(*tree.top, {0}), 0);  // values only: refilled again
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(refills, 2);
    ASSERT_EQ(fromMatrix->numWells(), 1);
    EXPECT_EQ(fromMatrix->wellScale(0), given->wellScale(0));

    const CompressedRowMatrix& a = given->pressureMatrix();
    const CompressedRowMatrix& b = fromMatrix->pressureMatrix();
    ASSERT_EQ(a.rows, s.cells + (condensed ? 0 : 1));
    ASSERT_EQ(startsOf(b), startsOf(a));
    EXPECT_EQ(columnsOf(b), columnsOf(a));
    for (int k = 0; k < a.nonZeros; ++k) EXPECT_EQ(b.values[k], a.values[k]) << k;

    MV_Vector_double in(rhs.data(), n), x, y;
    ASSERT_TRUE(given->solve(in, x).ok());
    ASSERT_TRUE(fromMatrix->solve(in, y).ok());
    ASSERT_EQ(y.size(), n);
    for (int i = 0; i < a.rows; ++i) EXPECT_EQ(fromMatrix->pressureRhs()[i], given->pressureRhs()[i]) << i;
    for (int i = 0; i < n; ++i) EXPECT_EQ(y[i], x[i]) << i;
  }
}

// A second stage whose set-up fails.
struct FailingStage : LinearSolver {
  int setup(MatrixBlock&, const SetupFlags&) override { return 3; }
  LinearSolveResult solve(const MV_Vector_double&, MV_Vector_double&) override { return appliedResult(); }
};

TEST(TrueIMPESPre, SingularSecondaryBlockAndSecondStageFailure) {
  // Cell 1's secondary column sum becomes 0: 1 + (-1).
  auto s = twoCellsOneWell(1.0, -1.0);
  auto cpr = s->cpr(false);
  testing::internal::CaptureStdout();
  EXPECT_EQ(cpr->setup(s->top, {7}), -1);
  testing::internal::GetCapturedStdout();

  auto good = twoCellsOneWell();
  auto failing = good->cpr(false);
  failing->setSecondStage(std::make_unique<FailingStage>());
  EXPECT_EQ(failing->setup(good->top, {7}), -2);
}

TEST(TrueIMPESPreDeathTest, IllegalStageChoicesEndTheRun) {
  const std::vector<int> starts{0, 0}, entries;
  struct Case {
    int firstStage, level, status;
    const char* message;
  };
  const Case cases[] = {{4, 0, 1, "Illegal first-stage preconditioner choice in TrueIMPESPre"},
                        {0, 0, 1, "Illegal first-stage preconditioner choice in TrueIMPESPre"},
                        {1, 2, 1, "Illegal second-stage preconditioner choice in TrueIMPESPre"}};
  for (const Case& c : cases)
    KOVA_EXPECT_EXIT(TrueIMPESPre(1, 1, starts, entries, BlockSolverSettings{}, Statistics::instance(),
                                  c.firstStage, c.level, false),
                     c.status, c.message);

  // The block GMRES kinds.
  auto s = twoCellsOneWell();
  for (int kind : {2, 3, 5, 6, 7})
    EXPECT_NE(dynamic_cast<TrueIMPESPre*>(
                  createCprPreconditioner(kind, s->top, BlockSolverSettings{}, Statistics::instance()).get()),
              nullptr)
        << kind;
  KOVA_EXPECT_EXIT(createCprPreconditioner(8, s->top, BlockSolverSettings{}, Statistics::instance()), 1,
                   "Illegal first-stage preconditioner choice in TrueIMPESPre");
  KOVA_EXPECT_EXIT(createCprPreconditioner(1, s->top, BlockSolverSettings{}, Statistics::instance()), 1,
                   "Wrong preconditioner choice for BlockGMRESSolver");
}

}  // namespace
}  // namespace kova
