// The adjoint library's CSR matrix: products in both modes, residual, the
// in-place transpose, ownership and the lookups that end the run.
#include "adjoint_solvers/CSRMatrixFormat.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "adjoint_solvers/DenseReference.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

// 3 × 4 with an empty row 1, unsorted row 2 and a column (2) nobody uses:
//   [ 2  0  0 -1 ]
//   [ 0  0  0  0 ]
//   [ 0  5  0  3 ]   stored as (3, 3), (1, 5)
void fill(CSRMatrixFormat& a) {
  // Room is made for 3 rows, 4 columns and 4 entries before the copies below write through the
  // matrix's own pointers.
  a.allocate(3, 4, 4);
  // Row i occupies positions starts[i] up to, but not including, starts[i + 1]. The repeated 2
  // therefore makes row 1 empty, and the closing 4 equals the number of stored entries.
  const std::int32_t starts[] = {0, 2, 2, 4};
  const std::int32_t cols[] = {0, 3, 3, 1};
  const double vals[] = {2, -1, 3, 5};
  std::copy(std::begin(starts), std::end(starts), a.rowStart);
  std::copy(std::begin(cols), std::end(cols), a.columns);
  std::copy(std::begin(vals), std::end(vals), a.values);
}

test::DenseMatrix dense() {
  test::DenseMatrix d(3, 4);
  d(0, 0) = 2;
  d(0, 3) = -1;
  d(2, 1) = 5;
  d(2, 3) = 3;
  return d;
}

TEST(CSRMatrixFormat, ProductsAndResidualInBothModes) {
  CSRMatrixFormat a;
  fill(a);
  const auto x4 = std::vector<double>{0.5, -2, 7, 1.25};
  const auto x3 = std::vector<double>{1.5, -4, 0.75};
  // The 99s would survive in the result if a product added to its target or skipped a row without
  // entries.
  std::vector<double> y3(3, 99.0), y4(4, 99.0);
  a.multiplyNormal(x4.data(), y3.data());
  // Exact comparison works because all inputs are short binary fractions, so no sum rounds: row 0
  // gives 2 * 0.5 - 1.25 = -0.25 and row 2 gives 3 * 1.25 - 5 * 2 = -6.25.
  EXPECT_EQ(y3, dense().times(x4));  // the empty row is overwritten with 0
  a.multiplyTransposed(x3.data(), y4.data());
  EXPECT_EQ(y4, dense().transposed().times(x3));  // the unused column too

  // Mode 1 turns multiply into the transposed product, so it takes 3 values and writes 4.
  a.setMatrixMode(1);
  std::vector<double> y(4);
  a.multiply(x3.data(), y.data());
  EXPECT_EQ(y, dense().transposed().times(x3));
  // residual runs over the n rows: a square matrix shows b - Aᵀx.
  CSRMatrixFormat s;
  // Row 0 is stored unsorted again, as (1, 4), (0, 3); row 1 holds only (1, -2).
  s.allocate(2, 2, 3);
  const std::int32_t starts[] = {0, 2, 3};
  const std::int32_t cols[] = {1, 0, 1};
  const double vals[] = {4, 3, -2};
  std::copy(std::begin(starts), std::end(starts), s.rowStart);
  std::copy(std::begin(cols), std::end(cols), s.columns);
  std::copy(std::begin(vals), std::end(vals), s.values);
  const double b[] = {10, 20}, x[] = {1, 2};
  double r[2];
  s.setMatrixMode(1);  // Aᵀ = [[3, 0], [4, -2]]
  s.residual(r, b, x);
  EXPECT_EQ(r[0], 10 - 3);
  EXPECT_EQ(r[1], 20 - (4 - 4));
  s.setMatrixMode(0);  // A = [[3, 4], [0, -2]]
  s.residual(r, b, x);
  EXPECT_EQ(r[0], 10 - 11);
  EXPECT_EQ(r[1], 20 + 4);
}

TEST(CSRMatrixFormat, TransposeInPlaceSortsColumnsAndOwnsTheResult) {
  CSRMatrixFormat a;
  fill(a);
  a.name = "J";
  // Setting mode 1 first lets the check for mode 0 below show that transposing resets it.
  a.setMatrixMode(1);
  a.transposeInPlace();
  EXPECT_EQ(a.n, 4);
  EXPECT_EQ(a.m, 3);
  EXPECT_EQ(a.nnz, 4);
  EXPECT_EQ(a.matrixMode, 0);
  EXPECT_EQ(a.name, "Transpose of an UnNamed");
  EXPECT_TRUE(a.ownsStructure && a.ownsValues);
  // The new rows are the old columns, which hold 1, 1, 0 and 2 entries; the running sum is 0, 1,
  // 2, 2, 4.
  EXPECT_EQ(std::vector<std::int32_t>(a.rowStart, a.rowStart + 5), (std::vector<std::int32_t>{0, 1, 2, 2, 4}));
  EXPECT_EQ(std::vector<std::int32_t>(a.columns, a.columns + 4), (std::vector<std::int32_t>{0, 2, 0, 2}));
  const auto x = std::vector<double>{1.5, -4, 0.75};
  std::vector<double> y(4);
  a.multiply(x.data(), y.data());
  EXPECT_EQ(y, dense().transposed().times(x));
}

TEST(CSRMatrixFormat, MemoryCountsOnlyOwnedArraysAndClearFreesOnce) {
  Logger::instance().resetForTests();
  // The matrix holds a pointer to this variable, so it is declared first and outlives the matrix.
  const std::int32_t verbosity = 3;
  CSRMatrixFormat a;
  fill(a);
  a.name = "pressure";
  a.verbosity = &verbosity;
  // The sum is 28 + 28 + 32 = 88, where the last term is eight bytes for each of the four values.
  EXPECT_EQ(a.memory(), 4.0 * (3 + 4) + 28 + 8.0 * 4);
  const std::string line = test::captureConsoleAt(3, [&] { a.printMemory(); });
  EXPECT_NE(line.find("             pressure: "), std::string::npos) << line;
  EXPECT_NE(line.find(" MB"), std::string::npos);

  const std::string cleared = test::captureConsoleAt(3, [&] { a.clear(); });
  EXPECT_NE(cleared.find("clearing pressure\nits values\nand its structure\n"), std::string::npos) << cleared;
  EXPECT_EQ(a.memory(), 0.0);
  EXPECT_EQ(test::captureConsoleAt(3, [&] { a.clear(); }), "clearing pressure\n");  // nothing freed twice
  EXPECT_EQ(test::captureConsoleAt(3, [&] { a.printMemory(); }), "");

  // Borrowed arrays: no memory, nothing printed, nothing freed at destruction.
  std::int32_t starts[] = {0, 1};
  std::int32_t cols[] = {0};
  double vals[] = {2.0};
  // The ownership flags keep their defaults here. The arrays live on the stack, so freeing them in
  // the destructor would be invalid.
  CSRMatrixFormat borrowed;
  borrowed.n = borrowed.m = 1;
  borrowed.nnz = 1;
  borrowed.rowStart = starts;
  borrowed.columns = cols;
  borrowed.values = vals;
  EXPECT_EQ(borrowed.memory(), 0.0);
  EXPECT_EQ(test::captureConsoleAt(3, [&] { borrowed.printMemory(); }), "");
}

TEST(CSRMatrixFormat, LookupsFindEntriesOrSayWhatIsMissing) {
  CSRMatrixFormat a;
  fill(a);
  // The result is a position in the whole columns array, not within the row: row 2 starts at 2 and
  // stores columns 3, 1, so column 1 sits at 3.
  EXPECT_EQ(a.findColumn(2, 1), 3);
  EXPECT_EQ(a.findColumn(0, 3), 1);
  std::int32_t result = 0;
  // Row 1 is empty, so the lookup must fail; it reports this and returns -1 without ending the
  // run.
  const std::string missing = test::captureConsoleAt(3, [&] { result = a.findColumn(1, 2); });
  EXPECT_EQ(result, -1);
  EXPECT_NE(missing.find("CSRMatrixFormat::findColumn, column j=2 not found for row =1"), std::string::npos);

  std::vector<std::int32_t> positions(3);
  // The statement runs in a child process whose stderr is matched, hence the console redirection.
  // Row 0 has its diagonal entry, so empty row 1 is the first to fail.
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        a.diagonalPositions(positions.data());
      }, ::testing::ExitedWithCode(1),
              "diagonal element in row #1 was not found");
  CSRMatrixFormat fresh;
  fresh.n = fresh.m = 0;
  double x = 0, y = 0;
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        fresh.multiply(&x, &y);
      }, ::testing::ExitedWithCode(1), "matrixMode not set, it is = -1");
}

}  // namespace
}  // namespace kova
