// A run that writes its HDF5 result file at every time step, and runs that
// restart from one of its records: the restarted run continues the first one
// (same steps, states and well rates to the end, in two input regions), its
// file starts with copies of the records before the restart record, and a
// run killed between two steps leaves a file that reads back and restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/SimulationClock.hpp"
#include "common/Statistics.hpp"
#include "input/SimulationData.hpp"
#include "model/ModelAssembly.hpp"
#include "output/Hdf5Dataset.hpp"
#include "output/Hdf5RecordTypes.hpp"
#include "simulator/FlowTransportBlock.hpp"
#include "simulator/NewtonSolver.hpp"
#include "simulator/Simulator.hpp"
#include "tables/CellPropertyLayout.hpp"
#include "common/TestHelpers.hpp"
#include "support/DeckRun.hpp"
#include "support/RunStateReset.hpp"

namespace kova {
namespace {

// Three unequal, anisotropic cells along X: a water injector in cell 3 at 40
// m3/day pushes oil towards the producer of cell 1, whose bottom-hole
// pressure (55 bar) lies below the oil's bubble point (about 76 bar at the
// initial solution gas-oil ratio): gas comes out of solution and the phase
// statuses change during the run. The second input region lowers the
// injection to 25 m3/day. Components gas, oil, water.
// frequency: the OUTPUT frequency (records at every step with TIME, at the
// report times with NEWTON, which also writes every Newton iteration).
std::string deck(const std::string& prefix, const std::string& restart = "", const std::string& frequency = "TIME") {
  return R"(MODEL
NATURAL BLACKOIL ISOTHERMAL /
DIMENS
3 1 1 /
DX
90 130 75 /
DY
55 70 62 /
DZ
9 10 8.5 /
PERMX
250 140 300 /
PERMY
110 70 150 /
PERMZ
15 25 20 /
PORO
0.22 0.19 0.24 /
DEPTH
1002 1003.5 1002.75 /
ROCK
150 3e-5 /
PVTO
15 40 1.08 1.10
50 90 1.17 0.85
80 130 1.24 0.70
80 180 1.22 0.74
80 230 1.20 0.78 /
PVDG
40 0.025 0.011
90 0.012 0.013
140 0.008 0.015
190 0.006 0.017 /
PVTW
100 1.03 4.5e-5 0.45 0 /
DENSITY
820 1010 0.9 /
SWOF
0.15 0 0.85 0
0.45 0.12 0.4 0
0.75 0.45 0.08 0
1.0 1.0 0.0 0 /
SGOF
0 0 0.85 0
0.05 0 0.75 0
0.25 0.08 0.45 0
0.55 0.35 0.12 0
0.85 0.85 0 0 /
PRESSURE
95 /
SWAT
0.25 /
SGAS
0 /
RS
40 /
TEMP
345 /
LINEAR
SUPERLU /
/
OUTPUT
HDF5 )" + frequency + " " + prefix + R"( /
)" + restart + R"(WELSPECS
I1 G 3 1 * /
P1 G 1 1 1000 /
/
COMPDAT
I1 3 1 1 1 /
P1 1 1 1 1 /
/
WCONPROD
P1 OPEN BHP * * * * * 55 /
/
WCONINJE
I1 WATER OPEN RATE 40 * 260 /
/
TSTEP
2 3 /
WCONINJE
I1 WATER OPEN RATE 25 * 260 /
/
TSTEP
1 1.5 /
END
)";
}

std::string restartKeyword(const std::string& file, double time) {
  return "RESTART\n" + file + " " + std::to_string(time) + " /\n";
}

std::unique_ptr<Simulator> prepareDeck(const std::string& text, Simulator::BlockFactory factory = {}) {
  std::string log;
  return test::prepareDeck(text, log, std::move(factory));
}

int runDeck(const std::string& text, std::string& log, Simulator::BlockFactory factory = {}) {
  std::unique_ptr<Simulator> simulator = prepareDeck(text, std::move(factory));
  return test::runCaptured(*simulator, log);
}

// Every record of a result file: times, cell states (pressure, temperature,
// compositions per cell), statuses and the well states.
struct ResultFile {
  std::vector<double> times, dt, multipliers, regionTimes;
  std::vector<int> regions, reports;
  std::vector<std::vector<double>> states;
  std::vector<std::vector<int>> statuses;
  std::vector<std::vector<WellState>> wells;
  std::vector<std::vector<double>> aim;  // AIM/AIM slab, then AIM_CFL_LIMIT and AIM_MAX_CFL
};

std::vector<int> allInts(hid_t file, const std::string& name) {
  std::vector<int> out(static_cast<std::size_t>(std::max(datasetLength(file, name), 0)));
  for (std::size_t k = 0; k < out.size(); ++k) EXPECT_TRUE(readRecord(file, name, k, H5T_NATIVE_INT, out[k])) << name;
  return out;
}

ResultFile readResults(const std::string& fileName) {
  ResultFile r;
  Hid file = openFile(fileName, false);
  EXPECT_TRUE(file.valid()) << fileName;
  if (!file) return r;
  const hid_t f = file.get();
  EXPECT_TRUE(readAllDoubles(f, "RESTART/TIMES", H5T_NATIVE_DOUBLE, r.times));
  EXPECT_TRUE(readAllDoubles(f, "RESTART/DELTA_T", H5T_NATIVE_DOUBLE, r.dt));
  EXPECT_TRUE(readAllDoubles(f, "RESTART/DELTA_MULT", H5T_NATIVE_DOUBLE, r.multipliers));
  EXPECT_TRUE(readAllDoubles(f, "RESTART/INPUT_TIME", H5T_NATIVE_DOUBLE, r.regionTimes));
  r.regions = allInts(f, "RESTART/INPUT_DATA");
  r.reports = allInts(f, "RESTART/REPORT_INDEX");
  std::vector<hsize_t> dims;
  EXPECT_TRUE(datasetDimensions(f, "FLOW_TRANSPORT/PTZ", dims));
  if (dims.size() != 3) return r;
  EXPECT_EQ(dims[2], r.times.size());
  for (hsize_t k = 0; k < dims[2]; ++k) {
    std::vector<double> slab(dims[0] * dims[1]);
    EXPECT_TRUE(readHyperslab(f, "FLOW_TRANSPORT/PTZ", H5T_NATIVE_DOUBLE, {0, 0, k}, {dims[0], dims[1], 1},
                              slab.data()));
    r.states.push_back(slab);
    std::vector<int> status;
    EXPECT_TRUE(readIntColumn(f, "FLOW_TRANSPORT/STATUS_PTZ", H5T_NATIVE_INT, k, status));
    r.statuses.push_back(status);
    std::vector<WellStateFileRecord> records;
    EXPECT_TRUE(readWellStateColumn(f, "FLOW_TRANSPORT/WELL_STATES", k, records));
    std::vector<WellState> wells;
    for (WellStateFileRecord& record : records) wells.push_back(std::move(record.state));
    r.wells.push_back(std::move(wells));
    std::vector<hsize_t> aimDims;
    EXPECT_TRUE(datasetDimensions(f, "FLOW_TRANSPORT/AIM/AIM", aimDims));
    std::vector<double> aim(aimDims.size() == 3 ? aimDims[0] * aimDims[1] : 0);
    EXPECT_TRUE(readHyperslab(f, "FLOW_TRANSPORT/AIM/AIM", H5T_NATIVE_DOUBLE, {0, 0, k}, {aimDims.at(0), aimDims.at(1), 1},
                              aim.data()));
    for (const char* name : {"FLOW_TRANSPORT/AIM/AIM_CFL_LIMIT", "FLOW_TRANSPORT/AIM/AIM_MAX_CFL"}) {
      aim.push_back(0.0);
      EXPECT_TRUE(readDoubleRecord(f, name, k, H5T_NATIVE_DOUBLE, aim.back())) << name;
    }
    r.aim.push_back(std::move(aim));
  }
  return r;
}

bool relativelyClose(double a, double b, double tolerance) {
  return std::abs(a - b) <= tolerance * std::max({std::abs(a), std::abs(b), 1e-30});
}

// Record k of `restarted` against record k of `full`: same time, step,
// cursor, statuses; states and well rates equal to the relative tolerance
// (0: bit for bit).
void expectSameRecord(const ResultFile& full, const ResultFile& restarted, std::size_t k, double tolerance) {
  SCOPED_TRACE("record " + std::to_string(k));
  ASSERT_LT(k, full.times.size());
  ASSERT_LT(k, restarted.times.size());
  EXPECT_TRUE(relativelyClose(restarted.times[k], full.times[k], tolerance)) << restarted.times[k];
  EXPECT_TRUE(relativelyClose(restarted.dt[k], full.dt[k], tolerance)) << restarted.dt[k];
  EXPECT_EQ(restarted.regions[k], full.regions[k]);
  EXPECT_EQ(restarted.reports[k], full.reports[k]);
  EXPECT_EQ(restarted.statuses[k], full.statuses[k]);
  ASSERT_EQ(restarted.states[k].size(), full.states[k].size());
  for (std::size_t i = 0; i < full.states[k].size(); ++i)
    EXPECT_TRUE(relativelyClose(restarted.states[k][i], full.states[k][i], tolerance))
        << "entry " << i << ": " << restarted.states[k][i] << " against " << full.states[k][i];
  // The adaptive implicit record: CFL numbers and throughput are stored per
  // unit time, so a record written again from the read-back values may
  // differ in the last bit.
  ASSERT_EQ(restarted.aim[k].size(), full.aim[k].size());
  for (std::size_t i = 0; i < full.aim[k].size(); ++i)
    EXPECT_TRUE(relativelyClose(restarted.aim[k][i], full.aim[k][i], std::max(tolerance, 1e-15)))
        << "AIM entry " << i << ": " << restarted.aim[k][i] << " against " << full.aim[k][i];
  ASSERT_EQ(restarted.wells[k].size(), full.wells[k].size());
  for (std::size_t w = 0; w < full.wells[k].size(); ++w) {
    const std::vector<double>& a = full.wells[k][w].vPhaseRatesAtSC;
    const std::vector<double>& b = restarted.wells[k][w].vPhaseRatesAtSC;
    ASSERT_EQ(a.size(), b.size()) << "well " << w;
    for (std::size_t j = 0; j < a.size(); ++j)
      EXPECT_TRUE(relativelyClose(b[j], a[j], tolerance)) << "well " << w << " rate " << j << ": " << b[j];
    EXPECT_TRUE(relativelyClose(restarted.wells[k][w].vPressures.at(0), full.wells[k][w].vPressures.at(0),
                                tolerance));
  }
}

class RestartRunTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetRunState(); }
  void TearDown() override {
    test::resetRunState();
    for (const std::string& prefix : prefixes)
      for (const char* suffix : {".vars.h5", ".rates.txt", ".FIPS.txt"}) std::filesystem::remove(prefix + suffix);
  }
  // A run of the deck with the given prefix (and RESTART record) from a clean state.
  int run(const std::string& prefix, const std::string& restart = "", const std::string& frequency = "TIME") {
    test::resetRunState();
    prefixes.push_back(prefix);
    return runDeck(deck(prefix, restart, frequency), log);
  }
  std::vector<std::string> prefixes;
  std::string log;
};

// The uninterrupted run: one record per step from t = 0 to 7.5 over two
// input regions, then restarts from records of either region.
TEST_F(RestartRunTest, ARestartedRunContinuesTheUninterruptedRun) {
  ASSERT_EQ(run("RST_FULL"), 1) << log;
  const ResultFile full = readResults("RST_FULL.vars.h5");
  ASSERT_EQ(full.times, (std::vector<double>{0.0, 0.5, 1.5, 2.0, 4.0, 5.0, 6.0, 7.5}));
  ASSERT_EQ(full.regions, (std::vector<int>{0, 0, 0, 0, 0, 0, 1, 1}));
  // The injector's water raises the water content of cell 3 from the start,
  // and gas out of solution changes the phase status of the producer's cell.
  EXPECT_GT(full.states.back()[2 * 5 + 4], full.states.front()[2 * 5 + 4]);
  EXPECT_NE(full.statuses.back()[0], full.statuses.front()[0]);
  struct Case {
    double time;        // RESTART time
    std::size_t index;  // the record it selects
  };
  const Case cases[] = {
      {4.001, 4},  // between two records of the first region: the earlier one
      {5.0, 5},    // the end of the first region: the run switches regions first
      {6.0, 6},    // in the second region: the first region is replayed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("restart at t = " + std::to_string(c.time));
    const std::string prefix = "RST_AT_" + std::to_string(c.index);
    ASSERT_EQ(run(prefix, restartKeyword("RST_FULL.vars.h5", c.time)), 1) << log;
    EXPECT_NE(log.find("Restart from t_n = "), std::string::npos) << log;
    EXPECT_EQ(SimulationData::instance().solverControl.restart.restartIndex, static_cast<std::int32_t>(c.index));
    const ResultFile restarted = readResults(prefix + ".vars.h5");
    // The copied records and the restart record itself: bit for bit.
    ASSERT_EQ(restarted.times.size(), full.times.size());
    for (std::size_t k = 0; k <= c.index; ++k) expectSameRecord(full, restarted, k, 0.0);
    // Every later record: the same steps, states and rates (the Newton
    // iterations start again from the stored values, so to round-off).
    for (std::size_t k = c.index + 1; k < full.times.size(); ++k) expectSameRecord(full, restarted, k, 1e-12);
    EXPECT_DOUBLE_EQ(SimulationClock::instance().time, 7.5);
  }
}

// Three components split by the Peng-Robinson equation of state in six
// unequal cells (3 x 2, anisotropic): methane injected in cell (1, 1), the
// producer of cell (3, 2) on a bottom-hole pressure below the oil's bubble
// point, so cells change between one and two phases during the run.
// flashTolerance: the EOS flash tolerance.
std::string compositionalDeck(const std::string& prefix, const std::string& restart = "",
                              const std::string& flashTolerance = "1e-10") {
  return R"(MODEL
NATURAL COMPOSITIONAL ISOTHERMAL 3 2 /
DIMENS
3 2 1 /
DX
40 55 47 52 38 60 /
DY
45 35 50 42 58 39 /
DZ
10 /
PERMX
120 80 150 95 60 110 /
PERMY
70 45 90 55 35 65 /
PERMZ
10 /
PORO
0.2 0.18 0.22 0.21 0.19 0.23 /
DEPTH
6*1500 /
ROCK
150 1e-5 /
COMPS
C1 NC4 C10 /
EOS
PR )" + flashTolerance + R"( 1e-4 100 1e-5 /
TCRIT
190.56 425.12 617.7 /
PCRIT
45.99 37.96 21.1 /
ACF
0.011 0.200 0.490 /
MW
16.04 58.12 142.28 /
ZCRIT
0.286 0.274 0.254 /
BIC
0.0 0.05 0.0 /
SSHIFT
3*0 /
SCOND
1.01325 288.15 9.80665e-5 /
COREY
2 2 0 0.2 1 20 /
PRESSURE
150 /
TEMP
360 /
SWAT
0 /
ZI
0.2 0.3 0.5 /
OUTPUT
HDF5 TIME )" + prefix + R"( /
)" + restart + R"(WELSPECS
INJ G 1 1 1500 /
PROD G 3 2 1500 /
/
COMPDAT
INJ 1 1 1 1 OPEN * * 0.2 /
PROD 3 2 1 1 OPEN * * 0.2 /
/
WCONINJE
INJ GAS OPEN RATE 2e4 * 250 /
/
WELLSTRE
INJ 1.0 0.0 0.0 /
/
WCONPROD
PROD OPEN BHP * * * * * 100 /
/
TUNING
1 10 /
NONLINEAR
APPL 1e-4 12 /
LINEAR
SUPERLU /
/
TSTEP
8*5 /
END
)";
}

// The compositional run restarted from a record in its middle continues as
// the uninterrupted run: the restart takes the phase variables of the
// record, not a new flash of its compositions.
TEST_F(RestartRunTest, ACompositionalRunRestartedAtMidRunContinuesTheUninterruptedRun) {
  const auto runCompositional = [this](const std::string& prefix, const std::string& restart) {
    test::resetRunState();
    prefixes.push_back(prefix);
    return runDeck(compositionalDeck(prefix, restart), log);
  };
  ASSERT_EQ(runCompositional("RST_EOS_FULL", ""), 1) << log;
  const ResultFile full = readResults("RST_EOS_FULL.vars.h5");
  ASSERT_GE(full.times.size(), 6u);
  // Cells change their phase status during the run.
  EXPECT_NE(full.statuses.back(), full.statuses.front());
  const std::size_t index = full.times.size() / 2;
  ASSERT_EQ(runCompositional("RST_EOS_MID", restartKeyword("RST_EOS_FULL.vars.h5", full.times[index])), 1) << log;
  const ResultFile restarted = readResults("RST_EOS_MID.vars.h5");
  ASSERT_EQ(restarted.times.size(), full.times.size());
  for (std::size_t k = 0; k <= index; ++k) expectSameRecord(full, restarted, k, 0.0);
  for (std::size_t k = index + 1; k < full.times.size(); ++k) expectSameRecord(full, restarted, k, 1e-10);

  // A file written without the unknowns (older files) still restarts: from
  // a flash of its compositions, so to the Newton tolerance only.
  {
    Hid file = openFile("RST_EOS_FULL.vars.h5", true);
    ASSERT_TRUE(file.valid());
    ASSERT_GE(H5Ldelete(file.get(), "FLOW_TRANSPORT/UNKNOWNS", H5P_DEFAULT), 0);
  }
  ASSERT_EQ(runCompositional("RST_EOS_OLD", restartKeyword("RST_EOS_FULL.vars.h5", full.times[index])), 1) << log;
  const ResultFile old = readResults("RST_EOS_OLD.vars.h5");
  ASSERT_EQ(old.times.size(), full.times.size());
  for (std::size_t k = index + 1; k < full.times.size(); ++k) expectSameRecord(full, old, k, 1e-3);
}

// Record k of the group's UNKNOWNS, rows x columns.
std::vector<double> unknownRecord(hid_t file, hsize_t k, std::vector<hsize_t>& dims) {
  EXPECT_TRUE(datasetDimensions(file, "FLOW_TRANSPORT/UNKNOWNS", dims));
  if (dims.size() != 3 || k >= dims[2]) return {};
  std::vector<double> slab(dims[0] * dims[1]);
  EXPECT_TRUE(readHyperslab(file, "FLOW_TRANSPORT/UNKNOWNS", H5T_NATIVE_DOUBLE, {0, 0, k}, {dims[0], dims[1], 1},
                            slab.data()));
  return slab;
}

// Rewrites UNKNOWNS of the file as a file written with every column of the
// state holds it: the listed columns as stored, pressure, temperature and
// compositions from PTZ, and values far from any state in every other
// column (which a restart must derive again, never read).
void widenUnknowns(const std::string& fileName, const CellPropertyLayout& layout) {
  ASSERT_TRUE(closeHeldFiles());  // the runs' read-only opens of the file
  Hid file = openFile(fileName, true);
  ASSERT_TRUE(file.valid());
  const hid_t f = file.get();
  std::vector<int> columns;
  const int n = datasetLength(f, "FLOW_TRANSPORT/UNKNOWN_COLUMNS");
  ASSERT_GT(n, 0);
  columns.resize(static_cast<std::size_t>(n));
  ASSERT_TRUE(readHyperslab(f, "FLOW_TRANSPORT/UNKNOWN_COLUMNS", H5T_NATIVE_INT, {0}, {static_cast<hsize_t>(n)},
                            columns.data()));
  std::vector<hsize_t> dims;
  std::vector<hsize_t> ptz;
  ASSERT_TRUE(datasetDimensions(f, "FLOW_TRANSPORT/PTZ", ptz));
  const hsize_t w = static_cast<hsize_t>(layout.propertyCount);
  std::vector<std::vector<double>> wide;
  for (hsize_t k = 0; k < ptz[2]; ++k) {
    const std::vector<double> narrow = unknownRecord(f, k, dims);
    ASSERT_EQ(dims[1], columns.size());
    ASSERT_EQ(dims[0], ptz[0]);
    std::vector<double> state(ptz[0] * ptz[1]);
    ASSERT_TRUE(readHyperslab(f, "FLOW_TRANSPORT/PTZ", H5T_NATIVE_DOUBLE, {0, 0, k}, {ptz[0], ptz[1], 1},
                              state.data()));
    std::vector<double> rows(dims[0] * w);
    for (std::size_t q = 0; q < rows.size(); ++q) rows[q] = 7.5e3 + static_cast<double>(q);
    for (hsize_t i = 0; i < dims[0]; ++i) {
      double* row = &rows[i * w];
      for (std::size_t j = 0; j < columns.size(); ++j) row[columns[j]] = narrow[i * columns.size() + j];
      row[layout.PRES] = state[i * ptz[1]];
      row[layout.TEMP] = state[i * ptz[1] + 1];
      for (std::int32_t c = 0; c < layout.numComponents; ++c) row[layout.ZC + c] = state[i * ptz[1] + 2 + c];
    }
    wide.push_back(std::move(rows));
  }
  file.reset();
  ASSERT_TRUE(closeHeldFiles());
  // Written with the library itself, as a file of an older build.
  const hid_t h = H5Fopen(fileName.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
  ASSERT_GE(h, 0);
  ASSERT_GE(H5Ldelete(h, "FLOW_TRANSPORT/UNKNOWNS", H5P_DEFAULT), 0);
  ASSERT_GE(H5Ldelete(h, "FLOW_TRANSPORT/UNKNOWN_COLUMNS", H5P_DEFAULT), 0);
  const hsize_t extent[3] = {ptz[0], w, ptz[2]};
  const hid_t space = H5Screate_simple(3, extent, nullptr);
  const hid_t set = H5Dcreate2(h, "FLOW_TRANSPORT/UNKNOWNS", H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT,
                               H5P_DEFAULT);
  ASSERT_GE(set, 0);
  // Memory order [cell][column][record].
  std::vector<double> all(ptz[0] * w * ptz[2]);
  for (hsize_t k = 0; k < ptz[2]; ++k)
    for (hsize_t i = 0; i < ptz[0] * w; ++i) all[i * ptz[2] + k] = wide[k][i];
  EXPECT_GE(H5Dwrite(set, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, all.data()), 0);
  H5Dclose(set);
  H5Sclose(space);
  EXPECT_GE(H5Fclose(h), 0);
}

// The file keeps of each cell only the columns a restart cannot derive (the
// phase variables), far fewer than the state's; a restart from it continues
// the run (the tests above), and a file written with every column of the
// state restarts bit for bit as the narrow one does, whatever its other
// columns hold; its records are copied into the new file in the narrow form.
TEST_F(RestartRunTest, AFileWithEveryColumnOfTheStateRestartsAsTheNarrowFileDoes) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&, const std::string&)> deck;
    std::size_t index;  // restart record (0: the middle one)
  };
  const Case cases[] = {
      {"BO", [](const std::string& p, const std::string& r) { return deck(p, r); }, 4},
      {"EOS", [](const std::string& p, const std::string& r) { return compositionalDeck(p, r); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto runCase = [&](const std::string& prefix, const std::string& restart) {
      test::resetRunState();
      prefixes.push_back(prefix);
      return runDeck(c.deck(prefix, restart), log);
    };
    const std::string fullName = "RST_W_" + c.name + "_FULL";
    ASSERT_EQ(runCase(fullName, ""), 1) << log;
    const CellPropertyLayout layout = CellPropertyLayout::instance();
    const ResultFile full = readResults(fullName + ".vars.h5");
    const std::size_t index = c.index > 0 ? c.index : full.times.size() / 2;
    ASSERT_LT(index + 1, full.times.size());
    std::vector<hsize_t> dims;
    std::vector<std::vector<double>> narrow;
    {
      Hid file = openFile(fullName + ".vars.h5", false);
      ASSERT_TRUE(file.valid());
      for (hsize_t k = 0; k < full.times.size(); ++k) narrow.push_back(unknownRecord(file.get(), k, dims));
    }
    ASSERT_EQ(dims[0], static_cast<hsize_t>(layout.numCells));
    ASSERT_GT(dims[1], 0u);
    EXPECT_LT(2 * dims[1], static_cast<hsize_t>(layout.propertyCount));

    const double at = full.times[index];
    ASSERT_EQ(runCase("RST_W_" + c.name + "_NARROW", restartKeyword(fullName + ".vars.h5", at)), 1) << log;
    const ResultFile fromNarrow = readResults("RST_W_" + c.name + "_NARROW.vars.h5");
    widenUnknowns(fullName + ".vars.h5", layout);
    ASSERT_EQ(runCase("RST_W_" + c.name + "_WIDE", restartKeyword(fullName + ".vars.h5", at)), 1) << log;
    const ResultFile fromWide = readResults("RST_W_" + c.name + "_WIDE.vars.h5");
    ASSERT_EQ(fromWide.times.size(), full.times.size());
    for (std::size_t k = 0; k < full.times.size(); ++k) expectSameRecord(fromNarrow, fromWide, k, 0.0);
    // The copied records and the later ones of the new file, narrow again.
    Hid file = openFile("RST_W_" + c.name + "_WIDE.vars.h5", false);
    ASSERT_TRUE(file.valid());
    for (hsize_t k = 0; k <= index; ++k) EXPECT_EQ(unknownRecord(file.get(), k, dims), narrow[k]) << "record " << k;
    EXPECT_EQ(dims[1], narrow[0].size() / layout.numCells);
  }
}

// A block whose Newton solver runs the given test hooks.
class HookedBlock : public FlowTransportBlock {
 public:
  explicit HookedBlock(NewtonTestHooks hooks)
      : FlowTransportBlock(kova::test::processRunObjects()), m_hooks(std::move(hooks)) {}
  void setup(int index) override {
    FlowTransportBlock::setup(index);
    newton().setTestHooks(m_hooks);
  }

 private:
  NewtonTestHooks m_hooks;
};

// A compositional step cut after twelve Newton iterations (which moved the
// state and the cells' K-values far from the step's start) is retried from
// the step-start K-values: the run ends as one whose step failed at its
// first linear solve, before any update, and was retried from the same dt.
TEST_F(RestartRunTest, ACutCompositionalStepFlashesFromTheStepStartKValues) {
  const auto runCut = [this](const std::string& prefix, bool late) {
    test::resetRunState();
    prefixes.push_back(prefix);
    auto forcing = std::make_shared<bool>(true);
    auto tests = std::make_shared<int>(0);
    const auto target = [] { return SimulationClock::instance().time >= 12.0; };
    NewtonTestHooks hooks;
    if (late) {
      hooks.convergenceTest = [forcing, tests, target](ConvergenceResult& r) {
        if (!*forcing || !target()) return;
        if (++*tests > 1 && Statistics::instance().newtonIteration == 0) {
          *forcing = false;
          return;
        }
        r.code = NOT_CONVERGED;
      };
    } else {
      hooks.linearSolve = [forcing, target](LinearSolveResult& r) {
        if (!*forcing || !target()) return;
        *forcing = false;
        r.status = LinearSolveResult::Status::MaxIterations;
      };
    }
    std::string setup;
    std::unique_ptr<Simulator> simulator = test::prepareDeck(
        compositionalDeck(prefix, "", "1e-6"), setup, [hooks](int) { return std::make_unique<HookedBlock>(hooks); });
    const int status = test::runCaptured(*simulator, log);
    EXPECT_NE(log.find("Not converged! Cut time step = "), std::string::npos) << log;
    EXPECT_EQ(Statistics::instance().stepsWasted, 1);
    EXPECT_GT(*tests, late ? 10 : -1);
    return status;
  };
  ASSERT_EQ(runCut("CUT_EARLY", false), 1) << log;
  ASSERT_EQ(runCut("CUT_LATE", true), 1) << log;
  const ResultFile early = readResults("CUT_EARLY.vars.h5");
  const ResultFile late = readResults("CUT_LATE.vars.h5");
  ASSERT_GE(early.times.size(), 6u);
  ASSERT_EQ(late.times.size(), early.times.size());
  for (std::size_t k = 0; k < early.times.size(); ++k) expectSameRecord(early, late, k, 1e-10);
}

// Record 0 holds the state before the first step: a restart at day 0 (or
// at a time before the second record) is a normal start from the deck. It
// counts its steps from 0, so its file holds one record per step and the
// optimization's time-step map reads back the whole run.
TEST_F(RestartRunTest, ARestartAtDayZeroRunsAsANormalStart) {
  ASSERT_EQ(run("RST_ZERO_FULL"), 1) << log;
  const ResultFile full = readResults("RST_ZERO_FULL.vars.h5");
  const int steps = Statistics::instance().stepsPerformed;
  ASSERT_EQ(static_cast<std::size_t>(steps) + 1, full.times.size());
  for (const double time : {0.0, 0.25}) {
    SCOPED_TRACE("restart at t = " + std::to_string(time));
    ASSERT_EQ(run("RST_ZERO", restartKeyword("RST_ZERO_FULL.vars.h5", time)), 1) << log;
    EXPECT_NE(log.find("a normal start"), std::string::npos) << log;
    EXPECT_EQ(log.find("Restart from t_n = "), std::string::npos) << log;
    const RestartSettings& restart = SimulationData::instance().solverControl.restart;
    EXPECT_EQ(restart.restartIndex, 0);
    EXPECT_EQ(restart.restartTime, 0.0);
    EXPECT_EQ(Statistics::instance().stepsPerformed, steps);
    const ResultFile again = readResults("RST_ZERO.vars.h5");
    ASSERT_EQ(again.times.size(), full.times.size());
    for (std::size_t k = 0; k < full.times.size(); ++k) expectSameRecord(full, again, k, 0.0);
  }
}

// With output at every Newton iteration the records are those of the report
// times; the iterations between them leave the records as written, so a
// restart from the report time 2.0 starts from the state at 2.0 and ends as
// the uninterrupted run.
TEST_F(RestartRunTest, ARestartFromAFileWithNewtonIterationOutputContinuesTheRun) {
  ASSERT_EQ(run("RST_NEWTON", "", "NEWTON"), 1) << log;
  const ResultFile full = readResults("RST_NEWTON.vars.h5");
  EXPECT_EQ(full.times, (std::vector<double>{0.0, 2.0, 5.0, 6.0, 7.5}));
  {
    Hid file = openFile("RST_NEWTON.vars.h5", false);
    EXPECT_GT(datasetLength(file.get(), "FLOW_TRANSPORT/NEWTON/ITERATION"), 5);
    EXPECT_EQ(datasetLength(file.get(), "FLOW_TRANSPORT/MAX_DP"), 5);
  }
  ASSERT_EQ(run("RST_NEWTON_AT_2", restartKeyword("RST_NEWTON.vars.h5", 2.0), "NEWTON"), 1) << log;
  const ResultFile restarted = readResults("RST_NEWTON_AT_2.vars.h5");
  ASSERT_EQ(restarted.times.size(), full.times.size());
  for (std::size_t k = 0; k <= 1; ++k) expectSameRecord(full, restarted, k, 0.0);
  for (std::size_t k = 2; k < full.times.size(); ++k) expectSameRecord(full, restarted, k, 1e-12);
}

// A run killed after its step to t = 2.0 (before that step's record) leaves
// the records up to t = 1.5; a run restarted from the last of them ends as
// the uninterrupted run does.
class KillingBlock : public FlowTransportBlock {
 public:
  KillingBlock() : FlowTransportBlock(kova::test::processRunObjects()) {}
  void timeAdvanced(double t) override {
    FlowTransportBlock::timeAdvanced(t);
    if (t > 1.75) std::_Exit(9);
  }
};

TEST_F(RestartRunTest, ARunKilledBetweenTwoStepsLeavesRecordsThatReadBackAndRestart) {
  prefixes.push_back("RST_KILLED");
  EXPECT_EXIT(
      {
        std::string childLog;
        runDeck(deck("RST_KILLED"), childLog, [](int) { return std::make_unique<KillingBlock>(); });
      },
      ::testing::ExitedWithCode(9), "");
  const ResultFile killed = readResults("RST_KILLED.vars.h5");
  EXPECT_EQ(killed.times, (std::vector<double>{0.0, 0.5, 1.5}));
  ASSERT_EQ(killed.states.size(), 3u);
  ASSERT_EQ(killed.wells.size(), 3u);

  ASSERT_EQ(run("RST_FULL2"), 1) << log;
  const ResultFile full = readResults("RST_FULL2.vars.h5");
  for (std::size_t k = 0; k < 3; ++k) expectSameRecord(full, killed, k, 0.0);

  ASSERT_EQ(run("RST_AFTER_KILL", restartKeyword("RST_KILLED.vars.h5", 1.5)), 1) << log;
  const ResultFile restarted = readResults("RST_AFTER_KILL.vars.h5");
  ASSERT_EQ(restarted.times.size(), full.times.size());
  for (std::size_t k = 0; k < 3; ++k) expectSameRecord(full, restarted, k, 0.0);
  for (std::size_t k = 3; k < full.times.size(); ++k) expectSameRecord(full, restarted, k, 1e-12);
}

// The optimization runs one simulator again and again, each time from the
// deck's input again: a restarted deck restarts every run from its record,
// and every run starts a new result file (none appends to the run before),
// also a run from the start after restarted ones.
TEST_F(RestartRunTest, EveryRunOfOneSimulatorStartsANewFile) {
  ASSERT_EQ(run("RST_BASE"), 1) << log;
  const ResultFile base = readResults("RST_BASE.vars.h5");
  ASSERT_GE(base.times.size(), 6u);

  test::resetRunState();
  prefixes.push_back("RST_AGAIN");
  std::unique_ptr<Simulator> simulator = prepareDeck(deck("RST_AGAIN", restartKeyword("RST_BASE.vars.h5", 4.0)));
  SimulationData& d = SimulationData::instance();
  RestartSettings& restart = d.solverControl.restart;
  // The input of the next forward run, as the optimization sets it up.
  const auto nextRun = [&](bool restarting) {
    d.currentRegion = 0;
    ModelAssembly(d).setup();
    d.solverControl.nonlinear.eps_RHS = 1e-10;
    if (!restarting) restart.restartOption = RestartOption::NormalStart;
    SimulationClock::instance().time = 0.0;
    SimulationClock::instance().dt = 0.5;
  };
  const int steps = static_cast<int>(base.times.size()) - 1;
  for (const bool restarting : {true, true, false}) {
    SCOPED_TRACE(restarting ? "restarted run" : "run from the start");
    nextRun(restarting);
    ASSERT_EQ(test::runCaptured(*simulator, log), 1) << log;
    if (restarting) {
      EXPECT_EQ(restart.restartIndex, 4);
    }
    // A restarted run counts the restart state as its first step.
    EXPECT_EQ(Statistics::instance().stepsPerformed, restarting ? steps - 4 + 1 : steps);
    const ResultFile again = readResults("RST_AGAIN.vars.h5");
    ASSERT_EQ(again.times, base.times);
    for (std::size_t k = 0; k < base.times.size(); ++k)
      expectSameRecord(base, again, k, restarting && k > 4 ? 1e-12 : 0.0);
    // The rate table holds its header and one row per record of the run.
    std::ifstream rates("RST_AGAIN.rates.txt");
    std::size_t lines = 0;
    for (std::string line; std::getline(rates, line);) ++lines;
    EXPECT_EQ(lines, restarting ? base.times.size() - 4 + 1 : base.times.size() + 1);
  }
}

// The deck with free gas from the start (an immobile 3 % in every cell, oil
// saturated at 120 bar): the producer's cell (BHP 100 bar) keeps its free gas,
// while the water injected into cell 3 (300 m3/day) raises its pressure until
// the gas there dissolves. A restart then rebuilds cells with and without
// free gas whose initial state had free gas everywhere.
std::string freeGasDeck(const std::string& prefix, const std::string& restart = "") {
  std::string text = deck(prefix, restart);
  const auto replace = [&text](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  };
  replace("PRESSURE\n95 /\nSWAT\n0.25 /\nSGAS\n0 /\nRS\n40 /\n", "PRESSURE\n120 /\nSWAT\n0.25 /\nSGAS\n0.03 /\n");
  replace("P1 OPEN BHP * * * * * 55 /", "P1 OPEN BHP * * * * * 100 /");
  replace("I1 WATER OPEN RATE 40 * 260 /", "I1 WATER OPEN RATE 300 * 260 /");
  replace("I1 WATER OPEN RATE 25 * 260 /", "I1 WATER OPEN RATE 200 * 260 /");
  return text;
}

TEST_F(RestartRunTest, ARestartWithFreeGasContinuesTheUninterruptedRun) {
  prefixes.push_back("RST_GAS_FULL");
  test::resetRunState();
  ASSERT_EQ(runDeck(freeGasDeck("RST_GAS_FULL"), log), 1) << log;
  const ResultFile full = readResults("RST_GAS_FULL.vars.h5");
  ASSERT_EQ(full.times, (std::vector<double>{0.0, 0.5, 1.5, 2.0, 4.0, 5.0, 6.0, 7.5}));
  // Statuses: 6 gas, oil and water; 5 oil and water. Free gas everywhere at
  // the start; at the restart records free gas in the producer's cell only.
  ASSERT_EQ(full.statuses.front(), (std::vector<int>{6, 6, 6, 7, 7}));
  for (const std::size_t index : {4u, 6u}) {
    SCOPED_TRACE("restart at record " + std::to_string(index));
    ASSERT_EQ(full.statuses[index], (std::vector<int>{6, 5, 5, 7, 7}));
    const std::string prefix = "RST_GAS_AT_" + std::to_string(index);
    prefixes.push_back(prefix);
    test::resetRunState();
    ASSERT_EQ(runDeck(freeGasDeck(prefix, restartKeyword("RST_GAS_FULL.vars.h5", full.times[index])), log), 1)
        << log;
    const ResultFile restarted = readResults(prefix + ".vars.h5");
    ASSERT_EQ(restarted.times.size(), full.times.size());
    for (std::size_t k = 0; k <= index; ++k) expectSameRecord(full, restarted, k, 0.0);
    for (std::size_t k = index + 1; k < full.times.size(); ++k) expectSameRecord(full, restarted, k, 1e-12);
  }
}

using RestartRunDeathTest = RestartRunTest;

// A restart that cannot go on stops with a message before anything is
// written: the restart file named as the output file under another spelling
// of its path (its records are left as they were), a record whose sizes are
// not those of the run (a deck without the injector has fewer items), a
// record of an input region the deck does not have, and a missing file.
TEST_F(RestartRunDeathTest, ARestartThatCannotGoOnStopsAndLeavesTheRestartFile) {
  ASSERT_EQ(run("RST_SAME"), 1) << log;
  const ResultFile before = readResults("RST_SAME.vars.h5");
  ASSERT_GE(before.times.size(), 6u);
  struct Case {
    std::string deck;
    std::string message;
  };
  std::string withoutInjector = deck("RST_OTHER", restartKeyword("RST_SAME.vars.h5", 4.0));
  for (const std::string line : {"I1 G 3 1 * /\n", "I1 3 1 1 1 /\n", "WCONINJE\nI1 WATER OPEN RATE 40 * 260 /\n/\n",
                                 "WCONINJE\nI1 WATER OPEN RATE 25 * 260 /\n/\n"}) {
    ASSERT_NE(withoutInjector.find(line), std::string::npos) << line;
    withoutInjector.erase(withoutInjector.find(line), line.size());
  }
  std::string oneRegion = deck("RST_OTHER", restartKeyword("RST_SAME.vars.h5", 6.0));
  const std::string secondRegion = "WCONINJE\nI1 WATER OPEN RATE 25 * 260 /\n/\nTSTEP\n1 1.5 /\n";
  ASSERT_NE(oneRegion.find(secondRegion), std::string::npos);
  oneRegion.erase(oneRegion.find(secondRegion), secondRegion.size());
  prefixes.push_back("RST_OTHER");
  const Case cases[] = {
      {deck("RST_SAME", restartKeyword("\"./RST_SAME.vars.h5\"", 4.0)),
       "Critical Error! Restart file and output file are the same."},
      {withoutInjector, "Dataset WELLS_PTZ of RST_SAME.vars.h5 does not match the sizes of this run"},
      {oneRegion, "Cannot restart block FLOW_TRANSPORT from RST_SAME.vars.h5: its record lies in input region 1, "
                  "the deck has 1"},
      {deck("RST_OTHER", restartKeyword("RST_MISSING.vars.h5", 4.0)),
       "Cannot restart from RST_MISSING.vars.h5: the file cannot be opened"},
  };
  for (const Case& c : cases) {
    test::resetRunState();
    EXPECT_EXIT(
        {
          std::unique_ptr<Simulator> simulator = prepareDeck(c.deck);
          test::consoleToStderr();
          simulator->run();
        },
        ::testing::ExitedWithCode(1), c.message);
    const ResultFile after = readResults("RST_SAME.vars.h5");
    EXPECT_EQ(after.times, before.times);
    for (std::size_t k = 0; k < before.times.size(); ++k) expectSameRecord(before, after, k, 0.0);
  }
  EXPECT_FALSE(std::filesystem::exists("RST_OTHER.vars.h5"));
}

}  // namespace
}  // namespace kova
