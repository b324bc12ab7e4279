#pragma once
// Small dense Newton system of a local solve (the constitutive models use
// size 10): the residual values and their derivatives copied from AD values
// into a row-major Jacobian, solved by Gaussian elimination without row
// exchanges. The arrays are sized once at construction. It sits beside the
// Jacobian extraction it uses, below the fluids and the linear solvers, so
// the local solves of both use this one copy.
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova {

class ZKSolverInterface {
 public:
  // testLastPivot: a zero last pivot fails the solve as the others do (by
  // default it gives a step that is not a number). rowExchanges: when
  // solveProblem's elimination meets a zero pivot, or its solution leaves a
  // residual above kAccurateSolve times the largest right-hand side entry
  // (a pivot too small for the matrix), the system is solved again with
  // partial pivoting, and only a singular matrix fails.
  explicit ZKSolverInterface(int size, bool testLastPivot = false, bool rowExchanges = false);

  // Copies the values and derivatives (variables 0 .. size-1) of inProblem,
  // which must have size entries.
  void setProblem(const tanglo::ADVector& inProblem);
  // x = solution of jacobian x = residual (the caller applies the Newton
  // sign); false after a zero pivot.
  bool solve(double* x);
  // Zeroes the Jacobian, then setProblem and solve (then, when asked and
  // needed, the pivoted solve).
  bool solveProblem(const tanglo::ADVector& inProblem, double* x);

  int size() const { return mN; }
  const double* residual() const { return m_residual.data(); }
  const double* jacobian() const { return m_jacobian.data(); }

 private:
  int mN;
  static constexpr double kAccurateSolve = 1e-6;
  // Residual of x on the saved system within kAccurateSolve.
  bool accurate(const double* x) const;

  bool m_testLastPivot;
  bool m_rowExchanges;
  std::vector<double> m_residual;
  std::vector<double> m_jacobian;
  // The system as loaded (sized only with row exchanges).
  std::vector<double> m_savedResidual;
  std::vector<double> m_savedJacobian;
};

}  // namespace kova
