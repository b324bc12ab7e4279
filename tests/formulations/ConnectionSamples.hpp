#pragma once
// Connections of every kind over a four-cell stencil (cells 0 and 1 the pair,
// 2 and 3 the support), with distinct coefficients that keep the nonlinear
// kinds' denominators positive for positive cell values: base coefficients
// >= 0, A-list coefficients > 0, B-list coefficients < 0.
#include <cstdint>
#include <vector>

#include "input/InputConnection.hpp"

namespace kova::test {

// A connection of kind over the stencil cells, with the group lists (local
// positions) and the coefficients: the header ones, then one per list entry.
inline InputConnection makeConnection(int kind, const std::vector<std::int32_t>& stencil,
                                      const std::vector<std::vector<std::int32_t>>& groups,
                                      const std::vector<double>& coefficients) {
  InputConnection c;
  std::size_t entries = 0;
  for (const auto& g : groups) entries += g.size();
  const int n = static_cast<int>(stencil.size());
  const int counts = kind == TwoPointConnection ? 0 : static_cast<int>(groups.size());
  c.resizeLists(kind, n, n + counts + static_cast<int>(entries), static_cast<int>(coefficients.size()));
  std::size_t at = 0;
  for (const std::int32_t cell : stencil) c.cells[at++] = cell;
  if (counts > 0) {
    for (const auto& g : groups) c.cells[at++] = static_cast<std::int32_t>(g.size());
    for (const auto& g : groups)
      for (const std::int32_t p : g) c.cells[at++] = p;
  }
  for (std::size_t k = 0; k < coefficients.size(); ++k) c.coefficients[k] = coefficients[k];
  c.multiplier = 1.0;
  return c;
}

struct SampleConnection {
  const char* name;
  InputConnection connection;
};

// One connection of each kind joining cells a and b, support cells s1 and s2.
inline std::vector<SampleConnection> sampleConnections(std::int32_t a, std::int32_t b, std::int32_t s1,
                                                       std::int32_t s2) {
  const std::vector<std::int32_t> stencil = {a, b, s1, s2};
  return {
      {"two-point", makeConnection(TwoPointConnection, {a, b}, {}, {-3.5, 3.5})},
      {"linear multipoint", makeConnection(TwoPointConnection, stencil, {}, {-4.0, 3.1, 0.6, 0.3})},
      {"NTPFA-C", makeConnection(NTPFA_C, stencil, {{0, 2}, {1}, {3, 0}, {1, 2}},
                                 {2.1, 1.7, 2.6, 1.3, 1.9, 2.4, 1.1, 2.8, 0.7, 0.2, 0.9, 0.4, 0.5, 0.3, 0.8})},
      {"NTPFA-B", makeConnection(NTPFA_B, stencil, {{0, 2}, {1, 3}}, {2.2, 1.4, 1.8, 2.5, 0.6, 0.35, -0.45, -0.25})},
      {"NTPFA-A", makeConnection(NTPFA_A, stencil, {{2}, {1, 3}}, {0.9, 2.2, 1.4, 1.8, 2.5, 0.55, -0.4, -0.3})},
      {"NMPFA-B", makeConnection(NMPFA_B, stencil, {{2, 3}, {3}}, {2.7, 1.9, 0.8, 0.45, -0.6})},
      {"NMPFA-A", makeConnection(NMPFA_A, stencil, {{2}, {3, 2}}, {3.3, 0.7, -0.5, -0.35})},
  };
}

}  // namespace kova::test
