#pragma once
// Preconditioner of the facility diagonal block: each well's block is solved
// on its own by a small flexible GMRES (tolerance 1e-9, at most as many
// iterations as the block has rows), preconditioned by that well's block
// ILU: ILU(0) of a standard well's per-item block, the connection-eliminating
// ILU(1) of a general well's node and connection block.
#include <memory>
#include <vector>

#include "linear_solvers/Fgmres.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {

class SysFFJwrapper;

// The flexible GMRES kernel on one facility block; the restart length is at
// most 100. Same arguments and results as fgmres.
int facilityGmres(MatrixBlock& A, MV_Vector_double& x, const MV_Vector_double& b, LinearSolver& M, int restart,
                  int& maxIterations, double& tol, FgmresWorkspace& ws);

class FacBILUPre : public LinearSolver {
 public:
  FacBILUPre();
  ~FacBILUPre() override;

  // A must be the facility wrapper. Recreates the per-facility
  // preconditioners when the number of facility blocks changed, rebuilds the
  // compact layouts when the facility structure changed (flag bit 2), then
  // refreshes values and factorizes every block with rows. -1 when any
  // block failed (all are still tried), else 0.
  int setup(MatrixBlock& A, const SetupFlags& flags) override;
  int setup(MatrixBlock& A) override { return 0; }
  // out (sized to the facility rows unless a view) = per-block GMRES solves
  // of in; a block that misses 1e-9 is logged at level 2 and keeps its last
  // iterate. Returns 0.
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  int facilityCount() const { return m_facilityCount; }

 private:
  SysFFJwrapper* m_matrix = nullptr;
  std::vector<std::unique_ptr<LinearSolver>> m_facilityPreconditioners;
  int m_facilityCount = -1;
  std::vector<FgmresWorkspace> m_workspaces;  // one per facility, reused by its solves
};

}  // namespace kova
