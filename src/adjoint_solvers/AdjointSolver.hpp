#pragma once
// The transposed linear solves of an adjoint gradient. The gradient evaluator
// builds one AdjointSolver over its simulator and, per gradient, calls setup;
// then, backward over the stored time steps, with the step's residual rows
// (Jacobian) in the simulator's first block:
//
//   AdjointSolver adjoint(simulator, settings);   // reads schur.parameters
//   adjoint.setup();                              // blocks rebuilt for the transposed solve
//   per step: (rhs := −dF/dx)
//     adjoint.reduceWellRows(controls);
//     (dFdu := dF/du)
//     adjoint.prepareRightHandSides(n, rhs, dFdu, controls);
//     ok = adjoint.usesSchur() ? adjoint.solveSchur(n, rhs, solution)
//                              : adjoint.solveWithSimulatorSystem(n, rhs, solution);
//   adjoint.reset();                              // when the adjoint work ends
//
// The solution holds n blocks of J·C doubles: the adjoint of every functional
// in the padded per-cell layout of the reservoir rows (J the update stride, C
// the cells). A solve that fails returns false and leaves NaN in the
// solution: a failed transposed solve never passes for an adjoint.
//
// The adjoint solver word names the solver: a transposed simulator solver
// ("SUPERLU_TRANSPOSE", "PARDISO_TRANSPOSE"), solved by the simulator's own
// linear system, or a word containing "SCHUR", solved by the Schur complement
// solver of this library. Any other word ends the set-up (status 1).
//
// The holder owns the library's array registry and timers and hands them to
// what it builds. The library writes its text to the log at level 3.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "adjoint_solvers/Allocator.hpp"
#include "adjoint_solvers/Jacobian.hpp"
#include "adjoint_solvers/SchurComplementSolver.hpp"
#include "adjoint_solvers/SchurSolverParameters.hpp"
#include "adjoint_solvers/SolverContext.hpp"
#include "adjoint_solvers/SolverStatistics.hpp"
#include "adjoint_solvers/WellRowElimination.hpp"

namespace kova {

class FlowTransportBlock;
class NonlinearSolver;
class Simulator;

// The adjoint settings of the run (OPTOPTS items 2 to 5).
struct AdjointSettings {
  std::string solverName = "SUPERLU_TRANSPOSE";
  std::int32_t maxIterations = 30;
  double tolerance = 1e-10;
  std::int32_t verbosity = 0;  // the library's verbosity
};

class AdjointSolver {
 public:
  // Reads <program folder>../input/schur.parameters when it exists (else the
  // defaults, with a level-1 message naming the path), then takes the
  // tolerance, the iteration limit and the library verbosity of settings.
  AdjointSolver(Simulator& simulator, AdjointSettings settings);
  ~AdjointSolver();
  AdjointSolver(const AdjointSolver&) = delete;
  AdjointSolver& operator=(const AdjointSolver&) = delete;

  // The simulator linear-solver code of a transposed solver word (1
  // PARDISO_TRANSPOSE, 3 SUPERLU_TRANSPOSE), −1 for a word containing
  // "SCHUR"; any other word ends the run with a message (status 1).
  static int transposedSolverCode(const std::string& word);

  // Drops the objects of the Schur set-up.
  void reset();
  // The simulation data set up again from the first input region and the
  // simulator's blocks rebuilt with the linear system of the transposed
  // solve (the Schur path: with SUPERLU_TRANSPOSE's, plus the cell couplings
  // the well eliminations add).
  void setup();
  // Eliminates the well unknowns from the residual rows of the first block's
  // Newton solver (see WellRowElimination).
  void reduceWellRows(std::vector<AdjointControl>& controls);
  // rhs: n blocks of M doubles (M the residual rows); dFdu: n blocks of
  // controls.size() doubles (see WellRowElimination).
  void prepareRightHandSides(int n, std::vector<double>& rhs, std::vector<double>& dFdu,
                             const std::vector<AdjointControl>& controls);
  // Jᵀ x = rhs for the n right-hand sides by the simulator's linear system;
  // solution: n blocks of J·C. False (with a log message) when the solve failed
  // or its solution leaves a relative residual above 1e-6.
  bool solveWithSimulatorSystem(int n, const std::vector<double>& rhs, std::vector<double>& solution);
  // The same by the Schur complement solver; rhs is compacted to n blocks
  // of J·C in place.
  bool solveSchur(int n, std::vector<double>& rhs, std::vector<double>& solution);

  // True when the solver word names the Schur complement solver.
  bool usesSchur() const;
  const AdjointSettings& settings() const { return m_settings; }
  const SchurSolverParameters& parameters() const { return *m_parameters; }
  SolverContext context() { return SolverContext{m_allocator, m_statistics}; }
  bool ownsSchurObjects() const { return m_ownsSchurObjects; }
  // The cell pairs (from, to) that the well eliminations couple beyond the
  // reservoir's connection graph (the Schur set-up).
  const std::vector<std::int32_t>& couplingFromCells() const { return m_fromCells; }
  const std::vector<std::int32_t>& couplingToCells() const { return m_toCells; }
  // The well-row elimination on the current state of the first block.
  WellRowElimination elimination();

 private:
  FlowTransportBlock& block();
  NonlinearSolver& newton();
  // Removes the well positions of each of the n blocks of v (M entries each):
  // n blocks of J·C remain.
  void compact(int n, std::vector<double>& v);
  void setupSchur();
  // max over the n right-hand sides of ‖b − Jᵀx‖∞ / ‖b‖∞ on the Jacobian the
  // simulator's system assembled (rhs and solution: n blocks of M).
  double transposedResidual(int n, const std::vector<double>& rhs, const std::vector<double>& solution);
  void fail(int n, std::vector<double>& solution, const std::string& why);

  Simulator& m_simulator;
  AdjointSettings m_settings;
  Allocator m_allocator;
  SolverStatistics m_statistics;
  std::unique_ptr<SchurSolverParameters> m_parameters;
  std::unique_ptr<Jacobian> m_jacobian;
  std::unique_ptr<SchurComplementSolver> m_schurSolver;
  bool m_ownsSchurObjects = false;
  std::vector<std::int32_t> m_fromCells;
  std::vector<std::int32_t> m_toCells;
};

}  // namespace kova
