#pragma once
// The SAMG first stage of the adjoint library's CPR preconditioner, over the
// SAMG entry point (platform/Multigrid.hpp): the first solve after each
// factorize builds the hierarchy (iswtch 41), the later ones reuse it (11),
// one V-cycle per solve. The constructor makes the process-wide SAMG
// settings of this stage. See MultigridSolver for the copy and its rows.
#include <cstdint>

#include "adjoint_solvers/MultigridSolver.hpp"

namespace kova {

class Samg : public MultigridSolver {
 public:
  explicit Samg(SolverContext context);
  ~Samg() override;

  bool factorize() override;

  std::int32_t nsys = 1;
  std::int32_t ndiu = 1;
  std::int32_t ndip = 1;
  std::int32_t matrixCode = 22;  // SAMG's "matrix"
  std::int32_t nsolve = 2;
  std::int32_t ifirst = 1;
  double eps = 1e-30;
  std::int32_t ncyc = 1001;
  std::int32_t iswtch = 41;
  double a_cmplx = 2.2;
  double g_cmplx = 1.7;
  double w_avrge = 2.8;
  double p_cmplx = 0.0;
  double chktol = -1.0;
  std::int32_t idump = -1;
  std::int32_t iout = -1;
  // The library's residual norms and cycles of the last solve.
  double initialResidual = 0.0;
  double finalResidual = 0.0;
  std::int32_t cyclesDone = 0;

 private:
  void allocateCopies(const CSRMatrixFormat& matrix) override;
  void releaseHierarchy() override;
  bool setupPending() const override { return iswtch == 41; }
  int callLibrary() override;
  void report(int code) override;

  // One-element arrays the library is passed and does not read here.
  std::int32_t m_iu[1] = {0};
  std::int32_t m_ip[1] = {0};
  std::int32_t m_iscale[1] = {0};
};

}  // namespace kova
