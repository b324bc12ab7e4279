#pragma once
// Base of the result writers. A writer has a name (for a block writer the
// block's name, which is also its group in the HDF5 file) and dispatches the
// opening of its files on the output format of the process-wide settings:
// 0 ASCII tables, 1 the HDF5 result-and-restart file, 2 no output.
//
// The run-level writer (SimulatorOutput) owns the RESTART records and drives
// one writer per simulation block (BlockOutputWriter). Every file name is the
// output path prefix (the logger's output folder followed by the OUTPUT
// prefix) with a fixed suffix appended.
#include <cstdint>
#include <string>
#include <string_view>

#include "output/OutputContext.hpp"

namespace kova {

class OutputWriter {
 public:
  OutputWriter(std::string name, const OutputContext& context) : m_name(std::move(name)), m_context(context) {}
  virtual ~OutputWriter() = default;
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Format dispatch: 0 -> openAscii, 1 -> openHdf5, 2 -> 0; any other code
  // logs "Dumping in others format than ASCII and HDF5 formats is not yet
  // supported" and returns -4.
  virtual int open(const std::string& prefix);
  // Table rows of the current step; 0, or -1 when a record could not be written.
  virtual int writeStep() { return 0; }
  // The writer's datasets in the HDF5 file (created, empty).
  virtual int createDatasets(const std::string& hdf5FileName) { return 0; }
  // Copies the first n records of the writer's datasets from the restart file
  // into the new output file; 0, or -1 on failure.
  virtual int copyRestartRecords(const std::string& restartFileName, int32_t n) = 0;
  virtual int openAscii(const std::string& prefix) { return 0; }
  virtual int openHdf5(const std::string& prefix) { return createHdf5File(prefix); }

  // hdf5FileName := prefix + ".vars.h5"; ends the process with status 1 when
  // that is the restart file (compared as canonical paths, so another
  // spelling of the same file is caught) or when it cannot be created. The
  // first writer of a run creates (truncates) the file; a writer opening it
  // again in the same run keeps what is in it. Returns 0.
  int createHdf5File(const std::string& prefix);

  const std::string& name() const { return m_name; }
  // "Dumping in others format than ASCII and HDF5 formats is not yet
  // supported" at the logger's current message levels.
  static void reportUnsupportedFormat();
  const OutputContext& context() const { return m_context; }

  // Appends text (whole table rows) to the named file with one write, so a
  // process killed in between leaves the rows whole or not there at all. A
  // write cut short (a full disk, a file-size limit) is undone: the file is
  // cut back to its length before the text and keeps only whole lines.
  enum class Append { Written, CannotOpen, CutShort };
  static Append appendWhole(const std::string& name, std::string_view text);

 protected:
  std::string m_name;
  OutputContext m_context;
};

}  // namespace kova
