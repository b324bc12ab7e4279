#pragma once
// What the block solvers take from the run's input, gathered by whoever
// creates the linear system: the solvers keep their own copy.
#include <string>

namespace kova {

class GridData;

struct BlockSolverSettings {
  // The solver partition file of the reservoir block's block Jacobi ILU
  // (empty: none set; the cells are then partitioned by graph).
  std::string partitionFile;
  // The CPR's AMG pressure stage keeps its hierarchy across set-ups while the
  // pressure matrix keeps its pattern and the outer iterations do not
  // degrade (AMGPre); off: a new hierarchy at every set-up.
  bool keepAmgHierarchy = true;
  // The simulation's grid (not owned; read when a solver is built): the box
  // nx × ny × nz and the structured-to-active cell map that lay out the
  // nested-factorization pressure stage. Null: no grid (the stage then lines
  // the cells up in cell order).
  const GridData* grid = nullptr;
  // The reservoir block's ILU(0) solves with a single-precision copy of its
  // factors (BlockILU0::setSinglePrecisionFactors): the CPR's second stage
  // turns it on, for half the memory traffic of its sweeps.
  bool singlePrecisionIlu = false;
};

}  // namespace kova
