// The geomechanics block's writer: its state records in step with the
// RESTART records, read back bit for bit, copied into a restarted run's file,
// and the flow writers' tables left alone.
#include "output/GeomechanicsOutputWriter.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output/BlockOutputWriter.hpp"
#include "output/Hdf5Dataset.hpp"
#include "output/OutputFixture.hpp"
#include "output/SimulatorOutput.hpp"
#include "support/DeathTest.hpp"

namespace kova::test {
namespace {

// Sends a WellState through SimulatorOutput and the geomechanics writer into real files and reads
// it back for exact comparison. GeoBlock makes the writer a block of the run, so a run-level
// writeOutput ends in writeStateRecord. The fixture's state is shared: a test builds the block
// first and changes state before each write, so the writer has to see the current values at write
// time. openRun must come before the first writeRecord, which sets clock and state ahead of the
// write. Reads go straight to readState with a file name and a record number, without an opened
// run.
class GeoBlock : public OutputBlock {
 public:
  GeoBlock(const OutputContext& context, const WellState& state) : writer("GEOMECHANICS", context, state) {}
  OutputWriter& outputWriter() override { return writer; }
  // The output number is dropped: writeStateRecord takes no index, so the record's position cannot
  // depend on the number passed here.
  int writeOutput(int32_t) override { return writer.writeStateRecord(); }
  GeomechanicsOutputWriter writer;
};

// The block's record of output k: distinct values in every slot, some too
// small for six decimals.
WellState recordOf(int k) {
  WellState s;
  // The small values are there to expose any trip through text: with six decimals -3.5e-7 and
  // 2e-12 would both come back as zero. 1.0 / 3.0 has no exact binary form, so a rounded copy
  // would fail the equality checks. The last value is the same for all k; the first three tell
  // records apart.
  s.vDoubleData = {0.125 + k, -3.5e-7 * (k + 1), 1.0 / 3.0 + k, 2e-12};
  s.vZ = {7.25 * k, -0.5, 1e-9 * (k + 2)};
  return s;
}

class GeomechanicsOutputWriterTest : public OutputFixture {
 protected:
  void SetUp() override {
    OutputFixture::SetUp();
    // The format is set in two places, the run's data and the settings singleton, and both must
    // agree. The ASCII test below switches both back.
    data().solverControl.output.outputFormat = OutputFormat::Hdf5;
    OutputSettings::instance().setFormat(1);
  }
  void openRun(SimulatorOutput& output, GeoBlock& geo, const std::string& p) {
    // Blocks are registered before open and createFiles, so the block is known when the file's
    // groups and datasets are made. The list holds a plain pointer; geo stays owned by the test.
    output.setBlocks({&geo});
    ASSERT_EQ(output.open(p), 0);
    ASSERT_EQ(output.createFiles(), 0);
  }
  void writeRecord(SimulatorOutput& output, int k) {
    SimulationClock& clock = SimulationClock::instance();
    // Gives times 5, 15 and 25 for outputs 0, 1 and 2, which the restart search below relies on.
    // Clock and state must be set before writeOutput, which takes nothing but the index.
    clock.time = 10.0 * k + 5.0;
    clock.reportIndex = k;
    state = recordOf(k);
    ASSERT_EQ(output.writeOutput(k), 0);
  }
  int records(const std::string& file) {
    Hid f = openFile(file, false);
    return datasetLength(f.get(), "GEOMECHANICS/GEOMECHANICS_STATE");
  }

  // Passed to the block's constructor and overwritten by writeRecord afterwards, so it must
  // outlive the blocks built on it.
  WellState state;
  ReportPosition cursor;
};

TEST_F(GeomechanicsOutputWriterTest, RecordsFollowTheRestartRecordsAndARestartedRunCopiesThoseBeforeIt) {
  const std::string file = prefix + ".vars.h5";
  {
    SimulatorOutput output(context(), cursor);
    GeoBlock geo(context(), state);
    openRun(output, geo, prefix);
    for (int k = 0; k < 3; ++k) {
      writeRecord(output, k);
      // A second write of the same output replaces its record.
      ASSERT_EQ(geo.writer.writeStateRecord(), 0);
      // The count is k + 1 although the state was written twice for this k, once through
      // writeOutput and once directly.
      EXPECT_EQ(records(file), k + 1);
    }
  }
  {
    Hid f = openFile(file, false);
    Hid g = openGroup(f.get(), "GEOMECHANICS");
    ASSERT_TRUE(g.valid());
    // H5Aexists_by_name gives a positive value when found, zero when absent and a negative one on
    // error, so the test is for greater than zero.
    EXPECT_GT(H5Aexists_by_name(g.get(), "GEOMECHANICS_STATE", "units", H5P_DEFAULT), 0);
    EXPECT_GT(H5Aexists_by_name(g.get(), "GEOMECHANICS_STATE", "description", H5P_DEFAULT), 0);
  }
  GeoBlock reader(context(), state);
  for (int k = 0; k < 3; ++k) {
    // A fresh state for each record, so values left from the previous one cannot satisfy the
    // comparison.
    WellState back;
    ASSERT_TRUE(reader.writer.readState(file, k, back));
    EXPECT_EQ(back.vDoubleData, recordOf(k).vDoubleData) << k;
    EXPECT_EQ(back.vZ, recordOf(k).vZ) << k;
  }
  WellState none;
  // Records 0 to 2 exist, so 3 is the first index past the end.
  captureConsole([&] { EXPECT_FALSE(reader.writer.readState(file, 3, none)); });

  // Restart from the record of time 15: the new file starts with record 0.
  const std::string newPrefix = (scratch.path() / "restarted").string();
  RestartSettings& restart = data().solverControl.restart;
  restart.restartOption = RestartOption::Restart;
  restart.restartFile = file;
  SimulatorOutput output(context(), cursor);
  GeoBlock geo(context(), state);
  // 20 lies midway between the records at 15 and 25; the search must settle on the earlier one,
  // index 1.
  double time = 20.0;
  restart.restartIndex = output.findRestartIndex(time);
  ASSERT_EQ(restart.restartIndex, 1);
  output.readRestart(restart.restartFile, restart.restartIndex);
  WellState restored;
  ASSERT_TRUE(geo.writer.readState(file, restart.restartIndex, restored));
  EXPECT_EQ(restored.vDoubleData, recordOf(1).vDoubleData);
  openRun(output, geo, newPrefix);
  ASSERT_EQ(output.writeOutput(1), 0);  // still loading: nothing written
  // Restarting from index 1 copies the one record before it, record 0. The restart record itself
  // is read into the state and not copied.
  EXPECT_EQ(records(newPrefix + ".vars.h5"), 1);
  // Ends the loading phase, so the next writeOutput does write.
  restart.restartOption = RestartOption::NormalStart;
  writeRecord(output, 7);
  EXPECT_EQ(records(newPrefix + ".vars.h5"), 2);
  WellState copied;
  ASSERT_TRUE(geo.writer.readState(newPrefix + ".vars.h5", 0, copied));
  EXPECT_EQ(copied.vDoubleData, recordOf(0).vDoubleData);
  EXPECT_EQ(copied.vZ, recordOf(0).vZ);
  // Output 7 landed at index 1, right behind the copied record: the position follows the new
  // file's records and not the output number.
  ASSERT_TRUE(geo.writer.readState(newPrefix + ".vars.h5", 1, copied));
  EXPECT_EQ(copied.vDoubleData, recordOf(7).vDoubleData);
}

TEST_F(GeomechanicsOutputWriterTest, AGroupWithoutStateRecordsLeavesTheStateAndAMissingFileEndsTheRun) {
  const std::string file = prefix + ".vars.h5";
  {
    Hid f = createFile(file);
    ASSERT_TRUE(f.valid());
    Hid g = createGroup(f.get(), "GEOMECHANICS");
    ASSERT_TRUE(g.valid());
  }
  GeoBlock geo(context(), state);
  // Filled with known values beforehand, so a read that cleared or replaced them would show.
  WellState kept = recordOf(4);
  ASSERT_TRUE(geo.writer.readState(file, 0, kept));
  EXPECT_EQ(kept.vDoubleData, recordOf(4).vDoubleData);
  // A restart file without the dataset copies nothing.
  OutputSettings::instance().hdf5FileName = file;
  EXPECT_EQ(geo.writer.copyRestartRecords(file, 2), 0);
  KOVA_EXPECT_EXIT(geo.writer.createDatasets(prefix + ".missing.h5"), 255, "Filename '.*missing.h5' does not exist");
}

TEST_F(GeomechanicsOutputWriterTest, OpenedAfterAFlowWriterItLeavesTheTextTablesAlone) {
  data().solverControl.output.outputFormat = OutputFormat::Ascii;
  OutputSettings::instance().setFormat(0);
  BlockOutputWriter flow("FLOW_TRANSPORT", context(), block);
  ASSERT_EQ(flow.open(prefix), 0);
  const std::string rates = readFile(prefix + ".rates.txt");
  // Guards the comparisons below, which two empty strings would also pass.
  ASSERT_FALSE(rates.empty());
  GeoBlock geo(context(), state);
  // Opened second on the same prefix: had it created the text tables again, the flow writer's
  // content would be lost.
  EXPECT_EQ(geo.writer.open(prefix), 0);
  EXPECT_EQ(readFile(prefix + ".rates.txt"), rates);
  EXPECT_EQ(geo.writer.writeStateRecord(), 0);  // nothing with the ASCII format
  EXPECT_EQ(readFile(prefix + ".rates.txt"), rates);
}

}  // namespace
}  // namespace kova::test
