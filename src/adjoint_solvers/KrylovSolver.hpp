#pragma once
// The iterative solver of the adjoint library: one of seven Krylov methods
// (CGS and BiCGStab with left or right preconditioning, GMRES left or right,
// flexible GMRES) over a MatrixFormat, applied through multiply and residual,
// so the same code solves with A or Aᵀ as the matrix's mode says. The
// preconditioner is any SolverBase, applied through its solve.
//
//   KrylovSolver krylov(context, "GMRES@RIGHT", parameters, std::move(bilu));
//   krylov.setMatrix(csr, 1);       // first call allocates the work array
//   if (!krylov.factorize()) ...    // the preconditioner's factorization
//   if (!krylov.solve(x, b)) ...    // x: starting guess, then the solution
//
// Tolerance and iteration limit come from the parameters' "tolerance" and
// "maxiterations" (the latter is also the GMRES basis size). A breakdown or
// the iteration limit makes solve return false, with x as far as it got and
// achievedResidual / iterationsDone saying where the method stopped. The
// iterations allocate nothing: every vector lives in one work array made
// when the matrix is handed over.
#include <cstdint>
#include <memory>
#include <string>

#include "adjoint_solvers/SolverBase.hpp"
#include "adjoint_solvers/SolverContext.hpp"

namespace kova {

class MatrixFormat;

// Why the last solve stopped.
enum class KrylovOutcome : std::int32_t {
  Converged = 0,
  IterationLimit = 1,
  // rho = 0, or a residual measure that is no longer a finite number.
  RhoBreakdown = 2,
  OmegaBreakdown = 3,
  // The preconditioner's solve reported failure.
  PreconditionerFailed = 4,
  // The method stopped on its own measure, but the solution's residual
  // b - Ax is larger than the tolerance allows.
  ResidualCheckFailed = 5,
};

class KrylovSolver : public SolverBase {
 public:
  // Method codes 1..7 (names accepted by the constructor in brackets).
  static constexpr std::int32_t CGS_RIGHT = 1;        // "CGS@RIGHT"
  static constexpr std::int32_t CGS_LEFT = 2;         // "CGS@LEFT"
  static constexpr std::int32_t BICGSTAB_RIGHT = 3;   // "BICGSTAB@RIGHT"
  static constexpr std::int32_t BICGSTAB_LEFT = 4;    // "BICGSTAB@LEFT"
  static constexpr std::int32_t GMRES_RIGHT = 5;      // "GMRES@RIGHT"
  static constexpr std::int32_t GMRES_LEFT = 6;       // "GMRES@LEFT"
  static constexpr std::int32_t FGMRES = 7;           // "FGMRES"

  // An unknown method name ends the run (status 1) listing the names. The
  // preconditioner may be null until factorize (which then ends the run).
  KrylovSolver(SolverContext context, const std::string& methodName, SchurSolverParameters& parameters,
               std::unique_ptr<SolverBase> preconditioner);
  // With a preconditioner owned by the caller, which must outlive the solver.
  KrylovSolver(SolverContext context, const std::string& methodName, SchurSolverParameters& parameters,
               SolverBase& preconditioner);
  // With the preconditioner the library builds by name over the block matrix
  // (makeKrylovPreconditioner).
  KrylovSolver(SolverContext context, Jacobian& matrix, const std::string& methodName,
               const std::string& preconditionerName, SchurSolverParameters& parameters);
  ~KrylovSolver() override;
  KrylovSolver(const KrylovSolver&) = delete;
  KrylovSolver& operator=(const KrylovSolver&) = delete;

  // The method code of a name; an unknown name ends the run (status 1).
  static std::int32_t methodCode(const std::string& methodName);
  // The name used in messages ("CGS_RIGHT", ..., "FGMRES_RIGHT").
  static const char* messageName(std::int32_t code);
  // Doubles of the work array of a method over n rows with m = maxIterations.
  static std::int64_t workSize(std::int32_t code, std::int32_t n, std::int32_t m);

  // Hands the CSR matrix to the preconditioner (with one right-hand side) and
  // solves with it from now on; (re)makes the work array when its size
  // changes.
  void setMatrix(CSRMatrixFormat& matrix, int rhsCount) override;
  // The same with the block matrix: the preconditioner is initialized over it.
  void initialize(Jacobian& matrix, int rhsCount) override;
  // Takes tolerance and maxiterations again (the work array follows a new
  // basis size).
  void setParameters(SchurSolverParameters& parameters) override;
  // The preconditioner's factorization; without a preconditioner the run
  // ends (status 1).
  bool factorize() override;
  // Runs the method; true when it converged.
  bool solve(double* x, double* b) override;
  // Bytes of the work array, the matrix and the preconditioner.
  double memory() override;
  void printMemory() override;
  // Releases the work array and the owned preconditioner's arrays.
  void clear() override;

  KrylovOutcome outcome() const { return m_outcome; }

  std::int32_t type = 0;
  double tolerance = 0.0;
  // At the start of a solve: tolerance; on return the method's last residual
  // measure.
  double achievedResidual = 0.0;
  std::int32_t maxIterations = 0;
  // At the start of a solve: maxIterations; on return the iterations done
  // (left at maxIterations where the method says so).
  std::int32_t iterationsDone = 0;

 private:
  // Keeps the matrix and makes the work array for its size.
  void useMatrix(MatrixFormat& matrix);
  void makeWork();
  // z = M⁻¹ v into a zeroed z; false when the preconditioner failed.
  bool precondition(double* v, double* z);
  KrylovOutcome finish(KrylovOutcome outcome, double residual, std::int32_t count);
  // A converged solve whose ‖b - Ax‖/‖b‖ exceeds max(kSolutionCheck,
  // 100·tolerance) becomes a failure.
  void checkSolution_(const double* x, const double* b);
  static constexpr double kSolutionCheck = 1e-6;
  // label, iteration (3 wide), second label, value (22 wide) when verbose.
  void iterationLine(const char* label, std::int32_t iteration, const char* second, double value) const;
  void report() const;
  std::int32_t basisSize(bool atMostRowsLessOne) const;

  // out = A M⁻¹ in (right) or M⁻¹ A in (left). Returns the vector whose
  // multiples update x: M⁻¹ in (made in scratch) or in itself; null when the
  // preconditioner failed.
  const double* preconditionedProduct(bool left, double* in, double* scratch, double* out);
  // r = b - Ax (right) or M⁻¹(b - Ax) (left, through scratch).
  bool firstResidual(bool left, double* r, double* b, double* x, double* scratch);
  KrylovOutcome cgs(bool left, double* x, double* b);
  KrylovOutcome bicgstab(bool left, double* x, double* b);
  KrylovOutcome gmres(double* x, double* b);

  SolverContext m_context;
  double* m_work = nullptr;
  std::int64_t m_workSize = 0;
  std::int64_t m_allocatorClass = 0;
  MatrixFormat* m_matrix = nullptr;
  SolverBase* m_preconditioner = nullptr;
  std::unique_ptr<SolverBase> m_ownedPreconditioner;
  KrylovOutcome m_outcome = KrylovOutcome::Converged;
};

// The preconditioners the library builds by name for its Krylov solver:
// "CPR" and "BILU0" over the block matrix, "ILU0" over the CSR matrix the
// solver is then handed. Any other name ends the run (status 1) listing the
// names.
std::unique_ptr<SolverBase> makeKrylovPreconditioner(const std::string& name, Jacobian& matrix,
                                                     SchurSolverParameters& parameters, SolverContext context);

}  // namespace kova
