#include "adjoint_solvers/SchurSolverParameters.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"

namespace kova {
namespace {

// Every key with a value unlike its default, in the forms the file allows:
// blanks around "=", remarks, a hexadecimal and an octal integer, a value
// ending a line with "\r", a repeated key (the first wins), a name without a
// value and a value without a name (both ignored).
TEST(SchurSolverParameters, AStreamSetsEveryKeyInTheFormsTheFileAllows) {
  Logger::instance().resetForTests();
  std::istringstream in(
      "# adjoint library\n"
      "   librarysolver = KRYLOV_SCHUR   # the Krylov path\n"
      "verboselevel=3\r\n"
      "maxiterations=0x20\n"
      "maxiterations = 7\n"
      "tolerance = 1e-6 # tighter\n"
      "pardiso_maxfct = 2\npardiso_mnum= 2\npardiso_mtype =1\npardiso_msglvl = 010\n"
      "pardiso_iparm[12] = 1\npardiso_iparm[28] = 0\npardiso_iparm[6] = 5\n"
      "pardiso_iparm[10] =\n"
      "= 4\n");
  SchurSolverParameters p;
  p.readStream(in);
  EXPECT_EQ(p.librarysolver, "KRYLOV_SCHUR");
  EXPECT_EQ(p.verboselevel, 3);
  EXPECT_EQ(p.maxiterations, 32);
  EXPECT_DOUBLE_EQ(p.tolerance, 1e-6);
  EXPECT_EQ(p.pardiso_maxfct, 2);
  EXPECT_EQ(p.pardiso_mnum, 2);
  EXPECT_EQ(p.pardiso_mtype, 1);
  EXPECT_EQ(p.pardiso_msglvl, 8);
  EXPECT_EQ(p.iparmAt(12), 1);
  EXPECT_EQ(p.iparmAt(28), 0);
  EXPECT_EQ(p.iparmAt(6), 0) << "an entry without a key is never read";
  EXPECT_EQ(p.iparmAt(10), 13) << "a name without a value keeps the default";
}

TEST(SchurSolverParameters, AnEmptyFileKeepsEveryDefaultAndDefaultWritesTheTemplate) {
  Logger::instance().resetForTests();
  test::writeFile("empty.parameters", "");
  const SchurSolverParameters p("empty.parameters");
  EXPECT_EQ(p.librarysolver, "PARDISO");
  EXPECT_EQ(p.verboselevel, 0);
  EXPECT_EQ(p.maxiterations, 100);
  EXPECT_DOUBLE_EQ(p.tolerance, 1e-8);
  EXPECT_EQ(p.pardiso_mtype, 11);
  // The iparm defaults, the reordering one differing from the simulator's file.
  for (const auto& [n, v] : {std::pair{1, 1}, {2, 2}, {3, 1}, {10, 13}, {11, 1}, {12, 0}, {21, 1}, {28, 1}, {32, 0}})
    EXPECT_EQ(p.iparmAt(n), v) << n;

  const std::string out = test::captureConsole([] { SchurSolverParameters t("DEFAULT"); });
  EXPECT_EQ(out.rfind(std::string(72, '#') + "\n" + std::string(72, '#') + "\n", 0), 0u);
  std::size_t at = 0;
  // The value lines in the key order, with the defaults.
  for (const char* line : {"# 4. ILUPACK\n", "  librarysolver = PARDISO\n\n", "  verboselevel = 0\n\n",
                           "  maxiterations = 100\n\n", "  tolerance = 1e-08\n\n", "  pardiso_maxfct = 1\n\n",
                           "  pardiso_mtype = 11\n\n", "  pardiso_iparm[10] = 13\n\n", "# 1* Parallel reordering\n",
                           "  pardiso_iparm[28] = 1\n\n",
                           "# IPARM(32) Use the multirecursive iterative solver in pardiso.\n"}) {
    const std::size_t found = out.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    if (found != std::string::npos) at = found;
  }
}

TEST(SchurSolverParametersDeathTest, AMissingFileEndsTheRunNamingIt) {
  EXPECT_EXIT({ test::consoleToStderr(); SchurSolverParameters p("no/such/schur.parameters"); },
              ::testing::ExitedWithCode(1), "couldn't open file: no/such/schur.parameters\n");
}

}  // namespace
}  // namespace kova
