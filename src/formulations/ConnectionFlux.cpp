/*
 * Validates connection stencils before the flux kernel reads them, ending the run with a message
 * that names the offending connection by index. The tests on one connection build on each other:
 * kind and cell count, then the group counts stored behind the cells, then the lists those counts
 * describe. The kernel shares the capacity function and reports its own failures through
 * failedCheck.
 */
#include "formulations/ConnectionFlux.hpp"

#include <string>

#include "common/Fatal.hpp"

namespace kova {

int fluxStencilCapacity(int kind) {
  if (kind == NTPFA_C) return kNtpfaCCapacity;
  // Relies on these kinds being numbered consecutively; a linear stencil falls through to 0, so
  // test the kind before using the result as a limit.
  if (kind >= NTPFA_B && kind <= NMPFA_A) return kNonlinearCapacity;
  return 0;
}

namespace flux_detail {

void failedCheck(const char* condition, int kind, int ncells) {
  fatal(std::string("Flux of a connection of kind ") + std::to_string(kind) + " with " + std::to_string(ncells) +
            " stencil cells failed the check: " + condition + " (" + __FILE__ + ")\n",
        1);
}

}  // namespace flux_detail

void checkFluxStencils(std::span<const InputConnection> connections) {
  for (std::size_t i = 0; i < connections.size(); ++i) {
    const InputConnection& c = connections[i];
    const std::string which = "Connection " + std::to_string(i) + " (kind " + std::to_string(c.kind) + ", " +
                              std::to_string(c.ncells) + " stencil cells)";
    if (c.kind < TwoPointConnection || c.kind > NMPFA_A) fatal(which + ": unknown connection kind. Exit...\n", 1);
    if (c.ncells < 2 || c.cells.size() < static_cast<std::size_t>(c.ncells) ||
        c.coefficients.size() < static_cast<std::size_t>(c.kind == TwoPointConnection ? c.ncells : 0))
      fatal(which + ": the stencil needs at least 2 cells and a coefficient per cell. Exit...\n", 1);
    if (c.kind == TwoPointConnection) continue;
    const int capacity = fluxStencilCapacity(c.kind);
    if (c.ncells > capacity)
      fatal(which + ": a stencil of this kind holds at most " + std::to_string(capacity) + " cells. Exit...\n", 1);
    const int counts = InputConnection::groupCountNumber(c.kind);
    // The counts are read only once the list is known to hold them, and a negative one is refused
    // before the expected sizes are asked for.
    bool countsOk = c.cells.size() >= static_cast<std::size_t>(c.ncells + counts);
    for (int g = 0; countsOk && g < counts; ++g) countsOk = c.cells[static_cast<std::size_t>(c.ncells + g)] >= 0;
    if (!countsOk || c.cells.size() < static_cast<std::size_t>(c.expectedCellListSize()) ||
        c.coefficients.size() < static_cast<std::size_t>(c.expectedCoefficientListSize()))
      fatal(which + ": its lists are shorter than its group counts ask for. Exit...\n", 1);
    // List entries are positions in the stencil, not cell numbers: with 4 cells and 2 group counts
    // the lists start at entry 6 and their values must lie in 0 to 3.
    const std::size_t first = static_cast<std::size_t>(c.ncells + counts);
    for (std::size_t j = first; j < first + static_cast<std::size_t>(c.groupEntryTotal()); ++j)
      if (c.cells[j] < 0 || c.cells[j] >= c.ncells)
        fatal(which + ": list position " + std::to_string(c.cells[j]) + " lies outside the stencil. Exit...\n", 1);
  }
}

}  // namespace kova
