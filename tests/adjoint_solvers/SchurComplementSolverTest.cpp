// The Schur complement solver against the dense transposed solution of small
// block systems with mixed phase states (0, 1 and 2 secondary unknowns per
// cell), several right-hand sides and every inner solver kind.
#include "adjoint_solvers/SchurComplementSolver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "adjoint_solvers/Allocator.hpp"
#include "adjoint_solvers/DenseReference.hpp"
#include "adjoint_solvers/Jacobian.hpp"
#include "adjoint_solvers/SchurSolverParameters.hpp"
#include "adjoint_solvers/SolverStatistics.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "linear_solvers/BlockAdSystem.hpp"
#include "tanglo/ADLevelSet.hpp"
#include "tanglo/Jacobian.hpp"

namespace kova {
namespace {

// A 3 × 2 grid, P = 2 primary unknowns, rows of 4 per cell, and every cell's
// number of secondary unknowns distinct from its neighbours'.
struct SchurFixture {
  test::BlockAdSystem system{3, 2, 2, 4, {0, 2, 1, 1, 0, 2}};
  tanglo::ADLevelSet levels;
  Allocator allocator;
  SolverStatistics statistics;
  SchurSolverParameters parameters;
  // Extra couplings as a well adds them: (1, 0) and (2, 5) repeat graph
  // connections, (4, 4) couples a cell to itself, (0, 5) is new (its block
  // holds no derivatives). Repeats must not count twice.
  std::vector<std::int32_t> fromCells{1, 4, 2, 0};
  std::vector<std::int32_t> toCells{0, 4, 5, 5};

  SchurFixture() { levels.levels.push_back(system.level); }

  std::unique_ptr<Jacobian> jacobian() {
    auto j = std::make_unique<Jacobian>(SolverContext{allocator, statistics}, system.P, levels, system.cells,
                                        system.graphStarts, system.graphEntries, toCells, fromCells);
    j->setMatrixMode(1);
    return j;
  }

  // Right-hand sides in the padded layout (junk at the padded positions,
  // which the solver must ignore).
  std::vector<double> rightHandSides(int count) const {
    const int V = system.V, C = system.cells;
    std::vector<double> b = test::randomVector(static_cast<std::size_t>(count) * V * C, 71);
    for (int k = 0; k < count; ++k)
      for (int c = 0; c < C; ++c)
        for (int v = system.active(c); v < V; ++v) b[static_cast<std::size_t>(k * V * C + c * V + v)] = 1e3;
    return b;
  }

  // λ with Jᵀ λ = b for each right-hand side, in the padded layout.
  std::vector<double> denseAdjoint(const std::vector<double>& b, int count) const {
    const int V = system.V, C = system.cells, N = system.variables;
    test::DenseMatrix J(N, N);
    for (int c = 0; c < C; ++c)
      for (int k = 0; k < system.active(c); ++k) {
        const int row = static_cast<int>(system.level.firstVariable[static_cast<std::size_t>(c)]) + k;
        std::size_t cursor = 0;
        tanglo::copyRangeToDense(system.residual[static_cast<std::size_t>(c * V + k)].gradient(), &J(row, 0), 0,
                                 static_cast<std::uint64_t>(N), cursor);
      }
    const test::DenseMatrix Jt = J.transposed();
    std::vector<double> x(b.size(), 0.0);
    for (int r = 0; r < count; ++r) {
      std::vector<double> rhs(static_cast<std::size_t>(N));
      for (int c = 0; c < C; ++c)
        for (int v = 0; v < system.active(c); ++v)
          rhs[system.level.firstVariable[static_cast<std::size_t>(c)] + v] =
              b[static_cast<std::size_t>(r * V * C + c * V + v)];
      const std::vector<double> lambda = test::denseSolve(Jt, rhs);
      for (int c = 0; c < C; ++c)
        for (int v = 0; v < system.active(c); ++v)
          x[static_cast<std::size_t>(r * V * C + c * V + v)] =
              lambda[system.level.firstVariable[static_cast<std::size_t>(c)] + v];
    }
    return x;
  }
};

TEST(SchurComplementSolver, EveryInnerSolverGivesTheDenseTransposedSolution) {
  Logger::instance().resetForTests();
  // PARDISO on the reduced CSR matrix (kind 1), Krylov with ILU0 on it (kind
  // 2), and every Krylov method with BILU0 and with CPR on the reduced block
  // matrix (kind 3), CPR's pressure stage direct or multigrid.
  std::vector<std::string> names = {"SCHUR_PARDISO", "SCHUR_KRYLOV_GMRES@RIGHT+ILU0", "SCHUR_KRYLOV_BICGSTAB@LEFT+ILU0",
                                    "SCHUR_KRYLOV_FGMRES+CPR_AMG", "SCHUR_KRYLOV_GMRES@LEFT+CPR_SAMG"};
  for (const char* method :
       {"CGS@RIGHT", "CGS@LEFT", "BICGSTAB@RIGHT", "BICGSTAB@LEFT", "GMRES@RIGHT", "GMRES@LEFT", "FGMRES"})
    for (const char* preconditioner : {"BILU0", "CPR_PARDISO"})
      names.push_back(std::string("SCHUR_KRYLOV_") + method + "+" + preconditioner);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    SchurFixture f;
    f.parameters.tolerance = 1e-12;
    f.parameters.maxiterations = 200;
    auto jacobian = f.jacobian();
    std::string option = name;
    SchurComplementSolver schur(option, f.system.V, f.system.residual, f.parameters, *jacobian,
                                SolverContext{f.allocator, f.statistics});
    EXPECT_EQ(f.parameters.librarysolver, name.substr(6));
    EXPECT_EQ(schur.solverKind, name == "SCHUR_PARDISO" ? 1 : name.find("ILU0") != std::string::npos &&
                                                                     name.find("BILU0") == std::string::npos
                                                                 ? 2
                                                                 : 3);
    const int R = 3;
    schur.initialize(*jacobian, R);
    std::vector<double> b = f.rightHandSides(R);
    const std::vector<double> expected = f.denseAdjoint(b, R);
    std::vector<double> x(b.size(), 7.0);
    ASSERT_TRUE(schur.solve(x.data(), b.data()));
    double scale = 0.0;
    for (double v : expected) scale = std::max(scale, std::fabs(v));
    EXPECT_LE(test::maxAbsDifference(x, expected), 1e-8 * scale);
    for (std::size_t i = 0; i < x.size(); ++i)
      if (expected[i] == 0.0) EXPECT_EQ(x[i], 0.0) << "padded position " << i;
    // A second solve with the same blocks (the next right-hand sides of a step).
    std::vector<double> x2(b.size(), -3.0);
    ASSERT_TRUE(schur.solve(x2.data(), b.data()));
    EXPECT_LE(test::maxAbsDifference(x2, expected), 1e-8 * scale);
  }
}

TEST(SchurComplementSolver, TheOptionStringChoosesTheInnerSolver) {
  struct Case {
    const char* name;
    int kind;
    const char* type;
    const char* krylov;
    const char* preconditioner;
  };
  const Case cases[] = {
      {"SCHUR_PARDISO", 1, "PARDISO", "", ""},
      {"SCHUR_KRYLOV_FGMRES+BILU0", 3, "KRYLOV", "FGMRES", "BILU0"},
      {"SCHUR_KRYLOV_GMRES@LEFT+CPR_SAMG", 3, "KRYLOV", "GMRES@LEFT", "CPR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchurFixture f;
    auto jacobian = f.jacobian();
    std::string option = c.name;
    SchurComplementSolver schur(option, f.system.V, f.system.residual, f.parameters, *jacobian,
                                SolverContext{f.allocator, f.statistics});
    EXPECT_EQ(option, std::string(c.name).substr(6));
    EXPECT_EQ(schur.solverKind, c.kind);
    EXPECT_EQ(schur.solverType, c.type);
    EXPECT_EQ(schur.krylovType, c.krylov);
    EXPECT_EQ(schur.preconditionerName, c.preconditioner);
  }
  SchurFixture f;
  auto jacobian = f.jacobian();
  std::string option = "SCHUR_AMG_GMRES+CPR";
  EXPECT_EXIT(
      {
        test::consoleToStderr();
        SchurComplementSolver schur(option, f.system.V, f.system.residual, f.parameters, *jacobian,
                                    SolverContext{f.allocator, f.statistics});
      },
      ::testing::ExitedWithCode(1), "solver type can be only:");
}

TEST(SchurComplementSolver, ASingularSecondaryBlockFailsTheSolve) {
  Logger::instance().resetForTests();
  SchurFixture f;
  // Cell 1 has two secondary equations: make them equal.
  const int V = f.system.V, P = f.system.P;
  f.system.residual[static_cast<std::size_t>(1 * V + P + 1)] = f.system.residual[static_cast<std::size_t>(1 * V + P)];
  auto jacobian = f.jacobian();
  std::string option = "SCHUR_PARDISO";
  SchurComplementSolver schur(option, V, f.system.residual, f.parameters, *jacobian,
                              SolverContext{f.allocator, f.statistics});
  schur.initialize(*jacobian, 1);
  std::vector<double> b = f.rightHandSides(1), x(b.size(), 0.0);
  test::ScratchFolder scratch;  // the singular block is dumped to the working folder
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  bool solved = true;
  const std::string log = test::captureConsoleAt(3, [&] { solved = schur.solve(x.data(), b.data()); });
  std::filesystem::current_path(here);
  EXPECT_FALSE(solved);
  EXPECT_NE(log.find("Jss J(secondary-secondary) of grid cell #1 is singular"), std::string::npos) << log;
}

}  // namespace
}  // namespace kova
