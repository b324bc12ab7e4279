#include "output/SimulatorOutput.hpp"

#include <cmath>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "output/Hdf5Dataset.hpp"
#include "output/Hdf5FileCache.hpp"
#include "output/OutputFiles.hpp"
#include "output/ResultFileLabels.hpp"

namespace kova {

namespace {

// RESTART datasets in creation order, with their element types.
struct RestartDataset {
  const char* name;
  bool isInt;
};
constexpr RestartDataset kRestartDatasets[] = {{"DELTA_T", false},  {"DELTA_MULT", false},   {"INPUT_TIME", false},
                                               {"INPUT_DATA", true}, {"REPORT_INDEX", true}, {"TIMES", false}};

[[noreturn]] void cannotRestart(const std::string& fileName, const std::string& why) {
  fatal("Cannot restart from " + fileName + ": " + why + "\n", 1);
}

}  // namespace

SimulatorOutput::SimulatorOutput(const OutputContext& context, ReportPosition& savedCursor)
    : OutputWriter("", context), m_savedCursor(savedCursor) {}

SimulatorOutput::~SimulatorOutput() { (void)closeFiles(); }

int SimulatorOutput::closeFiles() {
  if (Hdf5FileCache::instance().closeAll()) return 0;
  Logger::instance().channel(0) << "HDF5 close of the result file " << m_context.settings.hdf5FileName << " failed\n";
  return -1;
}

int SimulatorOutput::open(const std::string& prefix) {
  if (!m_opened) OutputFiles::instance().clear();
  m_opened = true;
  m_prefix = prefix;
  int result = 0;
  for (OutputBlock* block : m_blocks) {
    const int status = block->outputWriter().open(prefix);
    if (status != 0) result = status;
  }
  return result;
}

int SimulatorOutput::writeStep() {
  if (m_context.loadingRestart() || m_context.regionFormat() == 2) return 0;
  int result = 0;
  for (OutputBlock* block : m_blocks) {
    if (block->outputWriter().writeStep() != 0) result = -1;
  }
  return result;
}

int SimulatorOutput::writeOutput(int32_t index) {
  if (m_context.loadingRestart() || m_context.regionFormat() == 2) return 0;
  // One use of the result file spans the whole output: the file is flushed
  // once, after the last record of this output time.
  Hid file = m_context.settings.format == 1 ? openFile(m_context.settings.hdf5FileName, true) : Hid();
  int result = appendRestartRecord();
  for (OutputBlock* block : m_blocks) {
    if (block->writeOutput(index) != 0) result = -1;
  }
  if (!file.close()) result = -1;
  return result;
}

int SimulatorOutput::createFiles() {
  if (m_context.settings.format != 1) return 0;
  int result = createRestartGroup();
  if (m_context.loadingRestart()) {
    const RestartSettings& restart = m_context.data.solverControl.restart;
    if (copyRestartRecords(restart.restartFile, restart.restartIndex) != 0) result = -1;
    for (OutputBlock* block : m_blocks) {
      if (block->outputWriter().copyRestartRecords(restart.restartFile, restart.restartIndex) != 0) result = -1;
    }
  }
  return result;
}

int SimulatorOutput::createRestartGroup() {
  // The file is created once per run (a reopening region keeps its records).
  createHdf5File(m_prefix);
  const std::string& name = m_context.settings.hdf5FileName;
  Hid file = openFile(name, true);
  if (!file) fatal("File " + name + " cannot be created.\n", 1);
  bool ok = true;
  if (!linkExists(file.get(), "RESTART")) {
    Hid group = createGroup(file.get(), "RESTART");
    ok = group.valid();
    for (const RestartDataset& d : kRestartDatasets) {
      ok = ok && createExtendible1D(group.get(), d.name, d.isInt ? H5T_NATIVE_INT : H5T_NATIVE_DOUBLE, 1);
    }
    ok = ok && labelRestartGroup(group.get());
  }
  ok = file.close() && ok;
  for (OutputBlock* block : m_blocks) {
    if (block->outputWriter().createDatasets(name) != 0) ok = false;
  }
  return ok ? 0 : -1;
}

int SimulatorOutput::appendRestartRecord() {
  if (m_context.settings.format != 1) return 0;
  m_context.data.saveRegionIndex(m_savedCursor);
  const SimulationClock& clock = m_context.clock;
  Hid file = openFile(m_context.settings.hdf5FileName, true);
  if (!file) return -1;
  Hid group = openGroup(file.get(), "RESTART");
  const hid_t g = group.get();
  bool ok = group && appendDouble(clock.time, g, "TIMES", H5T_NATIVE_DOUBLE) &&
            appendDouble(clock.dt, g, "DELTA_T", H5T_NATIVE_DOUBLE) &&
            appendDouble(clock.dtMultiplier, g, "DELTA_MULT", H5T_NATIVE_DOUBLE) &&
            appendDouble(m_savedCursor.regionTime, g, "INPUT_TIME", H5T_NATIVE_DOUBLE) &&
            appendInt(m_context.data.savedRegion, g, "INPUT_DATA", H5T_NATIVE_INT) &&
            appendInt(m_savedCursor.reportIndex, g, "REPORT_INDEX", H5T_NATIVE_INT);
  group.reset();
  ok = file.close() && ok;
  if (!ok) Logger::instance().channel(0) << "The RESTART record at time " << clock.time << " could not be written\n";
  return ok ? 0 : -1;
}

void SimulatorOutput::readRestart(const std::string& fileName, int32_t n) {
  Hid file = openFile(fileName, false);
  if (!file) cannotRestart(fileName, "the file cannot be opened");
  Hid group = openGroup(file.get(), "RESTART");
  if (!group || n < 0) cannotRestart(fileName, "no RESTART group");
  const hid_t g = group.get();
  const hsize_t k = static_cast<hsize_t>(n);
  SimulationClock clock = m_context.clock;
  ReportPosition cursor = m_savedCursor;
  int region = 0;
  const bool ok = readDoubleRecord(g, "TIMES", k, H5T_NATIVE_DOUBLE, clock.time) &&
                  readDoubleRecord(g, "DELTA_T", k, H5T_NATIVE_DOUBLE, clock.dt) &&
                  readDoubleRecord(g, "DELTA_MULT", k, H5T_NATIVE_DOUBLE, clock.dtMultiplier) &&
                  readDoubleRecord(g, "INPUT_TIME", k, H5T_NATIVE_DOUBLE, cursor.regionTime) &&
                  readRecord(g, "INPUT_DATA", k, H5T_NATIVE_INT, region) &&
                  readRecord(g, "REPORT_INDEX", k, H5T_NATIVE_INT, cursor.reportIndex);
  if (!ok) cannotRestart(fileName, "RESTART record " + std::to_string(n) + " cannot be read");
  m_context.clock = clock;
  m_savedCursor = cursor;
  m_context.data.savedRegion = region;
}

int32_t SimulatorOutput::findRestartIndex(double& restartTime) {
  if (restartTime < 1e-12) return 0;
  const std::string& fileName = m_context.data.solverControl.restart.restartFile;
  Hid file = openFile(fileName, false);
  if (!file) cannotRestart(fileName, "the file cannot be opened");
  std::vector<double> times;
  if (!readAllDoubles(file.get(), "RESTART/TIMES", H5T_NATIVE_DOUBLE, times)) {
    cannotRestart(fileName, "RESTART/TIMES cannot be read");
  }
  if (times.empty()) cannotRestart(fileName, "the file holds no restart record");
  int32_t index = 0;
  for (int32_t i = static_cast<int32_t>(times.size()) - 1; i >= 0; --i) {
    const double stored = times[static_cast<std::size_t>(i)];
    if (restartTime > stored || std::fabs(restartTime - stored) < 1e-12) {
      index = i;
      break;
    }
  }
  restartTime = times[static_cast<std::size_t>(index)];
  return index;
}

int SimulatorOutput::copyRestartRecords(const std::string& restartFileName, int32_t n) {
  if (n <= 0) return 0;
  Hid source = openFile(restartFileName, false);
  Hid target = openFile(m_context.settings.hdf5FileName, true);
  if (!source || !target) return -1;
  Hid from = openGroup(source.get(), "RESTART");
  Hid to = openGroup(target.get(), "RESTART");
  bool ok = from && to;
  std::vector<double> doubles;
  std::vector<int> ints;
  for (const RestartDataset& d : kRestartDatasets) {
    if (!ok) break;
    ok = d.isInt ? copyFirstRecords(from.get(), to.get(), d.name, static_cast<hsize_t>(n), H5T_NATIVE_INT, 1, ints)
                 : copyFirstRecords(from.get(), to.get(), d.name, static_cast<hsize_t>(n), H5T_NATIVE_DOUBLE, 1,
                                    doubles);
  }
  to.reset();
  ok = target.close() && ok;
  if (!ok) Logger::instance().channel(0) << "RESTART records could not be copied from " << restartFileName << "\n";
  return ok ? 0 : -1;
}

}  // namespace kova
