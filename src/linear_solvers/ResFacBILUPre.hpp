#pragma once
// Preconditioner of the whole flow system [R A_RF; A_FR F]: block ILU of the
// reservoir block R, per-well solves of the facility block F, joined by a
// block triangular sweep. With general wells the sweep starts with a
// facility solve that improves the reservoir right-hand side:
//   x_F = F⁻¹ r_F (general wells only); x_R = R⁻¹ (r_R − A_RF x_F);
//   x_F = F⁻¹ (r_F − A_FR x_R).
// With exact inner solves and no general wells this is block Gauss-Seidel.
#include "linear_solvers/FacBILUPre.hpp"
#include "linear_solvers/LinearSolver.hpp"
#include "linear_solvers/ResBILUPre.hpp"
#include "common/Timer.hpp"

namespace kova {

class BlockMatrixWrapper;
class Statistics;

class ResFacBILUPre : public LinearSolver {
 public:
  // level: ILU(0) or ILU(1) of the reservoir block. refresh: the reservoir
  // ILU refreshes the reservoir block's compact storage itself (standing
  // alone); off when a CPR first stage has done so. With statistics, the
  // set-up and solve timers are registered as "  BILU prec. setup" and
  // "  BILU prec. solve". The two counters are process-wide, shared by every
  // instance, so the registry never holds a counter of a destroyed object.
  ResFacBILUPre(const BlockSolverSettings& settings, int level, bool refresh, Statistics* statistics = nullptr);

  // A must be the top-level block matrix. 0, or 1 when the reservoir or the
  // facility set-up failed (the facilities are not set up after a reservoir
  // failure).
  int setup(MatrixBlock& A, const SetupFlags& flags) override;
  int setup(MatrixBlock& A) override { return 0; }
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  bool hasGeneralWells() const { return m_hasGeneralWells; }
  // The shared counters (zeroed when registered).
  static TimerTicks& setupTicks();
  static TimerTicks& solveTicks();

 private:
  ResBILUPre m_reservoirPreconditioner;
  FacBILUPre m_facilityPreconditioner;
  BlockMatrixWrapper* m_matrix = nullptr;
  bool m_hasGeneralWells = false;
  int m_facilityCount = -1;
  MV_Vector_double m_facilityRhs;
  MV_Vector_double m_reservoirRhs;
  MV_Vector_double m_reservoirProduct;
  MV_Vector_double m_facilityProduct;
};

}  // namespace kova
