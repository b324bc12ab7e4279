#pragma once
// What the adjoint library's algebraic-multigrid first stages (Samg, AMG)
// share: a one-based copy of the CSR pressure matrix in which each row
// starts with its diagonal and has a positive diagonal, made by factorize,
// and the solve around the library call that keeps the copy's row signs out
// of sight of the caller.
//
//   Samg amg(context);
//   amg.setMatrix(pressure, 1);   // copies sized from the matrix
//   amg.factorize();              // copy rebuilt (a mode-1 matrix is first
//                                 // transposed in place, once)
//   amg.solve(x, b);              // x ≈ A⁻¹ b, one multigrid solve
//
// Rows whose diagonal is negative are negated in the copy and, at every
// solve, in the right-hand side, so the solution keeps its sign. Every row of
// the matrix must store its diagonal; a row without one ends the run. The
// copies are allocated through the Allocator class named after the solver;
// the library's hierarchy, which is keyed by a copy's address, is released
// before a copy is freed. A library error is written to the log and makes
// solve return false.
#include <cstdint>
#include <string>
#include <vector>

#include "adjoint_solvers/SolverBase.hpp"
#include "adjoint_solvers/SolverContext.hpp"

namespace kova {

class MultigridSolver : public SolverBase {
 public:
  // Hands its allocation class back (the derived destructors clear first).
  ~MultigridSolver() override { m_context.allocator.retireClass(allocatorClass); }
  MultigridSolver(const MultigridSolver&) = delete;
  MultigridSolver& operator=(const MultigridSolver&) = delete;

  // Keeps the matrix and allocates the copies (the count is not used).
  void setMatrix(CSRMatrixFormat& matrix, int rhsCount) override;
  // Rebuilds the copy from the matrix (false before setMatrix).
  bool factorize() override;
  // One solve with the copy: x := the library's solution of b.
  bool solve(double* x, double* b) override;
  // Bytes of the copies.
  double memory() override;
  void printMemory() override;
  // Releases the library's hierarchy and the copies.
  void clear() override;

  std::vector<std::int32_t> negatedRows;
  std::int64_t allocatorClass = 0;
  int setupTimer = 0;
  int solveTimer = 0;
  CSRMatrixFormat* matrix = nullptr;
  double* values = nullptr;
  double* solution = nullptr;
  double* rightHand = nullptr;
  int* rowStart = nullptr;  // one-based after factorize
  int* columns = nullptr;   // one-based after factorize

 protected:
  // name: "Samg" or "AMG", for the allocator class, the timers and the messages.
  MultigridSolver(SolverContext context, std::string name);

  AllocationClass& arrays() { return m_context.allocator.classWithID_(allocatorClass); }
  std::int32_t verbosity() const { return m_context.verbosity(); }
  // Sizes and allocates the copies for the matrix.
  virtual void allocateCopies(const CSRMatrixFormat& matrix) = 0;
  // Frees the library's hierarchy kept for the copies (before they move).
  virtual void releaseHierarchy() = 0;
  // True when the next solve builds the library's hierarchy.
  virtual bool setupPending() const = 0;
  // Calls the library on rightHand and solution and moves the phase switch
  // on; the library's error code.
  virtual int callLibrary() = 0;
  // The library's error code (and what else the solver reports after a
  // solve) to the log.
  virtual void report(int code) = 0;

  SolverContext m_context;
  std::string m_name;
  bool m_factorized = false;
  std::int32_t m_rows = 0;     // of the copies
  std::int32_t m_entries = 0;  // of the copies
};

}  // namespace kova
