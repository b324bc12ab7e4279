#pragma once
// Multigrid preconditioners over the SAMG entry point (platform/Multigrid):
// SAMGPre, the pressure stage of CPR (one unknown per point), and GeoSAMGPre,
// the stage of the geomechanics block (three unknowns per node).
//
// Rows whose first stored entry is negative are negated in the matrix and in
// every right-hand side. A set-up makes the next call build the hierarchy
// (iswtch 41), or keep the coarse levels of the previous one (31) when the
// matrix's row and entry counts are unchanged and the time step is past its
// first Newton iteration; the solves after it reuse the hierarchy (11). The
// arrays are sized from the matrix of each set-up and grow when a later one
// is larger. Destruction prints the mean complexities of the set-ups.
#include <vector>

#include "linear_solvers/AMGPre.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {

class Statistics;

// Calls the SAMG setters with the values both stages use.
void applySamgSettings();

class SAMGPre : public LinearSolver {
 public:
  // statistics: the run statistics (their Newton count decides 41 or 31) and
  // the timer registry.
  SAMGPre(int n, int nnz, Statistics& statistics);
  ~SAMGPre() override;

  int setup(MatrixBlock& A) override;
  int setupFromCSR(const CompressedRowMatrix& M) override;
  // out = one multigrid solve of in, its result from the library's error
  // code (multigridResult; out keeps what the library left).
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  int switchValue() const { return m_iswtch; }
  const std::vector<int>& negatedRows() const { return m_arrays.negatedRows; }
  int complexityCount() const { return m_complexityCount; }
  // Sums of a_cmplx, g_cmplx and w_avrge over the counted set-ups.
  const double* complexitySums() const { return m_complexitySums; }

 private:
  Statistics& m_statistics;
  MultigridArrays m_arrays;
  std::vector<double> m_f;
  int m_rows;
  int m_nonZeros;
  int m_iswtch = 0;
  double m_complexitySums[3] = {0.0, 0.0, 0.0};
  int m_complexityCount = 0;
};

// The geomechanics stage: rows rebuilt with the diagonal first and entries of
// magnitude ≤ 1e-16 dropped; unknown 3 i + j of node i is component j + 1.
// The SAMG back-end of this build takes one unknown per point only, so its
// solves report the library error and leave out as it was.
class GeoSAMGPre : public LinearSolver {
 public:
  explicit GeoSAMGPre(Statistics& statistics);
  ~GeoSAMGPre() override;

  int setup(MatrixBlock& A) override;
  int setupFromCSR(const CompressedRowMatrix& M) override;
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  const MultigridArrays& arrays() const { return m_arrays; }
  const std::vector<int>& components() const { return m_iu; }
  const std::vector<int>& nodes() const { return m_ip; }

 private:
  Statistics& m_statistics;
  MultigridArrays m_arrays;
  std::vector<double> m_f;
  std::vector<int> m_iu;
  std::vector<int> m_ip;
  int m_rows = -1;
  int m_nonZeros = -1;
  int m_iswtch = 0;
  double m_complexitySums[3] = {0.0, 0.0, 0.0};
  int m_complexityCount = 0;
};

}  // namespace kova
