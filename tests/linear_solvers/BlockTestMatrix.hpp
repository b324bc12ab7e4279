#pragma once
// A block matrix over a small item graph for the block-ILU tests: blocks of
// varying size (row i has sizes[i] unknowns), distinct values in every
// entry, diagonally dominant, with its dense row-major form for reference
// products and solves.
#include <cmath>
#include <vector>

#include "linear_solvers/BlockCSRMatrix.hpp"
#include "linear_solvers/BlockILUKernel.hpp"

namespace kova::test {

struct BlockTestMatrix {
  std::vector<int> graphStarts, graphEntries;  // neighbours ascending per item
  std::vector<int> sizes, starts;
  BlockCSRMatrix storage;  // uniform slots of blockSize²
  BlockCSRMatrix M;        // view with the per-row sizes
  std::vector<int> slots;
  int n = 0;  // unknowns

  BlockTestMatrix(std::vector<int> gStarts, std::vector<int> gEntries, std::vector<int> rowSizes)
      : graphStarts(std::move(gStarts)), graphEntries(std::move(gEntries)), sizes(std::move(rowSizes)) {
    const int items = static_cast<int>(sizes.size());
    int bs = 0;
    starts.assign(sizes.size() + 1, 0);
    for (int i = 0; i < items; ++i) {
      starts[static_cast<std::size_t>(i) + 1] = starts[static_cast<std::size_t>(i)] + sizes[static_cast<std::size_t>(i)];
      bs = std::max(bs, sizes[static_cast<std::size_t>(i)]);
    }
    n = starts.back();
    buildBlockStructure(storage, slots, graphStarts, graphEntries, items, bs);
    storage.allocateBlocks();
    std::vector<int> all(sizes.size());
    for (int i = 0; i < items; ++i) all[static_cast<std::size_t>(i)] = i;
    M.extractPart(storage, all, &starts, &sizes);
    fill(1.0);
  }

  // Distinct values; the diagonal blocks dominate their rows by `dominance`.
  void fill(double dominance) {
    for (int i = 0; i < M.rows(); ++i) {
      const int b = sizes[static_cast<std::size_t>(i)];
      for (int p = M.rowStarts()[static_cast<std::size_t>(i)]; p < M.rowStarts()[static_cast<std::size_t>(i) + 1]; ++p) {
        const int j = M.columns()[static_cast<std::size_t>(p)];
        const int d = sizes[static_cast<std::size_t>(j)];
        double* blk = M.blocks()[static_cast<std::size_t>(p)];
        for (int c = 0; c < d; ++c)
          for (int r = 0; r < b; ++r) {
            const double v = 0.1 + 0.01 * ((7 * i + 3 * j + 5 * r + 11 * c) % 17) - 0.07 * ((i + c) % 3);
            blk[r + c * b] = (i == j && r == c) ? dominance * (6.0 + 0.5 * i + 0.3 * r) : v * (i == j ? 1.0 : -1.0);
          }
      }
    }
  }

  // Row-major dense copy.
  std::vector<double> dense() const {
    std::vector<double> a(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < M.rows(); ++i) {
      const int b = sizes[static_cast<std::size_t>(i)];
      for (int p = M.rowStarts()[static_cast<std::size_t>(i)]; p < M.rowStarts()[static_cast<std::size_t>(i) + 1]; ++p) {
        const int j = M.columns()[static_cast<std::size_t>(p)];
        const double* blk = M.blocks()[static_cast<std::size_t>(p)];
        for (int c = 0; c < sizes[static_cast<std::size_t>(j)]; ++c)
          for (int r = 0; r < b; ++r)
            a[static_cast<std::size_t>((starts[static_cast<std::size_t>(i)] + r) * n + starts[static_cast<std::size_t>(j)] + c)] =
                blk[r + c * b];
      }
    }
    return a;
  }
};

inline std::vector<double> denseProduct(const std::vector<double>& a, const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<double> y(n, 0.0);
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c) y[r] += a[r * n + c] * x[c];
  return y;
}

// Graph of a chain of n items (block-tridiagonal matrix).
inline void chainGraph(int n, std::vector<int>& starts, std::vector<int>& entries) {
  starts.assign(1, 0);
  entries.clear();
  for (int i = 0; i < n; ++i) {
    if (i > 0) entries.push_back(i - 1);
    if (i + 1 < n) entries.push_back(i + 1);
    starts.push_back(static_cast<int>(entries.size()));
  }
}

// Graph of an nx × ny five-point grid (item i + nx j).
inline void gridGraph(int nx, int ny, std::vector<int>& starts, std::vector<int>& entries) {
  starts.assign(1, 0);
  entries.clear();
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const int k = i + nx * j;
      if (j > 0) entries.push_back(k - nx);
      if (i > 0) entries.push_back(k - 1);
      if (i + 1 < nx) entries.push_back(k + 1);
      if (j + 1 < ny) entries.push_back(k + nx);
      starts.push_back(static_cast<int>(entries.size()));
    }
}

}  // namespace kova::test
