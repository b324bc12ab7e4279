/*
 * Swaps a cell's properties to their partly explicit form before flux and well assembly and swaps
 * them back afterwards. adaptCell either hides a property by its derivative count or copies it
 * whole into m_propertyBuffer, and restoreCell undoes each by the matching route. Both index the
 * records by cell times property count, so each cell has its own slice. The two calls must come in
 * pairs, with the same level and component flags.
 */
#include "simulator/NaturalVariableAIMController.hpp"

#include "fluids/FluidModel.hpp"
#include "platform/Check.hpp"
#include "tables/CellPropertyLayout.hpp"

namespace kova {

namespace {
std::size_t at(std::int64_t i) { return static_cast<std::size_t>(i); }
}  // namespace

// Derivatives are stored in blocks of four, so v splits into block v / 4 and slot v % 4. For v = 6
// that is block 1, slot 2: slots 2 and 3 are zeroed and the block stays. For v = 4 the slot is 0
// and the whole block goes. The scan relies on entries sorted by ascending block.
void truncateDerivatives(tanglo::ADScalar& x, std::uint64_t v) {
  tanglo::DerivativeVector& g = x.gradient();
  const std::uint64_t block = v >> 2;
  tanglo::DerivativeEntry* e = g.p_bob;
  while (e != g.p_eos && e->block < block) ++e;
  if (e != g.p_eos && e->block == block) {
    for (std::uint64_t slot = v & 3; slot < 4; ++slot) e->slots.p_data[slot] = 0.0;
    // A block left without any derivative goes as well.
    if ((v & 3) != 0) ++e;
  }
  // Moving the end drops every later block at once; the storage itself is not released.
  g.p_eos = e;
}

NaturalVariableAIMController::NaturalVariableAIMController(const AIMInputs& inputs, const SolverControl& control)
    : AIMController(inputs, control) {}

// Value and count must be recorded before they are overwritten. A second call without bringBack_
// in between would record the explicit value and a count of 0, and the derivatives would be lost.
void NaturalVariableAIMController::makeExplicit_(std::span<tanglo::ADScalar> row, std::span<const double> old,
                                                 std::size_t shadow, std::int32_t k) {
  tanglo::ADScalar& x = row[at(k)];
  m_hiddenValues[shadow + at(k)] = x.value();
  m_hiddenCounts[shadow + at(k)] = static_cast<std::uint32_t>(x.gradient().size());
  x.setValue(old[at(k)]);
  x.gradient().p_eos = x.gradient().p_bob;
}

// Works only while the entries behind the shortened end are untouched, so nothing may write
// derivatives into a hidden property before this call.
void NaturalVariableAIMController::bringBack_(std::span<tanglo::ADScalar> row, std::size_t shadow, std::int32_t k) {
  tanglo::ADScalar& x = row[at(k)];
  tanglo::DerivativeVector& g = x.gradient();
  const std::uint32_t count = m_hiddenCounts[shadow + at(k)];
  KOVA_CHECK((g.p_bob + count <= g.p_eob));
  x.setValue(m_hiddenValues[shadow + at(k)]);
  g.p_eos = g.p_bob + count;
}

// With 3 components and 2 phases, c = 1 visits ZC + 1, XCP + 1 and XCP + 4.
template <typename Op>
void NaturalVariableAIMController::forComponent_(std::int32_t c, Op op) const {
  const CellPropertyLayout& L = m_layout;
  op(L.ZC + c);
  for (std::int32_t p = 0; p < L.numPhases; ++p) op(L.XCP + p * L.numComponents + c);
}

void NaturalVariableAIMController::adaptCell(std::int32_t level, std::int32_t cell,
                                             std::span<const std::uint8_t> componentFlags, FluidModel* fluid) {
  const CellPropertyLayout& L = m_layout;
  const std::int32_t np = L.numPhases;
  const auto width = at(L.propertyCount);
  // The records grow on first use, or when the property buffer has grown, and never shrink.
  if (m_hiddenValues.size() < m_propertyBuffer.size()) {
    m_hiddenValues.resize(m_propertyBuffer.size());
    m_hiddenCounts.resize(m_propertyBuffer.size());
  }
  const std::size_t shadow = at(cell) * width;
  KOVA_CHECK((shadow + width <= m_propertyBuffer.size()));
  const std::span<tanglo::ADScalar> row = cellRow_(cell);
  const std::span<const double> old = oldRow_(cell);
  const std::span<const std::int32_t> phases = phasesOf_(cell);
  const auto hide = [&](std::int32_t k) { makeExplicit_(row, old, shadow, k); };
  // A full copy is needed where the property is recomputed or truncated in place, because a
  // recorded count cannot bring back overwritten derivatives.
  const auto keep = [&](std::int32_t k) { m_propertyBuffer[shadow + at(k)] = row[at(k)]; };

  if (level > np) {
    // Pressure and saturations implicit: only the unflagged components'
    // fractions go explicit; densities follow the state that is left.
    KOVA_CHECK((fluid != nullptr));
    for (std::int32_t c = 0; c < L.numComponents; ++c)
      if (!flagged_(componentFlags, c)) forComponent_(c, hide);
    for (std::int32_t p = 0; p < np; ++p) {
      keep(L.DENSITY + p);
      keep(L.MASS_DENSITY + p);
    }
    // The densities below are evaluated at this pressure and temperature, so the conditions are
    // set first.
    fluid->setEosConditionsAD(row[at(L.PRES)], row[at(L.TEMP)]);
    for (const std::int32_t p : phases) fluid->computeDensitiesAD(row, p);
    fluid->computeMobilities(row, phases);
    return;
  }

  for (std::int32_t c = 0; c < L.numComponents; ++c) forComponent_(c, hide);
  // With a first variable of 8 and level 1, the first explicit variable is 9: the pressure
  // derivative in slot 0 of block 2 survives and slots 1 to 3 are zeroed.
  const std::uint64_t firstExplicit = m_unknowns.levels[0].firstVariable[at(cell)] + static_cast<std::uint64_t>(level);
  for (std::int32_t p = 0; p < np; ++p) {
    hide(L.DENSITY + p);
    keep(L.MASS_DENSITY + p);
    truncateDerivatives(row[at(L.MASS_DENSITY + p)], firstExplicit);
  }
  // This branch needs no fluid model, so fluid may be null here; the other paths check it.
  if (level == 1 || phases.size() == 1) {
    for (std::int32_t p = 0; p < np; ++p) {
      row[at(L.MOBILITY + p)] = old[at(L.MOBILITY + p)];
      row[at(L.PC + p)] = old[at(L.PC + p)];
    }
  } else {
    KOVA_CHECK((fluid != nullptr));
    fluid->computeMobilitiesFrozenViscosity(row, phases);
  }
}

// Takes the same branch as adaptCell by testing level against the phase count again. A different
// level or flag set would bring back records that adaptCell did not write for this cell.
void NaturalVariableAIMController::restoreCell(std::int32_t level, std::int32_t cell,
                                               std::span<const std::uint8_t> componentFlags, FluidModel*) {
  const CellPropertyLayout& L = m_layout;
  const std::int32_t np = L.numPhases;
  const std::size_t shadow = at(cell) * at(L.propertyCount);
  const std::span<tanglo::ADScalar> row = cellRow_(cell);
  const auto unhide = [&](std::int32_t k) { bringBack_(row, shadow, k); };
  const auto copyBack = [&](std::int32_t k) { row[at(k)] = m_propertyBuffer[shadow + at(k)]; };
  if (level > np) {
    for (std::int32_t c = 0; c < L.numComponents; ++c)
      if (!flagged_(componentFlags, c)) forComponent_(c, unhide);
    for (std::int32_t p = 0; p < np; ++p) {
      copyBack(L.DENSITY + p);
      copyBack(L.MASS_DENSITY + p);
    }
    return;
  }
  for (std::int32_t c = 0; c < L.numComponents; ++c) forComponent_(c, unhide);
  for (std::int32_t p = 0; p < np; ++p) {
    unhide(L.DENSITY + p);
    copyBack(L.MASS_DENSITY + p);
  }
}

}  // namespace kova
