#pragma once
// Tabulated fracture properties: per table set the normal law (normal jump,
// normal traction, slip limit, aperture before and after opening or slip)
// and the shear curves (tangential jump, then per normal-traction level a
// shear traction and a second value), answered by piecewise-linear lookups
// that hold the end values beyond both ends.
//
// Each set has 24 slots: 0-4 the five normal columns, 5-9 empty, 10 + u shear
// column u (10 the tangential jump, 11 + 2k the shear traction of level k,
// 12 + 2k its second value), so at most kMaxShearLevels levels.
#include <cstddef>
#include <vector>

namespace tanglo {
class ADScalar;
}

namespace kova {

// One normal table as the input gives it: rows of four values (normal jump,
// normal traction, slip limit, aperture; the aperture after slip is the
// aperture) or of five.
struct FractureNormalTable {
  std::vector<double> values;
  int rowWidth = 5;
};

class FractureTables {
 public:
  static constexpr int kSlotsPerSet = 24;
  static constexpr int kShearSlot = 10;
  static constexpr int kMaxShearLevels = 6;

  // One set per normal table, in the order given (the keyword order); shear
  // list s belongs to set s (sets beyond the shear lists have no shear
  // curves). Tables that the lookups cannot serve end the run with status 1:
  // a set without a whole row, an abscissa column (normal jump, normal
  // traction, tangential jump) or level list out of ascending order or not a
  // number, more than kMaxShearLevels levels, a shear list shorter than its
  // header.
  FractureTables(const std::vector<FractureNormalTable>& normalTables,
                 const std::vector<std::vector<double>>& shearData);

  int setCount() const { return m_setCount; }
  int rowCount(int set) const { return m_rowCount[static_cast<std::size_t>(set)]; }
  const std::vector<double>& slot(int set, int q) const {
    return m_slots[static_cast<std::size_t>(kSlotsPerSet * set + q)];
  }
  const std::vector<double>& shearLevels(int set) const { return m_shearLevels[static_cast<std::size_t>(set)]; }

  // Value of ordinate slot b at x on abscissa slot a of the set; output is
  // left as it was when the abscissa slot is empty or the ordinate slot
  // shorter than it.
  void lookup(int set, int a, int b, double x, double& output) const;
  // The same with derivatives: the derivatives of x times the slope inside,
  // none beyond the ends.
  void interpolate(int set, int a, int b, const tanglo::ADScalar& x, tanglo::ADScalar& output) const;

 private:
  void build_(const std::vector<FractureNormalTable>& normalTables, const std::vector<std::vector<double>>& shearData);
  // k with X[k-1] < x <= X[k] inside the table; 0 for the first and n - 1
  // for the last end value (x at or below X[0], at or above X[n-1]).
  static std::size_t interval_(const std::vector<double>& xs, double x, bool& inside);

  int m_setCount = 0;
  std::vector<std::vector<double>> m_slots;
  std::vector<std::vector<double>> m_normalJump, m_normalTraction, m_slipLimit, m_aperture, m_apertureAfterSlip;
  std::vector<int> m_rowCount;
  std::vector<std::vector<std::vector<double>>> m_shearColumns;
  std::vector<std::vector<double>> m_shearLevels;
};

}  // namespace kova
