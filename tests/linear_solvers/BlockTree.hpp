#pragma once
// The 2 × 2 block tree (reservoir, facilities) of a BlockAdSystem as the
// block system and the well handlers build it: the cells' SubRRBlk, one
// SubRRBlk per well in the facility wrapper, perforation couplings in the
// two coupling wrappers. Helpers run the eliminations around a solver and
// give the reduced matrix densely.
#include <cstdint>
#include <memory>
#include <vector>

#include "BlockAdSystem.hpp"
#include "BlockReference.hpp"
#include "linear_solvers/BlockMatrixWrapper.hpp"
#include "linear_solvers/LinearSolver.hpp"
#include "linear_solvers/LinearSystem.hpp"
#include "linear_solvers/SubCOOBlk.hpp"
#include "linear_solvers/SubRRBlk.hpp"

namespace kova::test {

// A level of `items` items with one status of `unknowns` unknowns each,
// variables numbered from firstVariable item after item.
inline void initLevel(tanglo::ADLevel& level, int items, int unknowns, std::uint64_t firstVariable) {
  std::vector<int> table(static_cast<std::size_t>(unknowns));
  for (int u = 0; u < unknowns; ++u) table[static_cast<std::size_t>(u)] = u;
  level.allocate(static_cast<std::uint64_t>(items), static_cast<std::size_t>(unknowns));
  level.record.init(static_cast<std::uint64_t>(items), 1, static_cast<std::size_t>(unknowns), table.data());
  for (int i = 0; i < items; ++i) {
    level.statuses[static_cast<std::size_t>(i)] = 0;
    level.firstVariable[static_cast<std::size_t>(i)] = firstVariable + static_cast<std::uint64_t>(i * unknowns);
  }
}

// The four flow blocks of a 2 × 2 top-level matrix, with their kinds.
inline void placeFlowBlocks(BlockMatrixWrapper& top, MatrixBlock* reservoir, MatrixBlock* facilities,
                            MatrixBlock* reservoirFacilities, MatrixBlock* facilitiesReservoir) {
  top.setBlock(0, 0, reservoir);
  top.setBlock(1, 1, facilities);
  top.setBlock(0, 1, reservoirFacilities);
  top.setBlock(1, 0, facilitiesReservoir);
  top.setKindAtPosition(0, RESERVOIR);
  top.setKindAtPosition(1, FACILITIES);
}

struct BlockTree {
  const BlockAdSystem& s;
  WorkspaceFixture fx;
  std::unique_ptr<BlockMatrixWrapper> top;
  SubRRBlk* reservoir = nullptr;
  SysFFJwrapper* facilities = nullptr;

  static int primaryRows(const BlockAdSystem& sys) {
    int items = sys.cells;
    for (const WellSpec& w : sys.wells) items += w.items;
    return items * sys.P;
  }

  explicit BlockTree(const BlockAdSystem& sys) : s(sys), fx(sys.residual, sys.rows, primaryRows(sys), sys.V, sys.P) {
    top = std::make_unique<BlockMatrixWrapper>(2, false);
    reservoir = new SubRRBlk(s.cells, s.P, s.V, &s.implicitCounts, nullptr, s.graphStarts, s.graphEntries, 0, 0, 0,
                             &s.level, fx.ws);
    facilities = new SysFFJwrapper();
    auto* rf = new SysRFJwrapper(*reservoir);
    auto* fr = new SysFRJwrapper(*reservoir);
    placeFlowBlocks(*top, reservoir, facilities, rf, fr);
    for (std::size_t w = 0; w < s.wells.size(); ++w) {
      const WellSpec& spec = s.wells[w];
      const int first = s.wellFirstItem[w];
      const int wi = static_cast<int>(w);
      auto* well = new SubRRBlk(spec.items, s.P, s.P, nullptr, nullptr, s.wellGraphStarts(wi), s.wellGraphEntries(wi),
                                first, static_cast<std::size_t>(s.wellFirstRow[w]),
                                static_cast<std::size_t>(first * s.P), &s.level, fx.ws);
      const int perforations = static_cast<int>(spec.perforatedCells.size());
      const std::vector<int> items(static_cast<std::size_t>(perforations), 0);
      facilities->addSubMatrix(well);
      rf->addSubMatrix(new SubCOOBlk(perforations, spec.perforatedCells, items, *reservoir, *well));
      fr->addSubMatrix(new SubCOOBlk(perforations, items, spec.perforatedCells, *well, *reservoir));
    }
    top->updateSizes();
  }

  // Assembles and reduces; the reduced right-hand side.
  std::vector<double> prepare() {
    std::fill(fx.ws.fill.derivativeCursors.begin(), fx.ws.fill.derivativeCursors.end(), 0);
    EXPECT_EQ(top->assemble(s.residual), 1);
    EXPECT_EQ(top->reduce(), 1);
    std::vector<double> rhs(static_cast<std::size_t>(top->nRows()));
    top->gatherRhs(rhs.data());
    return rhs;
  }
  // Recovers the full update from the reduced solution.
  std::vector<double> recover(const double* x) {
    top->scatterSolution(x);
    top->recoverExplicit();
    top->recoverSecondary();
    return fx.solution;
  }
  std::vector<double> reducedDense() {
    CompressedRowMatrix m;
    top->toCompressedRows(m, true);
    return dense(m);
  }
};

}  // namespace kova::test
