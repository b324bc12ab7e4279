#pragma once
// Layout values of the reaction model that the reaction block's accessors
// read: species per phase in a stoichiometric row (W = nc + nAq), phases (P),
// minerals (ns), and the positions and time factor of the per-cell mineral
// update. Process-wide; the reaction model sets it when it is built.
#include <cstdint>

namespace kova {

struct ReactionLayout {
  std::int32_t speciesPerPhase = 0;  // W
  std::int32_t phases = 0;           // P
  std::int32_t ns = 0;               // minerals
  // Position of the cell property that scales the rate.
  std::int32_t rateScalingPosition = -1;
  // Position of the saturation-like value tested in the extra array and in the
  // property values.
  std::int32_t saturationPosition = -1;
  // Offset (in the extra array) of the values added to the amounts.
  std::int32_t addedAmountsOffset = -1;
  // Current time factor of the reaction model.
  double timeFactor = 0.0;
};

class ReactionModel {
 public:
  // The process-wide layout values (created on first use).
  static ReactionLayout& layout();
  // Sets W, P and ns from the run's counts.
  static void setLayout(std::int32_t nc, std::int32_t nAq, std::int32_t np, std::int32_t ns);
  // Back to the defaults (for tests).
  static void resetLayout();
};

}  // namespace kova
