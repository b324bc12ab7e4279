/*
 * Keeps the state record of one simulation block in its own group of the HDF5 result file.
 * createDatasets must have made the group first, because copyRestartRecords and writeStateRecord
 * only open it. A restarted run then fills the leading records from the old file, and each later
 * output is placed by the length of the RESTART table. readState is the way back, from a record
 * number to a WellState.
 */
#include "output/GeomechanicsOutputWriter.hpp"

#include <algorithm>
#include <vector>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "output/Hdf5Dataset.hpp"
#include "output/Hdf5RecordTypes.hpp"
#include "output/ResultFileLabels.hpp"

namespace kova {

namespace {

constexpr const char* kStateDataset = "GEOMECHANICS_STATE";

}  // namespace

GeomechanicsOutputWriter::GeomechanicsOutputWriter(std::string name, const OutputContext& context,
                                                   const WellState& couplingState)
    : OutputWriter(std::move(name), context), m_couplingState(couplingState) {}

int GeomechanicsOutputWriter::createDatasets(const std::string& fileName) {
  Hid file = openFile(fileName, true);
  if (!file) fatal("Filename '" + fileName + "' does not exist\n", -1);
  Hid group = linkExists(file.get(), m_name) ? openGroup(file.get(), m_name) : createGroup(file.get(), m_name);
  if (!group) return -1;
  bool ok = true;
  // An existing dataset is left untouched and counts as success; the labels are written only along
  // with a new one.
  if (!linkExists(group.get(), kStateDataset))
    ok = createExtendible1D(group.get(), kStateDataset, wellStateType(), 1) && labelGeomechanicsGroup(group.get());
  // HDF5 by default keeps a file open while an object in it is open, so the group goes before the
  // file is closed and the close result is taken.
  group.reset();
  return file.close() && ok ? 0 : -1;
}

int GeomechanicsOutputWriter::copyRestartRecords(const std::string& restartFileName, int32_t n) {
  if (n <= 0) return 0;
  Hid from = openFile(restartFileName, false);
  if (!from) return -1;
  if (!linkExists(from.get(), m_name)) return 0;
  Hid source = openGroup(from.get(), m_name);
  if (!source) return -1;
  if (!linkExists(source.get(), kStateDataset)) return 0;
  const int held = datasetLength(source.get(), kStateDataset);
  // The negative length is raised to 0 before the cast, since as an unsigned value it would be
  // huge and n would win. With n = 5, a length of 3 copies 3 records and a length of -1 copies
  // none.
  const hsize_t records = std::min<hsize_t>(static_cast<hsize_t>(n), static_cast<hsize_t>(std::max(held, 0)));
  Hid to = openFile(m_context.settings.hdf5FileName, true);
  if (!to) return -1;
  Hid target = openGroup(to.get(), m_name);
  if (!target) return -1;
  bool ok = records == 0 || copyFirstWellStateRecords(source.get(), target.get(), kStateDataset, records, 1);
  target.reset();
  source.reset();
  ok = from.close() && ok;
  return to.close() && ok ? 0 : -1;
}

int GeomechanicsOutputWriter::writeStateRecord() {
  if (m_context.loadingRestart()) return 0;
  const int format = m_context.settings.format;
  if (format == 0 || format == 2) return 0;
  if (format != 1) {
    reportUnsupportedFormat();
    return 0;
  }
  const std::string& fileName = m_context.settings.hdf5FileName;
  Hid file = openFile(fileName, true);
  if (!file) return -1;
  Hid group = openGroup(file.get(), m_name);
  if (!group) return -1;
  WellStateFileRecord record(m_couplingState);
  // The output's RESTART record must already be in the file: with 3 of them the state goes to
  // index 2, and writing again before a fourth is added replaces it.
  const int restartRecords = datasetLength(file.get(), "RESTART/REPORT_INDEX");
  const bool ok = restartRecords > 0
                      ? putWellStateRecord(record, static_cast<hsize_t>(restartRecords - 1), group.get(), kStateDataset)
                      : appendWellStateRecord(record, group.get(), kStateDataset);
  group.reset();
  return file.close() && ok ? 0 : -1;
}

bool GeomechanicsOutputWriter::readState(const std::string& fileName, int32_t n, WellState& state) const {
  Hid file = openFile(fileName, false);
  Hid group = file ? openGroup(file.get(), m_name) : Hid();
  if (!group) {
    Logger::instance().channel(0) << "Cannot read the " << m_name << " group of " << fileName << "\n";
    return false;
  }
  if (!datasetExists(group.get(), kStateDataset)) return true;
  WellStateFileRecord record;
  // A negative n is refused before the cast to unsigned. Reading into a local record leaves the
  // caller's state unchanged on failure.
  if (n < 0 || !readWellStateRecord(group.get(), kStateDataset, static_cast<hsize_t>(n), record)) return false;
  state = std::move(record.state);
  return true;
}

}  // namespace kova
