#pragma once
// The nested layout of a scalar pressure matrix on a structured grid: the
// cells of one vertical column (fixed i, j; layers k) form a line whose
// couplings along k are tridiagonal; lines are coloured by a zig-zag over the
// diagonals i + j (colours 0 1 2 3 2 1 0 1 ...), so that laterally adjacent
// lines differ by one colour; the couplings of a line with the lines of the
// neighbouring colours, layer by layer, are kept in ELL rows of a few slots.
// Every entry that has no place in this form (a connection two or more
// layers apart, across layers between lines, between lines of one colour or
// of colours two apart, or beyond a full ELL row) is set aside in the row's
// dropped list: 0.7 of it is lumped into the row's diagonal and the list
// restores the exact matrix in the product.
//
//   NestedMatrixImpl layout(n, n + connections);
//   layout.setGrid(nx, ny, nz, cellMap);    // structured index i + nx (j + ny k) -> cell, -1 inactive
//   if (layout.needsBuild(P)) layout.build(P);
//   layout.copyValues(P);                   // every set-up
//   layout.multiply(x, y);                  // y = P x on nested vectors
//
// Positions: a cell of colour c, line l, layer k sits at colourOffset[c] +
// l nz + k. Every column (i, j) of the box takes a line of its colour, also
// when it has inactive cells; an empty slot keeps diagonal 1 and no
// couplings. Cells no structured index reaches (the pseudo-well cells that
// grid set-up appends after the box, or every cell when no grid was given)
// fill extra lines of the last colour in cell order, nz to a line, so a chain
// of such cells keeps its links along the line.
#include <cstdint>
#include <vector>

#include "linear_solvers/CompressedRowMatrix.hpp"

namespace kova {

// Where a cell sits in the nested layout. With one domain the interface
// fields are -1.
struct NFCellPlacement {
  int domain = 0;
  int colour = 0;
  int line = 0;
  int layer = 0;
  int interfaceDomain = -1;
  int interfaceLine = -1;
};

// The tridiagonal blocks of all lines of one colour, line after line.
struct LineBlock {
  int lines = 0;
  int length = 0;  // lines × line length
  std::vector<double> lower;
  std::vector<double> diagonal;
  std::vector<double> upper;

  // diagonal 1, the others 0.
  void allocate(int lineCount, int lineLength);
};

// The couplings of the lines of one colour with the lines of a neighbouring
// colour: per line `width` neighbour-line indices (ascending, -1 = empty
// slot) and per line and slot one value per layer.
struct ColourCoupling {
  int width = 0;
  int lines = 0;
  int lineLength = 0;
  std::vector<int> neighbours;  // lines × width
  std::vector<double> values;   // (line × width + slot) × lineLength + layer

  // Every slot empty, every value 0.
  void allocate(int lineCount, int slotWidth, int layers);
  // Records neighbour line h of line, keeping the row ascending and unique.
  // With every slot taken, a line larger than all recorded is refused
  // (false), a smaller one takes its place and pushes the largest out.
  bool insert(int line, int h);
  // The slot of h in the row of line, -1 when h is not recorded.
  int slotOf(int line, int h) const;
  // y[k] += Σ over the recorded slots of line of value[k] · x_h[k], with x
  // the neighbour colour's part of a nested vector (line h at h × lineLength).
  void addProduct(int line, const double* x, double* y) const;
};

class NestedMatrixImpl {
 public:
  static constexpr int kColours = 4;
  // Lumping factor of the dropped entries into their row's diagonal.
  static constexpr double kLumping = 0.7;

  // nCells rows; nonZeroEstimate: the nonzeros the matrix is expected to
  // have (the entry places are sized from the actual matrix at each build).
  NestedMatrixImpl(int nCells, int nonZeroEstimate);

  // The grid box and its map from structured index to cell (copied). A box
  // with a dimension below 1 counts as empty. Marks the layout for rebuilding.
  void setGrid(int nx, int ny, int nz, const std::vector<std::int32_t>& cellMap);
  // Colour of the column (i, j): zig(i + j) over 4 colours.
  static int getColor(int i, int j);
  // Neighbour lines a line of colour has room for in neighbourColour: 4 for
  // (0, 1) and (3, 2), 0 outside the colours, 2 otherwise.
  static int getEllWidth(int colour, int neighbourColour);

  // True when the layout must be built for M: marked for rebuilding, or M's
  // pattern differs from the one the layout was built for.
  bool needsBuild(const CompressedRowMatrix& M) const;
  // Ordering, line adjacency, entry places and dropped lists for M's pattern.
  void build(const CompressedRowMatrix& M);
  // Writes M's values to their places (M has the pattern of the last build).
  void copyValues(const CompressedRowMatrix& M);
  // y = M x on nested vectors of length positions() (with the dropped lists,
  // exact).
  void multiply(const double* x, double* y) const;

  int positions() const { return m_colourOffset[kColours]; }
  int lineLength() const { return m_nz; }
  int nCells() const { return m_nCells; }
  int colourOffset(int colour) const { return m_colourOffset[static_cast<std::size_t>(colour)]; }
  int position(int cell) const { return m_position[static_cast<std::size_t>(cell)]; }
  // Cell at a position, -1 for an empty slot.
  int cellAt(int position) const { return m_cellAt[static_cast<std::size_t>(position)]; }
  const NFCellPlacement& placement(int cell) const { return m_placement[static_cast<std::size_t>(cell)]; }
  const LineBlock& lines(int colour) const { return m_lines[static_cast<std::size_t>(colour)]; }
  // The couplings of colour with colour − 1 (lower) and colour + 1 (upper).
  const ColourCoupling& lowerCoupling(int colour) const { return m_lower[static_cast<std::size_t>(colour)]; }
  const ColourCoupling& upperCoupling(int colour) const { return m_upper[static_cast<std::size_t>(colour)]; }
  // Largest magnitude in the row at a position (1 for an empty slot).
  double rowScale(int position) const { return m_rowScale[static_cast<std::size_t>(position)]; }
  // Cells no structured index reaches.
  int outsideCells() const { return m_outsideCells; }
  // Entries of the matrix set aside in the dropped lists.
  int droppedCount() const { return m_droppedCount; }
  bool hasGrid() const { return m_gridGiven; }

 private:
  void order();
  void recordAdjacency(const CompressedRowMatrix& M);
  void placeEntries(const CompressedRowMatrix& M);
  bool sameLine(int a, int b) const;

  int m_nCells;
  int m_entryCapacity;
  int m_nx = 0, m_ny = 0, m_nz = 1;
  bool m_gridGiven = false;
  std::vector<std::int32_t> m_cellMap;
  bool m_rebuild = true;
  int m_colouringMethod = 3;
  int m_outsideCells = 0;
  int m_droppedCount = 0;

  std::vector<NFCellPlacement> m_placement;
  std::vector<int> m_position;
  std::vector<int> m_cellAt;
  std::vector<int> m_colourOffset;
  std::vector<LineBlock> m_lines;
  std::vector<ColourCoupling> m_lower;
  std::vector<ColourCoupling> m_upper;

  // The pattern of the last build.
  std::vector<int> m_builtStarts;
  std::vector<int> m_builtColumns;
  int m_builtBase = 0;

  // One target per entry of the matrix (null: dropped).
  std::vector<double*> m_entryPlace;
  // Dropped lists: rows with dropped entries, each with 1 + count elements;
  // element 0 is the row's own position (value −0.7 × the dropped sum), the
  // others the positions of the dropped entries' columns.
  std::vector<int> m_droppedRows;
  std::vector<int> m_droppedStarts;
  std::vector<int> m_droppedPositions;
  std::vector<int> m_droppedEntries;  // entry of the matrix, -1 for element 0
  std::vector<double> m_droppedValues;
  std::vector<double> m_rowScale;
};

}  // namespace kova
