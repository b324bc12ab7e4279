#pragma once
// One class family for the iterative solvers and the preconditioners of the
// block system, so that a preconditioner can itself be a solver and
// preconditioners nest. Set-ups return int codes: 0 success, anything else
// a failure (-1 breakdown, -2 second-stage set-up failure). Solves return a
// LinearSolveResult: a solver its outcome (converged, iteration limit,
// breakdown, non-finite residual), its iterations and its final relative
// residual; a preconditioner Converged with no iterations and a NaN residual
// unless it broke down.
//
// The two setup overloads forward to each other in the base: a class that
// overrides one of them is reached through either.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/StepFailure.hpp"
#include "linear_solvers/CompressedRowMatrix.hpp"
#include "linear_solvers/MVVector.hpp"

namespace kova {

class MatrixBlock;

// Element 0 carries what changed since the previous set-up: bit 1 the
// reservoir structure, bit 2 the facility structure, bit 4 the geomechanics
// structure.
using SetupFlags = std::vector<int>;
inline SetupFlags defaultSetupFlags() { return SetupFlags{7}; }

enum SolverOptionKey : int {
  TOLERANCE = 0,       // doubleValue: relative residual tolerance
  MAX_ITERATIONS = 1,  // intValue
  RESTART = 2,         // intValue: GMRES restart length
  MULTIGRID_OPTION = 4,
  MULTIGRID_FLAG = 10101,  // boolValue
};

struct SolverOption {
  int intValue = 0;
  double doubleValue = 0.0;
  std::string stringValue;
  bool boolValue = false;
};

class LinearSolver {
 public:
  LinearSolver() = default;
  virtual ~LinearSolver();
  LinearSolver(const LinearSolver&) = delete;
  LinearSolver& operator=(const LinearSolver&) = delete;

  // Flagged set-up; the base forwards to the plain one.
  virtual int setup(MatrixBlock& A, const SetupFlags& flags);
  // Plain set-up; the base calls the flagged one with the default flags.
  virtual int setup(MatrixBlock& A);
  // A solver solves A out = in; a preconditioner applies out = M⁻¹ in.
  virtual LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) = 0;
  virtual int iterations() const { return 0; }
  virtual int setupFromBlocks() { return 0; }
  virtual int setupFacility(MatrixBlock& block) { return 0; }
  virtual int setupFromCSR(const CompressedRowMatrix& A) { return 0; }
  // Told by the Krylov solver this preconditioner served how its solve ended
  // (status and iterations), for a preconditioner that decides from it what
  // it keeps for its next set-up. Nothing by default.
  virtual void outerSolveDone(const LinearSolveResult& result) {}

  void setIntOption(int key, int value) { m_options[key].intValue = value; }
  void setToleranceOption(double value) { m_options[TOLERANCE].doubleValue = value; }
  void setBoolOption(bool value) { m_options[MULTIGRID_FLAG].boolValue = value; }
  double getToleranceOption() const { return option(TOLERANCE).doubleValue; }
  int getIntOption(int key) const { return option(key).intValue; }
  const std::map<int, SolverOption>& options() const { return m_options; }

 private:
  SolverOption option(int key) const {
    const auto it = m_options.find(key);
    return it == m_options.end() ? SolverOption() : it->second;
  }
  std::map<int, SolverOption> m_options;
};

// Base of the Krylov solvers: iteration count, preconditioner kind and the
// owned preconditioner (built at the first set-up).
class IterativeSolver : public LinearSolver {
 public:
  IterativeSolver(int preconditionerKind, double tolerance, int maxIterations);
  int iterations() const override { return m_iterations; }
  int preconditionerKind() const { return m_preconditionerKind; }

 protected:
  int m_iterations = 0;
  int m_preconditionerKind;
  std::unique_ptr<LinearSolver> m_preconditioner;  // null until the first set-up
};

// out = in.
class IdentityPre : public LinearSolver {
 public:
  int setup(MatrixBlock& A, const SetupFlags& flags) override { return 0; }
  int setup(MatrixBlock& A) override { return 0; }
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;
};

// The result of an application that does not know its residual (a
// preconditioner, a direct factor): the status, the iterations and a NaN
// residual.
LinearSolveResult appliedResult(LinearSolveResult::Status status = LinearSolveResult::Status::Converged,
                                int iterations = 0);

}  // namespace kova
