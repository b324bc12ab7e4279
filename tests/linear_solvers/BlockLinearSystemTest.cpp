// The block linear system on AD residuals of small grids with standard and
// general wells and a mechanics block: the Newton update equals the CSR
// system's direct solve of the same residual (GMRES to a tight tolerance, or
// an exact solve of the reduced system); the structure flags, the facility
// sub-solve, the result codes and the matrix dumps.
#include "linear_solvers/BlockLinearSystem.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AdSystem.hpp"
#include "BlockAdSystem.hpp"
#include "BlockReference.hpp"
#include "common/Logger.hpp"
#include "linear_solvers/BlkGMRESSolverMP.hpp"
#include "linear_solvers/BlockSolverSettings.hpp"
#include "linear_solvers/CSRLinearSystem.hpp"
#include "linear_solvers/GenWellMLSBHandler.hpp"
#include "linear_solvers/SubCOOBlk.hpp"
#include "linear_solvers/SubRRBlk.hpp"
#include "linear_solvers/SuperLUSolver.hpp"
#include "linear_solvers/SysMatwrapper_GenWell.hpp"
#include "linear_solvers/TransposedBlockJacobiPre.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using test::BlockAdSystem;
using test::WellSpec;

// The reduced system's solver: the system's own block GMRES with the
// preconditioner of its code, GMRES without preconditioner, or SuperLU.
enum class Reduced { Own, Gmres, Direct };

// A block system over the fixture: the wells as standard wells, or the first
// two as one general well (nodes of well 0, connections of well 1); with
// mechanics, the last well's items as the geomechanics block.
struct Built {
  const BlockAdSystem& s;
  std::unique_ptr<BlockLinearSystem> system;
  std::vector<std::unique_ptr<MLSBHandler>> handlers;
  std::vector<int> zeros;
  std::vector<int> reservoirConnections;  // of the general well's connection-reservoir pairs

  Built(const BlockAdSystem& sys, Reduced reduced, bool mechanics = false, bool generalWell = false, int code = 4,
        std::vector<int> connectionsOfCells = {}, bool listMechanicsPairs = true)
      : s(sys), zeros(16, 0), reservoirConnections(std::move(connectionsOfCells)) {
    if (reservoirConnections.empty() && generalWell) reservoirConnections.assign(s.wells[1].perforatedCells.size(), 0);
    system = std::make_unique<BlockLinearSystem>(code, s.cells, s.P, s.V, 1e-12, 400, 60, BlockSolverSettings{});
    if (reduced == Reduced::Own) {
    } else if (reduced == Reduced::Gmres) {
      system->replaceIterativeSolver(
          std::make_unique<BlkGMRESSolverMP>(code, 0, 1e-13, 400, 60, BlockSolverSettings{}));
    } else {
      system->replaceIterativeSolver(std::make_unique<SuperLUSolver>());
    }
    const int wells = static_cast<int>(s.wells.size());
    const int m = mechanics ? wells - 1 : -1;
    SystemStructure st;
    st.reservoirRows = s.cells * s.V;
    st.level0 = &s.level;
    st.level1 = &s.level;
    st.cellGraphStarts = s.graphStarts;
    st.cellGraphEntries = s.graphEntries;
    st.implicitCounts = &s.implicitCounts;
    for (int w = 0; w < wells; ++w) {
      const int rows = s.wells[static_cast<std::size_t>(w)].items * s.P;
      (w == m ? st.geomechanicsRows : st.facilityRows) += rows;
      (w == m ? st.geomechanicsPrimaryRows : st.facilityPrimaryRows) += rows;
    }
    if (m >= 0) {
      const WellSpec& mw = s.wells[static_cast<std::size_t>(m)];
      st.mechanicsItems = mw.items;
      st.mechanicsUnknownsPerItem = s.P;
      st.mechanicsFirstItem = s.wellFirstItem[static_cast<std::size_t>(m)];
    }
    if (m >= 0 && listMechanicsPairs) {
      const WellSpec& mw = s.wells[static_cast<std::size_t>(m)];
      st.mechanicsGraphStarts = s.wellGraphs[static_cast<std::size_t>(2 * m)];
      st.mechanicsGraphEntries = s.wellGraphs[static_cast<std::size_t>(2 * m + 1)];
      st.mechanicsCouplingCells = mw.perforatedCells;
      st.mechanicsCouplingItems = std::span<const int>(zeros.data(), mw.perforatedCells.size());
    }
    system->buildStructure(st);
    for (int w = 0; w < wells; ++w) {
      if (w == m) continue;
      if (generalWell && w == 1) continue;  // the connections of the general well
      handlers.push_back(system->createHandler(layoutOf(w, generalWell && w == 0)));
    }
    system->attachWellRecords({});
    system->setBlockSolver(FACILITIES, 4);
  }

  WellBlockLayout layoutOf(int w, bool general) const {
    WellBlockLayout l = s.standardWellLayout(w);
    l.kind = general ? 1 : 0;
    if (!general) return l;
    // Connections: the items of well 1, linked node 0 - connection 0; the
    // reservoir sees only the nodes, the connections see their cells.
    l.connections = s.wells[1].items;
    l.unknownsPerConnection = s.P;
    l.connectionGraphStarts = s.wellGraphs[2];
    l.connectionGraphEntries = s.wellGraphs[3];
    l.firstConnection = s.wellFirstItem[1];
    l.couplingNodes = std::span<const int>(zeros.data(), 1);
    l.couplingConnections = std::span<const int>(zeros.data(), 1);
    l.reservoirCouplingCells = s.wells[1].perforatedCells;
    l.reservoirCouplingConnections = reservoirConnections;
    return l;
  }

  std::vector<double> update() {
    EXPECT_EQ(system->assemble(1, s.residual, nullptr), 1);
    LinearSolveResult linear;
    EXPECT_EQ(system->solve(linear), 1);
    EXPECT_GE(linear.iterations, 0);
    return system->solution();
  }
};

std::vector<WellSpec> wellsAlongRowColumnAndCell() {
  return {WellSpec{2, {4, 1, 7}}, WellSpec{1, {5}}, WellSpec{3, {6, 2, 3}}};
}

struct Case {
  const char* name;
  int P, V;
  std::vector<int> status;
  std::vector<int> implicit;
  bool wells, mechanics;
};

class SameNewtonUpdate : public ::testing::TestWithParam<std::tuple<Case, Reduced>> {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
};

TEST_P(SameNewtonUpdate, AsTheCsrSystemWithADirectSolve) {
  const auto& [c, reduced] = GetParam();
  const BlockAdSystem s(3, 3, c.P, c.V, c.status, c.implicit,
                        c.wells ? wellsAlongRowColumnAndCell() : std::vector<WellSpec>{});
  Built b(s, reduced, c.mechanics);
  EXPECT_EQ(b.system->rowCount(), s.rows);
  const std::vector<double> expected = test::csrUpdate(s.residual, s.rows);
  const std::vector<double> got = b.update();
  EXPECT_LT(test::relativeDifference(got, expected), reduced == Reduced::Gmres ? 1e-10 : 1e-12);
  EXPECT_EQ(b.system->structureChanged(), 0);
  // A second Newton iteration on the same structure gives the same update.
  EXPECT_LT(test::relativeDifference(b.update(), expected), reduced == Reduced::Gmres ? 1e-10 : 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Grids, SameNewtonUpdate,
    ::testing::Combine(
        ::testing::Values(Case{"PlainCells", 2, 2, std::vector<int>(9, 0), {}, false, false},
                          Case{"SecondaryUnknownsNoWells", 2, 4, {0, 2, 1, 0, 2, 0, 1, 0, 0}, {}, false, false},
                          Case{"SecondaryUnknownsWithWells", 2, 4, {0, 2, 1, 1, 2, 0, 1, 0, 0}, {}, true, false},
                          Case{"ExplicitUnknownsWithWells", 3, 4, {0, 1, 0, 0, 1, 0, 1, 0, 0},
                               {3, 3, 3, 2, 1, 3, 3, 2, 3}, true, false},
                          Case{"WellsAndMechanics", 2, 3, {0, 1, 1, 0, 1, 0, 1, 0, 0}, {}, true, true}),
        ::testing::Values(Reduced::Gmres, Reduced::Direct)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == Reduced::Gmres ? "_Gmres" : "_Direct");
    });

// The mechanics graph and coupling pairs need not be listed: the system
// takes them from the rows it assembles, at the first assembly and again when
// a later residual depends on more (here the derivatives between the cells
// and the mechanics appear only in the second residual). Unpreconditioned
// GMRES and the flow-geomechanics preconditioner of GMRES_GEO_BILU0_SLU
// (which must take the blocks placed anew) give the direct update.
TEST(BlockLinearSystem, MechanicsPairsComeFromTheAssembledRows) {
  Logger::instance().resetForTests();
  const BlockAdSystem s(3, 3, 2, 3, {0, 1, 1, 0, 1, 0, 1, 0, 0}, {}, wellsAlongRowColumnAndCell());
  const std::vector<double> expected = test::csrUpdate(s.residual, s.rows);
  // The cells' rows without their derivatives in the mechanics unknowns and
  // the mechanics rows without theirs in the cells' unknowns.
  tanglo::ADVector partial = s.residual;
  const std::uint64_t cellEnd = s.level.firstVariable[static_cast<std::size_t>(s.cells)];
  const std::uint64_t mechanicsBegin = s.level.firstVariable[static_cast<std::size_t>(s.wellFirstItem.back())];
  const auto drop = [&partial](int first, int end, auto&& coupled) {
    int dropped = 0;
    for (int r = first; r < end; ++r)
      for (tanglo::DerivativeEntry& e : partial[static_cast<std::size_t>(r)].gradient())
        for (std::uint64_t k = 0; k < 4; ++k)
          if (coupled(4 * e.block + k) && e.slots.p_data[k] != 0.0) {
            e.slots.p_data[k] = 0.0;
            ++dropped;
          }
    return dropped;
  };
  ASSERT_GT(drop(0, s.cells * s.V, [&](std::uint64_t v) { return v >= mechanicsBegin; }), 0);
  ASSERT_GT(drop(s.wellFirstRow.back(), s.rows, [&](std::uint64_t v) { return v < cellEnd; }), 0);
  for (const auto& [reduced, code] : {std::pair{Reduced::Gmres, 4}, std::pair{Reduced::Own, 110}}) {
    SCOPED_TRACE(code);
    Built b(s, reduced, true, false, code, {}, false);
    ASSERT_EQ(b.system->assemble(1, partial, nullptr), 1);
    LinearSolveResult linear;
    ASSERT_EQ(b.system->solve(linear), 1);
    EXPECT_GT(test::relativeDifference(b.system->solution(), expected), 1e-6);
    EXPECT_EQ(b.system->blockMatrix()->getBlock(GEOMECHANICS, RESERVOIR)->nonZeroCount(), 0);
    EXPECT_LT(test::relativeDifference(b.update(), expected), code == 4 ? 1e-10 : 1e-9);
    EXPECT_GT(b.system->blockMatrix()->getBlock(GEOMECHANICS, RESERVOIR)->nonZeroCount(), 0);
    EXPECT_GT(b.system->blockMatrix()->getBlock(RESERVOIR, GEOMECHANICS)->nonZeroCount(), 0);
    EXPECT_EQ(b.system->structureChanged(), 0);
  }
}

// Block GMRES with the block ILU preconditioners of GMRES_BILU0 (4) and
// GMRES_BILU1 (7) at the tolerance of the deck, and the facility sub-solve
// with the facility block ILU, against the direct update.
TEST(BlockLinearSystem, BlockIluChoicesGiveTheDirectUpdate) {
  Logger::instance().resetForTests();
  const BlockAdSystem s(4, 3, 3, 4, {0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0}, {3, 3, 3, 2, 3, 1, 3, 3, 3, 3, 2, 3},
                        wellsAlongRowColumnAndCell());
  const std::vector<double> expected = test::csrUpdate(s.residual, s.rows);
  for (int code : {4, 7}) {
    SCOPED_TRACE(code);
    Built b(s, Reduced::Own, false, false, code);
    EXPECT_LT(test::relativeDifference(b.update(), expected), 1e-10);
    int iterations = 0;
    ASSERT_EQ(b.system->assembleBlock(FACILITIES, s.residual), 1);
    ASSERT_EQ(b.system->solveBlock(FACILITIES, iterations), 1);
  }
}

TEST(BlockLinearSystem, GeneralWellGivesTheDirectSolveUpdate) {
  // Well 0 (two nodes, perforating cells 4 and 1) joined to well 1 (two
  // connections that see their cells without the cells seeing them).
  struct GenCase {
    const char* name;
    std::vector<int> connectionCells;
    std::vector<int> connectionOfCell;
    int pairs;
  };
  for (const GenCase& c : {GenCase{"one pair", {7}, {0}, 1},
                           // Cell 7 listed once per connection (the second pair's block is zero).
                           GenCase{"more pairs than perforations", {7, 7}, {0, 1}, 2},
                           // No connection-reservoir lists: an empty block all the same.
                           GenCase{"no pairs", {}, {}, 0}}) {
    SCOPED_TRACE(c.name);
    const BlockAdSystem s(3, 3, 2, 3, {0, 1, 0, 0, 1, 0, 0, 1, 0}, {},
                          {WellSpec{2, {4, 1}, 1, true}, WellSpec{2, c.connectionCells, -1, false}, WellSpec{1, {5}}});
    Built b(s, Reduced::Direct, false, true, 4, c.connectionOfCell);
    auto* ff = static_cast<SysFFJwrapper*>(b.system->blockMatrix()->getDiagonalBlock(FACILITIES));
    ASSERT_EQ(ff->subMatrixCount(), 2);
    EXPECT_EQ(ff->subMatrix(0)->getMatType(), WRAPPER_GENWELL);
    const std::vector<double> expected = test::csrUpdate(s.residual, s.rows);
    EXPECT_LT(test::relativeDifference(b.update(), expected), 1e-12);
    auto& handler = static_cast<GenWellMLSBHandler&>(*b.handlers[0]);
    EXPECT_EQ(handler.diagonal().nodeRows(), 2 * s.P);
    EXPECT_EQ(handler.diagonal().connectionRows(), 2 * s.P);
    EXPECT_EQ(handler.facilityReservoir().subMatrixCount(), 2);
    EXPECT_EQ(static_cast<SubCOOBlk*>(handler.facilityReservoir().subMatrix(1))->entryCount(), c.pairs);
    EXPECT_EQ(handler.reservoirFacility().subMatrixCount(), 2);
    EXPECT_EQ(static_cast<SubCOOBlk*>(handler.reservoirFacility().subMatrix(1))->entryCount(), 0);
    // The handler's perforation blocks are the assembled couplings: cell 4's
    // first equation against node 0's first unknown.
    EXPECT_EQ(handler.perforationCount(), 2);
    EXPECT_DOUBLE_EQ(handler.reservoirFacilityBlock(0)[0],
                     s.residual[static_cast<std::size_t>(4 * s.V)].derivative(s.level.firstVariable[9]));
  }
}

TEST(BlockLinearSystem, FewerUnknownsAfterAStatusChangeLeaveNoStaleUpdate) {
  BlockAdSystem s(3, 3, 2, 4, {0, 1, 0, 0, 2, 0, 1, 0, 0}, {}, {WellSpec{1, {4}}});
  Built b(s, Reduced::Direct);
  EXPECT_LT(test::relativeDifference(b.update(), test::csrUpdate(s.residual, s.rows)), 1e-12);
  EXPECT_NE(b.system->solution()[4 * 4 + 3], 0.0);
  // Cell 4 loses its two secondary unknowns: their rows carry no update.
  s.setStatus(4, 0);
  const std::vector<double> expected = test::csrUpdate(s.residual, s.rows);
  EXPECT_LT(test::relativeDifference(b.update(), expected), 1e-12);
  EXPECT_EQ(b.system->solution()[4 * 4 + 2], 0.0);
  EXPECT_EQ(b.system->solution()[4 * 4 + 3], 0.0);
}

TEST(BlockLinearSystem, StandardWellHandlerPointsAtItsBlocks) {
  const BlockAdSystem s(3, 3, 2, 2, std::vector<int>(9, 0), {}, wellsAlongRowColumnAndCell());
  Built b(s, Reduced::Direct);
  ASSERT_EQ(b.system->assemble(1, s.residual, nullptr), 1);
  const MLSBHandler& h = *b.handlers[2];  // three perforations: cells 6, 2, 3
  EXPECT_EQ(h.perforationCount(), 3);
  EXPECT_EQ(h.unknownsPerNode(), 2);
  EXPECT_EQ(h.reservoirUnknownsPerCell(), 2);
  const std::uint64_t q0 = s.level.firstVariable[static_cast<std::size_t>(s.wellFirstItem[2])];
  const std::uint64_t c2 = s.level.firstVariable[2];
  const std::size_t wellRow = static_cast<std::size_t>(s.wellFirstRow[2]);
  // Perforation 1 (cell 2): reservoir rows × well columns and back, column-major.
  EXPECT_DOUBLE_EQ(h.reservoirFacilityBlock(1)[1 + 2 * 1], s.residual[2 * 2 + 1].derivative(q0 + 1));
  EXPECT_DOUBLE_EQ(h.facilityReservoirBlock(1)[1 + 2 * 0], s.residual[wellRow + 1].derivative(c2));
  EXPECT_DOUBLE_EQ(h.nodeDiagonalBlock(0)[0 + 2 * 1], s.residual[wellRow].derivative(q0 + 1));
}

TEST(BlockLinearSystem, FacilitySubSolveUsesTheWellRowsAlone) {
  const BlockAdSystem s(3, 3, 2, 2, std::vector<int>(9, 0), {}, wellsAlongRowColumnAndCell());
  Built b(s, Reduced::Direct);
  ASSERT_EQ(b.system->assemble(1, s.residual, nullptr), 1);
  int iterations = -1;
  LinearSolveResult linear;
  ASSERT_EQ(b.system->solve(linear), 1);
  b.system->setStructureChanged(RESERVOIR_STRUCTURE);
  ASSERT_EQ(b.system->assembleBlock(FACILITIES, s.residual), 1);
  ASSERT_EQ(b.system->solveBlock(FACILITIES, iterations), 1);
  EXPECT_EQ(b.system->structureChanged(), RESERVOIR_STRUCTURE);
  // Each well's update solves its own Jacobian rows against its own residual.
  const int first = s.wellFirstRow[0];
  const int n = s.rows - first;
  std::vector<double> values(static_cast<std::size_t>(s.rows)), jac(static_cast<std::size_t>(s.rows * s.rows));
  tanglo::copyToDense(s.residual, values.data(), jac.data(), static_cast<std::size_t>(s.rows),
                      static_cast<std::size_t>(s.rows));
  std::vector<double> a(static_cast<std::size_t>(n * n)), rhs(values.begin() + first, values.end());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      a[static_cast<std::size_t>(i * n + j)] = jac[static_cast<std::size_t>((first + i) * s.rows + first + j)];
  test::denseSolve(a, n, rhs, 1, false);
  const std::vector<double> got(b.system->solution().begin() + first, b.system->solution().end());
  EXPECT_LT(test::relativeDifference(got, rhs), 1e-12);
  EXPECT_EQ(b.system->blockRowOffset(FACILITIES), first);
  EXPECT_EQ(b.system->blockRowCount(FACILITIES), n);
  EXPECT_EQ(b.system->blockRowCount(GEOMECHANICS), 0);
}

TEST(BlockLinearSystem, FailedSolveKeepsTheStructureFlags) {
  Logger::instance().resetForTests();
  const BlockAdSystem s(3, 3, 2, 4, {0, 2, 1, 0, 2, 0, 1, 0, 0});
  Built b(s, Reduced::Gmres);
  b.system->replaceIterativeSolver(std::make_unique<BlkGMRESSolverMP>(4, 0, 1e-13, 2, 2, BlockSolverSettings{}));
  EXPECT_EQ(b.system->structureChanged(), 7);
  ASSERT_EQ(b.system->assemble(1, s.residual, nullptr), 1);
  LinearSolveResult linear;
  EXPECT_EQ(b.system->solve(linear), 32);
  EXPECT_EQ(linear.status, LinearSolveResult::Status::MaxIterations);
  EXPECT_EQ(linear.iterations, 2);
  EXPECT_GT(linear.residualNorm, 1e-13);
  EXPECT_EQ(b.system->structureChanged(), 7);
  // A singular local block fails the assembly with 16.
  BlockAdSystem t(3, 1, 2, 3, {1, 0, 0});
  const tanglo::ADScalar x0 = t.x(0, 0);
  t.residual[2] = 2.0 * x0;
  Built c(t, Reduced::Direct);
  EXPECT_EQ(c.system->assemble(1, t.residual, nullptr), 16);
  // A singular explicit block fails the solve with 1024.
  BlockAdSystem u(3, 1, 2, 2, {0, 0, 0}, {2, 1, 2});
  const tanglo::ADScalar x1 = u.x(1, 0);
  u.residual[3] = 2.0 * x1;
  Built d(u, Reduced::Direct);
  ASSERT_EQ(d.system->assemble(1, u.residual, nullptr), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(d.system->solve(linear), 1024);
  EXPECT_EQ(linear.status, LinearSolveResult::Status::SetupFailed);
  testing::internal::GetCapturedStdout();
}

TEST(BlockLinearSystem, CodesAndKinds) {
  for (int code = 4; code <= 11; ++code) EXPECT_EQ(BlockLinearSystem::preconditionerKindOf(code), code - 3);
  for (int code : {101, 108, 115}) EXPECT_EQ(BlockLinearSystem::preconditionerKindOf(code), 9);
  for (int code : {3, 12, 100, 116}) EXPECT_EQ(BlockLinearSystem::preconditionerKindOf(code), -1);
}

TEST(BlockLinearSystemDeathTest, RejectedCodesSolversAndMissingEntries) {
  const BlockSolverSettings data;
  for (int code : {100, 116})
    KOVA_EXPECT_EXIT(BlockLinearSystem(code, 1, 1, 1, 1e-4, 10, 10, data), 255,
                     "Incompatible solver for Block Linear System!");
  const BlockAdSystem s(2, 1, 2, 2, {0, 0}, {}, {WellSpec{1, {1}}});
  Built b(s, Reduced::Direct);
  KOVA_EXPECT_EXIT(b.system->setBlockSolver(RESERVOIR, 2), 1, "Unsupported block solver!");
  KOVA_EXPECT_EXIT(b.system->setBlockSolver(GEOMECHANICS, 2), 1, "Unsupported block solver!");
  KOVA_EXPECT_EXIT(b.system->setBlockSolver(FACILITIES, 3), 1, "Unsupported block solver!");
  EXPECT_DEATH(b.system->assembleBlock(RESERVOIR, s.residual), "it != blockSolvers.end\\(\\)");
  int iterations = 0;
  EXPECT_DEATH(b.system->solveBlock(GEOMECHANICS, iterations), "it != blockSolvers.end\\(\\)");
  WellBlockLayout odd;
  odd.kind = 2;
  KOVA_EXPECT_EXIT(b.system->createHandler(odd), 255, "Wrong facility model for MLSB handler!");
}

TEST(BlockLinearSystem, MatrixDumps) {
  const BlockAdSystem s(2, 1, 2, 2, {0, 0}, {}, {WellSpec{1, {1}}});
  Built b(s, Reduced::Direct);
  ASSERT_EQ(b.system->assemble(1, s.residual, nullptr), 1);
  // In this process's own scratch folder (the working folder), so parallel
  // runs of the test never share the files.
  const std::filesystem::path dir = std::filesystem::current_path() / "block_dump";
  std::filesystem::create_directories(dir);
  const std::string base = (dir / "m").string();
  auto read = [](const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  b.system->writeMatrix(base, 1, false);
  std::istringstream triplets(read(base + ".jac"));
  int lines = 0, r = 0, c = 0;
  double v = 0.0;
  while (triplets >> r >> c >> v) ++lines;
  EXPECT_EQ(lines, (2 + 2 + 1 + 2) * 4);
  std::istringstream rhs(read(base + ".rhs"));
  int index = 0, count = 0;
  while (rhs >> index >> v) {
    EXPECT_DOUBLE_EQ(v, b.system->solution()[static_cast<std::size_t>(index)]);
    ++count;
  }
  EXPECT_EQ(count, s.rows);
  b.system->writeMatrix(base, 1, true);
  EXPECT_EQ(read(base + ".jac").size(), 28u * 16u);
  EXPECT_EQ(read(base + ".rhs").size(), static_cast<std::size_t>(s.rows) * 8u);
  b.system->writeMatrix(base, 2, false);
  EXPECT_NE(read(base + ".jac").find("* BlockMatrixWrapper: nRows = 6, nCols = 6"), std::string::npos);
  b.system->writeMatrix(base, 0, false);
  EXPECT_EQ(read(base + ".jac").size(), 0u);
  std::filesystem::remove_all(dir);
}

// The reduced block matrix as dense rows, through its compressed rows.
std::vector<double> denseReduced(BlockMatrixWrapper& m) {
  CompressedRowMatrix rows;
  m.toCompressedRows(rows, true);
  return test::dense(rows);
}

struct TransposeCase {
  const char* name;
  int V;
  std::vector<int> status;
  std::vector<int> implicit;
  bool generalWell;
};

// Aᵀ x of the reduced block matrix (the well's blocks and couplings, local
// secondary and explicit unknowns eliminated) against the dense transpose of
// its compressed rows, on three cells of two primary unknowns and a well.
TEST(BlockLinearSystem, TransposedProductMatchesTheDenseMatrix) {
  for (const TransposeCase& c :
       {TransposeCase{"standard well", 2, {0, 0, 0}, {}, false},
        TransposeCase{"secondary and explicit unknowns", 3, {0, 1, 0}, {2, 1, 2}, false},
        TransposeCase{"general well", 3, {1, 0, 0}, {}, true}}) {
    SCOPED_TRACE(c.name);
    const std::vector<WellSpec> wells =
        c.generalWell ? std::vector<WellSpec>{WellSpec{2, {0, 2}, 1, true}, WellSpec{2, {1}, -1, false}}
                      : std::vector<WellSpec>{WellSpec{1, {0, 2}}};
    const BlockAdSystem s(3, 1, 2, c.V, c.status, c.implicit, wells);
    Built b(s, Reduced::Direct, false, c.generalWell, 4, c.generalWell ? std::vector<int>{0} : std::vector<int>{});
    ASSERT_EQ(b.system->assemble(1, s.residual, nullptr), 1);
    BlockMatrixWrapper& m = *b.system->blockMatrix();
    ASSERT_EQ(m.reduce(), 1);
    const int n = m.nRows();
    ASSERT_EQ(m.nCols(), n);
    const std::vector<double> a = denseReduced(m);
    MV_Vector_double x(n), y(n), z(n);
    for (int i = 0; i < n; ++i) {
      x[i] = 0.3 + 0.17 * i - 0.02 * i * i;
      y[i] = z[i] = 0.5 - 0.1 * i;  // the products add to what is there
    }
    m.multiplyTransposedAdd(x, y);
    m.multiplyAdd(x, z);
    for (int col = 0; col < n; ++col) {
      double t = 0.5 - 0.1 * col, p = 0.5 - 0.1 * col;
      for (int row = 0; row < n; ++row) {
        t += a[static_cast<std::size_t>(row * n + col)] * x[row];
        p += a[static_cast<std::size_t>(col * n + row)] * x[row];
      }
      EXPECT_NEAR(y[col], t, 1e-13 * (1.0 + std::fabs(t))) << "column " << col;
      EXPECT_NEAR(z[col], p, 1e-13 * (1.0 + std::fabs(p))) << "row " << col;
    }
  }
}

// Asked to keep its matrix, the block system solves on a copy: the reduced
// values are those of the assembly after the solve, and the update is the
// one the consuming solve gives.
TEST(BlockLinearSystem, KeptMatrixIsUnchangedBySolves) {
  const BlockAdSystem s(3, 1, 2, 3, {0, 1, 0}, {2, 1, 2}, {WellSpec{1, {0, 2}}});
  Built consuming(s, Reduced::Direct);
  ASSERT_EQ(consuming.system->assemble(1, s.residual, nullptr), 1);
  const std::vector<double> assembled = denseReduced(*consuming.system->blockMatrix());
  int iterations = 0;
  LinearSolveResult linear;
  ASSERT_EQ(consuming.system->solve(linear), 1);
  const std::vector<double> update = consuming.system->solution();
  // The explicit unknown of cell 1 is eliminated in place.
  EXPECT_NE(denseReduced(*consuming.system->blockMatrix()), assembled);

  Built keeping(s, Reduced::Direct);
  keeping.system->setKeepMatrix(true);
  ASSERT_EQ(keeping.system->assemble(1, s.residual, nullptr), 1);
  EXPECT_EQ(denseReduced(*keeping.system->blockMatrix()), assembled);
  ASSERT_EQ(keeping.system->solve(linear), 1);
  EXPECT_EQ(keeping.system->solution(), update);
  EXPECT_EQ(denseReduced(*keeping.system->blockMatrix()), assembled);
  // The facility sub-solve keeps its block too.
  ASSERT_EQ(keeping.system->assembleBlock(FACILITIES, s.residual), 1);
  ASSERT_EQ(keeping.system->solveBlock(FACILITIES, iterations), 1);
  EXPECT_EQ(denseReduced(*keeping.system->blockMatrix()), assembled);
}

// Asked to keep the Jacobian, the block system fills the kept one at each
// assembly: the CSR system's on the same residuals, and solved directly it
// gives the block system's Newton update.
TEST(BlockLinearSystem, KeptJacobianIsTheCsrSystemsAndGivesTheUpdate) {
  const BlockAdSystem s(3, 1, 2, 3, {0, 1, 0}, {}, {WellSpec{1, {0, 2}}});
  Built b(s, Reduced::Direct);
  ASSERT_EQ(b.system->assemble(1, s.residual, nullptr), 1);
  EXPECT_EQ(b.system->linearized().rows(), 0);  // not asked for
  b.system->setKeepJacobian(true);
  const std::vector<double> update = b.update();
  const LinearizedSystem& kept = b.system->linearized();
  ASSERT_EQ(kept.rows(), s.variables);

  Logger::instance().resetForTests();
  CSRLinearSystem csr(2, s.cells, s.P, s.V, "no_such_program_folder/");
  csr.buildStructure(SystemStructure{s.rows, 0, 0});
  ASSERT_EQ(csr.assemble(1, s.residual, nullptr), 1);
  EXPECT_EQ(kept.residualRows(), csr.linearized().residualRows());
  EXPECT_EQ(kept.pattern().columns, csr.linearized().pattern().columns);
  EXPECT_EQ(kept.values(), csr.linearized().values());

  std::vector<double> x(static_cast<std::size_t>(kept.rows()), 0.0);
  ASSERT_TRUE(b.system->linearized().solve(1, kept.residualValues().data(), x.data()));
  std::vector<double> expected;
  for (int row : kept.residualRows()) expected.push_back(update[static_cast<std::size_t>(row)]);
  EXPECT_LT(test::relativeDifference(x, expected), 1e-12);
}

struct TransposedSolveCase {
  const char* name;
  int nx, ny, P, V;
  std::vector<int> status;
  std::vector<int> implicit;
  std::vector<WellSpec> wells;
  bool generalWell;
};

// Aᵀ y = c on the kept matrix of the last assembly against the dense LU of
// the transposed reduced matrix (secondary and explicit unknowns eliminated,
// as the forward solve sees it), for one and three right-hand sides, block
// sizes 1 to 3, standard and general wells; the preconditioner is the
// transposed block-diagonal inverse; the forward solve's update, the kept
// values and the structure flags stay as they were.
TEST(BlockLinearSystem, TransposedSolveMatchesTheDenseTransposedSolve) {
  const std::vector<TransposedSolveCase> cases = {
      {"one unknown per cell, a well", 4, 1, 1, 1, {0, 0, 0, 0}, {}, {WellSpec{1, {0, 3}}}, false},
      {"two unknowns, wells along a row, a column and a cell", 3, 3, 2, 2, std::vector<int>(9, 0), {},
       wellsAlongRowColumnAndCell(), false},
      {"three unknowns, two wells", 2, 2, 3, 3, {0, 0, 0, 0}, {}, {WellSpec{2, {0, 3}}, WellSpec{1, {2}}}, false},
      {"secondary and explicit unknowns", 3, 1, 2, 3, {0, 1, 0}, {2, 1, 2}, {WellSpec{1, {0, 2}}}, false},
      {"general well", 3, 1, 2, 3, {1, 0, 0}, {},
       {WellSpec{2, {0, 2}, 1, true}, WellSpec{2, {1}, -1, false}}, true}};
  for (const TransposedSolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BlockAdSystem s(c.nx, c.ny, c.P, c.V, c.status, c.implicit, c.wells);
    const std::vector<int> connections = c.generalWell ? std::vector<int>{0} : std::vector<int>{};
    // The reference: the reduced matrix of a second system, eliminated in place.
    Built reference(s, Reduced::Direct, false, c.generalWell, 4, connections);
    ASSERT_EQ(reference.system->assemble(1, s.residual, nullptr), 1);
    ASSERT_EQ(reference.system->blockMatrix()->reduce(), 1);
    const std::vector<double> a = denseReduced(*reference.system->blockMatrix());
    const int rows = reference.system->blockMatrix()->nRows();
    // The preconditioner applies the inverse of each item's transposed
    // diagonal block: Dᵀ out = in block by block, items of up to P rows.
    TransposedBlockJacobiPre pre;
    ASSERT_EQ(pre.setup(*reference.system->blockMatrix()), 0);
    const std::vector<int>& starts = pre.blockStarts();
    ASSERT_EQ(starts.back(), rows);
    MV_Vector_double in(rows), out;
    for (int i = 0; i < rows; ++i) in[i] = 1.0 + 0.1 * i - 0.03 * i * i;
    ASSERT_TRUE(pre.solve(in, out).ok());
    int largest = 0;
    for (std::size_t blk = 0; blk + 1 < starts.size(); ++blk) {
      largest = std::max(largest, starts[blk + 1] - starts[blk]);
      for (int col = starts[blk]; col < starts[blk + 1]; ++col) {
        double sum = 0.0;
        for (int row = starts[blk]; row < starts[blk + 1]; ++row)
          sum += a[static_cast<std::size_t>(row * rows + col)] * out[row];
        EXPECT_NEAR(sum, in[col], 1e-12 * (1.0 + std::fabs(in[col]))) << "row " << col;
      }
    }
    EXPECT_EQ(largest, c.P);

    Built b(s, Reduced::Direct, false, c.generalWell, 4, connections);
    b.system->setKeepMatrix(true);
    b.system->setTransposedControls(1e-13, 200, 30);
    ASSERT_EQ(b.system->assemble(1, s.residual, nullptr), 1);
    const std::vector<double> assembled = denseReduced(*b.system->blockMatrix());
    LinearSolveResult forward;
    ASSERT_EQ(b.system->solve(forward), 1);
    const std::vector<double> update = b.system->solution();
    const int flags = b.system->structureChanged();
    const int n = b.system->reducedRowCount();
    ASSERT_EQ(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), a.size());
    ASSERT_GT(n, s.cells);  // the wells add their rows
    for (int k : {1, 3}) {
      std::vector<double> rhs(static_cast<std::size_t>(k) * static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < rhs.size(); ++i) rhs[i] = std::sin(0.7 * static_cast<double>(i) + 0.3) + 0.2;
      std::vector<double> expected = rhs;
      test::denseSolve(a, n, expected, k, true);
      std::vector<double> y = rhs;  // solved in place
      const LinearSolveResult r = b.system->solveTransposed(k, y.data(), y.data());
      ASSERT_EQ(r.status, LinearSolveResult::Status::Converged) << toString(r.status);
      EXPECT_GT(r.iterations, 0);
      EXPECT_LT(r.residualNorm, 1e-13);
      EXPECT_LT(test::relativeDifference(y, expected), 1e-10) << "k = " << k;
    }
    EXPECT_EQ(b.system->solution(), update);
    EXPECT_EQ(denseReduced(*b.system->blockMatrix()), assembled);
    EXPECT_EQ(b.system->structureChanged(), flags);
  }
}

// A transposed solve needs the kept matrix; a right-hand side that is not
// finite, or a limit too small, is reported with its reason.
TEST(BlockLinearSystem, TransposedSolveFailuresCarryTheirReason) {
  const BlockAdSystem s(3, 2, 2, 2, std::vector<int>(6, 0), {}, {WellSpec{1, {0, 5}}});
  Built b(s, Reduced::Direct);
  ASSERT_EQ(b.system->assemble(1, s.residual, nullptr), 1);
  const int n = b.system->reducedRowCount();
  std::vector<double> c(static_cast<std::size_t>(n), 1.0), y(c.size());
  EXPECT_EQ(b.system->solveTransposed(1, c.data(), y.data()).status, LinearSolveResult::Status::SetupFailed);
  b.system->setKeepMatrix(true);
  ASSERT_EQ(b.system->assemble(1, s.residual, nullptr), 1);
  EXPECT_EQ(b.system->solveTransposed(0, c.data(), y.data()).status, LinearSolveResult::Status::SetupFailed);
  b.system->setTransposedControls(1e-14, 1, 30);
  LinearSolveResult r = b.system->solveTransposed(1, c.data(), y.data());
  EXPECT_EQ(r.status, LinearSolveResult::Status::MaxIterations);
  EXPECT_EQ(r.iterations, 1);
  EXPECT_GT(r.residualNorm, 1e-14);
  b.system->setTransposedControls(1e-12, 100, 30);
  std::vector<double> three(3 * c.size(), 0.5);
  three[c.size() + 4] = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> out(three.size());
  r = b.system->solveTransposed(3, three.data(), out.data());
  EXPECT_EQ(r.status, LinearSolveResult::Status::NotFinite);
  EXPECT_TRUE(std::isnan(r.residualNorm));
  // The finite vectors around the poisoned one are still solved.
  EXPECT_TRUE(std::isfinite(out[0]) && std::isfinite(out[2 * c.size()]));
}

}  // namespace
}  // namespace kova
