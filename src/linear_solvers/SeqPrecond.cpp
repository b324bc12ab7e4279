/*
 * Applies a block preconditioner to the coupled flow and mechanics unknowns by sweeping over a
 * small tree of nodes. The solver code picks the two leaf preconditioners at construction; set-up
 * then gives each node a view of its blocks, and only after that do the nodes know their row
 * counts. During a solve the root copies the right-hand side into one residual per child, lets a
 * child compute a correction, adds it to the output and subtracts its effect from the children's
 * residuals. These residual, correction and work vectors belong to the node and are reused by
 * later solves.
 */
#include "linear_solvers/SeqPrecond.hpp"

#include <string>
#include <utility>

#include "common/Fatal.hpp"
#include "linear_solvers/AMGPre.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/ResFacBILUPre.hpp"
#include "linear_solvers/SAMGPre.hpp"
#include "linear_solvers/SuperLUSolver.hpp"
#include "linear_solvers/TrueIMPESPre.hpp"
#include "platform/Check.hpp"

namespace kova {

namespace {

bool failed(const LinearSolveResult& r) {
  using Status = LinearSolveResult::Status;
  return r.status != Status::Converged && r.status != Status::MaxIterations;
}

// Rows of the block kind at the node matrix's position of that kind.
int rowsOfKind(const BlockMatrixWrapper& global, int kind) {
  // A kind without a diagonal block counts as 0 rows, so the offsets summed from these counts pass
  // over it.
  const MatrixBlock* d = global.getDiagonalBlock(kind);
  return d != nullptr ? d->nRows() : 0;
}

// Flow preconditioner of a code: 0 SuperLU, 1 CPR (AMG), 2 CPR (SAMG), 3 block ILU; and its level.
struct FlowChoice {
  int kind;
  int level;
};
// Geomechanics preconditioner: 0 SuperLU, 1 AMG, 2 SAMG.
struct Choice {
  FlowChoice flow;
  int geomechanics;
};

// Code 109, for example, gives flow {2, 1} and geomechanics 2: CPR with a SAMG pressure stage,
// level 1, and SAMG for the mechanics block.
Choice choiceOf(int code) {
  switch (code) {
    case 101: return {{0, 0}, 0};
    case 102: return {{1, 0}, 0};
    case 103: return {{1, 1}, 0};
    case 104: return {{1, 0}, 1};
    case 105: return {{1, 1}, 1};
    case 106: return {{1, 0}, 2};
    case 107: return {{1, 1}, 2};
    case 108: return {{2, 0}, 2};
    case 109: return {{2, 1}, 2};
    case 110: return {{3, 0}, 0};
    case 111: return {{3, 1}, 0};
    case 112: return {{3, 0}, 1};
    case 113: return {{3, 1}, 1};
    case 114: return {{3, 0}, 2};
    case 115: return {{3, 1}, 2};
    default:
      fatal("Linear solver code " + std::to_string(code) +
                " is not one of the flow-geomechanics codes 101 to 115 (GMRES_GEO_...)\n",
            -1);
  }
}

// Called only while building a CPR stage or a GeoSAMGPre, so the other choices accept a null
// pointer.
Statistics& needStatistics(Statistics* statistics, int code) {
  if (statistics == nullptr)
    fatal("Linear solver code " + std::to_string(code) +
              " needs the run statistics for its multigrid stages; the block linear system was built without them\n",
          1);
  return *statistics;
}

}  // namespace

SeqPrecond::SeqPrecond(int solverCode, int nCells, int maxUnknowns, const std::vector<int>& graphStarts,
                       const std::vector<int>& graphEntries, const BlockSolverSettings& settings,
                       Statistics* statistics, bool coupledGeomechanics) {
  // The geomechanics leaf works on the system's geomechanics block; a run
  // without coupled geomechanics has none.
  if (!coupledGeomechanics)
    fatal("Selected linear solver (code " + std::to_string(solverCode) +
              ", GMRES_GEO_...) only valid with coupled geomechanics: this run has no coupled geomechanics "
              "(WITHGEOMECHANICS). Choose a GMRES or direct solver without GEO. KOVA exit...\n",
          -1);
  const Choice choice = choiceOf(solverCode);
  std::unique_ptr<LinearSolver> flow;
  switch (choice.flow.kind) {
    case 0:
      flow = std::make_unique<SuperLUSolver>();
      break;
    case 1:
    case 2: {
      auto cpr = std::make_unique<TrueIMPESPre>(nCells, maxUnknowns, graphStarts, graphEntries, settings,
                                                needStatistics(statistics, solverCode), choice.flow.kind,
                                                choice.flow.level, false);
      // This needs the concrete CPR type, so it comes before the move into flow, which leaves cpr
      // empty.
      if (choice.flow.kind == 1) cpr->firstStage().setBoolOption(true);
      flow = std::move(cpr);
      break;
    }
    default:
      flow = std::make_unique<ResFacBILUPre>(settings, choice.flow.level, true, statistics);
  }
  std::unique_ptr<LinearSolver> geomechanics;
  switch (choice.geomechanics) {
    case 0: geomechanics = std::make_unique<SuperLUSolver>(); break;
    case 1: geomechanics = std::make_unique<GeoAMGPre>(); break;
    default: geomechanics = std::make_unique<GeoSAMGPre>(needStatistics(statistics, solverCode));
  }
  buildTree(std::move(flow), std::move(geomechanics));
}

SeqPrecond::SeqPrecond(std::unique_ptr<LinearSolver> flow, std::unique_ptr<LinearSolver> geomechanics) {
  buildTree(std::move(flow), std::move(geomechanics));
}

void SeqPrecond::buildTree(std::unique_ptr<LinearSolver> flow, std::unique_ptr<LinearSolver> geomechanics) {
  m_root.leaf = false;
  m_root.blockKinds = {RESERVOIR, FACILITIES, GEOMECHANICS};
  m_root.sweepMode = SeqNode::GaussSeidel;
  m_root.sweeps = 1;
  // The order matters twice: apply cuts the node's rows into consecutive pieces in child order,
  // which must agree with the root's blockKinds, and the sweep corrects flow first so that the
  // mechanics residual sees it.
  m_root.children.resize(2);
  m_root.children[0].blockKinds = {RESERVOIR, FACILITIES};
  m_root.children[0].preconditioner = std::move(flow);
  m_root.children[1].blockKinds = {GEOMECHANICS};
  m_root.children[1].preconditioner = std::move(geomechanics);
  m_root.childRhs.resize(2);
  m_root.childCorrection.resize(2);
  m_root.couplingWork.resize(2);
}

int SeqPrecond::setup(MatrixBlock& A, const SetupFlags& flags) {
  KOVA_CHECK(A.getMatType() == WRAPPER_BLOCK);
  auto& global = static_cast<BlockMatrixWrapper&>(A);
  if (global.getDiagonalBlock(GEOMECHANICS) == nullptr)
    fatal("The flow-geomechanics preconditioner (GMRES_GEO_...) was given a system without a geomechanics block. "
          "KOVA exit...\n",
          -1);
  m_matrix = &global;
  return m_root.setup(global, flags);
}

LinearSolveResult SeqPrecond::solve(const MV_Vector_double& in, MV_Vector_double& out) {
  KOVA_CHECK(m_matrix != nullptr);
  if (!out.isReference()) out.newsize(m_root.rows());
  return m_root.apply(*m_matrix, in, out);
}

int SeqNode::setup(BlockMatrixWrapper& global, const SetupFlags& flags) {
  // The view takes the global blocks at every set-up: a system that placed
  // new blocks (a wider mechanics pattern, a new structure) has deleted the
  // ones the view held.
  if (!nodeMatrix) nodeMatrix = std::make_unique<BlockMatrixWrapper>(static_cast<int>(blockKinds.size()), true);
  nodeMatrix->selectBlocks(global, blockKinds);
  if (leaf) return preconditioner->setup(*nodeMatrix, flags);
  for (SeqNode& child : children)
    if (const int result = child.setup(global, flags); result != 0) return result;
  return 0;
}

LinearSolveResult SeqNode::apply(BlockMatrixWrapper& global, const MV_Vector_double& rhs, MV_Vector_double& out) {
  // out is cleared before rhs is read, so the two must not share storage.
  for (int i = 0; i < out.size(); ++i) out[i] = 0.0;
  if (leaf) return preconditioner->solve(rhs, out);
  const std::size_t n = children.size();
  std::vector<int>& offsets = childOffsets;
  offsets.resize(n);
  int offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    offsets[i] = offset;
    const int rows = children[i].rows();
    if (childRhs[i].size() != rows) childRhs[i].newsize(rows);
    if (childCorrection[i].size() != rows) childCorrection[i].newsize(rows);
    for (int r = 0; r < rows; ++r) childRhs[i][r] = rhs[offset + r];
    offset += rows;
  }
  LinearSolveResult result = appliedResult();
  // A child's apply clears its correction vector first, so each sweep yields a fresh increment; a
  // failed one is not added to out.
  const auto applyChild = [&](std::size_t j) {
    const LinearSolveResult r = children[j].apply(global, childRhs[j], childCorrection[j]);
    if (failed(r)) return r;
    for (int k = 0; k < childCorrection[j].size(); ++k) out[offsets[j] + k] += childCorrection[j][k];
    return r;
  };
  // Two scalar children with A = [2 0; 1 4] and rhs (2, 5), solved exactly: the first correction
  // is 1, the residuals become 0 and 4, and the second correction is 1, so out = (1, 1).
  if (sweepMode == GaussSeidel) {
    for (int s = 0; s < sweeps; ++s)
      for (std::size_t j = 0; j < n; ++j) {
        result = applyChild(j);
        if (failed(result)) return result;
        updateRightHandSides(global, j);
      }
  } else if (sweepMode == Jacobi) {
    // All corrections of a sweep come from the same residuals here; in the example above the
    // second would be 5 / 4 = 1.25.
    for (int s = 0; s < sweeps; ++s) {
      for (std::size_t j = 0; j < n; ++j) {
        result = applyChild(j);
        if (failed(result)) return result;
      }
      for (std::size_t j = 0; j < n; ++j) updateRightHandSides(global, j);
    }
  }
  // A leaf that ran out of iterations still had its correction added, and its status is not passed
  // up.
  return appliedResult();
}

// Runs through all block pairs, child j's own diagonal blocks included, so each residual stays
// equal to rhs minus A times out and a further sweep can start from it.
void SeqNode::updateRightHandSides(BlockMatrixWrapper& global, std::size_t j) {
  const SeqNode& source = children[j];
  for (std::size_t i = 0; i < children.size(); ++i) {
    int rowOffset = 0;
    for (int rowKind : children[i].blockKinds) {
      const int rows = rowsOfKind(global, rowKind);
      int colOffset = 0;
      for (int colKind : source.blockKinds) {
        const int cols = rowsOfKind(global, colKind);
        MatrixBlock* block = global.getBlock(rowKind, colKind);
        if (block != nullptr && block->nRows() > 0 && block->nCols() > 0) {
          MV_Vector_double& t = couplingWork[i];
          // t only grows and may be longer than this block needs, so a view of the exact length is
          // used and cleared, since multiplyAdd adds to its target.
          if (t.size() < block->nRows()) t.newsize(block->nRows());
          MV_Vector_double product = viewOf(t, 0, block->nRows());
          for (int r = 0; r < product.size(); ++r) product[r] = 0.0;
          block->multiplyAdd(viewOf(childCorrection[j], colOffset, cols), product);
          for (int r = 0; r < rows && r < product.size(); ++r) childRhs[i][rowOffset + r] -= product[r];
        }
        // The offset moves on even when the block is absent: with 6 reservoir and 2 facility rows,
        // the facility part starts at 6 either way.
        colOffset += cols;
      }
      rowOffset += rows;
    }
  }
}

}  // namespace kova
