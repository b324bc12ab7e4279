#pragma once
// Two-stage CPR preconditioner of the adjoint library over its block
// Jacobian: a cell-by-cell pressure matrix (one unknown per cell, unknown 0
// of each block; the secondary unknowns eliminated with weights that make the
// column-summed secondary coefficients of each cell vanish) solved by a
// first stage (AMG, SAMG or PARDISO), then a block ILU(0) of the whole matrix
// on the remaining residual. In the Jacobian's mode 1 it applies exactly the
// transpose of what it applies in mode 0 (when the first stage does too).
//
//   CPR cpr(context, jacobian, parameters);   // first stage from librarysolver
//   cpr.initialize(jacobian, rhsCount);       // structures, modes
//   if (!cpr.factorize()) ...                 // pressure matrix, both stages
//   if (!cpr.solve(x, b)) ...
//
// A pair of cells coupled more than once has one pressure entry: the sum of
// what its connections give.
#include <cstdint>
#include <memory>
#include <string>

#include "adjoint_solvers/BILU0.hpp"
#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/SolverBase.hpp"
#include "adjoint_solvers/SolverContext.hpp"

namespace kova {

class Jacobian;
class SchurSolverParameters;

// The first stage a librarysolver text names: the text after its first "+"
// (the whole text without one) is "CPR_AMG", "CPR_SAMG" or "CPR_PARDISO";
// any other ends the run (status 1).
std::unique_ptr<SolverBase> makeCprFirstStage(const std::string& librarySolver, SolverContext context,
                                              SchurSolverParameters& parameters);

class CPR : public SolverBase {
 public:
  // The first stage from the parameters' librarysolver.
  CPR(SolverContext context, Jacobian& jacobian, SchurSolverParameters& parameters);
  // With the given first stage (any solver of a CSR matrix that follows the
  // matrix's mode).
  CPR(SolverContext context, Jacobian& jacobian, SchurSolverParameters& parameters,
      std::unique_ptr<SolverBase> firstStage);
  ~CPR() override;
  CPR(const CPR&) = delete;
  CPR& operator=(const CPR&) = delete;

  void initialize(Jacobian& matrix, int rhsCount) override;
  void setParameters(SchurSolverParameters& parameters) override { this->parameters = &parameters; }
  // The pressure matrix and the first stage, then the second stage; false
  // when a cell's secondary block is singular or either stage fails.
  bool factorize() override;
  // False when either stage fails, before a successful factorization and in
  // a mode other than 0 and 1.
  bool solve(double* x, double* b) override;
  double memory() override;
  void printMemory() override;
  void clear() override;

  SchurSolverParameters* parameters = nullptr;
  // C × C over the cells, one entry per coupled pair.
  CSRMatrixFormat pressureMatrix;
  std::unique_ptr<SolverBase> firstStage;
  Jacobian* jacobian = nullptr;
  std::unique_ptr<BILU0> secondStage;
  double* work = nullptr;           // P (the weights of one cell)
  double* reducedBlocks = nullptr;  // C·P·P: per cell its diagonal block, secondary columns summed, weights in row 0
  double* residualWork = nullptr;
  double* pressureRhs = nullptr;
  double* rhsCopy = nullptr;
  double* pressureSolution = nullptr;
  double* firstCorrection = nullptr;
  double* secondCorrection = nullptr;
  // Position in pressureMatrix of each cell's diagonal, then of each upper,
  // then of each lower connection.
  std::int32_t* entryPosition = nullptr;
  std::int32_t* pivots = nullptr;  // 2·P
  std::int64_t allocatorClass = 0;
  int initializationTimer = 0;
  int factorizationTimer = 0;
  int solutionTimer = 0;

 private:
  void allocate_(std::unique_ptr<SolverBase> stage);
  // The pressure matrix's structure (values 0) and mode, and entryPosition.
  void layPressureStructure_();
  bool factorizeFirstStage_();
  // Weight w_a(s) of secondary unknown s (1 ≤ s < P) of cell a.
  double weight(std::int32_t a, std::int32_t s) const;
  bool solveNormal(double* x);
  bool solveTransposed(double* x);
  // Logs which stage failed; false.
  bool failed(const char* stage) const;

  SolverContext m_context;
  bool m_factored = false;
};

}  // namespace kova
