#pragma once
// The AMG1R5 first stage of the adjoint library's CPR preconditioner, over
// the AMG1R5 entry point (platform/Multigrid.hpp): the first solve after each
// setMatrix or factorize builds the hierarchy (ISWTCH 4), the later ones
// reuse it (3). The hierarchy is built again after factorize because the kept
// one holds the old values, and keeping only its coarse levels can make the
// cycles diverge when the values change much. Each solve starts from zero and
// runs V-cycles until the residual is a tenth of the first one, at most six
// (NCYC 1016, EPS 0.1). See MultigridSolver for the copy and its rows.
#include <cstdint>

#include "adjoint_solvers/MultigridSolver.hpp"

namespace kova {

class AMG : public MultigridSolver {
 public:
  explicit AMG(SolverContext context);
  ~AMG() override;

  void setMatrix(CSRMatrixFormat& matrix, int rhsCount) override;
  bool factorize() override;

  std::int32_t MATRIX = 22;
  std::int32_t ISWTCH = 4;
  std::int32_t IOUT = 10;
  std::int32_t IPRINT = 16666;
  std::int32_t LEVELX = 10;
  std::int32_t IFIRST = 11;
  std::int32_t NCYC = 1016;
  double EPS = 0.1;
  std::int32_t MADAPT = 0;
  std::int32_t NRD = 0;
  std::int32_t NRU = 0;
  std::int32_t NTR = 0;
  std::int32_t NSOLCO = 2;
  double ECG1 = 0.0;
  double ECG2 = 0.25;
  double EWT2 = 0.35;
  std::int32_t NWT = 2;
  std::int32_t NNU = 0;
  std::int32_t NDA = 0;
  std::int32_t NDJA = 0;
  std::int32_t NDIA = 0;
  std::int32_t NDU = 0;
  std::int32_t NDF = 0;
  std::int32_t NDIG = 0;
  int* ig = nullptr;

 private:
  void allocateCopies(const CSRMatrixFormat& matrix) override;
  void releaseHierarchy() override;
  bool setupPending() const override { return ISWTCH == 4; }
  int callLibrary() override;
  void report(int code) override;
};

}  // namespace kova
