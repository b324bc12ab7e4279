#pragma once
// The trust-region Newton update (NONLINEAR TRUSTREGION) as the reservoir
// block sees it: the phases whose gravity number it watches and the cell
// lists it refills during each flux assembly. The update itself belongs to
// the simulation control.
#include <cstdint>
#include <span>

#include "formulations/ReservoirView.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

struct TrustRegionCellData;

// The flux assembly reports each connection through TrustRegionHook.
class TrustRegion : public TrustRegionHook {
 public:
  // The phases it watches; the first two give the gravity number.
  virtual std::span<const std::int32_t> phases() const = 0;
  // Empties the cell lists at the start of a flux assembly.
  virtual void clearCellLists() = 0;
  // Set-up from the initial cell properties and the cell depths.
  virtual void setup(std::span<const tanglo::ADScalar> properties, std::span<const double> depth) = 0;
  // Record of one cell for the update limitation.
  virtual TrustRegionCellData* cellData(std::int32_t cell) = 0;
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
