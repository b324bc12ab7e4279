#pragma once
// Restarted, right-preconditioned GMRES in flexible form: the preconditioned
// directions Z are kept, so the preconditioner may change between
// applications (an inner Krylov solve). Modified Gram-Schmidt, Givens
// rotations; dot products and norms run on one thread, so results do not
// depend on the thread count.
#include <vector>

#include "linear_solvers/MVVector.hpp"

namespace kova {

class LinearSolver;
class MatrixBlock;

// The Hessenberg matrix, rotations and Krylov vectors of the kernel, kept by
// the caller across solves (resize keeps storage of an unchanged size). The
// basis vectors V and the preconditioned directions Z are allocated as the
// iterations first reach them and kept: memory follows the longest cycle
// run so far, not the restart length, and a solve that stays within it
// allocates nothing.
struct FgmresWorkspace {
  int n = 0;
  int restart = 0;
  std::vector<double> H;  // (restart + 1) × restart, column-major
  std::vector<double> cs, sn, s, y;
  std::vector<MV_Vector_double> V, Z;  // the vectors allocated so far, each of length n
  MV_Vector_double w, r;

  void resize(int size, int restartLength);
  // V holds at least count vectors and Z count − 1 (count ≤ restart + 1).
  void growBasis(int count);
  double& h(int row, int col) { return H[static_cast<std::size_t>(row + col * (restart + 1))]; }
};

// Solves A x = b with preconditioner M (its solve applies M⁻¹). x must be
// zero on entry. maxIterations: in the limit, out the iterations done (0 when
// b already meets the tolerance; unchanged on failure). tol: in the
// tolerance on ‖r‖ / ‖b‖ (‖b‖ = 0 counts as 1), out the relative residual
// reached. Returns 0 when converged, 1 at the iteration limit (the
// residual may be NaN when A or M produced non-finite values), 2 after a
// breakdown (a direction mapped to zero leaves the projected system
// singular; maxIterations the iterations done, tol NaN, x unchanged since
// the last restart).
int fgmres(MatrixBlock& A, MV_Vector_double& x, const MV_Vector_double& b, LinearSolver& M, int restart,
           int& maxIterations, double& tol, FgmresWorkspace& ws);

}  // namespace kova
