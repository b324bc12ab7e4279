/*
 * Turns a cell graph and a list of extra couplings into the block structure of a Jacobian,
 * multiplies with it, and exports its primary blocks to scalar or block compressed rows. The
 * constructor splits the couplings into upper (row cell below column cell) and lower connections,
 * then builds for each cell a list of neighbours sorted by cell number, with the cell itself
 * included. The exports walk these lists, so their order fixes the order of the exported entries.
 * Repeated cells stand next to each other there, which lets the scalar export merge them by
 * comparing neighbours. For that export buildPrimaryCSR must come before copyPrimaryBlocks, which
 * fills in the values.
 */
#include "adjoint_solvers/Jacobian.hpp"

#include <algorithm>
#include <numeric>
#include <sstream>
#include <string>

#include "adjoint_solvers/BlockOperations.hpp"
#include "adjoint_solvers/CSRMatrixFormat.hpp"
#include "adjoint_solvers/ParallelVectorKernels.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "tanglo/ADLevelSet.hpp"

namespace kova {

namespace {

// Cell numbers later index the per-cell lists directly, so a number out of range has to stop the
// run here, with its role named in the message.
void requireCell(std::int32_t cell, std::int32_t cellCount, const char* what) {
  if (cell < 0 || cell >= cellCount)
    fatal("Jacobian: " + std::string(what) + " cell " + std::to_string(cell) + " is not one of the " +
              std::to_string(cellCount) + " cells\n",
          1);
}

}  // namespace

Jacobian::Jacobian(SolverContext context, std::int32_t blockSize_, const tanglo::ADLevelSet& levelSet_,
                   std::int32_t cellCount_, std::span<const std::int32_t> rowStart,
                   std::span<const std::int32_t> neighbours, std::span<const std::int32_t> toCells,
                   std::span<const std::int32_t> fromCells)
    : blockSize(blockSize_), cellCount(cellCount_), levelSet(&levelSet_), m_context(context) {
  matrixMode = NOT_SET;
  n = m = blockSize * cellCount;
  allocatorClass = m_context.allocator.registerClass("Jacobian");

  // The size test stands first because the tests after it read rowStart[0] and
  // rowStart[cellCount].
  if (rowStart.size() != static_cast<std::size_t>(cellCount) + 1 || rowStart[0] != 0 ||
      static_cast<std::size_t>(rowStart[cellCount]) > neighbours.size() || toCells.size() != fromCells.size())
    fatal("Jacobian: the cell graph or the extra couplings do not match " + std::to_string(cellCount) + " cells\n", 1);
  for (std::int32_t a = 0; a < cellCount; ++a) {
    if (rowStart[a + 1] < rowStart[a]) fatal("Jacobian: the cell graph's row starts decrease\n", 1);
    for (std::int32_t k = rowStart[a]; k < rowStart[a + 1]; ++k) {
      requireCell(neighbours[k], cellCount, "graph neighbour");
      (a < neighbours[k] ? upperCount : lowerCount)++;
    }
  }
  for (std::size_t t = 0; t < toCells.size(); ++t) {
    requireCell(fromCells[t], cellCount, "coupling row");
    requireCell(toCells[t], cellCount, "coupling column");
    (fromCells[t] < toCells[t] ? upperCount : lowerCount)++;
  }

  AllocationClass& arrays = m_context.allocator.classWithID_(allocatorClass);
  arrays.allocateInts(pConnectionsU, 2 * static_cast<std::int64_t>(upperCount), "pConnectionsU");
  arrays.allocateInts(pConnectionsL, 2 * static_cast<std::int64_t>(lowerCount), "pConnectionsL");
  arrays.allocateInts(pNumberOfActiveVariablesPerCell, cellCount, "pNumberOfActiveVariablesPerCell");

  std::int32_t u = 0, l = 0;
  // Connections are numbered separately on each side in order of arrival: the graph's first, then
  // the extra couplings. A pair is stored as row cell, column cell.
  auto add = [&](std::int32_t a, std::int32_t b) {
    std::int32_t* pair = a < b ? pConnectionsU + 2 * u++ : pConnectionsL + 2 * l++;
    pair[0] = a;
    pair[1] = b;
  };
  for (std::int32_t a = 0; a < cellCount; ++a)
    for (std::int32_t k = rowStart[a]; k < rowStart[a + 1]; ++k) add(a, neighbours[k]);
  for (std::size_t t = 0; t < toCells.size(); ++t) add(fromCells[t], toCells[t]);

  neighbourCells.assign(cellCount, {});
  neighbourConnections.assign(cellCount, {});
  // Only the index within its own side is stored with a neighbour; neighbourBlock recovers the
  // side by comparing the two cell numbers.
  for (std::int32_t i = 0; i < upperCount; ++i) {
    neighbourCells[pConnectionsU[2 * i]].push_back(pConnectionsU[2 * i + 1]);
    neighbourConnections[pConnectionsU[2 * i]].push_back(i);
  }
  for (std::int32_t i = 0; i < lowerCount; ++i) {
    neighbourCells[pConnectionsL[2 * i]].push_back(pConnectionsL[2 * i + 1]);
    neighbourConnections[pConnectionsL[2 * i]].push_back(i);
  }
  std::vector<std::size_t> order;
  std::vector<std::int32_t> cells, connections;
  for (std::int32_t c = 0; c < cellCount; ++c) {
    std::vector<std::int32_t>& cellList = neighbourCells[c];
    std::vector<std::int32_t>& connectionList = neighbourConnections[c];
    cellList.push_back(c);
    // Connection -1 marks the diagonal block, which belongs to no connection.
    connectionList.push_back(-1);
    order.resize(cellList.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The order is sorted instead of the cells so that both lists can be rearranged alike;
    // stability keeps repeated couplings in the order of their connections.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return cellList[x] < cellList[y]; });
    cells.clear();
    connections.clear();
    for (const std::size_t k : order) {
      cells.push_back(cellList[k]);
      connections.push_back(connectionList[k]);
    }
    cellList = cells;
    connectionList = connections;
  }
  countActiveUnknowns();
}

Jacobian::~Jacobian() {
  // The arrays are released while their allocation class is still registered; the class is retired
  // afterwards.
  clear();
  m_context.allocator.retireClass(allocatorClass);
}

void Jacobian::clear() {
  m_context.allocator.classWithID_(allocatorClass).releaseAll();
  neighbourCells.clear();
  neighbourConnections.clear();
}

void Jacobian::countActiveUnknowns() {
  const tanglo::ADLevel& level = levelSet->levels.at(0);
  if (level.statuses.size() < static_cast<std::size_t>(cellCount))
    fatal("Jacobian: the level set's first level has " + std::to_string(level.statuses.size()) + " items, fewer than " +
              std::to_string(cellCount) + " cells\n",
          1);
  // The total is rebuilt from zero, so the count can be repeated after the cells' statuses have
  // changed.
  activeTotal = 0;
  for (std::int32_t c = 0; c < cellCount; ++c) {
    pNumberOfActiveVariablesPerCell[c] =
        static_cast<std::int32_t>(level.record.count(static_cast<std::size_t>(level.statuses[c])));
    activeTotal += pNumberOfActiveVariablesPerCell[c];
  }
}

double* Jacobian::neighbourBlock(std::int32_t a, std::size_t k) const {
  const std::int32_t connection = neighbourConnections[a][k];
  // This test has to come first: a cell's own number is not greater than itself, so the diagonal
  // would otherwise be looked up as a lower block with index -1.
  if (connection < 0) return diagonalBlock(a);
  return neighbourCells[a][k] > a ? upperBlock(connection) : lowerBlock(connection);
}

// Counts a repeated cell once: a list 0, 1, 1, 3 adds 3.
std::int32_t Jacobian::distinctEntryCount() const {
  std::int32_t count = 0;
  for (const std::vector<std::int32_t>& cells : neighbourCells)
    for (std::size_t k = 0; k < cells.size(); ++k) count += (k == 0 || cells[k] != cells[k - 1]) ? 1 : 0;
  return count;
}

// Besides the merged pattern, this maps every list entry, repeats included, to its merged
// position: if cell 0 lists 0, 1, 1, then columns starts 0, 1, entrySlot starts 0, 1, 1 and
// rowStart[1] is 2. The caller provides cellCount + 1 row starts, distinctEntryCount() columns and
// one slot per list entry.
void Jacobian::distinctStructure(std::int32_t* rowStart, std::int32_t* columns, std::int32_t* entrySlot) const {
  std::int32_t position = 0, entry = 0;
  rowStart[0] = 0;
  for (std::int32_t a = 0; a < cellCount; ++a) {
    const std::vector<std::int32_t>& cells = neighbourCells[a];
    for (std::size_t k = 0; k < cells.size(); ++k) {
      if (k == 0 || cells[k] != cells[k - 1]) columns[position++] = cells[k];
      entrySlot[entry++] = position - 1;
    }
    rowStart[a + 1] = position;
  }
}

// y is zeroed and then gathers the diagonal and connection terms, so repeated couplings add up by
// themselves and x must not be the same array as y.
void Jacobian::multiplyNormal(const double* x, double* y) {
  const std::int32_t p = blockSize;
  adjoint::parallelFill(n, 0.0, y);
  for (std::int32_t c = 0; c < cellCount; ++c) adjoint::blockMultiplyAdd(p, diagonalBlock(c), x + p * c, y + p * c);
  forEachConnection([&](const double* block, std::int32_t a, std::int32_t b) {
    adjoint::blockMultiplyAdd(p, block, x + p * b, y + p * a);
  });
}

void Jacobian::multiplyTransposed(const double* x, double* y) {
  const std::int32_t p = blockSize;
  adjoint::parallelFill(n, 0.0, y);
  for (std::int32_t c = 0; c < cellCount; ++c)
    adjoint::blockTransposedMultiplyAdd(p, diagonalBlock(c), x + p * c, y + p * c);
  // The block of row a and column b now reads x at a and writes y at b, the reverse of
  // multiplyNormal.
  forEachConnection([&](const double* block, std::int32_t a, std::int32_t b) {
    adjoint::blockTransposedMultiplyAdd(p, block, x + p * a, y + p * b);
  });
}

namespace {

// Cells coupled to a cell, each once (the list is sorted, so repeats are
// neighbours).
std::int32_t distinctCount(const std::vector<std::int32_t>& cells) {
  std::int32_t d = 0;
  for (std::size_t k = 0; k < cells.size(); ++k)
    if (k == 0 || cells[k] != cells[k - 1]) ++d;
  return d;
}

}  // namespace

void Jacobian::buildPrimaryCSR(CSRMatrixFormat& csr) {
  // One P × P pattern per coupled pair: a pair coupled by more than one
  // connection (or a cell coupled to itself) gets one set of columns, so the
  // rows keep unique, increasing columns as the direct solvers require.
  const std::int32_t p = blockSize;
  const std::int32_t rows = p * cellCount;
  const std::int32_t nnz = blockArea() * distinctEntryCount();
  AllocationClass& arrays = m_context.allocator.classWithID_(allocatorClass);
  arrays.allocateInts(m_csrRows, static_cast<std::int64_t>(rows) + 1, "App.pRows");
  arrays.allocateInts(m_csrColumns, nnz, "App.pCols");
  arrays.allocateDoubles(m_csrValues, nnz, "App.pData");

  csr.n = csr.m = rows;
  csr.nnz = nnz;
  // The arrays belong to this Jacobian's allocation class, so the matrix must not free them, and
  // it can use them only until they are released there.
  csr.ownsStructure = csr.ownsValues = false;
  csr.name = "J_pp CSR";
  csr.verbosity = &m_context.allocator.libraryVerbosity;
  csr.rowStart = m_csrRows;
  csr.columns = m_csrColumns;
  csr.values = m_csrValues;

  m_csrRows[0] = 0;
  std::int32_t offset = 0;
  for (std::int32_t a = 0; a < cellCount; ++a) {
    const std::vector<std::int32_t>& cells = neighbourCells[a];
    const std::int32_t d = distinctCount(cells);
    // Each of the p scalar rows of a cell has the same length, p entries for each of its d
    // distinct neighbours.
    for (std::int32_t j = 0; j < p; ++j) m_csrRows[a * p + j + 1] = m_csrRows[a * p + j] + p * d;
    std::int32_t slot = -1;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      // The skipped repeat keeps slot in step with the distinct neighbours, matching the count d.
      if (k > 0 && cells[k] == cells[k - 1]) continue;
      ++slot;
      // Within a cell the entries run row by row across all neighbours: with p = 2 and d = 3, row
      // j = 1 of slot 1 starts at (1 + 1 · 3) · 2 = 8, which is 6 for the first row plus 2 for
      // slot 0.
      for (std::int32_t j = 0; j < p; ++j)
        for (std::int32_t col = 0; col < p; ++col)
          m_csrColumns[offset + (slot + j * d) * p + col] = cells[k] * p + col;
    }
    offset += blockArea() * d;
  }
  // The pattern starts with zero values; copyPrimaryBlocks supplies the numbers.
  std::fill(m_csrValues, m_csrValues + nnz, 0.0);

  std::ostringstream out;
  out << "number of all  block matrices = " << entryCount() << "\n"
      << "number of rows of CSR         = " << rows << "\n"
      << "nonzeros                      = " << nnz << "\n";
  Logger::instance().channel(3) << out.str();
}

void Jacobian::copyPrimaryBlocks(CSRMatrixFormat& csr) const {
  // The blocks of a pair coupled more than once add up in its one pattern.
  const std::int32_t p = blockSize;
  // Values are added below, so what an earlier copy left must be wiped first.
  std::fill(csr.values, csr.values + csr.nnz, 0.0);
  // Positions are computed anew rather than read from csr, so the layout must be exactly the one
  // buildPrimaryCSR lays down from the same neighbour lists.
  std::int32_t offset = 0;
  for (std::int32_t a = 0; a < cellCount; ++a) {
    const std::vector<std::int32_t>& cells = neighbourCells[a];
    const std::int32_t d = distinctCount(cells);
    std::int32_t slot = -1;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      // A repeat keeps the slot of its predecessor, so its block is added onto the same entries.
      if (k == 0 || cells[k] != cells[k - 1]) ++slot;
      const double* block = neighbourBlock(a, k);
      // Blocks are stored by columns and the target by rows: for p = 2, element (0, 1) is read
      // from block[2] and lands at place 1 of its slot in the cell's first row.
      for (std::int32_t j = 0; j < p; ++j)
        for (std::int32_t col = 0; col < p; ++col) csr.values[offset + (slot + j * d) * p + col] += block[j + col * p];
    }
    offset += blockArea() * d;
  }
}

void Jacobian::extractPrimaryToBCSR(CSRMatrixFormat& target) const {
  const std::int32_t area = blockArea();
  // The target's nnz counts blocks here, not scalars, so its values must have room for blockArea()
  // numbers per entry.
  if (entryCount() != target.nnz)
    Logger::instance().channel(3) << "Jacobian::extractPrimaryToBCSR found index!=A.nonzeros\n";
  // On a mismatch the copy stops at the smaller count, which keeps it inside the target's values.
  const std::int32_t fits = std::min(entryCount(), target.nnz);
  std::int32_t index = 0;
  // Unlike the scalar export, repeats are not merged: each list entry gets a block of its own,
  // copied in its stored column order.
  for (std::int32_t a = 0; a < cellCount && index < fits; ++a)
    for (std::size_t k = 0; k < neighbourCells[a].size() && index < fits; ++k, ++index)
      std::copy_n(neighbourBlock(a, k), area, target.values + static_cast<std::int64_t>(area) * index);
}

}  // namespace kova
