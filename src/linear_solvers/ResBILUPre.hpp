#pragma once
// Block ILU of the reservoir diagonal block (a SubRRBlk) through a block
// Jacobi preconditioner over its compact block storage. With refresh set it
// first brings that storage up to date itself (layout when the reservoir
// structure changed, values always); without it the caller (the CPR first
// stage) has done so. The factorization at level 0 overwrites the compact
// values.
#include "linear_solvers/BlockJacobiPre.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {

class SubRRBlk;

class ResBILUPre : public LinearSolver {
 public:
  // The partition file name is the settings' solver partition file (empty
  // when none is set).
  ResBILUPre(const BlockSolverSettings& settings, int level, bool refresh, int partCount = 1);

  // A must be a SubRRBlk. Result of the block Jacobi set-up (0 or -1).
  int setup(MatrixBlock& A, const SetupFlags& flags) override;
  int setup(MatrixBlock& A) override { return 0; }
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override {
    return m_blockJacobi.solve(in, out);
  }

 private:
  bool m_refresh;
  SubRRBlk* m_matrix = nullptr;
  BlockJacobiPre m_blockJacobi;
};

// Bit 1 of the first set-up flag: the reservoir structure changed (all bits
// when no flag is given).
inline bool reservoirStructureChanged(const SetupFlags& flags) { return flags.empty() || (flags[0] & 1) != 0; }
// Bit 2: the facility structure changed.
inline bool facilityStructureChanged(const SetupFlags& flags) { return flags.empty() || (flags[0] & 2) != 0; }

}  // namespace kova
