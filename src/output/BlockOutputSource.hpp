#pragma once
// What a block writer reads of its simulation block besides the state it is
// handed: the item count, the state the fluid-in-place table sums over, the
// block's wells and the saved well states of its facilities, the reservoir's
// largest changes of the last update, the nonlinear solver's largest
// residuals, the mechanics coupling state and the traced streamlines. The
// simulation block implements it (the writers sit below the simulator and
// never see the block's own class).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "output/StateTable.hpp"
#include "wells/WellState.hpp"

namespace kova {

class Well;

// Largest changes of the last Newton update (MAX_DP, MAX_DS, MAX_DX).
struct LargestChanges {
  double pressure = 0.0;
  double saturation = 0.0;
  double composition = 0.0;
};

// One traced streamline: the cells it passes, in order, its points (local
// coordinates in [0, 1] of the position in the cell of the same index) and
// the time of flight of each point [day] from the streamline's first point.
struct Point {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};
struct TracedStreamline {
  std::vector<int32_t> cells;
  std::vector<Point> points;
  std::vector<double> timeOfFlight;
};

class BlockOutputSource {
 public:
  // Level-0 items of the block: cells, then well nodes, then mechanics nodes.
  virtual int64_t itemCount() const = 0;
  // The state the fluid-in-place totals run over: the block's unknowns, or in
  // active-window mode the whole-grid state refreshed from the window.
  virtual StateTable fipsState() = 0;
  // The block's wells, ascending by name: the rows of the well tables and
  // records; empty when the block runs no wells.
  virtual const std::vector<std::shared_ptr<Well>>& wells() const = 0;
  // One saved state per well of wells(), in list order; empty when the block
  // has no facilities.
  virtual const std::vector<WellState>& savedWellStates() const = 0;
  virtual LargestChanges largestChanges() const = 0;
  // Per cell the largest normalised residual of the last Newton iteration.
  virtual std::span<const double> maxResiduals() const { return {}; }
  // The mechanics coupling state; null when the block has no mechanics link.
  virtual const WellState* couplingState() const { return nullptr; }
  // The streamlines traced for the current output (none by default).
  virtual std::span<const TracedStreamline> streamlines() const { return {}; }

 protected:
  BlockOutputSource() = default;
  ~BlockOutputSource() = default;
  BlockOutputSource(const BlockOutputSource&) = default;
  BlockOutputSource& operator=(const BlockOutputSource&) = default;
};

}  // namespace kova
