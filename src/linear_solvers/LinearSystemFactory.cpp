/*
 * Turns a linear-solver code into a concrete system: linearSolverKind reduces the code to a kind,
 * and the switch logs the choice and builds either the CSR or the block system. The unreduced
 * code, not the kind, is passed on to the constructor.
 */
#include "linear_solvers/LinearSystemFactory.hpp"

#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/RunControlEnumerations.hpp"
#include "linear_solvers/BlockLinearSystem.hpp"
#include "linear_solvers/CSRLinearSystem.hpp"

namespace kova {

std::unique_ptr<LinearSystem> createLinearSystem(int code, int cellCount, int primaryPerCell, int variablesPerCell,
                                                 double tolerance, int maxIterations, int restart,
                                                 const std::string& programFolder,
                                                 const BlockSolverSettings* settings, Statistics* statistics) {
  Logger& logger = Logger::instance();
  switch (linearSolverKind(static_cast<LinearSolverType>(code))) {
    case 0:
      logger.channel(2, logger.fileMessageLevel()) << "CSR Linear System is selected!\n";
      return std::make_unique<CSRLinearSystem>(code, cellCount, primaryPerCell, variablesPerCell, programFolder);
    case 1:
      logger.channel(2, logger.fileMessageLevel()) << "Block Linear System is selected!\n";
      // Has to come before the settings are dereferenced below. The CSR case uses neither settings
      // nor tolerance, iteration limit and restart, so null is fine there.
      if (settings == nullptr) fatal("Block Linear System needs the simulation data\n", -1);
      return std::make_unique<BlockLinearSystem>(code, cellCount, primaryPerCell, variablesPerCell, tolerance,
                                                 maxIterations, restart, *settings, statistics);
    default:
      fatal("Incorrect Linear System selection!\n", -1);
  }
}

}  // namespace kova
