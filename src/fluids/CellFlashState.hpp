#pragma once
// What the phase-equilibrium calculation remembers for one cell or well node
// between evaluations: the K-values of the last flash (the start of the
// next), the reference pressure that decides when the K-values are
// refreshed, and the record of the last stability test that lets a later
// test be skipped. A value type: the reservoir keeps one per cell, the wells
// one per node.
#include <cstdint>
#include <vector>

namespace kova {

class CellFlashState {
 public:
  // nc components, np phases; the reference pressure starts at -value. The
  // reservoir cells are built with value = -kReuseWindow (so they start at
  // +kReuseWindow), the well nodes with value = kReuseWindow.
  CellFlashState(int nc, int np, double value);

  double m_refPressure;             // reference pressure of the K-value refresh [bar]
  std::vector<double> m_kValues;    // nc x (np - 1) K-values of the last flash
  bool m_flag = false;              // kept with the state; nothing reads it
  std::int32_t m_marker = -1;       // kept with the state; nothing reads it
  double m_stabilityMargin = -1.0;  // margin of the last stored test; negative: none stored
  double m_bypassPressure = -1.0;   // cell pressure of that test
  std::vector<double> m_bypassComposition;  // nc overall mole fractions of that test
  double m_spareMargin = -1.0;              // kept with the state; nothing reads it
  double m_sparePressure = -1.0;            // kept with the state; nothing reads it
  std::vector<double> m_spareComposition;   // nc entries; kept with the state
  bool m_fresh = true;  // cleared once the cell's initial state is computed
};

}  // namespace kova
