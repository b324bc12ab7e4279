#include "adjoint_solvers/WellRowElimination.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "common/Logger.hpp"
#include "platform/Check.hpp"

namespace kova {

namespace {

// a/b when finite and not 0, else 0 (the step it scales is skipped).
double usableRatio(double a, double b) {
  const double r = a / b;
  return std::isfinite(r) && r != 0.0 ? r : 0.0;
}

// Sets the derivative of a at column x to exactly 0 (round-off of the
// subtraction would otherwise leave a tiny coupling behind).
void clearDerivative(tanglo::ADScalar& a, std::uint64_t x) {
  tanglo::DerivativeVector& g = a.gradient();
  const std::uint64_t block = x >> 2;
  for (tanglo::DerivativeEntry* e = g.p_bob; e != g.p_eos && e->block <= block; ++e)
    if (e->block == block) e->slots.p_data[x & 3] = 0.0;
}

}  // namespace

WellRowElimination::WellRowElimination(tanglo::ADVector& rows, const tanglo::ADLevel& level0,
                                       std::int32_t updateStride, std::vector<EliminationWell> wells)
    : m_rows(rows), m_level(level0), m_stride(updateStride), m_wells(std::move(wells)) {}

std::int32_t WellRowElimination::controlRow(const EliminationWell& well) const {
  return well.kind == EliminationWell::General ? well.firstRow + well.nodeCount * m_stride : well.firstRow;
}

std::int32_t WellRowElimination::activeCount(std::int32_t item) const {
  const auto i = static_cast<std::size_t>(item);
  return static_cast<std::int32_t>(m_level.record.count(static_cast<std::size_t>(m_level.statuses[i])));
}

std::uint64_t WellRowElimination::firstColumn(std::int32_t item) const {
  return m_level.firstVariable[static_cast<std::size_t>(item)];
}

double WellRowElimination::ratio(std::int32_t row, std::uint64_t x, std::uint64_t y) const {
  const tanglo::ADScalar& r = m_rows[static_cast<std::size_t>(row)];
  return usableRatio(r.derivative(x), r.derivative(y));
}

void WellRowElimination::eliminate(std::int32_t r, std::int32_t p, std::uint64_t x) {
  tanglo::ADScalar& row = m_rows[static_cast<std::size_t>(r)];
  const tanglo::ADScalar& pivot = m_rows[static_cast<std::size_t>(p)];
  const double c = usableRatio(row.derivative(x), pivot.derivative(x));
  if (c == 0.0) return;
  row -= c * pivot;
  clearDerivative(row, x);
}

template <class Fn>
void WellRowElimination::forEachNodeRow(const EliminationWell& well, Fn&& fn) const {
  for (std::int32_t k = 0; k < well.nodeCount; ++k) {
    const std::int32_t item = well.firstItem + k;
    const std::int32_t n = activeCount(item);
    const std::uint64_t first = firstColumn(item);
    for (std::int32_t l = 0; l < n; ++l)
      fn(well.firstRow + k * m_stride + l, first + 1 + static_cast<std::uint64_t>(l));
  }
}

void WellRowElimination::reduceWellRows(std::vector<AdjointControl>& controls) {
  for (std::size_t i = 0; i < m_wells.size(); ++i) {
    const EliminationWell& well = m_wells[i];
    if (well.cells.empty()) continue;
    const std::int32_t f = well.firstRow;
    const std::int32_t q = controlRow(well);
    const auto b = static_cast<std::uint64_t>(well.bhpColumn);
    const bool general = well.kind == EliminationWell::General;
    if (general) {
      for (std::int32_t a = 0; a < well.nodeCount; ++a) {
        const std::int32_t item = well.firstItem + a;
        const std::int32_t n = activeCount(item);
        const std::uint64_t first = firstColumn(item);
        // A node's last equation takes the control row when the well is not
        // on its BHP control.
        if (well.controlIndex != 0 && n > 0)
          m_rows[static_cast<std::size_t>(f + a * m_stride + n - 1)] += m_rows[static_cast<std::size_t>(q)];
        // A shut well's node: its first equation pins the unknown it is paired with.
        if (well.controlIndex == -1) {
          const std::size_t width = m_level.unknownsPerCell();
          const int* indicator = m_level.indicatorRow(static_cast<std::size_t>(item));
          for (std::size_t u = 0; u < width; ++u) {
            if (indicator[u] != 1) continue;
            tanglo::ADScalar& row = m_rows[static_cast<std::size_t>(f + a * m_stride)];
            row = m_level.values[static_cast<std::size_t>(item) * width + u];
            row.setValue(0.0);
          }
        }
        for (std::int32_t j = 0; j < n; ++j) {
          const std::int32_t p = f + a * m_stride + j;
          const std::uint64_t x = first + 1 + static_cast<std::uint64_t>(j);
          forEachNodeRow(well, [&](std::int32_t r, std::uint64_t) {
            if (r != p) eliminate(r, p, x);
          });
          eliminate(q, p, x);
        }
      }
      forEachNodeRow(well, [&](std::int32_t r, std::uint64_t) { eliminate(r, q, b); });
    }
    for (const std::int32_t c : well.cells) {
      const std::int32_t n = activeCount(c);
      for (std::int32_t v = 0; v < n; ++v) {
        const std::int32_t r = c * m_stride + v;
        eliminate(r, q, b);
        if (general) forEachNodeRow(well, [&](std::int32_t p, std::uint64_t y) { eliminate(r, p, y); });
      }
    }
    // The cells of one well are now coupled with each other through the
    // first control of the well.
    for (AdjointControl& control : controls) {
      if (control.column == -1 || control.well != static_cast<std::int32_t>(i)) continue;
      for (const std::int32_t c : well.cells)
        if (std::find(control.cells.begin(), control.cells.end(), c) == control.cells.end()) control.cells.push_back(c);
      break;
    }
  }
}

void WellRowElimination::prepareRightHandSides(int n, std::vector<double>& rhs, std::vector<double>& dFdu,
                                               const std::vector<AdjointControl>& controls) const {
  const std::size_t m = m_rows.size();
  const std::size_t k = controls.size();
  const std::size_t blocks = static_cast<std::size_t>(std::max(n, 0));
  KOVA_CHECK(rhs.size() >= blocks * m && dFdu.size() >= blocks * k);
  for (std::size_t e = 0; e < dFdu.size(); ++e) {
    if (std::isfinite(dFdu[e])) continue;
    Logger::instance().channel(3) << "vdf_du[" << static_cast<long long>(e) << "] = " << dFdu[e] << "\n";
    dFdu[e] = 0.0;
  }
  const auto at = [&](std::size_t block, std::int32_t row) -> double& {
    return rhs[block * m + static_cast<std::size_t>(row)];
  };
  for (const EliminationWell& well : m_wells) {
    if (well.cells.empty()) continue;
    const std::int32_t q = controlRow(well);
    const auto b = static_cast<std::uint64_t>(well.bhpColumn);
    const bool general = well.kind == EliminationWell::General;
    // The well's equations leave the transposed system: their right-hand
    // sides move to the cells' positions ...
    for (const std::int32_t c : well.cells) {
      const std::int32_t count = activeCount(c);
      for (std::int32_t v = 0; v < count; ++v) {
        const std::int32_t r = c * m_stride + v;
        const std::uint64_t x = firstColumn(c) + static_cast<std::uint64_t>(v);
        const double cq = usableRatio(m_rows[static_cast<std::size_t>(q)].derivative(x),
                                      m_rows[static_cast<std::size_t>(q)].derivative(b));
        if (cq != 0.0)
          for (std::size_t j = 0; j < blocks; ++j) at(j, r) -= cq * at(j, q);
        if (!general) continue;
        forEachNodeRow(well, [&](std::int32_t p, std::uint64_t y) {
          const double cp = ratio(p, x, y);
          if (cp != 0.0)
            for (std::size_t j = 0; j < blocks; ++j) at(j, r) -= cp * at(j, p);
        });
      }
    }
    // ... and into the derivatives with respect to the controls.
    for (std::size_t l = 0; l < k; ++l) {
      if (controls[l].column == -1) continue;
      const auto s = static_cast<std::uint64_t>(controls[l].column);
      const double cq = ratio(q, s, b);
      if (cq != 0.0)
        for (std::size_t j = 0; j < blocks; ++j) dFdu[j * k + l] += cq * at(j, q);
      if (!general) continue;
      forEachNodeRow(well, [&](std::int32_t p, std::uint64_t y) {
        const double cp = ratio(p, s, y);
        if (cp != 0.0)
          for (std::size_t j = 0; j < blocks; ++j) dFdu[j * k + l] += cp * at(j, p);
      });
    }
    for (std::size_t j = 0; j < blocks; ++j) {
      at(j, q) = 0.0;
      if (!general) continue;
      for (std::int32_t a = 0; a < well.nodeCount; ++a) {
        const std::int32_t count = activeCount(well.firstItem + a);
        for (std::int32_t v = 0; v < count; ++v) at(j, well.firstRow + a * m_stride + v) = 0.0;
      }
    }
  }
}

}  // namespace kova
