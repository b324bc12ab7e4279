#pragma once
// Writer of one simulation block (FLOW_TRANSPORT, FLOW or TRANSPORT): the
// well table (prefix + ".rates.txt") and the fluid-in-place table (prefix +
// ".FIPS.txt") in both formats, the state dump (prefix + ".vars.txt") in the
// ASCII format, and in the HDF5 format the block's group of the result file
// with its state, diagnostic and well-state records and their read-back on a
// restart.
//
// Every table file is created by the first writer that opens it in a run and
// appended to afterwards (see OutputFiles): a second block or a reopening
// region never truncates rows already written.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "output/BlockOutputSource.hpp"
#include "output/ChunkDeflateMemo.hpp"
#include "output/OutputWriter.hpp"
#include "output/StateTable.hpp"
#include "wells/WellState.hpp"

namespace kova {

class Well;

// The adaptive implicit controller's record of one output: per cell the
// implicit level, the CFL number and w throughput entries (all per step, not
// yet divided by dt), and the controller's CFL limit, largest CFL and CFL
// threshold. The readers fill a record whose arrays the caller has sized.
// The record as the writer reads it: views of the controller's own arrays
// (an output copies none of them).
struct AIMRecordView {
  std::span<const int32_t> levels;
  std::span<const double> cfl;
  std::span<const double> throughput;  // cells x width
  int32_t width = 0;
  double cflLimit = 0.0;
  double maxCFL = 0.0;
  double cflThreshold = 0.0;
};

struct AIMRecord {
  std::vector<int32_t> levels;
  std::vector<double> cfl;
  std::vector<double> throughput;  // cells x width
  int32_t width = 0;               // throughput entries per cell, 2 (nc + np)
  double cflLimit = 0.0;
  double maxCFL = 0.0;
  double cflThreshold = 0.0;

  AIMRecordView view() const { return {levels, cfl, throughput, width, cflLimit, maxCFL, cflThreshold}; }
};

// The part of a block state a restart reads back.
struct BlockRestartState {
  std::vector<double> values;     // per item pressure, temperature, nc compositions (row-major)
  std::vector<int32_t> statuses;  // per item phase status
  LargestChanges changes;
  // Per cell the restart columns of the state (unknownsPerItem each,
  // row-major), at the property columns unknownColumns names; empty for a
  // file written without them.
  std::vector<double> unknowns;
  std::vector<int32_t> unknownColumns;
  int32_t unknownsPerItem = 0;
};

class BlockOutputWriter : public OutputWriter {
 public:
  BlockOutputWriter(std::string name, const OutputContext& context, BlockOutputSource& owner);

  // The writer takes the WITH_MAX_RHS switch of the settings, then dispatches.
  int open(const std::string& prefix) override;
  // writeRatesRow, then writeFipsRow when the FIPNUM list is not empty; -1
  // when a row could not be written (see failure). Nothing once the rows
  // are left to another writer of the same tables (setWritesStepRows).
  int writeStep() override;
  // Whether writeStep writes the per-step rows (on from the start): of the
  // blocks of a sequential scheme, which share the tables, one writes them.
  void setWritesStepRows(bool on) { m_stepRows = on; }
  int createDatasets(const std::string& hdf5FileName) override;
  int copyRestartRecords(const std::string& restartFileName, int32_t n) override;
  // Both headers and an empty state dump file; -1 / -2 when a file cannot be
  // created or its header not written (see failure).
  int openAscii(const std::string& prefix) override;
  // The HDF5 file, then both headers.
  int openHdf5(const std::string& prefix) override;

  // ---- Text tables ----
  // A table file that cannot be created or opened, or a header or row that
  // cannot be written whole, is not reported here: the header writers return
  // -1, the row writers false, and the writer keeps the first such failure
  // (failure, failedFile) for the caller, who stops the run naming the file.
  int writeRatesHeader(const std::string& prefix);
  int writeFipsHeader(const std::string& prefix);
  bool writeRatesRow();
  bool writeFipsRow();
  // Appends one dump block of the first C rows of state (C = cells of the
  // property layout); n is the Newton iteration with NEWTON frequency. False
  // when the dump file could not be opened or written.
  bool dumpState(int32_t n, const StateTable& state);
  // The first failure of a table or dump file since the writer was made or
  // last opened ("Could not write a row to file: <name>"), and that file;
  // both empty while every file was written.
  const std::string& failure() const { return m_failure; }
  const std::string& failedFile() const { return m_failedFile; }

  // ---- State records ----
  // Nothing while a restart loads; the text dump with format 0, the HDF5
  // record with format 1. 0, or -1 when the record could not be written.
  int writeState(int32_t n, const StateTable& state);
  int writeFullState(int32_t n, const StateTable& fullState);
  // With format 1: AIM_RATIO, AIM_CFL_PER_NODE, AIM_CFL_LIMIT, AIM_MAX_CFL and
  // the AIM slab of the current record.
  int writeAIMStep(double inverseDt, const AIMRecordView& controller);
  int writeAIMStep(double inverseDt, const AIMRecord& controller) { return writeAIMStep(inverseDt, controller.view()); }
  // With format 1: one WELL_STATES column (closed wells empty records) and,
  // with a mechanics link, one GEO_STATES record.
  int writeWellStates();

  // ---- Restart read-back (false, with a message, when the record is missing
  // or its sizes do not match the block's) ----
  bool readState(const std::string& fileName, int32_t n, BlockRestartState& state) const;
  bool readAIMState(const std::string& fileName, int32_t n, AIMRecord& controller) const;
  // Clears list, then one state per WELL_STATES record of column n (none
  // without the dataset); time := RESTART/TIMES[n].
  bool readWellStates(const std::string& fileName, int32_t n, std::vector<WellState>& list, double& time) const;
  bool readGeoState(const std::string& fileName, int32_t n, WellState& state, double& time) const;

  // Rows of the cell datasets: nx ny nz with the active window, else the active cells.
  int64_t cellRows() const;
  bool maxResidual() const { return m_maxResidual; }
  bool streamlinesOn() const { return m_streamlines; }
  // Trapping saturation S_t of the CO2 columns of the fluid-in-place table.
  void setCo2TrappingSaturation(double value) { m_co2TrappingSaturation = value; }

 private:
  bool m_stepRows = true;
  // The open flag of a well of the simulation data's list.
  static bool isOpen(const Well& well);
  // The block's record of the current RESTART record; a further state output
  // before the next RESTART record (output at every Newton iteration) goes to
  // the NEWTON subgroup instead, so that every record keeps the state of its
  // output time.
  bool appendState(int32_t iteration, const StateTable& state);
  void writeCo2Columns(std::ostream& out, const StateTable& state) const;
  // Appends one formatted table row (or header) whole; false (and the
  // failure kept) when the file cannot be opened or the row not written.
  bool appendRow(const std::string& name, const std::string& row);
  // Keeps the first failure: what failed, on which file.
  void noteFailure(const std::string& what, const std::string& name);

  BlockOutputSource& m_owner;
  bool m_maxResidual = false;  // MAX_RHS is created and written
  bool m_streamlines = false;  // STREAMLINES is created and written
  double m_co2TrappingSaturation = 0.0;
  std::size_t m_labelledWells = 0;  // wells named in the group's labels
  std::string m_failure;             // the first failed create, open or write
  std::string m_failedFile;          // its file
  // Rows of the record being written, kept from output to output: a record
  // allocates no buffer of the whole grid.
  std::vector<double> m_ptzRows;
  std::vector<double> m_unknownRows;
  std::vector<double> m_aimRows;
  ChunkDeflateMemo m_aimDeflate;  // AIM chunks rarely deflate: sampled every few records
  std::vector<int> m_statusRows;
  std::vector<int> m_unknownColumns;
};

}  // namespace kova
