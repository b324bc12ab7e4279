// Streamlines of a run: the quarter five-spot example (homogeneous, uniform
// total mobility) against the unit-mobility breakthrough sweep and its mirror
// symmetry, the STREAMLINES records read back from the result file, and a
// restarted run that keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/TestHelpers.hpp"
#include "KovaTestPaths.hpp"
#include "output/Hdf5Dataset.hpp"
#include "output/Hdf5RecordTypes.hpp"
#include "output/StreamlineTracer.hpp"
#include "reservoir/ReservoirBlock.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/Simulator.hpp"
#include "support/DeckRun.hpp"

namespace kova {
namespace {

constexpr int kSide = 32;
constexpr double kRate = 200.0;                                    // m3/day, injected and produced
constexpr double kPoreVolume = kSide * kSide * 10.0 * 10.0 * 10.0 * 0.2;  // m3

std::string quarterFiveSpot(const std::string& prefix, const std::string& restart = "") {
  std::string deck = test::readFile(std::string(KOVA_SOURCE_DIR) + "/examples/quarter_five_spot/QUARTER_FIVE_SPOT.txt");
  const std::string output = "HDF5 REPORT QUARTER_FIVE_SPOT /";
  const std::size_t at = deck.find(output);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) deck.replace(at, output.size(), "HDF5 REPORT " + prefix + " /\n" + restart);
  // The tests solve to a tight Newton tolerance: the iterative solver keeps
  // them short where the example's direct solver would take most of the time.
  const std::string linear = "LINEAR\nSUPERLU /";
  const std::size_t solver = deck.find(linear);
  EXPECT_NE(solver, std::string::npos);
  if (solver != std::string::npos) deck.replace(solver, linear.size(), "LINEAR\nGMRES_CPR0 1e-8 100 100 /");
  return deck;
}

// Column k of STREAMLINES: per streamline its cells and points.
std::vector<TracedStreamline> readColumn(hid_t file, hsize_t k) {
  std::vector<hsize_t> dims;
  EXPECT_TRUE(datasetDimensions(file, "FLOW_TRANSPORT/STREAMLINES", dims));
  std::vector<TracedStreamline> lines;
  if (dims.size() != 2 || dims[0] == 0) return lines;
  std::vector<hvl_t> views(2 * dims[0]);
  EXPECT_TRUE(readHyperslab(file, "FLOW_TRANSPORT/STREAMLINES", streamlineMemoryType(), {0, k}, {dims[0], 1},
                            views.data()));
  for (hsize_t i = 0; i < dims[0]; ++i) {
    const hvl_t& cells = views[2 * i];
    const hvl_t& points = views[2 * i + 1];
    if (cells.len == 0) continue;  // a row beyond the record's streamlines
    TracedStreamline line;
    line.cells.assign(static_cast<int*>(cells.p), static_cast<int*>(cells.p) + cells.len);
    line.points.assign(static_cast<Point*>(points.p), static_cast<Point*>(points.p) + points.len);
    lines.push_back(std::move(line));
  }
  const hsize_t n = dims[0];
  Hid space(H5Screate_simple(1, &n, nullptr));
  EXPECT_GE(H5Dvlen_reclaim(streamlineMemoryType(), space.get(), H5P_DEFAULT, views.data()), 0);
  return lines;
}

int mirrorCell(int c) { return c / kSide + kSide * (c % kSide); }

class StreamlineRunTest : public test::DeckRunTest {
 protected:
  int run(const std::string& prefix, const std::string& restart = "") {
    reset();
    simulator = test::prepareDeck(quarterFiveSpot(prefix, restart), log);
    return test::runCaptured(*simulator, log);
  }
  const StreamlineTracer* tracer() const {
    const auto* block = dynamic_cast<const FlowTransportBlock*>(simulator->blocks().front().get());
    return block != nullptr ? block->tracer() : nullptr;
  }
  std::string log;
};

TEST_F(StreamlineRunTest, QuarterFiveSpotSweepsAtTheUnitMobilityBreakthroughAndKeepsItsRecords) {
  ASSERT_EQ(run("QFS"), 1) << log;
  const StreamlineTracer* t = tracer();
  ASSERT_NE(t, nullptr);
  const std::span<const TracedStreamline> lines = t->streamlines();
  ASSERT_GE(lines.size(), 16u);  // 4 x 4 seeds on the injector's cell, then the covering ones

  // Every seeded streamline starts in the injector's cell and ends in the
  // producer's. The shortest time of flight from the injector's cell to the
  // producer's, in pore volumes injected: the streamline along the diagonal
  // (the one through the centre of cell (1, 1), from the corner of the
  // injector's cell), the first to break through.
  const int producer = kSide * kSide - 1;
  for (std::size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(lines[k].cells.front(), 0);
    EXPECT_EQ(lines[k].cells.back(), producer);
  }
  double shortest = 1e300;
  for (const TracedStreamline& l : lines)
    if (l.cells.front() == 0 && l.cells.back() == producer)
      shortest = std::min(shortest, l.timeOfFlight.back() - l.timeOfFlight.front());
  EXPECT_NEAR(shortest * kRate / kPoreVolume, 0.718, 0.01 * 0.718);

  // Seeds k and k + 1 (faces y- and x-, y+ and x+ at the same position) are
  // mirror images about the diagonal.
  for (std::size_t k = 0; k < 16; k += 2) {
    SCOPED_TRACE(k);
    const TracedStreamline &a = lines[k], &b = lines[k + 1];
    ASSERT_EQ(a.cells.size(), b.cells.size());
    for (std::size_t i = 0; i < a.cells.size(); ++i) {
      EXPECT_EQ(mirrorCell(a.cells[i]), b.cells[i]);
      EXPECT_NEAR(a.points[i].x, b.points[i].y, 1e-6);
      EXPECT_NEAR(a.points[i].y, b.points[i].x, 1e-6);
      EXPECT_NEAR(a.timeOfFlight[i], b.timeOfFlight[i], 1e-6 * std::max(1.0, a.timeOfFlight[i]));
    }
  }
  // The face fluxes are the simulation's own, in m3/day: the injector's cell
  // sends out the injection rate, a cell without a well passes on what it
  // takes in.
  const std::span<const CellFaces> faces = t->cellFaces();
  const double area = 10.0 * 10.0;
  EXPECT_NEAR((faces[0].faceFlux[0] + faces[0].faceFlux[1]) * area, kRate, 1e-3 * kRate);
  const int inner = 5 + kSide * 9;
  const double net = faces[inner].faceFlux[0] + faces[inner].faceFlux[1] - faces[inner - 1].faceFlux[0] -
                     faces[inner - kSide].faceFlux[1];
  EXPECT_NEAR(net * area, 0.0, 1e-6 * kRate);

  // Every cell is crossed by some streamline.
  std::vector<bool> crossed(kSide * kSide, false);
  for (const TracedStreamline& l : lines)
    for (int c : l.cells) crossed[static_cast<std::size_t>(c)] = true;
  EXPECT_EQ(std::count(crossed.begin(), crossed.end(), true), kSide * kSide);

  // The result file: one record per output, streamlines in every record
  // after the first, the last record equal to the tracer's list.
  Hid file = openFile("QFS.vars.h5", false);
  ASSERT_TRUE(file.valid());
  std::vector<hsize_t> dims;
  ASSERT_TRUE(datasetDimensions(file.get(), "FLOW_TRANSPORT/STREAMLINES", dims));
  ASSERT_EQ(dims.size(), 2u);
  EXPECT_EQ(dims[1], static_cast<hsize_t>(datasetLength(file.get(), "RESTART/TIMES")));
  EXPECT_EQ(dims[1], 5u);
  EXPECT_TRUE(readColumn(file.get(), 0).empty());
  for (hsize_t k = 1; k < dims[1]; ++k) EXPECT_GE(readColumn(file.get(), k).size(), 16u) << k;
  const std::vector<TracedStreamline> last = readColumn(file.get(), dims[1] - 1);
  ASSERT_EQ(last.size(), lines.size());
  for (std::size_t k = 0; k < last.size(); ++k) {
    ASSERT_EQ(last[k].cells, lines[k].cells) << k;
    ASSERT_EQ(last[k].points.size(), lines[k].points.size());
    for (std::size_t i = 0; i < last[k].points.size(); ++i) {
      EXPECT_EQ(last[k].points[i].x, lines[k].points[i].x);
      EXPECT_EQ(last[k].points[i].y, lines[k].points[i].y);
    }
  }
  std::vector<std::vector<TracedStreamline>> full;
  for (hsize_t k = 0; k < dims[1]; ++k) full.push_back(readColumn(file.get(), k));
  file.reset();

  // A run restarted from record 2 (day 100) holds the same streamlines in
  // every record: copies before the restart, traced again after it.
  ASSERT_EQ(run("QFS_RST", "RESTART\nQFS.vars.h5 100 /\n"), 1) << log;
  Hid restarted = openFile("QFS_RST.vars.h5", false);
  ASSERT_TRUE(restarted.valid());
  ASSERT_TRUE(datasetDimensions(restarted.get(), "FLOW_TRANSPORT/STREAMLINES", dims));
  ASSERT_EQ(dims[1], full.size());
  for (hsize_t k = 0; k < dims[1]; ++k) {
    const std::vector<TracedStreamline> again = readColumn(restarted.get(), k);
    ASSERT_EQ(again.size(), full[k].size()) << k;
    for (std::size_t i = 0; i < again.size(); ++i) {
      EXPECT_EQ(again[i].cells, full[k][i].cells) << k << " " << i;
      for (std::size_t j = 0; j < again[i].points.size() && j < full[k][i].points.size(); ++j)
        EXPECT_NEAR(again[i].points[j].x, full[k][i].points[j].x, 1e-8);
    }
  }
}

// A closed column of oil over water set up hydrostatically by EQUIL, each
// phase on its own density: no connection carries a flux (a gravity head of
// the wrong sign or size would drive several m3/day through each face).
TEST_F(StreamlineRunTest, AHydrostaticColumnHasNoConnectionFluxAndNoStreamline) {
  const std::string deck = R"(MODEL
NATURAL DEADOIL ISOTHERMAL /
DIMENS
1 1 6 /
DX
6*30 /
DY
6*40 /
DZ
4 6 5 8 3 7 /
PERMX
6*200 /
PERMY
6*200 /
PERMZ
80 50 120 60 90 70 /
PORO
0.2 0.22 0.18 0.21 0.19 0.2 /
DEPTH
1502 1507 1512.5 1519 1524.5 1529.5 /
ROCK
150 1e-5 /
DENSITY
800 1030 1 /
SWOF
0.0 0.0 1.0 0.0
1.0 1.0 0.0 0.0 /
PVTW
150 1.01 4e-5 0.5 0 /
PVDO
50 1.06 2.0
300 1.04 2.2 /
EQUIL
1512 150 /
SWAT
3*0.0 3*1.0 /
STREAMLINES
1 /
OUTPUT
ASCII REPORT COLUMN /
TSTEP
10 /
END
)";
  simulator = test::prepareDeck(deck, log);
  ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
  auto* block = dynamic_cast<FlowTransportBlock*>(simulator->blocks().front().get());
  ASSERT_NE(block, nullptr);
  std::vector<double> flux(5, 1.0);
  block->reservoir().computeConnectionFluxes(flux);
  for (double f : flux) EXPECT_NEAR(f, 0.0, 1e-6);
  // The output at day 10 traces on that field: no streamline moves.
  ASSERT_NE(block->tracer(), nullptr);
  EXPECT_TRUE(block->tracer()->streamlines().empty());
}

}  // namespace
}  // namespace kova
