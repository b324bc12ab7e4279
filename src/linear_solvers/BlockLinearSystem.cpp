#include "linear_solvers/BlockLinearSystem.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <iomanip>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/VectorDump.hpp"
#include "linear_solvers/BlkGMRESSolverMP.hpp"
#include "linear_solvers/FacBILUPre.hpp"
#include "linear_solvers/GenWellMLSBHandler.hpp"
#include "linear_solvers/StdWellMLSBHandler.hpp"
#include "linear_solvers/SubCOOBlk.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/SuperLUSolver.hpp"
#include "linear_solvers/TransposedBlockJacobiPre.hpp"
#include "linear_solvers/TransposedBlockOperator.hpp"
#include "platform/Check.hpp"

namespace kova {

int BlockLinearSystem::preconditionerKindOf(int code) {
  if (code >= 4 && code <= 11) return code - 3;
  if (code >= 101 && code <= 115) return 9;
  return -1;
}

namespace {
int acceptedKind(int code) {
  const int kind = BlockLinearSystem::preconditionerKindOf(code);
  if (kind < 0) fatal("Incompatible solver for Block Linear System!\n", -1);
  return kind;
}

std::vector<int> asVector(std::span<const int> s) { return std::vector<int>(s.begin(), s.end()); }
}  // namespace

BlockLinearSystem::BlockLinearSystem(int code, int cellCount, int primaryPerCell, int variablesPerCell,
                                     double tolerance, int maxIterations, int restart,
                                     const BlockSolverSettings& settings, Statistics* statistics)
    : LinearSystem(1, cellCount, primaryPerCell, variablesPerCell), m_preconditionerKind(acceptedKind(code)) {
  m_iterativeSolver = std::make_unique<BlkGMRESSolverMP>(code, m_preconditionerKind, tolerance, maxIterations,
                                                         restart, settings, statistics);
  m_workspace.schur.resize(variablesPerCell, primaryPerCell);
  m_workspace.solution = &m_solution;
  m_workspace.primaryWork = &m_primaryWork;
}

BlockLinearSystem::~BlockLinearSystem() = default;

void BlockLinearSystem::buildStructure(const SystemStructure& st) {
  m_blockMatrix.reset();
  m_reservoirBlock = nullptr;
  if (st.cellCount >= 0) m_cellCount = st.cellCount;
  if (st.primaryPerCell >= 0) m_primaryPerCell = st.primaryPerCell;
  if (st.variablesPerCell >= 0) m_variablesPerCell = st.variablesPerCell;
  m_level0 = st.level0;
  m_level1 = st.level1;
  KOVA_CHECK(m_level0 != nullptr);
  m_rowCount = st.reservoirRows + st.facilityRows + st.geomechanicsRows;
  m_solution.assign(static_cast<std::size_t>(m_rowCount), 0.0);
  m_primaryRowCount = m_cellCount * m_primaryPerCell + st.facilityPrimaryRows + st.geomechanicsPrimaryRows;
  m_primaryWork.assign(static_cast<std::size_t>(m_primaryRowCount), 0.0);
  m_workspace.schur.resize(m_variablesPerCell, m_primaryPerCell);

  m_reservoirBlock = new SubRRBlk(m_cellCount, m_primaryPerCell, m_variablesPerCell, st.implicitCounts,
                                  st.implicitFlags, asVector(st.cellGraphStarts), asVector(st.cellGraphEntries), 0, 0,
                                  0, m_level0, m_workspace);
  const bool mechanics = st.geomechanicsRows > 0;
  m_blockMatrix = std::make_unique<BlockMatrixWrapper>(mechanics ? 3 : 2, false);
  m_blockMatrix->setBlock(0, 0, m_reservoirBlock);
  m_blockMatrix->setBlock(1, 1, new SysFFJwrapper());
  m_blockMatrix->setBlock(0, 1, new SysRFJwrapper(*m_reservoirBlock));
  m_blockMatrix->setBlock(1, 0, new SysFRJwrapper(*m_reservoirBlock));
  m_blockMatrix->setKindAtPosition(0, RESERVOIR);
  m_blockMatrix->setKindAtPosition(1, FACILITIES);
  m_blockRowCounts = {st.reservoirRows, st.facilityRows, 0};
  m_blockRowOffsets = {0, st.reservoirRows, 0};
  if (mechanics) {
    KOVA_CHECK(m_level1 != nullptr);
    const int n = st.mechanicsUnknownsPerItem != 0 ? st.mechanicsItems : 0;
    auto* block = new SubRRBlk(n, st.mechanicsUnknownsPerItem, st.mechanicsUnknownsPerItem, nullptr, nullptr,
                               asVector(st.mechanicsGraphStarts), asVector(st.mechanicsGraphEntries),
                               st.mechanicsFirstItem, static_cast<std::size_t>(m_rowCount - st.geomechanicsRows),
                               static_cast<std::size_t>(m_primaryRowCount - st.geomechanicsPrimaryRows), m_level1,
                               m_workspace);
    const int pairs = static_cast<int>(st.mechanicsCouplingCells.size());
    m_blockMatrix->setBlock(2, 2, block);
    m_blockMatrix->setBlock(0, 2,
                            new SubCOOBlk(pairs, asVector(st.mechanicsCouplingCells),
                                          asVector(st.mechanicsCouplingItems), *m_reservoirBlock, *block));
    m_blockMatrix->setBlock(2, 0,
                            new SubCOOBlk(pairs, asVector(st.mechanicsCouplingItems),
                                          asVector(st.mechanicsCouplingCells), *block, *m_reservoirBlock));
    m_blockMatrix->setKindAtPosition(2, GEOMECHANICS);
    m_blockRowCounts[2] = st.geomechanicsRows;
    m_blockRowOffsets[2] = m_rowCount - st.geomechanicsRows;
  }
  m_structureChanged = RESERVOIR_STRUCTURE | FACILITY_STRUCTURE | GEOMECHANICS_STRUCTURE;
  m_linearized.markStructureChanged();
}

std::unique_ptr<MLSBHandler> BlockLinearSystem::createHandler(const WellBlockLayout& layout) {
  KOVA_CHECK(m_blockMatrix != nullptr);
  switch (layout.kind) {
    case 0:
      return std::make_unique<StdWellMLSBHandler>(layout, *m_blockMatrix, m_workspace, m_level0);
    case 1:
      return std::make_unique<GenWellMLSBHandler>(layout, *m_blockMatrix, m_workspace, m_level0, m_level1);
    default:
      fatal("Wrong facility model for MLSB handler!", -1);
  }
}

void BlockLinearSystem::attachWellRecords(WellRecordFeed feed) {
  static_cast<SysFFJwrapper*>(m_blockMatrix->getDiagonalBlock(FACILITIES))->attachWellRecords(std::move(feed));
}

void BlockLinearSystem::setFillContext(const tanglo::ADVector& residual, int first, int count) {
  KOVA_CHECK(static_cast<int>(residual.size()) >= first + count);
  ADFillContext& fill = m_workspace.fill;
  fill.residual = &residual;
  fill.residualRows = static_cast<std::size_t>(first);
  fill.solutionBase = static_cast<std::size_t>(first);
  fill.rowOffset = 0;
  fill.derivativeCursors.assign(static_cast<std::size_t>(count), 0);
}

bool BlockLinearSystem::attachRowSums(CellRowSums* sums) {
  if (m_reservoirBlock == nullptr) return sums == nullptr;
  if (sums != nullptr && !takesRowSums()) {
    m_reservoirBlock->attachRowSums(nullptr);
    return false;
  }
  return m_reservoirBlock->attachRowSums(sums);
}

int BlockLinearSystem::assemble(int rhsCount, const tanglo::ADVector& residual, const double* extraRhs) {
  KOVA_CHECK(m_blockMatrix != nullptr);
  m_rhsCount = 1;
  if (m_structureChanged != 0) {
    m_blockMatrix->updateSizes();
    m_reducedRhs.newsize(m_blockMatrix->nRows());
    m_reducedSolution.newsize(m_blockMatrix->nRows());
  }
  if (m_keepJacobian) m_linearized.fill(residual);
  setFillContext(residual, 0, m_rowCount);
  return m_blockMatrix->assemble(residual);
}

namespace {
// Copies a block's values aside for the length of a solve and puts them back
// when the solve ends, however it ends: the eliminations change the stored
// values in place.
class KeptValues {
 public:
  KeptValues(MatrixBlock* block, std::vector<double>& store) : m_block(block), m_store(store) {
    if (m_block == nullptr) return;
    m_store.resize(m_block->valueCount());
    m_block->saveValues(m_store.data());
  }
  ~KeptValues() {
    if (m_block != nullptr) m_block->restoreValues(m_store.data());
  }
  KeptValues(const KeptValues&) = delete;
  KeptValues& operator=(const KeptValues&) = delete;

 private:
  MatrixBlock* m_block;
  std::vector<double>& m_store;
};
}  // namespace

int BlockLinearSystem::solve(LinearSolveResult& result) {
  result = appliedResult(LinearSolveResult::Status::SetupFailed);
  const KeptValues kept(m_keepMatrix ? m_blockMatrix.get() : nullptr, m_keptValues);
  const int reduced = m_blockMatrix->reduce();
  if (reduced != 1) return reduced;
  if (m_iterativeSolver->setup(*m_blockMatrix, SetupFlags{m_structureChanged}) != 0) return kSolverFailed;
  m_blockMatrix->gatherRhs(m_reducedRhs.data());
  result = m_iterativeSolver->solve(m_reducedRhs, m_reducedSolution);
  if (!result.ok()) return kSolverFailed;
  m_blockMatrix->scatterSolution(m_reducedSolution.data());
  m_blockMatrix->recoverExplicit();
  m_blockMatrix->recoverSecondary();
  m_structureChanged = 0;
  result.iterations = m_iterativeSolver->iterations();
  return kSuccess;
}

void BlockLinearSystem::setTransposedControls(double tolerance, int maxIterations, int restart) {
  m_transposedTolerance = tolerance;
  m_transposedMaxIterations = maxIterations;
  m_transposedRestart = restart;
}

LinearSolveResult BlockLinearSystem::solveTransposed(int k, const double* c, double* y) {
  using Status = LinearSolveResult::Status;
  if (!m_keepMatrix || m_blockMatrix == nullptr || k < 1) return appliedResult(Status::SetupFailed);
  if (m_transposedMaxIterations <= 0) {
    const int limit = m_iterativeSolver->getIntOption(MAX_ITERATIONS);
    if (limit > 0)
      setTransposedControls(m_iterativeSolver->getToleranceOption(), limit, m_iterativeSolver->getIntOption(RESTART));
    else
      setTransposedControls(1e-10, 400, 60);
  }
  // The elimination rewrites the stored values and the right-hand sides in
  // the solution and work vectors: all three come back as they were.
  const KeptValues kept(m_blockMatrix.get(), m_keptValues);
  m_forwardSolution = m_solution;
  m_forwardPrimaryWork = m_primaryWork;
  const auto restoreForward = [this](LinearSolveResult result) {
    m_solution = m_forwardSolution;
    m_primaryWork = m_forwardPrimaryWork;
    return result;
  };
  if (m_blockMatrix->reduce() != 1) return restoreForward(appliedResult(Status::SetupFailed));
  if (!m_transposedPreconditioner) m_transposedPreconditioner = std::make_unique<TransposedBlockJacobiPre>();
  if (m_transposedPreconditioner->setup(*m_blockMatrix) != 0) return restoreForward(appliedResult(Status::SetupFailed));
  const int n = m_blockMatrix->nRows();
  if (m_transposedRhs.size() != n) {
    m_transposedRhs.newsize(n);
    m_transposedSolution.newsize(n);
  }
  TransposedBlockOperator transposed(*m_blockMatrix);
  const int restart = std::max(m_transposedRestart, 1);
  LinearSolveResult result;
  for (int v = 0; v < k; ++v) {
    const std::size_t first = static_cast<std::size_t>(v) * static_cast<std::size_t>(n);
    bool finite = true;
    for (int i = 0; i < n; ++i) {
      m_transposedRhs[i] = c[first + static_cast<std::size_t>(i)];
      m_transposedSolution[i] = 0.0;
      finite = finite && std::isfinite(m_transposedRhs[i]);
    }
    int iterations = m_transposedMaxIterations;
    double tol = m_transposedTolerance;
    Status status = Status::NotFinite;
    if (finite) {
      const int code = fgmres(transposed, m_transposedSolution, m_transposedRhs, *m_transposedPreconditioner, restart,
                              iterations, tol, m_transposedWorkspace);
      if (code == 2)
        status = Status::Breakdown;
      else if (!std::isfinite(tol))
        status = Status::NotFinite;
      else
        status = code == 0 && tol <= m_transposedTolerance ? Status::Converged : Status::MaxIterations;
    } else {
      tol = std::numeric_limits<double>::quiet_NaN();
    }
    for (int i = 0; i < n; ++i) y[first + static_cast<std::size_t>(i)] = m_transposedSolution[i];
    result.iterations = std::max(result.iterations, iterations);
    if (!std::isnan(result.residualNorm) && !(tol <= result.residualNorm)) result.residualNorm = tol;  // NaN stays
    if (result.ok() && status != Status::Converged) result.status = status;
  }
  return restoreForward(result);
}

BlockSolverEntry& BlockLinearSystem::entryOf(int blockKind) {
  std::map<int, BlockSolverEntry>& blockSolvers = m_blockSolvers;
  const auto it = blockSolvers.find(blockKind);
  KOVA_CHECK(it != blockSolvers.end());
  return it->second;
}

int BlockLinearSystem::assembleBlock(int blockKind, const tanglo::ADVector& residual) {
  BlockSolverEntry& entry = entryOf(blockKind);
  MatrixBlock* block = m_blockMatrix->getDiagonalBlock(blockKind);
  KOVA_CHECK(block != nullptr);
  if (entry.structureChanged) {
    block->updateSizes();
    entry.rhs.newsize(block->nRows());
    entry.solution.newsize(block->nRows());
  }
  const std::size_t k = static_cast<std::size_t>(blockKind);
  setFillContext(residual, m_blockRowOffsets[k], m_blockRowCounts[k]);
  return block->assemble(residual);
}

int BlockLinearSystem::solveBlock(int blockKind, int& iterations) {
  BlockSolverEntry& entry = entryOf(blockKind);
  MatrixBlock* block = m_blockMatrix->getDiagonalBlock(blockKind);
  KOVA_CHECK(block != nullptr);
  const KeptValues kept(m_keepMatrix ? block : nullptr, m_keptValues);
  const int reduced = block->reduce();
  if (reduced != 1) return reduced;
  const int bit = 1 << blockKind;
  if (block->nRows() > 0) {
    if (entry.solver == nullptr) return kSolverFailed;
    const int remembered = m_structureChanged & bit;
    if (entry.structureChanged) m_structureChanged |= bit;
    if (entry.solver->setup(*block, SetupFlags{m_structureChanged}) != 0) return kSolverFailed;
    m_structureChanged = (m_structureChanged & ~bit) | remembered;
    block->gatherRhs(entry.rhs.data());
    if (!entry.solver->solve(entry.rhs, entry.solution).ok()) return kSolverFailed;
    block->scatterSolution(entry.solution.data());
  }
  block->recoverExplicit();
  block->recoverSecondary();
  m_structureChanged &= ~bit;
  iterations = entry.solver != nullptr ? entry.solver->iterations() : 0;
  return kSuccess;
}

void BlockLinearSystem::setBlockSolver(int blockKind, int solverKind) {
  m_blockSolvers.erase(blockKind);
  BlockSolverEntry& entry = m_blockSolvers[blockKind];
  if (blockKind == RESERVOIR || blockKind == GEOMECHANICS) fatal("Unsupported block solver!", 1);
  if (blockKind != FACILITIES) return;
  switch (solverKind) {
    case 2:
      entry.solver = std::make_unique<SuperLUSolver>();
      return;
    case 4:
    case 7:
      entry.solver = std::make_unique<FacBILUPre>();
      return;
    default:
      fatal("Unsupported block solver!", 1);
  }
}

void BlockLinearSystem::writeMatrix(const std::string& baseName, int format, bool binary) {
  {
    std::ofstream out(baseName + ".jac", binary ? std::ios::out | std::ios::binary : std::ios::out);
    if (!binary) out << std::scientific << std::setprecision(16);
    if (format == 0) {
      Logger::instance().channel(3) << "Matrix output format not supported by selected linear system\n";
    } else if (format == 1 && m_blockMatrix) {
      m_blockMatrix->writeTriplets(out, 0, 0, binary);
    } else if (format == 2 && binary) {
      Logger::instance().channel(3) << "Matrix output mode not supported by selected linear system for this format\n";
    } else if (format == 2 && m_blockMatrix) {
      m_blockMatrix->print(out);
    }
  }
  if (binary)
    saveVectorBinary(baseName + ".rhs", m_rowCount, m_solution.data());
  else
    saveVectorText(baseName + ".rhs", m_rowCount, m_solution.data());
}

}  // namespace kova
