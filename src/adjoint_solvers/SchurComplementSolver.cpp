/*
 * Solves the transposed block system by eliminating each cell's secondary unknowns, so that only P
 * primary unknowns per cell reach the inner solver. The constructor reads the solver choice from a
 * name, initialize lays out one arena for all blocks, and solve runs reduction, inner
 * factorization, inner solve and back-substitution in that order. The reduction leaves in the
 * arena the factors the back-substitution needs, and m_rhsCopy carries the right-hand side through
 * all steps until it holds the solution. The Jacobian's block pointer refers to the same arena, so
 * it is valid only between initialize and clear.
 */
#include "adjoint_solvers/SchurComplementSolver.hpp"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "adjoint_solvers/AdjointPardiso4.hpp"
#include "adjoint_solvers/DenseBlockKernels.hpp"
#include "adjoint_solvers/Jacobian.hpp"
#include "adjoint_solvers/KrylovSolver.hpp"
#include "adjoint_solvers/ParallelVectorKernels.hpp"
#include "adjoint_solvers/SchurSolverParameters.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "tanglo/ADLevelSet.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {

namespace {

// Starts a timer on construction and stops it when the scope ends.
class TimedScope {
 public:
  // Tying the stop to the scope keeps the timer balanced on early returns, such as the one for a
  // singular block in reduce_.
  TimedScope(SolverStatistics& statistics, int id) : m_statistics(statistics), m_id(id) { m_statistics.start(id); }
  ~TimedScope() { m_statistics.stop(m_id); }
  TimedScope(const TimedScope&) = delete;
  TimedScope& operator=(const TimedScope&) = delete;

 private:
  SolverStatistics& m_statistics;
  int m_id;
};

}  // namespace

SchurComplementSolver::SchurComplementSolver(std::string& option, std::int32_t updateStride,
                                             const tanglo::ADVector& residualRows, SchurSolverParameters& params,
                                             Jacobian& jacobian, SolverContext context)
    : m_context(context), parameters(&params), m_jacobian(jacobian), m_residual(residualRows), m_stride(updateStride) {
  // SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG: type KRYLOV, method GMRES@RIGHT,
  // preconditioner CPR (the first-stage choice stays in librarysolver).
  if (const auto prefix = option.find('_'); prefix != std::string::npos) option.erase(0, prefix + 1);
  // After the prefix is gone, "KRYLOV_GMRES@RIGHT+CPR_AMG" has typeEnd 6 and plus 18, so the
  // method is the 11 characters from position 7. "PARDISO" has neither mark: the whole text is the
  // type, and the other two names keep their values. The caller's string is shortened too, as
  // option is a reference.
  const auto typeEnd = option.find('_');
  solverType = option.substr(0, typeEnd);
  const auto plus = option.find('+');
  if (typeEnd != std::string::npos)
    krylovType = option.substr(typeEnd + 1, plus == std::string::npos || plus < typeEnd ? std::string::npos
                                                                                         : plus - typeEnd - 1);
  if (plus != std::string::npos) {
    const std::string rest = option.substr(plus + 1);
    preconditionerName = rest.substr(0, rest.find('_'));
  }
  if (m_context.verbosity() == 10)
    Logger::instance().channel(3) << "SchurComplementSolver::" << " solver_type = " << solverType << "\n"
                                  << "SchurComplementSolver::" << " krylov_type = " << krylovType << "\n"
                                  << "SchurComplementSolver::" << " preconditioner = |" << preconditionerName
                                  << "|\n";
  // Kind 1 is the direct solver and kind 2 a Krylov method, both on the reduced matrix in CSR
  // form; kind 3 is a Krylov method working directly on the Jacobian's blocks, which the CPR and
  // BILU0 preconditioners are built over.
  if (solverType == "KRYLOV")
    solverKind = (preconditionerName == "CPR" || preconditionerName == "BILU0") ? 3 : 2;
  else if (solverType == "PARDISO")
    solverKind = 1;
  else
    fatal("solver type can be only:\nKRYLOV\nPARDISO\n(the adjoint solver name gives \"" + solverType + "\")", 1);

  parameters->librarysolver = option;
  m_class = m_context.allocator.registerClass("SchurComplementSolver");
  m_timerInitialization = m_context.statistics.registerTimer("initialization");
  m_timerFactorization = m_context.statistics.registerTimer("factorization");
  m_timerSolution = m_context.statistics.registerTimer("solution");
  m_timerSchur = m_context.statistics.registerTimer("schur complement");

  m_P = jacobian.blockSize;
  m_C = jacobian.cellCount;
  m_U = jacobian.upperCount;
  m_L = jacobian.lowerCount;
  // As a MatrixFormat the Jacobian stands for the reduced system only: C cells of P primary
  // unknowns, square.
  jacobian.n = jacobian.m = m_C * m_P;

  if (solverKind == 1)
    innerSolver = std::make_unique<AdjointPardiso4>(*parameters);
  else
    innerSolver = std::make_unique<KrylovSolver>(m_context, jacobian, krylovType, preconditionerName, *parameters);
  // Kinds 1 and 2 get the CSR structure once here; solve refreshes just its values. The mode is
  // copied now, so the Jacobian's mode must be set before construction.
  if (solverKind != 3) {
    reducedMatrix.verbosity = &m_context.allocator.libraryVerbosity;
    reducedMatrix.setMatrixMode(jacobian.matrixMode);
    jacobian.buildPrimaryCSR(reducedMatrix);
  }
}

// clear needs the inner solver alive to release its arrays, and the allocation class is retired
// last, when its arrays are gone.
SchurComplementSolver::~SchurComplementSolver() {
  clear();
  innerSolver.reset();
  m_context.allocator.retireClass(m_class);
}

// Sizes everything from the active unknowns of each cell and must run before solve. The block
// offsets are running sums, so entry c is where cell c's data starts and the last entry is the
// total.
void SchurComplementSolver::initialize(Jacobian& matrix, int rhsCount) {
  if (&matrix != &m_jacobian) fatal("SchurComplementSolver::initialize: a Jacobian other than its own", 1);
  if (m_jacobian.matrixMode != 1)
    fatal(m_jacobian.matrixMode == MatrixFormat::NOT_SET
              ? std::string(" in Jacobian:init pJacobian_->matrixMode = NOT_SET\n")
              : std::string(" SchurComplementSolver solves the transposed system only (Jacobian matrixMode = ") +
                    std::to_string(m_jacobian.matrixMode) + ")\n",
          1);
  TimedScope timing(m_context.statistics, m_timerInitialization);
  m_jacobian.countActiveUnknowns();
  m_active = m_jacobian.pNumberOfActiveVariablesPerCell;
  m_first = m_jacobian.levelSet->levels[0].firstVariable.data();
  m_rhsCount = rhsCount;
  AllocationClass& arrays = m_context.allocator.classWithID_(m_class);

  const std::int32_t P = m_P, C = m_C, U = m_U, L = m_L;
  arrays.allocateInts(m_cellOffset, C + 1, "int_array");
  arrays.allocateInts(m_fOffset, C + 1, "int_array");
  arrays.allocateInts(m_secondaryOffset, C + 1, "int_array");
  arrays.allocateInts(m_couplingOffset, static_cast<std::int64_t>(C) + U + L + 1, "int_array");
  m_cellOffset[0] = m_fOffset[0] = m_secondaryOffset[0] = m_couplingOffset[0] = 0;
  m_maxActive = P;
  for (std::int32_t c = 0; c < C; ++c) {
    const std::int32_t n = m_active[c];
    // The first P unknowns of a cell are its primary ones. With fewer active, s would be negative
    // and the running offsets would go backwards.
    if (n < P)
      fatal("SchurComplementSolver: cell " + std::to_string(c) + " has " + std::to_string(n) +
                " active unknowns, fewer than the " + std::to_string(P) + " primary ones",
            1);
    const std::int32_t s = n - P;
    m_maxActive = std::max(m_maxActive, n);
    m_cellOffset[c + 1] = m_cellOffset[c] + n;
    m_fOffset[c + 1] = m_fOffset[c] + P * s;
    // The coupling offsets cover three groups in one array: cells from 0, upper connections from C
    // and lower ones from C + U. reduce_ and backSubstitute_ must index them the same way.
    m_couplingOffset[c + 1] = m_couplingOffset[c] + P * s;
    m_secondaryOffset[c + 1] = m_secondaryOffset[c] + s * s;
  }
  m_activeTotal = m_cellOffset[C];
  if (m_jacobian.activeTotal != m_activeTotal)
    Logger::instance().channel(3) << "number of active variables in pjacobian = " << m_jacobian.activeTotal
                                  << " while in SchurComplementSolver = " << m_activeTotal << "\n";
  for (std::int32_t u = 0; u < U; ++u) {
    // The second cell of a connection owns the columns, so its secondary count sizes the kept P ×
    // s block.
    const std::int32_t b = m_jacobian.pConnectionsU[2 * u + 1];
    m_couplingOffset[C + u + 1] = m_couplingOffset[C + u] + P * (m_active[b] - P);
  }
  for (std::int32_t l = 0; l < L; ++l) {
    const std::int32_t b = m_jacobian.pConnectionsL[2 * l + 1];
    m_couplingOffset[C + U + l + 1] = m_couplingOffset[C + U + l] + P * (m_active[b] - P);
  }
  // The arena holds, in order, P² per cell for the diagonal blocks, the F blocks, room for P² per
  // connection, the inverses A_ss⁻¹ and the coupling blocks. With P = 2, two cells of 3 and 4
  // active unknowns and one connection each way, F starts at 8 and ends at 14, the inverses start
  // at 22, the couplings at 27, and the size is 2·(2·2 + 7) + 5 + 12 = 39.
  const std::int64_t arenaSize = static_cast<std::int64_t>(P) * (static_cast<std::int64_t>(P) * (L + U) + m_activeTotal) +
                                 m_secondaryOffset[C] + m_couplingOffset[C + U + L];
  arrays.allocateDoubles(m_arena, arenaSize, "double_array");
  arrays.allocateDoubles(m_rhsCopy, static_cast<std::int64_t>(rhsCount) * m_activeTotal, "double_array");
  // The dense rows of a cell (n × n) or of a connection (P × n), and a
  // vector of n.
  arrays.allocateDoubles(m_work, static_cast<std::int64_t>(m_maxActive) * m_maxActive + m_maxActive,
                         "double_array");
  arrays.allocateInts(m_pivots, 2 * static_cast<std::int64_t>(m_maxActive), "int_array");
  // A pair of cells coupled by more than one connection (a well coupling
  // that repeats another, or a cell coupled to itself) gets its block once:
  // the products add every connection's block, so the others stay zero.
  m_repeatedConnection.assign(static_cast<std::size_t>(U) + L, 0);
  for (std::int32_t a = 0; a < C; ++a) {
    const auto& cells = m_jacobian.neighbourCells[static_cast<std::size_t>(a)];
    const auto& connections = m_jacobian.neighbourConnections[static_cast<std::size_t>(a)];
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const std::int32_t index = connections[k];
      if (index < 0) continue;
      // Only neighbouring list entries are compared, so equal cells must stand next to each other.
      // If cell 0 lists cell 1 twice, through connections 4 and 7, connection 7 is marked and 4
      // carries the block. Upper connections use the flags from 0, lower ones those from U.
      const bool repeated = cells[k] == a || (k > 0 && cells[k - 1] == cells[k]);
      if (repeated) m_repeatedConnection[static_cast<std::size_t>(cells[k] > a ? index : U + index)] = 1;
    }
  }
  m_reducedRhs.assign(static_cast<std::size_t>(rhsCount) * P * C, 0.0);
  m_primarySolution.assign(m_reducedRhs.size(), 0.0);
  m_residualCheck.assign(m_reducedRhs.size(), 0.0);

  // The Jacobian is pointed at the arena before the inner solver is handed it, since its blocks
  // live there.
  m_jacobian.blocks = m_arena;
  allocated = true;
  if (solverKind == 3)
    innerSolver->initialize(m_jacobian, rhsCount);
  else
    innerSolver->setMatrix(reducedMatrix, rhsCount);
}

// Writes the derivatives of consecutive residual rows with respect to one cell's active unknowns
// as a row-major rows × n table. n belongs to the column cell, which for a connection is not the
// cell of the rows.
void SchurComplementSolver::expandRows_(std::int64_t firstRow, std::int32_t rows, std::int32_t cell,
                                        double* dense) const {
  const std::int32_t n = m_active[cell];
  for (std::int32_t r = 0; r < rows; ++r) {
    double* row = dense + static_cast<std::int64_t>(r) * n;
    // Cleared first, so that unknowns missing from a row's gradient read as zero and nothing stays
    // from the previous use of the work array.
    for (std::int32_t j = 0; j < n; ++j) row[j] = 0.0;
    std::size_t cursor = 0;
    tanglo::copyRangeToDense(m_residual[static_cast<std::size_t>(firstRow + r)].gradient(), row, m_first[cell],
                             static_cast<std::uint64_t>(n), cursor);
  }
}

// Builds the reduced matrix and right-hand side in place; m_rhsCopy must already hold the original
// one. A cell's secondary rows are read over its own columns only, which is what lets each cell be
// eliminated alone. For P = s = 1 and the cell matrix [4 2; 1 2], A_ss⁻¹ = 0.5, F = 0.5, D = 4 -
// 2·0.5 = 3 and G = 1.
bool SchurComplementSolver::reduce_() {
  TimedScope timing(m_context.statistics, m_timerSchur);
  const std::int32_t P = m_P, C = m_C, U = m_U, L = m_L;
  const std::int64_t N = m_activeTotal;
  double* const fBase = m_arena + static_cast<std::int64_t>(P) * P * C;
  double* const ssBase = m_arena + static_cast<std::int64_t>(P) * (static_cast<std::int64_t>(P) * (L + U) + N);
  double* const couplingBase = ssBase + m_secondaryOffset[C];
  double* const M = m_work;
  double* const t = m_work + static_cast<std::int64_t>(m_maxActive) * m_maxActive;

  // Cells: with M the cell's n × n rows over its own columns (row-major),
  // A_ss⁻¹, F = A_ss⁻¹ A_sp (s × P) and G = A_ps A_ss⁻¹ (P × s) are kept
  // row-major; the reduced diagonal block D = A_pp - A_ps F goes to the
  // Jacobian column by column.
  for (std::int32_t c = 0; c < C; ++c) {
    const std::int32_t n = m_active[c], s = n - P;
    // Each cell owns m_stride residual rows, of which the first n are used, primary rows before
    // secondary ones.
    expandRows_(static_cast<std::int64_t>(c) * m_stride, n, c, M);
    double* D = m_jacobian.diagonalBlock(c);
    for (std::int32_t i = 0; i < P; ++i)
      for (std::int32_t j = 0; j < P; ++j) D[i + j * P] = M[i * n + j];
    if (s == 0) continue;
    double* Ainv = ssBase + m_secondaryOffset[c];
    for (std::int32_t i = 0; i < s; ++i)
      for (std::int32_t j = 0; j < s; ++j) Ainv[i * s + j] = M[(P + i) * n + P + j];
    // The inverse replaces A_ss in the arena and stays there, because the connections into this
    // cell use it after the loop. A singular block ends the reduction, and solve returns false
    // with x untouched.
    if (!adjoint::invertDenseMatrix(s, Ainv, s, m_pivots)) {
      Logger::instance().channel(3) << ": !!! Jss J(secondary-secondary) of grid cell #" << c
                                    << " is singular :-(C !!! \n";
      return false;
    }
    double* F = fBase + m_fOffset[c];
    for (std::int32_t i = 0; i < s; ++i)
      for (std::int32_t j = 0; j < P; ++j) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < s; ++k) sum += Ainv[i * s + k] * M[(P + k) * n + j];
        F[i * P + j] = sum;
      }
    for (std::int32_t i = 0; i < P; ++i)
      for (std::int32_t j = 0; j < P; ++j) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < s; ++k) sum += M[i * n + P + k] * F[k * P + j];
        D[i + j * P] -= sum;
      }
    double* G = couplingBase + m_couplingOffset[c];
    for (std::int32_t i = 0; i < P; ++i)
      for (std::int32_t j = 0; j < s; ++j) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < s; ++k) sum += M[i * n + P + k] * Ainv[k * s + j];
        G[i * s + j] = sum;
      }
    // Right-hand sides: b_p -= Fᵀ b_s, then b_s := A_ss⁻ᵀ b_s.
    for (std::int32_t k = 0; k < m_rhsCount; ++k) {
      // The system is transposed, hence Fᵀ here. b_p must be updated first, while b_s is still the
      // original. In the example above b = (6, 6) gives b_p = 6 - 0.5·6 = 3 and then b_s = 0.5·6 =
      // 3.
      double* bp = m_rhsCopy + k * N + m_cellOffset[c];
      double* bs = bp + P;
      for (std::int32_t j = 0; j < P; ++j) {
        double sum = 0.0;
        for (std::int32_t i = 0; i < s; ++i) sum += F[i * P + j] * bs[i];
        bp[j] -= sum;
      }
      for (std::int32_t j = 0; j < s; ++j) {
        double sum = 0.0;
        for (std::int32_t i = 0; i < s; ++i) sum += Ainv[i * s + j] * bs[i];
        // Collected in t because each new entry needs all the old entries of b_s.
        t[j] = sum;
      }
      for (std::int32_t j = 0; j < s; ++j) bs[j] = t[j];
    }
  }

  // Connections (a, b): the primary rows of a over the columns of b give
  // B_pp and B_ps; B_pp - B_ps F_b goes to the Jacobian, H = B_ps A_ss(b)⁻¹
  // is kept for the back-substitution.
  auto connection = [&](std::int32_t a, std::int32_t b, double* block, double* H, bool repeated) {
    const std::int32_t n = m_active[b], s = n - P;
    // A repeated pair still needs zeros written, since both the inner matrix and the
    // back-substitution read its slots.
    if (repeated) {
      for (std::int32_t i = 0; i < P * P; ++i) block[i] = 0.0;
      for (std::int32_t i = 0; i < P * s; ++i) H[i] = 0.0;
      return;
    }
    expandRows_(static_cast<std::int64_t>(a) * m_stride, P, b, M);
    for (std::int32_t i = 0; i < P; ++i)
      for (std::int32_t j = 0; j < P; ++j) block[i + j * P] = M[i * n + j];
    // Without secondary unknowns in b nothing is eliminated, so B_pp is already the reduced block.
    if (s == 0) return;
    const double* F = fBase + m_fOffset[b];
    const double* Ainv = ssBase + m_secondaryOffset[b];
    for (std::int32_t i = 0; i < P; ++i) {
      for (std::int32_t j = 0; j < P; ++j) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < s; ++k) sum += M[i * n + P + k] * F[k * P + j];
        block[i + j * P] -= sum;
      }
      // H has the form of G with the rows of a in place of b's own, so backSubstitute_ can treat
      // both alike.
      for (std::int32_t j = 0; j < s; ++j) {
        double sum = 0.0;
        for (std::int32_t k = 0; k < s; ++k) sum += M[i * n + P + k] * Ainv[k * s + j];
        H[i * s + j] = sum;
      }
    }
  };
  for (std::int32_t l = 0; l < L; ++l)
    connection(m_jacobian.pConnectionsL[2 * l], m_jacobian.pConnectionsL[2 * l + 1], m_jacobian.lowerBlock(l),
               couplingBase + m_couplingOffset[C + U + l], m_repeatedConnection[static_cast<std::size_t>(U + l)] != 0);
  for (std::int32_t u = 0; u < U; ++u)
    connection(m_jacobian.pConnectionsU[2 * u], m_jacobian.pConnectionsU[2 * u + 1], m_jacobian.upperBlock(u),
               couplingBase + m_couplingOffset[C + u], m_repeatedConnection[static_cast<std::size_t>(u)] != 0);
  return true;
}

// Turns the primary solution into the full one, still in the packed layout of m_rhsCopy.
// Continuing the example, 3·λ_p = 3 gives λ_p = 1 and λ_s = 3 - 1·1 = 2; indeed [4 1; 2 2]·(1, 2)
// = (6, 6).
void SchurComplementSolver::backSubstitute_(double* y) {
  // λ_s(c) = A_ss⁻ᵀ b_s(c) - Gᵀ λ_p(c) - Σ over connections (a, c) of Hᵀ λ_p(a);
  // y holds A_ss⁻ᵀ b_s already.
  const std::int32_t P = m_P, C = m_C, U = m_U, L = m_L;
  const std::int64_t N = m_activeTotal;
  const std::int64_t PC = static_cast<std::int64_t>(P) * C;
  const double* couplingBase = m_arena +
                               static_cast<std::int64_t>(P) * (static_cast<std::int64_t>(P) * (L + U) + N) +
                               m_secondaryOffset[C];
  // Takes the part of a's primary solution out of b's secondary entries. Only those entries of y
  // change, so the order of the calls does not matter.
  auto subtract = [&](std::int32_t a, std::int32_t b, const double* H) {
    const std::int32_t s = m_active[b] - P;
    for (std::int32_t k = 0; k < m_rhsCount; ++k) {
      const double* xa = m_primarySolution.data() + k * PC + static_cast<std::int64_t>(a) * P;
      double* ys = y + k * N + m_cellOffset[b] + P;
      for (std::int32_t j = 0; j < s; ++j) {
        double sum = 0.0;
        for (std::int32_t i = 0; i < P; ++i) sum += H[i * s + j] * xa[i];
        ys[j] -= sum;
      }
    }
  };
  for (std::int32_t u = 0; u < U; ++u)
    subtract(m_jacobian.pConnectionsU[2 * u], m_jacobian.pConnectionsU[2 * u + 1],
             couplingBase + m_couplingOffset[C + u]);
  for (std::int32_t l = 0; l < L; ++l)
    subtract(m_jacobian.pConnectionsL[2 * l], m_jacobian.pConnectionsL[2 * l + 1],
             couplingBase + m_couplingOffset[C + U + l]);
  // A cell's coupling with itself is the case a = b, with G as the block.
  for (std::int32_t c = 0; c < C; ++c) subtract(c, c, couplingBase + m_couplingOffset[c]);
  // Until here the primary slots of y held the reduced right-hand side; the solution now replaces
  // it.
  for (std::int32_t k = 0; k < m_rhsCount; ++k)
    for (std::int32_t c = 0; c < C; ++c) {
      const double* xc = m_primarySolution.data() + k * PC + static_cast<std::int64_t>(c) * P;
      double* yc = y + k * N + m_cellOffset[c];
      for (std::int32_t i = 0; i < P; ++i) yc[i] = xc[i];
    }
}

// Solves for all right-hand sides given to initialize. b is only read and x only written, and x is
// left alone when the result is false; its old content is not used as a starting guess.
bool SchurComplementSolver::solve(double* x, double* b) {
  if (!allocated) fatal("SchurComplementSolver::solve before initialize", 1);
  if (m_jacobian.matrixMode != 1) fatal(" pJacobian_->matrixMode = NOT_SET\n", 1);
  const std::int32_t P = m_P, C = m_C, J = m_stride, R = m_rhsCount;
  const std::int64_t N = m_activeTotal;
  const std::int64_t JC = static_cast<std::int64_t>(J) * C, PC = static_cast<std::int64_t>(P) * C;
  // Packs b, which has m_stride slots per cell, down to the active unknowns. With a stride of 5
  // and 3 active unknowns in cell 0, the first entry of cell 1 moves from position 5 to 3.
  for (std::int32_t k = 0; k < R; ++k)
    for (std::int32_t c = 0; c < C; ++c)
      for (std::int32_t v = 0; v < m_active[c]; ++v)
        m_rhsCopy[k * N + m_cellOffset[c] + v] = b[k * JC + static_cast<std::int64_t>(c) * J + v];

  if (!reduce_()) return false;
  {
    TimedScope timing(m_context.statistics, m_timerFactorization);
    // Kind 3 reads the arena's blocks directly; the other kinds need this cycle's values in the
    // CSR copy before factorizing.
    if (solverKind != 3) m_jacobian.copyPrimaryBlocks(reducedMatrix);
    if (!innerSolver->factorize()) {
      Logger::instance().channel(3) << "SchurComplementSolver: the primary system could not be factorized\n";
      return false;
    }
  }
  // The primary entries are gathered without gaps, P per cell, because that is the numbering of
  // the reduced matrix. The secondary ones wait in m_rhsCopy for the back-substitution.
  for (std::int32_t k = 0; k < R; ++k)
    for (std::int32_t c = 0; c < C; ++c)
      for (std::int32_t i = 0; i < P; ++i) m_reducedRhs[k * PC + c * P + i] = m_rhsCopy[k * N + m_cellOffset[c] + i];

  bool solved = true;
  {
    TimedScope timing(m_context.statistics, m_timerSolution);
    // The Krylov methods take this vector as their starting guess, so values of an earlier solve
    // must not remain.
    adjoint::parallelFill(static_cast<int>(m_primarySolution.size()), 0.0, m_primarySolution.data());
    MatrixFormat& matrix = solverKind == 3 ? static_cast<MatrixFormat&>(m_jacobian) : reducedMatrix;
    // The direct solver takes all right-hand sides in one call, a Krylov method one at a time,
    // stopping at the first failure.
    if (solverKind == 1) {
      solved = innerSolver->solve(m_primarySolution.data(), m_reducedRhs.data());
    } else {
      for (std::int32_t k = 0; k < R && solved; ++k)
        solved = innerSolver->solve(m_primarySolution.data() + k * PC, m_reducedRhs.data() + k * PC);
    }
    for (std::int32_t k = 0; k < R; ++k)
      matrix.residual(m_residualCheck.data() + k * PC, m_reducedRhs.data() + k * PC,
                      m_primarySolution.data() + k * PC);
    const int all = static_cast<int>(m_reducedRhs.size());
    // Both norms run over all right-hand sides as one long vector, so two residuals of norm 3 and
    // 4 are reported as 5.
    const double rhsNorm = adjoint::parallelNorm2(all, m_reducedRhs.data());
    const double residualNorm = adjoint::parallelNorm2(all, m_residualCheck.data());
    if (m_context.verbosity() == 3) {
      std::ostringstream out;
      out << std::scientific << std::setprecision(16)
          << " right hand side norm                              || b_p || = " << rhsNorm << "\n"
          << " primary system solved with || b_p - A_pp*x_p ||_2           = " << residualNorm << "\n"
          << " relative residual norm     || b_p - A_pp*x_p ||_2/|| b_p || = " << residualNorm / rhsNorm << "\n";
      Logger::instance().channel(3) << out.str();
    }
    // A NaN or infinite entry in any residual makes the sum non-finite, so this test catches it
    // even when the inner solver reported success. The size of a finite residual is only logged.
    if (!solved || !std::isfinite(residualNorm)) {
      Logger::instance().channel(3) << "SchurComplementSolver: the primary system was not solved\n";
      return false;
    }
    // The Schur timer runs a second time here, inside the scope of the solution timer, which is
    // still running.
    TimedScope schurTiming(m_context.statistics, m_timerSchur);
    backSubstitute_(m_rhsCopy);
  }
  // Slots of inactive unknowns have no value in the packed solution and are returned as zero.
  for (std::int64_t i = 0; i < R * JC; ++i) x[i] = 0.0;
  for (std::int32_t k = 0; k < R; ++k)
    for (std::int32_t c = 0; c < C; ++c)
      for (std::int32_t v = 0; v < m_active[c]; ++v)
        x[k * JC + static_cast<std::int64_t>(c) * J + v] = m_rhsCopy[k * N + m_cellOffset[c] + v];
  iterations = innerSolver->iterations;
  return true;
}

double SchurComplementSolver::memory() {
  // The class's bytes include the Jacobian's blocks, since they lie in the arena.
  return m_context.allocator.classWithID_(m_class).bytes() + (innerSolver ? innerSolver->memory() : 0.0) +
         reducedMatrix.memory();
}

void SchurComplementSolver::printMemory() {
  std::ostringstream out;
  out << "SchurComplementSolver: " << std::fixed << std::setprecision(3) << memory() / 1024.0 / 1024.0 << " MB\n";
  Logger::instance().channel(3) << out.str();
  reducedMatrix.printMemory();
  if (innerSolver) innerSolver->printMemory();
}

// Does nothing before initialize or on a second call. The inner solver lets go first, then the
// arena, and the Jacobian's pointer into it is reset so that it does not dangle. Another
// initialize is needed before solve, which otherwise ends the run.
void SchurComplementSolver::clear() {
  if (!allocated) return;
  if (innerSolver) innerSolver->clear();
  m_context.allocator.classWithID_(m_class).releaseAll();
  m_jacobian.blocks = nullptr;
  allocated = false;
}

void SchurComplementSolver::printStatistics() {
  // The counts are those of the last initialize, and they are printed at verbosity 3 exactly, not
  // above it.
  if (m_context.verbosity() != 3) return;
  Logger::instance().channel(3) << " cells       #" << m_C << "\n"
                                << " connectionsU#" << m_U << "\n"
                                << " connectionsL#" << m_L << "\n"
                                << " active vars #" << m_activeTotal << "\n"
                                << " max active  #" << m_maxActive << "\n"
                                << " primary     #" << m_P << "\n"
                                << " Jpp size    #" << m_C * m_P << "\n";
}

}  // namespace kova
