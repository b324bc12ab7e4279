// Block Jacobi over a partition of the reservoir rows: one part is the whole
// block ILU; several parts drop the couplings between parts; the partition
// comes from a checked file or from METIS.
#include "linear_solvers/BlockJacobiPre.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "BlockTestMatrix.hpp"
#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using test::BlockTestMatrix;

void writePartition(const std::string& name, const std::vector<std::int32_t>& parts) {
  std::ofstream out(name, std::ios::binary);
  for (std::int32_t p : parts) out.write(reinterpret_cast<const char*>(&p), 4);
}

std::vector<double> solveWith(BlockJacobiPre& pre, const std::vector<double>& b) {
  MV_Vector_double in(b.data(), static_cast<int>(b.size()));
  MV_Vector_double out;
  EXPECT_TRUE(pre.solve(in, out).ok());
  return std::vector<double>(out.data(), out.data() + out.size());
}

std::vector<double> rhs(int n) {
  std::vector<double> b(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = 0.7 - 0.2 * i + 0.03 * i * i;
  return b;
}

// One part: the block ILU of the whole matrix, exact on a chain; no
// partition file is read (the name given does not exist) or written.
TEST(BlockJacobiPre, OnePartIsTheWholeBlockILU) {
  test::ScratchFolder folder;
  Logger::instance().setBaseName(folder.file("run"));
  std::vector<int> gs, ge;
  test::chainGraph(5, gs, ge);
  for (int level : {0, 1}) {
    BlockTestMatrix A(gs, ge, {3, 1, 2, 3, 2});
    const std::vector<double> dense = A.dense();
    BlockJacobiPre pre(level, folder.file("absent.bin"));
    ASSERT_EQ(pre.setupFromBlocks(A.M, true), 0);
    EXPECT_EQ(pre.cellLists()[0], (std::vector<int>{0, 1, 2, 3, 4}));
    const std::vector<double> b = rhs(A.n);
    const std::vector<double> Ax = test::denseProduct(dense, solveWith(pre, b));
    for (int i = 0; i < A.n; ++i) EXPECT_NEAR(Ax[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)], 1e-12);
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file("run.solver_partition.bin")));
  Logger::instance().resetForTests();
}

// Two parts from a file {1, 0, 0, 1, 1} on a chain: part 0 = rows {1, 2},
// part 1 = rows {0, 3, 4}; each part is solved exactly on its own rows with
// the couplings to the other part dropped.
TEST(BlockJacobiPre, PartsFromAFileSolveTheirOwnRowsOnly) {
  test::ScratchFolder folder;
  const std::string name = folder.file("cells.solver_partition.bin");
  writePartition(name, {1, 0, 0, 1, 1});
  std::vector<int> gs, ge;
  test::chainGraph(5, gs, ge);
  BlockTestMatrix A(gs, ge, {2, 3, 1, 2, 2});
  const std::vector<double> dense = A.dense();
  BlockJacobiPre pre(0, name, 2);
  ASSERT_EQ(pre.setupFromBlocks(A.M, true), 0);
  EXPECT_EQ(pre.cellLists()[0], (std::vector<int>{1, 2}));
  EXPECT_EQ(pre.cellLists()[1], (std::vector<int>{0, 3, 4}));
  const std::vector<double> b = rhs(A.n);
  const std::vector<double> x = solveWith(pre, b);
  // Block-diagonal operator: rows of part p only see columns of part p.
  const std::vector<int> partOfUnknown = {1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
  ASSERT_EQ(A.n, 10);
  for (int r = 0; r < A.n; ++r) {
    double s = 0.0;
    for (int c = 0; c < A.n; ++c)
      if (partOfUnknown[static_cast<std::size_t>(c)] == partOfUnknown[static_cast<std::size_t>(r)])
        s += dense[static_cast<std::size_t>(r * A.n + c)] * x[static_cast<std::size_t>(c)];
    EXPECT_NEAR(s, b[static_cast<std::size_t>(r)], 1e-12) << r;
  }
}

// A partition file is checked before use: a missing file, a short or long
// file, and an entry that is not a part number all end the run naming it.
TEST(BlockJacobiPreDeathTest, BadPartitionFilesEndTheRun) {
  test::ScratchFolder folder;
  std::vector<int> gs, ge;
  test::chainGraph(4, gs, ge);
  struct Case {
    const char* file;
    std::vector<std::int32_t> parts;
    const char* message;
  };
  const Case cases[] = {
      {nullptr, {}, "Cannot open .*missing.bin for reading the solver partition data!"},
      {"short.bin", {0, 1, 1}, "short.bin holds 12 bytes; 16 expected"},
      {"long.bin", {0, 1, 1, 0, 1}, "long.bin holds 20 bytes; 16 expected"},
      {"range.bin", {0, 1, 2, 0}, "range.bin: entry 2 is 2, not a part number 0..1"},
      {"negative.bin", {0, -1, 1, 0}, "negative.bin: entry 1 is -1, not a part number 0..1"},
  };
  for (const Case& c : cases) {
    std::string name = folder.file("missing.bin");
    if (c.file != nullptr) {
      name = folder.file(c.file);
      writePartition(name, c.parts);
    }
    BlockTestMatrix A(gs, ge, {2, 2, 2, 2});
    BlockJacobiPre pre(0, name, 2);
    KOVA_EXPECT_EXIT(pre.setupFromBlocks(A.M, true), 255, c.message);
  }
}

// Without a file METIS partitions the rows; every row lands in exactly one
// part, each part gets rows, and the partition is written under the base
// name while no log file of that name is open.
TEST(BlockJacobiPre, MetisPartitionIsCompleteAndWritten) {
  test::ScratchFolder folder;
  Logger::instance().setBaseName(folder.file("run"));
  std::vector<int> gs, ge;
  test::gridGraph(6, 4, gs, ge);
  BlockTestMatrix A(gs, ge, std::vector<int>(24, 2));
  BlockJacobiPre pre(1, "", 3);
  ASSERT_EQ(pre.setupFromBlocks(A.M, true), 0);
  std::vector<int> owner(24, -1);
  for (int p = 0; p < 3; ++p) {
    EXPECT_FALSE(pre.cellLists()[static_cast<std::size_t>(p)].empty());
    for (int row : pre.cellLists()[static_cast<std::size_t>(p)]) {
      EXPECT_EQ(owner[static_cast<std::size_t>(row)], -1);
      owner[static_cast<std::size_t>(row)] = p;
    }
  }
  std::ifstream in(folder.file("run.solver_partition.bin"), std::ios::binary);
  ASSERT_TRUE(in.good());
  for (int i = 0; i < 24; ++i) {
    std::int32_t v = -1;
    in.read(reinterpret_cast<char*>(&v), 4);
    EXPECT_EQ(v, owner[static_cast<std::size_t>(i)]) << i;
  }
  in.peek();
  EXPECT_TRUE(in.eof());
  // The file written is read back by a preconditioner given its name.
  BlockJacobiPre reader(1, folder.file("run.solver_partition.bin"), 3);
  ASSERT_EQ(reader.setupFromBlocks(A.M, true), 0);
  EXPECT_EQ(reader.cellLists(), pre.cellLists());
  Logger::instance().resetForTests();
}

}  // namespace
}  // namespace kova
