#pragma once
// Optional second convergence condition on the size of a Newton update:
// while a block applies an update it records, per item, the changes of
// pressure, saturations, phase fractions, phase mole fractions and overall
// composition; `check` then says whether the largest changes stay within the
// limits (and names each one that does not).
#include <cstdint>
#include <span>

#include "tables/CellPropertyLayout.hpp"
#include "tanglo/Scalar.hpp"

namespace kova {

struct MaxChangeCriteria {
  bool enabled = false;
  std::int32_t updateCount = 0;
  double pressureSum = 0.0;  // sum of the old pressures of the recorded items
  // Changes of the largest magnitude so far, with their signs (a fall as
  // large as a rise is just as large a change).
  double maxDp = 0.0;
  double maxDS = 0.0;
  double maxDx = 0.0;
  double maxDz = 0.0;
  double maxDV = 0.0;
  double dpLimit = 0.0;  // relative to the mean old pressure
  double dsLimit = 0.0;  // saturations and phase fractions
  double dxLimit = 0.0;  // phase and overall compositions
  std::int32_t dpCell = 0, dSCell = 0, dxCell = 0, dVCell = 0, dzCell = 0;

  // Enables the criteria with these limits when dp > 1e-12; otherwise
  // disables them and keeps the limits.
  void setLimits(double dp, double ds, double dx);
  // When enabled: count, pressure sum and the five maxima back to 0.
  void reset();
  // Records one item from its new and old property rows (read through the
  // layout's PRES, SAT, NU, XCP and ZC blocks). Either row may hold doubles or
  // AD values; only values are read.
  template <Scalar New, Scalar Old>
  void accumulateCell(std::span<const New> newState, std::span<const Old> oldState, std::int32_t item,
                      const CellPropertyLayout& layout);
  // Records one pressure-like value (a standard well's bottom-hole pressure).
  void accumulateValue(double newValue, double oldValue, std::int32_t item);
  // True when disabled, nothing was recorded or the magnitude of every
  // maximum is within its limit; otherwise one level-2 line per exceeded
  // limit and false.
  bool check() const;

 private:
  // The recording rule: magnitudes are compared; the sign is kept for the report.
  static void record(double d, double& maximum, std::int32_t& where, std::int32_t item) {
    if (std::abs(d) > std::abs(maximum)) {
      maximum = d;
      where = item;
    }
  }
  template <Scalar New, Scalar Old>
  static void recordBlock(std::span<const New> n, std::span<const Old> o, std::int32_t first, std::int32_t count,
                          double& maximum, std::int32_t& where, std::int32_t item) {
    for (std::int32_t k = 0; k < count; ++k) {
      const auto i = static_cast<std::size_t>(first + k);
      record(value(n[i]) - value(o[i]), maximum, where, item);
    }
  }
};

template <Scalar New, Scalar Old>
void MaxChangeCriteria::accumulateCell(std::span<const New> newState, std::span<const Old> oldState,
                                       std::int32_t item, const CellPropertyLayout& layout) {
  if (!enabled) return;
  const auto pres = static_cast<std::size_t>(layout.PRES);
  ++updateCount;
  pressureSum += value(oldState[pres]);
  record(value(newState[pres]) - value(oldState[pres]), maxDp, dpCell, item);
  for (std::int32_t j = 0; j < layout.numPhases; ++j) {
    recordBlock(newState, oldState, layout.SAT + j, 1, maxDS, dSCell, item);
    recordBlock(newState, oldState, layout.NU + j, 1, maxDV, dVCell, item);
  }
  recordBlock(newState, oldState, layout.XCP, layout.numComponents * layout.numPhases, maxDx, dxCell, item);
  recordBlock(newState, oldState, layout.ZC, layout.numComponents, maxDz, dzCell, item);
}

}  // namespace kova
