#pragma once
// The linear system of the iterative codes (4..11, 101..115): the Jacobian
// as a block tree (per-cell blocks of the reservoir, the wells' blocks, the
// mechanics items when coupled), filled straight from the AD residuals. Each
// iteration eliminates the local secondary unknowns (assembly) and the
// explicit unknowns (before the solve), solves the reduced system with block
// GMRES and recovers the full Newton update into solution().
//
// The facility block can be assembled and solved alone with its own solver
// (assembleBlock / solveBlock), which the Newton solver's facility sub-solver
// uses between reservoir iterations.
//
// Wells add their blocks after buildStructure through createHandler (the
// block system is the wells' handler factory), then attachWellRecords.
//
// Every block system owns the workspace its blocks share (fill context,
// elimination scratch), so systems of several simulation blocks live side by
// side and destroying one never frees buffers another still uses.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/Fgmres.hpp"
#include "linear_solvers/LinearSolver.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/MVVector.hpp"
#include "wells/MLSBHandler.hpp"

namespace kova {

class Statistics;
class SubRRBlk;

struct BlockSolverEntry {
  MV_Vector_double rhs;
  MV_Vector_double solution;
  std::unique_ptr<LinearSolver> solver;
  bool structureChanged = true;
};

class BlockLinearSystem : public LinearSystem, public MLSBHandlerFactory {
 public:
  // Codes outside 4..11 and 101..115 end the run ("Incompatible solver for
  // Block Linear System!", status -1).
  BlockLinearSystem(int code, int cellCount, int primaryPerCell, int variablesPerCell, double tolerance,
                    int maxIterations, int restart, const BlockSolverSettings& settings,
                    Statistics* statistics = nullptr);
  ~BlockLinearSystem() override;

  // Preconditioner kind of a code (the table of the block GMRES solver); -1
  // for a code this system does not accept.
  static int preconditionerKindOf(int code);

  void buildStructure(const SystemStructure& structure) override;
  // One right-hand side (the residual values); rhsCount and extraRhs unused.
  // 1, or 16 when a local elimination failed.
  int assemble(int rhsCount, const tanglo::ADVector& residual, const double* extraRhs) override;
  // The reservoir block takes the sums unless the Jacobian is kept whole.
  bool takesRowSums() const override { return m_reservoirBlock != nullptr && !keepsJacobian(); }
  bool attachRowSums(CellRowSums* sums) override;
  // 1, 1024 when an explicit elimination failed (SetupFailed), 32 when the
  // solver's set-up (SetupFailed) or solve (its reason) failed.
  int solve(LinearSolveResult& result) override;
  // Aᵀ y = c on the kept matrix (setKeepMatrix) of the last assembly: A is
  // the system the forward solve hands its solver, the block matrix with
  // the local secondary and the explicit unknowns eliminated, of
  // reducedRowCount() rows. c and y hold k vectors of reducedRowCount()
  // entries one after the other (y may be c). Restarted GMRES on the
  // transposed block product with the transposed block-Jacobi
  // preconditioner, each vector from y = 0; the forward solve's state (the
  // stored values, the solution, the structure flags, the solver and its
  // preconditioner) is left as it was. The result is the first failure, or
  // Converged, with the most iterations and the largest final relative
  // residual of the k solves; SetupFailed when the matrix is not kept, k < 1,
  // the elimination fails or a diagonal block is singular.
  LinearSolveResult solveTransposed(int k, const double* c, double* y);
  int reducedRowCount() const { return m_blockMatrix ? m_blockMatrix->nRows() : 0; }
  // Tolerance on the relative residual, iteration limit and restart length
  // of the transposed solves; until set, those of the system's solver (or
  // 1e-10, 400 and 60 when it has none).
  void setTransposedControls(double tolerance, int maxIterations, int restart);
  int assembleBlock(int blockKind, const tanglo::ADVector& residual) override;
  int solveBlock(int blockKind, int& iterations) override;
  void setBlockSolver(int blockKind, int solverKind) override;
  // format 1: triplets of every block; 2 (text): the printed tree; 0: not supported.
  void writeMatrix(const std::string& baseName, int format, bool binary) override;

  std::unique_ptr<MLSBHandler> createHandler(const WellBlockLayout& layout) override;
  void attachWellRecords(WellRecordFeed feed) override;

  BlockMatrixWrapper* blockMatrix() const { return m_blockMatrix.get(); }
  SubRRBlk* reservoirBlock() const { return m_reservoirBlock; }
  LinearSolver& iterativeSolver() { return *m_iterativeSolver; }
  // Puts another solver in place of block GMRES for the reduced system.
  void replaceIterativeSolver(std::unique_ptr<LinearSolver> solver) { m_iterativeSolver = std::move(solver); }
  const std::map<int, BlockSolverEntry>& blockSolvers() const { return m_blockSolvers; }
  int blockRowCount(int kind) const { return m_blockRowCounts[static_cast<std::size_t>(kind)]; }
  int blockRowOffset(int kind) const { return m_blockRowOffsets[static_cast<std::size_t>(kind)]; }
  int preconditionerKind() const { return m_preconditionerKind; }
  std::vector<double>& primaryWork() { return m_primaryWork; }
  BlockSystemWorkspace& workspace() { return m_workspace; }

 private:
  // Fill context over rows [first, first + count) of the residual.
  void setFillContext(const tanglo::ADVector& residual, int first, int count);
  // The mechanics blocks (diagonal and both couplings) over the current
  // mechanics graph and coupling lists; replaces the previous ones.
  void placeMechanicsBlocks();
  // Calls visit(0, cell, item) for every derivative of a cell row in a
  // mechanics unknown and of a mechanics row in a cell unknown, and
  // visit(1, item, other) for every derivative of a mechanics row in another
  // item's unknown (non-zero derivatives only); stops at the first false.
  template <class Visit>
  bool visitMechanicsPairs(const tanglo::ADVector& residual, Visit&& visit);
  // Whether the mechanics blocks hold every derivative of the rows.
  bool mechanicsPatternHolds(const tanglo::ADVector& residual);
  // Adds the pairs the rows need to the graph and lists and places the
  // blocks again (geomechanics structure changed).
  void widenMechanicsPattern(const tanglo::ADVector& residual);
  BlockSolverEntry& entryOf(int blockKind);

  int m_preconditionerKind;
  std::vector<double> m_primaryWork;
  std::unique_ptr<LinearSolver> m_iterativeSolver;
  std::unique_ptr<BlockMatrixWrapper> m_blockMatrix;
  SubRRBlk* m_reservoirBlock = nullptr;  // owned by the block matrix
  MV_Vector_double m_reducedRhs;
  MV_Vector_double m_reducedSolution;
  std::vector<int> m_blockRowCounts = std::vector<int>(3, 0);
  std::vector<int> m_blockRowOffsets = std::vector<int>(3, 0);
  std::map<int, BlockSolverEntry> m_blockSolvers;
  BlockSystemWorkspace m_workspace;
  // The assembled values while a solve that keeps the matrix runs.
  std::vector<double> m_keptValues;
  // The transposed solves' preconditioner, vectors, Krylov workspace and
  // controls (a non-positive limit: not set), and the forward state they
  // put back.
  std::unique_ptr<LinearSolver> m_transposedPreconditioner;
  MV_Vector_double m_transposedRhs;
  MV_Vector_double m_transposedSolution;
  FgmresWorkspace m_transposedWorkspace;
  double m_transposedTolerance = 0.0;
  int m_transposedMaxIterations = 0;
  int m_transposedRestart = 0;
  std::vector<double> m_forwardSolution;
  std::vector<double> m_forwardPrimaryWork;
  const tanglo::ADLevel* m_level0 = nullptr;
  const tanglo::ADLevel* m_level1 = nullptr;
  // The mechanics items of a coupled system: their level record, counts,
  // their graph (each item's other items, ascending) and the coupling pairs
  // by cell (each cell's items, ascending); both cover every non-zero
  // derivative the rows have had.
  struct MechanicsLayout {
    int items = 0;
    int unknowns = 0;
    int firstItem = 0;
    const tanglo::ADLevel* level = nullptr;
    std::vector<int> graphStarts, graphEntries;
    std::vector<int> cellStarts, cellItems;
    bool wellRowsWarned = false;
  };
  MechanicsLayout m_mechanics;
  std::vector<std::uint64_t> m_graphKeys, m_couplingKeys;  // scratch of the widening
};

}  // namespace kova
