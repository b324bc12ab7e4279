// The streamline tracer on small Cartesian grids with given connection
// fluxes: straight streamlines of uniform flow with their times of flight,
// the exponential path of a linearly varying velocity, seeding, covering,
// stop cells, the grid boundary, and the fields a trace must not hang on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "input/SimulationData.hpp"
#include "output/StreamlineTracer.hpp"
#include "wells/StdWell.hpp"

namespace kova::test {
namespace {

// An nx x ny x nz grid with unequal DX per column (DY, DZ uniform so each face
// area is unambiguous), porosity varying per cell and one two-point
// connection per face, numbered as the grid set-up numbers them (x faces,
// then y, then z).
struct TracerGrid {
  TracerGrid(int nx, int ny, int nz, int h) {
    GridData& grid = data.grid;
    grid.nx = nx;
    grid.ny = ny;
    grid.nz = nz;
    grid.nb = nx * ny * nz;
    data.solverControl.diagnostics.streamlines = h;
    const auto n = static_cast<std::size_t>(grid.nb);
    GridGeometryInput& g = data.gridGeometry;
    g.DX.resize(n);
    g.DY.assign(n, dy);
    g.DZ.assign(n, dz);
    grid.poro.resize(n);
    for (std::size_t c = 0; c < n; ++c) {
      g.DX[c] = 10.0 + 2.0 * static_cast<double>(c % static_cast<std::size_t>(nx));
      grid.poro[c] = 0.2 + 0.01 * static_cast<double>(c);
    }
    const auto connect = [&](int a, int b, int direction, double area) {
      InputConnection rec = InputConnection::twoPoint(a, b, -1.0, 1.0);
      rec.direction = direction;
      rec.area = area;
      grid.conns.push_back(rec);
    };
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i + 1 < nx; ++i) connect(cell(i, j, k), cell(i + 1, j, k), 0, dy * dz);
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j + 1 < ny; ++j)
        for (int i = 0; i < nx; ++i) connect(cell(i, j, k), cell(i, j + 1, k), 1, g.DX[cell(i, j, k)] * dz);
    for (int k = 0; k + 1 < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) connect(cell(i, j, k), cell(i, j, k + 1), 2, g.DX[cell(i, j, k)] * dy);
  }
  int cell(int i, int j, int k) const { return i + data.grid.nx * (j + data.grid.ny * k); }
  // Flux q on every connection along axis a, 0 on the others.
  std::vector<double> uniform(int axis, double q) const {
    std::vector<double> flux(data.grid.conns.size(), 0.0);
    for (std::size_t k = 0; k < flux.size(); ++k)
      if (data.grid.conns[k].direction == axis) flux[k] = q;
    return flux;
  }
  double volumeTime(int c, double velocityTimesArea) const {
    return data.gridGeometry.DX[static_cast<std::size_t>(c)] * dy * dz * data.grid.poro[static_cast<std::size_t>(c)] /
           velocityTimesArea;
  }

  static constexpr double dy = 7.0, dz = 3.0;
  SimulationData data;
};

std::set<int> cellsCrossed(std::span<const TracedStreamline> lines) {
  std::set<int> cells;
  for (const TracedStreamline& l : lines) cells.insert(l.cells.begin(), l.cells.end());
  return cells;
}

TEST(StreamlineTracerTest, UniformFlowGivesStraightStreamlinesThroughTheCellsInOrder) {
  // 5 x 1 x 1, flow along +x of 42 m3/day: one seed cell (0) with h = 2, no
  // stop cell; every streamline runs straight from its seed through cells
  // 0..4 and ends in cell 4, the last interior cell (the exit point is not
  // kept). Time of flight through a cell = its pore volume / flux.
  TracerGrid grid(5, 1, 1, 2);
  const double q = 42.0;
  StreamlineTracer tracer(grid.data);
  tracer.trace(grid.uniform(0, q), std::vector<std::int32_t>{0}, {});
  ASSERT_EQ(tracer.streamlines().size(), 8u);  // 4h, and every cell is crossed: no covering line
  for (std::size_t k = 0; k < 8; ++k) {
    const TracedStreamline& line = tracer.streamlines()[k];
    SCOPED_TRACE(k);
    ASSERT_EQ(line.cells, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    ASSERT_EQ(line.points.size(), 5u);
    ASSERT_EQ(line.timeOfFlight.size(), 5u);
    const double s = static_cast<double>(k / 4 + 1) / 3.0;
    const double x0[4] = {s, 0.01, s, 0.99}, y0[4] = {0.01, s, 0.99, s};
    EXPECT_DOUBLE_EQ(line.points[0].x, x0[k % 4]);
    // In the seed cell the velocity grows linearly from 0 at the closed face
    // to u: from x0 the time is (pore volume / flux) ln(1 / x0); beyond it
    // the velocity is uniform in each cell.
    double expected = std::log(1.0 / x0[k % 4]) * grid.volumeTime(0, q);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_DOUBLE_EQ(line.points[i].y, y0[k % 4]);
      EXPECT_DOUBLE_EQ(line.points[i].z, 0.5);
      if (i == 0) continue;
      EXPECT_DOUBLE_EQ(line.points[i].x, 0.0);
      EXPECT_NEAR(line.timeOfFlight[i], expected, 1e-12 * expected);
      expected += grid.volumeTime(static_cast<int>(i), q);
    }
  }
  EXPECT_EQ(tracer.cellFaces()[1].plusNeighbour[0], 2);
  EXPECT_EQ(tracer.cellFaces()[1].minusNeighbour[0], 0);
  EXPECT_EQ(tracer.cellFaces()[4].plusNeighbour[0], -1);
  EXPECT_DOUBLE_EQ(tracer.cellFaces()[1].faceFlux[0], q / (TracerGrid::dy * TracerGrid::dz));

  // The same flow along -x (and a connection stored with its cells the other
  // way round) runs from the last cell to the first.
  TracerGrid reversed(5, 1, 1, 1);
  std::swap(reversed.data.grid.conns[2].cells[0], reversed.data.grid.conns[2].cells[1]);
  std::vector<double> flux = reversed.uniform(0, -q);
  flux[2] = q;
  StreamlineTracer back(reversed.data);
  back.trace(flux, std::vector<std::int32_t>{4}, {});
  ASSERT_EQ(back.streamlines().size(), 4u);
  EXPECT_EQ(back.streamlines()[0].cells, (std::vector<std::int32_t>{4, 3, 2, 1, 0}));
  EXPECT_DOUBLE_EQ(back.streamlines()[0].points[1].x, 1.0);
}

TEST(StreamlineTracerTest, LinearVelocityFollowsTheExponentialPath) {
  // 3 x 1 x 1 with fluxes 10 and 30 m3/day on the two x faces: in cell 1 the
  // velocity grows linearly from u1 to u2, so crossing it takes
  // dx ln(u2 / u1) / (u2 - u1) (interstitial velocities).
  TracerGrid grid(3, 1, 1, 1);
  StreamlineTracer tracer(grid.data);
  tracer.trace(std::vector<double>{10.0, 30.0}, std::vector<std::int32_t>{0}, {});
  const TracedStreamline& line = tracer.streamlines()[1];  // x- face seed at 0.01
  ASSERT_EQ(line.cells, (std::vector<std::int32_t>{0, 1, 2}));
  const double area = TracerGrid::dy * TracerGrid::dz, phi = grid.data.grid.poro[1], dx = grid.data.gridGeometry.DX[1];
  const double u1 = 10.0 / area / phi, u2 = 30.0 / area / phi;
  const double crossing = dx * std::log(u2 / u1) / (u2 - u1);
  EXPECT_NEAR(line.timeOfFlight[2] - line.timeOfFlight[1], crossing, 1e-12 * crossing);
  // Cell 0: the velocity goes from 0 at the closed face to u1: from x = 0.01
  // the time is dx0 ln(1 / 0.01) / u1(cell 0).
  const double u0 = 10.0 / area / grid.data.grid.poro[0], dx0 = grid.data.gridGeometry.DX[0];
  EXPECT_NEAR(line.timeOfFlight[1], dx0 * std::log(100.0) / u0, 1e-10);
}

TEST(StreamlineTracerTest, SeedsStopsAndCoveringOfEveryCell) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> seeds, stops;
    double q;                     // flux on every x connection of the 4 x 3 x 2 grid
    std::size_t seeded;           // streamlines from the seeds
    std::size_t onePoint;         // of them with a single point
    bool everyCellCovered;
  };
  const std::vector<Case> cases = {
      // An injector in cell 0 and a producer at the far end of its row.
      {"injector and producer", {0}, {3}, 5.0, 12, 0, true},
      // A producer seed cell: its streamlines are single points.
      // The cell behind it (4, whose backward trace cannot leave it and whose
      // downstream neighbour stops every trace) gets no streamline.
      {"seed in a stop cell", {5}, {5}, 5.0, 12, 12, false},
      // No injector: every streamline starts at a cell centre, one per row.
      {"no injector", {}, {}, 5.0, 0, 0, true},
      // No flow: no trace leaves its cell; nothing but the seeds' points.
      {"no flow", {0}, {}, 0.0, 12, 12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TracerGrid grid(4, 3, 2, 3);
    StreamlineTracer tracer(grid.data);
    tracer.trace(grid.uniform(0, c.q), c.seeds, c.stops);
    const std::span<const TracedStreamline> lines = tracer.streamlines();
    ASSERT_GE(lines.size(), c.seeded);
    std::size_t single = 0;
    for (std::size_t k = 0; k < c.seeded; ++k) single += lines[k].cells.size() == 1 ? 1 : 0;
    EXPECT_EQ(single, c.onePoint);
    for (std::size_t k = c.seeded; k < lines.size(); ++k) {
      // A covering streamline runs from the upstream boundary (x = 0) of its
      // row or a stop cell to the row's end, through the centre of a cell.
      EXPECT_GE(lines[k].cells.size(), 2u);
      const std::int32_t front = lines[k].cells.front();
      EXPECT_TRUE(front % 4 == 0 || (!c.stops.empty() && front == c.stops[0])) << front;
      EXPECT_DOUBLE_EQ(lines[k].timeOfFlight.front(), 0.0);
      bool centre = false;
      for (const Point& p : lines[k].points) centre = centre || (p.x == 0.5 && p.y == 0.5 && p.z == 0.5);
      EXPECT_TRUE(centre);
      for (std::size_t i = 1; i < lines[k].cells.size(); ++i) {
        EXPECT_EQ(lines[k].cells[i], lines[k].cells[i - 1] + 1);
        EXPECT_GT(lines[k].timeOfFlight[i], lines[k].timeOfFlight[i - 1]);
      }
    }
    EXPECT_EQ(cellsCrossed(lines).size() == 24u, c.everyCellCovered);
    if (c.q == 0.0) {
      EXPECT_EQ(lines.size(), c.seeded);  // covering adds none when no trace moves
    }
    if (!c.stops.empty() && c.seeds != c.stops) {
      // Streamlines of the seed's row end in the stop cell.
      for (std::size_t k = 0; k < c.seeded; ++k) EXPECT_EQ(lines[k].cells.back(), 3);
    }
  }
}

TEST(StreamlineTracerTest, TracesEndOnCirculationAndOnAFluxThatIsNotANumber) {
  // A 2 x 2 x 1 loop 0 -> 1 -> 3 -> 2 -> 0 without a stop cell never reaches
  // a boundary: every trace ends at the step limit.
  TracerGrid loop(2, 2, 1, 1);
  // Connections: x (0-1), x (2-3), y (0-2), y (1-3).
  StreamlineTracer tracer(loop.data);
  tracer.trace(std::vector<double>{4.0, -4.0, -4.0, 4.0}, std::vector<std::int32_t>{0}, {});
  ASSERT_FALSE(tracer.streamlines().empty());
  // The seeded traces go round until the bound cuts them.
  EXPECT_EQ(static_cast<std::int64_t>(tracer.streamlines()[0].cells.size()), tracer.stepLimit() + 1);
  for (const TracedStreamline& line : tracer.streamlines()) {
    EXPECT_LE(static_cast<std::int64_t>(line.cells.size()), tracer.stepLimit() + 1);
    for (const Point& p : line.points)
      for (double v : {p.x, p.y, p.z}) EXPECT_TRUE(v >= 0.0 && v <= 1.0) << v;
  }

  // A flux that is not a number (the face between cells 1 and 2) ends every
  // trace in a cell that reads it: no streamline crosses that face.
  TracerGrid grid(4, 1, 1, 1);
  std::vector<double> flux{3.0, std::numeric_limits<double>::quiet_NaN(), 3.0};
  StreamlineTracer nan(grid.data);
  nan.trace(flux, std::vector<std::int32_t>{0}, {});
  ASSERT_EQ(nan.streamlines().size(), 5u);  // the 4 seeded ones and cell 3's from cell 2
  for (const TracedStreamline& line : nan.streamlines()) {
    for (std::size_t i = 1; i < line.cells.size(); ++i) EXPECT_NE(line.cells[i - 1] + line.cells[i], 3);
    for (double t : line.timeOfFlight) EXPECT_TRUE(std::isfinite(t));
  }
  EXPECT_EQ(nan.streamlines()[0].cells, (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(nan.streamlines()[4].cells, (std::vector<std::int32_t>{2, 3}));
}

TEST(StreamlineTracerTest, WellsGiveSeedsAndStopsAndACountOfZeroTracesNothing) {
  TracerGrid grid(4, 1, 1, 1);
  const auto well = [](const char* name, int type, std::vector<std::int32_t> cells) {
    const std::size_t n = cells.size();
    return std::make_shared<StdWell>(name, type, std::move(cells), std::vector<double>(n, 1000.0),
                                     std::vector<tanglo::ADScalar>(n, tanglo::ADScalar(1.0)),
                                     std::vector<WellControl>{});
  };
  // A closed injector (no perforation) seeds nothing; the producer's first
  // perforated cell stops the traces.
  const std::vector<std::shared_ptr<Well>> wells{well("I", 1, {1, 0}), well("J", 1, {}), well("P", -1, {2, 3})};
  StreamlineTracer tracer(grid.data);
  tracer.trace(grid.uniform(0, 6.0), wells);
  // 4 from cell 1 into the stop cell 2; cell 3's from the stop cell out of
  // the grid; none for cell 0 (against the flow it cannot leave its cell).
  ASSERT_EQ(tracer.streamlines().size(), 5u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(tracer.streamlines()[k].cells, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(tracer.streamlines()[4].cells, (std::vector<std::int32_t>{2, 3}));

  grid.data.solverControl.diagnostics.streamlines = 0;
  tracer.trace(grid.uniform(0, 6.0), wells);
  EXPECT_TRUE(tracer.streamlines().empty());
}

}  // namespace
}  // namespace kova::test
