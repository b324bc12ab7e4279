// The HDF5 result and restart file end to end: its layout read with the HDF5
// API, records of several output times read back bit for bit, the choice of
// the restart record, and a restarted run whose new file continues the old.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "output/BlockOutputWriter.hpp"
#include "output/Hdf5Dataset.hpp"
#include "output/Hdf5FileCache.hpp"
#include "output/Hdf5RecordTypes.hpp"
#include "output/OutputFixture.hpp"
#include "output/ResultFileLabels.hpp"
#include "output/SimulatorOutput.hpp"

namespace kova::test {
namespace {

// A flow-transport block: its writer, its state and its AIM record; one
// output writes the state, the AIM record and the well states.
class FlowBlock : public OutputBlock {
 public:
  // Sized for the fixture's grid: 3 cells with width 10, that is 2 * (2 components + 3 phases),
  // give 30 throughput values. They run from 0.0625 to 3.6875 in steps of 0.125, all exact in
  // binary, so they can be compared for equality after a round trip.
  FlowBlock(const OutputContext& context, FakeBlock& source) : writer("FLOW_TRANSPORT", context, source), m_source(source) {
    aim.levels = {2, 0, 1};
    aim.cfl = {0.5, 1.5, 2.5};
    aim.width = 10;
    for (int i = 0; i < 30; ++i) aim.throughput.push_back(0.125 * i + 0.0625);
    aim.cflLimit = 1.25;
    aim.maxCFL = 3.75;
  }
  OutputWriter& outputWriter() override { return writer; }
  // Tries all three writes even when an earlier one fails, and a failure in any of them leaves the
  // status nonzero.
  int writeOutput(int32_t index) override {
    int status = writer.writeState(index, m_source.table());
    // The 0.5 is the ratio stored with the step, the 1/dt by which the CFL limit is divided on
    // reading: 1.25 / 0.5 = 2.5.
    if (writer.writeAIMStep(0.5, aim) != 0) status = -1;
    if (writer.writeWellStates() != 0) status = -1;
    return status;
  }
  BlockOutputWriter writer;
  AIMRecord aim;

 private:
  FakeBlock& m_source;
};

class ResultFileTest : public OutputFixture {
 protected:
  void SetUp() override {
    OutputFixture::SetUp();
    data().solverControl.output.outputFormat = OutputFormat::Hdf5;
    OutputSettings::instance().setFormat(1);
    // One residual per cell; they are stored when a test switches withMaxRhs on.
    block.residuals = {0.5, 0.25, 0.125};
  }
  // Opens a run writing to prefix p with the given block; returns its writer.
  void openRun(SimulatorOutput& output, FlowBlock& flow, const std::string& p) {
    // The blocks are set first because open works on the blocks it has been given, and createFiles
    // needs the opened run.
    output.setBlocks({&flow});
    ASSERT_EQ(output.open(p), 0);
    ASSERT_EQ(output.createFiles(), 0);
  }
  // Output k: the clock and the state carry k in every value.
  void writeRecord(SimulatorOutput& output, int k) {
    // For k = 2 the clock has time 25, dt 3, multiplier 4 and region time 6, so each field of a
    // record can be traced to its output.
    SimulationClock& clock = SimulationClock::instance();
    clock.time = 10.0 * k + 5.0;
    clock.dt = 1.0 + k;
    clock.dtMultiplier = 2.0 + k;
    clock.regionTime = 3.0 * k;
    clock.reportIndex = k;
    // Added, not set: the state grows by 1000 per call whatever k is. A test that needs the values
    // of one output has to copy them before the next call.
    for (double& v : block.values) v += 1000.0;
    block.changes.pressure = 100.0 + k;
    ASSERT_EQ(output.writeOutput(k), 0);
  }
  std::string file() const { return prefix + ".vars.h5"; }

  // Shared by the SimulatorOutput objects of a test; readRestart stores the region time and report
  // index here.
  ReportPosition cursor;
};

// Checks the stored type, the current extent, the unlimited maximum and the chunk shape of one
// dataset.
void expectDataset(hid_t location, const char* name, hid_t type, const std::vector<hsize_t>& dims,
                   const std::vector<hsize_t>& chunk) {
  Hid dataset(H5Dopen2(location, name, H5P_DEFAULT));
  ASSERT_TRUE(dataset.valid()) << name;
  Hid fileType(H5Dget_type(dataset.get()));
  // H5Tequal returns a negative value on error, so only a result above 0 means that the types are
  // equal.
  EXPECT_GT(H5Tequal(fileType.get(), type), 0) << name;
  Hid space(H5Dget_space(dataset.get()));
  std::vector<hsize_t> d(dims.size()), maximum(dims.size());
  // The rank is checked first because the next call writes one value per dimension into arrays
  // sized from the expected rank.
  ASSERT_EQ(H5Sget_simple_extent_ndims(space.get()), static_cast<int>(dims.size())) << name;
  H5Sget_simple_extent_dims(space.get(), d.data(), maximum.data());
  EXPECT_EQ(d, dims) << name;
  for (hsize_t m : maximum) EXPECT_EQ(m, H5S_UNLIMITED) << name;
  Hid properties(H5Dget_create_plist(dataset.get()));
  std::vector<hsize_t> c(chunk.size());
  // H5Pget_chunk returns the rank of the chunk, which has to agree with the expected shape before
  // the sizes are compared.
  ASSERT_EQ(H5Pget_chunk(properties.get(), static_cast<int>(c.size()), c.data()), static_cast<int>(chunk.size()));
  EXPECT_EQ(c, chunk) << name;
}

// Looks at the file after opening and before any output, so the dimension that counts records is 0
// throughout, while the chunk already holds one record.
TEST_F(ResultFileTest, LayoutOfTheRestartAndBlockGroups) {
  OutputSettings::instance().withMaxRhs = true;  // WITH_MAX_RHS reaches the block writer
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  openRun(output, flow, prefix);
  EXPECT_TRUE(flow.writer.maxResidual());
  Hid f = openFile(file(), false);
  ASSERT_TRUE(f.valid());
  for (const char* name : {"RESTART/DELTA_T", "RESTART/DELTA_MULT", "RESTART/INPUT_TIME", "RESTART/TIMES"}) {
    expectDataset(f.get(), name, H5T_NATIVE_DOUBLE, {0}, {1});
  }
  for (const char* name : {"RESTART/INPUT_DATA", "RESTART/REPORT_INDEX"}) expectDataset(f.get(), name, H5T_NATIVE_INT, {0}, {1});
  Hid g(H5Gopen2(f.get(), "FLOW_TRANSPORT", H5P_DEFAULT));
  ASSERT_TRUE(g.valid());
  // R = 3 cells, N = 4 items, nc = 2, np = 3, W = 2 wells.
  expectDataset(g.get(), "PTZ", H5T_NATIVE_DOUBLE, {3, 4, 0}, {3, 4, 1});
  // One status per item, cells and well nodes together, so the chunk has 4 rows where PTZ has 3
  // and WELLS_PTZ has 1. The row extent is still 0 and grows with the first write.
  expectDataset(g.get(), "STATUS_PTZ", H5T_NATIVE_INT, {0, 0}, {4, 1});
  expectDataset(g.get(), "WELLS_PTZ", H5T_NATIVE_DOUBLE, {1, 4, 0}, {1, 4, 1});
  // 12 columns: two leading ones plus the 2 * (2 + 3) = 10 throughput columns.
  expectDataset(g.get(), "AIM/AIM", H5T_NATIVE_DOUBLE, {3, 12, 0}, {3, 12, 1});
  for (const char* name : {"AIM/AIM_RATIO", "AIM/AIM_CFL_LIMIT", "AIM/AIM_MAX_CFL", "MAX_DP", "MAX_DS", "MAX_DX"}) {
    expectDataset(g.get(), name, H5T_NATIVE_DOUBLE, {0}, {1});
  }
  for (const char* name : {"AIM/AIM_CFL_PER_NODE", "AIM/AIM_NA"}) expectDataset(g.get(), name, H5T_NATIVE_INT, {0}, {1});
  expectDataset(g.get(), "ACTIVE_CELLS", H5T_NATIVE_INT, {0, 0}, {3, 1});
  expectDataset(g.get(), "WELL_STATES", wellStateType(), {0, 0}, {2, 1});
  expectDataset(g.get(), "MAX_RHS", H5T_NATIVE_DOUBLE, {0, 0}, {3, 1});
  // The fixture has no coupling state and no streamline setting, and a dataset without a source is
  // not created.
  EXPECT_FALSE(linkExists(g.get(), "GEO_STATES"));
  EXPECT_FALSE(linkExists(g.get(), "STREAMLINES"));
}

TEST_F(ResultFileTest, RecordsReadBackBitForBit) {
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  openRun(output, flow, prefix);
  data().currentRegion = 1;
  std::vector<double> valuesAt1;
  for (int k = 0; k < 3; ++k) {
    // Gives each output its own first pressure, 250, 251 and 252, so that the read of record 2
    // below can be told from the others.
    block.wellStates[0].vPressures[0] = 250.0 + k;
    writeRecord(output, k);
    if (k == 1) valuesAt1 = block.values;
  }
  // The RESTART record of output 1 back into the clock and the cursor.
  SimulationClock::instance().reset();
  // Cleared so that the region 1 expected below can come only from the file.
  data().savedRegion = 0;
  output.readRestart(file(), 1);
  const SimulationClock& clock = SimulationClock::instance();
  EXPECT_EQ(clock.time, 15.0);
  EXPECT_EQ(clock.dt, 2.0);
  EXPECT_EQ(clock.dtMultiplier, 3.0);
  EXPECT_EQ(cursor.regionTime, 3.0);
  EXPECT_EQ(cursor.reportIndex, 1);
  EXPECT_EQ(data().savedRegion, 1);

  BlockRestartState state;
  ASSERT_TRUE(flow.writer.readState(file(), 1, state));
  // Four items with four stored values each: pressure, temperature and two compositions.
  ASSERT_EQ(state.values.size(), 4u * 4u);
  for (int i = 0; i < 4; ++i) {  // three cells from PTZ, the well node from WELLS_PTZ
    // A row of the block has propertyCount columns, more than the four stored, so the source is
    // stepped by the full width while the result is stepped by 4.
    const double* row = &valuesAt1[static_cast<std::size_t>(i * layout.propertyCount)];
    EXPECT_EQ(state.values[i * 4 + 0], row[layout.PRES]) << i;
    EXPECT_EQ(state.values[i * 4 + 1], row[layout.TEMP]) << i;
    EXPECT_EQ(state.values[i * 4 + 2], row[layout.ZC]) << i;
    EXPECT_EQ(state.values[i * 4 + 3], row[layout.ZC + 1]) << i;
  }
  EXPECT_EQ(state.statuses, (std::vector<int32_t>{10, 11, 12, 13}));
  EXPECT_EQ(state.changes.pressure, 101.0);
  EXPECT_EQ(state.changes.saturation, 0.25);
  EXPECT_EQ(state.changes.composition, 0.125);

  // Starts with one state although the file has two wells; the read sizes the list itself.
  std::vector<WellState> wells{WellState{}};
  double time = 0.0;
  ASSERT_TRUE(flow.writer.readWellStates(file(), 2, wells, time));
  EXPECT_EQ(time, 25.0);
  ASSERT_EQ(wells.size(), 2u);
  EXPECT_EQ(wells[0].vPressures, (std::vector<double>{252.0, 251.0}));
  EXPECT_EQ(wells[0].vPhaseRatesAtSC, block.wellStates[0].vPhaseRatesAtSC);
  EXPECT_TRUE(wells[1].vPressures.empty());  // the closed well's record is empty

  AIMRecord aim;
  // The caller sizes the AIM lists for its own grid and the read checks them against the file. The
  // fill values differ from the written ones, so a read that did nothing would be noticed.
  aim.levels.assign(3, -1);
  aim.cfl.assign(3, 0.0);
  aim.throughput.assign(30, 0.0);
  ASSERT_TRUE(flow.writer.readAIMState(file(), 2, aim));
  EXPECT_EQ(aim.levels, flow.aim.levels);
  EXPECT_EQ(aim.cfl, flow.aim.cfl);
  EXPECT_EQ(aim.throughput, flow.aim.throughput);
  EXPECT_EQ(aim.cflLimit, 1.25);
  EXPECT_EQ(aim.maxCFL, 3.75);
  EXPECT_EQ(aim.cflThreshold, 2.5);  // limit / (1/dt)

  // A record the file does not hold, or a block of another size, is refused.
  BlockRestartState untouched;
  captureConsole([&] { EXPECT_FALSE(flow.writer.readState(file(), 3, untouched)); });
  // Two cells no longer match the three in the file, so a record that does exist is refused.
  aim.cfl.resize(2);
  captureConsole([&] { EXPECT_FALSE(flow.writer.readAIMState(file(), 0, aim)); });
}

// The large records of every output time (the adaptive-implicit record, the
// statuses and the active cells) are stored shuffled and deflated; the other
// datasets as they are. Readers see the values as written (RecordsReadBackBitForBit).
TEST_F(ResultFileTest, TheLargeRecordsAreStoredCompressed) {
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  openRun(output, flow, prefix);
  writeRecord(output, 0);
  Hid f = openFile(file(), false);
  ASSERT_TRUE(f.valid());
  // Lists the filter ids of a dataset in the order of its pipeline. With a length of 0 and null
  // buffers, H5Pget_filter2 skips the parameters and the name.
  auto filters = [&](const char* name) {
    Hid dataset(H5Dopen2(f.get(), name, H5P_DEFAULT));
    Hid properties(H5Dget_create_plist(dataset.get()));
    std::vector<H5Z_filter_t> list;
    for (int i = 0; i < H5Pget_nfilters(properties.get()); ++i) {
      unsigned int flags = 0, config = 0;
      std::size_t n = 0;
      list.push_back(H5Pget_filter2(properties.get(), static_cast<unsigned>(i), &flags, &n, nullptr, 0, nullptr, &config));
    }
    return list;
  };
  // The order is part of the check: shuffle groups the bytes of equal significance first, which
  // gives deflate longer runs to compress.
  const std::vector<H5Z_filter_t> compressed{H5Z_FILTER_SHUFFLE, H5Z_FILTER_DEFLATE};
  for (const char* name : {"FLOW_TRANSPORT/AIM/AIM", "FLOW_TRANSPORT/STATUS_PTZ", "FLOW_TRANSPORT/ACTIVE_CELLS"}) {
    EXPECT_EQ(filters(name), compressed) << name;
  }
  for (const char* name : {"FLOW_TRANSPORT/PTZ", "RESTART/TIMES", "FLOW_TRANSPORT/MAX_DP"}) {
    EXPECT_TRUE(filters(name).empty()) << name;
  }
}

TEST_F(ResultFileTest, RestartIndexIsTheLastStoredTimeNotAfterTheRestartTime) {
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  openRun(output, flow, prefix);
  for (int k = 0; k < 3; ++k) writeRecord(output, k);  // TIMES 5, 15, 25
  data().solverControl.restart.restartFile = file();
  struct Case {
    double time;
    int32_t index;
    double snapped;
  };
  // Times at or within rounding of 0 give record 0 and stay as they are. Times within rounding of
  // a record snap to it, from either side. 20 falls back to 15, 100 to the last record at 25, and
  // 3, which lies before the first record, moves forward to 5.
  const Case cases[] = {{0.0, 0, 0.0},  {1e-13, 0, 1e-13}, {15.0 + 1e-13, 1, 15.0}, {14.9999999999995, 1, 15.0},
                        {20.0, 1, 15.0}, {100.0, 2, 25.0}, {3.0, 0, 5.0}};
  for (const Case& c : cases) {
    // findRestartIndex changes its argument to the time of the chosen record, so it gets a copy of
    // the case's time.
    double time = c.time;
    EXPECT_EQ(output.findRestartIndex(time), c.index) << c.time;
    EXPECT_EQ(time, c.snapped) << c.time;
  }
}

TEST_F(ResultFileTest, ARestartedRunCopiesTheRecordsBeforeItsRestartRecord) {
  OutputSettings::instance().withMaxRhs = true;
  data().solverControl.diagnostics.streamlines = 1;
  // One streamline with two cells, two points and an empty third list, which the new file has to
  // carry over.
  block.traced = {{{0, 2}, {{0.5, 1.5, 2.5}, {3.5, 4.5, 5.5}}, {}}};
  {
    // The scope ends the first run's writer and block before the second run is set up on the same
    // source.
    SimulatorOutput output(context(), cursor);
    FlowBlock flow(context(), block);
    openRun(output, flow, prefix);
    for (int k = 0; k < 3; ++k) writeRecord(output, k);
  }
  const std::string newPrefix = (scratch.path() / "restarted").string();
  RestartSettings& restart = data().solverControl.restart;
  restart.restartOption = RestartOption::Restart;
  restart.restartFile = file();
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  double time = 20.0;
  // The stored times are 5, 15 and 25, so 20 selects record 1. The new file then receives the
  // records before it, which is record 0 alone.
  restart.restartIndex = output.findRestartIndex(time);
  ASSERT_EQ(restart.restartIndex, 1);
  output.readRestart(restart.restartFile, restart.restartIndex);
  BlockRestartState state;
  ASSERT_TRUE(flow.writer.readState(restart.restartFile, restart.restartIndex, state));
  // Opened while the option is still Restart, since that is when the earlier records are copied
  // into the new file.
  openRun(output, flow, newPrefix);
  // Still loading: nothing is written.
  ASSERT_EQ(output.writeOutput(1), 0);
  // Ends the loading phase; from here outputs are written again and follow the copied record.
  restart.restartOption = RestartOption::NormalStart;
  // With k = 7 the new record has time 75 and pressure change 107, which cannot be mistaken for
  // one of the old records.
  writeRecord(output, 7);

  Hid f = openFile(newPrefix + ".vars.h5", false);
  std::vector<double> times;
  ASSERT_TRUE(readAllDoubles(f.get(), "RESTART/TIMES", H5T_NATIVE_DOUBLE, times));
  EXPECT_EQ(times, (std::vector<double>{5.0, 75.0}));
  std::vector<hsize_t> dims;
  for (const char* name : {"FLOW_TRANSPORT/PTZ", "FLOW_TRANSPORT/WELLS_PTZ", "FLOW_TRANSPORT/AIM/AIM"}) {
    ASSERT_TRUE(datasetDimensions(f.get(), name, dims));
    // One copied record and one new one.
    EXPECT_EQ(dims[2], 2u) << name;
  }
  for (const char* name : {"FLOW_TRANSPORT/STATUS_PTZ", "FLOW_TRANSPORT/WELL_STATES", "FLOW_TRANSPORT/MAX_RHS",
                           "FLOW_TRANSPORT/ACTIVE_CELLS", "FLOW_TRANSPORT/STREAMLINES"}) {
    ASSERT_TRUE(datasetDimensions(f.get(), name, dims));
    EXPECT_EQ(dims[1], 2u) << name;
  }
  std::vector<double> maxDp;
  ASSERT_TRUE(readAllDoubles(f.get(), "FLOW_TRANSPORT/MAX_DP", H5T_NATIVE_DOUBLE, maxDp));
  EXPECT_EQ(maxDp, (std::vector<double>{100.0, 107.0}));
  // The copied streamline record: its cells and points.
  hvl_t line[2]{};
  // One record needs two hvl_t, cells first and points second, so line is a buffer for exactly one
  // element.
  ASSERT_TRUE(readHyperslab(f.get(), "FLOW_TRANSPORT/STREAMLINES", streamlineMemoryType(), {0, 0}, {1, 1}, line));
  ASSERT_EQ(line[0].len, 2u);
  EXPECT_EQ(static_cast<int*>(line[0].p)[1], 2);
  ASSERT_EQ(line[1].len, 2u);
  EXPECT_EQ(static_cast<Point*>(line[1].p)[1].y, 4.5);
  hsize_t one = 1;
  Hid space(H5Screate_simple(1, &one, nullptr));
  EXPECT_GE(H5Dvlen_reclaim(streamlineMemoryType(), space.get(), H5P_DEFAULT, line), 0);
  std::vector<double> rhs;
  ASSERT_TRUE(readDoubleColumn(f.get(), "FLOW_TRANSPORT/MAX_RHS", H5T_NATIVE_DOUBLE, 0, rhs));
  // Column 0 is the copied one; the residuals did not change between the runs, so the fixture's
  // list is the expected value.
  EXPECT_EQ(rhs, block.residuals);
  // The copied record equals the old file's record 0 bit for bit.
  BlockRestartState oldRecord, newRecord;
  ASSERT_TRUE(flow.writer.readState(file(), 0, oldRecord));
  ASSERT_TRUE(flow.writer.readState(newPrefix + ".vars.h5", 0, newRecord));
  EXPECT_EQ(oldRecord.values, newRecord.values);
  EXPECT_EQ(oldRecord.statuses, newRecord.statuses);
}

// Outputs at Newton iterations between two RESTART records leave the record
// of the first as it was written (a restart from it reads the state of its
// own time) and go to the NEWTON subgroup, one entry per iteration.
TEST_F(ResultFileTest, OutputAtEveryNewtonIterationKeepsEveryRecordAsWritten) {
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  openRun(output, flow, prefix);
  writeRecord(output, 0);
  BlockRestartState record0;
  ASSERT_TRUE(flow.writer.readState(file(), 0, record0));
  // Two Newton-iteration outputs before the next report: no RESTART record.
  for (int it = 1; it <= 2; ++it) {
    // The changes are 51 and 52, apart from the 100 and 101 of the two reports, so an iteration
    // written into the wrong dataset would show.
    block.changes.pressure = 50.0 + it;
    for (double& v : block.values) v += 0.25;
    block.statuses[0] = 20 + it;
    // Goes to the block and not through SimulatorOutput, so block data is written without a
    // RESTART record to belong to.
    ASSERT_EQ(flow.writeOutput(it), 0);
  }
  writeRecord(output, 1);
  BlockRestartState again;
  ASSERT_TRUE(flow.writer.readState(file(), 0, again));
  EXPECT_EQ(again.values, record0.values);
  EXPECT_EQ(again.statuses, record0.statuses);
  // Still the change of output 0, not 51 or 52 from the iterations.
  EXPECT_EQ(again.changes.pressure, 100.0);

  Hid f = openFile(file(), false);
  std::vector<double> maxDp, ratios;
  ASSERT_TRUE(readAllDoubles(f.get(), "FLOW_TRANSPORT/MAX_DP", H5T_NATIVE_DOUBLE, maxDp));
  EXPECT_EQ(maxDp, (std::vector<double>{100.0, 101.0}));
  ASSERT_TRUE(readAllDoubles(f.get(), "FLOW_TRANSPORT/AIM/AIM_RATIO", H5T_NATIVE_DOUBLE, ratios));
  EXPECT_EQ(ratios.size(), 2u);
  std::vector<hsize_t> dims;
  for (const char* name : {"FLOW_TRANSPORT/WELLS_PTZ", "FLOW_TRANSPORT/PTZ", "FLOW_TRANSPORT/AIM/AIM"}) {
    ASSERT_TRUE(datasetDimensions(f.get(), name, dims));
    EXPECT_EQ(dims[2], 2u) << name;
  }
  for (const char* name : {"FLOW_TRANSPORT/STATUS_PTZ", "FLOW_TRANSPORT/WELL_STATES"}) {
    ASSERT_TRUE(datasetDimensions(f.get(), name, dims));
    EXPECT_EQ(dims[1], 2u) << name;
  }

  // The iterations: every item (3 cells, 1 well node) with pressure,
  // temperature and nc = 2 compositions, after record 0.
  ASSERT_TRUE(datasetDimensions(f.get(), "FLOW_TRANSPORT/NEWTON/PTZ", dims));
  // Items by columns by iterations. Cells and well node share this dataset, unlike the split into
  // PTZ and WELLS_PTZ for the reports.
  EXPECT_EQ(dims, (std::vector<hsize_t>{4, 4, 2}));
  std::vector<double> newtonDp;
  ASSERT_TRUE(readAllDoubles(f.get(), "FLOW_TRANSPORT/NEWTON/MAX_DP", H5T_NATIVE_DOUBLE, newtonDp));
  EXPECT_EQ(newtonDp, (std::vector<double>{51.0, 52.0}));
  for (hsize_t e = 0; e < 2; ++e) {
    // The starting values differ from the expected ones, so a read that left them alone would fail
    // the checks.
    int iteration = 0, restartRecord = -1;
    ASSERT_TRUE(readRecord(f.get(), "FLOW_TRANSPORT/NEWTON/ITERATION", e, H5T_NATIVE_INT, iteration));
    ASSERT_TRUE(readRecord(f.get(), "FLOW_TRANSPORT/NEWTON/RECORD", e, H5T_NATIVE_INT, restartRecord));
    EXPECT_EQ(iteration, static_cast<int>(e) + 1);
    // Both iterations name record 0, the last RESTART record written before them.
    EXPECT_EQ(restartRecord, 0);
    std::vector<int> statuses;
    ASSERT_TRUE(readIntColumn(f.get(), "FLOW_TRANSPORT/NEWTON/STATUS_PTZ", H5T_NATIVE_INT, e, statuses));
    // The first status was set to 20 + it, and entry e belongs to iteration e + 1, hence 21 + e.
    EXPECT_EQ(statuses, (std::vector<int>{21 + static_cast<int>(e), 11, 12, 13}));
    std::vector<double> slab(16);
    ASSERT_TRUE(readHyperslab(f.get(), "FLOW_TRANSPORT/NEWTON/PTZ", H5T_NATIVE_DOUBLE, {0, 0, e}, {4, 4, 1},
                              slab.data()));
    // The pressure of every item moved by 0.25 per iteration from record 0.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(slab[i * 4], record0.values[i * 4] + 0.25 * (e + 1)) << i;
  }
}

TEST_F(ResultFileTest, MechanicsCouplingStateAndStreamlinesHaveTheirDatasets) {
  // Set before the run is opened, because the datasets are laid out then.
  block.hasCoupling = true;
  // Two streamlines per face give chunks of 3 + 4 * 2 = 11 rows. The traced list stays empty, so
  // STREAMLINES still has extent {0, 0} after both outputs.
  data().solverControl.diagnostics.streamlines = 2;
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  openRun(output, flow, prefix);
  EXPECT_TRUE(flow.writer.streamlinesOn());
  for (int k = 0; k < 2; ++k) {
    // The values depend on k, so reading record 0 after two outputs shows that the second did not
    // replace the first.
    block.coupling.vDoubleData = {0.5 + k, -1.5};
    block.coupling.vIntData = {k};
    writeRecord(output, k);
  }
  {
    Hid f = openFile(file(), false);
    Hid g(H5Gopen2(f.get(), "FLOW_TRANSPORT", H5P_DEFAULT));
    expectDataset(g.get(), "GEO_STATES", wellStateType(), {2}, {1});
    // C + 4h rows per chunk: 3 cells, 2 streamlines per face.
    expectDataset(g.get(), "STREAMLINES", streamlineType(), {0, 0}, {11, 1});
  }
  WellState state;
  double time = 0.0;
  ASSERT_TRUE(flow.writer.readGeoState(file(), 0, state, time));
  EXPECT_EQ(time, 5.0);
  EXPECT_EQ(state.vDoubleData, (std::vector<double>{0.5, -1.5}));
  EXPECT_EQ(state.vIntData, (std::vector<int32_t>{0}));
  EXPECT_TRUE(state.vPressures.empty());
}

// A text attribute read with the library alone, as any reader of the file
// would: a variable-length UTF-8 string or an array of them. Empty when the
// attribute is missing.
std::vector<std::string> textAttribute(hid_t location, const std::string& object, const char* name) {
  std::vector<std::string> out;
  // The call returns 0 for a missing attribute and a negative value on error; both give an empty
  // list.
  if (H5Aexists_by_name(location, object.c_str(), name, H5P_DEFAULT) <= 0) return out;
  Hid attribute(H5Aopen_by_name(location, object.c_str(), name, H5P_DEFAULT, H5P_DEFAULT));
  Hid type(H5Aget_type(attribute.get()));
  EXPECT_GT(H5Tis_variable_str(type.get()), 0) << object << " " << name;
  EXPECT_EQ(H5Tget_cset(type.get()), H5T_CSET_UTF8) << object << " " << name;
  Hid space(H5Aget_space(attribute.get()));
  // One pointer per string: a scalar attribute counts as one point, an array as its length.
  std::vector<char*> text(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space.get())), nullptr);
  Hid memory(H5Tcopy(H5T_C_S1));
  H5Tset_size(memory.get(), H5T_VARIABLE);
  H5Tset_cset(memory.get(), H5T_CSET_UTF8);
  if (text.empty() || H5Aread(attribute.get(), memory.get(), text.data()) < 0) return out;
  // An element that was never written can come back as a null pointer, which must not reach the
  // std::string constructor.
  for (const char* t : text) out.emplace_back(t != nullptr ? t : "");
  // The strings were allocated by the library during the read and are released only after they
  // have been copied into out.
  H5Dvlen_reclaim(memory.get(), space.get(), H5P_DEFAULT, text.data());
  return out;
}

// Every dataset of the file by path.
std::vector<std::string> datasetPaths(hid_t file) {
  std::vector<std::string> paths;
  // H5Lvisit descends through all groups and passes names relative to the file, such as
  // "RESTART/TIMES", without a leading slash. The callback has to be a plain function pointer, so
  // the lambda captures nothing and gets the list through data.
  H5Lvisit(
      file, H5_INDEX_NAME, H5_ITER_INC,
      [](hid_t location, const char* name, const H5L_info_t*, void* data) -> herr_t {
        H5O_info_t info;
        // Groups are visited too, so the object type is looked up and only datasets are kept.
        if (H5Oget_info_by_name(location, name, &info, H5P_DEFAULT) >= 0 && info.type == H5O_TYPE_DATASET)
          static_cast<std::vector<std::string>*>(data)->push_back(name);
        // Zero tells the library to go on; a positive value would end the visit early.
        return 0;
      },
      &paths);
  return paths;
}

using Texts = std::vector<std::string>;

TEST_F(ResultFileTest, EveryDatasetCarriesItsUnitsAndTheColumnsAndRowsAreNamed) {
  // A compositional model labels its components with the deck names set here, which the column
  // names below build on.
  data().solverControl.model.fluidType = FluidType::Compositional;
  data().fluid.compNames = {"CO2", "C10"};
  // The optional datasets are switched on before opening, so the count of 32 below includes
  // residuals, streamlines and coupling state.
  OutputSettings::instance().withMaxRhs = true;
  data().solverControl.diagnostics.streamlines = 1;
  block.hasCoupling = true;
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  openRun(output, flow, prefix);
  writeRecord(output, 0);
  ASSERT_EQ(flow.writeOutput(1), 0);  // an output between records: the NEWTON subgroup
  writeRecord(output, 1);

  Hid f = openFile(file(), false);
  ASSERT_TRUE(f.valid());
  // Every dataset: its units, one string or one per column, and what it holds.
  const std::vector<std::string> paths = datasetPaths(f.get());
  ASSERT_EQ(paths.size(), 32u);  // RESTART 6, the block 19, NEWTON 7
  std::map<std::string, Texts> units;
  for (const std::string& path : paths) {
    units[path] = textAttribute(f.get(), path, "units");
    EXPECT_FALSE(units[path].empty()) << path;
    // There is one description per dataset, even where units has an entry per column.
    EXPECT_EQ(textAttribute(f.get(), path, "description").size(), 1u) << path;
  }
  const std::map<std::string, Texts> single = {
      {"RESTART/TIMES", {"day"}},          {"RESTART/DELTA_T", {"day"}},       {"RESTART/DELTA_MULT", {"1"}},
      {"RESTART/INPUT_TIME", {"day"}},     {"FLOW_TRANSPORT/MAX_DP", {"bar"}}, {"FLOW_TRANSPORT/MAX_DS", {"1"}},
      {"FLOW_TRANSPORT/AIM/AIM_RATIO", {"1/day"}}, {"FLOW_TRANSPORT/NEWTON/MAX_DP", {"bar"}},
  };
  for (const auto& [path, expected] : single) EXPECT_EQ(units[path], expected) << path;

  // The state columns: pressure, temperature and the components by name.
  for (const char* path : {"FLOW_TRANSPORT/PTZ", "FLOW_TRANSPORT/WELLS_PTZ", "FLOW_TRANSPORT/NEWTON/PTZ"}) {
    EXPECT_EQ(textAttribute(f.get(), path, "columns"), (Texts{"PRES", "TEMP", "ZC_CO2", "ZC_C10"})) << path;
    EXPECT_EQ(units[path], (Texts{"bar", "K", "1", "1"})) << path;
  }
  // AIM: one name and one unit per column of the dataset (2 + 2 (nc + np)).
  const Texts aim = textAttribute(f.get(), "FLOW_TRANSPORT/AIM/AIM", "columns");
  std::vector<hsize_t> dims;
  ASSERT_TRUE(datasetDimensions(f.get(), "FLOW_TRANSPORT/AIM/AIM", dims));
  // The sizes are asserted before the lists are indexed up to 11.
  ASSERT_EQ(aim.size(), dims[1]);
  ASSERT_EQ(units["FLOW_TRANSPORT/AIM/AIM"].size(), dims[1]);
  // After the two leading columns come the inflow of 2 components (2, 3) and 3 phase volumes (4 to
  // 6), then the same for outflow (7 to 11). Water, gas and oil have indices 0, 1 and 2, so 4 is
  // water in and 11 is oil out.
  EXPECT_EQ(aim[2], "IN_CO2");
  EXPECT_EQ(aim[4], "IN_VOLUME_WATER");
  EXPECT_EQ(aim[11], "OUT_VOLUME_OIL");
  EXPECT_EQ(units["FLOW_TRANSPORT/AIM/AIM"][3], "mol/day");
  EXPECT_EQ(units["FLOW_TRANSPORT/AIM/AIM"][5], "m3/day");

  // UNKNOWNS: one property column listed per column of the dataset.
  ASSERT_TRUE(datasetDimensions(f.get(), "FLOW_TRANSPORT/UNKNOWNS", dims));
  ASSERT_EQ(dims.size(), 3u);
  EXPECT_EQ(static_cast<hsize_t>(datasetLength(f.get(), "FLOW_TRANSPORT/UNKNOWN_COLUMNS")), dims[1]);

  // WELL_STATES: its rows are the wells, its members those of the compound type.
  EXPECT_EQ(textAttribute(f.get(), "FLOW_TRANSPORT/WELL_STATES", "rows"), (Texts{"P1", "I2"}));
  Hid wellStates(H5Dopen2(f.get(), "FLOW_TRANSPORT/WELL_STATES", H5P_DEFAULT));
  Hid compound(H5Dget_type(wellStates.get()));
  Texts members;
  // The expected names are taken from the stored type itself, so the attribute is compared with
  // what a reader of the file finds there.
  for (int m = 0; m < H5Tget_nmembers(compound.get()); ++m) {
    char* member = H5Tget_member_name(compound.get(), static_cast<unsigned>(m));
    members.emplace_back(member);
    H5free_memory(member);
  }
  EXPECT_EQ(textAttribute(f.get(), "FLOW_TRANSPORT/WELL_STATES", "members"), members);
  EXPECT_EQ(textAttribute(f.get(), "FLOW_TRANSPORT/WELL_STATES", "units").size(), members.size());
  // Streamline points are local coordinates in their cells.
  EXPECT_EQ(textAttribute(f.get(), "FLOW_TRANSPORT/STREAMLINES", "units"), (Texts{"1", "1"}));
  // The block's names: components, phases in the model's order, wells.
  EXPECT_EQ(textAttribute(f.get(), "FLOW_TRANSPORT", "components"), (Texts{"CO2", "C10"}));
  EXPECT_EQ(textAttribute(f.get(), "FLOW_TRANSPORT", "phases"), (Texts{"WATER", "GAS", "OIL"}));
  EXPECT_EQ(textAttribute(f.get(), "FLOW_TRANSPORT", "wells"), (Texts{"P1", "I2"}));
}

TEST_F(ResultFileTest, AWellJoiningLaterNamesItsRowAndTheLabelsLeaveTheRecordsAsTheyWere) {
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  openRun(output, flow, prefix);
  writeRecord(output, 0);
  // The third well joins between two outputs, when the file already exists and its row names list
  // two wells.
  block.wellList.push_back(std::make_shared<StdWell>("P3", -1, std::vector<int32_t>{2}, std::vector<double>{1001.0},
                                                     std::vector<tanglo::ADScalar>{tanglo::ADScalar(1.0)},
                                                     std::vector<WellControl>{}));
  // The saved states run parallel to the wells, so the new well gets one as well.
  block.wellStates.push_back(block.wellStates[0]);
  writeRecord(output, 1);
  Hid f = openFile(file(), false);
  EXPECT_EQ(textAttribute(f.get(), "FLOW_TRANSPORT/WELL_STATES", "rows"), (Texts{"P1", "I2", "P3"}));
  EXPECT_EQ(textAttribute(f.get(), "FLOW_TRANSPORT", "wells"), (Texts{"P1", "I2", "P3"}));
  // The records read back as written.
  BlockRestartState state;
  ASSERT_TRUE(flow.writer.readState(file(), 1, state));
  EXPECT_EQ(state.statuses, block.statuses);
  EXPECT_EQ(state.changes.pressure, 101.0);
  std::vector<WellState> wells;
  double time = 0.0;
  ASSERT_TRUE(flow.writer.readWellStates(file(), 1, wells, time));
  ASSERT_EQ(wells.size(), 3u);
  // Record 1 was written with three wells; the first well's values still sit in row 0.
  EXPECT_EQ(wells[0].vPressures, block.wellStates[0].vPressures);
}

TEST(ResultFileNamesTest, ComponentsTakeTheirPhaseNamesInBlackOilAndTheirDeckNamesOtherwise) {
  SimulationData::resetForTests();
  // Black oil and dead oil take the phase names, even when the deck has names (A, B, C), and count
  // in kg. The others count in mol and use the deck names if there is one per component; a single
  // name for three components falls back to COMP1 to COMP3.
  const struct {
    FluidType fluid;
    std::int32_t nc;
    Texts deckNames, components;
    const char* amount;
  } cases[] = {
      {FluidType::BlackOil, 3, {}, {"GAS", "OIL", "WATER"}, "kg"},
      {FluidType::DeadOil, 3, {"A", "B", "C"}, {"GAS", "OIL", "WATER"}, "kg"},
      {FluidType::Compositional, 3, {"C1", "C4", "C10"}, {"C1", "C4", "C10"}, "mol"},
      {FluidType::Compositional, 3, {"C1"}, {"COMP1", "COMP2", "COMP3"}, "mol"},
      {FluidType::KValue, 2, {}, {"COMP1", "COMP2"}, "mol"},
  };
  // Gas, oil, water is another order than the fixture's, and the expected phase names follow it.
  gasPhaseIndex = 0;
  oilPhaseIndex = 1;
  waterPhaseIndex = 2;
  SimulationData::instance().phases = currentPhaseIndices();
  for (const auto& c : cases) {
    SimulationData& data = SimulationData::instance();
    data.solverControl.model.fluidType = c.fluid;
    data.fluid.compNames = c.deckNames;
    CellPropertyLayout layout;
    layout.numComponents = c.nc;
    layout.numPhases = 3;
    const ResultFileNames names = resultFileNames(data, layout, {});
    EXPECT_EQ(names.components, c.components) << c.components[0];
    EXPECT_EQ(names.phases, (Texts{"GAS", "OIL", "WATER"}));
    EXPECT_EQ(names.amountUnit, c.amount);
  }
  // A phase the model does not have keeps a number.
  waterPhaseIndex = -1;
  // The snapshot is taken again because changing the global alone does not alter the copy in
  // SimulationData. Index 2 now has no phase, and its name counts from one: PHASE3.
  SimulationData::instance().phases = currentPhaseIndices();
  CellPropertyLayout layout;
  layout.numComponents = 3;
  layout.numPhases = 3;
  EXPECT_EQ(resultFileNames(SimulationData::instance(), layout, {}).phases, (Texts{"GAS", "OIL", "PHASE3"}));
  // This test has no fixture to clean up after it, so it resets the shared state itself.
  resetPhaseIndices();
  SimulationData::resetForTests();
}

using ResultFileDeathTest = ResultFileTest;

// The run is opened but writes nothing, so the datasets exist with length 0. EXPECT_EXIT matches
// against stderr, which is why the child first redirects the console there.
TEST_F(ResultFileDeathTest, ARestartFileWithoutRecordsEndsTheRun) {
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  openRun(output, flow, prefix);
  data().solverControl.restart.restartFile = file();
  double time = 10.0;
  EXPECT_EXIT(
      {
        consoleToStderr();
        output.findRestartIndex(time);
      },
      ::testing::ExitedWithCode(1), "Cannot restart from .*case.vars.h5: the file holds no restart record");
  EXPECT_EXIT(
      {
        consoleToStderr();
        output.readRestart(file(), 0);
      },
      ::testing::ExitedWithCode(1), "RESTART record 0 cannot be read");
}

// A run killed while it appended a record leaves that record cut short in
// one of these ways; a restart takes the last record before it. Each case
// damages record 2 of a file of three (TIMES 5, 15, 25).
TEST_F(ResultFileTest, ARestartIgnoresATrailingIncompleteRecord) {
  struct Case {
    const char* what;
    std::function<void(hid_t)> damage;
  };
  // The value is captured by copy because the returned function runs long after setTime has
  // returned. It overwrites the single entry at index 2.
  auto setTime = [](double value) {
    return [value](hid_t f) { ASSERT_TRUE(writeHyperslab(f, "RESTART/TIMES", H5T_NATIVE_DOUBLE, {2}, {1}, &value)); };
  };
  // An extent of 2 in the record dimension cuts record 2 off this dataset while TIMES still lists
  // three.
  auto shorten = [](const char* name, std::vector<hsize_t> dims) {
    return [name, dims](hid_t f) { ASSERT_TRUE(setExtent(f, name, dims)); };
  };
  const Case cases[] = {
      {"time 0 after a positive time", setTime(0.0)},
      {"time not after the one before", setTime(12.0)},
      {"time not a number", setTime(std::nan(""))},
      {"a RESTART dataset shorter than TIMES", shorten("RESTART/DELTA_T", {2})},
      {"the last RESTART dataset shorter than TIMES", shorten("RESTART/REPORT_INDEX", {2})},
      {"a block slab dataset shorter than TIMES", shorten("FLOW_TRANSPORT/PTZ", {3, 4, 2})},
      {"an adaptive-implicit dataset shorter than TIMES", shorten("FLOW_TRANSPORT/AIM/AIM_RATIO", {2})},
  };
  std::string& restartFile = data().solverControl.restart.restartFile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatorOutput output(context(), cursor);
    FlowBlock flow(context(), block);
    // Each round writes to the same prefix again. With the previous round's path still set, the
    // restart file would equal the output file, and opening would end the run.
    restartFile.clear();
    openRun(output, flow, prefix);
    for (int k = 0; k < 3; ++k) writeRecord(output, k);
    restartFile = file();
    double time = 100.0;
    // Shows that record 2 is accepted while intact, so that the change to index 1 below is due to
    // the damage alone.
    ASSERT_EQ(output.findRestartIndex(time), 2);  // the file as written
    {
      // Opened for writing here, unlike the other reads, because the damage is done in place.
      Hid f = openFile(file(), true);
      ASSERT_TRUE(f.valid());
      c.damage(f.get());
    }
    // Closed after the damage and before the next search, so that the search starts without a file
    // held open by the run.
    ASSERT_TRUE(output.closeFiles() == 0);
    time = 100.0;
    std::string console = captureConsole([&] { EXPECT_EQ(output.findRestartIndex(time), 1); });
    // The time snaps to 15, the record that is used, not to the time of the damaged one.
    EXPECT_EQ(time, 15.0);
    EXPECT_NE(console.find("RESTART records from record 2 of " + file() + " are incomplete"), std::string::npos)
        << console;
    output.readRestart(file(), 1);
    EXPECT_EQ(SimulationClock::instance().time, 15.0);
    EXPECT_EQ(cursor.reportIndex, 1);
    BlockRestartState state;
    ASSERT_TRUE(flow.writer.readState(file(), 1, state));
    EXPECT_EQ(state.changes.pressure, 101.0);
  }
}

// A kill at any write of an output: the output in flight is lost, and a
// restart from the file takes the record before it, complete in every
// dataset. The time is written last, so only the write that ends the output
// makes its record the restart record.
TEST_F(ResultFileDeathTest, AKillAtAnyWriteOfAnOutputLosesThatOutputAlone) {
  std::string& restartFile = data().solverControl.restart.restartFile;
  // Accepts two ends of the child: exit code 9 when the write limit was reached, 0 when the third
  // output ran to its end first.
  auto killedOrDone = [](int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == 9 || WEXITSTATUS(status) == 0);
  };
  // The last write at which the child still ended with its output lost; it shows that the loop
  // went through many writes and did not finish at once.
  long killedAt = 0;
  bool finished = false;
  // Moves the kill one write further per round until the third output survives. The bound of 200
  // keeps the loop finite if that never happens.
  for (long k = 1; k <= 200 && !finished; ++k) {
    SCOPED_TRACE("killed at write " + std::to_string(k) + " of the third output");
    // The parent must not hold the file open from the previous round when the child creates it
    // afresh.
    ASSERT_TRUE(Hdf5FileCache::instance().closeAll());
    restartFile.clear();
    EXPECT_EXIT(
        {
          SimulatorOutput output(context(), cursor);
          FlowBlock flow(context(), block);
          openRun(output, flow, prefix);
          writeRecord(output, 0);
          writeRecord(output, 1);
          endProcessAfterWritesForTests(k);
          writeRecord(output, 2);
          endProcessAfterWritesForTests(0);
          (void)output.closeFiles();
          std::_Exit(0);
        },
        killedOrDone, "");
    // The parent sets the blocks but does not open the run, since opening would start the file
    // afresh and destroy what the child left.
    SimulatorOutput output(context(), cursor);
    FlowBlock flow(context(), block);
    output.setBlocks({&flow});
    restartFile = file();
    double time = 100.0;
    int32_t index = -1;
    captureConsole([&] { index = output.findRestartIndex(time); });
    // Index 1 means that the third output was lost, 2 that it is complete. Index 0 would mean that
    // the kill had harmed an earlier record.
    ASSERT_TRUE(index == 1 || index == 2) << index;
    finished = index == 2;
    if (!finished) killedAt = k;
    // 15 for record 1 and 25 for record 2.
    EXPECT_EQ(time, 10.0 * index + 5.0);
    // Every dataset of the record reads back.
    int reportIndex = -1;
    double dt = 0.0;
    {
      Hid f = openFile(file(), false);
      ASSERT_TRUE(f.valid());
      // Read directly from the file: a report index equal to the record index shows that the
      // datasets have not shifted against each other.
      ASSERT_TRUE(readRecord(f.get(), "RESTART/REPORT_INDEX", static_cast<hsize_t>(index), H5T_NATIVE_INT, reportIndex));
      ASSERT_TRUE(readDoubleRecord(f.get(), "RESTART/DELTA_T", static_cast<hsize_t>(index), H5T_NATIVE_DOUBLE, dt));
    }
    EXPECT_EQ(reportIndex, index);
    EXPECT_EQ(dt, 1.0 + index);
    BlockRestartState state;
    ASSERT_TRUE(flow.writer.readState(file(), index, state));
    EXPECT_EQ(state.changes.pressure, 100.0 + index);
    AIMRecord aim;
    aim.levels.assign(3, -1);
    aim.cfl.assign(3, 0.0);
    aim.throughput.assign(30, 0.0);
    ASSERT_TRUE(flow.writer.readAIMState(file(), index, aim));
    EXPECT_EQ(aim.levels, flow.aim.levels);
    std::vector<WellState> wells;
    double wellTime = 0.0;
    ASSERT_TRUE(flow.writer.readWellStates(file(), index, wells, wellTime));
    EXPECT_EQ(wellTime, time);
    // Releases the file before the next round's child writes it again.
    ASSERT_EQ(output.closeFiles(), 0);
  }
  EXPECT_TRUE(finished);
  // One output makes well over ten writes; a kill at each left record 1.
  EXPECT_GT(killedAt, 10);
}

// The parent opens the run and the child writes. _Exit runs no destructors, so both records have
// to be in the file when writeRecord returns, without help from a later close.
TEST_F(ResultFileDeathTest, ARunKilledBetweenTwoOutputsLeavesItsRecordsReadable) {
  SimulatorOutput output(context(), cursor);
  FlowBlock flow(context(), block);
  openRun(output, flow, prefix);
  // The child writes two outputs and is killed before the third.
  EXPECT_EXIT(
      {
        writeRecord(output, 0);
        writeRecord(output, 1);
        std::_Exit(9);
      },
      ::testing::ExitedWithCode(9), "");
  std::vector<double> times;
  Hid f = openFile(file(), false);
  ASSERT_TRUE(readAllDoubles(f.get(), "RESTART/TIMES", H5T_NATIVE_DOUBLE, times));
  EXPECT_EQ(times, (std::vector<double>{5.0, 15.0}));
  BlockRestartState state;
  ASSERT_TRUE(flow.writer.readState(file(), 1, state));
  EXPECT_EQ(state.changes.pressure, 101.0);
}

}  // namespace
}  // namespace kova::test
