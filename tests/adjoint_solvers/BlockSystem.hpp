#pragma once
// A small block system of the adjoint library's tests: a Jacobian over a
// given cell graph and extra couplings, its blocks filled with distinct
// values in an arena of its own, and the same matrix as a dense reference
// (blocks of a pair coupled twice added up).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "DenseReference.hpp"
#include "adjoint_solvers/Allocator.hpp"
#include "adjoint_solvers/Jacobian.hpp"
#include "adjoint_solvers/SolverBase.hpp"
#include "adjoint_solvers/SolverContext.hpp"
#include "adjoint_solvers/SolverStatistics.hpp"
#include "platform/ThreadPools.hpp"
#include "tanglo/ADLevelSet.hpp"

namespace kova::test {

struct CellGraph {
  std::vector<std::int32_t> rowStart;
  std::vector<std::int32_t> neighbours;
  std::vector<std::int32_t> toCells;
  std::vector<std::int32_t> fromCells;
};

// Four unknowns per item; status 0 has 2 active, 1 has 3, 2 has 4.
inline tanglo::ADLevelSet levelSetWithStatuses(const std::vector<int>& statuses) {
  const int table[3 * 4] = {0, 1, -1, -1, 0, 1, 2, -1, 0, 1, 2, 3};
  tanglo::ADLevel level;
  level.record.init(statuses.size(), 3, 4, table);
  level.allocate(statuses.size(), 4);
  for (std::size_t c = 0; c < statuses.size(); ++c) level.statuses[c] = statuses[c];
  tanglo::ADLevelSet set;
  set.levels.push_back(std::move(level));
  return set;
}

// Fills a block (column by column) given the row cell a, the neighbour cell
// b and the kind (0 diagonal, 1 upper, 2 lower) with its connection index.
using BlockFill = std::function<void(int p, int a, int b, int kind, int index, double* block)>;

// Distinct values from a seed; diagonal blocks made dominant by `dominance`.
inline BlockFill randomBlocks(unsigned seed, double dominance) {
  return [seed, dominance](int p, int a, int b, int kind, int index, double* block) {
    const std::vector<double> v =
        randomVector(static_cast<std::size_t>(p * p), seed + 977u * static_cast<unsigned>(a) +
                                                          131u * static_cast<unsigned>(b) + 17u * kind + 3u * index);
    for (int e = 0; e < p * p; ++e) block[e] = v[e];
    if (kind == 0)
      for (int i = 0; i < p; ++i) block[i + i * p] += (i % 2 == 0 ? dominance : -dominance) * (1.0 + 0.1 * a);
  };
}

struct BlockSystem {
  Allocator allocator;
  SolverStatistics statistics;
  tanglo::ADLevelSet levelSet;
  std::unique_ptr<Jacobian> jacobian;
  std::vector<double> arena;
  DenseMatrix dense;
  int p = 0;

  BlockSystem(int blockSize, const CellGraph& graph, const std::vector<int>& statuses, const BlockFill& fill)
      : levelSet(levelSetWithStatuses(statuses)), p(blockSize) {
    // One thread, as the program runs unless asked otherwise: idle OpenMP
    // workers spinning between the many tiny kernels of these systems slow a
    // loaded machine down by orders of magnitude.
    platform::setThreadPools(1);
    const auto cells = static_cast<std::int32_t>(graph.rowStart.size()) - 1;
    jacobian = std::make_unique<Jacobian>(context(), p, levelSet, cells, graph.rowStart, graph.neighbours,
                                          graph.toCells, graph.fromCells);
    Jacobian& j = *jacobian;
    arena.assign(static_cast<std::size_t>(p) * j.activeTotal +
                     static_cast<std::size_t>(p * p) * (j.upperCount + j.lowerCount),
                 0.0);
    j.blocks = arena.data();
    dense = DenseMatrix(p * cells, p * cells);
    auto place = [&](int a, int b, int kind, int index, double* block) {
      fill(p, a, b, kind, index, block);
      for (int i = 0; i < p; ++i)
        for (int k = 0; k < p; ++k) dense(a * p + i, b * p + k) += block[i + k * p];
    };
    for (int c = 0; c < cells; ++c) place(c, c, 0, c, j.diagonalBlock(c));
    for (int u = 0; u < j.upperCount; ++u) place(j.pConnectionsU[2 * u], j.pConnectionsU[2 * u + 1], 1, u, j.upperBlock(u));
    for (int l = 0; l < j.lowerCount; ++l) place(j.pConnectionsL[2 * l], j.pConnectionsL[2 * l + 1], 2, l, j.lowerBlock(l));
  }

  SolverContext context() { return SolverContext{allocator, statistics}; }
  int rows() const { return dense.rows; }
};

// Row starts and neighbours from one list per cell.
inline CellGraph graphOf(const std::vector<std::vector<std::int32_t>>& rows, std::vector<std::int32_t> fromCells = {},
                         std::vector<std::int32_t> toCells = {}) {
  CellGraph g;
  g.rowStart.push_back(0);
  for (const auto& r : rows) {
    g.neighbours.insert(g.neighbours.end(), r.begin(), r.end());
    g.rowStart.push_back(static_cast<std::int32_t>(g.neighbours.size()));
  }
  g.fromCells = std::move(fromCells);
  g.toCells = std::move(toCells);
  return g;
}

inline double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The matrix a preconditioner's solve applies, column by column.
inline DenseMatrix appliedMatrix(SolverBase& solver, int rows) {
  DenseMatrix out(rows, rows);
  for (int c = 0; c < rows; ++c) {
    std::vector<double> e(static_cast<std::size_t>(rows), 0.0), x(static_cast<std::size_t>(rows), 0.0);
    e[c] = 1.0;
    EXPECT_TRUE(solver.solve(x.data(), e.data()));
    for (int r = 0; r < rows; ++r) out(r, c) = x[r];
  }
  return out;
}

// The Jacobian in the mode, then the solver's initialize and factorize.
inline void prepare(BlockSystem& s, SolverBase& solver, int mode) {
  s.jacobian->setMatrixMode(mode);
  solver.initialize(*s.jacobian, 1);
  ASSERT_TRUE(solver.factorize());
}

}  // namespace kova::test
