/*
 * Checks the dense vector, the compressed-row matrix joins and the solver option store against
 * small hand-computed cases. A helper builds ramps whose entries reveal their own index, so a
 * misplaced or smeared copy shows up as a wrong number. The vector cases run from views and
 * arithmetic to the identity preconditioner, then to length errors that must end the process. The
 * matrix cases fill two small blocks by hand and join them side by side, along the diagonal and
 * stacked.
 */
#include "linear_solvers/MVVector.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/DeathTest.hpp"
#include "linear_solvers/CompressedRowMatrix.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {
namespace {

MV_Vector_double iota(int n, double first) {
  MV_Vector_double v(n);
  for (int i = 0; i < n; ++i) v[i] = first + i;
  return v;
}

TEST(MVVector, ViewsWriteThroughAndOverlappingViewsCopyCorrectly) {
  MV_Vector_double x = iota(40, 0.0);
  MV_Vector_double view(x.data() + 10, 5, MV_Reference);
  // Assigning to a view writes into the storage of x instead of rebinding the view, so x[10] to
  // x[14] change and the neighbours x[9] and x[15] keep their values.
  view = iota(5, 100.0);
  EXPECT_EQ(x[9], 9.0);
  EXPECT_EQ(x[10], 100.0);
  EXPECT_EQ(x[14], 104.0);
  EXPECT_EQ(x[15], 15.0);
  // Overlapping views of one array, one element apart, in both directions.
  for (int shift : {1, -1}) {
    MV_Vector_double a = iota(40, 0.0);
    MV_Vector_double src(a.data() + 10, 20, MV_Reference);
    MV_Vector_double dst(a.data() + 10 + shift, 20, MV_Reference);
    // With shift 1 a plain ascending copy would overwrite a[11] before reading it and spread 10
    // over the whole range; with shift -1 a descending copy would do the same with 29. Passing
    // both needs a copy that respects the overlap.
    dst = src;
    for (int i = 0; i < 20; ++i) EXPECT_EQ(a[10 + shift + i], 10.0 + i) << shift;
  }
  // newsize to the same size keeps the values; owning copies of a view own.
  MV_Vector_double y = iota(30, 1.0);
  y.newsize(30);
  EXPECT_EQ(y[29], 30.0);
  MV_Vector_double copy(view);
  EXPECT_FALSE(copy.isReference());
  copy[0] = -1.0;
  EXPECT_EQ(x[10], 100.0);
  // The last entry goes 30 + 29 = 59, then 59 - 30 = 29, the value the preconditioner check below
  // expects.
  y += iota(30, 0.0);
  EXPECT_EQ(y[29], 59.0);
  y -= iota(30, 1.0);
  EXPECT_EQ(y[29], 29.0);
  // The identity preconditioner copies size and values; an empty input gives an empty output.
  IdentityPre pre;
  MV_Vector_double out;
  EXPECT_TRUE(pre.solve(y, out).ok());
  EXPECT_EQ(out.size(), 30);
  EXPECT_EQ(out[29], 29.0);
  // out still holds 30 entries here, so the empty input must shrink it to 0.
  EXPECT_TRUE(pre.solve(MV_Vector_double(), out).ok());
  EXPECT_EQ(out.size(), 0);
}

TEST(MVVectorDeathTest, LengthErrors) {
  KOVA_EXPECT_EXIT(
      {
        MV_Vector_double x = iota(10, 0.0);
        MV_Vector_double v(x.data(), 3, MV_Reference);
        v = iota(4, 0.0);
      },
      1, "MV_VectorRef::operator=  non-conformant assignment.");
  KOVA_EXPECT_EXIT(
      {
        MV_Vector_double a = iota(3, 0.0);
        a += iota(4, 0.0);
      },
      1, "Incompatible vector lengths in -.");
  KOVA_EXPECT_EXIT(
      {
        MV_Vector_double a = iota(3, 0.0);
        a -= iota(4, 0.0);
      },
      1, "Incompatible vector lengths in -.");
  KOVA_EXPECT_EXIT(
      {
        MV_Vector_double x = iota(10, 0.0);
        MV_Vector_double v(x.data(), 3, MV_Reference);
        v.newsize(5);
      },
      1, "MV_Vector::newsize can't operator on references.");
}

TEST(CompressedRowMatrix, NewsizeAndJoins) {
  CompressedRowMatrix m;
  m.newsize(2, 3, 4);
  // One more than the two rows: the extra entry holds the end of the last row.
  EXPECT_EQ(m.rowStarts.size(), 3);
  EXPECT_EQ(m.columns.size(), 4);
  EXPECT_EQ(m.values.size(), 4);
  // P = [[1, 0], [2, 3]] (2 × 2), Q = [[4], [0]] (2 × 1), E: no columns.
  CompressedRowMatrix P, Q, E;
  P.newsize(2, 2, 3);
  const int ps[] = {0, 1, 3}, pc[] = {0, 0, 1};
  // One loop can fill all three arrays only because P has as many row starts (2 + 1) as entries
  // (3).
  for (int i = 0; i < 3; ++i) {
    P.rowStarts[i] = ps[i];
    P.columns[i] = pc[i];
    P.values[i] = 1.0 + i;
  }
  Q.newsize(2, 1, 1);
  Q.rowStarts[0] = 0;
  Q.rowStarts[1] = 1;
  // Equal to the start before it, which makes row 1 of Q empty.
  Q.rowStarts[2] = 1;
  Q.columns[0] = 0;
  Q.values[0] = 4.0;
  E.newsize(2, 0, 0);
  E.rowStarts[0] = E.rowStarts[1] = E.rowStarts[2] = 0;
  const CompressedRowMatrix* side[] = {&P, &E, &Q};
  CompressedRowMatrix out;
  // The target is sized before the join, with the columns and entries summed: 2 + 0 + 1 = 3 and 3
  // + 0 + 1 = 4.
  out.newsize(2, 3, 4);
  joinColumns(3, side, out);
  EXPECT_EQ((std::vector<int>(out.rowStarts.data(), out.rowStarts.data() + 3)), (std::vector<int>{0, 2, 4}));
  // E adds no columns, so Q is shifted by the two of P and its column 0 becomes 2, placed after
  // P's entry in row 0.
  EXPECT_EQ((std::vector<int>(out.columns.data(), out.columns.data() + 4)), (std::vector<int>{0, 2, 0, 1}));
  const CompressedRowMatrix pieces[] = {P, Q};
  CompressedRowMatrix diag;
  diag.newsize(4, 3, 4);
  joinDiagonal(2, pieces, diag);
  // Q's rows follow P's as rows 2 and 3; its empty row repeats the start 4.
  EXPECT_EQ((std::vector<int>(diag.rowStarts.data(), diag.rowStarts.data() + 5)), (std::vector<int>{0, 1, 3, 4, 4}));
  EXPECT_EQ((std::vector<int>(diag.columns.data(), diag.columns.data() + 4)), (std::vector<int>{0, 0, 1, 2}));
  EXPECT_EQ(diag.values[3], 4.0);
  CompressedRowMatrix stacked;
  stacked.newsize(4, 2, 4);
  stackRows(2, pieces, stacked);
  // Stacking leaves column indices unshifted, so Q's entry stays in column 0, whereas the diagonal
  // join moved it to 2.
  EXPECT_EQ(stacked.columns[3], 0);
}

TEST(LinearSolverOptions, OverwriteAndAbsentKeys) {
  IdentityPre s;
  EXPECT_EQ(s.getToleranceOption(), 0.0);
  s.setIntOption(MAX_ITERATIONS, 10);
  s.setIntOption(MAX_ITERATIONS, 20);
  EXPECT_EQ(s.options().size(), 1u);
  EXPECT_EQ(s.getIntOption(MAX_ITERATIONS), 20);
  // Setting the integer value leaves the double of the same entry at zero.
  EXPECT_EQ(s.options().at(MAX_ITERATIONS).doubleValue, 0.0);
  s.setToleranceOption(1e-6);
  s.setBoolOption(true);
  EXPECT_EQ(s.getToleranceOption(), 1e-6);
  EXPECT_TRUE(s.options().at(MULTIGRID_FLAG).boolValue);
  EXPECT_EQ(s.getIntOption(RESTART), 0);
}

}  // namespace
}  // namespace kova
