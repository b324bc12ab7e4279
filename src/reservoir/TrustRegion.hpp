#pragma once
// The trust-region Newton update (NONLINEAR TRUSTREGION) as the reservoir
// block sees it: the phases whose gravity number it watches and the cell
// lists it refills during each flux assembly. The update itself belongs to
// the simulation control.
#include <cstdint>
#include <span>

namespace kova {

class TrustRegion {
 public:
  virtual ~TrustRegion() = default;
  // The phases it watches; the first two give the gravity number.
  virtual std::span<const std::int32_t> phases() const = 0;
  // Empties the cell lists at the start of a flux assembly.
  virtual void clearCellLists() = 0;
};

// The adaptive implicit controller as the reservoir block sees it: the number
// of throughput values per cell it reads after a converged step.
class AdaptiveImplicitController {
 public:
  virtual ~AdaptiveImplicitController() = default;
  virtual std::int32_t throughputValuesPerCell() const = 0;
  virtual std::span<double> throughput() = 0;
};

}  // namespace kova
