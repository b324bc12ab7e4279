#pragma once
// The linear system of one Newton solver: receives the residuals of an
// iteration as AD values, turns their derivatives into a matrix, solves for
// the Newton update and hands it back in solution(). Results are int codes:
// 1 success, 16 a local elimination failed during assembly, 1024 the
// elimination of explicit unknowns failed, 32 a solver set-up or solve failed.
//
// Row layout: the reservoir block (cell c owns the variablesPerCell rows from
// c × variablesPerCell, its primary equations first), then the facilities
// (wells in well order), then the geomechanics block when coupled.
//
// Calling order: buildStructure after the unknowns are laid out (again when
// they change); each iteration assemble(1, residual), and when it returns 1,
// solve(result); the update is read from solution() when solve returns 1.
// solve fills a LinearSolveResult with the outcome (its status is not
// Converged exactly when the code is not 1), the iterations and the final
// relative residual where the solver knows it (NaN otherwise).
//
// For reuse after the solve (the adjoint's transposed solves): linearized()
// holds the Jacobian of the last assembly (its pattern laid out once per
// structure change), and setKeepMatrix keeps the system's own matrix
// unchanged by solve.
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "common/CellRowSums.hpp"
#include "common/StepFailure.hpp"
#include "linear_solvers/LinearizedSystem.hpp"
#include "tanglo/ADScalar.hpp"

namespace tanglo {
class ADLevel;
}

namespace kova {

// Block kinds of assembleBlock, solveBlock and setBlockSolver.
enum BlockKind : int { RESERVOIR = 0, FACILITIES = 1, GEOMECHANICS = 2 };

// Bits of structureChanged (and of a solver's set-up flags).
enum StructureBit : int { RESERVOIR_STRUCTURE = 1, FACILITY_STRUCTURE = 2, GEOMECHANICS_STRUCTURE = 4 };

// Row counts of the equation blocks of a simulation block: the reservoir
// block's size, the total unknowns of the open wells, the geomechanics
// block's size (0 for an absent block). The block system also reads the
// block layout below; the CSR system needs only the three row counts.
struct SystemStructure {
  int reservoirRows = 0;
  int facilityRows = 0;
  int geomechanicsRows = 0;

  // Primary rows of the open wells and of the mechanics block.
  int facilityPrimaryRows = 0;
  int geomechanicsPrimaryRows = 0;
  // Reservoir counts: items, unknowns per item, update stride (-1 keeps the
  // counts the system was built with).
  int cellCount = -1;
  int primaryPerCell = -1;
  int variablesPerCell = -1;
  // Neighbour cells of each cell (compressed rows, each row ascending).
  std::span<const int> cellGraphStarts = {};
  std::span<const int> cellGraphEntries = {};
  // Level records: 0 cells and well items, 1 connections and mechanics items.
  const tanglo::ADLevel* level0 = nullptr;
  const tanglo::ADLevel* level1 = nullptr;
  // Implicit unknowns per cell and P flags per cell of the adaptive implicit
  // method (null: every unknown implicit). Kept by reference.
  const std::vector<int>* implicitCounts = nullptr;
  const std::vector<char>* implicitFlags = nullptr;
  // Mechanics items with unknowns (0: none), their unknowns, their first item
  // in level 1, their graph and the (cell, item) pairs of the coupling.
  int mechanicsItems = 0;
  int mechanicsUnknownsPerItem = 0;
  int mechanicsFirstItem = 0;
  // The mechanics items' level record (null: level1). The block reads each
  // item's first variable from it at every assembly.
  const tanglo::ADLevel* mechanicsLevel = nullptr;
  std::span<const int> mechanicsGraphStarts = {};
  std::span<const int> mechanicsGraphEntries = {};
  std::span<const int> mechanicsCouplingCells = {};
  std::span<const int> mechanicsCouplingItems = {};
  // The mechanics graph and coupling lists are the least ones: every
  // assembly adds the pairs the residual's derivatives need beyond them.
};

class LinearSystem {
 public:
  static constexpr int kSuccess = 1;
  static constexpr int kLocalEliminationFailed = 16;
  static constexpr int kSolverFailed = 32;
  static constexpr int kExplicitEliminationFailed = 1024;

  LinearSystem(int kind, int cellCount, int primaryPerCell, int variablesPerCell);
  virtual ~LinearSystem();
  LinearSystem(const LinearSystem&) = delete;
  LinearSystem& operator=(const LinearSystem&) = delete;

  virtual void buildStructure(const SystemStructure& structure) = 0;
  virtual int assembleBlock(int blockKind, const tanglo::ADVector& residual) { return kSuccess; }
  // extraRhs: rhsCount × rowCount doubles, one right-hand side after the
  // other, or null to use the residual values.
  virtual int assemble(int rhsCount, const tanglo::ADVector& residual, const double* extraRhs) = 0;
  // Whether assemble can take the cells' flux derivative sums beside the AD
  // rows (CellRowSums) instead of merged into them.
  virtual bool takesRowSums() const { return false; }
  // Hands the sums to the next assemble, which adds them to the blocks it
  // reads from the rows and zeroes them; null withdraws them. False when
  // this system cannot take these sums (their pattern does not fit): the
  // caller then merges them into the rows.
  virtual bool attachRowSums(CellRowSums* sums) { return sums == nullptr; }
  virtual int solveBlock(int blockKind, int& iterations) { return kSuccess; }
  virtual int solve(LinearSolveResult& result) = 0;
  virtual void setBlockSolver(int blockKind, int solverKind) {}
  // format 0: compressed-row arrays, 1: triplets; binary or text.
  virtual void writeMatrix(const std::string& baseName, int format, bool binary) = 0;

  int systemKind() const { return m_systemKind; }
  int cellCount() const { return m_cellCount; }
  int primaryPerCell() const { return m_primaryPerCell; }
  int variablesPerCell() const { return m_variablesPerCell; }
  int rhsCount() const { return m_rhsCount; }
  int rowCount() const { return m_rowCount; }
  int primaryRowCount() const { return m_primaryRowCount; }
  // rowCount × rhsCount: the residual values after assemble, the update after solve.
  std::vector<double>& solution() { return m_solution; }
  const std::vector<double>& solution() const { return m_solution; }
  int structureChanged() const { return m_structureChanged; }
  void setStructureChanged(int bits) { m_structureChanged = bits; }
  void markStructureChanged(int bits) { m_structureChanged |= bits; }
  // Keep the assembled matrix through solve: a system whose solve reduces
  // its matrix in place (the block system) then works on a copy of the
  // values, so products and further solves see the matrix of the assembly.
  // The CSR system's direct solvers never change their matrix.
  void setKeepMatrix(bool keep) { m_keepMatrix = keep; }
  bool keepsMatrix() const { return m_keepMatrix; }
  // The Jacobian of the last assembly over all rows, kept for products and
  // transposed solves (the adjoint's), with the parameter seeds beside it.
  // The CSR system fills it at every assembly (its solver's matrix comes from
  // it); the block system when asked by setKeepJacobian.
  void setKeepJacobian(bool keep) { m_keepJacobian = keep; }
  bool keepsJacobian() const { return m_keepJacobian; }
  const LinearizedSystem& linearized() const { return m_linearized; }
  LinearizedSystem& linearized() { return m_linearized; }

 protected:
  int m_systemKind;
  int m_cellCount;
  int m_primaryPerCell;
  int m_variablesPerCell;
  int m_rhsCount = 0;
  int m_rowCount = 0;
  int m_primaryRowCount = 0;
  std::vector<double> m_solution;
  int m_structureChanged = RESERVOIR_STRUCTURE | FACILITY_STRUCTURE | GEOMECHANICS_STRUCTURE;
  bool m_keepMatrix = false;
  bool m_keepJacobian = false;
  LinearizedSystem m_linearized;
};

}  // namespace kova
