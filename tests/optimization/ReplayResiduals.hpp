#pragma once
// What the replay tests read of an assembled residual: its values, and the
// largest derivative of any row with respect to the variables numbered at or
// past a given one (the seeded controls' numbers, after the block's unknowns).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tanglo/ADScalar.hpp"

namespace kova::test {

inline std::vector<double> residualValues(const tanglo::ADVector& r) {
  std::vector<double> out(r.size());
  for (std::size_t i = 0; i < r.size(); ++i) out[i] = r[i].value();
  return out;
}

inline double largestControlDerivative(const tanglo::ADVector& r, std::uint64_t first) {
  double largest = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i)
    for (const tanglo::DerivativeEntry& e : r[i].gradient())
      for (std::uint64_t s = 0; s < 4; ++s)
        if (4 * e.block + s >= first) largest = std::max(largest, std::abs(e.slots.p_data[s]));
  return largest;
}

}  // namespace kova::test
