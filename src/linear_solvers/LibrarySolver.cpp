/*
 * Defines the base destructor, which writes two messages to log channel 3 after the derived
 * solver's destructor body has run.
 */
#include "linear_solvers/LibrarySolver.hpp"

#include "common/Logger.hpp"

namespace kova {

LibrarySolver::~LibrarySolver() {
  LogChannel& log = Logger::instance().channel(3);
  log << "in ~LibrarySolver()\n";
  log << "LibrarySolver destructed\n";
}

}  // namespace kova
