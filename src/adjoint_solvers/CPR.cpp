/*
 * Preconditions the Jacobian in two stages: a solve of a smaller system with one pressure unknown
 * per cell, and a BILU0 solve on the full system. allocate_ builds both stages, initialize lays
 * out the pressure matrix and hands it to the first stage, factorize fills it from the Jacobian
 * and factorizes both, and solve adds the two corrections, in an order set by the matrix mode.
 * entryPosition links each Jacobian block to its pressure entry; reducedBlocks keeps the weights
 * that factorize computes and both solve directions read.
 */
#include "adjoint_solvers/CPR.hpp"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <utility>

#include "adjoint_solvers/AMG.hpp"
#include "adjoint_solvers/AdjointPardiso4.hpp"
#include "adjoint_solvers/DenseBlockKernels.hpp"
#include "adjoint_solvers/Jacobian.hpp"
#include "adjoint_solvers/ParallelVectorKernels.hpp"
#include "adjoint_solvers/Samg.hpp"
#include "adjoint_solvers/SchurSolverParameters.hpp"
#include "common/Fatal.hpp"
#include "common/Logger.hpp"

namespace kova {

std::unique_ptr<SolverBase> makeCprFirstStage(const std::string& librarySolver, SolverContext context,
                                              SchurSolverParameters& parameters) {
  // Only the text after the first plus sign names the stage: "A+CPR_AMG" gives "CPR_AMG", and a
  // string without a plus is taken whole. A name not matched below ends the run.
  const std::size_t plus = librarySolver.find('+');
  const std::string stage = plus == std::string::npos ? librarySolver : librarySolver.substr(plus + 1);
  if (stage == "CPR_AMG") return std::make_unique<AMG>(context);
  if (stage == "CPR_SAMG") return std::make_unique<Samg>(context);
  if (stage == "CPR_PARDISO") return std::make_unique<AdjointPardiso4>(parameters);
  fatal("CPR::allocate_(), preconditioner <" + stage + "> is not provided. Try CPR_AMG or CPR_PARDISO\n", 1);
}

CPR::CPR(SolverContext context, Jacobian& jacobian_, SchurSolverParameters& parameters_)
    : CPR(context, jacobian_, parameters_, nullptr) {}

// A stage passed in is used as it is; with null, allocate_ picks one from
// parameters->librarysolver. The class must be registered before allocate_, which looks it up by
// id.
CPR::CPR(SolverContext context, Jacobian& jacobian_, SchurSolverParameters& parameters_,
         std::unique_ptr<SolverBase> stage)
    : parameters(&parameters_), jacobian(&jacobian_), m_context(context) {
  allocatorClass = m_context.allocator.registerClass("CPR");
  initializationTimer = m_context.statistics.registerTimer("CPR initialization");
  factorizationTimer = m_context.statistics.registerTimer("CPR factorization");
  solutionTimer = m_context.statistics.registerTimer("CPR solution");
  allocate_(std::move(stage));
  allocated = true;
  secondStage->setParameters(parameters_);
}

CPR::~CPR() {
  clear();
  m_context.allocator.retireClass(allocatorClass);
}

void CPR::allocate_(std::unique_ptr<SolverBase> stage) {
  const std::int32_t p = jacobian->blockSize, cells = jacobian->cellCount;
  const std::int64_t vector = static_cast<std::int64_t>(p) * cells;
  AllocationClass& arrays = m_context.allocator.classWithID_(allocatorClass);
  arrays.allocateDoubles(work, p, "double_array");
  arrays.allocateDoubles(reducedBlocks, static_cast<std::int64_t>(cells) * jacobian->blockArea(), "double_array");
  // Goes through the addresses of the members, so that the allocator records the member pointers
  // themselves as holders. The two pressure vectors use just their first entry per cell, that is
  // the leading part of their length.
  for (double** v : {&residualWork, &pressureRhs, &rhsCopy, &pressureSolution, &firstCorrection, &secondCorrection})
    arrays.allocateDoubles(*v, vector, "double_array");
  arrays.allocateInts(entryPosition, jacobian->entryCount(), "int_array");
  arrays.allocateInts(pivots, 2 * static_cast<std::int64_t>(p), "int_array");

  secondStage = std::make_unique<BILU0>(m_context, *jacobian);
  pressureMatrix.name = "pressureMatrixForCPR";
  pressureMatrix.verbosity = &m_context.allocator.libraryVerbosity;
  pressureMatrix.allocate(cells, cells, jacobian->distinctEntryCount());
  firstStage = stage ? std::move(stage) : makeCprFirstStage(parameters->librarysolver, m_context, *parameters);
}

void CPR::initialize(Jacobian& matrix, int rhsCount) {
  m_context.statistics.start(initializationTimer);
  m_factored = false;
  secondStage->initialize(matrix, rhsCount);

  layPressureStructure_();
  // The pressure system is solved one right-hand side at a time.
  firstStage->setMatrix(pressureMatrix, 1);
  m_context.statistics.stop(initializationTimer);
}

// Runs from initialize, and again from factorizeFirstStage_ when the pressure matrix no longer has
// the Jacobian's mode. It leaves all values at zero, so the coefficients must be filled in
// afterwards.
void CPR::layPressureStructure_() {
  pressureMatrix.setMatrixMode(jacobian->matrixMode);
  pressureMatrix.name = "pressureMatrixForCPR";
  // One pressure entry per coupled pair; entryPosition serves as scratch for
  // the slots of the neighbour entries until it receives the positions.
  jacobian->distinctStructure(pressureMatrix.rowStart, pressureMatrix.columns, entryPosition);
  std::fill(pressureMatrix.values, pressureMatrix.values + pressureMatrix.nnz, 0.0);

  const std::int32_t cells = jacobian->cellCount;
  // index counts the blocks in one sequence: diagonals, upper connections, lower connections. With
  // 4 cells and 3 upper connections, upper connection 1 has index 5 and lower connection 0 has
  // index 7; factorizeFirstStage_ must use the same numbering.
  auto place = [&](std::int32_t index, std::int32_t a, std::int32_t b) {
    const std::int32_t position = pressureMatrix.findColumn(a, b);
    if (position < 0)
      fatal("CPR::initialize, the pressure matrix has no entry (" + std::to_string(a) + ", " + std::to_string(b) +
                ")\n",
            1);
    entryPosition[index] = position;
  };
  for (std::int32_t c = 0; c < cells; ++c) place(c, c, c);
  for (std::int32_t u = 0; u < jacobian->upperCount; ++u)
    place(cells + u, jacobian->pConnectionsU[2 * u], jacobian->pConnectionsU[2 * u + 1]);
  for (std::int32_t l = 0; l < jacobian->lowerCount; ++l)
    place(cells + jacobian->upperCount + l, jacobian->pConnectionsL[2 * l], jacobian->pConnectionsL[2 * l + 1]);
}

bool CPR::factorize() {
  m_context.statistics.start(factorizationTimer);
  // The second stage is not factorized if the first one fails, and either failure makes solve
  // refuse.
  m_factored = factorizeFirstStage_() && secondStage->factorize();
  m_context.statistics.stop(factorizationTimer);
  return m_factored;
}

// Element (0, s) of the column-major block of cell a, for s from 1 to P-1. It is a weight only
// once factorizeFirstStage_ has processed cell a; until then the same place holds a summed
// coefficient.
double CPR::weight(std::int32_t a, std::int32_t s) const {
  return reducedBlocks[static_cast<std::int64_t>(jacobian->blockArea()) * a + s * jacobian->blockSize];
}

bool CPR::factorizeFirstStage_() {
  const Jacobian& j = *jacobian;
  const std::int32_t p = j.blockSize, area = j.blockArea(), cells = j.cellCount;
  auto reduced = [&](std::int32_t c) { return reducedBlocks + static_cast<std::int64_t>(area) * c; };
  // A multigrid first stage transposes a mode-1 matrix in place when it
  // factorizes: lay the structure out again so that the entries land where
  // the positions say and the stage sees the mode again.
  if (pressureMatrix.matrixMode != j.matrixMode) layPressureStructure_();
  // Works on copies because the secondary part is inverted in place, while the pressure column is
  // still read from the Jacobian's own blocks below.
  for (std::int32_t c = 0; c < cells; ++c) std::copy_n(j.diagonalBlock(c), area, reduced(c));
  // The secondary columns summed over each cell's block column.
  auto addSecondaryColumns = [&](const double* block, std::int32_t b) {
    double* target = reduced(b);
    // Starting at P skips the pressure column: with P = 3, entries 3 to 8 are added. The sum goes
    // to the column cell b, not to the row cell.
    for (std::int32_t e = p; e < area; ++e) target[e] += block[e];
  };
  // Both passes must finish before the cell loop inverts anything, since a cell's sum can draw on
  // connections anywhere in the lists.
  for (std::int32_t u = 0; u < j.upperCount; ++u) addSecondaryColumns(j.upperBlock(u), j.pConnectionsU[2 * u + 1]);
  for (std::int32_t l = 0; l < j.lowerCount; ++l) addSecondaryColumns(j.lowerBlock(l), j.pConnectionsL[2 * l + 1]);

  double* values = pressureMatrix.values;
  std::fill(values, values + pressureMatrix.nnz, 0.0);
  // Equation 0 less the weighted secondary equations, on the pressure column.
  auto pressureCoefficient = [&](std::int32_t a, const double* block) {
    // block[s] is the pressure coefficient of equation s. The weights are those of the row cell a,
    // whose equations are being combined, even though they were summed over its block column.
    double v = block[0];
    for (std::int32_t s = 1; s < p; ++s) v -= weight(a, s) * block[s];
    return v;
  };
  for (std::int32_t a = 0; a < cells; ++a) {
    double* d = reduced(a);
    // With P = 1 there are no secondary equations, and the pressure entry is the block itself.
    if (p > 1) {
      // The secondary block J_a (rows and columns 1..P-1) inverted in place.
      if (!adjoint::invertDenseMatrix(p - 1, d + 1 + p, p, pivots)) {
        const std::string rule(61, '!');
        std::ostringstream out;
        out << rule << "\n!!!  Jss singular in CPR::factorizeFirstStage_(), at cell # " << a << " !!!\n" << rule << "\n";
        Logger::instance().channel(3) << out.str();
        return false;
      }
      // w_aᵀ = D̃_a(0, s) J_a⁻¹, kept in row 0 of the secondary columns.
      for (std::int32_t s = 1; s < p; ++s) {
        double w = 0.0;
        // d[i * p] is D̃(0, i) and d[i + s * p] is J⁻¹(i, s). For P = 2 and a summed block stored
        // as 10, 2, 6, 3, J⁻¹ is 1/3 and w = 6 / 3 = 2; if no other block contributed, the
        // pressure coefficient is 10 - 2 · 2 = 6.
        for (std::int32_t i = 1; i < p; ++i) w += d[i * p] * d[i + s * p];
        work[s] = w;
      }
      // Row 0 may be overwritten only now, because each weight above needs all of its old entries;
      // hence the detour through work.
      for (std::int32_t s = 1; s < p; ++s) d[s * p] = work[s];
    }
    values[entryPosition[a]] += pressureCoefficient(a, j.diagonalBlock(a));
  }
  // Comes after the cell loop, when the weights of every row cell are ready, whichever cell a
  // connection starts from.
  for (std::int32_t u = 0; u < j.upperCount; ++u) {
    const std::int32_t a = j.pConnectionsU[2 * u];
    // Added rather than assigned: connections that couple the same pair share one position.
    values[entryPosition[cells + u]] += pressureCoefficient(a, j.upperBlock(u));
  }
  for (std::int32_t l = 0; l < j.lowerCount; ++l) {
    const std::int32_t a = j.pConnectionsL[2 * l];
    values[entryPosition[cells + j.upperCount + l]] += pressureCoefficient(a, j.lowerBlock(l));
  }
  return firstStage->factorize();
}

bool CPR::solve(double* x, double* b) {
  m_context.statistics.start(solutionTimer);
  const std::int32_t mode = jacobian->matrixMode;
  bool done = false;
  if (mode != 0 && mode != 1) {
    std::ostringstream out;
    out << "CPR::solve, matrixMode = " << mode << " is neither 0 nor 1\n";
    Logger::instance().channel(3) << out.str();
  } else if (!m_factored) {
    Logger::instance().channel(3) << "CPR::solve, no successful factorization to apply\n";
  } else {
    // The stages work from this copy, and x is written only after both have succeeded, so a failed
    // solve leaves x as it was.
    adjoint::parallelCopy(jacobian->n, b, rhsCopy);
    done = mode == 0 ? solveNormal(x) : solveTransposed(x);
  }
  m_context.statistics.stop(solutionTimer);
  return done;
}

// Pressure first: x = p̂ + M₂⁻¹ (b - A p̂), p̂ the pressure solution of the
// reduced right-hand side in entry 0 of each cell.
bool CPR::solveNormal(double* x) {
  const std::int32_t p = jacobian->blockSize, cells = jacobian->cellCount, n = jacobian->n;
  adjoint::parallelFill(n, 0.0, firstCorrection);
  adjoint::parallelFill(n, 0.0, secondCorrection);
  for (std::int32_t a = 0; a < cells; ++a) {
    double r = rhsCopy[p * a];
    // The right-hand side gets the same weights as the matrix rows, or the pressure system would
    // not match it. With weight 2 and cell entries (9, 2), the reduced value is 9 - 2 · 2 = 5.
    for (std::int32_t s = 1; s < p; ++s) r -= weight(a, s) * rhsCopy[p * a + s];
    pressureRhs[a] = r;
  }
  adjoint::parallelFill(cells, 0.0, pressureSolution);
  if (!firstStage->solve(pressureSolution, pressureRhs)) return failed("first");
  // The secondary entries keep the zeros set above; only the second stage corrects them.
  for (std::int32_t a = 0; a < cells; ++a) firstCorrection[p * a] = pressureSolution[a];
  // The second stage sees only what the pressure correction has left over, which is why the two
  // corrections can simply be added.
  jacobian->residual(residualWork, rhsCopy, firstCorrection);
  if (!secondStage->solve(secondCorrection, residualWork)) return failed("second");
  adjoint::parallelCopy(n, secondCorrection, x);
  adjoint::parallelAxpy(n, 1.0, firstCorrection, x);
  return true;
}

// The transpose of solveNormal: the second stage first, then the pressure
// stage on the remaining residual, spread back with the weights.
bool CPR::solveTransposed(double* x) {
  const std::int32_t p = jacobian->blockSize, cells = jacobian->cellCount, n = jacobian->n;
  adjoint::parallelFill(n, 0.0, secondCorrection);
  if (!secondStage->solve(secondCorrection, rhsCopy)) return failed("second");
  jacobian->residual(residualWork, rhsCopy, secondCorrection);
  adjoint::parallelFill(n, 0.0, firstCorrection);
  // The weights change sides compared with solveNormal: entry 0 is taken here unweighted, and they
  // are applied when the pressure solution is spread back.
  for (std::int32_t a = 0; a < cells; ++a) pressureRhs[a] = residualWork[p * a];
  adjoint::parallelFill(cells, 0.0, pressureSolution);
  if (!firstStage->solve(pressureSolution, pressureRhs)) return failed("first");
  for (std::int32_t a = 0; a < cells; ++a) {
    firstCorrection[p * a] = pressureSolution[a];
    // With weight 2 and pressure solution 5, a cell of two unknowns receives (5, -10).
    for (std::int32_t s = 1; s < p; ++s) firstCorrection[p * a + s] = -weight(a, s) * pressureSolution[a];
  }
  adjoint::parallelCopy(n, secondCorrection, x);
  adjoint::parallelAxpy(n, 1.0, firstCorrection, x);
  return true;
}

// Returns false so that a solve can log the failure and leave in one statement.
bool CPR::failed(const char* stage) const {
  Logger::instance().channel(3) << "CPR::solve, the " << stage << " stage failed\n";
  return false;
}

double CPR::memory() {
  // CPR's own class covers only the arrays from allocate_; the pressure matrix and the stages
  // report theirs. After clear the stages are null, but the class id stays valid until the
  // destructor retires it.
  double bytes = m_context.allocator.classWithID_(allocatorClass).bytes() + pressureMatrix.memory();
  if (firstStage) bytes += firstStage->memory();
  if (secondStage) bytes += secondStage->memory();
  return bytes;
}

void CPR::printMemory() {
  std::ostringstream out;
  out << std::setw(23) << "CPR: " << memory() / 1024.0 / 1024.0 << " MB\n";
  Logger::instance().channel(3) << out.str();
  if (firstStage) firstStage->printMemory();
  pressureMatrix.printMemory();
  if (secondStage) secondStage->printMemory();
}

void CPR::clear() {
  if (!allocated) return;
  m_context.allocator.classWithID_(allocatorClass).releaseAll();
  // The first stage was given pressureMatrix in initialize, so it goes before that matrix is
  // cleared.
  firstStage.reset();
  pressureMatrix.clear();
  secondStage.reset();
  allocated = false;
  m_factored = false;
}

}  // namespace kova
