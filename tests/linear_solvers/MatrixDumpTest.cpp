// "%s.jac" / "%s.rhs" dumps of a small CSR system against checked-in files.
#include <gtest/gtest.h>

#include <string>

#include "KovaTestPaths.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "linear_solvers/CSRLinearSystem.hpp"

namespace kova {
namespace {

// Three equations in variables 0..2 and a constant row (no matrix row):
//   r0 = 4 x0 − x1        r1 = 0.5 x0 + 2 x1 + 1e-3 x2
//   r2 = −3 x1 + 7.25 x2  r3 = 9 (constant)
// at x = (1, 2, 3): values 2, 4.503, 15.75.
tanglo::ADVector smallResidual() {
  tanglo::ADVector r(4, 4);
  const tanglo::ADScalar x0(1.0, 0), x1(2.0, 1), x2(3.0, 2);
  r[0] = 4.0 * x0 - x1;
  r[1] = 0.5 * x0 + 2.0 * x1 + 1e-3 * x2;
  r[2] = 7.25 * x2 - 3.0 * x1;
  r[3] = 9.0;
  return r;
}

std::string expectedFile(const std::string& name) { return test::readFile(std::string(KOVA_TEST_DATA_DIR) + "/" + name); }

TEST(MatrixDump, TextAndBinaryFilesMatchTheExpectedOnes) {
  Logger::instance().resetForTests();
  CSRLinearSystem s(2, 4, 1, 1, "nowhere/");
  s.buildStructure(SystemStructure{4, 0, 0});
  ASSERT_EQ(s.assemble(1, smallResidual(), nullptr), 1);
  s.writeMatrix("arrays", 0, false);
  s.writeMatrix("triplets", 1, false);
  s.writeMatrix("arrays_bin", 0, true);
  s.writeMatrix("triplets_bin", 1, true);
  EXPECT_EQ(test::readFile("arrays.jac"), expectedFile("csr_dump_arrays.jac"));
  EXPECT_EQ(test::readFile("triplets.jac"), expectedFile("csr_dump_triplets.jac"));
  EXPECT_EQ(test::readFile("arrays.rhs"), expectedFile("csr_dump.rhs"));
  EXPECT_EQ(test::readFile("arrays_bin.jac"), expectedFile("csr_dump_arrays_bin.jac"));
  EXPECT_EQ(test::readFile("triplets_bin.jac"), expectedFile("csr_dump_triplets_bin.jac"));
  EXPECT_EQ(test::readFile("arrays_bin.rhs"), expectedFile("csr_dump_bin.rhs"));
  // The binary triplets still begin with the text header line.
  EXPECT_EQ(test::readFile("triplets_bin.jac").substr(0, 6), "3 3 7\n");
  // Format 2: only a message, an empty matrix file, and the right-hand side.
  s.writeMatrix("unsupported", 2, false);
  EXPECT_TRUE(test::readFile("unsupported.jac").empty());
  EXPECT_EQ(test::readFile("unsupported.rhs"), expectedFile("csr_dump.rhs"));
}

}  // namespace
}  // namespace kova
