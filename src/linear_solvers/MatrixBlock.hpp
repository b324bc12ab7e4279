#pragma once
// Interface of every block of the block Jacobian: per-cell blocks, wrappers
// and coupling blocks. A block fills itself from the AD residuals, eliminates
// per-item unknowns, multiplies over its implicit unknowns, gathers and
// scatters the reduced right-hand side and solution, converts itself to
// scalar compressed rows and prints itself. The preconditioners navigate the
// tree by the matrix type.
#include <cstddef>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "linear_solvers/CompressedRowMatrix.hpp"
#include "linear_solvers/MVVector.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

// Matrix types (printed by name; the enumerators are the ones the solver
// set-ups assert).
enum MatType : int {
  SUBRRJ = 0,           // SubRRBlk
  SUBCOO = 1,           // SubCOOBlk
  SYSRFJ = 2,           // SysRFJwrapper
  SYSFRJ = 3,           // SysFRJwrapper
  SYSFFJ = 4,           // SysFFJwrapper
  SYSMAT = 5,           // SysMatwrapper (name only)
  SYSMAT_SYSTEM = 6,    // SysMatwrapper_System (name only)
  WRAPPER_GENWELL = 7,  // SysMatwrapper_GenWell
  WRAPPER_BLOCK = 8,    // BlockMatrixWrapper
  CSRBLOCK = 9,         // CSRBlock (name only)
};

// Type name of a matrix type code; "" for an unknown code.
std::string_view matTypeName(int matType);
// "RESERVOIR", "FACILITIES", "GEOMECHANICS"; "" for an unknown kind.
std::string_view blockKindName(int kind);

// Where a block being filled reads the residual: the first residual entry of
// the part, the matching position in the solution vector, a row offset, and
// one gradient cursor per row of the part (cursors only move forward, so the
// column items of a row are visited in ascending variable order).
struct ADFillContext {
  const tanglo::ADVector* residual = nullptr;
  std::size_t residualRows = 0;
  std::size_t solutionBase = 0;
  int rowOffset = 0;
  std::vector<std::size_t> derivativeCursors;
};

// Scratch of the per-item eliminations for v variables and p primary unknowns
// per item: v × (2v − p + 1) doubles split into a v × v matrix, a vector of v,
// a p × (v − p) coupling and a (v − p) × (v − p) matrix; 2v pivot indices.
// Owned by one block system and handed to its blocks.
struct SchurWorkspace {
  int variables = 0;
  int primary = 0;
  std::vector<double> buffer;
  std::vector<int> pivots;

  void resize(int v, int p) {
    variables = v;
    primary = p;
    buffer.assign(static_cast<std::size_t>(v) * static_cast<std::size_t>(2 * v - p + 1), 0.0);
    pivots.assign(static_cast<std::size_t>(2 * v), 0);
  }
  double* scratch() { return buffer.data(); }
  double* vector() { return buffer.data() + variables * variables; }
  double* coupling() { return vector() + variables; }
  double* secondary() { return coupling() + primary * (variables - primary); }
};

// What the blocks of one block system share: the fill context, the
// elimination scratch, and the system's full-size solution vector and packed
// primary work vector (blocks address them by offsets, so the vectors may be
// resized between structures). Each block system owns its own, so the
// destruction of one system never frees buffers another system's blocks use.
struct BlockSystemWorkspace {
  ADFillContext fill;
  SchurWorkspace schur;
  std::vector<double>* solution = nullptr;
  std::vector<double>* primaryWork = nullptr;
};

class MatrixBlock {
 public:
  MatrixBlock(int nRows, int nCols, int matType);
  virtual ~MatrixBlock();
  MatrixBlock(const MatrixBlock&) = delete;
  MatrixBlock& operator=(const MatrixBlock&) = delete;

  // y += A x over the implicit unknowns.
  virtual void multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) = 0;
  // y += Aᵀ x over the implicit unknowns (x has nRows entries, y nCols). The
  // base ends the run with a failed check: a block without it cannot take
  // part in a transposed product.
  virtual void multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y);
  // The stored values (the state assemble leaves and reduce changes), so a
  // caller can keep the assembled matrix across a solve: how many, a copy
  // into to[0 .. valueCount()), and back.
  virtual std::size_t valueCount() const { return 0; }
  virtual void saveValues(double* to) const {}
  virtual void restoreValues(const double* from) {}
  // Fills the values from the residual; 1 on success.
  virtual int assemble(const tanglo::ADVector& residual) { return 1; }
  // Eliminates the explicit unknowns; 1 on success.
  virtual int reduce() { return 1; }
  virtual void recoverExplicit() {}
  virtual void gatherRhs(double* reducedRhs) {}
  virtual void scatterSolution(const double* reducedSolution) {}
  virtual void recoverSecondary() {}
  virtual void updateSizes() {}
  virtual void toCompressedRows(CompressedRowMatrix& out, bool resize) {}
  // Base: a line of 34 '-', then "* <type name>: nRows = <n>, nCols = <m>".
  virtual void print(std::ostream& out) const;
  virtual void writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const {}

  int getMatType() const { return m_matType; }
  int nRows() const { return m_nRows; }
  int nCols() const { return m_nCols; }
  int nonZeroCount() const { return m_nonZeroCount; }

 protected:
  int m_nRows;
  int m_nCols;
  int m_nonZeroCount = 0;
  int m_matType;
  MV_Vector_double m_workVector;
  std::vector<CompressedRowMatrix> m_csrPieces;
};

}  // namespace kova
