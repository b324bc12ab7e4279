#pragma once
// Makes the linear system of a Newton solver from the linear-solver code of
// the current input region: codes 0..3 the CSR system with a direct solver,
// 4..11 and 100..150 the block system with block GMRES.
#include <memory>
#include <string>

#include "linear_solvers/LinearSystem.hpp"

namespace kova {

// An unknown code ends the run with status -1 ("Incorrect Linear System
// selection!"). The block system is not part of this library yet: its codes
// end the run with a message naming the code.
std::unique_ptr<LinearSystem> createLinearSystem(int code, int cellCount, int primaryPerCell, int variablesPerCell,
                                                 double tolerance, int maxIterations, int restart,
                                                 const std::string& programFolder);

}  // namespace kova
