// Ordinary upscaling: the property controls merged into coarse blocks of the
// Cartesian grid, one reduced control per block.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "input/SimulationData.hpp"
#include "optimization/ControlSpaceReduction.hpp"
#include "optimization/OptimizationProblem.hpp"
#include "optimization/OptimizationSettings.hpp"

namespace kova {

namespace {

// The connection's direction field: 2 is the z direction.
constexpr std::int32_t kVerticalMarker = 2;

// Zero-based position of a cell in the Cartesian grid. The 64-bit fields let differences and
// products be formed without narrowing.
struct CellIjk {
  std::int64_t i, j, k;
};

// Inverts p = i + nx * (j + ny * k), where x runs fastest. With nx = 4 and ny = 3, cell 18 gives k
// = 18 / 12 = 1, j = 6 / 4 = 1 and i = 18 - 4 * 4 = 2.
CellIjk splitCell(std::int64_t p, std::int64_t nx, std::int64_t ny) {
  const std::int64_t k = p / (nx * ny);
  const std::int64_t j = (p - nx * ny * k) / nx;
  return {p - nx * (ny * k + j), j, k};
}

}  // namespace

// Visits the grid block by block and collects each block's active cells in a group. For PERM
// controls the members are control indices and the map is complete. For other kinds they are
// active cell indices, an intermediate result that buildTranMapAfterOrdup turns into groups of
// connections.
void ControlSpaceReduction::applyOrdinaryUpscaling() {
  const GridData& grid = SimulationData::instance().grid;
  const bool perm = OptimizationSettings::instance().controlKind == kControlPERM;
  const std::int32_t nx = grid.nx, ny = grid.ny, nz = grid.nz;
  // Block sizes below 1 count as 1, which leaves that direction unmerged and avoids a division by
  // zero.
  const std::int32_t bx = std::max(ordupBlock[0], 1), by = std::max(ordupBlock[1], 1), bz = std::max(ordupBlock[2], 1);
  // Rounded up so that a remainder gets a block of its own: 10 cells in blocks of 3 make 4 blocks,
  // the last with 10 - 9 = 1 cell.
  const auto blocksX = static_cast<std::int32_t>(std::ceil(static_cast<double>(nx) / bx));
  const auto blocksY = static_cast<std::int32_t>(std::ceil(static_cast<double>(ny) / by));
  const auto blocksZ = static_cast<std::int32_t>(std::ceil(static_cast<double>(nz) / bz));
  const std::vector<std::int32_t> none;
  const std::vector<std::int32_t>& cellControl = m_problem != nullptr ? m_problem->cellControlIndex : none;
  const std::int32_t before = perm ? (m_problem != nullptr ? m_problem->numControlValues : 0)
                                   : static_cast<std::int32_t>(SimulationData::instance().activeCells.size());
  groups.clear();
  if (perm) groupOfControl.assign(static_cast<std::size_t>(std::max(before, 0)), -1);
  for (std::int32_t kz = 0; kz < blocksZ; ++kz) {
    for (std::int32_t ky = 0; ky < blocksY; ++ky) {
      for (std::int32_t kx = 0; kx < blocksX; ++kx) {
        const std::int32_t x0 = kx * bx, y0 = ky * by, z0 = kz * bz;
        // The last block of a row takes what is left.
        const std::int32_t ex = kx == blocksX - 1 ? nx - x0 : bx;
        const std::int32_t ey = ky == blocksY - 1 ? ny - y0 : by;
        const std::int32_t ez = kz == blocksZ - 1 ? nz - z0 : bz;
        // The group is created on the first member found, so a block without active cells or
        // controls leaves no empty group.
        bool opened = false;
        for (std::int32_t dz = 0; dz < ez; ++dz) {
          for (std::int32_t dy = 0; dy < ey; ++dy) {
            for (std::int32_t dx = 0; dx < ex; ++dx) {
              // Widened to 64 bits before multiplying, since the cell number of a large grid can
              // exceed the 32-bit range.
              const std::int64_t deck = (static_cast<std::int64_t>(z0 + dz) * ny + y0 + dy) * nx + x0 + dx;
              // Translates the Cartesian cell to its active index. Cells beyond the end of the map
              // keep their number, so a missing map means that all cells are active; a negative
              // entry marks an inactive cell.
              const std::int32_t a = static_cast<std::size_t>(deck) < grid.cellMap.size()
                                         ? grid.cellMap[static_cast<std::size_t>(deck)]
                                         : static_cast<std::int32_t>(deck);
              if (a < 0) continue;
              std::int32_t member = a;
              if (perm) {
                member = static_cast<std::size_t>(a) < cellControl.size() ? cellControl[static_cast<std::size_t>(a)] : -1;
                // An active cell need not carry a control; such cells are left out of the group.
                if (member < 0 || static_cast<std::size_t>(member) >= groupOfControl.size()) continue;
              }
              if (!opened) {
                groups.emplace_back();
                opened = true;
              }
              if (perm) groupOfControl[static_cast<std::size_t>(member)] = static_cast<std::int32_t>(groups.size()) - 1;
              groups.back().push_back(member);
            }
          }
        }
      }
    }
  }
  Logger::instance().channel(1) << "After Ordinary Upscaling (ORDUP) number of blocks has been reduced from " << before
                                << " to " << groups.size() << ".\n"
                                << std::endl;
}

// Returns the axis along which the two cells of a connection are direct neighbours, or "N" if they
// are not, as for a connection that skips a layer. An index outside the connection list ends the
// run.
std::string ControlSpaceReduction::connectionDirection(std::int32_t c) const {
  const SimulationData& data = SimulationData::instance();
  const GridData& grid = data.grid;
  if (c < 0 || static_cast<std::size_t>(c) >= grid.conns.size())
    fatal("Error: connection " + std::to_string(c) + " does not exist!\n", 1);
  const InputConnection& conn = grid.conns[static_cast<std::size_t>(c)];
  if (conn.cells.size() < 2) return "N";
  // Neighbourhood can be judged only on Cartesian numbers, because active numbering closes the
  // gaps left by inactive cells. An index not in the list is used unchanged.
  auto deckOf = [&](std::int32_t active) -> std::int64_t {
    if (active >= 0 && static_cast<std::size_t>(active) < data.activeCells.size())
      return data.activeCells[static_cast<std::size_t>(active)];
    return active;
  };
  const CellIjk p = splitCell(deckOf(conn.cells[0]), grid.nx, grid.ny);
  const CellIjk q = splitCell(deckOf(conn.cells[1]), grid.nx, grid.ny);
  // Each test needs two equal coordinates and a step of exactly 1 in the third, so at most one can
  // succeed and their order does not matter.
  if (p.i == q.i && p.j == q.j && std::abs(p.k - q.k) == 1) return "Z";
  if (p.j == q.j && p.k == q.k && std::abs(p.i - q.i) == 1) return "X";
  if (p.i == q.i && p.k == q.k && std::abs(p.j - q.j) == 1) return "Y";
  return "N";
}

// Turns the blocks of cells into groups of connection controls. It must follow
// applyOrdinaryUpscaling in its non-PERM form, since it reads groups as lists of active cells
// before refilling it. The first pass files each control under its two cells, and the second
// collects the controls block by block.
void ControlSpaceReduction::buildTranMapAfterOrdup() {
  LogChannel& out = Logger::instance().channel(1);
  out << "\nPreparing TRAN-control map after ORDUP ..." << std::endl;
  out << "--------------------------------------------------\n" << std::endl;
  SimulationData& data = SimulationData::instance();
  const std::int32_t n = m_problem != nullptr ? m_problem->numControlValues : 0;
  const bool split = ordupKey == "HVTRAN";
  std::vector<std::vector<std::int32_t>> cellControls(data.activeCells.size());
  // The cell blocks are taken over before groups is reused for the result. The explicit clear is
  // needed because a moved-from vector has no specified content.
  const std::vector<std::vector<std::int32_t>> blocks = std::move(groups);
  groups.clear();
  groupOfControl.assign(static_cast<std::size_t>(std::max(n, 0)), -1);
  // Flattens the controls in the problem's order, so that position i is the same control as in
  // groupOfControl. A position not filled keeps -1, which connectionDirection rejects.
  std::vector<std::int32_t> connectionOf(static_cast<std::size_t>(std::max(n, 0)), -1);
  if (m_problem != nullptr) {
    std::size_t i = 0;
    for (const OptimizationControl& control : m_problem->controls)
      for (std::size_t v = 0; v < control.values.size() && i < connectionOf.size(); ++v, ++i)
        connectionOf[i] = control.connectionIndex;
  }
  std::int64_t neighbouring = 0, vertical = 0, other = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t v = connectionOf[static_cast<std::size_t>(i)];
    const std::string d = connectionDirection(v);
    // A connection between cells that are not neighbours cannot be placed in a block and keeps a
    // group of its own. These groups are numbered before those of the blocks.
    if (d == "N") {
      groupOfControl[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(groups.size());
      groups.push_back({i});
      ++other;
      continue;
    }
    // Any direction other than "N" implies at least two cells, so both sides can be read.
    InputConnection& conn = data.grid.conns[static_cast<std::size_t>(v)];
    for (std::size_t side = 0; side < 2; ++side) {
      const std::int32_t cell = conn.cells[side];
      if (cell >= 0 && static_cast<std::size_t>(cell) < cellControls.size())
        cellControls[static_cast<std::size_t>(cell)].push_back(i);
    }
    ++neighbouring;
    if (split && d == "Z") {
      // Changes the shared grid data, not a copy. The splitting step below reads this mark to tell
      // vertical connections from horizontal ones.
      conn.direction = kVerticalMarker;
      ++vertical;
    }
  }
  for (const std::vector<std::int32_t>& block : blocks) {
    bool opened = false;
    for (const std::int32_t cell : block) {
      if (cell < 0 || static_cast<std::size_t>(cell) >= cellControls.size()) continue;
      for (const std::int32_t idx : cellControls[static_cast<std::size_t>(cell)]) {
        // A connection between two blocks is listed under a cell of each; the block visited first
        // takes it. With cells 0, 1 in one block and 2, 3 in the next, connection 1-2 goes to the
        // first. Without this test it would be in two groups.
        if (groupOfControl[static_cast<std::size_t>(idx)] >= 0) continue;
        if (!opened) {
          groups.emplace_back();
          opened = true;
        }
        groupOfControl[static_cast<std::size_t>(idx)] = static_cast<std::int32_t>(groups.size()) - 1;
        groups.back().push_back(idx);
      }
    }
    if (split && opened) {
      // Horizontal members first, then the vertical ones, each only when present.
      std::vector<std::int32_t> horizontal, upright;
      for (const std::int32_t idx : groups.back()) {
        const std::int32_t v = connectionOf[static_cast<std::size_t>(idx)];
        (data.grid.conns[static_cast<std::size_t>(v)].direction == kVerticalMarker ? upright : horizontal).push_back(idx);
      }
      // The mixed group is replaced by one or two new ones, so its index is reused by the first
      // part. The size read before each push is the index that part will receive.
      groups.pop_back();
      // Every control keeps pointing at the group that holds it.
      for (std::vector<std::int32_t>* part : {&horizontal, &upright}) {
        if (part->empty()) continue;
        for (const std::int32_t idx : *part)
          groupOfControl[static_cast<std::size_t>(idx)] = static_cast<std::int32_t>(groups.size());
        groups.push_back(std::move(*part));
      }
    }
  }
  out << "Discovered: " << neighbouring << " neighboring ";
  // vertical is counted only under HVTRAN, so the XY and Z breakdown appears only for that key.
  if (vertical != 0) out << "(" << (neighbouring - vertical) << " XY and " << vertical << " Z) ";
  out << "and " << other << " no-neighboring connections." << std::endl;
  out << "After multiscale filtering control space has been reduced from " << n << " to " << groups.size()
      << " dimensions.\n"
      << std::endl;
}

}  // namespace kova
