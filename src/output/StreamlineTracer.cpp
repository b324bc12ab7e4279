// Face fluxes from the connections' total fluxes, seeding on the injectors,
// the semi-analytic trace through each cell and the covering of the cells no
// seeded streamline crossed.
#include "output/StreamlineTracer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "input/SimulationData.hpp"
#include "wells/Well.hpp"

namespace kova {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Shortest exit time that counts as a step (shorter ones are a point already
// on the face it would leave by).
constexpr double kShortestTime = 1e-10;
constexpr double kFaceTolerance = 1e-10;
// Darcy flux [m/day] below which a face carries no flow: what round-off
// leaves of a field at rest (a column at hydrostatic equilibrium), which
// would otherwise give streamlines with times of flight of millions of years.
constexpr double kStillFlux = 1e-9;

// log1p(u) / u, 1 at u = 0: the time to cover a distance d along which the
// velocity goes linearly from v to v (1 + u) is d / v times this.
double logRatio(double u) { return std::abs(u) < 1e-8 ? 1.0 - 0.5 * u : std::log1p(u) / u; }
// expm1(z) / z, 1 at z = 0: the distance covered in time t from velocity v
// with gradient A is v t times this at z = A t.
double expRatio(double z) { return std::abs(z) < 1e-8 ? 1.0 + 0.5 * z : std::expm1(z) / z; }

}  // namespace

StreamlineTracer::StreamlineTracer(const SimulationData& data) : m_data(data) {}

void StreamlineTracer::prepareCells() {
  const GridData& grid = m_data.grid;
  const GridGeometryInput& geometry = m_data.gridGeometry;
  const auto n = static_cast<std::size_t>(std::max(grid.nb, 0));
  m_sizes.assign(3 * n, 0.0);
  m_porosities.assign(n, 0.0);
  const std::vector<double>* sizes[3] = {&geometry.DX, &geometry.DY, &geometry.DZ};
  for (std::size_t c = 0; c < n; ++c) {
    // Cell sizes are kept per full-grid cell; cells beyond the grid box
    // (pseudo-well cells) have none.
    const std::size_t full =
        c < m_data.activeCells.size() ? static_cast<std::size_t>(m_data.activeCells[c]) : c;
    bool sized = true;
    for (int a = 0; a < 3; ++a) sized = sized && full < sizes[a]->size() && (*sizes[a])[full] > 0.0;
    if (sized)
      for (std::size_t a = 0; a < 3; ++a) m_sizes[3 * c + a] = (*sizes[a])[full];
    if (c < grid.poro.size()) m_porosities[c] = grid.poro[c];
  }
}

void StreamlineTracer::computeFaceFluxes(std::span<const double> connectionFlux) {
  prepareCells();
  const std::vector<InputConnection>& conns = m_data.grid.conns;
  const auto n = static_cast<std::int32_t>(m_porosities.size());
  m_cellFaces.assign(static_cast<std::size_t>(n), CellFaces{});
  m_visited.assign(static_cast<std::size_t>(n), false);
  m_stop.assign(static_cast<std::size_t>(n), false);
  for (std::size_t k = 0; k < conns.size() && k < connectionFlux.size(); ++k) {
    const InputConnection& conn = conns[k];
    const std::int32_t a = conn.direction;
    if (a < 0 || a > 2 || conn.cells.size() < 2) continue;
    // The cell on the negative side has the lower number (cells are
    // numbered i + nx (j + ny k) and renumbered in that order).
    std::int32_t c = conn.cells[0], d = conn.cells[1];
    double flux = connectionFlux[k];
    if (c > d) {
      std::swap(c, d);
      flux = -flux;
    }
    if (c < 0 || d >= n || c == d) continue;
    const auto i = static_cast<std::size_t>(c);
    const double* size = &m_sizes[3 * i];
    if (size[0] <= 0.0 || m_sizes[3 * static_cast<std::size_t>(d)] <= 0.0) continue;
    // A connection without a face area (a transmissibility given as such)
    // takes the cross-section of its first cell.
    const double area = conn.area > 0.0 ? conn.area : size[(a + 1) % 3] * size[(a + 2) % 3];
    CellFaces& faces = m_cellFaces[i];
    faces.faceFlux[a] += flux / area;
    faces.plusNeighbour[a] = d;
    m_cellFaces[static_cast<std::size_t>(d)].minusNeighbour[a] = c;
  }
  for (CellFaces& faces : m_cellFaces)
    for (double& f : faces.faceFlux)
      if (std::abs(f) < kStillFlux) f = 0.0;

  m_flow.resize(m_cellFaces.size());
  for (std::size_t c = 0; c < m_cellFaces.size(); ++c) {
    const CellFaces& faces = m_cellFaces[c];
    CellFlow& flow = m_flow[c];
    const double phi = m_porosities[c];
    flow.open = phi > 0.0 && m_sizes[3 * c] > 0.0;
    for (int a = 0; a < 3; ++a) {
      const std::int32_t m = faces.minusNeighbour[a];
      flow.size[a] = m_sizes[3 * c + static_cast<std::size_t>(a)];
      flow.plusNeighbour[a] = faces.plusNeighbour[a];
      flow.minusNeighbour[a] = m;
      flow.plusVelocity[a] = flow.open ? faces.faceFlux[a] / phi : 0.0;
      flow.minusVelocity[a] = flow.open && m != -1 ? m_cellFaces[static_cast<std::size_t>(m)].faceFlux[a] / phi : 0.0;
    }
  }
}

void StreamlineTracer::trace(std::span<const double> connectionFlux, const std::vector<std::shared_ptr<Well>>& wells) {
  std::vector<std::int32_t> seeds, stops;
  for (const std::shared_ptr<Well>& well : wells) {
    if (!well || !well->isOpen()) continue;
    const std::int32_t first = well->cells().front();
    (well->isProducer() ? stops : seeds).push_back(first);
  }
  trace(connectionFlux, seeds, stops);
}

void StreamlineTracer::trace(std::span<const double> connectionFlux, std::span<const std::int32_t> seedCells,
                             std::span<const std::int32_t> stopCells) {
  m_streamlines.clear();
  const std::int32_t h = m_data.solverControl.diagnostics.streamlines;
  if (h <= 0) return;
  computeFaceFluxes(connectionFlux);
  const std::size_t n = m_cellFaces.size();
  for (const std::int32_t c : stopCells)
    if (c >= 0 && static_cast<std::size_t>(c) < n) m_stop[static_cast<std::size_t>(c)] = true;

  // h streamlines on each lateral face of every seed cell, in the order
  // y-, x-, y+, x+ per seed position.
  for (const std::int32_t c : seedCells) {
    if (c < 0 || static_cast<std::size_t>(c) >= n) continue;
    m_visited[static_cast<std::size_t>(c)] = true;
    for (std::int32_t k = 0; k < 4 * h; ++k) {
      const double s = static_cast<double>(k / 4 + 1) / static_cast<double>(h + 1);
      static constexpr double kNear = 0.01, kFar = 0.99;
      const Point seeds[4] = {{s, kNear, 0.5}, {kNear, s, 0.5}, {s, kFar, 0.5}, {kFar, s, 0.5}};
      m_streamlines.push_back(TracedStreamline{{c}, {seeds[k % 4]}, {0.0}});
    }
  }
  for (TracedStreamline& line : m_streamlines) traceStreamline(line, +1);

  // Every cell still not crossed: the streamline through its centre, from
  // where it enters the grid's flow (traced backward) on to where it ends.
  for (std::size_t o = 0; o < n; ++o) {
    if (m_visited[o]) continue;
    m_visited[o] = true;
    TracedStreamline back{{static_cast<std::int32_t>(o)}, {{0.5, 0.5, 0.5}}, {0.0}};
    traceStreamline(back, -1);
    if (back.cells.size() < 2) continue;
    TracedStreamline line;
    line.cells.assign(back.cells.rbegin(), back.cells.rend());
    line.points.assign(back.points.rbegin(), back.points.rend());
    const double total = back.timeOfFlight.back();
    line.timeOfFlight.reserve(back.timeOfFlight.size());
    for (auto t = back.timeOfFlight.rbegin(); t != back.timeOfFlight.rend(); ++t) line.timeOfFlight.push_back(total - *t);
    traceStreamline(line, +1);
    m_streamlines.push_back(std::move(line));
  }
}

void StreamlineTracer::traceStreamline(TracedStreamline& line, int direction) {
  if (line.cells.empty() || line.points.empty()) return;
  if (line.timeOfFlight.size() != line.points.size()) line.timeOfFlight.resize(line.points.size(), 0.0);
  const std::int64_t limit = stepLimit();
  for (std::int64_t k = 0; k < limit; ++k)
    if (!step(line, direction)) return;
}

bool StreamlineTracer::step(TracedStreamline& line, int direction) {
  const std::int32_t c = line.cells.back();
  if (c < 0 || static_cast<std::size_t>(c) >= m_flow.size()) return false;
  const auto ci = static_cast<std::size_t>(c);
  const CellFlow& flow = m_flow[ci];
  if (m_stop[ci] || !flow.open) return false;
  const double* size = flow.size;

  const Point& p = line.points.back();
  const double xi[3] = {p.x, p.y, p.z};
  double va[3], vp[3], A[3], exit[3];
  bool upward[3];
  for (int i = 0; i < 3; ++i) {
    va[i] = direction * flow.minusVelocity[i];
    const double vb = direction * flow.plusVelocity[i];
    if (!std::isfinite(va[i]) || !std::isfinite(vb) || !std::isfinite(xi[i])) return false;
    A[i] = (vb - va[i]) / size[i];
    vp[i] = va[i] + (vb - va[i]) * xi[i];
    upward[i] = vp[i] > 0.0;
    // Time to reach the face the point moves towards: none when it does not
    // move along the axis or the velocity changes sign before that face.
    exit[i] = kInfinity;
    if (vp[i] > 0.0 && vb > 0.0)
      exit[i] = (1.0 - xi[i]) * size[i] / vp[i] * logRatio((vb - vp[i]) / vp[i]);
    else if (vp[i] < 0.0 && va[i] < 0.0)
      exit[i] = xi[i] * size[i] / -vp[i] * logRatio((va[i] - vp[i]) / vp[i]);
    if (!(exit[i] >= kShortestTime)) exit[i] = kInfinity;
  }
  int leave = 0;
  for (int i = 1; i < 3; ++i)
    if (exit[i] < exit[leave]) leave = i;
  const double tau = exit[leave];
  if (!std::isfinite(tau)) return false;  // a point no axis leaves from

  // The new position; the axis that set the step ends exactly on its face,
  // the others cross a face they reach within the tolerance.
  double next[3];
  std::int32_t cell = c;
  for (int i = 0; i < 3; ++i) {
    next[i] = xi[i] + vp[i] * tau * expRatio(A[i] * tau) / size[i];
    const bool up = i == leave ? upward[i] : next[i] > 1.0 - kFaceTolerance && next[i] > xi[i];
    const bool down = i == leave ? !upward[i] : next[i] < kFaceTolerance && next[i] < xi[i];
    if (up) {
      next[i] = 0.0;
      cell = m_flow[static_cast<std::size_t>(cell)].plusNeighbour[i];
    } else if (down) {
      next[i] = i == leave || next[i] >= -kFaceTolerance ? 1.0 : next[i] + 1.0;
      cell = m_flow[static_cast<std::size_t>(cell)].minusNeighbour[i];
    }
    if (cell == -1) return false;  // leaves the grid: the last interior cell ends it
  }
  line.cells.push_back(cell);
  line.points.push_back({next[0], next[1], next[2]});
  line.timeOfFlight.push_back(line.timeOfFlight.back() + tau);
  m_visited[static_cast<std::size_t>(cell)] = true;
  return true;
}

}  // namespace kova
