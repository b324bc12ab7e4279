/*
 * Maps a sparse matrix onto vertical lines grouped in colours, so that a nested factorization can
 * work on dense arrays. Building orders the cells, records which lines couple, and then gives
 * every matrix entry a target address or puts it on a dropped list. Later value copies only follow
 * those addresses, so matrices with the same pattern need no new search. Dropped entries are
 * lumped into the diagonal that the factorization sees, and the product takes the lumping out
 * again and applies the entries themselves. Vectors in nested order run by colour, then line, then
 * layer.
 */
#include "linear_solvers/NestedMatrixImpl.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "platform/Check.hpp"

namespace kova {

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// A diagonal of 1 with zero off-diagonals makes an identity row of each position that no cell
// occupies, so its pivot is never zero.
void LineBlock::allocate(int lineCount, int lineLength) {
  lines = lineCount;
  length = lineCount * lineLength;
  lower.assign(at(length), 0.0);
  diagonal.assign(at(length), 1.0);
  upper.assign(at(length), 0.0);
}

void ColourCoupling::allocate(int lineCount, int slotWidth, int layers) {
  width = slotWidth;
  lines = lineCount;
  lineLength = layers;
  neighbours.assign(at(lineCount) * at(slotWidth), -1);
  values.assign(at(lineCount) * at(slotWidth) * at(layers), 0.0);
}

// Keeps each row ascending with its free slots at the end. Inserting 4 into {2, 5, 9, -1} gives
// {2, 4, 5, 9}; inserting 5 into the full row {3, 7} gives {3, 5}. The survivors are therefore the
// smallest line numbers, whatever the order of insertion, and a true result does not protect a
// line from being pushed out later.
bool ColourCoupling::insert(int line, int h) {
  if (width == 0) return false;
  int* row = neighbours.data() + at(line) * at(width);
  int s = 0;
  while (s < width && row[s] >= 0 && row[s] < h) ++s;
  if (s == width) return false;  // full, and h is larger than every recorded line
  if (row[s] == h) return true;
  // Later entries move one slot right; with the row full the largest drops out.
  for (int t = width - 1; t > s; --t) row[t] = row[t - 1];
  row[s] = h;
  return true;
}

// Returns -1 for a line that was never recorded or was pushed out; the caller then treats the
// entry as dropped. h must not be negative, or it would match a free slot.
int ColourCoupling::slotOf(int line, int h) const {
  const int* row = neighbours.data() + at(line) * at(width);
  for (int s = 0; s < width; ++s)
    if (row[s] == h) return s;
  return -1;
}

// x starts at the first position of the neighbouring colour and y at this line's own first
// position. The product is added, so the caller has to initialise y. Layers do not mix, because a
// coupling joins equal layers only.
void ColourCoupling::addProduct(int line, const double* x, double* y) const {
  for (int s = 0; s < width; ++s) {
    const int h = neighbours[at(line) * at(width) + at(s)];
    if (h < 0) continue;
    const double* v = values.data() + (at(line) * at(width) + at(s)) * at(lineLength);
    const double* xh = x + at(h) * at(lineLength);
    for (int k = 0; k < lineLength; ++k) y[k] += v[k] * xh[k];
  }
}

NestedMatrixImpl::NestedMatrixImpl(int nCells, int nonZeroEstimate)
    : m_nCells(nCells),
      m_entryCapacity(static_cast<int>(1.1 * nonZeroEstimate)),
      m_colourOffset(kColours + 1, 0),
      m_lines(kColours),
      m_lower(kColours),
      m_upper(kColours) {
  // Only a reservation: placeEntries sets the real size, so a low estimate costs a reallocation
  // and a negative one reserves nothing.
  m_entryPlace.reserve(at(std::max(m_entryCapacity, 0)));
}

// The layer count changes at once but the placement only at the next build, so a set-up has to
// come before the next product or solve. Any dimension below 1 means no grid.
void NestedMatrixImpl::setGrid(int nx, int ny, int nz, const std::vector<std::int32_t>& cellMap) {
  m_gridGiven = nx >= 1 && ny >= 1 && nz >= 1;
  m_nx = m_gridGiven ? nx : 0;
  m_ny = m_gridGiven ? ny : 0;
  m_nz = m_gridGiven ? nz : 1;
  m_cellMap = cellMap;
  m_rebuild = true;
}

// With four colours, i + j = 0, 1, 2, 3, 4, 5, 6 gives 0, 1, 2, 3, 2, 1, 0. Columns next to each
// other differ by one in i + j, so their colours differ by exactly one and the coupling fits
// between neighbouring colours.
int NestedMatrixImpl::getColor(int i, int j) {
  constexpr int period = 2 * kColours - 2;
  const int v = (i + j) % period;
  return v < kColours ? v : period - v;
}

// A column has up to four lateral neighbours. For the first and last colour they all share the one
// adjacent colour, hence 4 slots; for a middle colour two lie on each side. The missing colours
// beyond either end get width 0.
int NestedMatrixImpl::getEllWidth(int colour, int neighbourColour) {
  if (neighbourColour < 0 || neighbourColour >= kColours) return 0;
  if ((colour == 0 && neighbourColour == 1) || (colour == kColours - 1 && neighbourColour == kColours - 2)) return 4;
  return 2;
}

bool NestedMatrixImpl::needsBuild(const CompressedRowMatrix& M) const {
  if (m_rebuild || M.rows != m_nCells || M.indexBase != m_builtBase) return true;
  // The sizes are compared first so that the element comparisons below stay inside both arrays.
  // Values are not compared: a change of values alone needs no build.
  if (m_builtStarts.size() != at(M.rows) + 1 || m_builtColumns.size() != at(M.nonZeros)) return true;
  return !std::equal(m_builtStarts.begin(), m_builtStarts.end(), M.rowStarts.data()) ||
         !std::equal(m_builtColumns.begin(), m_builtColumns.end(), M.columns.data());
}

void NestedMatrixImpl::build(const CompressedRowMatrix& M) {
  KOVA_CHECK(M.rows == M.cols && M.rows >= 0);
  m_nCells = M.rows;
  m_builtBase = M.indexBase;
  m_builtStarts.assign(M.rowStarts.data(), M.rowStarts.data() + M.rows + 1);
  m_builtColumns.assign(M.columns.data(), M.columns.data() + M.nonZeros);
  // The columns index the placement arrays from here on without further tests, so a bad one has to
  // stop the run now.
  for (int e = 0; e < M.nonZeros; ++e) {
    const int c = M.columns[e] - M.indexBase;
    KOVA_CHECK(c >= 0 && c < m_nCells);
  }
  // The order matters: adjacency needs the colours and lines, and entries can be placed only when
  // all lines are recorded, since a later insertion may shift or push out a slot.
  order();
  recordAdjacency(M);
  placeEntries(M);
  m_rebuild = false;
}

void NestedMatrixImpl::order() {
  const int n = m_nCells;
  // Without a grid the cells form one row of columns in cell order.
  const bool grid = m_gridGiven;
  const int nx = grid ? m_nx : n;
  const int ny = grid ? m_ny : (n > 0 ? 1 : 0);
  const int nz = grid ? m_nz : 1;
  m_nz = nz;
  m_placement.assign(at(n), NFCellPlacement{});
  std::vector<char> placed(at(n), 0);
  int lineCount[kColours] = {0, 0, 0, 0};
  // The larger dimension outside (ny on a tie), the other inside.
  const bool outerIsJ = ny >= nx;
  // The sweep numbers the lines within each colour. For nx = 2, ny = 3 the columns (0,0), (1,0),
  // (0,1), (1,1), (0,2), (1,2) get colours 0, 1, 1, 2, 2, 3, which gives 1, 2, 2 and 1 lines.
  const int outer = outerIsJ ? ny : nx;
  const int inner = outerIsJ ? nx : ny;
  for (int a = 0; a < outer; ++a)
    for (int b = 0; b < inner; ++b) {
      const int i = outerIsJ ? b : a;
      const int j = outerIsJ ? a : b;
      const int colour = getColor(i, j);
      const int line = lineCount[colour]++;
      for (int k = 0; k < nz; ++k) {
        // Natural index with i fastest, in 64 bits because the product of the dimensions may
        // exceed an int. For nx = 10, ny = 20 the cell (3, 4, 2) has index 3 + 10 * (4 + 20 * 2) =
        // 443.
        const long long s = i + static_cast<long long>(nx) * (j + static_cast<long long>(ny) * k);
        int cell = -1;
        if (!grid)
          cell = static_cast<int>(s);
        else if (s < static_cast<long long>(m_cellMap.size()))
          cell = m_cellMap[static_cast<std::size_t>(s)];
        else if (m_cellMap.empty())
          cell = static_cast<int>(s);  // no map given: the identity
        // Inactive cells, numbers out of range and repeated cells leave a gap in the line. The
        // first occurrence of a cell wins, so each cell has exactly one position.
        if (cell < 0 || cell >= n || placed[at(cell)]) continue;
        placed[at(cell)] = 1;
        m_placement[at(cell)] = NFCellPlacement{0, colour, line, k, -1, -1};
      }
    }
  // Cells outside the box: extra lines of the last colour, nz cells to a line.
  m_outsideCells = 0;
  const int firstExtra = lineCount[kColours - 1];
  for (int cell = 0; cell < n; ++cell) {
    if (placed[at(cell)]) continue;
    const int e = m_outsideCells++;
    m_placement[at(cell)] = NFCellPlacement{0, kColours - 1, firstExtra + e / nz, e % nz, -1, -1};
  }
  lineCount[kColours - 1] += (m_outsideCells + nz - 1) / nz;

  m_colourOffset.assign(kColours + 1, 0);
  // Offsets count positions, gaps included: 1, 2, 2, 1 lines of 3 layers give 0, 3, 9, 15, 18.
  for (int c = 0; c < kColours; ++c) m_colourOffset[at(c) + 1] = m_colourOffset[at(c)] + lineCount[c] * nz;
  m_position.assign(at(n), 0);
  m_cellAt.assign(at(m_colourOffset[kColours]), -1);
  for (int cell = 0; cell < n; ++cell) {
    const NFCellPlacement& p = m_placement[at(cell)];
    const int pos = m_colourOffset[at(p.colour)] + p.line * nz + p.layer;
    m_position[at(cell)] = pos;
    m_cellAt[at(pos)] = cell;
  }
  for (int c = 0; c < kColours; ++c) {
    // Allocating also clears all neighbour slots, which recordAdjacency relies on.
    m_lines[at(c)].allocate(lineCount[c], nz);
    m_lower[at(c)].allocate(lineCount[c], getEllWidth(c, c - 1), nz);
    m_upper[at(c)].allocate(lineCount[c], getEllWidth(c, c + 1), nz);
  }
  m_rowScale.assign(at(m_colourOffset[kColours]), 1.0);
}

bool NestedMatrixImpl::sameLine(int a, int b) const {
  const NFCellPlacement& pa = m_placement[at(a)];
  const NFCellPlacement& pb = m_placement[at(b)];
  return pa.colour == pb.colour && pa.line == pb.line;
}

// Upper and lower slots are claimed from each row's own entries, so the pattern need not be
// symmetric.
void NestedMatrixImpl::recordAdjacency(const CompressedRowMatrix& M) {
  // Only couplings that can take a place (same layer, neighbouring colour)
  // claim a slot; every cell of a line contributes (with inactive cells the
  // lateral neighbours of a line differ from layer to layer).
  for (int r = 0; r < m_nCells; ++r) {
    const NFCellPlacement& pr = m_placement[at(r)];
    for (int e = M.rowStarts[r] - M.indexBase; e < M.rowStarts[r + 1] - M.indexBase; ++e) {
      const int c = M.columns[e] - M.indexBase;
      if (c == r) continue;
      const NFCellPlacement& pc = m_placement[at(c)];
      if (pc.layer != pr.layer) continue;
      if (pc.colour == pr.colour + 1)
        m_upper[at(pr.colour)].insert(pr.line, pc.line);
      else if (pc.colour == pr.colour - 1)
        m_lower[at(pr.colour)].insert(pr.line, pc.line);
    }
  }
}

void NestedMatrixImpl::placeEntries(const CompressedRowMatrix& M) {
  const int nz = m_nz;
  // The addresses point into the line and coupling arrays, so those must not be resized until the
  // next build places the entries again.
  m_entryPlace.assign(at(M.nonZeros), nullptr);
  m_droppedRows.clear();
  // Each row with dropped entries has one leading element for its own position, marked -1,
  // followed by the entries. If the first such row drops entries 5 and 9, the entry list is {-1,
  // 5, 9} and the starts are {0, 3}.
  m_droppedStarts.assign(1, 0);
  m_droppedPositions.clear();
  m_droppedEntries.clear();
  m_droppedCount = 0;
  for (int r = 0; r < m_nCells; ++r) {
    const NFCellPlacement& pr = m_placement[at(r)];
    const std::size_t base = at(pr.line) * at(nz) + at(pr.layer);
    LineBlock& line = m_lines[at(pr.colour)];
    bool anyDropped = false;
    for (int e = M.rowStarts[r] - M.indexBase; e < M.rowStarts[r + 1] - M.indexBase; ++e) {
      const int c = M.columns[e] - M.indexBase;
      const NFCellPlacement& pc = m_placement[at(c)];
      double* place = nullptr;
      if (c == r) {
        // Within a line only the layers directly above and below have a place; an entry that skips
        // a layer is dropped.
        place = &line.diagonal[base];
      } else if (sameLine(r, c)) {
        if (pc.layer == pr.layer + 1) place = &line.upper[base];
        if (pc.layer == pr.layer - 1) place = &line.lower[base];
      } else if (pc.layer == pr.layer && (pc.colour == pr.colour + 1 || pc.colour == pr.colour - 1)) {
        ColourCoupling& block = m_upper[at(pr.colour)];
        ColourCoupling& lower = m_lower[at(pr.colour)];
        ColourCoupling& b = pc.colour > pr.colour ? block : lower;
        // The slot may be missing even for adjacent colours, when the row had more neighbouring
        // lines than slots.
        const int slot = b.slotOf(pr.line, pc.line);
        if (slot >= 0) place = &b.values[(at(pr.line) * at(b.width) + at(slot)) * at(nz) + at(pr.layer)];
      }
      m_entryPlace[at(e)] = place;
      if (place != nullptr) continue;
      if (!anyDropped) {
        anyDropped = true;
        m_droppedRows.push_back(r);
        m_droppedPositions.push_back(m_position[at(r)]);
        m_droppedEntries.push_back(-1);
      }
      m_droppedPositions.push_back(m_position[at(c)]);
      m_droppedEntries.push_back(e);
      ++m_droppedCount;
    }
    if (anyDropped) m_droppedStarts.push_back(static_cast<int>(m_droppedPositions.size()));
  }
  m_droppedValues.assign(m_droppedPositions.size(), 0.0);
}

void NestedMatrixImpl::copyValues(const CompressedRowMatrix& M) {
  KOVA_CHECK(M.rows == m_nCells && M.nonZeros == static_cast<int>(m_entryPlace.size()));
  const int nz = m_nz;
  for (int c = 0; c < kColours; ++c) {
    LineBlock& line = m_lines[at(c)];
    std::fill(line.lower.begin(), line.lower.end(), 0.0);
    std::fill(line.upper.begin(), line.upper.end(), 0.0);
    const int first = m_colourOffset[at(c)];
    // Occupied positions start from 0 because the entries are added, while gaps keep their
    // identity row.
    for (int k = 0; k < line.length; ++k) line.diagonal[at(k)] = m_cellAt[at(first + k)] < 0 ? 1.0 : 0.0;
    std::fill(m_lower[at(c)].values.begin(), m_lower[at(c)].values.end(), 0.0);
    std::fill(m_upper[at(c)].values.begin(), m_upper[at(c)].values.end(), 0.0);
  }
  std::fill(m_rowScale.begin(), m_rowScale.end(), 1.0);
  for (int r = 0; r < m_nCells; ++r) {
    double scale = 0.0;
    for (int e = M.rowStarts[r] - M.indexBase; e < M.rowStarts[r + 1] - M.indexBase; ++e) {
      const double v = M.values[e];
      scale = std::max(scale, std::abs(v));
      // Adding lets repeated entries of one row and column sum up: 2 and 3 give 5.
      if (double* place = m_entryPlace[at(e)]) *place += v;
    }
    // An empty, all-zero or infinite row keeps the scale 1, so the pivot floor derived from it is
    // positive and finite.
    if (scale > 0.0 && std::isfinite(scale)) m_rowScale[at(m_position[at(r)])] = scale;
  }
  for (std::size_t d = 0; d < m_droppedRows.size(); ++d) {
    const int r = m_droppedRows[d];
    double sum = 0.0;
    for (int k = m_droppedStarts[d] + 1; k < m_droppedStarts[d + 1]; ++k) {
      const double v = M.values[m_droppedEntries[at(k)]];
      m_droppedValues[at(k)] = v;
      sum += v;
    }
    // The leading element holds the negative of what the diagonal receives. If the dropped values
    // are -1 and -3, the diagonal gains -4 times kLumping and this element stores +4 times
    // kLumping, so the two cancel in the product.
    m_droppedValues[at(m_droppedStarts[d])] = -kLumping * sum;
    const NFCellPlacement& p = m_placement[at(r)];
    m_lines[at(p.colour)].diagonal[at(p.line) * at(nz) + at(p.layer)] += kLumping * sum;
  }
}

void NestedMatrixImpl::multiply(const double* x, double* y) const {
  const int nz = m_nz;
  // y is cleared before x is read, so the two must not overlap.
  std::fill_n(y, positions(), 0.0);
  for (int c = 0; c < kColours; ++c) {
    const LineBlock& lines = m_lines[at(c)];
    for (int j = 0; j < lines.lines; ++j) {
      const int first = m_colourOffset[at(c)] + j * nz;
      double* yl = y + first;
      const double* xl = x + first;
      if (c > 0) m_lower[at(c)].addProduct(j, x + m_colourOffset[at(c) - 1], yl);
      const double* lo = lines.lower.data() + at(j) * at(nz);
      const double* di = lines.diagonal.data() + at(j) * at(nz);
      const double* up = lines.upper.data() + at(j) * at(nz);
      for (int k = 0; k < nz; ++k) {
        double v = di[k] * xl[k];
        // The first lower and the last upper entry of a line have no partner; without the tests
        // the product would read a neighbouring line's values.
        if (k > 0) v += lo[k] * xl[k - 1];
        if (k + 1 < nz) v += up[k] * xl[k + 1];
        yl[k] += v;
      }
      if (c + 1 < kColours) m_upper[at(c)].addProduct(j, x + m_colourOffset[at(c) + 1], yl);
    }
  }
  // The leading element takes the lumped share out of the row's result and the others add the
  // dropped couplings, so the product is that of the given matrix, not of the lumped one.
  for (std::size_t d = 0; d < m_droppedRows.size(); ++d) {
    double sum = 0.0;
    for (int k = m_droppedStarts[d]; k < m_droppedStarts[d + 1]; ++k)
      sum += m_droppedValues[at(k)] * x[m_droppedPositions[at(k)]];
    y[m_droppedPositions[at(m_droppedStarts[d])]] += sum;
  }
}

}  // namespace kova
