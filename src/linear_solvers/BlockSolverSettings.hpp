#pragma once
// What the block solvers take from the run's input, gathered by whoever
// creates the linear system: the solvers keep their own copy.
#include <string>

namespace kova {

struct BlockSolverSettings {
  // The solver partition file of the reservoir block's block Jacobi ILU
  // (empty: none set; the cells are then partitioned by graph).
  std::string partitionFile;
  // The CPR's AMG pressure stage keeps its hierarchy across set-ups while the
  // pressure matrix keeps its pattern and the outer iterations do not
  // degrade (AMGPre); off: a new hierarchy at every set-up.
  bool keepAmgHierarchy = true;
};

}  // namespace kova
