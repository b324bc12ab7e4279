#pragma once
// Makes the linear system of a Newton solver from the linear-solver code of
// the current input region: codes 0..3 the CSR system with a direct solver,
// 4..11 and 100..150 the block system with block GMRES.
#include <memory>
#include <string>

#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/LinearSystem.hpp"

namespace kova {

class Statistics;

// An unknown code ends the run with status -1 ("Incorrect Linear System
// selection!"). The block system's solvers take their settings from the
// simulation data, which the block codes therefore need (without them they
// end the run); the CPR preconditioner also needs the run statistics.
std::unique_ptr<LinearSystem> createLinearSystem(int code, int cellCount, int primaryPerCell, int variablesPerCell,
                                                 double tolerance, int maxIterations, int restart,
                                                 const std::string& programFolder,
                                                 const BlockSolverSettings* settings = nullptr,
                                                 Statistics* statistics = nullptr);

}  // namespace kova
