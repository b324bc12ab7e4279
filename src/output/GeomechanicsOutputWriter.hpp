#pragma once
// Writer of the geomechanics simulation block ("GEOMECHANICS"). In the HDF5
// result file it keeps the block's group with one dataset,
// GEOMECHANICS_STATE: one well-state record per output holding the block's
// state record (the mechanics block's saved state in vDoubleData, its
// plastic state in vZ), put at the index of the output's RESTART record so
// that a restart from record n reads the state of that output. A restarted
// run copies the records before its restart record into its new file.
//
// The block shares the rate, fluid-in-place and state-dump tables with the
// flow blocks' writers, which create and write them: this writer never
// creates, truncates or writes them.
#include <cstdint>
#include <string>

#include "output/OutputWriter.hpp"
#include "wells/WellState.hpp"

namespace kova {

class GeomechanicsOutputWriter : public OutputWriter {
 public:
  // couplingState: the block's state record, which outlives the writer.
  GeomechanicsOutputWriter(std::string name, const OutputContext& context, const WellState& couplingState);

  // Opens the file read-write (a missing file ends the run with status -1,
  // "Filename '<name>' does not exist"); creates the group and
  // GEOMECHANICS_STATE (1-D, chunk 1) when missing. 0, or -1 on failure.
  int createDatasets(const std::string& hdf5FileName) override;
  // The first n records of GEOMECHANICS_STATE of the restart file (as many
  // as it holds, when the block wrote fewer) into the new file; nothing for
  // n = 0 or a file without the dataset. 0, or -1 on failure.
  int copyRestartRecords(const std::string& restartFileName, int32_t n) override;
  // The tables belong to the flow writers: nothing is created here.
  int openAscii(const std::string&) override { return 0; }

  // The block's record of the current output: nothing while a restart loads
  // or with the ASCII or NO format; with HDF5 the record at the index of the
  // last RESTART record (replacing an earlier write of the same output), or
  // appended when the file holds no RESTART record; any other format logs
  // the unsupported-format message. 0, or -1 when it could not be written.
  int writeStateRecord();
  // Record n of GEOMECHANICS_STATE into state; a group without the dataset
  // leaves state as it was. False, with a message, when the file or group
  // cannot be opened or the record is missing.
  bool readState(const std::string& fileName, int32_t n, WellState& state) const;

 private:
  const WellState& m_couplingState;
};

}  // namespace kova
