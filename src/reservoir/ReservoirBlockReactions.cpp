// The Equilibrium Rate Annihilation transform of the reservoir rows.
#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "formulations/ReactionModelTerms.hpp"
#include "input/PhaseIndices.hpp"
#include "input/ReactionData.hpp"
#include "input/SolverControl.hpp"
#include "platform/Check.hpp"
#include "reservoir/ReservoirBlock.hpp"

namespace kova {

// Rewrites each reacting cell's rows by a matrix chosen by the cell's status: the old residuals
// and accumulations are set aside, recombined into the leading rows, and the relations of the
// equilibrium reactions in place take the rows after them. Both spans go through the same
// combination so that they stay consistent. It works in place on fully assembled rows, so it must
// run once per assembly; a second run would combine rows already combined.
void ReservoirBlock::transformReactionResiduals(std::span<tanglo::ADScalar> residual,
                                                std::span<double> accumulation) {
  const CellPropertyLayout& layout = m_inputs.layout;
  if (m_inputs.reactions == nullptr)
    fatal("The equilibrium-reaction transform of the reservoir rows needs the reaction data. Exit...\n", 1);
  const ReactionData& rx = *m_inputs.reactions;
  const ReactionStoichiometryWithSolids& era = rx.stoichiometryWithSolids;
  if (!era.hasEraMatrices())
    fatal("The equilibrium-reaction transform of the reservoir rows has no annihilation matrices. Exit...\n", 1);
  const auto stride = static_cast<std::size_t>(m_valuesPerItem);
  const std::int32_t nc = layout.numComponents;
  const bool thermal = m_inputs.control.model.thermal;
  const std::int32_t w = era.m_nEraRows;
  const std::int32_t oil = oilPhaseIndex;
  LogChannel& log = Logger::instance().channel(3);
  // The scratch rows are shared by all cells and not cleared between them: a cell writes its first
  // n entries before reading them.
  if (m_reactionRows.size() < stride) {
    m_reactionRows.assign(stride, tanglo::ADScalar(0.0));
    m_reactionValues.assign(stride, 0.0);
  }
  for (const std::int32_t c : cellList()) {
    const auto i = static_cast<std::size_t>(c);
    const CellRow props = row(c);
    if (oil >= 0) {
      const double S = props[static_cast<std::size_t>(layout.SAT + oil)].value();
      // A saturation equal to the threshold also skips the cell, whose rows then stay as
      // assembled.
      if (rx.rxnValue >= S) {
        log << "Zero Sat , ib = " << c << ", Sat = " << S << std::endl;
        log << "Skipped Equil rxns , ib = " << c << std::endl;
        continue;
      }
    }
    // A cell past the end of the list counts as reacting, so an empty list excludes none.
    if (i < rx.reactionCells.size() && !rx.reactionCells[i]) {
      log << "Skipped rxns , ib = " << c << std::endl;
      continue;
    }
    const std::int32_t status = m_itemStatus[i];
    if (status < 0 || static_cast<std::size_t>(status) >= era.m_pnEraColumns.size()) continue;
    const std::int32_t n = era.m_pnEraColumns[static_cast<std::size_t>(status)];
    if (n <= 0) continue;
    const std::span<tanglo::ADScalar> R = residual.subspan(i * stride, stride);
    const std::span<double> Y = accumulation.subspan(i * stride, stride);
    const auto rowOf = [&](std::int32_t k) {
      return static_cast<std::size_t>(ReactionStoichiometry::eraColumnRow(k, nc, thermal));
    };
    KOVA_CHECK((n >= 0 && w >= 0 && rowOf(std::max(n, w + layout.neqr) - 1) < stride));
    // A new row can draw on several old ones, so all n are copied out before the sums overwrite
    // any.
    for (std::int32_t k = 0; k < n; ++k) {
      const std::size_t r = rowOf(k);
      m_reactionRows[static_cast<std::size_t>(k)] = R[r];
      m_reactionValues[static_cast<std::size_t>(k)] = Y[r];
      R[r] = 0.0;
      Y[r] = 0.0;
    }
    for (std::int32_t k = 0; k < w; ++k) {
      const std::size_t r = rowOf(k);
      for (std::int32_t j = 0; j < n; ++j) {
        const double e = era.eraEntry(status, k, j);
        if (e == 0.0) continue;
        R[r] += e * m_reactionRows[static_cast<std::size_t>(j)];
        Y[r] += e * m_reactionValues[static_cast<std::size_t>(j)];
      }
    }
    // The relation of each equilibrium reaction in place, in reaction order.
    std::int32_t j = 0;
    for (std::int32_t q = 0; q < layout.neqr; ++q) {
      if (!era.isEquilibriumInPlace(status, q)) continue;
      // j advances only for reactions in place, which keeps their rows contiguous: with w = 4 and
      // reactions 0 and 2 in place, they take k = 4 and 5.
      const std::size_t r = rowOf(w + j);
      R[r] = props[static_cast<std::size_t>(layout.EQUILIBRIUM + q)];
      // This row now holds a relation, not a balance, so its accumulation entry carries a scale
      // instead of an amount.
      Y[r] = ReactionModelTerms::equilibriumRowScale(rx, q);
      ++j;
    }
  }
}

}  // namespace kova
