#pragma once
// Small dense solves shared by the linear solvers and the flash: the in-place
// Gauss-Jordan inverse with full pivoting (column-major, leading dimension
// lda) and Gaussian elimination without and with row exchanges (row-major). Nothing
// here allocates.
#include <string>
#include <type_traits>

namespace kova {

// A compile-time block size.
template <int B>
using BlockSize = std::integral_constant<int, B>;

// Calls f(BlockSize<b>{}) for a block size b of 1 to 4 and returns true;
// false, without calling f, for any other size. The callers' loops over many
// blocks of one size run with the size known at compile time.
template <class F>
inline bool withFixedBlockSize(int b, F&& f) {
  switch (b) {
    case 1: f(BlockSize<1>{}); return true;
    case 2: f(BlockSize<2>{}); return true;
    case 3: f(BlockSize<3>{}); return true;
    case 4: f(BlockSize<4>{}); return true;
    default: return false;
  }
}

// In-place inverse by Gauss-Jordan elimination with full pivoting; pivots
// holds 2n ints. Singular (false) when the largest remaining entry p gives
// |p| + 1 == 1 (a NaN pivot does not count): an absolute test, so rows of
// very different scale in one block do not make it singular. On failure the
// partly transformed block is written to
// "small_mat.out" and a level-3 message is logged. Blocks of 1 to 4 rows run
// the same steps with the size fixed at compile time.
bool invertDenseMatrix(int n, double* A, int lda, int* pivots);
// Row i of the block per line, entries followed by three blanks.
void dumpDenseMatrix(int n, const double* A, int lda, const std::string& fileName);

// Row-major n × n system A x = b without row exchanges; A and b are
// overwritten. 0 on success, 1 when a pivot before the last is below 1e-64
// in magnitude; with testLastPivot the last pivot is tested as well (else a
// zero there gives a step that is not a number).
int gaussianElimination(double* A, double* b, double* x, int n, bool testLastPivot = false);
// The same system with partial pivoting (rows exchanged in place): 0 on
// success, 1 when the largest remaining entry of a column is below 1e-64 in
// magnitude or not a number.
int gaussianEliminationPivoted(double* A, double* b, double* x, int n);

}  // namespace kova
