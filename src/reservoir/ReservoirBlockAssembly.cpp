// Assembly of the cell terms and fluxes of the reservoir rows, the gravity
// terms of the connections and the throughput of a converged step.
#include <algorithm>
#include <ostream>
#include <type_traits>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "formulations/ConnectionFlux.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/SolverControl.hpp"
#include "platform/Check.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "reservoir/RowPrefetch.hpp"

namespace kova {

void ReservoirBlock::assembleCellTerms(std::span<tanglo::ADScalar> residual, std::span<double> accumulation) {
  const auto stride = static_cast<std::size_t>(m_valuesPerItem);
  KOVA_CHECK((residual.size() >= static_cast<std::size_t>(m_numItems) * stride &&
              accumulation.size() >= static_cast<std::size_t>(m_numItems) * stride));
  // Ahead of the cells (see RowPrefetch.hpp): the part of the property row
  // the cell terms read (amounts, compositions, fugacities) two cells ahead,
  // the gradients of the next cell's amounts and fugacities and its residual
  // rows, which the terms overwrite.
  const CellPropertyLayout& layout = m_inputs.layout;
  const auto read = [&](std::int32_t c) {
    const CellRow props = row(c);
    const auto first = static_cast<std::size_t>(layout.COMP_MOLES);
    const auto end = static_cast<std::size_t>(layout.FUG + layout.numPhases * layout.numComponents);
    return first < end && end <= props.size() ? props.subspan(first, end - first) : props.first(0);
  };
  const std::span<const std::int32_t> cells = cellList();
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const std::int32_t c = cells[k];
    if (k + 2 < cells.size()) prefetchRowValues(read(cells[k + 2]));
    if (k + 1 < cells.size()) {
      const auto next = static_cast<std::size_t>(cells[k + 1]);
      prefetchRowGradients(read(cells[k + 1]));
      prefetchRowGradients(residual.subspan(next * stride, stride));
    }
    const auto i = static_cast<std::size_t>(c);
    const ResidualRows R = residual.subspan(i * stride, stride);
    const RowValues Y = accumulation.subspan(i * stride, stride);
    const CellRow props = row(c);
    const CellValues old = oldRow(c);
    m_formulationRef.computeAccumulation(R, Y, props, old);
    m_formulationRef.assembleLocalEquations(R, props, m_itemStatus[i], Y, c, old);
    m_formulationRef.computeReactionTerms(R, Y, c, props, old, m_itemStatus[i]);
  }
}

void ReservoirBlock::restartConnectionUnknowns(std::int32_t connection) {
  if (m_statusChanged.empty() || connection >= connectionRowCount()) return;
  const InputConnection& c = m_connections[static_cast<std::size_t>(connection)];
  if (m_statusChanged[static_cast<std::size_t>(c.cells[0])] != 0 ||
      m_statusChanged[static_cast<std::size_t>(c.cells[1])] != 0)
    m_formulationRef.restartConnectionUnknowns(view(), connection);
}

void ReservoirBlock::assembleFluxes(std::span<tanglo::ADScalar> residual, std::span<double> accumulation, double dt) {
  const std::span<tanglo::ADScalar> flux(m_flux);
  for (tanglo::ADScalar& f : flux) f = 0.0;
  if (m_trustRegion) m_trustRegion->clearCellLists();
  const ReservoirView& reservoir = view();
  const bool diffusion = m_inputs.control.diffuseOn;
  const auto stride = static_cast<std::size_t>(m_valuesPerItem);
  const auto unknowns = static_cast<std::size_t>(m_unknownsPerItem);
  const auto cells = static_cast<std::size_t>(m_numItems);

  // Two-point connections whose cells' values differentiate only by their own
  // variables take the dense two-cell form: first a pass over the cells
  // gathers what the fluxes read of each into a compact row, then the fluxes
  // run in cell order on those rows; their values go to the residual rows in
  // that order, their derivatives to the row sums, merged once per row at the
  // end. The other connections (all of them when a cell carries more
  // variables than the dense form holds, connections carry unknowns or the
  // run is thermal) take the AD form.
  const tanglo::ADLevel& level = m_state->levels[0];
  const auto entries = static_cast<std::size_t>(m_formulationRef.localCellEntryCount());
  const bool dense = m_denseFluxes && entries > 0 && unknowns > 0 && stride <= LocalFlux::size / 2 &&
                     m_unknownsPerExtraItem == 0 && !m_fluxRows.empty() && m_primaryVariableMap.size() >= unknowns &&
                     level.firstVariable.size() >= cells && level.statuses.size() >= cells &&
                     residual.size() >= cells * stride;
  // The variable count of every cell; the form is the narrowest that holds
  // the largest: cells of up to two (three, five) variables take a narrower
  // form, with fewer slots to compute.
  std::uint64_t widest = 0;
  if (dense)
    for (std::size_t c = 0; c < cells; ++c) {
      m_variableCounts[c] = level.record.count(static_cast<std::size_t>(level.statuses[c]));
      widest = std::max(widest, m_variableCounts[c]);
    }
  // Sums left pending by the last pass and never read start from zero.
  if (m_pendingFluxSums != nullptr) m_fluxRows.dropPending();
  m_pendingFluxSums = nullptr;
  const bool pair = widest <= PairLocalFlux::size / 2;
  const bool narrow = !pair && widest <= NarrowLocalFlux::size / 2;
  const bool medium = !pair && !narrow && widest <= MediumLocalFlux::size / 2;
  // The gathered rows hold as many derivatives per entry as one cell's half
  // of the chosen form: the flux copies them at a fixed size.
  const std::size_t half = (pair     ? PairLocalFlux::size
                            : narrow ? NarrowLocalFlux::size
                            : medium ? MediumLocalFlux::size
                                     : LocalFlux::size) /
                           2;
  const std::size_t cellStep = entries * (half + 1);
  if (dense) {
    if (m_localCells.size() != cells * cellStep) m_localCells.assign(cells * cellStep, 0.0);
    m_localCellUsable.resize(cells);
    for (std::size_t c = 0; c < cells; ++c) {
      if (c + 2 < cells) m_formulationRef.prefetchLocalCellValues(reservoir.cell(static_cast<std::int32_t>(c + 2)));
      m_localCellUsable[c] = m_formulationRef.gatherLocalCellValues(
          reservoir.cell(static_cast<std::int32_t>(c)), level.firstVariable[c], m_variableCounts[c],
          static_cast<std::int32_t>(half), std::span<double>(m_localCells).subspan(c * cellStep, cellStep));
    }
    // The compact two-point form of every connection that has one, read in
    // stored order (the flux pass visits them in cell order); kept from pass
    // to pass until the connections change (connectionsChanged).
    const std::span<const OwnedConnection> all = connectionList();
    if (!m_stencilsCurrent || m_stencils.size() != all.size() || m_stencilUsable.size() != all.size()) {
      m_stencils.resize(all.size());
      m_stencilUsable.resize(all.size());
      for (std::size_t i = 0; i < all.size(); ++i) {
        const auto k = static_cast<std::size_t>(all[i].connection);
        m_stencilUsable[i] = TwoPointStencil::of(m_connections[k], m_stencils[i]) && reservoir.gravity[k].isConstant();
        m_stencils[i].gravity = reservoir.gravity[k].value();
      }
      m_stencilsCurrent = true;
    }
  } else {
    m_formulationRef.beginConnectionFluxes(reservoir);
  }
  // The dense flux of list entry i into the residual values and the row sums;
  // false where the connection takes the AD form.
  const auto denseFlux = [&](auto local, std::size_t i, bool first, bool second) {
    constexpr int N = static_cast<int>(std::remove_reference_t<decltype(local[0])>::size);
    if (m_stencilUsable[i] == 0) return false;
    const StencilEntry& stencil = m_stencils[i];
    const auto a = static_cast<std::size_t>(stencil.cells[0]), b = static_cast<std::size_t>(stencil.cells[1]);
    if (a >= cells || b >= cells || m_localCellUsable[a] == 0 || m_localCellUsable[b] == 0) return false;
    const std::span<const double> rows(m_localCells);
    if (!m_formulationRef.computeLocalConnectionFlux<N>(reservoir, local, stencil, stencil.gravity, dt,
                                                        rows.subspan(a * cellStep, cellStep),
                                                        rows.subspan(b * cellStep, cellStep),
                                                        static_cast<std::int32_t>(half)))
      return false;
    for (std::size_t r = 0; r < unknowns; ++r) {
      const auto row = static_cast<std::size_t>(m_primaryVariableMap[r]);
      const double v = local[r].value();
      if (first) residual[a * stride + row].setValue(residual[a * stride + row].value() + v);
      if (second) residual[b * stride + row].setValue(residual[b * stride + row].value() - v);
    }
    m_fluxRows.add<N>(i, std::span<const tanglo::LocalScalar<N>>(local.data(), local.size()), first, second,
                      m_variableCounts[a], m_variableCounts[b]);
    return true;
  };
  const std::span<const OwnedConnection> list = connectionList();
  // Cell order, except under the trust-region update: the points it collects
  // per cell are applied in the order the connections gave them.
  const std::span<const std::uint32_t> order = m_fluxRows.order();
  const bool cellOrder = dense && !m_trustRegion && order.size() == list.size();
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::size_t i = cellOrder ? order[k] : k;
    const OwnedConnection& entry = list[i];
    const bool first = entry.owner <= 0, second = entry.owner >= 0;
    bool done = false;
    if (dense)
      done = pair     ? denseFlux(std::span<PairLocalFlux>(m_pairFlux), i, first, second)
             : narrow ? denseFlux(std::span<NarrowLocalFlux>(m_narrowFlux), i, first, second)
             : medium ? denseFlux(std::span<MediumLocalFlux>(m_mediumFlux), i, first, second)
                      : denseFlux(std::span<LocalFlux>(m_localFlux), i, first, second);
    if (!done) {
      restartConnectionUnknowns(entry.connection);
      m_formulationRef.computeConnectionFlux(reservoir, flux, entry.connection, dt, residual, accumulation);
      addConnectionFlux(flux, entry.connection, residual, first, second);
    }
    if (diffusion) {
      m_formulationRef.computeDiffusionFlux(reservoir, flux, entry.connection, dt);
      addConnectionFlux(flux, entry.connection, residual, first, second);
    }
  }
  m_statusChanged.clear();
  if (dense && m_deferFluxSums)
    m_pendingFluxSums = &m_fluxRows.deferred(stride, m_primaryVariableMap);
  else if (dense)
    m_fluxRows.mergeInto(residual, stride, m_primaryVariableMap,
                         std::span<const std::uint64_t>(level.firstVariable.data(), cells), m_variableCounts);
  else
    m_formulationRef.endConnectionFluxes();
}

CellRowSums* ReservoirBlock::pendingFluxSums() {
  return m_pendingFluxSums != nullptr && m_pendingFluxSums->pending ? m_pendingFluxSums : nullptr;
}

void ReservoirBlock::mergePendingFluxSums(std::span<tanglo::ADScalar> residual) {
  if (pendingFluxSums() == nullptr) return;
  const tanglo::ADLevel& level = m_state->levels[0];
  const auto cells = static_cast<std::size_t>(m_numItems);
  m_fluxRows.mergeInto(residual, static_cast<std::size_t>(m_valuesPerItem), m_primaryVariableMap,
                       std::span<const std::uint64_t>(level.firstVariable.data(), cells), m_variableCounts);
  m_pendingFluxSums = nullptr;
}

void ReservoirBlock::addConnectionFlux(std::span<const tanglo::ADScalar> flux, std::int32_t connection,
                                       std::span<tanglo::ADScalar> residual, bool addToFirst,
                                       bool subtractFromSecond) {
  const InputConnection& c = m_connections[static_cast<std::size_t>(connection)];
  const auto stride = static_cast<std::size_t>(m_valuesPerItem);
  const auto unknowns = static_cast<std::size_t>(m_unknownsPerItem);
  KOVA_CHECK((flux.size() >= unknowns && m_primaryVariableMap.size() >= unknowns));
  const auto rowOf = [&](std::int32_t cell, std::size_t i) -> tanglo::ADScalar& {
    return residual[static_cast<std::size_t>(cell) * stride + static_cast<std::size_t>(m_primaryVariableMap[i])];
  };
  if (addToFirst)
    for (std::size_t i = 0; i < unknowns; ++i) rowOf(c.cells[0], i) += flux[i];
  if (subtractFromSecond)
    for (std::size_t i = 0; i < unknowns; ++i) rowOf(c.cells[1], i) -= flux[i];
}

void ReservoirBlock::applyReactionTransform(std::span<tanglo::ADScalar> residual, std::span<double> accumulation) {
  if (m_inputs.layout.neqr <= 0) return;
  // The transform combines whole rows: the flux sums go into them first.
  mergePendingFluxSums(residual);
  transformReactionResiduals(residual, accumulation);
}

void ReservoirBlock::computeGravityTerms(std::span<const OwnedConnection> list) {
  connectionsChanged();
  const std::span<const double> depth = m_depth;
  const auto depthOf = [depth](std::int32_t cell) { return depth[static_cast<std::size_t>(cell)]; };
  for (const OwnedConnection& entry : list) {
    if (entry.owner > 0) continue;
    tanglo::ADScalar& g = m_gravityTerms[static_cast<std::size_t>(entry.connection)];
    g = 0.0;
    computeFlux(m_connections[static_cast<std::size_t>(entry.connection)], g, -m_gravity, depthOf);
  }
}

void ReservoirBlock::computeThroughput(std::span<double> values, std::int32_t valuesPerCell, double dt) {
  const CellPropertyLayout& layout = m_inputs.layout;
  const std::int32_t np = layout.numPhases, nc = layout.numComponents;
  const auto at = [](std::int32_t block, std::int32_t k) { return static_cast<std::size_t>(block + k); };
  if (valuesPerCell > 0) {
    KOVA_CHECK((valuesPerCell >= 2 * (nc + np) &&
                values.size() >= static_cast<std::size_t>(m_numItems) * static_cast<std::size_t>(valuesPerCell)));
    for (const std::int32_t c : cellList())
      for (std::int32_t k = 0; k < valuesPerCell; ++k)
        values[static_cast<std::size_t>(c) * static_cast<std::size_t>(valuesPerCell) + static_cast<std::size_t>(k)] =
            0.0;
  }
  const auto slot = [&](std::int32_t cell, std::int32_t k) -> double& {
    return values[static_cast<std::size_t>(cell) * static_cast<std::size_t>(valuesPerCell) + static_cast<std::size_t>(k)];
  };
  double minNg = 1e10, maxNg = -1e10;
  std::int32_t counterCurrent = 0;
  const std::span<const std::int32_t> watched =
      m_trustRegion ? m_trustRegion->phases() : std::span<const std::int32_t>();
  // The values the pass reads of each cell, copied once per cell into a
  // compact row (per phase: mass density, phase pressure, mobility, molar
  // density, composition): a connection then reads two short rows instead of
  // scattered entries of two property rows.
  const auto perPhase = static_cast<std::size_t>(4 + nc);
  const std::size_t compactStep = static_cast<std::size_t>(np) * perPhase;
  const auto cells = static_cast<std::size_t>(m_numItems);
  if (m_throughputCells.size() != cells * compactStep) m_throughputCells.assign(cells * compactStep, 0.0);
  // Entry k of phase p read from a cell's property row.
  const auto fromRow = [&](const CellRow& r, std::int32_t p, std::int32_t k) {
    switch (k) {
      case 0: return r[at(layout.MASS_DENSITY, p)].value();
      case 1: return r[at(layout.PRES, 0)].value() - r[at(layout.PC, p)].value();
      case 2: return r[at(layout.MOBILITY, p)].value();
      case 3: return r[at(layout.DENSITY, p)].value();
      default: return r[at(layout.XCP, p * nc + k - 4)].value();
    }
  };
  for (std::size_t c = 0; c < cells; ++c) {
    if (c + 2 < cells) prefetchRowValues(row(static_cast<std::int32_t>(c + 2)));
    const CellRow r = row(static_cast<std::int32_t>(c));
    double* e = m_throughputCells.data() + c * compactStep;
    for (std::int32_t p = 0; p < np; ++p)
      for (std::int32_t k = 0; k < 4 + nc; ++k) *e++ = fromRow(r, p, k);
  }
  // Entry k of phase p of a cell (a cell outside the block reads its row).
  const auto cellValue = [&](std::int32_t cell, std::int32_t p, std::int32_t k) {
    const auto c = static_cast<std::size_t>(cell);
    if (c < cells) return m_throughputCells[c * compactStep + static_cast<std::size_t>(p) * perPhase + at(k, 0)];
    return fromRow(row(cell), p, k);
  };
  // phasePresent of a cell's status and a phase of the block, read in line
  // (the pass asks it several times per connection and phase).
  const auto present = [&](std::int32_t cell, std::int32_t p) {
    const std::int32_t status = m_itemStatus[static_cast<std::size_t>(cell)];
    const auto at = static_cast<std::size_t>(status) * static_cast<std::size_t>(np) + static_cast<std::size_t>(p);
    return status >= 0 && at < m_phasePresent.size() && m_phasePresent[at] != 0;
  };
  // One connection (its stored form, or the compact two-point form the last
  // flux pass built of it) with the value g of its gravity term.
  const auto visit = [&](const auto& conn, double g) {
    const std::int32_t c1 = conn.cells[0], c2 = conn.cells[1];
    double lambdaSum = 0.0;
    double G[2] = {0.0, 0.0}, F[2] = {0.0, 0.0};  // of the two watched phases
    for (std::int32_t p = 0; p < np; ++p) {
      const bool a = present(c1, p);
      const bool b = present(c2, p);
      double head = 0.0, potential = 0.0;
      if (a || b) {
        const double rho1 = cellValue(c1, p, 0), rho2 = cellValue(c2, p, 0);
        const auto phasePressure = [&](std::int32_t cell) { return cellValue(cell, p, 1); };
        head = phasePotential(conn, a, b, rho1, rho2, g, potential, phasePressure);
        const std::int32_t up = upstreamCell(conn, potential), down = up == c2 ? c1 : c2;
        const double mobility = cellValue(up, p, 2);
        lambdaSum += potential * mobility;
        if (valuesPerCell > 0 && (up == c1 ? a : b)) {
          const double volume = std::abs(potential * dt * mobility);
          slot(down, nc + p) += volume;
          slot(up, 2 * nc + np + p) += volume;
          const double rho = cellValue(up, p, 3);
          for (std::int32_t i = 0; i < nc; ++i) {
            const double amount = cellValue(up, p, 4 + i) * volume * rho;
            slot(down, i) += amount;
            slot(up, nc + np + i) += amount;
          }
        }
      }
      for (std::size_t w = 0; w < 2 && w < watched.size(); ++w)
        if (watched[w] == p) {
          G[w] = head;
          F[w] = potential;
        }
    }
    if (m_trustRegion && watched.size() >= 2) {
      // A connection without flowing mobility has no gravity number.
      if (lambdaSum != 0.0) {
        const double ng = (G[1] - G[0]) / lambdaSum;
        if (!(ng > minNg)) minNg = ng;
        if (!(ng < maxNg)) maxNg = ng;
      }
      if (F[1] * F[0] < -1e-20) ++counterCurrent;
    }
  };
  // In cell order, as the flux pass: the cells a connection reads stay close.
  // The compact forms the last flux pass built (of the same connections: a
  // step's throughput follows its last assembly) spare the reads of the
  // stored connections, scattered in that order.
  const std::span<const OwnedConnection> list = connectionList();
  const std::span<const std::uint32_t> order = m_fluxRows.order();
  const bool compact = m_stencilsCurrent && m_stencils.size() == list.size() && m_stencilUsable.size() == list.size();
  for (std::size_t k = 0; k < list.size(); ++k) {
    const std::size_t i = order.size() == list.size() ? order[k] : k;
    if (compact && m_stencilUsable[i] != 0) {
      visit(static_cast<const TwoPointStencil&>(m_stencils[i]), m_stencils[i].gravity);
    } else {
      const auto c = static_cast<std::size_t>(list[i].connection);
      visit(m_connections[c], m_gravityTerms[c].value());
    }
  }
  if (m_trustRegion) {
    m_minNgSum += minNg;
    m_maxNgSum += maxNg;
    Logger::instance().channel(2) << "CC interfaces = " << counterCurrent << std::endl;
  }
  // The compact rows serve this pass only: freed, they are not held through
  // the next step's Newton iterations, where the run's memory peaks.
  std::vector<double>().swap(m_throughputCells);
}

}  // namespace kova
