#pragma once
// The direct solver over the PARDISO entry points (platform/Pardiso.hpp).
// setup analyses the pattern (phase 11; kept by the solver while the pattern
// is unchanged), factorize runs phase 22 (12 for the iterative kind), solve
// phase 33; a transposed solver sets iparm entry 12 at every setup. The
// matrix keeps zero-based indices; they are one-based only during a call.
// Errors are reported on standard output as "Pardiso4 error: <code> --- ..."
// and recorded in failed().
#include <cstdint>

#include "linear_solvers/LibrarySolver.hpp"

namespace kova {

class Pardiso4 : public LibrarySolver {
 public:
  explicit Pardiso4(const ParametersForLibrarySolvers* parameters);
  ~Pardiso4() override;

  void initialize(const ParametersForLibrarySolvers* parameters) override;
  void setup(CSRMatrix& matrix, int numberOfRightHandSides) override;
  void factorize() override;
  void solve(double* x, double* b) override;
  double memoryUsage() override;
  void release() override;
  // Forward (iparm 26 = 1) or backward (2) substitution only.
  virtual void forwardSolve(double* x, double* b);
  virtual void backwardSolve(double* x, double* b);

  std::int32_t error() const { return m_error; }
  // Entry n (1-based) of iparm / dparm.
  std::int32_t iparmAt(int n) const { return m_iparm[n - 1]; }
  double dparmAt(int n) const { return m_dparm[n - 1]; }

 private:
  void call(int phase, double* b, double* x);
  void shiftIndices(int by);
  void reportError();

  void* m_pt[64] = {};
  std::int32_t m_iparm[64] = {};
  double m_dparm[64] = {};
  std::int32_t m_maxfct = 1, m_mnum = 1, m_mtype = 11, m_phase = 0, m_msglvl = 0, m_error = 0;
  int* m_perm = nullptr;
  std::int32_t m_nrhs = 1;
  std::int32_t m_solver = 0;
};

}  // namespace kova
