/*
 * Turns the residual's derivatives into a square compressed-row matrix and solves it with a direct
 * solver chosen by code. buildStructure fixes the row count, assemble fills the matrix and
 * factorizes it, and solve then turns the right-hand sides into an update over the full set of
 * rows. m_solution is shared by these steps: it holds the packed right-hand sides after assemble
 * and the update after solve, so one assemble has to precede each solve.
 */
#include "linear_solvers/CSRLinearSystem.hpp"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <string>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/VectorDump.hpp"
#include "linear_solvers/CSRMatrix.hpp"
#include "linear_solvers/LibrarySolver.hpp"
#include "linear_solvers/Pardiso4.hpp"
#include "linear_solvers/ParametersForLibrarySolvers.hpp"
#include "linear_solvers/SuperLUSolver.hpp"
#include "platform/Check.hpp"
#include "platform/Files.hpp"

namespace kova {

// The folder and the relative path are joined without a separator, so a non-empty programFolder
// must end in one: "bin/" gives "bin/../input/LibrarySolverParameters". The parameters are created
// before the switch because the solvers are constructed with a pointer to them.
CSRLinearSystem::CSRLinearSystem(int code, int cellCount, int primaryPerCell, int variablesPerCell,
                                 const std::string& programFolder)
    : LinearSystem(0, cellCount, primaryPerCell, variablesPerCell),
      m_solverCode(code),
      m_csrMatrix(std::make_unique<CSRMatrix>()) {
  const std::string path = programFolder + "../input/LibrarySolverParameters";
  if (platform::fileExists(path)) {
    m_solverParameters = std::make_unique<ParametersForLibrarySolvers>(path);
  } else {
    LogChannel& log = Logger::instance().channel(1);
    log << "Cannot open file: " << path << "\n";
    log << "Using default options for linear solver\n";
    m_solverParameters = std::make_unique<ParametersForLibrarySolvers>();
  }
  switch (code) {
    case 0:
    case 1:
      m_librarySolver = std::make_unique<Pardiso4>(m_solverParameters.get());
      break;
    case 2:
    case 3:
      m_librarySolver = std::make_unique<SuperLUSolver>(m_solverParameters.get());
      break;
    case 12:
      break;
    default:
      fatal("Incompatible solver for CSR Linear System!\n", -1);
  }
  // Code 12 leaves the solver null; it never reaches this dereference because only 1 and 3 do.
  if (code == 1 || code == 3) m_librarySolver->setTransposed(true);
}

CSRLinearSystem::~CSRLinearSystem() {
  // The solver releases its factors through the matrix record and the parameters.
  m_librarySolver.reset();
  m_solverParameters.reset();
  m_csrMatrix.reset();
}

// Marking the structure as changed makes the next fill lay out the derivative pattern again;
// without it the old pattern would be refilled for a new row layout.
void CSRLinearSystem::buildStructure(const SystemStructure& structure) {
  m_rowCount = structure.reservoirRows + structure.facilityRows + structure.geomechanicsRows;
  m_structureChanged = RESERVOIR_STRUCTURE | FACILITY_STRUCTURE | GEOMECHANICS_STRUCTURE;
  m_linearized.markStructureChanged();
}

bool CSRLinearSystem::assembleMatrix(const tanglo::ADVector& residual, int rhsCount, const double* extraRhs) {
  KOVA_CHECK(static_cast<int>(residual.size()) == m_rowCount);
  // The Jacobian over as many unknowns as rows with an equation: the
  // pattern stays while the layout does, only the values are refilled.
  m_linearized.fill(residual);
  const tanglo::JacobianPattern& pattern = m_linearized.pattern();
  const std::size_t n = pattern.rows();
  const std::size_t total = static_cast<std::size_t>(rhsCount) * static_cast<std::size_t>(m_rowCount);
  // Sized by m_rowCount rather than by n, because the same vector first takes right-hand sides
  // packed with stride n and later the update with stride m_rowCount. Entries not written below
  // stay zero.
  m_solution.assign(total, 0.0);
  m_compressedSolution.assign(total, 0.0);

  // The direct solver gets the non-zero derivatives (a NaN is kept); a row
  // left without one is not kept.
  tanglo::keepNonZeros(pattern, m_linearized.values().data(), m_rowStarts, m_columns, m_values);
  m_keptRows.clear();
  // Equal neighbouring row starts mean that no non-zero derivative survived in the row. For the
  // others the original residual row is recorded, which solve needs to put the update back in
  // place.
  for (std::size_t r = 0; r < n; ++r)
    if (m_rowStarts[r + 1] != m_rowStarts[r]) m_keptRows.push_back(pattern.residualRows[r]);
  const std::size_t empty = n - m_keptRows.size();
  if (empty != 0) {
    // Columns run to n - 1 and the right-hand sides have stride n: a row
    // without an entry leaves the matrix not square.
    Logger::instance().channel(1) << "CSR Linear System: " << static_cast<long long>(empty) << " of "
                                  << static_cast<long long>(n)
                                  << " equations have no derivative with respect to the unknowns; the system is "
                                     "not square and is not solved\n";
    return false;
  }
  const std::vector<double>& values = m_linearized.residualValues();
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t i = static_cast<std::size_t>(m_keptRows[r]);
    // Without extra right-hand sides the residual values fill the first column, and further
    // columns stay zero. Otherwise the columns are repacked from stride m_rowCount to stride n:
    // with m_rowCount = 4, n = 3, k = 1 and kept row i = 3 at r = 2, entry 7 goes to entry 5.
    if (extraRhs == nullptr) {
      m_solution[r] = values[r];
    } else {
      for (int k = 0; k < rhsCount; ++k)
        m_solution[static_cast<std::size_t>(k) * n + r] =
            extraRhs[static_cast<std::size_t>(k) * static_cast<std::size_t>(m_rowCount) + i];
    }
  }
  // Copied now because solve overwrites m_solution with the update.
  m_savedRhs = m_solution;
  const int m = static_cast<int>(n);
  // The swap leaves the matrix's previous arrays in the three fill buffers, so they no longer
  // describe this system until the next assembly refills them.
  m_csrMatrix->exchange(m, m, m_rowStarts, m_columns, m_values);
  return true;
}

int CSRLinearSystem::assemble(int rhsCount, const tanglo::ADVector& residual, const double* extraRhs) {
  if (!m_librarySolver) return kSolverFailed;  // a system without a solver is never assembled
  m_rhsCount = rhsCount;
  bool failed = !assembleMatrix(residual, rhsCount, extraRhs);
  if (!failed) {
    m_librarySolver->setup(*m_csrMatrix, rhsCount);
    if (!m_librarySolver->failed()) m_librarySolver->factorize();
    failed = m_librarySolver->failed();
  }
  // A failed system leaves no right-hand side behind that could pass for an update.
  if (failed) std::fill(m_solution.begin(), m_solution.end(), 0.0);
  return failed ? kSolverFailed : kSuccess;
}

// The result starts as a set-up failure so that the early return reports one. The solver's own
// result is copied before its failure is tested, so a failed solve still passes its details on.
int CSRLinearSystem::solve(LinearSolveResult& result) {
  result = appliedResult(LinearSolveResult::Status::SetupFailed);
  if (!m_librarySolver || m_librarySolver->matrix() == nullptr) return kSolverFailed;
  const std::size_t m = static_cast<std::size_t>(m_csrMatrix->rows);
  const std::size_t rows = static_cast<std::size_t>(m_rowCount);
  m_librarySolver->solve(m_compressedSolution.data(), m_solution.data());
  result = m_librarySolver->result();
  // The right-hand sides have been used by now; clearing them gives a zero update to rows without
  // an equation, and to all rows if the solve failed.
  std::fill(m_solution.begin(), m_solution.end(), 0.0);
  if (m_librarySolver->failed()) return kSolverFailed;  // no update from a failed solve
  // Scatters from stride m to stride m_rowCount. With m = 2, rows = 3 and kept rows {0, 2}, the
  // second unknown of the second right-hand side moves from entry 3 to entry 5, and entry 4 stays
  // zero.
  for (std::size_t k = 0; k < static_cast<std::size_t>(m_rhsCount); ++k)
    for (std::size_t j = 0; j < m; ++j)
      m_solution[k * rows + static_cast<std::size_t>(m_keptRows[j])] = m_compressedSolution[k * m + j];
  return kSuccess;
}

void CSRLinearSystem::writeMatrix(const std::string& baseName, int format, bool binary) {
  {
    std::ofstream out(baseName + ".jac", binary ? std::ios::out | std::ios::binary : std::ios::out);
    // Sixteen digits after the point make 17 significant ones, enough to read a double back
    // exactly.
    if (!binary) out << std::scientific << std::setprecision(16);
    if (format == 0) {
      m_csrMatrix->writeArrays(out, binary);
    } else if (format == 1) {
      m_csrMatrix->writeTriplets(out, binary);
    } else if (format == 2) {
      Logger::instance().channel(3) << "Matrix output format not supported by selected linear system\n";
    }
  }
  // Writes the first m entries, which is the first right-hand side as long as the call comes
  // between assemble and solve; after solve the vector holds the update.
  const int m = m_csrMatrix->rows;
  if (binary)
    saveVectorBinary(baseName + ".rhs", m, m_solution.data());
  else
    saveVectorText(baseName + ".rhs", m, m_solution.data());
}

}  // namespace kova
