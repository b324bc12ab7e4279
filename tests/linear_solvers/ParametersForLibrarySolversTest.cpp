/*
 * Checks how solver parameters reach the Pardiso wrapper: parsed from a file or a stream, written
 * out as a commented template, then used in a real solve. The parsing test compares fields with
 * either the supplied values or the defaults, depending on the solver named. The last test passes
 * stream-read parameters to a solver by pointer and runs setup, factorize and solve in that order.
 * Each test first resets the shared logger.
 */
#include "linear_solvers/ParametersForLibrarySolvers.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "linear_solvers/CSRMatrix.hpp"
#include "linear_solvers/Pardiso4.hpp"

namespace kova {
namespace {

// Apart from index 6, the values differ from the defaults expected below, so a skipped key shows
// up as a mismatch.
const char* kPardisoKeys =
    "pardiso_maxfct = 2\npardiso_mnum = 2\npardiso_mtype = 1\npardiso_msglvl = 0x1\n"
    "pardiso_iparm[2] = 0\npardiso_iparm[6] = 5\npardiso_iparm[8] = 010\npardiso_iparm[32] = 1\n";

TEST(ParametersForLibrarySolvers, PardisoKeysAreReadOnlyForAPardisoFile) {
  Logger::instance().resetForTests();
  struct Case {
    const char* solver;
    bool read;
  };
  for (const Case c : {Case{"PARDISO", true}, Case{"PARDISO_TRANSPOSE", true}, Case{"SUPERLU", false}}) {
    // The file is rewritten on each pass, before the constructor reads it.
    test::writeFile("params.txt", std::string("librarysolver = ") + c.solver + "\n" + kPardisoKeys);
    const ParametersForLibrarySolvers p("params.txt");
    // The solver name is taken from the file even for SUPERLU, whose Pardiso keys are skipped.
    EXPECT_EQ(p.librarySolver, c.solver);
    EXPECT_EQ(p.maxfct, c.read ? 2 : 1) << c.solver;
    EXPECT_EQ(p.mnum, c.read ? 2 : 1);
    EXPECT_EQ(p.mtype, c.read ? 1 : 11);
    EXPECT_EQ(p.msglvl, c.read ? 1 : 0);           // hexadecimal
    EXPECT_EQ(p.iparmAt(2), c.read ? 0 : 2);
    EXPECT_EQ(p.iparmAt(8), c.read ? 8 : 0);       // octal
    EXPECT_EQ(p.iparmAt(32), c.read ? 1 : 0);
    EXPECT_EQ(p.iparmAt(6), 0);                     // no key of its own: no effect
    EXPECT_EQ(p.iparmAt(10), 13);                   // absent: default kept
    EXPECT_EQ(p.iparmAt(21), 1);
  }
  // A stream reads every key whatever the solver named.
  std::istringstream in(std::string("librarysolver = SUPERLU\n") + kPardisoKeys);
  ParametersForLibrarySolvers s;
  s.readStream(in);
  EXPECT_EQ(s.maxfct, 2);
  EXPECT_EQ(s.iparmAt(32), 1);
}

TEST(ParametersForLibrarySolvers, DefaultNameWritesTheTemplateWithDefaults) {
  Logger::instance().resetForTests();
  const std::string out = test::captureConsole([] { ParametersForLibrarySolvers p("DEFAULT"); });
  // Searching backwards from position 0 can match only at the start, so the output must open with
  // the two rows of hashes.
  EXPECT_EQ(out.rfind(std::string(72, '#') + "\n" + std::string(72, '#') + "\n", 0), 0u);
  for (const char* line : {"  librarysolver = PARDISO\n\n", "  pardiso_mtype = 11\n\n", "  pardiso_iparm[10] = 13\n\n",
                           "# IPARM(32) Use the multirecursive iterative solver in pardiso.\n",
                           "# 2* Use METIS nested dissection reordering\n", "# 0* Sequential reordering\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
}

TEST(Pardiso4, IterativeKindFactorizesInOneCallAndReportsTheResidual) {
  Logger::instance().resetForTests();
  std::istringstream in("pardiso_iparm[32] = 1\n");
  ParametersForLibrarySolvers p;
  p.readStream(in);
  CSRMatrix a;
  // Upper triangular, rows (2, 1) and (0, 4): x[1] = 8 / 4 = 2, then x[0] = (3 - 2) / 2 = 0.5.
  a.assign(2, 2, {0, 2, 3}, {0, 1, 1}, {2.0, 1.0, 4.0});
  double b[2] = {3.0, 8.0}, x[2] = {0.0, 0.0};
  const std::string out = test::captureConsole([&] {
    Pardiso4 solver(&p);
    solver.setup(a, 1);
    solver.factorize();
    solver.solve(x, b);
    EXPECT_FALSE(solver.failed());
    EXPECT_GE(solver.iterationCount(), 0);
    EXPECT_GE(solver.memoryUsage(), 0.0);
  });
  EXPECT_NE(out.find("Using Iterative Solver Strategy\n"), std::string::npos);
  EXPECT_NE(out.find("PARDISO multi-recursive residual = "), std::string::npos);
  EXPECT_DOUBLE_EQ(x[0], 0.5);
  EXPECT_DOUBLE_EQ(x[1], 2.0);
  // With one-based indices this last row start would be 4.
  EXPECT_EQ(a.rowStarts[2], 3);  // zero-based again
}

}  // namespace
}  // namespace kova
