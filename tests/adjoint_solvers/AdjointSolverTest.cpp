// The adjoint solver holder on the simulator: deck runs whose converged
// states are stored step by step, then loaded back backward in time,
// linearized, reduced and solved transposed. Known answers: the reservoir
// part of the adjoint equals the adjoint of the full (unreduced) system, the
// reduced system is satisfied (Jᵀλ = b), and both transposed direct solvers
// agree. Also the parameter file, the accepted words and the failures.
#include "adjoint_solvers/AdjointSolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "KovaTestPaths.hpp"
#include "common/Logger.hpp"
#include "common/SimulationClock.hpp"
#include "common/TestHelpers.hpp"
#include "input/SimulationData.hpp"
#include "linear_solvers/LinearizedSystem.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "support/DeathTest.hpp"
#include "support/DeckRun.hpp"
#include "support/ThreeCellDeck.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "wells/Facilities.hpp"
#include "wells/Well.hpp"

namespace kova {
namespace {

// A converged step: the block's state at its end and the step length.
struct StoredStep {
  FlowTransportRecord record;
  double dt = 0.0;
};

// Keeps the state of every accepted step while `recording` is on (not the
// initial state at time 0).
class RecordingBlock : public FlowTransportBlock {
 public:
  RecordingBlock(std::vector<StoredStep>& steps, const bool& recording)
      : FlowTransportBlock(test::processRunObjects()), m_steps(steps), m_recording(recording) {}
  void timeAdvanced(double t) override {
    if (m_recording && t > 0.0) m_steps.push_back({captureState(), SimulationClock::instance().dt});
    FlowTransportBlock::timeAdvanced(t);
  }

 private:
  std::vector<StoredStep>& m_steps;
  const bool& m_recording;
};

// The three cells with a producer on BHP perforating cells 1 and 3 (not
// neighbours: its elimination couples them) and a water injector on a rate
// in cell 2.
std::string threeCellsTwoPerforations(const std::string& tstep) {
  return test::kThreeCellReservoir + R"(LINEAR
SUPERLU /
/
WELSPECS
P1 G 1 1 1000 /
I1 G 2 1 1000 /
/
COMPDAT
P1 1 1 1 1 /
P1 3 1 1 1 /
I1 2 1 1 1 /
/
WCONPROD
P1 OPEN BHP * * * * * 150 /
/
WCONINJE
I1 WATER OPEN RATE 120 * 260 /
/
TSTEP
)" + tstep + R"( /
END
)";
}

// Largest entry difference over the largest entry of b.
double relativeDifference(const std::vector<double>& a, const std::vector<double>& b) {
  double num = 0.0, den = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    num = std::max(num, std::abs(a[i] - b[i]));
    den = std::max(den, std::abs(b[i]));
  }
  return num / den;
}

class AdjointSolverTest : public test::DeckRunTest {
 protected:
  void prepare(const std::string& deck) {
    std::string setupLog;
    simulator = test::prepareDeck(deck, setupLog,
                                  [this](int) { return std::make_unique<RecordingBlock>(steps, recording); });
  }
  void run(const std::string& deck) {
    prepare(deck);
    std::string log;
    ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
    recording = false;
    ASSERT_GE(steps.size(), 2u) << log;
  }
  FlowTransportBlock& block() { return dynamic_cast<FlowTransportBlock&>(*simulator->blocks().front()); }
  std::int32_t cells() { return block().reservoir().numItems(); }
  std::int32_t stride() const { return simulator->layout().updateStride; }
  // Loads step s back and linearizes it: the first block's residual rows.
  tanglo::ADVector& linearize(const StoredStep& s) {
    block().loadState(s.record);
    block().linearize(s.dt);
    return block().newton().residual();
  }
  // The position of each unknown's equation: cell c's unknown v at c·J+v, a
  // standard well's BHP at the well's row.
  std::vector<std::size_t> positionsOfUnknowns() {
    const tanglo::ADLevel& level = block().unknowns.levels.at(0);
    std::vector<std::size_t> position;
    const auto place = [&](std::int32_t item, std::size_t first) {
      const auto i = static_cast<std::size_t>(item);
      const std::uint64_t n = level.record.count(static_cast<std::size_t>(level.statuses[i]));
      const std::uint64_t column = level.firstVariable[i];
      for (std::uint64_t v = 0; v < n; ++v) {
        if (position.size() <= column + v) position.resize(column + v + 1, SIZE_MAX);
        position[column + v] = first + v;
      }
    };
    for (std::int32_t c = 0; c < cells(); ++c) place(c, static_cast<std::size_t>(c * stride()));
    for (const auto& well : block().facilities().wells()) {
      if (!Facilities::isOpen(*well)) continue;
      EXPECT_EQ(well->kind, WellKindStd);
      place(well->firstItem(), static_cast<std::size_t>(well->offset()));
    }
    for (std::size_t x = 0; x < position.size(); ++x) EXPECT_NE(position[x], SIZE_MAX) << "unknown " << x;
    return position;
  }
  // rhsCount right-hand sides of distinct values over every row.
  static std::vector<double> rightHandSides(int rhsCount, std::size_t rows) {
    std::vector<double> rhs(static_cast<std::size_t>(rhsCount) * rows);
    for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::sin(0.37 * static_cast<double>(i) + 0.3) + 0.05;
    return rhs;
  }

  // For every stored step, latest first, with the word's solver: the
  // adjoints of rhsCount functionals (n blocks of J·C). With checks, each
  // is compared with the adjoint of the full system and checked against the
  // reduced rows.
  std::vector<std::vector<double>> adjoints(const std::string& word, int rhsCount, bool checks) {
    // The Krylov words solve to well below the agreement the tests ask.
    AdjointSolver adjoint(*simulator, AdjointSettings{word, 200, 1e-12, 0});
    adjoint.setup();
    std::vector<std::vector<double>> out;
    for (std::size_t n = steps.size(); n-- > 0;) {
      const std::string where = word + " step " + std::to_string(n);
      tanglo::ADVector& rows = linearize(steps[n]);
      const tanglo::ADVector original = rows;
      const std::size_t m = rows.size();
      const std::vector<double> rhs0 = rightHandSides(rhsCount, m);
      std::vector<double> rhs = rhs0, dFdu;
      std::vector<AdjointControl> controls;
      adjoint.reduceWellRows(controls);
      adjoint.prepareRightHandSides(rhsCount, rhs, dFdu, controls);
      std::vector<double> solution;
      if (adjoint.usesSchur()) {
        EXPECT_TRUE(adjoint.solveSchur(rhsCount, rhs, solution)) << where;
        checks = false;  // the right-hand sides are compacted in place
      } else {
        EXPECT_TRUE(adjoint.solveWithSimulatorSystem(rhsCount, rhs, solution)) << where;
      }
      const std::size_t kept = static_cast<std::size_t>(stride()) * static_cast<std::size_t>(cells());
      EXPECT_EQ(solution.size(), static_cast<std::size_t>(rhsCount) * kept) << where;
      if (checks && solution.size() == static_cast<std::size_t>(rhsCount) * kept)
        checkStep(original, rows, rhs0, rhs, solution, rhsCount, where);
      out.push_back(std::move(solution));
    }
    return out;
  }

  void checkStep(const tanglo::ADVector& original, const tanglo::ADVector& reduced, const std::vector<double>& rhs0,
                 const std::vector<double>& rhs, const std::vector<double>& solution, int rhsCount,
                 const std::string& where) {
    const std::vector<std::size_t> position = positionsOfUnknowns();
    const std::size_t m = original.size(), kept = solution.size() / static_cast<std::size_t>(rhsCount);
    // The full system Jᵀλ = b, solved apart: its reservoir part is the adjoint.
    LinearizedSystem full;
    full.fill(original);
    const std::size_t unknowns = static_cast<std::size_t>(full.unknowns());
    ASSERT_EQ(unknowns, position.size()) << where;
    ASSERT_EQ(static_cast<std::size_t>(full.rows()), unknowns) << where;
    std::vector<double> c(static_cast<std::size_t>(rhsCount) * unknowns), y(c.size());
    for (std::size_t k = 0; k < static_cast<std::size_t>(rhsCount); ++k)
      for (std::size_t x = 0; x < unknowns; ++x) c[k * unknowns + x] = rhs0[k * m + position[x]];
    ASSERT_TRUE(full.solveTransposed(rhsCount, c.data(), y.data())) << where;
    for (std::size_t k = 0; k < static_cast<std::size_t>(rhsCount); ++k) {
      std::vector<double> lambda(kept, 0.0);
      for (std::size_t j = 0; j < unknowns; ++j) {
        const std::size_t r = static_cast<std::size_t>(full.residualRows()[j]);
        if (r < kept) lambda[r] = y[k * unknowns + j];
      }
      const std::vector<double> mu(solution.begin() + static_cast<std::ptrdiff_t>(k * kept),
                                   solution.begin() + static_cast<std::ptrdiff_t>((k + 1) * kept));
      EXPECT_LT(relativeDifference(mu, lambda), 1e-8) << where << " rhs " << k;
      // The reduced system, entry by entry: |(Jᵀμ − b)_x| against the sizes
      // of the terms that make it (a backward error, round-off for a stable
      // direct solve). The wells' adjoints are 0.
      std::vector<double> sum(unknowns, 0.0), size(unknowns, 0.0);
      for (std::size_t r = 0; r < kept; ++r) {
        const tanglo::DerivativeVector& g = reduced[r].gradient();
        for (const tanglo::DerivativeEntry* e = g.p_bob; e != g.p_eos; ++e)
          for (std::size_t s = 0; s < 4; ++s) {
            const std::size_t x = e->block * 4 + s;
            if (x >= unknowns) continue;
            sum[x] += e->slots.p_data[s] * mu[r];
            size[x] += std::abs(e->slots.p_data[s] * mu[r]);
          }
      }
      double worst = 0.0;
      for (std::size_t x = 0; x < unknowns; ++x) {
        const double b = rhs[k * m + position[x]];
        worst = std::max(worst, std::abs(sum[x] - b) / (size[x] + std::abs(b)));
      }
      EXPECT_LT(worst, 1e-10) << where << " rhs " << k;
      // Every well position of the prepared right-hand side is 0.
      for (std::size_t r = kept; r < m; ++r) EXPECT_EQ(rhs[k * m + r], 0.0) << where << " row " << r;
    }
  }

  // Both transposed direct solvers and the Schur complement solver with
  // each kind of inner solver on every stored step (SuperLU's checked
  // against the full system, PARDISO's too with checkBoth): the same
  // adjoints to 1e-8.
  void expectSolversAgree(int rhsCount, bool checkBoth) {
    const auto superlu = adjoints("SUPERLU_TRANSPOSE", rhsCount, true);
    ASSERT_EQ(superlu.size(), steps.size());
    for (const char* word : {"PARDISO_TRANSPOSE", "SCHUR_PARDISO", "SCHUR_KRYLOV_GMRES@RIGHT+BILU0",
                             "SCHUR_KRYLOV_FGMRES+CPR_AMG", "SCHUR_KRYLOV_BICGSTAB@LEFT+CPR_PARDISO"}) {
      const auto other = adjoints(word, rhsCount, checkBoth);
      ASSERT_EQ(other.size(), steps.size()) << word;
      for (std::size_t n = 0; n < steps.size(); ++n)
        EXPECT_LT(relativeDifference(other[n], superlu[n]), 1e-8) << word << " step " << n;
    }
  }

  std::vector<StoredStep> steps;
  bool recording = true;
};

// Both transposed simulator solvers on every converged step of a run whose
// producer perforates two cells that are not neighbours.
TEST_F(AdjointSolverTest, TransposedSolversGiveTheFullSystemsAdjointOnEveryStep) {
  run(threeCellsTwoPerforations("0.5 3 5 7"));
  expectSolversAgree(3, true);
}

// The benchmark-layout gas injection (ten years, single-perforation wells,
// gas breaking through): every converged step, both solvers.
TEST_F(AdjointSolverTest, GasInjectionAdjointsAgreeAndSolveTheTransposedSystem) {
  run(test::readFile(std::string(KOVA_SOURCE_DIR) + "/examples/gas_injection_10x10x3/GAS_INJECTION.txt"));
  EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 3650.0);
  EXPECT_GE(steps.size(), 61u);  // steps of at most 60 days over 3650
  expectSolversAgree(2, false);
}

// The parameter file is looked for under the program's folder, path as
// given; a missing one is named in the log and the defaults are used. The
// run settings' tolerance, iteration limit and verbosity win over the file's.
TEST_F(AdjointSolverTest, ParameterFileUnderTheProgramFolderOrDefaultsWithAMessage) {
  prepare(test::threeCellWaterflood("1"));
  test::ScratchFolder scratch;
  std::filesystem::create_directories(scratch.path() / "bin");
  SimulationData::instance().executableFolder = scratch.path().string() + "/bin/";
  const std::string path = scratch.path().string() + "/bin/../input/schur.parameters";
  const AdjointSettings settings{"SCHUR_PARDISO", 17, 1e-7, 3};
  const auto expectSettings = [&](const AdjointSolver& a, const std::string& solver, int mtype) {
    EXPECT_EQ(a.parameters().librarysolver, solver);
    EXPECT_EQ(a.parameters().pardiso_mtype, mtype);
    EXPECT_EQ(a.parameters().tolerance, 1e-7);
    EXPECT_EQ(a.parameters().maxiterations, 17);
    EXPECT_EQ(const_cast<AdjointSolver&>(a).context().verbosity(), 3);
  };
  std::string log = test::captureConsoleAt(1, [&] {
    const AdjointSolver a(*simulator, settings);
    expectSettings(a, "PARDISO", 11);
  });
  EXPECT_NE(log.find("Couldn't open file: " + path + "\nUsing default options for transposed linear solver\n"),
            std::string::npos)
      << log;

  test::writeFile(scratch.path() / "input" / "schur.parameters",
                  "librarysolver = KRYLOV\ntolerance = 1e-3\nmaxiterations = 5\npardiso_mtype = 13\n");
  log = test::captureConsoleAt(1, [&] {
    const AdjointSolver a(*simulator, settings);
    expectSettings(a, "KRYLOV", 13);
  });
  EXPECT_EQ(log.find("Couldn't open file"), std::string::npos) << log;
}

struct WordCase {
  const char* word;
  int code;
};

TEST(AdjointSolverWords, TransposedSimulatorSolversAndSchurWordsAreAccepted) {
  for (const WordCase& c : {WordCase{"SUPERLU_TRANSPOSE", 3}, WordCase{"PARDISO_TRANSPOSE", 1},
                            WordCase{"SCHUR_PARDISO", -1}, WordCase{"SCHUR_KRYLOV_GMRES@RIGHT+CPR", -1}})
    EXPECT_EQ(AdjointSolver::transposedSolverCode(c.word), c.code) << c.word;
}

// A solver of J x = b would give a wrong adjoint: the set-up ends before the
// simulator's blocks are touched.
TEST_F(AdjointSolverTest, WordThatDoesNotSolveTheTransposedSystemEndsTheSetUp) {
  prepare(test::threeCellWaterflood("1"));
  for (const char* word : {"GMRES_CPR0", "SUPERLU"}) {
    const std::string regex = std::string("adjoint solver ") + word + " does not solve the transposed system";
    KOVA_EXPECT_EXIT(AdjointSolver(*simulator, AdjointSettings{word}).setup(), 1, regex);
  }
  KOVA_EXPECT_EXIT(AdjointSolver(*simulator, AdjointSettings{"NO_SUCH_SOLVER"}).setup(), 1, "NO_SUCH_SOLVER");
}

// A singular transposed system is a failed solve, reported as such with NaN
// in place of the adjoint; the next step solves again. Three ways of
// breaking the last step's rows (cell 1's equations are rows 0 and 1):
// - an exactly singular matrix: both equations depend only on the cell's
//   first unknown, one twice the other;
// - two equal equations: numerically singular, but round-off leaves a tiny
//   pivot that one direct solver takes (an adjoint of about 1e11 where the
//   regular ones are about 1e-5, reported as a success): its solution does
//   not solve the system;
// - a derivative that is not a number.
TEST_F(AdjointSolverTest, FailedTransposedSolveIsAFailureNeverAnAdjoint) {
  run(threeCellsTwoPerforations("0.5 3"));
  const std::uint64_t x0 = block().unknowns.levels.at(0).firstVariable[0];
  struct Breakage {
    const char* name;
    void (*apply)(tanglo::ADVector& rows, std::uint64_t x0);
  };
  const Breakage breakages[] = {
      {"exactly singular",
       [](tanglo::ADVector& rows, std::uint64_t x) {
         rows[0] = tanglo::ADScalar(1.0, x);
         rows[1] = 2.0 * tanglo::ADScalar(1.0, x);
       }},
      {"equal equations", [](tanglo::ADVector& rows, std::uint64_t) { rows[1] = rows[0]; }},
      {"NaN derivative",
       [](tanglo::ADVector& rows, std::uint64_t x) {
         rows[4] += std::numeric_limits<double>::quiet_NaN() * tanglo::ADScalar(1.0, x);
       }},
      {"none", nullptr},
  };
  for (const char* word : {"SUPERLU_TRANSPOSE", "PARDISO_TRANSPOSE"}) {
    AdjointSolver adjoint(*simulator, AdjointSettings{word});
    adjoint.setup();
    for (const Breakage& b : breakages) {
      const std::string where = std::string(word) + ", " + b.name;
      tanglo::ADVector& rows = linearize(steps.back());
      if (b.apply != nullptr) b.apply(rows, x0);
      std::vector<AdjointControl> controls;
      std::vector<double> dFdu, solution, rhs = rightHandSides(2, rows.size());
      adjoint.reduceWellRows(controls);
      adjoint.prepareRightHandSides(2, rhs, dFdu, controls);
      bool solved = false;
      const std::string log =
          test::captureConsoleAt(1, [&] { solved = adjoint.solveWithSimulatorSystem(2, rhs, solution); });
      ASSERT_EQ(solution.size(), 2u * static_cast<std::size_t>(stride() * cells())) << where;
      if (b.apply == nullptr) {
        EXPECT_TRUE(solved) << where << log;
        for (double v : solution) EXPECT_TRUE(std::isfinite(v)) << where;
        continue;
      }
      EXPECT_FALSE(solved) << where;
      EXPECT_NE(log.find(std::string("The transposed solve of ") + word), std::string::npos) << where << log;
      EXPECT_NE(log.find("no adjoint for this step"), std::string::npos) << where << log;
      for (double v : solution) EXPECT_TRUE(std::isnan(v)) << where;
    }
  }
}

// The Schur set-up: the pairs of perforated cells of one well that the
// reservoir's graph does not connect (cells 1 and 3 of P1; I1 has one
// perforation), and the compaction of the right-hand sides; the Schur
// complement solver itself is not built yet, so the solve fails with a
// message and NaN.
TEST_F(AdjointSolverTest, SchurSetUpCouplesAWellsCellsAndSolvesTheReducedSystem) {
  run(threeCellsTwoPerforations("0.5 1"));
  AdjointSolver adjoint(*simulator, AdjointSettings{"SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG", 50, 1e-12, 0});
  EXPECT_TRUE(adjoint.usesSchur());
  adjoint.setup();
  EXPECT_TRUE(adjoint.ownsSchurObjects());
  EXPECT_EQ(adjoint.couplingFromCells(), (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(adjoint.couplingToCells(), (std::vector<std::int32_t>{2, 0}));
  tanglo::ADVector& rows = linearize(steps.back());
  const std::size_t m = rows.size(), kept = static_cast<std::size_t>(stride() * cells());
  ASSERT_GT(m, kept);
  std::vector<AdjointControl> controls;
  std::vector<double> dFdu, solution, rhs = rightHandSides(2, m);
  adjoint.reduceWellRows(controls);
  adjoint.prepareRightHandSides(2, rhs, dFdu, controls);
  const std::vector<double> prepared = rhs;
  std::vector<double> direct, copy = rhs;
  ASSERT_TRUE(adjoint.solveSchur(2, rhs, solution));
  ASSERT_EQ(rhs.size(), 2 * kept);
  for (std::size_t k = 0; k < 2; ++k)
    for (std::size_t r = 0; r < kept; ++r) EXPECT_EQ(rhs[k * kept + r], prepared[k * m + r]) << k << " " << r;
  ASSERT_EQ(solution.size(), 2 * kept);
  // The same system by the simulator's transposed direct solver.
  AdjointSolver superlu(*simulator, AdjointSettings{"SUPERLU_TRANSPOSE"});
  ASSERT_TRUE(superlu.solveWithSimulatorSystem(2, copy, direct));
  EXPECT_LT(relativeDifference(solution, direct), 1e-8);
  adjoint.reset();
  EXPECT_FALSE(adjoint.ownsSchurObjects());
  std::vector<double> again = prepared;
  const std::string log = test::captureConsoleAt(1, [&] { EXPECT_FALSE(adjoint.solveSchur(2, again, solution)); });
  EXPECT_NE(log.find("is not set up"), std::string::npos) << log;
  for (double v : solution) EXPECT_TRUE(std::isnan(v));
  // The next gradient's set-up takes the retired classes and timers back.
  const std::size_t classes = adjoint.context().allocator.classCount();
  const std::size_t timers = adjoint.context().statistics.timerCount();
  adjoint.setup();
  EXPECT_TRUE(adjoint.ownsSchurObjects());
  EXPECT_EQ(adjoint.context().allocator.classCount(), classes);
  EXPECT_EQ(adjoint.context().statistics.timerCount(), timers);
}

}  // namespace
}  // namespace kova
