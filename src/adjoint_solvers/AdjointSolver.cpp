/*
 * Prepares and solves the transposed Jacobian systems of an adjoint by one of two routes, picked
 * by whether the solver word contains SCHUR. The set-up rebuilds the simulator's blocks and, on
 * the Schur route, a separate Jacobian with its solver. Each step then eliminates the well rows,
 * adapts the right-hand sides and solves. Vectors come in with one entry per residual row, wells
 * included, and solutions go out with the reservoir entries only. Both solve methods report
 * failure through fail, so the caller gets a solution of the expected size filled with NaN.
 */
#include "adjoint_solvers/AdjointSolver.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <utility>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "common/Statistics.hpp"
#include "input/RunControlEnumerations.hpp"
#include "input/SimulationData.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/LinearizedSystem.hpp"
#include "model/ModelAssembly.hpp"
#include "platform/Files.hpp"
#include "reservoir/CsrGraph.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/NonlinearSolver.hpp"
#include "simulator/Simulator.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova {

namespace {

// Largest ‖b − Jᵀx‖∞ / ‖b‖∞ a transposed direct solve may leave. Round-off
// leaves about 1e-13 on the runs of the tests; a solution of a numerically
// singular matrix leaves 1e-2 and more.
constexpr double kResidualLimit = 1e-6;

// A case-sensitive search anywhere in the word: "MY_SCHUR_2" matches, "schur" does not.
bool namesSchur(const std::string& word) { return word.find("SCHUR") != std::string::npos; }

}  // namespace

AdjointSolver::AdjointSolver(Simulator& simulator, AdjointSettings settings)
    : m_simulator(simulator), m_settings(std::move(settings)) {
  // The folder is joined as it stands, so it must end in a separator: "/run/bin/" gives
  // "/run/bin/../input/schur.parameters".
  const std::string path = m_simulator.data().executableFolder + "../input/schur.parameters";
  if (platform::fileExists(path)) {
    m_parameters = std::make_unique<SchurSolverParameters>(path);
  } else {
    LogChannel& log = Logger::instance().channel(1);
    log << "Couldn't open file: " << path << "\n";
    log << "Using default options for transposed linear solver\n";
    m_parameters = std::make_unique<SchurSolverParameters>();
  }
  // The run settings decide the accuracy of the transposed solves: the
  // file's own tolerance and iteration limit never reach the solvers.
  m_parameters->tolerance = m_settings.tolerance;
  m_parameters->maxiterations = m_settings.maxIterations;
  m_allocator.libraryVerbosity = m_settings.verbosity;
}

AdjointSolver::~AdjointSolver() { reset(); }

int AdjointSolver::transposedSolverCode(const std::string& word) {
  // Settled before the word reaches the simulator's own parser. The -1 is what setup tests to take
  // the Schur route.
  if (namesSchur(word)) return -1;
  const int code = codeOf(parseLinearSolver(word));
  if (code == codeOf(LinearSolverType::PardisoTranspose) || code == codeOf(LinearSolverType::SuperLuTranspose))
    return code;
  fatal("The adjoint solver " + word +
            " does not solve the transposed system; use one of the following:\n"
            "\tPARDISO_TRANSPOSE\n\tSUPERLU_TRANSPOSE\n\ta word containing SCHUR\n",
        1);
}

bool AdjointSolver::usesSchur() const { return namesSchur(m_settings.solverName); }

void AdjointSolver::reset() {
  if (!m_ownsSchurObjects) return;
  // The solver refers to the Jacobian: it goes first.
  m_schurSolver.reset();
  m_jacobian.reset();
  m_ownsSchurObjects = false;
}

void AdjointSolver::setup() {
  // The word is checked before anything is rebuilt.
  const int code = transposedSolverCode(m_settings.solverName);
  // The old blocks go before the data is set up again, and the new ones are made only once the
  // grid is processed and its cell count stands in the layout.
  m_simulator.deleteBlocks();
  SimulationData& data = m_simulator.data();
  data.currentRegion = 0;
  ModelAssembly(data).setup();
  data.processGrid();
  m_simulator.layout().numCells = data.grid.nb;
  // The Schur path runs the simulator's assembly with SUPERLU_TRANSPOSE's
  // system, which it never solves.
  m_simulator.resetBlocks(code < 0 ? codeOf(LinearSolverType::SuperLuTranspose) : code);
  m_simulator.initializeState();
  m_simulator.statistics().reset();
  // Must come after resetBlocks, because the Schur set-up reads the wells, the cell graph and the
  // Newton residual of the new block.
  if (code < 0) setupSchur();
}

void AdjointSolver::setupSchur() {
  // Eliminating a well's unknowns couples every pair of its perforated
  // cells; the pairs the reservoir's graph does not hold become extra
  // couplings of the library's Jacobian.
  m_fromCells.clear();
  m_toCells.clear();
  FlowTransportBlock& b = block();
  const CsrGraph* graph = b.reservoir().itemGraph();
  for (const auto& well : b.facilities().wells()) {
    const std::span<const std::int32_t> cells = well->cells();
    for (std::size_t j = 0; j < cells.size(); ++j)
      for (std::size_t k = 0; k < cells.size(); ++k) {
        // Pairs are ordered, so both directions are listed. A well in cells 4, 7 and 9, with 4-7
        // and 7-9 linked both ways in the graph, adds (4, 9) and (9, 4). A pair shared by two
        // wells is listed once for each.
        if (j == k) continue;
        // Without a graph there are no neighbours, and every pair of a well's cells becomes an
        // extra coupling.
        const std::span<const std::int32_t> neighbours =
            graph != nullptr ? graph->row(cells[j]) : std::span<const std::int32_t>{};
        if (std::find(neighbours.begin(), neighbours.end(), cells[k]) != neighbours.end()) continue;
        m_fromCells.push_back(cells[j]);
        m_toCells.push_back(cells[k]);
      }
  }
  // A repeated set-up drops the old solver first; assigning m_jacobian below would otherwise
  // destroy the Jacobian that solver still refers to.
  reset();
  // The library's block Jacobian over the reservoir cells (primary unknowns
  // per cell, the cell graph plus the extra couplings), applied transposed,
  // and the Schur complement solver over it.
  const CellPropertyLayout& layout = m_simulator.layout();
  const std::int32_t cells = b.reservoir().numItems();
  static const CsrGraph noGraph;
  const CsrGraph& cellGraph = graph != nullptr ? *graph : noGraph;
  std::vector<std::int32_t> rowStart = cellGraph.m_rowStart;
  // A graph without rows still needs cells + 1 offsets to be a valid CSR structure: 3 cells give
  // {0, 0, 0, 0}, three empty rows.
  if (rowStart.empty()) rowStart.assign(static_cast<std::size_t>(cells) + 1, 0);
  m_jacobian = std::make_unique<Jacobian>(context(), layout.unknownsPerCell, b.unknowns, cells, rowStart,
                                          cellGraph.m_columns, m_toCells, m_fromCells);
  m_jacobian->setMatrixMode(1);
  std::string option = m_settings.solverName;
  m_schurSolver = std::make_unique<SchurComplementSolver>(option, layout.updateStride, newton().residual(),
                                                          *m_parameters, *m_jacobian, context());
  // Set last, so solveSchur refuses to run until both objects exist.
  m_ownsSchurObjects = true;
}

FlowTransportBlock& AdjointSolver::block() {
  const auto& blocks = m_simulator.blocks();
  // Looked up on each call rather than cached, because setup replaces the blocks. No blocks and a
  // first block of another type both give null and end the run.
  auto* b = blocks.empty() ? nullptr : dynamic_cast<FlowTransportBlock*>(blocks.front().get());
  if (b == nullptr) fatal("The adjoint solver needs the flow-transport block of a set-up simulator\n", 1);
  return *b;
}

NonlinearSolver& AdjointSolver::newton() { return block().newton(); }

WellRowElimination AdjointSolver::elimination() {
  FlowTransportBlock& b = block();
  Facilities& facilities = b.facilities();
  std::vector<EliminationWell> wells;
  wells.reserve(facilities.wells().size());
  for (std::size_t i = 0; i < facilities.wells().size(); ++i) {
    const Well& well = *facilities.wells()[i];
    EliminationWell e;
    // A well that is not open keeps the default entry but is still appended, so index i means the
    // same well here as in the facilities.
    if (Facilities::isOpen(well)) {
      e.firstRow = well.offset();
      e.firstItem = well.firstItem();
      e.nodeCount = well.numItems();
      e.kind = well.kind == WellKindGen ? EliminationWell::General : EliminationWell::Standard;
      // The column follows the numbering of the state now in the block.
      facilities.linearBlock(i).resetBhpColumn();
      e.bhpColumn = facilities.linearBlock(i).bhpColumn(well);
      e.controlIndex = well.currentControl().kind;
      e.cells.assign(well.cells().begin(), well.cells().end());
    }
    wells.push_back(std::move(e));
  }
  return WellRowElimination(newton().residual(), b.unknowns.levels.at(0), m_simulator.layout().updateStride,
                            std::move(wells));
}

// This step and prepareRightHandSides each build a new elimination, so offsets, BHP columns and
// current controls are those of the state in the block at that moment. The state must therefore
// not change between the two calls of one step.
void AdjointSolver::reduceWellRows(std::vector<AdjointControl>& controls) { elimination().reduceWellRows(controls); }

void AdjointSolver::prepareRightHandSides(int n, std::vector<double>& rhs, std::vector<double>& dFdu,
                                          const std::vector<AdjointControl>& controls) {
  elimination().prepareRightHandSides(n, rhs, dFdu, controls);
}

// Relies on the reservoir rows leading each block and on v holding n full blocks. With 3 rows per
// cell, 2 cells and 8 residual rows, kept is 6: for n = 2 the entries 8 to 13 move to 6 to 11 and
// v shrinks to 12.
void AdjointSolver::compact(int n, std::vector<double>& v) {
  const std::size_t m = newton().residual().size();
  const std::size_t kept = static_cast<std::size_t>(m_simulator.layout().updateStride) *
                           static_cast<std::size_t>(block().reservoir().numItems());
  const std::size_t blocks = static_cast<std::size_t>(std::max(n, 0));
  for (std::size_t k = 1; k < blocks; ++k) {  // block 0 stays where it is
    const auto from = v.begin() + static_cast<std::ptrdiff_t>(k * m);
    // Going upwards is what makes this work in place: block k is written at or before its own
    // source, so it cannot overwrite a later block that is still to be moved.
    std::copy_n(from, kept, v.begin() + static_cast<std::ptrdiff_t>(k * kept));
  }
  v.resize(blocks * kept);
}

void AdjointSolver::fail(int n, std::vector<double>& solution, const std::string& why) {
  const std::size_t kept = static_cast<std::size_t>(m_simulator.layout().updateStride) *
                           static_cast<std::size_t>(block().reservoir().numItems());
  // The size is that of a compacted solution, so a caller that indexes it by functional and cell
  // stays in range. A negative n gives an empty vector.
  solution.assign(static_cast<std::size_t>(std::max(n, 0)) * kept, std::numeric_limits<double>::quiet_NaN());
  Logger::instance().channel(1) << why << "\n";
}

// Needs the solution with its well positions still in place, so it has to run before compact.
double AdjointSolver::transposedResidual(int n, const std::vector<double>& rhs, const std::vector<double>& solution) {
  // The Jacobian the system assembled: its row j is residual row kept[j],
  // and its column j takes the right-hand side of that position.
  const LinearizedSystem& jacobian = newton().linearSystem()->linearized();
  const std::size_t rows = static_cast<std::size_t>(jacobian.rows());
  // No transposed product can be compared when the system is not square; the NaN fails the
  // caller's limit test.
  if (rows != static_cast<std::size_t>(jacobian.unknowns())) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t m = newton().residual().size();
  const std::size_t blocks = static_cast<std::size_t>(std::max(n, 0));
  const std::vector<int>& kept = jacobian.residualRows();
  std::vector<double> x(blocks * rows), y(blocks * rows);
  // Gathers the assembled positions only: with kept = {0, 1, 4}, entries 0, 1 and 4 of each block
  // take part, and positions 2 and 3 are left out of the check.
  for (std::size_t k = 0; k < blocks; ++k)
    for (std::size_t j = 0; j < rows; ++j) x[k * rows + j] = solution[k * m + static_cast<std::size_t>(kept[j])];
  jacobian.multiplyTransposed(n, x.data(), y.data());
  double worst = 0.0;
  for (std::size_t k = 0; k < blocks; ++k) {
    double difference = 0.0, size = 0.0;
    for (std::size_t j = 0; j < rows; ++j) {
      const double b = rhs[k * m + static_cast<std::size_t>(kept[j])];
      // std::max returns its first argument when the second is NaN, so a NaN would not show in the
      // maximum. This is why solveWithSimulatorSystem tests for finite values before it asks for
      // the residual.
      difference = std::max(difference, std::abs(y[k * rows + j] - b));
      size = std::max(size, std::abs(b));
    }
    // For b = (2, -4) and a product of (2, -4.001) this is 0.001 / 4 = 2.5e-4, well above the
    // limit. A zero right-hand side has no size to divide by, so the absolute difference counts.
    worst = std::max(worst, size > 0.0 ? difference / size : difference);
  }
  return worst;
}

bool AdjointSolver::solveWithSimulatorSystem(int n, const std::vector<double>& rhs, std::vector<double>& solution) {
  NonlinearSolver& solver = newton();
  const std::size_t m = solver.residual().size();
  const std::size_t blocks = static_cast<std::size_t>(std::max(n, 0));
  // The check is against full blocks with the well rows, before anything is read; a longer vector
  // is accepted.
  if (rhs.size() < blocks * m) {
    fail(n, solution, "The adjoint right-hand sides hold " + std::to_string(rhs.size()) + " values where " +
                          std::to_string(blocks * m) + " are needed: the transposed system is not solved");
    return false;
  }
  // Sized for all residual rows, because the linear system and the residual check index it that
  // way. With n = 0 the solve is skipped and an empty solution counts as success.
  solution.assign(blocks * m, 0.0);
  if (blocks != 0) {
    const LinearSolveResult result = solver.solveLinearSystem(n, rhs.data(), solution.data());
    if (!result.ok()) {
      fail(n, solution, "The transposed solve of " + m_settings.solverName + " failed: no adjoint for this step");
      return false;
    }
    // A solver that reports success on a matrix holding a NaN may hand back
    // a NaN, and one that meets a pivot left tiny by round-off where the
    // matrix is singular hands back a huge vector that does not solve the
    // system: neither is an adjoint.
    if (!std::all_of(solution.begin(), solution.end(), [](double v) { return std::isfinite(v); })) {
      fail(n, solution, "The transposed solve of " + m_settings.solverName +
                            " gave values that are not numbers: no adjoint for this step");
      return false;
    }
    const double residual = transposedResidual(n, rhs, solution);
    Logger::instance().channel(3) << "Transposed solve of " << m_settings.solverName
                                  << ": largest relative residual " << residual << "\n";
    // Written as a negated <= so that a NaN residual is rejected too; a plain > would let it
    // through.
    if (!(residual <= kResidualLimit)) {
      std::ostringstream why;
      why << "The transposed solve of " << m_settings.solverName << " does not solve the system (relative residual "
          << residual << "): no adjoint for this step";
      fail(n, solution, why.str());
      return false;
    }
  }
  compact(n, solution);
  return true;
}

// Shortens rhs in place, so with well rows present the same vector cannot be passed in a second
// time: it would fail the size test. The early refusals return before that and leave rhs as it
// was.
bool AdjointSolver::solveSchur(int n, std::vector<double>& rhs, std::vector<double>& solution) {
  const std::size_t m = newton().residual().size();
  const std::size_t blocks = static_cast<std::size_t>(std::max(n, 0));
  if (rhs.size() < blocks * m) {
    fail(n, solution, "The adjoint right-hand sides hold " + std::to_string(rhs.size()) + " values where " +
                          std::to_string(blocks * m) + " are needed: the transposed system is not solved");
    return false;
  }
  if (!m_ownsSchurObjects) {
    fail(n, solution, "The Schur complement solver (" + m_settings.solverName +
                          ") is not set up: no adjoint for this step");
    return false;
  }
  compact(n, rhs);
  if (blocks == 0) {
    solution.clear();
    return true;
  }
  solution.assign(rhs.size(), 0.0);
  // Done on every call, since the residual rows and possibly the number of right-hand sides differ
  // from step to step.
  m_schurSolver->initialize(*m_jacobian, n);
  // A failed factorization skips the solve, and the solution is then replaced by NaN below.
  const bool solved = m_schurSolver->factorize() && m_schurSolver->solve(solution.data(), rhs.data());
  m_statistics.printTimingReport();
  if (!solved || !std::all_of(solution.begin(), solution.end(), [](double v) { return std::isfinite(v); })) {
    fail(n, solution, "The transposed solve of " + m_settings.solverName + " failed: no adjoint for this step");
    return false;
  }
  return true;
}

}  // namespace kova
