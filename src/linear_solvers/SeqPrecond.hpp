#pragma once
// Preconditioner of the coupled flow-geomechanics system (solver codes 101 to
// 115, "GMRES_GEO_<flow>_<geomechanics>", preconditioner kind 9 of the block
// GMRES solver). The unknowns are split by block kind into a tree of nodes:
// the root (RESERVOIR, FACILITIES, GEOMECHANICS) has two leaves, the flow
// leaf (RESERVOIR, FACILITIES) and the geomechanics leaf (GEOMECHANICS), each
// with its own preconditioner, which the root applies in a block
// Gauss-Seidel sweep: the flow correction, then the geomechanics correction
// of the geomechanics residual less the coupling to the flow correction.
// With exact leaf solves one sweep is the block lower-triangular solve.
//
// Leaf preconditioners by code: flow SuperLU (SLU), CPR with an AMG (CPR0,
// CPR1; option 10101 set on its AMG stage) or SAMG (CPRS0, CPRS1) pressure
// stage and block ILU(0)/ILU(1), or the reservoir-facility block ILU (BILU0,
// BILU1); geomechanics SuperLU, AMG or SAMG.
//
// A system without coupled geomechanics has no block for the geomechanics
// leaf: the construction ends the run with a message (status -1).
#include <memory>
#include <vector>

#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/LinearSolver.hpp"

namespace kova {

class Statistics;

// One node of the split: a leaf applies its preconditioner to its part of
// the system; an inner node sweeps over its children.
struct SeqNode {
  enum Sweep : int { GaussSeidel = 0, Jacobi = 1 };

  bool leaf = true;
  std::unique_ptr<BlockMatrixWrapper> nodeMatrix;  // reference view, taken again at every set-up
  std::vector<int> blockKinds;                     // in the order of the node's unknowns
  std::vector<SeqNode> children;
  std::vector<MV_Vector_double> childRhs;
  std::vector<MV_Vector_double> childCorrection;
  std::vector<MV_Vector_double> couplingWork;  // per child, the product of one coupling block
  std::vector<int> childOffsets;               // first row of each child in the node's rows
  int sweepMode = GaussSeidel;                 // any other value: the apply leaves out at zero
  int sweeps = 1;
  std::unique_ptr<LinearSolver> preconditioner;  // leaves only

  // 0, or the first non-zero set-up result of a leaf.
  int setup(BlockMatrixWrapper& global, const SetupFlags& flags);
  // out = the node's approximation of its block inverse applied to rhs.
  // The first leaf application that failed (anything but converged or an
  // approximate application that ran out of iterations) ends it, with that
  // result.
  LinearSolveResult apply(BlockMatrixWrapper& global, const MV_Vector_double& rhs, MV_Vector_double& out);
  int rows() const { return nodeMatrix ? nodeMatrix->nRows() : 0; }

 private:
  // childRhs[i] -= A(kinds of child i, kinds of child j) childCorrection[j]
  // for every child i.
  void updateRightHandSides(BlockMatrixWrapper& global, std::size_t j);
};

class SeqPrecond : public LinearSolver {
 public:
  // The tree for the code (101..115); the leaves' preconditioners are built
  // here. nCells, maxUnknowns and the cell graph (kept by reference) serve
  // the CPR flow stage; statistics are needed by the CPR and SAMG stages.
  // Without coupled geomechanics the run ends (status -1).
  SeqPrecond(int solverCode, int nCells, int maxUnknowns, const std::vector<int>& graphStarts,
             const std::vector<int>& graphEntries, const BlockSolverSettings& settings, Statistics* statistics,
             bool coupledGeomechanics);
  // The same tree over given leaf preconditioners (flow, geomechanics).
  SeqPrecond(std::unique_ptr<LinearSolver> flow, std::unique_ptr<LinearSolver> geomechanics);

  // A must be the top-level block matrix.
  int setup(MatrixBlock& A, const SetupFlags& flags) override;
  int setup(MatrixBlock& A) override { return setup(A, defaultSetupFlags()); }
  // out = M⁻¹ in; an out that is not a reference view is sized to the rows.
  LinearSolveResult solve(const MV_Vector_double& in, MV_Vector_double& out) override;

  SeqNode& root() { return m_root; }

 private:
  void buildTree(std::unique_ptr<LinearSolver> flow, std::unique_ptr<LinearSolver> geomechanics);

  SeqNode m_root;
  BlockMatrixWrapper* m_matrix = nullptr;
};

}  // namespace kova
