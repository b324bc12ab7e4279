#include "linear_solvers/SubRRBlk.hpp"

#include <algorithm>
#include <type_traits>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <ostream>

#include "common/Logger.hpp"
#include "linear_solvers/DenseKernels.hpp"
#include "linear_solvers/TripletWriter.hpp"
#include "tanglo/ADLevelSet.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {

namespace {
// Rows per item whose gradient span assemble keeps (rows beyond take the
// general read).
constexpr int kMaxFillRows = 8;

// The variables [begin, end) outside which a gradient holds only zeros:
// its entries' span less the zero slots at the front of its first entry and
// the back of its last (a cell's own entries share their edge blocks with
// its neighbours' variables). Columns outside the span read as absent; a
// zero entry there changes no value (a -0.0 could only change the sign of
// a zero).
void nonZeroSpan(const tanglo::DerivativeVector& g, std::uint64_t& begin, std::uint64_t& end) {
  begin = end = 0;
  if (g.empty()) return;
  const auto zero = [](double v) { return v == 0.0; };
  const tanglo::DerivativeEntry& first = g.data()[0];
  const tanglo::DerivativeEntry& last = g.data()[g.size() - 1];
  int lo = 0;
  while (lo < 4 && zero(first.slots.p_data[lo])) ++lo;
  int hi = 4;
  while (hi > 0 && zero(last.slots.p_data[hi - 1])) --hi;
  begin = 4 * first.block + static_cast<std::uint64_t>(lo);
  end = 4 * last.block + static_cast<std::uint64_t>(hi);
}

// The local eliminations of assemble, written once for run-time sizes (int)
// and compile-time sizes (std::integral_constant): the unrolled forms run
// the same operations in the same order, hence give the same bits.
// C (P x P) -= A B with B S x P, then y -= A x (A P x S).
template <class PS, class SS>
void eliminateBody(PS P, SS S, double* C, int ldc, const double* A, int lda, const double* B, int ldb, double* y,
                   const double* x) {
  for (int c = 0; c < P; ++c) {
    double* cc = C + c * ldc;
    for (int j = 0; j < S; ++j) {
      const double b = B[j + c * ldb];
      const double* aj = A + j * lda;
      for (int r = 0; r < P; ++r) cc[r] -= aj[r] * b;
    }
  }
  for (int j = 0; j < S; ++j) {
    const double xj = x[j];
    const double* aj = A + j * lda;
    for (int r = 0; r < P; ++r) y[r] -= aj[r] * xj;
  }
}
// The item's own secondary unknowns: C = D⁻¹ C (S x P) and e = D⁻¹ e through
// scratch, then diag -= coupling C and r -= coupling e.
template <class PS, class SS>
void condenseBody(PS P, SS S, const double* Dinv, double* C, double* e, double* scratch, double* diag,
                  const double* coupling, double* r) {
  dense_detail::matMulBody(S, P, S, scratch, static_cast<int>(S), Dinv, S, C, S);
  for (int c = 0; c < P; ++c)
    for (int k = 0; k < S; ++k) C[k + c * S] = scratch[k + c * S];
  dense_detail::matMulBody(S, std::integral_constant<int, 1>{}, S, scratch, S, Dinv, S, e, S);
  for (int k = 0; k < S; ++k) e[k] = scratch[k];
  eliminateBody(P, S, diag, P, coupling, P, C, S, r, e);
}
// Calls body(P, S) with compile-time sizes for P 1 to 4 and S 1 to 3, with
// run-time ones otherwise.
template <class Body>
void withLocalSizes(int P, int S, Body&& body) {
  const auto bySecondary = [S, &body](auto p) {
    switch (S) {
      case 1: return body(p, std::integral_constant<int, 1>{});
      case 2: return body(p, std::integral_constant<int, 2>{});
      case 3: return body(p, std::integral_constant<int, 3>{});
      default: return body(static_cast<int>(p), S);
    }
  };
  switch (P) {
    case 1: return bySecondary(std::integral_constant<int, 1>{});
    case 2: return bySecondary(std::integral_constant<int, 2>{});
    case 3: return bySecondary(std::integral_constant<int, 3>{});
    case 4: return bySecondary(std::integral_constant<int, 4>{});
    default: return body(P, S);
  }
}

// The diagonal blocks are kept apart: an item listed as its own neighbour
// (the facilities' graphs list it) would get a second diagonal block.
void dropSelfEntries(std::vector<int>& starts, std::vector<int>& entries) {
  int kept = 0;
  int begin = 0;
  for (std::size_t row = 0; row + 1 < starts.size(); ++row) {
    const int end = starts[row + 1];
    for (int p = begin; p < end; ++p)
      if (entries[static_cast<std::size_t>(p)] != static_cast<int>(row))
        entries[static_cast<std::size_t>(kept++)] = entries[static_cast<std::size_t>(p)];
    begin = end;
    starts[row + 1] = kept;
  }
  entries.resize(static_cast<std::size_t>(kept));
}
}  // namespace

SubRRBlk::SubRRBlk(int nCells, int nPrimary, int nEquations, const std::vector<int>* implicitCounts,
                   const std::vector<char>* implicitFlags, std::vector<int> graphStarts, std::vector<int> graphEntries,
                   int topBlock, std::size_t solutionBase, std::size_t workBase, const tanglo::ADLevel* levelRecord,
                   BlockSystemWorkspace& workspace)
    : MatrixBlock(nCells * nPrimary, nCells * nPrimary, SUBRRJ),
      m_workspace(workspace),
      m_topBlock(topBlock),
      m_implicitCounts(implicitCounts),
      m_implicitFlags(implicitFlags),
      m_graphStarts(std::move(graphStarts)),
      m_graphEntries(std::move(graphEntries)),
      m_nCells(nCells),
      m_nPrimary(nPrimary),
      m_nEquations(nEquations),
      m_p2(static_cast<std::size_t>(nPrimary) * static_cast<std::size_t>(nPrimary)),
      m_secondarySize(static_cast<std::size_t>(nEquations - nPrimary) * static_cast<std::size_t>(nPrimary)),
      m_solutionBase(solutionBase),
      m_workBase(workBase),
      m_levelRecord(levelRecord) {
  if (m_graphStarts.empty()) m_graphStarts.assign(static_cast<std::size_t>(nCells) + 1, 0);
  dropSelfEntries(m_graphStarts, m_graphEntries);
  m_nConns = m_graphStarts[static_cast<std::size_t>(nCells)];
  m_diagonalBlocks.assign(static_cast<std::size_t>(nCells) * (m_p2 + m_secondarySize), 0.0);
  m_offDiagonalBlocks.assign(static_cast<std::size_t>(m_nConns) * m_p2, 0.0);
  m_rowPosition.resize(static_cast<std::size_t>(nCells) * static_cast<std::size_t>(nEquations));
  for (std::size_t k = 0; k < m_rowPosition.size(); ++k) m_rowPosition[k] = static_cast<int>(k % nEquations);
  m_columnOrder = m_rowPosition;
  m_reducedRowStarts.assign(1, 0);
  if (m_implicitCounts == nullptr) {
    m_ownedImplicitCounts.assign(static_cast<std::size_t>(nCells), nPrimary);
    m_implicitCounts = &m_ownedImplicitCounts;
  }
}

int SubRRBlk::activeCount(int item) const {
  const std::size_t c = static_cast<std::size_t>(m_topBlock + item);
  return static_cast<int>(m_levelRecord->record.count(static_cast<std::size_t>(m_levelRecord->statuses[c])));
}

std::size_t SubRRBlk::firstVariable(int item) const {
  return static_cast<std::size_t>(m_levelRecord->firstVariable[static_cast<std::size_t>(m_topBlock + item)]);
}

std::size_t SubRRBlk::contextRow(std::size_t r) const {
  return m_solutionBase - m_workspace.fill.solutionBase + r;
}

void SubRRBlk::resetCursors() {
  const std::size_t first = contextRow(0);
  const std::size_t rows = static_cast<std::size_t>(m_nCells) * static_cast<std::size_t>(m_nEquations);
  std::fill_n(m_workspace.fill.derivativeCursors.begin() + static_cast<std::ptrdiff_t>(first), rows, std::size_t{0});
}

void SubRRBlk::updateSizes() {
  const std::vector<int>& R = *m_implicitCounts;
  m_reducedRowStarts.resize(static_cast<std::size_t>(m_nCells) + 1);
  m_reducedRowStarts[0] = 0;
  long long nnz = 0;
  for (int i = 0; i < m_nCells; ++i) {
    const long long ri = R[static_cast<std::size_t>(i)];
    nnz += ri * ri;
    for (int c = m_graphStarts[static_cast<std::size_t>(i)]; c < m_graphStarts[static_cast<std::size_t>(i) + 1]; ++c)
      nnz += ri * R[static_cast<std::size_t>(m_graphEntries[static_cast<std::size_t>(c)])];
    m_reducedRowStarts[static_cast<std::size_t>(i) + 1] = m_reducedRowStarts[static_cast<std::size_t>(i)] +
                                                          static_cast<int>(ri);
  }
  m_nonZeroCount = static_cast<int>(nnz);
  const bool fullyImplicit = std::all_of(R.begin(), R.begin() + m_nCells, [this](int r) { return r == m_nPrimary; });
  m_uniformBlockSize = fullyImplicit && m_nPrimary >= 1 && m_nPrimary <= 4 ? m_nPrimary : 0;
  m_nRows = m_nCols = m_reducedRowStarts[static_cast<std::size_t>(m_nCells)];
  m_workVector.newsize(m_nRows);
}

// With implicit flags, the primary slots of a partly explicit item list its
// flagged (implicit) unknowns first, then the others, so the first R reduced
// columns are the flagged unknowns; every other slot keeps its place.
void SubRRBlk::refreshColumnOrder() {
  const std::size_t V = static_cast<std::size_t>(m_nEquations);
  const std::size_t P = static_cast<std::size_t>(m_nPrimary);
  for (int i = 0; i < m_nCells; ++i) {
    int* order = m_columnOrder.data() + static_cast<std::size_t>(i) * V;
    for (std::size_t k = 0; k < V; ++k) order[k] = static_cast<int>(k);
    if (implicitCount(i) == m_nPrimary) continue;
    const char* flags = m_implicitFlags->data() + static_cast<std::size_t>(i) * P;
    std::size_t slot = 0;
    for (std::size_t j = 0; j < P; ++j)
      if (flags[j] != 0) order[slot++] = static_cast<int>(j);
    for (std::size_t j = 0; j < P; ++j)
      if (flags[j] == 0) order[slot++] = static_cast<int>(j);
  }
}

bool SubRRBlk::attachRowSums(CellRowSums* sums) {
  m_rowSums = nullptr;
  if (sums == nullptr) return true;
  const auto cells = static_cast<std::size_t>(m_nCells);
  if (m_topBlock != 0 || sums->cells() != cells || sums->equationOfRow.size() != static_cast<std::size_t>(m_nEquations) ||
      sums->width <= 0 || sums->equations <= 0)
    return false;
  if (m_checkedPattern != sums->pattern) {
    // Every slot must land on the item's own block or on one of its
    // neighbours' (a slot that lands nowhere would be lost).
    m_checkedPattern = 0;
    m_ownSlot.assign(cells, kNoSlot);
    m_entrySlot.assign(m_graphEntries.size(), kNoSlot);
    for (std::size_t i = 0; i < cells; ++i) {
      const int g0 = m_graphStarts[i], g1 = m_graphStarts[i + 1];
      // An item listed as its own neighbour reads its own derivatives twice
      // from the rows; the sums would give them once: not taken.
      for (int c = g0; c < g1; ++c)
        if (m_graphEntries[static_cast<std::size_t>(c)] == static_cast<int>(i)) return false;
      for (std::uint32_t s = sums->rowStarts[i]; s < sums->rowStarts[i + 1]; ++s) {
        const std::int32_t n = sums->slotCells[s];
        if (n == static_cast<std::int32_t>(i)) {
          m_ownSlot[i] = s;
          continue;
        }
        int c = g0;
        while (c < g1 && m_graphEntries[static_cast<std::size_t>(c)] != n) ++c;
        if (c == g1) return false;
        m_entrySlot[static_cast<std::size_t>(c)] = s;
      }
    }
    m_checkedPattern = sums->pattern;
  }
  m_rowSums = sums;
  return true;
}

int SubRRBlk::assemble(const tanglo::ADVector& residual) {
  BlockSystemWorkspace& ws = m_workspace;
  const int P = m_nPrimary;
  const std::size_t V = static_cast<std::size_t>(m_nEquations);
  const std::size_t firstRow = ws.fill.residualRows + contextRow(0);
  std::size_t* cursors = ws.fill.derivativeCursors.data() + contextRow(0);
  double* buffer = ws.schur.vector();
  double* coupling = ws.schur.coupling();
  double* D = ws.schur.secondary();
  if (m_implicitFlags != nullptr) refreshColumnOrder();
  int result = 1;
  // Flux sums held beside the rows (attachRowSums), taken once: each row's
  // sums are added to the dense copy of the row's blocks, and each cell's
  // slots are zeroed once its rows are read.
  CellRowSums* const sums = m_rowSums != nullptr && m_rowSums->pending ? m_rowSums : nullptr;
  m_rowSums = nullptr;
  const auto addSums = [sums](std::uint32_t slot, int equation, int count, double* to) {
    if (equation < 0 || slot == kNoSlot) return;
    const double* x = sums->row(slot, equation);
    const int n = std::min(count, sums->width);
    for (int j = 0; j < n; ++j) to[j] += x[j];
  };
  // The rows' gradients lie scattered on the heap: the pass asks for the
  // next cells' ahead of their turn, every cache line of them.
  const std::size_t rowCount = static_cast<std::size_t>(m_nCells) * V;
  const auto prefetchRows = [&](int cell) {
    if (cell >= m_nCells) return;
    const std::size_t row0 = static_cast<std::size_t>(cell) * V;
    for (std::size_t k = 0; k < V && row0 + k < rowCount; ++k) {
      const tanglo::DerivativeVector& g = residual[firstRow + row0 + k].gradient();
      const char* bytes = reinterpret_cast<const char*>(g.data());
      const std::size_t size = g.size() * sizeof(tanglo::DerivativeEntry);
      for (std::size_t b = 0; b < size; b += 64) __builtin_prefetch(bytes + b);
    }
  };
  // The connection blocks' columns of the condensed neighbours' secondary
  // unknowns, kept from the read of the rows until the elimination below.
  const std::size_t secondaryColumns = V - static_cast<std::size_t>(P);
  const std::size_t couplingStep = static_cast<std::size_t>(P) * secondaryColumns;
  if (secondaryColumns > 0 && m_neighbourCoupling.size() < static_cast<std::size_t>(m_nConns) * couplingStep)
    m_neighbourCoupling.resize(static_cast<std::size_t>(m_nConns) * couplingStep);

  // One pass over the cells reads every row once: the diagonal block and
  // the local elimination of the secondary unknowns, and the connection
  // blocks (neighbours in ascending variable order, on the row's shared
  // cursor) while the row's gradient is at hand.
  const auto zeroSums = [sums](int cell) {
    sums->zero(sums->rowStarts[static_cast<std::size_t>(cell)], sums->rowStarts[static_cast<std::size_t>(cell) + 1]);
  };
  for (int i = 0; i < m_nCells; ++i) {
    if (sums != nullptr && i > 0) zeroSums(i - 1);
    prefetchRows(i + 2);
    const std::uint64_t f = firstVariable(i);
    const int A = activeCount(i);
    const int S = A - P;
    const std::size_t row0 = static_cast<std::size_t>(i) * V;
    const int* order = m_columnOrder.data() + row0;
    double* diag = diagonalBlock(i);
    double* sol = solutionRows(i);
    const int c0 = m_graphStarts[static_cast<std::size_t>(i)], c1 = m_graphStarts[static_cast<std::size_t>(i) + 1];
    // The diagonal block and the coupling to the secondary unknowns, row by
    // row, and each row's equation and the variables its gradient spans.
    std::uint64_t spanBegin[kMaxFillRows];
    std::uint64_t spanEnd[kMaxFillRows];
    for (int k = 0; k < P; ++k) {
      const std::size_t row = row0 + static_cast<std::size_t>(k);
      const tanglo::ADScalar& r = residual[firstRow + row];
      const tanglo::DerivativeVector& g = r.gradient();
      std::fill_n(buffer, A, 0.0);
      std::size_t cursor = 0;
      tanglo::copyRangeToDense(g, buffer, f, static_cast<std::uint64_t>(A), cursor);
      const int equation = sums != nullptr ? sums->equationOfRow[static_cast<std::size_t>(k)] : -1;
      if (sums != nullptr) addSums(m_ownSlot[static_cast<std::size_t>(i)], equation, A, buffer);
      const int q = m_rowPosition[row];
      for (int j = 0; j < P; ++j) diag[q + j * P] = buffer[order[j]];
      for (int j = 0; j < S; ++j) coupling[q + j * P] = buffer[order[P + j]];
      sol[q] = r.value();
      if (k < kMaxFillRows) {
        nonZeroSpan(g, spanBegin[k], spanEnd[k]);
      }
    }
    // The connection blocks, neighbour by neighbour (in ascending variable
    // order, so each row's shared cursor only moves on). A row whose
    // gradient spans none of the neighbour's variables (with deferred flux
    // sums the rows hold their own cell's derivatives only) takes the
    // neighbour's columns from its sums alone, 0 + x as the dense copy
    // would give, without walking the gradient.
    // (The primary count as a compile-time size where it is a usual one, so
    // that the block loops unroll.)
    const auto fillConnections = [&](auto Pc) {
      for (int c = c0; c < c1; ++c) {
        const int n = m_graphEntries[static_cast<std::size_t>(c)];
        const int An = activeCount(n);
        const int Rn = implicitCount(n);
        const std::uint64_t fn = firstVariable(n);
        const int* orderN = m_columnOrder.data() + static_cast<std::size_t>(n) * V;
        double* block = offDiagonalBlock(c);
        const bool condensed = An != Pc && Rn == Pc;
        double* kept = condensed ? m_neighbourCoupling.data() + static_cast<std::size_t>(c) * couplingStep : nullptr;
        const std::uint32_t slot = sums != nullptr ? m_entrySlot[static_cast<std::size_t>(c)] : kNoSlot;
        const int summed = sums != nullptr ? std::min(An, static_cast<int>(sums->width)) : 0;
        for (int k = 0; k < Pc; ++k) {
          const std::size_t row = row0 + static_cast<std::size_t>(k);
          const int q = m_rowPosition[row];
          const int equation = sums != nullptr ? sums->equationOfRow[static_cast<std::size_t>(k)] : -1;
          if (k < kMaxFillRows && (fn + static_cast<std::uint64_t>(An) <= spanBegin[k] || fn >= spanEnd[k])) {
            const double* x = slot != kNoSlot && equation >= 0 ? sums->row(slot, equation) : nullptr;
            if (x != nullptr && summed == An) {
              if (Rn == Pc) {
                for (int l = 0; l < Pc; ++l) block[q + l * Pc] = 0.0 + x[orderN[l]];
              } else {
                for (int l = 0; l < Rn; ++l) block[q + l * Pc] = 0.0 + x[orderN[l]];
                for (int l = Rn; l < Pc; ++l) block[q + l * Pc] = 0.0;
              }
              if (condensed)
                for (int m = 0; m < An - Pc; ++m) kept[q + m * Pc] = 0.0 + x[orderN[Pc + m]];
              continue;
            }
            const auto column = [x, summed](int j) { return x != nullptr && j < summed ? 0.0 + x[j] : 0.0; };
            for (int l = 0; l < Rn; ++l) block[q + l * Pc] = column(orderN[l]);
            for (int l = Rn; l < Pc; ++l) block[q + l * Pc] = 0.0;
            if (condensed)
              for (int m = 0; m < An - Pc; ++m) kept[q + m * Pc] = column(orderN[Pc + m]);
            continue;
          }
          const tanglo::ADScalar& r = residual[firstRow + row];
          std::fill_n(buffer, An, 0.0);
          tanglo::copyRangeToDense(r.gradient(), buffer, fn, static_cast<std::uint64_t>(An), cursors[row]);
          if (sums != nullptr) addSums(slot, equation, An, buffer);
          for (int l = 0; l < Rn; ++l) block[q + l * Pc] = buffer[orderN[l]];
          for (int l = Rn; l < Pc; ++l) block[q + l * Pc] = 0.0;
          if (condensed)
            for (int m = 0; m < An - Pc; ++m) kept[q + m * Pc] = buffer[orderN[Pc + m]];
        }
      }
    };
    switch (P) {
      case 1: fillConnections(std::integral_constant<int, 1>{}); break;
      case 2: fillConnections(std::integral_constant<int, 2>{}); break;
      case 3: fillConnections(std::integral_constant<int, 3>{}); break;
      case 4: fillConnections(std::integral_constant<int, 4>{}); break;
      default: fillConnections(P); break;
    }
    if (S <= 0) continue;
    double* C = secondaryFactorData(i);
    for (int j = 0; j < S; ++j) {
      const tanglo::ADScalar& r = residual[firstRow + row0 + static_cast<std::size_t>(P + j)];
      std::fill_n(buffer, A, 0.0);
      std::size_t cursor = 0;
      tanglo::copyRangeToDense(r.gradient(), buffer, f, static_cast<std::uint64_t>(A), cursor);
      if (sums != nullptr)
        addSums(m_ownSlot[static_cast<std::size_t>(i)], sums->equationOfRow[static_cast<std::size_t>(P + j)], A, buffer);
      const int d = m_rowPosition[row0 + static_cast<std::size_t>(P + j)] - P;
      for (int k = 0; k < P; ++k) C[d + k * S] = buffer[order[k]];
      for (int k = 0; k < S; ++k) D[d + k * S] = buffer[order[P + k]];
      sol[P + d] = r.value();
    }
    if (!invertDenseMatrix(S, D, S, ws.schur.pivots.data())) {
      Logger::instance().channel(2) << "Problem in shur for block " << i << "\n";
      result = 16;
      continue;
    }
    double* scratch = ws.schur.scratch();
    withLocalSizes(P, S, [&](auto Ps, auto Ss) { condenseBody(Ps, Ss, D, C, sol + P, scratch, diag, coupling, sol); });
  }
  if (sums != nullptr) {
    if (m_nCells > 0) zeroSums(m_nCells - 1);
    sums->pending = false;
  }
  if (result != 1) return result;

  // Then the elimination of the condensed neighbours' secondary unknowns
  // from the connection blocks, once every cell's local elimination is done.
  for (int i = 0; i < m_nCells; ++i) {
    double* sol = solutionRows(i);
    for (int c = m_graphStarts[static_cast<std::size_t>(i)]; c < m_graphStarts[static_cast<std::size_t>(i) + 1]; ++c) {
      const int n = m_graphEntries[static_cast<std::size_t>(c)];
      const int An = activeCount(n);
      const int Sn = An - P;
      if (An == P || implicitCount(n) != P) continue;
      const double* kept = m_neighbourCoupling.data() + static_cast<std::size_t>(c) * couplingStep;
      double* block = offDiagonalBlock(c);
      const double* factor = secondaryFactor(n);
      double* rhs = solutionRows(n) + P;
      withLocalSizes(P, Sn, [&](auto Ps, auto Ss) { eliminateBody(Ps, Ss, block, P, kept, P, factor, Sn, sol, rhs); });
    }
  }
  return 1;
}

int SubRRBlk::reduceImplicitLevel() {
  const int P = m_nPrimary;
  for (int i = 0; i < m_nCells; ++i) {
    const double* sol = solutionRows(i);
    double* w = packedVector(i);
    std::copy_n(sol, P, w);
  }
  int result = 1;
  double* scratch = m_workspace.schur.scratch();
  for (int i = 0; i < m_nCells; ++i) {
    const int R = implicitCount(i);
    if (R >= P) continue;
    const int E = P - R;
    double* A = diagonalBlock(i);
    double* B = A + static_cast<std::size_t>(R) * P;
    double* C = A + R;
    double* D = B + R;
    if (!invertDenseMatrix(E, D, P, m_workspace.schur.pivots.data())) {
      std::cout << "Breakdown in reduceImplicitLevel() cell : " << i << "\n" << std::flush;
      result = 1024;
      continue;
    }
    denseRightMultiplyInPlace(R, E, B, P, D, P, scratch);
    denseMultiplySubtract(R, R, E, A, P, B, P, C, P);
    double* w = packedVector(i);
    denseMultiplySubtractVector(R, E, w, B, P, w + R);
    for (int c = m_graphStarts[static_cast<std::size_t>(i)]; c < m_graphStarts[static_cast<std::size_t>(i) + 1]; ++c) {
      const int Rn = implicitCount(m_graphEntries[static_cast<std::size_t>(c)]);
      double* block = offDiagonalBlock(c);
      denseMultiplySubtract(R, Rn, E, block, P, B, P, block + R, P);
    }
  }
  return result;
}

void SubRRBlk::gatherRhs(double* reducedRhs) {
  for (int i = 0; i < m_nCells; ++i) {
    const double* w = packedVector(i);
    std::copy_n(w, implicitCount(i), reducedRhs + m_reducedRowStarts[static_cast<std::size_t>(i)]);
  }
}

void SubRRBlk::scatterSolution(const double* reducedSolution) {
  for (int i = 0; i < m_nCells; ++i)
    std::copy_n(reducedSolution + m_reducedRowStarts[static_cast<std::size_t>(i)], implicitCount(i), packedVector(i));
}

void SubRRBlk::recoverExplicit() {
  const int P = m_nPrimary;
  for (int i = 0; i < m_nCells; ++i) {
    const int R = implicitCount(i);
    if (R >= P) continue;
    const int E = P - R;
    double* w = packedVector(i);
    for (int c = m_graphStarts[static_cast<std::size_t>(i)]; c < m_graphStarts[static_cast<std::size_t>(i) + 1]; ++c) {
      const int n = m_graphEntries[static_cast<std::size_t>(c)];
      denseMultiplySubtractVector(E, implicitCount(n), w + R, offDiagonalBlock(c) + R, P, packedVector(n));
    }
    const double* A = diagonalBlock(i);
    denseMultiplySubtractVector(E, R, w + R, A + R, P, w);
    double* tmp = m_workspace.schur.vector();
    denseMatMul(E, 1, E, tmp, E, A + R + static_cast<std::size_t>(R) * P, P, w + R, E);
    std::copy_n(tmp, E, w + R);
  }
}

void SubRRBlk::recoverSecondary() {
  const int P = m_nPrimary;
  const std::size_t V = static_cast<std::size_t>(m_nEquations);
  double* u = m_workspace.schur.vector();
  for (int i = 0; i < m_nCells; ++i) {
    const int A = activeCount(i);
    const int S = A - P;
    double* sol = solutionRows(i);
    std::copy_n(packedVector(i), P, u);
    if (S > 0) {
      std::copy_n(sol + P, S, u + P);
      denseMultiplySubtractVector(S, P, u + P, secondaryFactor(i), S, u);
    }
    const int* order = m_columnOrder.data() + static_cast<std::size_t>(i) * V;
    for (int j = 0; j < A; ++j) sol[order[j]] = u[j];
    // Rows without an unknown in the item's status carry no update.
    for (std::size_t j = static_cast<std::size_t>(A); j < V; ++j) sol[j] = 0.0;
  }
}

// y += A x, or y += Aᵀ x when Transposed. y += A x keeps item i's rows in a
// running sum (x and y do not overlap). The same operations in the same order
// as the general loops below.
template <int B, bool Transposed>
void SubRRBlk::multiplyAddFixed(const double* x, double* y) const {
  constexpr std::size_t B2 = static_cast<std::size_t>(B) * B;
  const double* diagonal = m_diagonalBlocks.data();
  const double* offDiagonal = m_offDiagonalBlocks.data();
  const int* starts = m_graphStarts.data();
  const int* entries = m_graphEntries.data();
  for (int i = 0; i < m_nCells; ++i) {
    const std::size_t first = static_cast<std::size_t>(i) * B;
    if constexpr (Transposed) {
      const BlockSize<B> b;
      dense_detail::multiplyTransposedAddBody(b, b, y + first, diagonal + static_cast<std::size_t>(i) * B2, B,
                                              x + first);
      for (int c = starts[i]; c < starts[i + 1]; ++c)
        dense_detail::multiplyTransposedAddBody(b, b, y + static_cast<std::size_t>(entries[c]) * B,
                                                offDiagonal + static_cast<std::size_t>(c) * B2, B, x + first);
    } else {
      double sum[B];
      for (int r = 0; r < B; ++r) sum[r] = y[first + static_cast<std::size_t>(r)];
      dense_detail::multiplyVectorFixed<B, B, false>(sum, diagonal + static_cast<std::size_t>(i) * B2, B, x + first);
      for (int c = starts[i]; c < starts[i + 1]; ++c)
        dense_detail::multiplyVectorFixed<B, B, false>(sum, offDiagonal + static_cast<std::size_t>(c) * B2, B,
                                                       x + static_cast<std::size_t>(entries[c]) * B);
      for (int r = 0; r < B; ++r) y[first + static_cast<std::size_t>(r)] = sum[r];
    }
  }
}

void SubRRBlk::multiplyAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  const int P = m_nPrimary;
  const double* xd = x.data();
  double* yd = y.data();
  if (withFixedBlockSize(uniformBlockSize(), [&](auto B) { multiplyAddFixed<B, false>(xd, yd); })) return;
  for (int i = 0; i < m_nCells; ++i) {
    const int R = implicitCount(i);
    double* yi = yd + m_reducedRowStarts[static_cast<std::size_t>(i)];
    denseMultiplyAdd(R, R, yi, diagonalBlock(i), P, xd + m_reducedRowStarts[static_cast<std::size_t>(i)]);
    for (int c = m_graphStarts[static_cast<std::size_t>(i)]; c < m_graphStarts[static_cast<std::size_t>(i) + 1]; ++c) {
      const int n = m_graphEntries[static_cast<std::size_t>(c)];
      denseMultiplyAdd(R, implicitCount(n), yi, offDiagonalBlock(c), P,
                       xd + m_reducedRowStarts[static_cast<std::size_t>(n)]);
    }
  }
}

void SubRRBlk::multiplyTransposedAdd(const MV_Vector_double& x, MV_Vector_double& y) {
  const int P = m_nPrimary;
  const double* xd = x.data();
  double* yd = y.data();
  if (withFixedBlockSize(uniformBlockSize(), [&](auto B) { multiplyAddFixed<B, true>(xd, yd); })) return;
  for (int i = 0; i < m_nCells; ++i) {
    const int R = implicitCount(i);
    const double* xi = xd + m_reducedRowStarts[static_cast<std::size_t>(i)];
    denseMultiplyTransposedAdd(R, R, yd + m_reducedRowStarts[static_cast<std::size_t>(i)], diagonalBlock(i), P, xi);
    for (int c = m_graphStarts[static_cast<std::size_t>(i)]; c < m_graphStarts[static_cast<std::size_t>(i) + 1]; ++c) {
      const int n = m_graphEntries[static_cast<std::size_t>(c)];
      denseMultiplyTransposedAdd(R, implicitCount(n), yd + m_reducedRowStarts[static_cast<std::size_t>(n)],
                                 offDiagonalBlock(c), P, xi);
    }
  }
}

void SubRRBlk::saveValues(double* to) const {
  to = std::copy(m_diagonalBlocks.begin(), m_diagonalBlocks.end(), to);
  std::copy(m_offDiagonalBlocks.begin(), m_offDiagonalBlocks.end(), to);
}

void SubRRBlk::restoreValues(const double* from) {
  std::copy_n(from, m_diagonalBlocks.size(), m_diagonalBlocks.begin());
  std::copy_n(from + m_diagonalBlocks.size(), m_offDiagonalBlocks.size(), m_offDiagonalBlocks.begin());
}

void SubRRBlk::toCompressedRows(CompressedRowMatrix& out, bool resize) {
  if (resize) out.newsize(m_nRows, m_nCols, m_nonZeroCount);
  const int P = m_nPrimary;
  int k = 0;
  int row = 0;
  auto addBlock = [&](const double* block, int m, int cols, int firstColumn) {
    for (int l = 0; l < cols; ++l) {
      out.columns[k] = firstColumn + l;
      out.values[k++] = block[m + l * P];
    }
  };
  for (int l = 0; l < m_nCells; ++l) {
    const int first = m_graphStarts[static_cast<std::size_t>(l)];
    const int last = m_graphStarts[static_cast<std::size_t>(l) + 1];
    for (int m = 0; m < implicitCount(l); ++m) {
      out.rowStarts[row++] = k;
      int c = first;
      for (; c < last && m_graphEntries[static_cast<std::size_t>(c)] < l; ++c) {
        const int n = m_graphEntries[static_cast<std::size_t>(c)];
        addBlock(offDiagonalBlock(c), m, implicitCount(n), m_reducedRowStarts[static_cast<std::size_t>(n)]);
      }
      addBlock(diagonalBlock(l), m, implicitCount(l), m_reducedRowStarts[static_cast<std::size_t>(l)]);
      for (; c < last; ++c) {
        const int n = m_graphEntries[static_cast<std::size_t>(c)];
        addBlock(offDiagonalBlock(c), m, implicitCount(n), m_reducedRowStarts[static_cast<std::size_t>(n)]);
      }
    }
  }
  out.rowStarts[row] = k;
}

void SubRRBlk::updateCompactLayout() {
  if (m_compactSlotMap.empty()) {
    buildBlockStructure(m_compactStorage, m_compactSlotMap, m_graphStarts, m_graphEntries, m_nCells, m_nPrimary);
    m_compactStorage.allocateBlocks();
  }
  m_compactStorage.setReferences(&m_reducedRowStarts, m_implicitCounts);
  m_compactDiagonalStarts.assign(static_cast<std::size_t>(m_nCells) + 1, 0);
  for (int i = 0; i < m_nCells; ++i)
    m_compactDiagonalStarts[static_cast<std::size_t>(i) + 1] =
        m_compactDiagonalStarts[static_cast<std::size_t>(i)] + implicitCount(i) * implicitCount(i);
}

// Blocks of R_i × R_n values with leading dimension R_i, each at the start of
// its compact slot (slots hold P² values, enough for any implicit counts).
void SubRRBlk::updateCompactValues() {
  const int P = m_nPrimary;
  // Fully implicit items: every block is whole and keeps its layout.
  if (withFixedBlockSize(uniformBlockSize(), [&](auto B) {
        constexpr int B2 = B * B;
        for (int i = 0; i < m_nCells; ++i)
          std::copy_n(diagonalBlock(i), B2, m_compactStorage.block(m_compactSlotMap[static_cast<std::size_t>(i)]));
        for (int c = 0; c < m_nConns; ++c)
          std::copy_n(offDiagonalBlock(c), B2,
                      m_compactStorage.block(m_compactSlotMap[static_cast<std::size_t>(m_nCells + c)]));
      }))
    return;
  auto copy = [P](const double* from, double* to, int rows, int cols) {
    for (int l = 0; l < cols; ++l)
      for (int m = 0; m < rows; ++m) to[m + l * rows] = from[m + l * P];
  };
  for (int i = 0; i < m_nCells; ++i) {
    const int R = implicitCount(i);
    copy(diagonalBlock(i), m_compactStorage.block(m_compactSlotMap[static_cast<std::size_t>(i)]), R, R);
    for (int c = m_graphStarts[static_cast<std::size_t>(i)]; c < m_graphStarts[static_cast<std::size_t>(i) + 1]; ++c) {
      const int n = m_graphEntries[static_cast<std::size_t>(c)];
      copy(offDiagonalBlock(c), m_compactStorage.block(m_compactSlotMap[static_cast<std::size_t>(m_nCells + c)]), R,
           implicitCount(n));
    }
  }
}

void SubRRBlk::print(std::ostream& out) const {
  MatrixBlock::print(out);
  const int P = m_nPrimary;
  out << ", nCells = " << m_nCells << ", topBlock = " << m_topBlock << "\n"
      << "  nConns = " << m_nConns << ", nPrimary = " << P << ", nEquations = " << m_nEquations << "\n";
  if (P == 0) return;
  auto lines = [&out](const double* block, int rows, int cols, int ld) {
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) out << std::setw(12) << block[r + c * ld] << " ";
      out << "\n";
    }
  };
  for (int i = 0; i < m_nCells; ++i) {
    out << "\n% Diagonal " << i << ": Active = " << activeCount(i) << ", Implicit = " << implicitCount(i) << "\n";
    lines(diagonalBlock(i), P, P, P);
  }
  for (int j = 0; j < m_nCells; ++j)
    for (int c = m_graphStarts[static_cast<std::size_t>(j)]; c < m_graphStarts[static_cast<std::size_t>(j) + 1]; ++c) {
      out << "\n% Off-diagonal (" << j << ", " << m_graphEntries[static_cast<std::size_t>(c)] << ")\n";
      lines(offDiagonalBlock(c), P, P, P);
    }
  for (int j = 0; j < m_nCells; ++j) {
    const int S = activeCount(j) - P;
    if (S <= 0) continue;
    out << "\n% Diagonal secondary " << j << "\n";
    lines(secondaryFactor(j), S, P, S);
  }
}

void SubRRBlk::writeTriplets(std::ostream& out, int rowOffset, int colOffset, bool binary) const {
  const int P = m_nPrimary;
  for (int j = 0; j < m_nCells; ++j)
    writeBlockTriplets(out, binary, diagonalBlock(j), P, P, P, rowOffset + j * P, colOffset + j * P);
  for (int j = 0; j < m_nCells; ++j)
    for (int c = m_graphStarts[static_cast<std::size_t>(j)]; c < m_graphStarts[static_cast<std::size_t>(j) + 1]; ++c)
      writeBlockTriplets(out, binary, offDiagonalBlock(c), P, P, P, rowOffset + j * P,
                         colOffset + m_graphEntries[static_cast<std::size_t>(c)] * P);
}

}  // namespace kova
