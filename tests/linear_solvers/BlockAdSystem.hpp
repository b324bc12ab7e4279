#pragma once
// AD residuals with the layout of a simulation block for the block-matrix
// tests: nx × ny cells with V rows each (P primary equations, then the local
// secondary equations of the cell's phase status, then rows without an
// equation), followed by wells whose items carry P unknowns each.
//
// The cell's status s gives it A = P + s unknowns (AD variables numbered cell
// after cell, then well item after well item). Primary equations couple to
// the four grid neighbours and to the wells perforating the cell; secondary
// equations are local to the cell. A cell with an implicit count R < P is
// seen by its neighbours only through its first R unknowns (its explicit and
// secondary unknowns are frozen in their rows), as the adaptive implicit
// method lays out its residuals.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tanglo/ADLevelSet.hpp"
#include "tanglo/ADScalar.hpp"

namespace kova::test {

struct WellSpec {
  int items = 1;
  std::vector<int> perforatedCells;  // perforation p joins this cell to item 0
  int linkTo = -1;                   // item 0 coupled both ways with item 0 of that well
  bool cellsSeeWell = true;          // perforated cells' rows depend on the well
};

struct BlockAdSystem {
  int nx, ny, P, V, cells;
  std::vector<int> status;          // per cell, A = P + status
  std::vector<int> implicitCounts;  // per cell
  std::vector<char> implicitFlags;  // P per cell, or empty; set before build() when used
  std::vector<WellSpec> wells;
  std::vector<int> wellFirstItem;   // first item of each well after the cells in the level
  std::vector<int> wellFirstRow;    // first residual row of each well
  std::vector<int> graphStarts, graphEntries;
  tanglo::ADLevel level;
  tanglo::ADVector residual;
  int rows = 0;
  int variables = 0;

  BlockAdSystem(int nx_, int ny_, int P_, int V_, std::vector<int> status_, std::vector<int> implicit_ = {},
                std::vector<WellSpec> wells_ = {})
      : nx(nx_), ny(ny_), P(P_), V(V_), cells(nx_ * ny_), status(std::move(status_)),
        implicitCounts(std::move(implicit_)), wells(std::move(wells_)) {
    if (implicitCounts.empty()) implicitCounts.assign(static_cast<std::size_t>(cells), P);
    int items = cells;
    rows = cells * V;
    for (const WellSpec& w : wells) {
      wellFirstItem.push_back(items);
      wellFirstRow.push_back(rows);
      items += w.items;
      rows += w.items * P;
    }
    // Status s: the first P + s unknowns are variables.
    const int statuses = V - P + 1;
    std::vector<int> table(static_cast<std::size_t>(statuses * V), -1);
    for (int s = 0; s < statuses; ++s)
      for (int u = 0; u < P + s; ++u) table[static_cast<std::size_t>(s * V + u)] = u;
    level.allocate(static_cast<std::uint64_t>(items), static_cast<std::size_t>(V));
    level.record.init(static_cast<std::uint64_t>(items), static_cast<std::size_t>(statuses),
                      static_cast<std::size_t>(V), table.data());
    std::uint64_t v = 0;
    for (int i = 0; i < items; ++i) {
      level.statuses[static_cast<std::size_t>(i)] = i < cells ? status[static_cast<std::size_t>(i)] : 0;
      level.firstVariable[static_cast<std::size_t>(i)] = v;
      v += static_cast<std::uint64_t>(active(i));
    }
    variables = static_cast<int>(v);
    for (int c = 0; c < cells; ++c) {
      graphStarts.push_back(static_cast<int>(graphEntries.size()));
      for (int n : neighbours(c)) graphEntries.push_back(n);
    }
    graphStarts.push_back(static_cast<int>(graphEntries.size()));
    build();
  }

  int active(int item) const { return item < cells ? P + status[static_cast<std::size_t>(item)] : P; }
  // Unknowns of a cell that other cells' and wells' rows see: all of them
  // when the cell is fully implicit, else its implicit ones (the flagged
  // primary unknowns when flags are given, the first R otherwise).
  std::vector<int> visible(int cell) const {
    const int R = implicitCounts[static_cast<std::size_t>(cell)];
    std::vector<int> out;
    if (R == P) {
      for (int u = 0; u < active(cell); ++u) out.push_back(u);
    } else if (!implicitFlags.empty()) {
      for (int u = 0; u < P; ++u)
        if (implicitFlags[static_cast<std::size_t>(cell * P + u)] != 0) out.push_back(u);
    } else {
      for (int u = 0; u < R; ++u) out.push_back(u);
    }
    return out;
  }
  // New phase status of a cell: the variables are numbered again and the
  // residual rebuilt.
  void setStatus(int cell, int s) {
    status[static_cast<std::size_t>(cell)] = s;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < level.statuses.size(); ++i) {
      level.statuses[i] = static_cast<int>(i) < cells ? status[i] : 0;
      level.firstVariable[i] = v;
      v += static_cast<std::uint64_t>(active(static_cast<int>(i)));
    }
    variables = static_cast<int>(v);
    build();
  }
  std::vector<int> neighbours(int c) const {
    const int ix = c % nx, iy = c / nx;
    std::vector<int> out;
    if (iy > 0) out.push_back(c - nx);
    if (ix > 0) out.push_back(c - 1);
    if (ix + 1 < nx) out.push_back(c + 1);
    if (iy + 1 < ny) out.push_back(c + nx);
    return out;
  }
  // Chain graph of the items of well w.
  std::vector<int> wellGraphStarts(int w) const {
    std::vector<int> s{0};
    const int n = wells[static_cast<std::size_t>(w)].items;
    for (int i = 0; i < n; ++i) s.push_back(s.back() + (i > 0) + (i + 1 < n));
    return s;
  }
  std::vector<int> wellGraphEntries(int w) const {
    std::vector<int> e;
    const int n = wells[static_cast<std::size_t>(w)].items;
    for (int i = 0; i < n; ++i) {
      if (i > 0) e.push_back(i - 1);
      if (i + 1 < n) e.push_back(i + 1);
    }
    return e;
  }

  tanglo::ADScalar x(int item, int u) const {
    const std::uint64_t v = level.firstVariable[static_cast<std::size_t>(item)] + static_cast<std::uint64_t>(u);
    return tanglo::ADScalar(0.3 + 0.07 * static_cast<double>(v) + 0.01 * static_cast<double>(v % 5), v);
  }

  void build() {
    residual = tanglo::ADVector(static_cast<std::size_t>(rows), static_cast<std::size_t>(rows));
    for (int i = 0; i < cells; ++i) {
      const int A = active(i);
      for (int k = 0; k < A; ++k) {
        const tanglo::ADScalar xi = x(i, k);
        const tanglo::ADScalar xn = x(i, (k + 1) % A);
        tanglo::ADScalar r = (k < P ? 2.0 + 0.37 * k + 0.11 * i : 4.0 + 0.5 * k) * xi;
        r += (k < P ? 0.3 : 0.2) * xi * xn;
        for (int u = 0; u < A; ++u) {
          if (u == k) continue;
          const tanglo::ADScalar xu = x(i, u);
          r += (0.05 * (1 + u) + 0.02 * k) * xu;
        }
        if (k < P) {
          for (int n : neighbours(i)) {
            const std::vector<int> seen = visible(n);
            const double t = 0.4 + 0.05 * ((i * 7 + n * 3 + k) % 11);
            const tanglo::ADScalar xm = x(n, seen[static_cast<std::size_t>(k) % seen.size()]);
            tanglo::ADScalar f = 1.0;
            for (int u : seen) {
              const tanglo::ADScalar xu = x(n, u);
              f += (0.02 * (u + 1)) * xu;
            }
            r += t * (xi - xm) * f;
          }
          for (std::size_t w = 0; w < wells.size(); ++w)
            for (int c : wells[w].perforatedCells) {
              if (c != i || !wells[w].cellsSeeWell) continue;
              const tanglo::ADScalar q = x(wellFirstItem[w], k);
              const tanglo::ADScalar q0 = x(wellFirstItem[w], 0);
              r += (0.8 + 0.1 * static_cast<double>(w)) * (xi - q) * (1.0 + 0.1 * q0);
            }
        }
        residual[static_cast<std::size_t>(i * V + k)] = r;
      }
      for (int k = A; k < V; ++k) residual[static_cast<std::size_t>(i * V + k)] = 0.0;
    }
    for (std::size_t w = 0; w < wells.size(); ++w) {
      const int n = wells[w].items;
      for (int item = 0; item < n; ++item) {
        const int it = wellFirstItem[w] + item;
        for (int k = 0; k < P; ++k) {
          const tanglo::ADScalar q = x(it, k);
          const tanglo::ADScalar qn = x(it, (k + 1) % P);
          tanglo::ADScalar r = (5.0 + k + 0.3 * item) * q;
          r += 0.2 * q * qn;
          if (item > 0) {
            const tanglo::ADScalar o = x(it - 1, k);
            r += 0.3 * (q - o);
          }
          if (item + 1 < n) {
            const tanglo::ADScalar o = x(it + 1, k);
            r += 0.35 * (q - o);
          }
          if (item == 0)
            for (int c : wells[w].perforatedCells) {
              const std::vector<int> seen = visible(c);
              const tanglo::ADScalar xc = x(c, seen[static_cast<std::size_t>(k) % seen.size()]);
              tanglo::ADScalar f = 1.0;
              for (int u : seen) {
                const tanglo::ADScalar xu = x(c, u);
                f += (0.03 * (u + 2)) * xu;
              }
              r += (0.6 + 0.05 * c) * (q - xc) * f;
            }
          if (item == 0)
            for (std::size_t o = 0; o < wells.size(); ++o) {
              const bool from = wells[w].linkTo == static_cast<int>(o);
              const bool to = wells[o].linkTo == static_cast<int>(w);
              if (!from && !to) continue;
              const tanglo::ADScalar other = x(wellFirstItem[o], k);
              r += (from ? 0.25 : 0.15) * (q - other);
            }
          residual[static_cast<std::size_t>(wellFirstRow[w] + item * P + k)] = r;
        }
      }
    }
  }
};

}  // namespace kova::test
