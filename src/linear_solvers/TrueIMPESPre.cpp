/*
 * Applies a two-stage preconditioner: a scalar pressure system is solved first, then a block ILU
 * corrects what is left. setup() weights each cell's equations into one pressure row, adds the
 * wells as rows of their own or condensed into the cell rows, and hands the matrix to the first
 * stage. solve() reuses the weights and well terms to restrict the right-hand side, prolongs the
 * pressures, forms the residual and adds the second stage's correction. It needs a preceding
 * setup() and still reads the blocks of that matrix.
 */
#include "linear_solvers/TrueIMPESPre.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "input/GridData.hpp"
#include "linear_solvers/AMGPre.hpp"
#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/DenseKernels.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/NFPre.hpp"
#include "linear_solvers/ResFacBILUPre.hpp"
#include "linear_solvers/SAMGPre.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "platform/Check.hpp"

namespace kova {

namespace {

struct CprTimers {
  TimerTicks setup = 0;
  TimerTicks solve = 0;
};

// Process lifetime: the registry keeps the counters' addresses.
CprTimers& cprTimers() {
  static CprTimers timers;
  return timers;
}

[[noreturn]] void illegalChoice(const char* text) {
  Logger::instance().channel(0) << text << std::flush;
  fatal("\n", 1);  // a run that cannot solve its systems has failed
}

}  // namespace

TrueIMPESPre::TrueIMPESPre(int nCells, int maxUnknowns, const std::vector<int>& graphStarts,
                           const std::vector<int>& graphEntries, const BlockSolverSettings& settings,
                           Statistics& statistics, int firstStageKind, int secondStageLevel, bool condenseWells)
    : m_nCells(nCells),
      m_nConnections(graphStarts.empty() ? 0 : graphStarts[static_cast<std::size_t>(nCells)]),
      m_maxUnknowns(maxUnknowns),
      m_firstStageKind(firstStageKind),
      m_secondStageLevel(secondStageLevel),
      m_condenseWells(condenseWells),
      m_graphStarts(graphStarts),
      m_graphEntries(graphEntries) {
  CprTimers& timers = cprTimers();
  statistics.registerTimer(timers.setup, " CPR prec. setup");
  statistics.registerTimer(timers.solve, " CPR prec. solve");
  // At least 1, so that the buffers are not empty. P is the stride of modified blocks and weights,
  // whatever a cell's own count is, and setup() uses m_workBlock.size() as the size of one P × P
  // block.
  const std::size_t P = static_cast<std::size_t>(std::max(maxUnknowns, 1));
  m_workBlock.assign(P * P, 0.0);
  m_pivots.assign(2 * P, 0);
  switch (firstStageKind) {
    case 1:
      // One diagonal entry per cell and one entry per connection: 100 cells with 540 connections
      // give 640, before any well entries.
      m_firstStage = std::make_unique<AMGPre>(nCells, nCells + m_nConnections, statistics, settings.keepAmgHierarchy);
      break;
    case 2:
      m_firstStage = std::make_unique<SAMGPre>(nCells, nCells + m_nConnections, statistics);
      break;
    case 3: {
      auto nested = std::make_unique<NFPre>(nCells, nCells + m_nConnections, statistics);
      if (settings.grid != nullptr) nested->setGrid(settings.grid->nx, settings.grid->ny, settings.grid->nz,
                                                    settings.grid->cellMap);
      m_firstStage = std::move(nested);
      break;
    }
    default:
      illegalChoice("Illegal first-stage preconditioner choice in TrueIMPESPre");
  }
  if (secondStageLevel != 0 && secondStageLevel != 1)
    illegalChoice("Illegal second-stage preconditioner choice in TrueIMPESPre");
  // The second stage only smooths what the pressure stage leaves: its ILU
  // sweeps read single-precision factors.
  BlockSolverSettings secondStageSettings = settings;
  secondStageSettings.singlePrecisionIlu = true;
  m_secondStage = std::make_unique<ResFacBILUPre>(secondStageSettings, secondStageLevel, false, &statistics);
  m_connectionPairs.reserve(static_cast<std::size_t>(1.1 * m_nConnections));
  // Pairs each connection k with its row cell i, which the graph arrays do not give directly from
  // k; buildCellRows() runs over this flat list for its column sums.
  for (int i = 0; i < nCells; ++i)
    for (int k = graphStarts[static_cast<std::size_t>(i)]; k < graphStarts[static_cast<std::size_t>(i) + 1]; ++k)
      m_connectionPairs.emplace_back(i, k);
  m_weights.assign(static_cast<std::size_t>(nCells) * P, 0.0);
}

TrueIMPESPre::~TrueIMPESPre() = default;

// Picks the records by precedence: the source function when one is set, else the facility block's
// records after their refill, else an empty list. That list is static because a reference to it is
// returned.
const TrueIMPESPre::WellRecordList& TrueIMPESPre::gatherRecords() {
  static const WellRecordList none;
  if (m_recordSource) return m_recordSource();
  if (m_wellRecords == nullptr) return none;
  if (m_wellRecords->refill) m_wellRecords->refill();
  return m_wellRecords->records;
}

int TrueIMPESPre::cellOffset(int cell) const {
  return m_reservoir->reducedRowStarts()[static_cast<std::size_t>(cell)];
}

// Compares well by well in perforation order, repeats included, so a mere reordering also counts
// as a change and leads to a rebuild.
bool TrueIMPESPre::patternMatches(const WellRecordList& records) const {
  if (records.size() != m_patternCells.size()) return false;
  // Compared in place: no copy per well at every set-up.
  for (std::size_t w = 0; w < records.size(); ++w) {
    const auto& cells = records[w]->perforationCells;
    if (!std::equal(cells.begin(), cells.end(), m_patternCells[w].begin(), m_patternCells[w].end())) return false;
  }
  return true;
}

// Puts the diagonal entry first in each row, which buildCellRows() and the well part of
// setupFirstStage() rely on. With 100 cells and 3 wells there are 103 rows, or 100 when the wells
// are condensed. Only positions are decided here; the values start at zero.
void TrueIMPESPre::buildPattern(const WellRecordList& records) {
  const int numWells = static_cast<int>(records.size());
  m_patternCells.assign(records.size(), {});
  // Wells perforating each cell (in well order, each once).
  std::vector<std::vector<int>> wellsOfCell(static_cast<std::size_t>(m_nCells));
  std::vector<std::vector<int>> uniqueCells(records.size());
  for (int w = 0; w < numWells; ++w) {
    const auto& cells = records[static_cast<std::size_t>(w)]->perforationCells;
    m_patternCells[static_cast<std::size_t>(w)].assign(cells.begin(), cells.end());
    for (int c : cells) {
      KOVA_CHECK(c >= 0 && c < m_nCells);
      auto& unique = uniqueCells[static_cast<std::size_t>(w)];
      // A cell perforated twice by one well gets a single column, into which setupFirstStage()
      // later sums both contributions.
      if (std::find(unique.begin(), unique.end(), c) != unique.end()) continue;
      unique.push_back(c);
      wellsOfCell[static_cast<std::size_t>(c)].push_back(w);
    }
  }
  const int rows = m_condenseWells ? m_nCells : m_nCells + numWells;
  std::vector<int> starts(1, 0);
  std::vector<int> columns;
  std::vector<int> row;
  for (int i = 0; i < m_nCells; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    columns.push_back(i);
    const auto first = m_graphEntries.begin() + m_graphStarts[si];
    const auto last = m_graphEntries.begin() + m_graphStarts[si + 1];
    if (m_condenseWells) {
      // Eliminating a well couples all its cells with each other: a well through cells 2, 5 and 9
      // adds columns 2 and 9 to row 5.
      row.assign(first, last);
      for (int w : wellsOfCell[si])
        for (int c : uniqueCells[static_cast<std::size_t>(w)])
          if (c != i) row.push_back(c);
      // buildCellRows() walks this row and the graph side by side, which needs ascending columns
      // without repeats. The graph entries of a cell have to be ascending too.
      std::sort(row.begin(), row.end());
      row.erase(std::unique(row.begin(), row.end()), row.end());
      columns.insert(columns.end(), row.begin(), row.end());
    } else {
      // The graph order is kept and the well columns come last, so buildCellRows() meets each
      // neighbour at once and zeroes the rest.
      columns.insert(columns.end(), first, last);
      for (int w : wellsOfCell[si]) columns.push_back(m_nCells + w);
    }
    starts.push_back(static_cast<int>(columns.size()));
  }
  if (!m_condenseWells)
    for (int w = 0; w < numWells; ++w) {
      columns.push_back(m_nCells + w);
      for (int c : uniqueCells[static_cast<std::size_t>(w)]) columns.push_back(c);
      starts.push_back(static_cast<int>(columns.size()));
    }
  const int nnz = static_cast<int>(columns.size());
  m_pressureMatrix.newsize(rows, rows, nnz);
  m_pressureMatrix.indexBase = 0;
  for (int i = 0; i <= rows; ++i) m_pressureMatrix.rowStarts[i] = starts[static_cast<std::size_t>(i)];
  for (int k = 0; k < nnz; ++k) {
    m_pressureMatrix.columns[k] = columns[static_cast<std::size_t>(k)];
    m_pressureMatrix.values[k] = 0.0;
  }
  m_pressureRhs.newsize(rows);
  m_pressureSolution.newsize(rows);
  m_wellScale.assign(records.size(), 0.0);
}

// Linear search in one row. The callers use the result as an index without testing for -1, so
// buildPattern() has to provide each pair they ask for.
int TrueIMPESPre::entryOf(int row, int column) const {
  for (int k = m_pressureMatrix.rowStarts[row]; k < m_pressureMatrix.rowStarts[row + 1]; ++k)
    if (m_pressureMatrix.columns[k] == column) return k;
  return -1;
}

// Returns 0, -1 when a cell or well broke down while the pressure matrix was built, or -2 when the
// second stage failed. After -1 the second stage is not set up.
int TrueIMPESPre::setup(MatrixBlock& matrix, const SetupFlags& flags) {
  CprTimers& timers = cprTimers();
  startTimer(timers.setup);
  MatrixBlock* const A = &matrix;
  KOVA_CHECK(A->getMatType() == WRAPPER_BLOCK);
  auto& wrapper = static_cast<BlockMatrixWrapper&>(matrix);
  MatrixBlock* R = wrapper.getBlock(RESERVOIR, RESERVOIR);
  MatrixBlock* F = wrapper.getBlock(FACILITIES, FACILITIES);
  SubRRBlk* pRRJ = R != nullptr && R->getMatType() == SUBRRJ ? static_cast<SubRRBlk*>(R) : nullptr;
  KOVA_CHECK(pRRJ != NULL);
  // The cell count is fixed at construction, and no cell may have more unknowns than the stride
  // the buffers were sized for.
  KOVA_CHECK(pRRJ->nCells() == m_nCells && pRRJ->nPrimary() <= m_maxUnknowns);
  m_matrix = &wrapper;
  const bool reservoirChanged = reservoirStructureChanged(flags);
  const bool facilityChanged = facilityStructureChanged(flags);
  if (reservoirChanged || facilityChanged) {
    auto* ff = F != nullptr && F->getMatType() == SYSFFJ ? dynamic_cast<SysFFJwrapper*>(F) : nullptr;
    m_wellRecords = ff != nullptr ? &ff->wellRecords() : nullptr;
  }
  if (reservoirChanged || m_reservoir != pRRJ) {
    m_reservoir = pRRJ;
    // The layout is renewed only with the structure or another block object; the values are
    // refreshed at every set-up below.
    pRRJ->updateCompactLayout();
    m_modifiedBlocks.assign(static_cast<std::size_t>(m_nCells) * m_workBlock.size(), 0.0);
  }
  pRRJ->updateCompactValues();
  // The records are regathered at every set-up; the pattern follows the
  // perforations (also when a caller did not flag their change).
  const WellRecordList& records = gatherRecords();
  if (facilityChanged || m_pressureMatrix.rows == 0 || !patternMatches(records)) buildPattern(records);
  // A changed structure builds a new pressure hierarchy even where the
  // pressure pattern stayed.
  if (reservoirChanged || facilityChanged)
    if (auto* amg = dynamic_cast<AMGPre*>(m_firstStage.get())) amg->rebuildHierarchy();
  int result = setupFirstStage(records);
  copyPressureColumns();
  if (result == 0 && m_secondStage->setup(matrix, flags) != 0) result = -2;
  stopTimer(timers.setup);
  return result;
}

namespace {

// Unknowns per cell from the implicit counts; blocks stored with leading
// dimension ld, modified blocks and weights with stride P.
struct CellCounts {
  static constexpr int fixedCount = 0;
  const SubRRBlk& R;
  int P;
  int ld;
  int count(int cell) const { return R.implicitCount(cell); }
  int stride() const { return P; }
  int lead() const { return ld; }
};

// Every cell B unknowns, everything stored with stride B.
template <int B>
struct FixedCellCounts {
  static constexpr int fixedCount = B;
  static constexpr int count(int) { return B; }
  static constexpr int stride() { return B; }
  static constexpr int lead() { return B; }
};

}  // namespace

// Eliminates each cell's secondary unknowns from its first equation with the weights W = D_ps
// D_ss⁻¹. With two unknowns and D = [4 2; 1 5], W is 2 / 5 = 0.4 and the diagonal 4 - 1 · 0.4 =
// 3.6. A neighbour's first column (-1, -0.5) gives -1 + 0.5 · 0.4 = -0.8. Both are stored negated,
// as -3.6 and 0.8, and solve() negates the right-hand side to match. The result is false when a
// secondary block cannot be inverted.
template <class Counts>
bool TrueIMPESPre::buildCellRows(const Counts& counts) {
  const int P = counts.stride();
  const std::size_t P2 = static_cast<std::size_t>(P) * static_cast<std::size_t>(P);
  const int ld = counts.lead();  // leading dimension of the stored blocks
  SubRRBlk& R = *m_reservoir;
  bool breakdown = false;
  // 1. Copy of the diagonal blocks (leading dimension P here).
  for (int c = 0; c < m_nCells; ++c) {
    const double* from = R.diagonalBlock(c);
    double* to = m_modifiedBlocks.data() + static_cast<std::size_t>(c) * P2;
    const int n = counts.count(c);
    for (int j = 0; j < n; ++j)
      for (int r = 0; r < n; ++r) to[r + j * P] = from[r + j * ld];
  }
  // 2. Column sums of the secondary columns over each cell's block column.
  for (const auto& [i, k] : m_connectionPairs) {
    // Connection k lies in row i and column c, and its block is added to the diagonal copy of c,
    // not of i. Column 0 is left out, so the pressure column keeps the cell's own entries. The
    // smaller count limits the rows when the two cells have different numbers of unknowns.
    const int c = m_graphEntries[static_cast<std::size_t>(k)];
    const int nc = counts.count(c);
    const int ni = counts.count(i);
    const double* Ak = R.offDiagonalBlock(k);
    double* Dc = m_modifiedBlocks.data() + static_cast<std::size_t>(c) * P2;
    for (int j = 1; j < nc; ++j)
      for (int r = 0; r < std::min(nc, ni); ++r) Dc[r + j * P] += Ak[r + j * ld];
  }
  // 3. Weights and the cell rows of the pressure matrix.
  double* work = m_workBlock.data();
  for (int i = 0; i < m_nCells; ++i) {
    const int n = counts.count(i);
    double* D = m_modifiedBlocks.data() + static_cast<std::size_t>(i) * P2;
    double* W = m_weights.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(P);
    if (n > 1) {
      const int s = n - 1;
      for (int j = 0; j < s; ++j)
        for (int r = 0; r < s; ++r) work[r + j * s] = D[(1 + r) + (1 + j) * P];
      if (!invertDenseMatrix(s, work, s, m_pivots.data())) {
        Logger::instance().channel(2) << "Breakdown in TrueIMPESPre::setupFirstStage() cell : " << i << std::flush;
        // The loop goes on, so the log names each cell that fails; this cell's weights and matrix
        // row are left as they were.
        breakdown = true;
        continue;
      }
      for (int k = 0; k < s; ++k) {
        double w = 0.0;
        for (int m = 0; m < s; ++m) w += D[0 + (1 + m) * P] * work[m + k * s];
        W[k] = w;
      }
      // Row 0 is overwritten only now, because the loop above reads it for every weight.
      for (int k = 0; k < s; ++k) D[0 + (1 + k) * P] = W[k];
      for (int k = 0; k < s; ++k) D[0] -= D[1 + k] * W[k];
    }
    const int first = m_pressureMatrix.rowStarts[i];
    const int end = m_pressureMatrix.rowStarts[i + 1];
    m_pressureMatrix.values[first] = -D[0];
    int p = first + 1;
    // p runs through the pattern row and k through the graph row. Positions passed on the way
    // belong to condensed wells; they are zeroed here and filled in setupFirstStage().
    for (int k = m_graphStarts[static_cast<std::size_t>(i)]; k < m_graphStarts[static_cast<std::size_t>(i) + 1]; ++k) {
      const int c = m_graphEntries[static_cast<std::size_t>(k)];
      while (p < end && m_pressureMatrix.columns[p] < c) m_pressureMatrix.values[p++] = 0.0;
      const double* Ak = R.offDiagonalBlock(k);
      double v = Ak[0];
      // The weights are those of the row cell i, whose equations are being combined, not those of
      // neighbour c.
      for (int m = 0; m + 1 < n; ++m) v -= Ak[1 + m] * W[m];
      m_pressureMatrix.values[p++] = -v;
    }
    while (p < end) m_pressureMatrix.values[p++] = 0.0;
  }
  return !breakdown;
}

// Gathers the first column of each stored block, the diagonal blocks first and then the
// connections, at a stride of P doubles. With P = 3 and 100 cells, connection 7 begins at (100 +
// 7) · 3 = 321.
void TrueIMPESPre::copyPressureColumns() {
  const SubRRBlk& R = *m_reservoir;
  const std::size_t P = static_cast<std::size_t>(m_maxUnknowns);
  const std::size_t connections = static_cast<std::size_t>(m_graphStarts[static_cast<std::size_t>(m_nCells)]);
  m_pressureColumns.resize((static_cast<std::size_t>(m_nCells) + connections) * P);
  double* to = m_pressureColumns.data();
  for (int i = 0; i < m_nCells; ++i) {
    const int n = R.implicitCount(i);
    std::copy_n(R.diagonalBlock(i), n, to + static_cast<std::size_t>(i) * P);
    for (int k = m_graphStarts[static_cast<std::size_t>(i)]; k < m_graphStarts[static_cast<std::size_t>(i) + 1]; ++k)
      std::copy_n(R.offDiagonalBlock(k), n, to + (static_cast<std::size_t>(m_nCells) + static_cast<std::size_t>(k)) * P);
  }
}

// Adds R x to y for an x that is zero except in the first unknown of each cell, as solve() builds
// it. One column per block is then enough; other entries of x would be ignored.
template <class Counts>
void TrueIMPESPre::addReservoirPressureProduct(const Counts& counts, const double* x, double* y) {
  const std::size_t P = static_cast<std::size_t>(counts.stride());
  const double* diagonal = m_pressureColumns.data();
  const double* offDiagonal = diagonal + static_cast<std::size_t>(m_nCells) * P;
  const int* starts = m_graphStarts.data();
  const int* entries = m_graphEntries.data();
  const int* offsets = m_reservoir->reducedRowStarts().data();
  // With a fixed block size the sums stay in a small local array; otherwise they use m_rowSums,
  // which multiplyAddProlonged() sizes beforehand.
  constexpr int kFixed = Counts::fixedCount;
  std::array<double, (kFixed > 0 ? kFixed : 1)> local{};
  double* scratch = m_rowSums.data();
  for (int i = 0; i < m_nCells; ++i) {
    const int n = counts.count(i);
    double* sum = kFixed > 0 ? local.data() : scratch;
    double* yi = y + offsets[i];
    for (int r = 0; r < n; ++r) sum[r] = yi[r];
    const double xi = x[offsets[i]];
    const double* d = diagonal + static_cast<std::size_t>(i) * P;
    for (int r = 0; r < n; ++r) sum[r] += d[r] * xi;
    for (int k = starts[i]; k < starts[i + 1]; ++k) {
      // Such a cell has the same offset as the one after it, so reading x there would pick up
      // another cell's pressure.
      if (counts.count(entries[k]) == 0) continue;  // a neighbour without unknowns adds nothing
      const double xk = x[offsets[entries[k]]];
      const double* a = offDiagonal + static_cast<std::size_t>(k) * P;
      for (int r = 0; r < n; ++r) sum[r] += a[r] * xk;
    }
    for (int r = 0; r < n; ++r) yi[r] = sum[r];
  }
}

// Adds A x for a prolonged x. Only the reservoir's diagonal block takes the short path; the others
// use their ordinary product, since the well part of x can be non-zero in any row.
void TrueIMPESPre::multiplyAddProlonged(const MV_Vector_double& x, MV_Vector_double& y) {
  const int reservoirPosition = m_matrix->positionOfKind(RESERVOIR);
  m_rowSums.resize(static_cast<std::size_t>(m_maxUnknowns));
  // The wrapper's own order: row positions, then column positions.
  for (int i = 0; i < m_matrix->positions(); ++i)
    for (int j = 0; j < m_matrix->positions(); ++j) {
      MatrixBlock* b = m_matrix->blockAt(i, j);
      if (b == nullptr || b->nRows() == 0 || b->nCols() == 0) continue;
      const int rowFirst = m_matrix->blockOffset(i);
      const int columnFirst = m_matrix->blockOffset(j);
      if (i == reservoirPosition && j == reservoirPosition) {
        const SubRRBlk& R = *m_reservoir;
        const int B = R.uniformBlockSize();
        const double* xr = x.data() + columnFirst;
        double* yr = y.data() + rowFirst;
        // The fixed version takes B as its stride too, so it fits only when B equals P: with P = 3
        // and cells of 2 unknowns the columns still lie 3 apart. The run-time counts also take
        // over when withFixedBlockSize() returns false.
        if (B != m_maxUnknowns ||
            !withFixedBlockSize(B, [&](auto s) { addReservoirPressureProduct(FixedCellCounts<s>{}, xr, yr); }))
          addReservoirPressureProduct(CellCounts{R, m_maxUnknowns, R.nPrimary()}, xr, yr);
        continue;
      }
      MV_Vector_double yv = viewOf(y, rowFirst, b->nRows());
      b->multiplyAdd(viewOf(x, columnFirst, b->nCols()), yv);
    }
}

int TrueIMPESPre::setupFirstStage(const WellRecordList& records) {
  const int P = m_maxUnknowns;
  SubRRBlk& R = *m_reservoir;
  const int B = R.uniformBlockSize();
  bool breakdown = false;
  if (B != P || !withFixedBlockSize(B, [&](auto b) { breakdown = !buildCellRows(FixedCellCounts<b>{}); }))
    breakdown = !buildCellRows(CellCounts{R, P, R.nPrimary()});
  // 4. The wells.
  const int numWells = static_cast<int>(records.size());
  m_wellTerms.resize(records.size());
  int firstRow = 0;
  for (int w = 0; w < numWells; ++w) {
    const WellJacobianRecord& rec = *records[static_cast<std::size_t>(w)];
    WellTerms& t = m_wellTerms[static_cast<std::size_t>(w)];
    t.rows = rec.rows;
    // Running row count: wells with 4 and 6 rows start at 0 and 4. The records have to come in the
    // order of the facility block's rows.
    t.firstRow = firstRow;
    firstRow += rec.rows;
    t.cells.assign(rec.perforationCells.begin(), rec.perforationCells.end());
    t.flags.assign(rec.rowMarkers.begin(), rec.rowMarkers.end());
    t.weights.assign(rec.diagonalValues.begin(), rec.diagonalValues.end());
    const int perforations = rec.perforationCount;
    const int stride = rec.unknownsPerCell;
    t.g.assign(static_cast<std::size_t>(perforations), 0.0);
    t.h.assign(static_cast<std::size_t>(perforations), 0.0);
    for (int l = 0; l < perforations; ++l) {
      const int f = t.cells[static_cast<std::size_t>(l)];
      const double* gl = rec.reservoirFacility.data() + static_cast<std::size_t>(l) * static_cast<std::size_t>(stride);
      const double* Wf = m_weights.data() + static_cast<std::size_t>(f) * static_cast<std::size_t>(P);
      // g0 is the well's entry in the cell's pressure equation, combined with the same weights as
      // the cell row; h below is the well equation's entry for the cell's pressure.
      double g0 = gl[0];
      for (int m = 0; m + 1 < std::min(R.implicitCount(f), stride); ++m) g0 -= gl[1 + m] * Wf[m];
      t.g[static_cast<std::size_t>(l)] = g0;
      t.h[static_cast<std::size_t>(l)] = rec.facilityReservoir[rec.couplingIndex(l, 0)];
    }
    t.valid = true;
    if (m_condenseWells) {
      // An unusable diagonal takes the well out: valid = false keeps it from the cell right-hand
      // sides in solve(), and dW = 0 scales its pressure to zero.
      if (rec.diagonalBlockValue == 0.0 || !std::isfinite(rec.diagonalBlockValue)) {
        Logger::instance().channel(2) << "Breakdown in TrueIMPESPre::setupFirstStage() well : " << w << std::flush;
        t.valid = false;
        t.dW = 0.0;
        breakdown = true;
        continue;
      }
      t.dW = 1.0 / rec.diagonalBlockValue;
      for (int l = 0; l < perforations; ++l) {
        // Adds g h / d for each pair of perforations, with a plus sign because the matrix is
        // stored negated. For g = 2, h = 3 and d = 4, gl becomes 0.5 and the entry grows by 1.5.
        // The divided g stays in t.g for the right-hand side in solve().
        double& gl = t.g[static_cast<std::size_t>(l)];
        gl *= t.dW;
        const int fl = t.cells[static_cast<std::size_t>(l)];
        for (int m = 0; m < perforations; ++m) {
          const int k = entryOf(fl, t.cells[static_cast<std::size_t>(m)]);
          m_pressureMatrix.values[k] += t.h[static_cast<std::size_t>(m)] * gl;
        }
      }
    } else {
      t.dW = rec.diagonalBlockValue;
      const double h0 = perforations > 0 ? t.h[0] : 0.0;
      // Scales the well row so that its term for the first perforation equals the cell row's term
      // for the well: g = 2 and h = 4 give -0.5, and both terms are -2. A tiny h0, or a well
      // without perforations, gives -1 and avoids the division.
      const double scale = std::abs(h0) < 1e-8 ? -1.0 : -t.g[0] / h0;
      m_wellScale[static_cast<std::size_t>(w)] = scale;
      const int row = m_nCells + w;
      const int first = m_pressureMatrix.rowStarts[row];
      // Cleared because the terms below are summed, so that a cell perforated twice gets both. The
      // well columns of the cell rows are cleared in buildCellRows(), which therefore has to run
      // first.
      for (int k = first; k < m_pressureMatrix.rowStarts[row + 1]; ++k) m_pressureMatrix.values[k] = 0.0;
      m_pressureMatrix.values[first] = scale * t.dW;
      for (int l = 0; l < perforations; ++l) {
        const int fl = t.cells[static_cast<std::size_t>(l)];
        m_pressureMatrix.values[entryOf(row, fl)] += scale * t.h[static_cast<std::size_t>(l)];
        m_pressureMatrix.values[entryOf(fl, row)] -= t.g[static_cast<std::size_t>(l)];
      }
    }
  }
  // 5. The first stage takes the pressure matrix (its result is not used).
  m_firstStage->setupFromCSR(m_pressureMatrix);
  return breakdown ? -1 : 0;
}

void TrueIMPESPre::outerSolveDone(const LinearSolveResult& result) { m_firstStage->outerSolveDone(result); }

LinearSolveResult TrueIMPESPre::solve(const MV_Vector_double& rhs, MV_Vector_double& x) {
  CprTimers& timers = cprTimers();
  startTimer(timers.solve);
  KOVA_CHECK(m_matrix != nullptr && m_reservoir != nullptr);
  const int P = m_maxUnknowns;
  const int reservoirFirst = m_matrix->blockOffset(m_matrix->positionOfKind(RESERVOIR));
  const int facilityPosition = m_matrix->positionOfKind(FACILITIES);
  const int facilityFirst = facilityPosition >= 0 ? m_matrix->blockOffset(facilityPosition) : 0;
  // 2. Cell right-hand sides.
  for (int i = 0; i < m_nCells; ++i) {
    const double* r = rhs.data() + reservoirFirst + cellOffset(i);
    const double* W = m_weights.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(P);
    // Same combination and sign as in the pressure rows: r = (3, 5) with W = 0.4 gives v = 1 and a
    // right-hand side of -1.
    double v = r[0];
    for (int k = 0; k + 1 < m_reservoir->implicitCount(i); ++k) v -= r[1 + k] * W[k];
    m_pressureRhs[i] = -v;
  }
  // 3. Well right-hand sides: the wells' combinations of their equations.
  std::vector<double>& wellCombination = m_wellCombination;
  wellCombination.assign(m_wellTerms.size(), 0.0);
  for (std::size_t w = 0; w < m_wellTerms.size(); ++w) {
    const WellTerms& t = m_wellTerms[w];
    double a = 0.0;
    for (int j = 0; j < t.rows; ++j) a += rhs[facilityFirst + t.firstRow + j] * t.weights[static_cast<std::size_t>(j)];
    wellCombination[w] = a;
    if (m_condenseWells) {
      if (!t.valid) continue;
      // Moves the eliminated well's right-hand side to its cells; g was already divided by the
      // well diagonal in setupFirstStage().
      for (std::size_t l = 0; l < t.cells.size(); ++l) m_pressureRhs[t.cells[l]] += t.g[l] * a;
    } else {
      // The right-hand side takes the same factor as the well's matrix row, which leaves the
      // solution unchanged.
      m_pressureRhs[m_nCells + static_cast<int>(w)] = m_wellScale[w] * a;
    }
  }
  // 4. The pressure solve.
  m_firstStage->solve(m_pressureRhs, m_pressureSolution);
  // 5.-6. Prolongation.
  if (!x.isReference() && x.size() != rhs.size()) x.newsize(rhs.size());
  // The secondary unknowns have to be zero, since addReservoirPressureProduct() reads only the
  // pressures.
  for (int i = 0; i < x.size(); ++i) x[i] = 0.0;
  for (int i = 0; i < m_nCells; ++i) x[reservoirFirst + cellOffset(i)] = m_pressureSolution[i];
  for (std::size_t w = 0; w < m_wellTerms.size(); ++w) {
    const WellTerms& t = m_wellTerms[w];
    double pw = 0.0;
    if (m_condenseWells) {
      // Back-substitution in the well equation: a = 10, h = 3, a cell pressure of 2 and a diagonal
      // of 4 give (10 - 6) / 4 = 1.
      double s = wellCombination[w];
      for (std::size_t l = 0; l < t.cells.size(); ++l) s -= t.h[l] * m_pressureSolution[t.cells[l]];
      pw = s * t.dW;
    } else {
      pw = m_pressureSolution[m_nCells + static_cast<int>(w)];
    }
    // The row's marker scales the well pressure it receives; a row with marker 0 stays zero.
    for (int j = 0; j < t.rows; ++j) x[facilityFirst + t.firstRow + j] = t.flags[static_cast<std::size_t>(j)] * pw;
  }
  // 7.-8. Second stage on the residual.
  m_residual.newsize(rhs.size());
  for (int i = 0; i < m_residual.size(); ++i) m_residual[i] = 0.0;
  multiplyAddProlonged(x, m_residual);
  for (int i = 0; i < m_residual.size(); ++i) m_residual[i] = rhs[i] - m_residual[i];
  // The caller gets the second stage's result; that of the pressure solve is not passed on.
  const LinearSolveResult result = m_secondStage->solve(m_residual, m_correction);
  for (int i = 0; i < x.size() && i < m_correction.size(); ++i) x[i] += m_correction[i];
  stopTimer(timers.solve);
  return result;
}

// Kinds 2 and 3 choose AMGPre and SAMGPre with level 0, kinds 5 and 6 the same two with level 1,
// and kind 7 chooses NFPre with condensed wells. The matrix must already have its reservoir block,
// as the cell count, the largest number of unknowns and the graph come from it.
std::unique_ptr<LinearSolver> createCprPreconditioner(int preconditionerKind, MatrixBlock& matrix,
                                                      const BlockSolverSettings& settings, Statistics& statistics) {
  MatrixBlock* const A = &matrix;
  KOVA_CHECK(A->getMatType() == WRAPPER_BLOCK);
  MatrixBlock* R = static_cast<BlockMatrixWrapper&>(matrix).getBlock(RESERVOIR, RESERVOIR);
  SubRRBlk* pRRJ = R != nullptr && R->getMatType() == SUBRRJ ? static_cast<SubRRBlk*>(R) : nullptr;
  KOVA_CHECK(pRRJ != NULL);
  int firstStage = 0;
  int level = 0;
  bool condensed = false;
  switch (preconditionerKind) {
    case 2: firstStage = 1; break;
    case 3: firstStage = 2; break;
    case 5: firstStage = 1; level = 1; break;
    case 6: firstStage = 2; level = 1; break;
    case 7: firstStage = 3; condensed = true; break;
    case 8: firstStage = 4; condensed = true; break;
    default: illegalChoice("Wrong preconditioner choice for BlockGMRESSolver");
  }
  return std::make_unique<TrueIMPESPre>(pRRJ->nCells(), pRRJ->nPrimary(), pRRJ->graphStarts(), pRRJ->graphEntries(),
                                        settings, statistics, firstStage, level, condensed);
}

}  // namespace kova
