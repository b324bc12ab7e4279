#pragma once
// Elimination of the well unknowns from the residual rows of one time step
// and from the adjoint right-hand sides, before the transposed reservoir
// system is solved.
//
// The rows are the simulation block's residual in the global order: cell c
// owns positions c·J .. c·J+J−1 (J the update stride), its active unknown v
// (v < n(c)) is AD column first(c)+v; then the rows of the wells. A well's
// control row q is its first row for a standard well, the row after its node
// rows for a general (multisegment) well. Node A of a general well owns rows
// f+A·J+j (f the well's first row), row j paired with the node's unknown
// column first(node)+1+j.
//
// One elimination step takes column x out of row r with pivot row p:
// ratio = d(r, x)/d(p, x); when it is finite and not 0, row r −= ratio·row p
// (value and derivatives) and the derivative of row r at x becomes exactly 0.
// A NaN, infinite or zero ratio (a pivot without that derivative) skips the
// step.
//
//   WellRowElimination e{rows, level0, J, wells};
//   e.reduceWellRows(controls);                     // once per stored step
//   e.prepareRightHandSides(n, rhs, dFdu, controls);
#include <cstdint>
#include <vector>

#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova {

// One control of the gradient: the AD column of its value (−1 when it has
// none), the index of its well in the facilities' well list and the cells it
// couples. The well-row reduction adds the perforated cells of the control's
// well to the cells of the first control of that well.
struct AdjointControl {
  std::int32_t column = -1;
  std::int32_t well = -1;
  std::vector<std::int32_t> cells;
};

// What the eliminations read of one well.
struct EliminationWell {
  enum Kind : std::int32_t { Standard = 0, General = 1 };
  std::int32_t firstRow = 0;   // f: the well's first row in the global order
  std::int32_t firstItem = 0;  // t: the level-0 item of its first node
  std::int32_t nodeCount = 1;
  std::int32_t kind = Standard;
  std::int32_t bhpColumn = 0;      // AD column of the bottom-hole pressure
  std::int32_t controlIndex = 0;   // 0 BHP, positive a rate control, −1 shut
  std::vector<std::int32_t> cells;  // perforated cells (empty: the well is skipped)
};

class WellRowElimination {
 public:
  // rows: the residual rows, changed in place; level0: the numbering of the
  // cells and well nodes (statuses, first variables, indicator table, seeded
  // unknowns); updateStride: J.
  WellRowElimination(tanglo::ADVector& rows, const tanglo::ADLevel& level0, std::int32_t updateStride,
                     std::vector<EliminationWell> wells);

  // Row elimination of the well unknowns: afterwards the reservoir rows no
  // longer depend on them, each well's own rows hold its pivots, and the
  // first control (with an AD column) of each well lists its perforated cells.
  void reduceWellRows(std::vector<AdjointControl>& controls);
  // rhs: n blocks of rows().size() doubles (block k, row r at k·M+r); dFdu:
  // n blocks of controls.size() doubles. Non-finite dFdu entries become 0
  // (logged at level 3); the well terms move from the right-hand sides into
  // the reservoir positions and into dFdu; the well positions become 0.
  void prepareRightHandSides(int n, std::vector<double>& rhs, std::vector<double>& dFdu,
                             const std::vector<AdjointControl>& controls) const;

  // The control row of a well.
  std::int32_t controlRow(const EliminationWell& well) const;
  const std::vector<EliminationWell>& wells() const { return m_wells; }

 private:
  // Active unknowns and first AD column of a level-0 item.
  std::int32_t activeCount(std::int32_t item) const;
  std::uint64_t firstColumn(std::int32_t item) const;
  // The elimination step of column x from row r with pivot row p.
  void eliminate(std::int32_t r, std::int32_t p, std::uint64_t x);
  // d(row, x)/d(row, y) when finite and not 0, else 0.
  double ratio(std::int32_t row, std::uint64_t x, std::uint64_t y) const;
  // Calls fn(row, column) for every node row of a general well with the
  // unknown it is paired with.
  template <class Fn>
  void forEachNodeRow(const EliminationWell& well, Fn&& fn) const;

  tanglo::ADVector& m_rows;
  const tanglo::ADLevel& m_level;
  std::int32_t m_stride;
  std::vector<EliminationWell> m_wells;
};

}  // namespace kova
