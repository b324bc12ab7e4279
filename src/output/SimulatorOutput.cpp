#include "output/SimulatorOutput.hpp"

#include <algorithm>
#include <cmath>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "output/Hdf5Dataset.hpp"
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

// Per-record datasets of a block group that every output time writes; a
// restart record is complete only when each of them holds it.
constexpr const char* kBlockRecordDatasets[] = {"MAX_DP", "MAX_DS", "MAX_DX", "AIM/AIM_RATIO", "AIM/AIM_NA"};
constexpr const char* kBlockSlabDatasets[] = {"PTZ", "AIM/AIM"};

[[noreturn]] void cannotRestart(const std::string& fileName, const std::string& why) {
  fatal("Cannot restart from " + fileName + ": " + why + "\n", 1);
}

// Lowers `complete` to the record count of the dataset at path (its last
// dimension) when the dataset exists and holds fewer records.
void boundByRecords(hid_t file, const std::string& path, std::size_t& complete) {
  std::vector<hsize_t> dims;
  if (!linkExists(file, path) || !datasetDimensions(file, path, dims) || dims.empty()) return;
  complete = std::min<std::size_t>(complete, static_cast<std::size_t>(dims.back()));
}

// Collects the names of the links at the root of the file (the RESTART
// group and one group per simulation block).
herr_t collectLinkName(hid_t, const char* name, const H5L_info_t*, void* names) {
  static_cast<std::vector<std::string>*>(names)->push_back(name);
  return 0;
}

}  // namespace

std::size_t completeRestartRecords(hid_t file, const std::vector<double>& times) {
  // A run killed while it appended a record leaves that record cut short:
  // its time missing, 0 or not after the one before (the record axis grown
  // but the value never written), or a dataset of it shorter than TIMES.
  // Every record before it was committed by its time, written last.
  std::size_t complete = times.size();
  for (std::size_t k = 0; k < times.size(); ++k) {
    if (!std::isfinite(times[k]) || times[k] < 0.0 || (k > 0 && !(times[k] > times[k - 1]))) {
      complete = k;
      break;
    }
  }
  for (const RestartDataset& d : kRestartDatasets) boundByRecords(file, std::string("RESTART/") + d.name, complete);
  std::vector<std::string> groups;
  {
    ErrorPrintingOff quiet;
    (void)H5Literate(file, H5_INDEX_NAME, H5_ITER_NATIVE, nullptr, collectLinkName, &groups);
  }
  for (const std::string& group : groups) {
    if (group == "RESTART") continue;
    for (const char* name : kBlockRecordDatasets) boundByRecords(file, group + "/" + name, complete);
    for (const char* name : kBlockSlabDatasets) boundByRecords(file, group + "/" + name, complete);
  }
  return complete;
}

SimulatorOutput::SimulatorOutput(const OutputContext& context, ReportPosition& savedCursor)
    : OutputWriter("", context), m_savedCursor(savedCursor) {}

SimulatorOutput::~SimulatorOutput() { (void)closeFiles(); }

int SimulatorOutput::closeFiles() {
  if (closeHeldFiles()) return 0;
  Logger::instance().channel(0) << "HDF5 close of the result file " << m_context.settings.hdf5FileName << " failed\n";
  return -1;
}

int SimulatorOutput::open(const std::string& prefix) {
  if (!m_opened) m_context.files.clear();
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
  // One use of the result file spans the whole output. The record's data go
  // first and its time last: the file is flushed, then the time commits the
  // record (a restart reads only records with a time), and the file is
  // flushed again after it. A run killed in the middle of the output loses
  // that output alone.
  Hid file = m_context.settings.format == 1 ? openFile(m_context.settings.hdf5FileName, true) : Hid();
  int result = appendRestartRecord();
  for (OutputBlock* block : m_blocks) {
    if (block->writeOutput(index) != 0) result = -1;
  }
  if (result == 0 && file) result = commitRestartRecord(file.get());
  if (!file.close()) result = -1;
  return result;
}

int SimulatorOutput::commitRestartRecord(hid_t file) {
  // The data reach the file before the time that commits them.
  bool ok = H5Fflush(file, H5F_SCOPE_LOCAL) >= 0;
  Hid group = ok ? openGroup(file, "RESTART") : Hid();
  ok = group && appendDouble(m_context.clock.time, group.get(), "TIMES", H5T_NATIVE_DOUBLE);
  // The caller stops the run naming the file and the time; this line is the
  // detail for the run log.
  if (!ok) {
    Logger::instance().channel(1) << "The RESTART record at time " << m_context.clock.time
                                  << " could not be committed\n";
  }
  return ok ? 0 : -1;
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
  m_context.data.saveRegionIndex(m_savedCursor, m_context.clock);
  const SimulationClock& clock = m_context.clock;
  Hid file = openFile(m_context.settings.hdf5FileName, true);
  if (!file) return -1;
  Hid group = openGroup(file.get(), "RESTART");
  const hid_t g = group.get();
  bool ok = group && appendDouble(clock.dt, g, "DELTA_T", H5T_NATIVE_DOUBLE) &&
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
  const std::size_t complete = completeRestartRecords(file.get(), times);
  if (complete == 0) cannotRestart(fileName, "the file holds no complete restart record");
  if (complete < times.size()) {
    Logger::instance().channel(0) << "RESTART records from record " << complete << " of " << fileName
                                  << " are incomplete (a run stopped while writing them) and are ignored\n";
    times.resize(complete);
  }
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
