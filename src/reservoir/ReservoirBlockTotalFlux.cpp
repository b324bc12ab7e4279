// Total volume flux of every connection at the current properties (what the
// streamlines of the result file follow).
#include <cstddef>

#include "formulations/ConnectionFlux.hpp"
#include "platform/Check.hpp"
#include "reservoir/ReservoirBlock.hpp"

namespace kova {

void ReservoirBlock::computeConnectionFluxes(std::span<double> flux) {
  const CellPropertyLayout& layout = m_inputs.layout;
  const std::int32_t np = layout.numPhases;
  KOVA_CHECK((flux.size() >= m_connections.size() && m_gravityTerms.size() >= m_connections.size()));
  const auto at = [](std::int32_t block, std::int32_t k) { return static_cast<std::size_t>(block + k); };
  for (std::size_t k = 0; k < m_connections.size(); ++k) {
    const InputConnection& conn = m_connections[k];
    const std::int32_t c1 = conn.cells[0], c2 = conn.cells[1];
    const CellRow r1 = row(c1), r2 = row(c2);
    const double g = m_gravityTerms[k].value();
    // A positive potential drives the phase from the second cell into the
    // first (the second cell is upstream).
    double inflow = 0.0;
    for (std::int32_t p = 0; p < np; ++p) {
      const bool a = phasePresent(m_itemStatus[static_cast<std::size_t>(c1)], p);
      const bool b = phasePresent(m_itemStatus[static_cast<std::size_t>(c2)], p);
      if (!a && !b) continue;
      double potential = 0.0;
      const auto phasePressure = [&](std::int32_t cell) {
        const CellRow r = row(cell);
        return r[at(layout.PRES, 0)].value() - r[at(layout.PC, p)].value();
      };
      phasePotential(conn, a, b, r1[at(layout.MASS_DENSITY, p)].value(), r2[at(layout.MASS_DENSITY, p)].value(), g,
                     potential, phasePressure);
      const CellRow& up = upstreamCell(conn, potential) == c2 ? r2 : r1;
      inflow += potential * up[at(layout.MOBILITY, p)].value();
    }
    flux[k] = -inflow;
  }
}

}  // namespace kova
