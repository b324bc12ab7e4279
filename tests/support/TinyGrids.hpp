#pragma once
// Tiny grids for flux, assembly and Jacobian tests, built the way a run builds
// them: the cell sizes and permeabilities go through the simulation data's
// Cartesian set-up (computeGridGeometry), which writes the bulk volumes and
// the two-point connection records; porosity and cell-centre depths are set
// from the layer thicknesses. Every cell has its own sizes, permeabilities
// (anisotropic) and porosity, so a swapped index shows.
//
//   twoCellPair()       2 x 1 x 1, one X connection
//   verticalColumn()    1 x 1 x 3, two Z connections, depths increasing
//   line(n)             n x 1 x 1, n - 1 X connections
//
// transmissibility(a, b) is the textbook value written out independently of
// the set-up: C A / (Ra + Rb), A the mean face, R = half length / permeability.
#include <cstdint>
#include <vector>

#include "input/GridData.hpp"
#include "input/SimulationData.hpp"

namespace kova::test {

struct TinyGrid {
  int nx = 1, ny = 1, nz = 1;
  std::vector<double> dx, dy, dz, permx, permy, permz, poro, depth;
  GridData grid;

  int nb() const { return nx * ny * nz; }

  static constexpr double kDarcyFactor = 0.00852671467191601;

  double transmissibility(int a, int b) const {
    const auto A = static_cast<std::size_t>(a), B = static_cast<std::size_t>(b);
    if (nx > 1 && b - a == 1) {  // X
      const double area = 0.5 * (dy[A] + dy[B]) * 0.5 * (dz[A] + dz[B]);
      return kDarcyFactor * area / (dx[A] / (2 * permx[A]) + dx[B] / (2 * permx[B]));
    }
    if (ny > 1 && b - a == nx) {  // Y
      const double area = 0.5 * (dx[A] + dx[B]) * 0.5 * (dz[A] + dz[B]);
      return kDarcyFactor * area / (dy[A] / (2 * permy[A]) + dy[B] / (2 * permy[B]));
    }
    const double area = 0.5 * (dx[A] + dx[B]) * 0.5 * (dy[A] + dy[B]);
    return kDarcyFactor * area / (dz[A] / (2 * permz[A]) + dz[B] / (2 * permz[B]));
  }
};

namespace tiny_detail {

// Runs the Cartesian set-up of the process-wide simulation data on the sizes
// of g and takes the grid block out; the simulation data's grid and geometry
// blocks are put back as they were (the caller's other settings stay).
inline void build(TinyGrid& g, double top) {
  SimulationData& sim = SimulationData::instance();
  const GridData savedGrid = sim.grid;
  const GridGeometryInput savedGeometry = sim.gridGeometry;
  sim.grid = GridData();
  sim.gridGeometry = GridGeometryInput();
  sim.grid.nx = g.nx;
  sim.grid.ny = g.ny;
  sim.grid.nz = g.nz;
  sim.grid.nb = g.nb();
  sim.gridGeometry.DX = g.dx;
  sim.gridGeometry.DY = g.dy;
  sim.gridGeometry.DZ = g.dz;
  sim.gridGeometry.PERMX = g.permx;
  sim.gridGeometry.PERMY = g.permy;
  sim.gridGeometry.PERMZ = g.permz;
  sim.grid.poro = g.poro;
  sim.computeGridGeometry();
  g.grid = sim.grid;
  sim.grid = savedGrid;
  sim.gridGeometry = savedGeometry;

  // Cell-centre depths from the layer thicknesses (column-wise).
  g.depth.assign(static_cast<std::size_t>(g.nb()), 0.0);
  const int layer = g.nx * g.ny;
  for (int c = 0; c < g.nb(); ++c) {
    double d = top + 0.5 * g.dz[static_cast<std::size_t>(c)];
    for (int above = c - layer; above >= 0; above -= layer) d += g.dz[static_cast<std::size_t>(above)];
    g.depth[static_cast<std::size_t>(c)] = d;
  }
  g.grid.depth = g.depth;
  g.grid.setIdentityCellMap();
}

}  // namespace tiny_detail

// Two cells side by side along X.
inline TinyGrid twoCellPair() {
  TinyGrid g;
  g.nx = 2;
  g.dx = {90.0, 130.0};
  g.dy = {70.0, 55.0};
  g.dz = {9.0, 12.5};
  g.permx = {250.0, 140.0};
  g.permy = {110.0, 65.0};
  g.permz = {21.0, 13.0};
  g.poro = {0.22, 0.17};
  tiny_detail::build(g, 1500.0);
  return g;
}

// Three cells stacked along Z (depth increases with the cell index).
inline TinyGrid verticalColumn() {
  TinyGrid g;
  g.nz = 3;
  g.dx = {80.0, 95.0, 70.0};
  g.dy = {60.0, 75.0, 50.0};
  g.dz = {6.0, 11.0, 8.5};
  g.permx = {200.0, 310.0, 170.0};
  g.permy = {90.0, 140.0, 60.0};
  g.permz = {14.0, 35.0, 9.0};
  g.poro = {0.24, 0.19, 0.27};
  tiny_detail::build(g, 2000.0);
  return g;
}

// n cells in a row along X (n >= 2), sizes and permeabilities varying cell by cell.
inline TinyGrid line(int n) {
  TinyGrid g;
  g.nx = n;
  for (int i = 0; i < n; ++i) {
    const double s = static_cast<double>(i);
    g.dx.push_back(100.0 + 7.0 * s + (i % 2 == 0 ? 0.0 : 13.0));
    g.dy.push_back(60.0 - 1.5 * s);
    g.dz.push_back(10.0 + 0.7 * s);
    g.permx.push_back(150.0 + 35.0 * ((i * 7) % 5));
    g.permy.push_back(70.0 + 11.0 * ((i * 3) % 4));
    g.permz.push_back(12.0 + 2.0 * (i % 3));
    g.poro.push_back(0.18 + 0.01 * ((i * 5) % 7));
  }
  tiny_detail::build(g, 1800.0);
  return g;
}

}  // namespace kova::test
