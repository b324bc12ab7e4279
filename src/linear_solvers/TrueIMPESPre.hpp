#pragma once
// Constrained-pressure-residual (CPR) preconditioner of the flow system
// (reservoir block plus facility block). First stage: a scalar pressure
// system, one unknown per cell (and one per well unless the wells are
// condensed), built by true-IMPES decoupling: the secondary columns of each
// cell's diagonal block are replaced by their column sums over the cell's
// block column (the flux terms cancel, the accumulation terms stay), and the
// weights that remove the secondary unknowns from the cell's first equation
// are taken from that modified block. It is solved by AMG, SAMG or nested
// factorization (NFPre, on the grid's lines and colours). Second
// stage: the reservoir-facility block ILU (ResFacBILUPre) applied to the
// residual the first stage leaves.
//
//   TrueIMPESPre cpr(nCells, P, graphStarts, graphEntries, settings, stats, 1, 0, false);
//   cpr.setup(A, {7});   // A: the BlockMatrixWrapper; all bits at the first set-up
//   cpr.solve(r, x);     // x = M⁻¹ r
//
// The pressure pattern and the well arrays are rebuilt when flag bit 2 is set
// (or when the wells' perforations no longer match the pattern), the per-cell
// layout with bit 1; values are recomputed at every set-up, in place. The AMG
// first stage keeps its hierarchy across set-ups when the settings ask for it
// (BlockSolverSettings::keepAmgHierarchy, AMGPre); a set-up with either
// structure bit builds a new one.
#include <functional>
#include <memory>
#include <vector>

#include "common/Timer.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/LinearSolver.hpp"
#include "wells/WellJacobianRecord.hpp"

namespace kova {

class BlockMatrixWrapper;
class Statistics;
class SubRRBlk;

class TrueIMPESPre : public LinearSolver {
 public:
  // graphStarts/graphEntries: the reservoir block's cell connectivity (kept
  // by reference; the columns of each row ascending). firstStageKind 1 AMG,
  // 2 SAMG, 3 nested factorization laid out on settings.grid (any other
  // value ends the run); secondStageLevel 0 or 1 (block ILU level).
  TrueIMPESPre(int nCells, int maxUnknowns, const std::vector<int>& graphStarts,
               const std::vector<int>& graphEntries, const BlockSolverSettings& settings, Statistics& statistics,
               int firstStageKind, int secondStageLevel, bool condenseWells);
  ~TrueIMPESPre() override;

  // 0, -1 (a cell's secondary sub-block is singular) or -2 (second stage).
  int setup(MatrixBlock& A, const SetupFlags& flags) override;
  int setup(MatrixBlock& A) override { return 0; }
  // x = first-stage pressure prolonged, plus the second stage's correction
  // of the residual; the second stage's result.
  LinearSolveResult solve(const MV_Vector_double& rhs, MV_Vector_double& x) override;
  // Passed on to the first stage (the AMG stage decides from it whether it
  // keeps its hierarchy).
  void outerSolveDone(const LinearSolveResult& result) override;

  // Where the wells' Jacobian records come from: by default the records
  // attached to the facility block, refilled at every set-up.
  using WellRecordList = std::vector<const WellJacobianRecord*>;
  using WellRecordSource = std::function<const WellRecordList&()>;
  void setWellRecordSource(WellRecordSource source) { m_recordSource = std::move(source); }
  // Replaces a stage (tests: an exact first stage, a known second stage).
  void setFirstStage(std::unique_ptr<LinearSolver> stage) { m_firstStage = std::move(stage); }
  void setSecondStage(std::unique_ptr<LinearSolver> stage) { m_secondStage = std::move(stage); }

  LinearSolver& firstStage() { return *m_firstStage; }
  const CompressedRowMatrix& pressureMatrix() const { return m_pressureMatrix; }
  const MV_Vector_double& pressureRhs() const { return m_pressureRhs; }
  const MV_Vector_double& correction() const { return m_correction; }
  // Weight k of cell i (k < unknowns of i − 1).
  double weight(int cell, int k) const {
    return m_weights[static_cast<std::size_t>(cell) * static_cast<std::size_t>(m_maxUnknowns) +
                     static_cast<std::size_t>(k)];
  }
  double wellScale(int well) const { return m_wellScale[static_cast<std::size_t>(well)]; }
  int numWells() const { return static_cast<int>(m_wellTerms.size()); }

 private:
  // One well's terms of the pressure system, taken from its record.
  struct WellTerms {
    int rows = 0;
    int firstRow = 0;  // from the start of the facility part
    std::vector<int> cells;
    std::vector<int> flags;
    std::vector<double> weights;
    std::vector<double> g;  // pressure coupling per perforation (after the cell weights; condensed: / dᵂ)
    std::vector<double> h;  // h[0] per perforation
    double dW = 0.0;        // condensed: 1 / dᵂ
    bool valid = true;
  };

  const WellRecordList& gatherRecords();
  bool patternMatches(const WellRecordList& records) const;
  void buildPattern(const WellRecordList& records);
  int setupFirstStage(const WellRecordList& records);
  // Steps 1 to 3 of setupFirstStage (modified diagonal blocks, weights, the
  // cells' pressure rows) with the unknowns per cell given by Counts: the
  // implicit counts, or one compile-time count. False after a breakdown.
  template <class Counts>
  bool buildCellRows(const Counts& counts);
  int cellOffset(int cell) const;
  // Copies the first column of every reservoir block into m_pressureColumns.
  void copyPressureColumns();
  // y += A x over the whole matrix for an x that is zero outside the cells'
  // pressure unknowns (and the facility unknowns): the reservoir block
  // multiplies by its pressure columns only, with the same sums in the same
  // order as the full product (the terms it leaves out are exact zeros).
  void multiplyAddProlonged(const MV_Vector_double& x, MV_Vector_double& y);
  template <class Counts>
  void addReservoirPressureProduct(const Counts& counts, const double* x, double* y);
  // Position of column c in pattern row i (searching from the diagonal); -1 when absent.
  int entryOf(int row, int column) const;

  int m_nCells;
  int m_nConnections;
  int m_maxUnknowns;
  int m_firstStageKind;
  int m_secondStageLevel;
  bool m_condenseWells;
  const std::vector<int>& m_graphStarts;
  const std::vector<int>& m_graphEntries;
  std::vector<std::pair<int, int>> m_connectionPairs;  // (row cell, connection index)

  BlockMatrixWrapper* m_matrix = nullptr;
  SubRRBlk* m_reservoir = nullptr;
  const WellRecordFeed* m_wellRecords = nullptr;  // the facility block's
  WellRecordSource m_recordSource;
  std::vector<double> m_modifiedBlocks;  // P² per cell, leading dimension P
  std::vector<double> m_weights;         // P per cell (the first n − 1 used)
  // First column of each reservoir block, P apart (the block's rows used):
  // cell i's diagonal block at i, connection k's block at nCells + k. The
  // second stage's residual reads these instead of the whole blocks.
  std::vector<double> m_pressureColumns;
  std::vector<double> m_rowSums;  // one block row's sums (cells of varying unknowns)

  CompressedRowMatrix m_pressureMatrix;
  std::vector<std::vector<int>> m_patternCells;  // the perforated cells the pattern was built for
  MV_Vector_double m_pressureRhs;
  MV_Vector_double m_pressureSolution;
  MV_Vector_double m_residual;
  MV_Vector_double m_correction;
  std::vector<WellTerms> m_wellTerms;
  std::vector<double> m_wellScale;
  std::vector<double> m_wellCombination;  // per well, in the last apply

  std::unique_ptr<LinearSolver> m_firstStage;
  std::unique_ptr<LinearSolver> m_secondStage;
  std::vector<double> m_workBlock;
  std::vector<int> m_pivots;
};

// The CPR of a block GMRES preconditioner kind, built on the reservoir
// diagonal block of the top-level matrix A (its cells, unknowns per cell and
// connectivity): 2 AMG / ILU(0), 3 SAMG / ILU(0), 5 AMG / ILU(1), 6 SAMG /
// ILU(1), all with wells as rows; 7 nested factorization / ILU(0) and 8
// first stage 4, both with condensed wells (8 ends the run as an illegal
// first stage).
std::unique_ptr<LinearSolver> createCprPreconditioner(int preconditionerKind, MatrixBlock& A,
                                                      const BlockSolverSettings& settings, Statistics& statistics);

}  // namespace kova
