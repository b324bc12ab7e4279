// Cell properties and the initial state of the reservoir block.
#include <algorithm>
#include <string>

#include "common/Fatal.hpp"
#include "fluids/FluidModel.hpp"
#include "formulations/NonlinearFormulation.hpp"
#include "input/GridData.hpp"
#include "input/ReactionData.hpp"
#include "input/WellModelParameters.hpp"
#include "platform/Check.hpp"
#include "reservoir/ReservoirBlock.hpp"

namespace kova {

void ReservoirBlock::computeCellProperties(CellRow props, std::int32_t cell) {
  const CellPropertyLayout& layout = m_inputs.layout;
  const auto c = static_cast<std::size_t>(cell);
  m_porosityModel->poreVolumeAD(props, layout, m_porosity[c] * m_bulkVolume[c], cell);
  if (m_inputs.reactions != nullptr && m_inputs.reactions->porosityFromSolids) {
    m_formulationRef.updatePorosityFromSolids(props, cell);
    if (m_inputs.recomputeGeometry) m_inputs.recomputeGeometry();
  }
  const tanglo::ADScalar bulk(m_bulkVolume[c]);
  m_formulationRef.computeProperties(props, cell, bulk, m_itemStatus[c], m_fluidModel);
  for (std::int32_t p = 0; p < layout.numPhases; ++p) props[static_cast<std::size_t>(layout.PC_COEF + p)] = 1.0;
  if (m_jFunctionOn) m_fluidModel.computeJFunctionCoefficients(props, cell);
}

void ReservoirBlock::computeCellPropertiesRange(std::span<const std::int32_t> levels, std::int32_t n) {
  for (std::int32_t c = 0; c < n; ++c) {
    CellRow props = row(c);
    computeCellProperties(props, c);
    if (levels.empty() || levels[static_cast<std::size_t>(c)] == m_unknownsPerItem)
      m_fluidModel.computeMobilities(props, m_formulationRef.statusPhases(m_itemStatus[static_cast<std::size_t>(c)]));
  }
}

void ReservoirBlock::computeAllCellProperties(std::span<const std::int32_t> levels) {
  computeCellPropertiesRange(levels, m_numItems);
}

void ReservoirBlock::refreshCellsBelowFullImplicit(std::span<const std::int32_t> levels) {
  for (std::int32_t c = 0; c < m_numItems; ++c)
    if (levels[static_cast<std::size_t>(c)] < m_unknownsPerItem)
      m_fluidModel.computeMobilities(row(c), m_formulationRef.statusPhases(m_itemStatus[static_cast<std::size_t>(c)]));
}

void ReservoirBlock::markPseudoWellCells(std::vector<bool>& marked) {
  const std::vector<PseudoWellSpec>& specs = m_inputs.wellModel.pseudoWellSpecs;
  if (specs.empty()) return;
  GridData& grid = m_inputs.grid;
  // The records name full-grid cells; the block works on active cells.
  const auto activeCellOf = [&grid](std::int32_t fullGridCell) -> std::int32_t {
    if (grid.cellMap.empty()) return fullGridCell;
    if (fullGridCell < 0 || static_cast<std::size_t>(fullGridCell) >= grid.cellMap.size()) return -1;
    return grid.cellMap[static_cast<std::size_t>(fullGridCell)];
  };
  marked.assign(static_cast<std::size_t>(std::max(m_numItems, 0)), false);
  for (const PseudoWellSpec& spec : specs) {
    const std::int32_t c = activeCellOf(spec.cellIndex);
    if (c >= 0 && c < m_numItems) marked[static_cast<std::size_t>(c)] = true;
  }
  // The volume of the cells that are not held: it does not change with the
  // marking, so a second marking (restart, repeated forward runs on the same
  // grid data) gives the held cells the same volume again.
  double total = 0.0;
  for (std::int32_t c = 0; c < m_numItems; ++c)
    if (!marked[static_cast<std::size_t>(c)]) total += grid.volume[static_cast<std::size_t>(c)];
  const auto cells = static_cast<std::size_t>(grid.nb);
  for (const PseudoWellSpec& spec : specs) {
    const std::int32_t c = activeCellOf(spec.cellIndex);
    if (c < 0 || c >= m_numItems) continue;
    const auto i = static_cast<std::size_t>(c);
    grid.volume[i] = total * 1e6;
    if (i < grid.pressure.size()) grid.pressure[i] = spec.pressure;
    if (i < grid.temperature.size()) grid.temperature[i] = spec.temperature;
    for (std::size_t k = 0; k < spec.composition.size() && k * cells + i < grid.zi.size(); ++k)
      grid.zi[k * cells + i] = spec.composition[k];
  }
}

double ReservoirBlock::inputPressure_(std::int32_t cell) const {
  return m_inputs.grid.pressure[static_cast<std::size_t>(cell)];
}

void ReservoirBlock::initializeState() {
  const CellPropertyLayout& layout = m_inputs.layout;
  const GridData& grid = m_inputs.grid;
  // The fluid model reads every cell's input pressure and temperature; a deck
  // without PRESSURE or EQUIL leaves the pressures empty.
  const auto cells = static_cast<std::size_t>(std::max(m_numItems, 0));
  if (grid.pressure.size() < cells || grid.temperature.size() < cells)
    fatal("The initial state needs a pressure and a temperature for each of the " + std::to_string(cells) +
              " cells (PRESSURE or EQUIL, TEMPERATURE): the deck gives " + std::to_string(grid.pressure.size()) +
              " pressures and " + std::to_string(grid.temperature.size()) + " temperatures. Exit...\n",
          1);
  std::vector<bool> pseudoWell(static_cast<std::size_t>(std::max(m_numItems, 0)), false);
  markPseudoWellCells(pseudoWell);
  const bool hydrostatic = grid.initByEquil;
  for (std::int32_t c = 0; c < m_numItems; ++c) {
    const auto i = static_cast<std::size_t>(c);
    CellRow props = row(c);
    std::int32_t& status = m_itemStatus[i];
    m_fluidModel.loadInitialState(props, c, status);
    m_formulationRef.setPhaseVariablesFromFlash(props, m_flashStates[i], c, status, m_fluidModel);
    for (int pass = 0; pass < 3; ++pass) {
      m_formulationRef.updatePhaseStatus(props, m_flashStates[i], c, status, m_fluidModel, false);
      computeCellProperties(props, c);
      if (!hydrostatic || pseudoWell[i]) break;
      // p = p_datum + g rho (D - D_datum), rho the saturation-weighted mass
      // density of the last evaluation.
      double rho = 0.0;
      for (std::int32_t p = 0; p < layout.numPhases; ++p)
        rho += props[static_cast<std::size_t>(layout.MASS_DENSITY + p)].value() *
               props[static_cast<std::size_t>(layout.SAT + p)].value();
      props[static_cast<std::size_t>(layout.PRES)] = rho * m_gravity * (grid.depth[i] - grid.depth_in) + inputPressure_(c);
    }
    m_flashStates[i].m_fresh = false;
  }
  ReservoirView& reservoir = view();
  for (std::int32_t k = 0; k < connectionRowCount(); ++k) m_formulationRef.updateConnectionUnknowns(reservoir, k);
  if (m_trustRegion) {
    m_minNgSum = m_maxNgSum = 0.0;
    m_trustRegion->setup(view().properties, m_depth);
  }
}

void ReservoirBlock::refreshPhaseStates() {
  std::vector<bool> pseudoWell;
  markPseudoWellCells(pseudoWell);
  for (std::int32_t c = 0; c < m_numItems; ++c) {
    const auto i = static_cast<std::size_t>(c);
    m_formulationRef.setPhaseVariablesFromFlash(row(c), m_flashStates[i], c, m_itemStatus[i], m_fluidModel);
  }
  if (m_trustRegion) {
    m_minNgSum = m_maxNgSum = 0.0;
    m_trustRegion->setup(view().properties, m_depth);
  }
}

void ReservoirBlock::restoreMaxChanges(double pressure, double saturation, double composition) {
  m_maxPressureChange = pressure;
  m_maxTemperatureChange = 0.0;
  m_maxSaturationChange = saturation;
  m_maxCompositionChange = composition;
}

}  // namespace kova
