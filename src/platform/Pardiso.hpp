#pragma once
// Sparse direct solver entry points in the PARDISO calling convention, backed
// by UMFPACK (SuiteSparse). Every argument passes by reference; arrays are
// passed by their first element. Matrices are compressed rows with one-based
// row starts ia (n + 1) and column indices ja (ia[n] - 1 of them).
//
// Phases (two digits: first and last step run, in order analysis 1,
// numerical factorization 2, solve 3):
//   11 analysis, 12 analysis + factorization, 13 analysis + factorization +
//   solve, 22 factorization, 23 factorization + solve, 33 solve with
//   iterative refinement; 0 releases the factors, -1 releases everything the
//   handle holds.
// The analysis is kept while the pattern (ia, ja) stays the same: a new
// analysis phase on an unchanged pattern does no work, and a factorization on
// a changed pattern analyses it first.
//
// Matrix types: 11 (real nonsymmetric) and 1 (real structurally symmetric,
// stored in full) are accepted; the symmetric types with triangular storage
// and the complex types give error -1.
//
// iparm (1-based numbering, element n - 1):
//   in:  2 ordering (0 minimum degree, 2 and 3 nested dissection; others the
//        back-end's default), 8 maximum iterative refinement steps (0: the
//        back-end's default), 12 (1: solve with the transpose, Aᵀ x = b),
//        18 (< 0: report the factor non-zeros there), 26 (1 or 2: forward or
//        backward substitution only, without refinement: the backward
//        substitution of the forward one's result is the solution, also with
//        entry 12; other values: error -1), 32 solver kind
//        (1: the factorization is run as an iterative solver whose residual
//        and steps are reported in dparm 34 and 35);
//        1, 3, 4, 5, 10, 11, 13, 19, 21, 28, 29 are accepted and not used.
//   out: 7 refinement steps taken, 15 peak memory of the analysis [KB],
//        16 memory of the analysis [KB], 17 memory of the factorization [KB],
//        18 non-zeros of the factors (when asked), 20 = 0.
// dparm: out 34 relative residual ‖b − A x‖∞ / ‖b‖∞ of the last solve
// (largest over the right-hand sides), 35 refinement steps of the last solve.
// error: 0 success; -1 input inconsistent, -2 not enough memory, -3
// reordering problem, -4 zero pivot (a singular matrix: a pivot below
// DBL_EPSILON times the largest one after row scaling, or a solution that is
// not finite), -5 internal error.

namespace platform {

// The text of a PARDISO error code, ending with its line end ("" for a code
// without one).
const char* pardisoErrorText(int error);

void PARDISOINIT(void* pt[64], const int& mtype, const int& solver, int* iparm, double* dparm, int& error);

void PARDISO(void* pt[64], const int& maxfct, const int& mnum, const int& mtype, const int& phase, const int& n,
             const double* a, const int* ia, const int* ja, int* perm, const int& nrhs, int* iparm, const int& msglvl,
             double* b, double* x, int& error, double* dparm);

}  // namespace platform
