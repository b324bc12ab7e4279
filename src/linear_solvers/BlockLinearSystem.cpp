/*
 * Assembles and solves the coupled linear system of a reservoir block, a facility block and, when
 * present, a mechanics block. buildStructure lays out the blocks and must come first; assemble
 * fills them from the residual's derivatives, and solve eliminates part of the unknowns, runs the
 * iterative solver on the rest and recovers the eliminated ones. The blocks share one workspace,
 * which points at this object's solution and primary work vectors. Bits in m_structureChanged
 * carry a layout change to the next assemble and solver set-up. A single diagonal block or the
 * transposed system can also be solved separately.
 */
#include "linear_solvers/BlockLinearSystem.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <iomanip>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/VectorDump.hpp"
#include "linear_solvers/BlkGMRESSolverMP.hpp"
#include "linear_solvers/FacBILUPre.hpp"
#include "linear_solvers/GenWellMLSBHandler.hpp"
#include "linear_solvers/StdWellMLSBHandler.hpp"
#include "linear_solvers/SubCOOBlk.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/SuperLUSolver.hpp"
#include "linear_solvers/TransposedBlockJacobiPre.hpp"
#include "linear_solvers/TransposedBlockOperator.hpp"
#include "platform/Check.hpp"
#include "tanglo/ADLevelSet.hpp"

namespace kova {

// Codes 4 to 11 map to kinds 1 to 8, so code 7 gives 4; codes 101 to 115 share kind 9. Any other
// code gives -1, which acceptedKind turns into a fatal error before the constructor makes a
// solver.
int BlockLinearSystem::preconditionerKindOf(int code) {
  if (code >= 4 && code <= 11) return code - 3;
  if (code >= 101 && code <= 115) return 9;
  return -1;
}

namespace {
int acceptedKind(int code) {
  const int kind = BlockLinearSystem::preconditionerKindOf(code);
  if (kind < 0) fatal("Incompatible solver for Block Linear System!\n", -1);
  return kind;
}

std::vector<int> asVector(std::span<const int> s) { return std::vector<int>(s.begin(), s.end()); }

// Puts a in the upper half, so that sorting keys sorts by a and then by b: (2, 5) becomes 2 * 2^32
// + 5. The casts through 32 unsigned bits keep a negative b from spreading its sign into a's half.
std::uint64_t pairKey(int a, int b) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

// Sorted, unique keys (a, b) as compressed rows: row a lists its b ascending.
void keysToRows(std::vector<std::uint64_t>& keys, int rows, std::vector<int>& starts, std::vector<int>& entries) {
  // Counts go one slot ahead of their row, and the running sum then turns them into starts. With 3
  // rows and keys (0,3), (2,4), (0,1), (0,3), the entries are 1, 3, 4, the counts 0, 2, 0, 1 and
  // the starts 0, 2, 2, 3; row 1 is empty.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  starts.assign(static_cast<std::size_t>(rows) + 1, 0);
  entries.clear();
  for (std::uint64_t key : keys) {
    const auto a = static_cast<std::size_t>(key >> 32);
    KOVA_CHECK(a < static_cast<std::size_t>(rows));
    ++starts[a + 1];
    entries.push_back(static_cast<int>(key & 0xffffffffu));
  }
  for (std::size_t a = 0; a < static_cast<std::size_t>(rows); ++a) starts[a + 1] += starts[a];
}

// The key of every entry of compressed rows, appended.
void rowsToKeys(const std::vector<int>& starts, const std::vector<int>& entries, std::vector<std::uint64_t>& keys) {
  for (std::size_t a = 0; a + 1 < starts.size(); ++a)
    for (int e = starts[a]; e < starts[a + 1]; ++e)
      keys.push_back(pairKey(static_cast<int>(a), entries[static_cast<std::size_t>(e)]));
}

// The binary search needs the row ascending. Rows from keysToRows are; the mechanics graph handed
// to buildStructure is stored as it came, so its rows have to be ascending already for a held pair
// to be found.
bool rowHolds(const std::vector<int>& starts, const std::vector<int>& entries, int a, int b) {
  const auto first = entries.begin() + starts[static_cast<std::size_t>(a)];
  const auto last = entries.begin() + starts[static_cast<std::size_t>(a) + 1];
  return std::binary_search(first, last, b);
}

// Item of [first, first + count) of a level whose variables hold v (the
// items' first variables ascending), or -1.
int itemHolding(const tanglo::ADLevel& level, int first, int count, std::uint64_t v) {
  // upper_bound finds the first item starting after v, so the one before it is the only candidate,
  // and the count check rejects a v in a gap behind it. With first variables 0, 3, 5 and counts 3,
  // 2, 3, v = 4 stops at 5 and gives item 1, since 4 < 3 + 2. The result is relative to first.
  const std::uint64_t* begin = level.firstVariable.data() + first;
  const std::uint64_t* it = std::upper_bound(begin, begin + count, v);
  if (it == begin) return -1;
  const auto item = static_cast<std::size_t>(it - begin - 1) + static_cast<std::size_t>(first);
  const std::uint64_t n = level.record.count(static_cast<std::size_t>(level.statuses[item]));
  return v < level.firstVariable[item] + n ? static_cast<int>(item) - first : -1;
}

// itemHolding for ascending variables: the last item's variables are kept,
// so an item's variables cost one search.
class ItemLookup {
 public:
  ItemLookup(const tanglo::ADLevel& level, int first, int count) : m_level(level), m_first(first), m_count(count) {}
  int operator()(std::uint64_t v) {
    if (v >= m_begin && v < m_end) return m_item;
    m_item = itemHolding(m_level, m_first, m_count, v);
    m_begin = m_end = 0;
    if (m_item >= 0) {
      const auto at = static_cast<std::size_t>(m_first + m_item);
      m_begin = m_level.firstVariable[at];
      m_end = m_begin + m_level.record.count(static_cast<std::size_t>(m_level.statuses[at]));
    }
    return m_item;
  }

 private:
  const tanglo::ADLevel& m_level;
  int m_first, m_count;
  int m_item = -1;
  std::uint64_t m_begin = 0, m_end = 0;
};

// One past the last variable of the level's items [first, first + count).
std::uint64_t endVariable(const tanglo::ADLevel& level, int first, int count) {
  if (count == 0) return 0;
  const auto last = static_cast<std::size_t>(first + count - 1);
  return level.firstVariable[last] + level.record.count(static_cast<std::size_t>(level.statuses[last]));
}
}  // namespace

// The workspace gets the addresses of the two vector members, not of their data, so buildStructure
// may resize the vectors without renewing the pointers. For the same reason the object must stay
// where it is in memory.
BlockLinearSystem::BlockLinearSystem(int code, int cellCount, int primaryPerCell, int variablesPerCell,
                                     double tolerance, int maxIterations, int restart,
                                     const BlockSolverSettings& settings, Statistics* statistics)
    : LinearSystem(1, cellCount, primaryPerCell, variablesPerCell), m_preconditionerKind(acceptedKind(code)) {
  m_iterativeSolver = std::make_unique<BlkGMRESSolverMP>(code, m_preconditionerKind, tolerance, maxIterations,
                                                         restart, settings, statistics);
  m_workspace.schur.resize(variablesPerCell, primaryPerCell);
  m_workspace.solution = &m_solution;
  m_workspace.primaryWork = &m_primaryWork;
}

BlockLinearSystem::~BlockLinearSystem() = default;

// Replaces the whole layout; a negative cell, primary or variable count in st keeps the value
// already held. m_reservoirBlock points at a block of the old matrix and is cleared together with
// it, so that it does not dangle.
void BlockLinearSystem::buildStructure(const SystemStructure& st) {
  m_blockMatrix.reset();
  m_reservoirBlock = nullptr;
  if (st.cellCount >= 0) m_cellCount = st.cellCount;
  if (st.primaryPerCell >= 0) m_primaryPerCell = st.primaryPerCell;
  if (st.variablesPerCell >= 0) m_variablesPerCell = st.variablesPerCell;
  m_level0 = st.level0;
  m_level1 = st.level1;
  KOVA_CHECK(m_level0 != nullptr);
  m_rowCount = st.reservoirRows + st.facilityRows + st.geomechanicsRows;
  m_solution.assign(static_cast<std::size_t>(m_rowCount), 0.0);
  m_primaryRowCount = m_cellCount * m_primaryPerCell + st.facilityPrimaryRows + st.geomechanicsPrimaryRows;
  m_primaryWork.assign(static_cast<std::size_t>(m_primaryRowCount), 0.0);
  // The scratch row of an item holds its unknowns: the mechanics items' three
  // may outnumber a cell's.
  const int mostUnknowns = std::max(m_variablesPerCell, st.geomechanicsRows > 0 ? st.mechanicsUnknownsPerItem : 0);
  m_workspace.schur.resize(mostUnknowns, m_primaryPerCell);

  // Made before the coupling blocks, which take it by reference. The three zeros are its first
  // item and its bases in the solution and primary work vectors: the reservoir comes first in
  // both.
  m_reservoirBlock = new SubRRBlk(m_cellCount, m_primaryPerCell, m_variablesPerCell, st.implicitCounts,
                                  st.implicitFlags, asVector(st.cellGraphStarts), asVector(st.cellGraphEntries), 0, 0,
                                  0, m_level0, m_workspace);
  const bool mechanics = st.geomechanicsRows > 0;
  m_blockMatrix = std::make_unique<BlockMatrixWrapper>(mechanics ? 3 : 2, false);
  m_blockMatrix->setBlock(0, 0, m_reservoirBlock);
  m_blockMatrix->setBlock(1, 1, new SysFFJwrapper());
  m_blockMatrix->setBlock(0, 1, new SysRFJwrapper(*m_reservoirBlock));
  m_blockMatrix->setBlock(1, 0, new SysFRJwrapper(*m_reservoirBlock));
  m_blockMatrix->setKindAtPosition(0, RESERVOIR);
  m_blockMatrix->setKindAtPosition(1, FACILITIES);
  m_blockRowCounts = {st.reservoirRows, st.facilityRows, 0};
  // Row order is reservoir, facilities, mechanics. With 300, 20 and 90 rows the offsets are 0, 300
  // and 320, the last one set below when there is mechanics. assembleBlock indexes both arrays by
  // block kind, so their order must follow the kinds.
  m_blockRowOffsets = {0, st.reservoirRows, 0};
  m_mechanics = MechanicsLayout{};
  if (mechanics) {
    m_mechanics.level = st.mechanicsLevel != nullptr ? st.mechanicsLevel : m_level1;
    KOVA_CHECK(m_mechanics.level != nullptr);
    m_mechanics.items = st.mechanicsUnknownsPerItem != 0 ? st.mechanicsItems : 0;
    m_mechanics.unknowns = st.mechanicsUnknownsPerItem;
    m_mechanics.firstItem = st.mechanicsFirstItem;
    m_mechanics.graphStarts = asVector(st.mechanicsGraphStarts);
    m_mechanics.graphEntries = asVector(st.mechanicsGraphEntries);
    if (m_mechanics.graphStarts.empty()) m_mechanics.graphStarts.assign(static_cast<std::size_t>(m_mechanics.items) + 1, 0);
    // The coupling pairs as rows by cell.
    KOVA_CHECK(st.mechanicsCouplingCells.size() == st.mechanicsCouplingItems.size());
    m_couplingKeys.clear();
    for (std::size_t e = 0; e < st.mechanicsCouplingCells.size(); ++e)
      m_couplingKeys.push_back(pairKey(st.mechanicsCouplingCells[e], st.mechanicsCouplingItems[e]));
    keysToRows(m_couplingKeys, m_cellCount, m_mechanics.cellStarts, m_mechanics.cellItems);
    m_blockRowCounts[2] = st.geomechanicsRows;
    m_blockRowOffsets[2] = m_rowCount - st.geomechanicsRows;
    placeMechanicsBlocks();
  }
  m_structureChanged = RESERVOIR_STRUCTURE | FACILITY_STRUCTURE | GEOMECHANICS_STRUCTURE;
  m_linearized.markStructureChanged();
}

// Builds the mechanics diagonal block and its two couplings from the current pattern, both for
// buildStructure and after a widening. The mechanics rows sit at the end of the solution and
// primary work vectors, so both bases are counted back from the totals.
void BlockLinearSystem::placeMechanicsBlocks() {
  const std::size_t solutionBase = static_cast<std::size_t>(m_rowCount - m_blockRowCounts[2]);
  int geomechanicsPrimaryRows = m_mechanics.items * m_mechanics.unknowns;
  auto* block = new SubRRBlk(m_mechanics.items, m_mechanics.unknowns, m_mechanics.unknowns, nullptr, nullptr,
                             m_mechanics.graphStarts, m_mechanics.graphEntries, m_mechanics.firstItem, solutionBase,
                             static_cast<std::size_t>(m_primaryRowCount - geomechanicsPrimaryRows), m_mechanics.level,
                             m_workspace);
  std::vector<int> cells, items;
  for (int c = 0; c < m_cellCount; ++c)
    for (int e = m_mechanics.cellStarts[static_cast<std::size_t>(c)];
         e < m_mechanics.cellStarts[static_cast<std::size_t>(c) + 1]; ++e) {
      cells.push_back(c);
      items.push_back(m_mechanics.cellItems[static_cast<std::size_t>(e)]);
    }
  const int pairs = static_cast<int>(cells.size());
  m_blockMatrix->setBlock(2, 2, block);
  m_blockMatrix->setBlock(0, 2, new SubCOOBlk(pairs, cells, items, *m_reservoirBlock, *block));
  m_blockMatrix->setBlock(2, 0, new SubCOOBlk(pairs, items, cells, *block, *m_reservoirBlock));
  m_blockMatrix->setKindAtPosition(2, GEOMECHANICS);
  m_structureChanged |= GEOMECHANICS_STRUCTURE;
}

// Reports the pairs with a non-zero derivative to visit: kind 0 is (cell, mechanics item), whether
// found in the cell's row or the item's, and kind 1 is (item, other item). It stops and returns
// false as soon as visit returns false, which lets mechanicsPatternHolds quit at the first missing
// pair. A pair may be reported again from another row.
template <class Visit>
bool BlockLinearSystem::visitMechanicsPairs(const tanglo::ADVector& residual, Visit&& visit) {
  const MechanicsLayout& m = m_mechanics;
  if (m.items == 0) return true;
  const tanglo::ADLevel& mechanicsLevel = *m.level;
  const std::uint64_t mechanicsBegin = mechanicsLevel.firstVariable[static_cast<std::size_t>(m.firstItem)];
  const std::uint64_t mechanicsEnd = endVariable(mechanicsLevel, m.firstItem, m.items);
  const std::uint64_t cellEnd = endVariable(*m_level0, 0, m_cellCount);
  // Calls onVariable(v) for every non-zero derivative of the row in [from, to).
  const auto eachVariable = [](const tanglo::ADScalar& row, std::uint64_t from, std::uint64_t to, auto&& onVariable) {
    const tanglo::DerivativeVector& g = row.gradient();
    // Derivatives are stored in blocks of four variables, ascending by block. For from = 10 the
    // search starts at block 2, variables 8 to 11, and the range test in the loop drops 8 and 9;
    // the last block is trimmed by to in the same way.
    const tanglo::DerivativeEntry* e = std::lower_bound(
        g.data(), g.data() + g.size(), from >> 2,
        [](const tanglo::DerivativeEntry& x, std::uint64_t block) { return x.block < block; });
    for (; e != g.data() + g.size() && 4 * e->block < to; ++e)
      for (std::uint64_t s = 0; s < 4; ++s) {
        const std::uint64_t v = 4 * e->block + s;
        if (v >= from && v < to && e->slots.p_data[s] != 0.0 && !onVariable(v)) return false;
      }
    return true;
  };
  // A row's variables come in ascending order, an item's after one another:
  // each item of a row is looked up and visited once.
  ItemLookup mechanicsItem(mechanicsLevel, m.firstItem, m.items);
  ItemLookup cellItem(*m_level0, 0, m_cellCount);
  const std::size_t V = static_cast<std::size_t>(m_variablesPerCell);
  for (int c = 0; c < m_cellCount; ++c)
    for (std::size_t k = 0; k < V; ++k) {
      int previous = -1;
      const bool held = eachVariable(residual[static_cast<std::size_t>(c) * V + k], mechanicsBegin, mechanicsEnd,
                                     [&](std::uint64_t v) {
                                       const int item = mechanicsItem(v);
                                       if (item < 0 || item == previous) return true;
                                       previous = item;
                                       return visit(0, c, item);
                                     });
      if (!held) return false;
    }
  const std::size_t U = static_cast<std::size_t>(m.unknowns);
  const std::size_t first = static_cast<std::size_t>(m_blockRowOffsets[2]);
  for (int i = 0; i < m.items; ++i)
    for (std::size_t k = 0; k < U; ++k) {
      const tanglo::ADScalar& row = residual[first + static_cast<std::size_t>(i) * U + k];
      // Starting at i, and testing against it below, keeps an item's dependence on itself out of
      // the graph: that pair is not visited, so graph rows need not list the item itself.
      int previousCell = -1, previousItem = i;
      const bool held =
          eachVariable(row, 0, cellEnd,
                       [&](std::uint64_t v) {
                         const int cell = cellItem(v);
                         if (cell < 0 || cell == previousCell) return true;
                         previousCell = cell;
                         return visit(0, cell, i);
                       }) &&
          eachVariable(row, mechanicsBegin, mechanicsEnd, [&](std::uint64_t v) {
            const int other = mechanicsItem(v);
            if (other < 0 || other == previousItem || other == i) return true;
            previousItem = other;
            return visit(1, i, other);
          });
      if (!held) return false;
    }
  // The wells' rows have no block for the displacements: such derivatives
  // (none in the well models of this build) would leave the Jacobian inexact.
  if (!m_mechanics.wellRowsWarned)
    for (int r = m_blockRowOffsets[1]; r < m_blockRowOffsets[1] + m_blockRowCounts[1]; ++r)
      if (!eachVariable(residual[static_cast<std::size_t>(r)], mechanicsBegin, mechanicsEnd,
                        [](std::uint64_t) { return false; })) {
        // The visitor returns false at the first derivative, so a false from eachVariable here
        // means that one was found. The flag set below limits this to one message per layout, as
        // buildStructure resets it with the rest of m_mechanics.
        Logger::instance().channel(2) << "WARNING: well rows depend on the displacements; the block linear system "
                                         "leaves those derivatives out\n";
        m_mechanics.wellRowsWarned = true;
        break;
      }
  return true;
}

bool BlockLinearSystem::mechanicsPatternHolds(const tanglo::ADVector& residual) {
  const MechanicsLayout& m = m_mechanics;
  return visitMechanicsPairs(residual, [&m](int kind, int a, int b) {
    return kind == 0 ? rowHolds(m.cellStarts, m.cellItems, a, b) : rowHolds(m.graphStarts, m.graphEntries, a, b);
  });
}

// Merges the new pairs with the old ones instead of replacing them, so the pattern only grows
// until the next buildStructure, and a derivative that vanishes and returns does not force another
// rebuild. Pairs present in both are reduced to one by keysToRows.
void BlockLinearSystem::widenMechanicsPattern(const tanglo::ADVector& residual) {
  m_couplingKeys.clear();
  m_graphKeys.clear();
  rowsToKeys(m_mechanics.cellStarts, m_mechanics.cellItems, m_couplingKeys);
  rowsToKeys(m_mechanics.graphStarts, m_mechanics.graphEntries, m_graphKeys);
  visitMechanicsPairs(residual, [this](int kind, int a, int b) {
    (kind == 0 ? m_couplingKeys : m_graphKeys).push_back(pairKey(a, b));
    return true;
  });
  keysToRows(m_couplingKeys, m_cellCount, m_mechanics.cellStarts, m_mechanics.cellItems);
  keysToRows(m_graphKeys, m_mechanics.items, m_mechanics.graphStarts, m_mechanics.graphEntries);
  placeMechanicsBlocks();
}

std::unique_ptr<MLSBHandler> BlockLinearSystem::createHandler(const WellBlockLayout& layout) {
  KOVA_CHECK(m_blockMatrix != nullptr);
  switch (layout.kind) {
    case 0:
      return std::make_unique<StdWellMLSBHandler>(layout, *m_blockMatrix, m_workspace, m_level0);
    case 1:
      return std::make_unique<GenWellMLSBHandler>(layout, *m_blockMatrix, m_workspace, m_level0, m_level1);
    default:
      fatal("Wrong facility model for MLSB handler!", -1);
  }
}

void BlockLinearSystem::attachWellRecords(WellRecordFeed feed) {
  static_cast<SysFFJwrapper*>(m_blockMatrix->getDiagonalBlock(FACILITIES))->attachWellRecords(std::move(feed));
}

// Points the shared workspace at a run of rows before a block fills itself. The solution vector is
// numbered like the residual, hence the same first row for both, and the cursors, one per row, go
// back to 0 for each assembly.
void BlockLinearSystem::setFillContext(const tanglo::ADVector& residual, int first, int count) {
  KOVA_CHECK(static_cast<int>(residual.size()) >= first + count);
  ADFillContext& fill = m_workspace.fill;
  fill.residual = &residual;
  fill.residualRows = static_cast<std::size_t>(first);
  fill.solutionBase = static_cast<std::size_t>(first);
  fill.rowOffset = 0;
  fill.derivativeCursors.assign(static_cast<std::size_t>(count), 0);
}

// Passing null detaches, which counts as done when there is no reservoir block. When the sums are
// not supported the earlier ones are detached before returning false, so that none stay attached
// by mistake.
bool BlockLinearSystem::attachRowSums(CellRowSums* sums) {
  if (m_reservoirBlock == nullptr) return sums == nullptr;
  if (sums != nullptr && !takesRowSums()) {
    m_reservoirBlock->attachRowSums(nullptr);
    return false;
  }
  return m_reservoirBlock->attachRowSums(sums);
}

int BlockLinearSystem::assemble(int rhsCount, const tanglo::ADVector& residual, const double* extraRhs) {
  KOVA_CHECK(m_blockMatrix != nullptr);
  m_rhsCount = 1;
  // Comes before the size update, because widening replaces blocks and sets the mechanics bit that
  // the test below acts on.
  if (m_mechanics.items > 0 && !mechanicsPatternHolds(residual)) widenMechanicsPattern(residual);
  if (m_structureChanged != 0) {
    m_blockMatrix->updateSizes();
    m_reducedRhs.newsize(m_blockMatrix->nRows());
    m_reducedSolution.newsize(m_blockMatrix->nRows());
  }
  if (m_keepJacobian) m_linearized.fill(residual);
  setFillContext(residual, 0, m_rowCount);
  return m_blockMatrix->assemble(residual);
}

namespace {
// Copies a block's values aside for the length of a solve and puts them back
// when the solve ends, however it ends: the eliminations change the stored
// values in place.
class KeptValues {
 public:
  // A null block makes the object do nothing, so callers can choose at run time whether values are
  // kept.
  KeptValues(MatrixBlock* block, std::vector<double>& store) : m_block(block), m_store(store) {
    if (m_block == nullptr) return;
    m_store.resize(m_block->valueCount());
    m_block->saveValues(m_store.data());
  }
  ~KeptValues() {
    if (m_block != nullptr) m_block->restoreValues(m_store.data());
  }
  KeptValues(const KeptValues&) = delete;
  KeptValues& operator=(const KeptValues&) = delete;

 private:
  MatrixBlock* m_block;
  std::vector<double>& m_store;
};
}  // namespace

// The result starts as a set-up failure, so the early returns report one without further work.
// reduce signals success with 1, and its other codes go straight to the caller.
int BlockLinearSystem::solve(LinearSolveResult& result) {
  result = appliedResult(LinearSolveResult::Status::SetupFailed);
  const KeptValues kept(m_keepMatrix ? m_blockMatrix.get() : nullptr, m_keptValues);
  const int reduced = m_blockMatrix->reduce();
  if (reduced != 1) return reduced;
  if (m_iterativeSolver->setup(*m_blockMatrix, SetupFlags{m_structureChanged}) != 0) return kSolverFailed;
  m_blockMatrix->gatherRhs(m_reducedRhs.data());
  result = m_iterativeSolver->solve(m_reducedRhs, m_reducedSolution);
  if (!result.ok()) return kSolverFailed;
  m_blockMatrix->scatterSolution(m_reducedSolution.data());
  m_blockMatrix->recoverExplicit();
  m_blockMatrix->recoverSecondary();
  // Cleared only on success: after a failed solve the next set-up still sees the structure as
  // changed.
  m_structureChanged = 0;
  result.iterations = m_iterativeSolver->iterations();
  return kSuccess;
}

void BlockLinearSystem::setTransposedControls(double tolerance, int maxIterations, int restart) {
  m_transposedTolerance = tolerance;
  m_transposedMaxIterations = maxIterations;
  m_transposedRestart = restart;
}

// Solves k systems with the transpose of the reduced matrix. c and y hold the vectors one after
// another, each as long as the reduced matrix has rows. It needs m_keepMatrix, since otherwise the
// forward solve leaves the eliminated values behind instead of the assembled ones.
LinearSolveResult BlockLinearSystem::solveTransposed(int k, const double* c, double* y) {
  using Status = LinearSolveResult::Status;
  if (!m_keepMatrix || m_blockMatrix == nullptr || k < 1) return appliedResult(Status::SetupFailed);
  if (m_transposedMaxIterations <= 0) {
    const int limit = m_iterativeSolver->getIntOption(MAX_ITERATIONS);
    if (limit > 0)
      setTransposedControls(m_iterativeSolver->getToleranceOption(), limit, m_iterativeSolver->getIntOption(RESTART));
    else
      setTransposedControls(1e-10, 400, 60);
  }
  // The elimination rewrites the stored values and the right-hand sides in
  // the solution and work vectors: all three come back as they were.
  const KeptValues kept(m_blockMatrix.get(), m_keptValues);
  m_forwardSolution = m_solution;
  m_forwardPrimaryWork = m_primaryWork;
  // From here on each return goes through this lambda; one that skipped it would leave the
  // eliminated right-hand sides in the forward vectors. The matrix values come back through the
  // destructor of kept.
  const auto restoreForward = [this](LinearSolveResult result) {
    m_solution = m_forwardSolution;
    m_primaryWork = m_forwardPrimaryWork;
    return result;
  };
  if (m_blockMatrix->reduce() != 1) return restoreForward(appliedResult(Status::SetupFailed));
  if (!m_transposedPreconditioner) m_transposedPreconditioner = std::make_unique<TransposedBlockJacobiPre>();
  if (m_transposedPreconditioner->setup(*m_blockMatrix) != 0) return restoreForward(appliedResult(Status::SetupFailed));
  const int n = m_blockMatrix->nRows();
  if (m_transposedRhs.size() != n) {
    m_transposedRhs.newsize(n);
    m_transposedSolution.newsize(n);
  }
  TransposedBlockOperator transposed(*m_blockMatrix);
  const int restart = std::max(m_transposedRestart, 1);
  LinearSolveResult result;
  for (int v = 0; v < k; ++v) {
    const std::size_t first = static_cast<std::size_t>(v) * static_cast<std::size_t>(n);
    bool finite = true;
    for (int i = 0; i < n; ++i) {
      m_transposedRhs[i] = c[first + static_cast<std::size_t>(i)];
      m_transposedSolution[i] = 0.0;
      finite = finite && std::isfinite(m_transposedRhs[i]);
    }
    int iterations = m_transposedMaxIterations;
    double tol = m_transposedTolerance;
    Status status = Status::NotFinite;
    if (finite) {
      // iterations and tol go in as limits and are read afterwards as the count used and the
      // residual reached.
      const int code = fgmres(transposed, m_transposedSolution, m_transposedRhs, *m_transposedPreconditioner, restart,
                              iterations, tol, m_transposedWorkspace);
      // A return code of 0 alone is not taken as convergence: the residual reached must also be
      // within the tolerance.
      if (code == 2)
        status = Status::Breakdown;
      else if (!std::isfinite(tol))
        status = Status::NotFinite;
      else
        status = code == 0 && tol <= m_transposedTolerance ? Status::Converged : Status::MaxIterations;
    } else {
      tol = std::numeric_limits<double>::quiet_NaN();
    }
    for (int i = 0; i < n; ++i) y[first + static_cast<std::size_t>(i)] = m_transposedSolution[i];
    result.iterations = std::max(result.iterations, iterations);
    // Keeps the worst residual of the k vectors. The negated comparison is true for a NaN tol as
    // well, so 1e-11, NaN, 1e-12 ends as NaN, where a plain maximum could lose it.
    if (!std::isnan(result.residualNorm) && !(tol <= result.residualNorm)) result.residualNorm = tol;  // NaN stays
    if (result.ok() && status != Status::Converged) result.status = status;
  }
  return restoreForward(result);
}

BlockSolverEntry& BlockLinearSystem::entryOf(int blockKind) {
  std::map<int, BlockSolverEntry>& blockSolvers = m_blockSolvers;
  const auto it = blockSolvers.find(blockKind);
  KOVA_CHECK(it != blockSolvers.end());
  return it->second;
}

int BlockLinearSystem::assembleBlock(int blockKind, const tanglo::ADVector& residual) {
  BlockSolverEntry& entry = entryOf(blockKind);
  MatrixBlock* block = m_blockMatrix->getDiagonalBlock(blockKind);
  KOVA_CHECK(block != nullptr);
  if (entry.structureChanged) {
    block->updateSizes();
    entry.rhs.newsize(block->nRows());
    entry.solution.newsize(block->nRows());
  }
  const std::size_t k = static_cast<std::size_t>(blockKind);
  setFillContext(residual, m_blockRowOffsets[k], m_blockRowCounts[k]);
  return block->assemble(residual);
}

// Solves one diagonal block by itself, with its couplings to the others left out. A block with no
// rows skips the solver but still goes through the recovery of its explicit and secondary
// unknowns.
int BlockLinearSystem::solveBlock(int blockKind, int& iterations) {
  BlockSolverEntry& entry = entryOf(blockKind);
  MatrixBlock* block = m_blockMatrix->getDiagonalBlock(blockKind);
  KOVA_CHECK(block != nullptr);
  const KeptValues kept(m_keepMatrix ? block : nullptr, m_keptValues);
  const int reduced = block->reduce();
  if (reduced != 1) return reduced;
  const int bit = 1 << blockKind;
  if (block->nRows() > 0) {
    if (entry.solver == nullptr) return kSolverFailed;
    // The entry's own change flag reaches the solver through the block's bit, and the bit then
    // goes back to its earlier value. With blockKind 1 the bit is 2: flags 1 go in as 3 and return
    // to 1.
    const int remembered = m_structureChanged & bit;
    if (entry.structureChanged) m_structureChanged |= bit;
    if (entry.solver->setup(*block, SetupFlags{m_structureChanged}) != 0) return kSolverFailed;
    m_structureChanged = (m_structureChanged & ~bit) | remembered;
    block->gatherRhs(entry.rhs.data());
    if (!entry.solver->solve(entry.rhs, entry.solution).ok()) return kSolverFailed;
    block->scatterSolution(entry.solution.data());
  }
  block->recoverExplicit();
  block->recoverSecondary();
  m_structureChanged &= ~bit;
  iterations = entry.solver != nullptr ? entry.solver->iterations() : 0;
  return kSuccess;
}

// Drops an earlier solver for this kind before choosing, so setting one twice starts from a new
// entry. Only facilities have a choice; a kind that is none of the three keeps an entry without a
// solver, which solveBlock accepts only while the block has no rows.
void BlockLinearSystem::setBlockSolver(int blockKind, int solverKind) {
  m_blockSolvers.erase(blockKind);
  BlockSolverEntry& entry = m_blockSolvers[blockKind];
  if (blockKind == RESERVOIR || blockKind == GEOMECHANICS) fatal("Unsupported block solver!", 1);
  if (blockKind != FACILITIES) return;
  switch (solverKind) {
    case 2:
      entry.solver = std::make_unique<SuperLUSolver>();
      return;
    case 4:
    case 7:
      entry.solver = std::make_unique<FacBILUPre>();
      return;
    default:
      fatal("Unsupported block solver!", 1);
  }
}

void BlockLinearSystem::writeMatrix(const std::string& baseName, int format, bool binary) {
  {
    // The braces close the .jac file before the .rhs file is written. The file is opened before
    // the format is looked at, so an unsupported format still leaves it behind, empty.
    std::ofstream out(baseName + ".jac", binary ? std::ios::out | std::ios::binary : std::ios::out);
    if (!binary) out << std::scientific << std::setprecision(16);
    if (format == 0) {
      Logger::instance().channel(3) << "Matrix output format not supported by selected linear system\n";
    } else if (format == 1 && m_blockMatrix) {
      m_blockMatrix->writeTriplets(out, 0, 0, binary);
    } else if (format == 2 && binary) {
      Logger::instance().channel(3) << "Matrix output mode not supported by selected linear system for this format\n";
    } else if (format == 2 && m_blockMatrix) {
      m_blockMatrix->print(out);
    }
  }
  // m_solution holds the right-hand side before a solve, so this belongs between assemble and
  // solve.
  if (binary)
    saveVectorBinary(baseName + ".rhs", m_rowCount, m_solution.data());
  else
    saveVectorText(baseName + ".rhs", m_rowCount, m_solution.data());
}

}  // namespace kova
