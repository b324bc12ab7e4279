#pragma once
// The run-level writer: drives the writer of every simulation block and owns
// the RESTART group of the HDF5 result file, one record per output time with
// the run clock (TIMES, DELTA_T, DELTA_MULT, INPUT_TIME, INPUT_DATA,
// REPORT_INDEX), and the restart read-back from an earlier run's file.
//
// Use by the simulator:
//   SimulatorOutput output(run.outputContext(), savedCursor);
//   output.setBlocks({&flowTransportBlock});
//   restart mode 2: index = output.findRestartIndex(time); output.readRestart(file, index);
//   settings.setFormat(code); output.open(prefix); output.createFiles();
//   per report: output.writeOutput(index); output.writeStep();
#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "output/OutputWriter.hpp"

namespace kova {

// What the run-level writer needs of a simulation block: its writer, and its
// own output of one record (state, AIM record, well states).
class OutputBlock {
 public:
  virtual OutputWriter& outputWriter() = 0;
  // The block's records of output index (the block decides what it writes).
  virtual int writeOutput(int32_t index) = 0;

 protected:
  OutputBlock() = default;
  ~OutputBlock() = default;
  OutputBlock(const OutputBlock&) = default;
  OutputBlock& operator=(const OutputBlock&) = default;
};

// The number of leading RESTART records of an open result file that are
// complete: each with a finite time, after the time before it, and held by
// every RESTART dataset and every per-record dataset of the block groups.
// times: RESTART/TIMES as read. A run killed while it wrote a record leaves
// that record (and nothing before it) incomplete.
std::size_t completeRestartRecords(hid_t file, const std::vector<double>& times);

class SimulatorOutput : public OutputWriter {
 public:
  // savedCursor: the simulator's saved report index and region time, written
  // to and read from the RESTART records.
  SimulatorOutput(const OutputContext& context, ReportPosition& savedCursor);
  // Closes the files the HDF5 file cache holds open (closeFiles).
  ~SimulatorOutput() override;

  // The simulation blocks in list order (again after the blocks are rebuilt).
  void setBlocks(std::vector<OutputBlock*> blocks) { m_blocks = std::move(blocks); }

  // Opens every block's files; the last non-zero result, else 0. The first
  // open of this writer starts a new run: files are created afresh; a later
  // open (a region that changes the output) appends to files it created.
  int open(const std::string& prefix) override;
  // The next open starts a new run (a simulator reused for another forward
  // run): its files are created afresh.
  void startNewRun() { m_opened = false; }
  // Nothing while a restart loads or with output format NO; else the table
  // rows of every block.
  int writeStep() override;
  // Copies the first n RESTART records of the restart file into the new file.
  int copyRestartRecords(const std::string& restartFileName, int32_t n) override;
  // Nothing while a restart loads or with output format NO; else one RESTART
  // record (HDF5 only), then the block records. 0, or -1 when a record could
  // not be written.
  virtual int writeOutput(int32_t index);

  // The end of a run: the HDF5 files held open between writes are closed,
  // so other programs may open them. 0, or -1 when a close failed.
  int closeFiles();
  // HDF5 only: the RESTART group and every block's group; in restart mode 2
  // the first records copied from the restart file.
  int createFiles();
  int createRestartGroup();
  // Saves the restart cursor, then appends the data of one RESTART record:
  // every dataset but TIMES, which commitRestartRecord appends once the
  // blocks have written theirs.
  int appendRestartRecord();
  // Flushes the file, then appends the record's time to RESTART/TIMES.
  int commitRestartRecord(hid_t file);
  // Sets the clock, the saved cursor and the saved region from RESTART record
  // n of fileName; ends the process with status 1 when the record is missing.
  void readRestart(const std::string& fileName, int32_t n);
  // Index of the record to restart from: among the complete records
  // (completeRestartRecords; trailing incomplete ones are ignored, with a
  // message), the last stored time at or before restartTime (within 1e-12),
  // 0 when there is none; restartTime is snapped to it. Below 1e-12 the
  // index is 0 and the time is left. A restart file that cannot be read or
  // holds no complete record ends the process with status 1.
  int32_t findRestartIndex(double& restartTime);

 private:
  ReportPosition& m_savedCursor;
  std::vector<OutputBlock*> m_blocks;
  std::string m_prefix;
  bool m_opened = false;
};

}  // namespace kova
