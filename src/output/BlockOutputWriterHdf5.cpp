// HDF5 side of the block writer: the block's group of the result file, its
// per-record datasets and their read-back on a restart.
//
// Every per-record dataset of the group holds record k at the k-th RESTART
// record. The run-level writer appends the RESTART record's data first
// (REPORT_INDEX the last of them), then the blocks write theirs at
// k = length of /RESTART/REPORT_INDEX - 1, and the record's time goes to
// /RESTART/TIMES last, committing the record. A further output
// before the next RESTART record (output at every Newton iteration) leaves
// the records alone: its state goes to the subgroup NEWTON, one entry per
// output, with the iteration and the RESTART record it follows. So every
// record keeps the state of its own output time and a restart reads that.
#include <algorithm>

#include "common/Fatal.hpp"
#include "common/Logger.hpp"
#include "output/BlockOutputWriter.hpp"
#include "output/Hdf5Dataset.hpp"
#include "output/Hdf5RecordTypes.hpp"
#include "output/ResultFileLabels.hpp"
#include "wells/Well.hpp"

namespace kova {

namespace {

struct GroupInFile {
  Hid file;
  Hid group;
  explicit operator bool() const { return file && group; }
  // Closes group and file; false when the file could not be flushed.
  bool close() { return group.close() && file.close(); }
};

GroupInFile openBlockGroup(const std::string& fileName, const std::string& group, bool writable) {
  GroupInFile opened;
  opened.file = openFile(fileName, writable);
  if (opened.file) opened.group = openGroup(opened.file.get(), group);
  return opened;
}

// Number of RESTART records of the open file, the one being written
// included (the record index + 1 of the block records being written); 0
// with a message when there is none.
hsize_t restartRecordCount(hid_t file) {
  const int t = datasetLength(file, "RESTART/REPORT_INDEX");
  if (t <= 0) Logger::instance().channel(0) << "The result file holds no RESTART record to write the block record at\n";
  return t > 0 ? static_cast<hsize_t>(t) : 0;
}

bool putDouble(double value, hsize_t index, hid_t location, const std::string& name) {
  return putRecord(&value, 1, index, location, name, H5T_NATIVE_DOUBLE);
}

bool putInt(int value, hsize_t index, hid_t location, const std::string& name) {
  return putRecord(&value, 1, index, location, name, H5T_NATIVE_INT);
}

// Extends the record axis of a 3-D dataset to at least t records (never
// shrinking its rows) and returns its dimensions.
bool extendSlabs(hid_t location, const std::string& name, hsize_t t, std::vector<hsize_t>& dims) {
  if (!datasetDimensions(location, name, dims) || dims.size() != 3) {
    reportHdf5Failure("open of dataset", name);
    return false;
  }
  if (dims[2] >= t) return true;
  dims[2] = t;
  return setExtent(location, name, dims);
}

// True when the 1-D (or, with rank 2, the 2-D) dataset holds t records: the
// block's record of RESTART record t - 1 is written, and a further output
// before the next RESTART record is an iteration output.
bool recordWritten(hid_t location, const std::string& name, hsize_t t, int rank = 1) {
  std::vector<hsize_t> dims;
  if (!datasetDimensions(location, name, dims) || dims.size() != static_cast<std::size_t>(rank)) return false;
  return dims.back() >= t;
}

// Rows first .. end-1 of the state: pressure, temperature and the nc
// compositions of each, row after row.
void gatherPTZ(const StateTable& state, const CellPropertyLayout& layout, int64_t first, int64_t end,
               std::vector<double>& rows) {
  const int32_t nc = layout.numComponents;
  const std::size_t c = static_cast<std::size_t>(nc) + 2;
  rows.resize(static_cast<std::size_t>(end - first) * c);  // every entry is written below
  for (int64_t i = first; i < end; ++i) {
    double* row = &rows[static_cast<std::size_t>(i - first) * c];
    row[0] = state.value(i, layout.PRES);
    row[1] = state.value(i, layout.TEMP);
    for (int32_t j = 0; j < nc; ++j) row[2 + j] = state.value(i, layout.ZC + j);
  }
}

// Whether the run's cells carry gamma coordinates (the GAMMA formulation).
bool gammaRun(const OutputContext& context) {
  return context.data.solverControl.model.formulation == FormulationType::Gamma;
}

void reportSizeMismatch(const std::string& name, const std::string& fileName) {
  Logger::instance().channel(0) << "Dataset " << name << " of " << fileName
                                << " does not match the sizes of this run\n";
}

// The columns of a cell's property vector a restart takes from UNKNOWNS:
// the phase compositions, auxiliary amounts, saturations, fugacities, phase
// fractions and solid amounts as the Newton iterations left them (a flash of
// the PTZ values returns them only to the flash tolerance). Pressure,
// temperature and overall compositions are in PTZ; every other column is
// derived again from these when the cell's properties are computed
// (densities, mobilities, viscosities, pore volume, capillary pressures,
// enthalpies, component moles) or is never changed by the run. Gamma runs
// add the tie-line coordinates (GAMMA) of their cells: a search finds them
// again only to its tolerance.
std::vector<int> restartUnknownColumns(const CellPropertyLayout& l, int32_t width, bool gammaCoordinates) {
  const int32_t nc = l.numComponents;
  const int32_t np = l.numPhases;
  const std::pair<int32_t, int32_t> blocks[] = {{l.XCP, np * nc},
                                                {l.COMP_AUX, nc},
                                                {l.SAT, np},
                                                {l.FUG, np * nc},
                                                {l.NU, np},
                                                {l.SOLIDS, l.ns},
                                                {l.GAMMA, gammaCoordinates ? (np - 1) * nc : 0}};
  std::vector<int> columns;
  for (const auto& [first, length] : blocks)
    for (int32_t j = 0; j < length; ++j)
      if (first + j < width) columns.push_back(first + j);
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  return columns;
}

// UNKNOWNS (m rows of the given columns per record) and its column list,
// unless the group holds them.
bool createUnknownDatasets(hid_t g, hsize_t m, const std::vector<int>& columns) {
  if (linkExists(g, "UNKNOWNS") && linkExists(g, "UNKNOWN_COLUMNS")) return true;
  const hsize_t w = columns.size();
  return (linkExists(g, "UNKNOWNS") || createExtendible3D(g, "UNKNOWNS", H5T_NATIVE_DOUBLE, m, w)) &&
         (linkExists(g, "UNKNOWN_COLUMNS") ||
          (createExtendible1D(g, "UNKNOWN_COLUMNS", H5T_NATIVE_INT, w) &&
           appendRecordsOf(columns.data(), columns.size(), g, "UNKNOWN_COLUMNS", H5T_NATIVE_INT))) &&
         labelUnknownRows(g);
}

// The PTZ rows (see gatherPTZ) and the rows of the restart columns of the
// first m rows of the state, in one pass over the state's rows.
void gatherRecordRows(const StateTable& state, const CellPropertyLayout& layout, int64_t m,
                      const std::vector<int>& columns, std::vector<double>& ptz, std::vector<double>& unknowns) {
  const int32_t nc = layout.numComponents;
  const std::size_t c = static_cast<std::size_t>(nc) + 2;
  const std::size_t w = columns.size();
  const std::size_t rows = static_cast<std::size_t>(std::max<int64_t>(m, 0));
  ptz.resize(rows * c);  // every entry is written below
  unknowns.resize(rows * w);
  for (std::size_t i = 0; i < rows; ++i) {
    const auto r = static_cast<int64_t>(i);
    double* p = &ptz[i * c];
    p[0] = state.value(r, layout.PRES);
    p[1] = state.value(r, layout.TEMP);
    for (int32_t j = 0; j < nc; ++j) p[2 + j] = state.value(r, layout.ZC + j);
    double* u = unknowns.data() + i * w;
    for (std::size_t j = 0; j < w; ++j) u[j] = state.value(r, columns[j]);
  }
}

// Record k of UNKNOWNS: the rows of the restart columns of the first m rows
// of the state (gatherRecordRows); the column of each is listed once in
// UNKNOWN_COLUMNS. Files written before this dataset existed restart from
// PTZ alone; files written before the column list existed hold every column
// of the state.
bool putUnknownRows(hid_t g, const std::vector<int>& columns, const std::vector<double>& rows, int64_t m, hsize_t t,
                    hsize_t k, const std::string& fileName) {
  const hsize_t w = columns.size();
  if (w == 0) return true;
  if (!createUnknownDatasets(g, static_cast<hsize_t>(m), columns)) return false;
  std::vector<hsize_t> dims;
  if (!extendSlabs(g, "UNKNOWNS", t, dims)) return false;
  if (dims[1] != w || dims[0] != static_cast<hsize_t>(m) ||
      datasetLength(g, "UNKNOWN_COLUMNS") != static_cast<int>(w)) {
    reportSizeMismatch("UNKNOWNS", fileName);
    return false;
  }
  return writeHyperslab(g, "UNKNOWNS", H5T_NATIVE_DOUBLE, {0, 0, k}, {static_cast<hsize_t>(m), w, 1}, rows.data());
}

// The property column of each UNKNOWNS column of the group: its column list,
// or every column of the state for a file written before the list existed;
// empty when the dataset does not fit a state of that width.
std::vector<int> storedUnknownColumns(hid_t g, hsize_t storedWidth, int32_t stateWidth) {
  std::vector<int> columns;
  if (linkExists(g, "UNKNOWN_COLUMNS")) {
    const int n = datasetLength(g, "UNKNOWN_COLUMNS");
    if (n <= 0 || static_cast<hsize_t>(n) != storedWidth) return {};
    columns.resize(static_cast<std::size_t>(n));
    if (!readHyperslab(g, "UNKNOWN_COLUMNS", H5T_NATIVE_INT, {0}, {static_cast<hsize_t>(n)}, columns.data())) return {};
    for (const int c : columns)
      if (c < 0 || c >= stateWidth) return {};
    return columns;
  }
  if (storedWidth != static_cast<hsize_t>(std::max(stateWidth, 0))) return {};
  columns.resize(storedWidth);
  for (std::size_t j = 0; j < columns.size(); ++j) columns[j] = static_cast<int>(j);
  return columns;
}

// The first n records of the source's UNKNOWNS, in this run's columns (the
// source may be a file written with every column of the state). A source
// without them, or whose columns miss one of this run's, leaves the target's
// records unwritten (all zero), which a restart reads as no unknowns.
bool copyUnknownRecords(hid_t from, hid_t to, hsize_t n, const CellPropertyLayout& layout, bool gammaCoordinates) {
  std::vector<hsize_t> dims;
  if (!datasetDimensions(from, "UNKNOWNS", dims) || dims.size() != 3 || dims[0] == 0) return true;
  const std::vector<int> source = storedUnknownColumns(from, dims[1], layout.propertyCount);
  const std::vector<int> target = restartUnknownColumns(layout, layout.propertyCount, gammaCoordinates);
  std::vector<std::size_t> pick;
  for (const int c : target) {
    const auto at = std::find(source.begin(), source.end(), c);
    if (at == source.end()) return true;
    pick.push_back(static_cast<std::size_t>(at - source.begin()));
  }
  const hsize_t rows = dims[0];
  const hsize_t records = std::min(n, dims[2]);
  const std::size_t ws = source.size();
  const std::size_t wt = target.size();
  std::vector<hsize_t> targetDims;
  if (wt == 0 || !createUnknownDatasets(to, rows, target) || !extendSlabs(to, "UNKNOWNS", records, targetDims))
    return false;
  if (targetDims[0] != rows || targetDims[1] != wt) return false;
  std::vector<double> in(static_cast<std::size_t>(rows) * ws);
  std::vector<double> out(static_cast<std::size_t>(rows) * wt);
  for (hsize_t k = 0; k < records; ++k) {
    if (!readHyperslab(from, "UNKNOWNS", H5T_NATIVE_DOUBLE, {0, 0, k}, {rows, ws, 1}, in.data())) return false;
    for (std::size_t i = 0; i < rows; ++i)
      for (std::size_t j = 0; j < wt; ++j) out[i * wt + j] = in[i * ws + pick[j]];
    if (!writeHyperslab(to, "UNKNOWNS", H5T_NATIVE_DOUBLE, {0, 0, k}, {rows, wt, 1}, out.data())) return false;
  }
  return true;
}

// One NEWTON entry of a block group: the iteration, the RESTART record it
// follows, the largest changes and the values and statuses of the first
// `items` items of the state.
bool appendIterationState(hid_t group, int32_t iteration, hsize_t record, const StateTable& state, int64_t items,
                          const LargestChanges& changes, const CellPropertyLayout& layout, const SimulationData& data,
                          std::span<const std::shared_ptr<Well>> wells, const std::string& fileName) {
  const int64_t rows = std::min<int64_t>(items, state.rows());
  const hsize_t c = static_cast<hsize_t>(layout.numComponents) + 2;
  Hid newton = linkExists(group, "NEWTON") ? openGroup(group, "NEWTON") : createGroup(group, "NEWTON");
  if (!newton || rows <= 0) return newton.valid();
  const hid_t g = newton.get();
  bool ok = true;
  if (!linkExists(g, "PTZ")) {
    ok = createExtendible3D(g, "PTZ", H5T_NATIVE_DOUBLE, static_cast<hsize_t>(rows), c) &&
         createExtendible2D(g, "STATUS_PTZ", H5T_NATIVE_INT, static_cast<hsize_t>(rows), 1);
    for (const char* name : {"ITERATION", "RECORD"}) ok = ok && createExtendible1D(g, name, H5T_NATIVE_INT, 1);
    for (const char* name : {"MAX_DP", "MAX_DS", "MAX_DX"}) ok = ok && createExtendible1D(g, name, H5T_NATIVE_DOUBLE, 1);
    ok = ok && labelIterationGroup(g, resultFileNames(data, layout, wells));
  }
  std::vector<hsize_t> dims;
  ok = ok && datasetDimensions(g, "PTZ", dims) && dims.size() == 3;
  if (ok && (dims[0] != static_cast<hsize_t>(rows) || dims[1] != c)) {
    reportSizeMismatch("NEWTON/PTZ", fileName);
    ok = false;
  }
  if (!ok) return false;
  const hsize_t entry = dims[2];
  std::vector<double> values;
  gatherPTZ(state, layout, 0, rows, values);
  std::vector<int> statuses(static_cast<std::size_t>(rows));
  for (int64_t i = 0; i < rows; ++i) statuses[static_cast<std::size_t>(i)] = state.status(i);
  return setExtent(g, "PTZ", {dims[0], c, entry + 1}) &&
         writeHyperslab(g, "PTZ", H5T_NATIVE_DOUBLE, {0, 0, entry}, {dims[0], c, 1}, values.data()) &&
         appendIntColumn(statuses, g, "STATUS_PTZ", H5T_NATIVE_INT) &&
         appendInt(iteration, g, "ITERATION", H5T_NATIVE_INT) &&
         appendInt(static_cast<int>(record), g, "RECORD", H5T_NATIVE_INT) &&
         appendDouble(changes.pressure, g, "MAX_DP", H5T_NATIVE_DOUBLE) &&
         appendDouble(changes.saturation, g, "MAX_DS", H5T_NATIVE_DOUBLE) &&
         appendDouble(changes.composition, g, "MAX_DX", H5T_NATIVE_DOUBLE);
}

}  // namespace

int BlockOutputWriter::createDatasets(const std::string& fileName) {
  const CellPropertyLayout& layout = m_context.layout;
  m_streamlines = m_context.data.solverControl.diagnostics.streamlines > 0;
  m_maxResidual = m_context.settings.withMaxRhs;
  Hid file = openFile(fileName, true);
  if (!file) fatal("Filename '" + fileName + "' does not exist\n", -1);
  // A reopened file keeps its groups; only what is missing is created.
  Hid group = linkExists(file.get(), m_name) ? openGroup(file.get(), m_name) : createGroup(file.get(), m_name);
  if (!group) return -1;
  Hid aim = linkExists(group.get(), "AIM") ? openGroup(group.get(), "AIM") : createGroup(group.get(), "AIM");
  if (!aim) return -1;

  const hsize_t R = static_cast<hsize_t>(std::max<int64_t>(cellRows(), 0));
  const hsize_t N = static_cast<hsize_t>(std::max<int64_t>(m_owner.itemCount(), 0));
  const hsize_t W = m_owner.wells().size();
  const hsize_t columns = static_cast<hsize_t>(layout.numComponents) + 2;
  const hsize_t aimColumns = 2 * static_cast<hsize_t>(layout.numComponents + layout.numPhases) + 2;
  const hsize_t h = static_cast<hsize_t>(std::max(m_context.data.solverControl.diagnostics.streamlines, 0));
  const hid_t g = group.get();
  bool ok = true;
  auto make = [&](bool wanted, hid_t location, const char* name, auto create) {
    if (ok && wanted && !linkExists(location, name)) ok = create(location, name);
  };
  make(true, g, "PTZ", [&](hid_t l, const char* n) { return createExtendible3D(l, n, H5T_NATIVE_DOUBLE, R, columns); });
  make(true, g, "STATUS_PTZ",
       [&](hid_t l, const char* n) {
         return createExtendible2D(l, n, H5T_NATIVE_INT, std::max(R, N), 1, ChunkStorage::Compressed);
       });
  make(N > R, g, "WELLS_PTZ",
       [&](hid_t l, const char* n) { return createExtendible3D(l, n, H5T_NATIVE_DOUBLE, N - R, columns); });
  make(true, aim.get(), "AIM",
       [&](hid_t l, const char* n) {
         return createExtendible3D(l, n, H5T_NATIVE_DOUBLE, R, aimColumns, ChunkStorage::Compressed);
       });
  make(true, aim.get(), "AIM_RATIO", [&](hid_t l, const char* n) { return createExtendible1D(l, n, H5T_NATIVE_DOUBLE, 1); });
  make(true, aim.get(), "AIM_CFL_PER_NODE",
       [&](hid_t l, const char* n) { return createExtendible1D(l, n, H5T_NATIVE_INT, 1); });
  make(true, aim.get(), "AIM_NA", [&](hid_t l, const char* n) { return createExtendible1D(l, n, H5T_NATIVE_INT, 1); });
  for (const char* name : {"MAX_DP", "MAX_DS", "MAX_DX"}) {
    make(true, g, name, [&](hid_t l, const char* n) { return createExtendible1D(l, n, H5T_NATIVE_DOUBLE, 1); });
  }
  make(R > 0, g, "ACTIVE_CELLS", [&](hid_t l, const char* n) {
    return createExtendible2D(l, n, H5T_NATIVE_INT, R, 1, ChunkStorage::Compressed);
  });
  make(W > 0, g, "WELL_STATES", [&](hid_t l, const char* n) { return createExtendible2D(l, n, wellStateType(), W, 1); });
  make(m_owner.couplingState() != nullptr, g, "GEO_STATES",
       [&](hid_t l, const char* n) { return createExtendible1D(l, n, wellStateType(), 1); });
  make(m_maxResidual, g, "MAX_RHS",
       [&](hid_t l, const char* n) { return createExtendible2D(l, n, H5T_NATIVE_DOUBLE, R, 1); });
  make(m_streamlines, g, "STREAMLINES", [&](hid_t l, const char* n) {
    return createExtendible2D(l, n, streamlineType(), static_cast<hsize_t>(layout.numCells) + 4 * h, 1);
  });
  make(true, aim.get(), "AIM_CFL_LIMIT",
       [&](hid_t l, const char* n) { return createExtendible1D(l, n, H5T_NATIVE_DOUBLE, 1); });
  make(true, aim.get(), "AIM_MAX_CFL",
       [&](hid_t l, const char* n) { return createExtendible1D(l, n, H5T_NATIVE_DOUBLE, 1); });
  // Names and units beside the datasets (a reopened file gets them again,
  // with the wells of the time).
  ok = ok && labelBlockGroup(g, resultFileNames(m_context.data, layout, m_owner.wells()));
  m_labelledWells = W;
  aim.reset();
  group.reset();
  ok = file.close() && ok;
  return ok ? 0 : -1;
}

bool BlockOutputWriter::appendState(int32_t iteration, const StateTable& state) {
  const CellPropertyLayout& layout = m_context.layout;
  GroupInFile opened = openBlockGroup(m_context.settings.hdf5FileName, m_name, true);
  if (!opened) return false;
  const hid_t g = opened.group.get();
  const hsize_t t = restartRecordCount(opened.file.get());
  if (t == 0) return false;
  const hsize_t k = t - 1;
  if (recordWritten(g, "MAX_DP", t)) {
    const bool ok = appendIterationState(g, iteration, k, state, std::max(cellRows(), m_owner.itemCount()),
                                         m_owner.largestChanges(), layout, m_context.data, m_owner.wells(),
                                         m_context.settings.hdf5FileName);
    return opened.close() && ok;
  }
  const LargestChanges changes = m_owner.largestChanges();
  bool ok = putDouble(changes.pressure, k, g, "MAX_DP") && putDouble(changes.saturation, k, g, "MAX_DS") &&
            putDouble(changes.composition, k, g, "MAX_DX") && putInt(layout.unknownsPerCell, k, g, "AIM/AIM_NA");
  if (ok && linkExists(g, "ACTIVE_CELLS")) {
    const std::vector<int32_t>& map = m_context.data.grid.cellMap;
    ok = putRecord(map.data(), map.size(), k, g, "ACTIVE_CELLS", H5T_NATIVE_INT);
  }
  if (ok && m_streamlines) {
    std::vector<StreamlineFileRecord> records;
    for (const TracedStreamline& line : m_owner.streamlines()) records.push_back(StreamlineFileRecord::fromTrace(line));
    ok = putStreamlineColumn(records, k, g, "STREAMLINES");
  }
  if (ok && m_maxResidual) {
    const std::span<const double> residuals = m_owner.maxResiduals();
    ok = putRecord(residuals.data(), residuals.size(), k, g, "MAX_RHS", H5T_NATIVE_DOUBLE);
  }

  // PTZ slab of the record: pressure, temperature and compositions per cell.
  std::vector<hsize_t> dims;
  ok = ok && extendSlabs(g, "PTZ", t, dims);
  const int32_t nc = layout.numComponents;
  const hsize_t c = static_cast<hsize_t>(nc) + 2;
  if (ok && dims[1] != c) {
    reportSizeMismatch("PTZ", m_context.settings.hdf5FileName);
    ok = false;
  }
  const int64_t m = ok ? std::min<int64_t>(state.rows(), static_cast<int64_t>(dims[0])) : 0;
  const int64_t items = std::min<int64_t>(m_owner.itemCount(), state.rows());
  const int64_t n = std::max(m, items);
  if (ok && m > 0) {
    m_unknownColumns = restartUnknownColumns(layout, state.width(), gammaRun(m_context));
    gatherRecordRows(state, layout, m, m_unknownColumns, m_ptzRows, m_unknownRows);
    ok = writeHyperslab(g, "PTZ", H5T_NATIVE_DOUBLE, {0, 0, k}, {static_cast<hsize_t>(m), c, 1}, m_ptzRows.data());
  }
  if (ok && m > 0)
    ok = putUnknownRows(g, m_unknownColumns, m_unknownRows, m, t, k, m_context.settings.hdf5FileName);
  if (ok && m < n) {
    std::vector<hsize_t> wellDims;
    ok = extendSlabs(g, "WELLS_PTZ", t, wellDims);
    if (ok && (wellDims[1] != c || wellDims[0] < static_cast<hsize_t>(n - m))) {
      reportSizeMismatch("WELLS_PTZ", m_context.settings.hdf5FileName);
      ok = false;
    }
    if (ok) {
      gatherPTZ(state, layout, m, n, m_ptzRows);
      ok = writeHyperslab(g, "WELLS_PTZ", H5T_NATIVE_DOUBLE, {0, 0, k}, {static_cast<hsize_t>(n - m), c, 1},
                          m_ptzRows.data());
    }
  }
  if (ok) {
    m_statusRows.resize(static_cast<std::size_t>(std::max<int64_t>(n, 0)));
    for (int64_t i = 0; i < n; ++i) m_statusRows[static_cast<std::size_t>(i)] = state.status(i);
    ok = putRecord(m_statusRows.data(), m_statusRows.size(), k, g, "STATUS_PTZ", H5T_NATIVE_INT);
  }
  return opened.close() && ok;
}

int BlockOutputWriter::writeAIMStep(double inverseDt, const AIMRecordView& controller) {
  if (m_context.loadingRestart() || m_context.settings.format != 1) return 0;
  GroupInFile opened = openBlockGroup(m_context.settings.hdf5FileName, m_name + "/AIM", true);
  if (!opened) return -1;
  const hid_t g = opened.group.get();
  const hsize_t t = restartRecordCount(opened.file.get());
  if (t == 0) return -1;
  const hsize_t k = t - 1;
  if (recordWritten(g, "AIM_RATIO", t)) return opened.close() ? 0 : -1;
  bool ok = putDouble(inverseDt, k, g, "AIM_RATIO") && putInt(controller.width, k, g, "AIM_CFL_PER_NODE") &&
            putDouble(controller.cflLimit, k, g, "AIM_CFL_LIMIT") && putDouble(controller.maxCFL, k, g, "AIM_MAX_CFL");
  std::vector<hsize_t> dims;
  ok = ok && extendSlabs(g, "AIM", t, dims);
  const std::size_t cells = controller.levels.size();
  const std::size_t w = static_cast<std::size_t>(std::max(controller.width, 0));
  if (ok && (cells > dims[0] || controller.cfl.size() < cells || controller.throughput.size() < cells * w)) {
    reportSizeMismatch("AIM/AIM", m_context.settings.hdf5FileName);
    ok = false;
  }
  if (ok && cells > 0) {
    const std::size_t columns = dims[1];
    const std::size_t filled = std::min(columns, w + 2);
    std::vector<double>& rows = m_aimRows;
    rows.resize(cells * columns);
    for (std::size_t i = 0; i < cells; ++i) {
      double* row = &rows[i * columns];
      row[0] = static_cast<double>(controller.levels[i]);
      if (columns > 1) row[1] = controller.cfl[i] * inverseDt;
      for (std::size_t j = 0; j + 2 < filled; ++j) row[2 + j] = controller.throughput[i * w + j] * inverseDt;
      std::fill(row + std::max<std::size_t>(filled, 1), row + columns, 0.0);
    }
    ok = writeHyperslab(g, "AIM", H5T_NATIVE_DOUBLE, {0, 0, k}, {cells, columns, 1}, rows.data(), &m_aimDeflate);
  }
  return opened.close() && ok ? 0 : -1;
}

int BlockOutputWriter::writeWellStates() {
  if (m_context.loadingRestart() || m_context.settings.format != 1) return 0;
  GroupInFile opened = openBlockGroup(m_context.settings.hdf5FileName, m_name, true);
  if (!opened) return -1;
  const hid_t g = opened.group.get();
  const hsize_t t = restartRecordCount(opened.file.get());
  if (t == 0) return -1;
  bool ok = true;
  const auto& wells = m_owner.wells();
  // Wells declared after the datasets were made add rows: their names too.
  if (wells.size() != m_labelledWells) {
    std::vector<std::string> names;
    for (const auto& well : wells) names.push_back(well->name);
    ok = labelWellRows(g, names);
    if (ok) m_labelledWells = wells.size();
  }
  if (ok && !wells.empty() && linkExists(g, "WELL_STATES") && !recordWritten(g, "WELL_STATES", t, 2)) {
    const std::vector<WellState>& states = m_owner.savedWellStates();
    std::vector<WellStateFileRecord> records(wells.size());
    for (std::size_t w = 0; w < wells.size(); ++w) {
      if (isOpen(*wells[w]) && w < states.size()) records[w].state = states[w];
    }
    ok = putWellStateColumn(records, t - 1, g, "WELL_STATES");
  }
  if (ok && m_owner.couplingState() != nullptr && linkExists(g, "GEO_STATES") && !recordWritten(g, "GEO_STATES", t)) {
    WellStateFileRecord record(*m_owner.couplingState());
    ok = putWellStateRecord(record, t - 1, g, "GEO_STATES");
  }
  return opened.close() && ok ? 0 : -1;
}

int BlockOutputWriter::copyRestartRecords(const std::string& restartFileName, int32_t n) {
  if (n <= 0) return 0;
  GroupInFile source = openBlockGroup(restartFileName, m_name, false);
  GroupInFile target = openBlockGroup(m_context.settings.hdf5FileName, m_name, true);
  if (!source || !target) return -1;
  const hid_t from = source.group.get();
  const hid_t to = target.group.get();
  const hsize_t records = static_cast<hsize_t>(n);
  std::vector<double> doubles;
  std::vector<int> ints;
  bool ok = true;
  for (const char* name : {"MAX_DP", "MAX_DS", "MAX_DX", "AIM/AIM_CFL_LIMIT", "AIM/AIM_MAX_CFL", "AIM/AIM_RATIO"}) {
    ok = ok && copyFirstRecords(from, to, name, records, H5T_NATIVE_DOUBLE, 1, doubles);
  }
  for (const char* name : {"AIM/AIM_NA", "AIM/AIM_CFL_PER_NODE"}) {
    ok = ok && copyFirstRecords(from, to, name, records, H5T_NATIVE_INT, 1, ints);
  }
  if (ok && linkExists(to, "ACTIVE_CELLS")) {
    ok = copyFirstRecords(from, to, "ACTIVE_CELLS", records, H5T_NATIVE_INT, 2, ints);
  }
  ok = ok && copyFirstRecords(from, to, "STATUS_PTZ", records, H5T_NATIVE_INT, 2, ints);
  // A restart file written without WITH_MAX_RHS has no residual records to copy.
  if (ok && m_maxResidual && linkExists(to, "MAX_RHS") && linkExists(from, "MAX_RHS")) {
    ok = copyFirstRecords(from, to, "MAX_RHS", records, H5T_NATIVE_DOUBLE, 2, doubles);
  }
  ok = ok && copyFirstSlabs(from, to, "PTZ", records, H5T_NATIVE_DOUBLE, doubles);
  ok = ok && copyUnknownRecords(from, to, records, m_context.layout, gammaRun(m_context));
  ok = ok && copyFirstSlabs(from, to, "AIM/AIM", records, H5T_NATIVE_DOUBLE, doubles);
  if (ok && linkExists(to, "WELL_STATES")) ok = copyFirstWellStateRecords(from, to, "WELL_STATES", records, 2);
  if (ok && linkExists(to, "WELLS_PTZ")) ok = copyFirstSlabs(from, to, "WELLS_PTZ", records, H5T_NATIVE_DOUBLE, doubles);
  if (ok && linkExists(to, "GEO_STATES")) ok = copyFirstWellStateRecords(from, to, "GEO_STATES", records, 1);
  // The streamline records too, so that the new file's records hold what the
  // old ones did (a restart file written without STREAMLINES has none, and
  // its columns reach only to the last record that traced a streamline).
  std::vector<hsize_t> lines;
  if (ok && linkExists(to, "STREAMLINES") && linkExists(from, "STREAMLINES")) {
    ok = datasetDimensions(from, "STREAMLINES", lines) && lines.size() == 2 &&
         copyFirstStreamlineRecords(from, to, "STREAMLINES", std::min(records, lines[1]));
  }
  source.close();
  ok = target.close() && ok;
  if (!ok) Logger::instance().channel(0) << "Records of group " << m_name << " could not be copied from " << restartFileName << "\n";
  return ok ? 0 : -1;
}

bool BlockOutputWriter::readState(const std::string& fileName, int32_t n, BlockRestartState& state) const {
  const CellPropertyLayout& layout = m_context.layout;
  GroupInFile opened = openBlockGroup(fileName, m_name, false);
  if (!opened || n < 0) return false;
  const hid_t g = opened.group.get();
  const hsize_t k = static_cast<hsize_t>(n);
  const hsize_t c = static_cast<hsize_t>(layout.numComponents) + 2;
  const hsize_t R = static_cast<hsize_t>(std::max<int64_t>(cellRows(), 0));
  const hsize_t N = static_cast<hsize_t>(std::max<int64_t>(m_owner.itemCount(), 0));
  std::vector<hsize_t> dims;
  if (!datasetDimensions(g, "PTZ", dims) || dims.size() != 3 || dims[0] != R || dims[1] != c || k >= dims[2]) {
    reportSizeMismatch("PTZ", fileName);
    return false;
  }
  BlockRestartState read;
  read.values.assign(static_cast<std::size_t>(std::max(R, N) * c), 0.0);
  bool ok = R == 0 || readHyperslab(g, "PTZ", H5T_NATIVE_DOUBLE, {0, 0, k}, {R, c, 1}, read.values.data());
  if (ok && R < N) {
    if (!datasetDimensions(g, "WELLS_PTZ", dims) || dims.size() != 3 || dims[0] != N - R || dims[1] != c ||
        k >= dims[2]) {
      reportSizeMismatch("WELLS_PTZ", fileName);
      return false;
    }
    ok = readHyperslab(g, "WELLS_PTZ", H5T_NATIVE_DOUBLE, {0, 0, k}, {N - R, c, 1}, &read.values[R * c]);
  }
  std::vector<int> statuses;
  ok = ok && readIntColumn(g, "STATUS_PTZ", H5T_NATIVE_INT, k, statuses);
  if (ok && statuses.size() < std::max(R, N)) {
    reportSizeMismatch("STATUS_PTZ", fileName);
    return false;
  }
  read.statuses.assign(statuses.begin(), statuses.end());
  // The restart columns of the cells, when the file holds them and they fit
  // this run. A record left unwritten (all zero: no state has every
  // saturation zero) counts as none.
  if (ok && R > 0 && datasetDimensions(g, "UNKNOWNS", dims) && dims.size() == 3 && dims[0] == R && dims[1] > 0 &&
      k < dims[2]) {
    std::vector<int> columns = storedUnknownColumns(g, dims[1], layout.propertyCount);
    if (!columns.empty()) {
      read.unknowns.assign(static_cast<std::size_t>(R * dims[1]), 0.0);
      ok = readHyperslab(g, "UNKNOWNS", H5T_NATIVE_DOUBLE, {0, 0, k}, {R, dims[1], 1}, read.unknowns.data());
      if (ok && std::all_of(read.unknowns.begin(), read.unknowns.end(), [](double x) { return x == 0.0; })) {
        read.unknowns.clear();
      } else {
        read.unknownColumns = std::move(columns);
        read.unknownsPerItem = static_cast<int32_t>(dims[1]);
      }
    }
  }
  ok = ok && readDoubleRecord(g, "MAX_DP", k, H5T_NATIVE_DOUBLE, read.changes.pressure) &&
       readDoubleRecord(g, "MAX_DS", k, H5T_NATIVE_DOUBLE, read.changes.saturation) &&
       readDoubleRecord(g, "MAX_DX", k, H5T_NATIVE_DOUBLE, read.changes.composition);
  if (!ok) return false;
  state = std::move(read);
  return true;
}

bool BlockOutputWriter::readAIMState(const std::string& fileName, int32_t n, AIMRecord& controller) const {
  GroupInFile opened = openBlockGroup(fileName, m_name + "/AIM", false);
  if (!opened || n < 0) return false;
  const hid_t g = opened.group.get();
  const hsize_t k = static_cast<hsize_t>(n);
  double ratio = 0.0;
  double limit = 0.0;
  double maxCfl = 0.0;
  int width = 0;
  bool ok = readDoubleRecord(g, "AIM_RATIO", k, H5T_NATIVE_DOUBLE, ratio) &&
            readRecord(g, "AIM_CFL_PER_NODE", k, H5T_NATIVE_INT, width) &&
            readDoubleRecord(g, "AIM_CFL_LIMIT", k, H5T_NATIVE_DOUBLE, limit) &&
            readDoubleRecord(g, "AIM_MAX_CFL", k, H5T_NATIVE_DOUBLE, maxCfl);
  std::vector<hsize_t> dims;
  ok = ok && datasetDimensions(g, "AIM", dims) && dims.size() == 3 && k < dims[2];
  if (!ok) return false;
  const std::size_t cells = controller.levels.size();
  const std::size_t columns = dims[1];
  const std::size_t w = columns >= 2 ? columns - 2 : 0;
  if (cells > dims[0] || controller.cfl.size() != cells || controller.throughput.size() != cells * w ||
      ratio == 0.0) {
    reportSizeMismatch("AIM/AIM", fileName);
    return false;
  }
  std::vector<double> rows(cells * columns);
  if (cells > 0 && !readHyperslab(g, "AIM", H5T_NATIVE_DOUBLE, {0, 0, k}, {cells, columns, 1}, rows.data())) {
    return false;
  }
  controller.cflLimit = limit;
  controller.maxCFL = maxCfl;
  controller.cflThreshold = limit / ratio;
  controller.width = static_cast<int32_t>(w);
  for (std::size_t i = 0; i < cells; ++i) {
    const double* row = &rows[i * columns];
    controller.levels[i] = static_cast<int32_t>(row[0]);
    controller.cfl[i] = row[1] / ratio;
    for (std::size_t j = 0; j < w; ++j) controller.throughput[i * w + j] = row[2 + j] / ratio;
  }
  return true;
}

bool BlockOutputWriter::readWellStates(const std::string& fileName, int32_t n, std::vector<WellState>& list,
                                       double& time) const {
  list.clear();
  GroupInFile opened = openBlockGroup(fileName, m_name, false);
  if (!opened || n < 0) return false;
  const hsize_t k = static_cast<hsize_t>(n);
  if (linkExists(opened.group.get(), "WELL_STATES")) {
    std::vector<WellStateFileRecord> records;
    if (!readWellStateColumn(opened.group.get(), "WELL_STATES", k, records)) return false;
    for (WellStateFileRecord& record : records) list.push_back(std::move(record.state));
  }
  return readDoubleRecord(opened.file.get(), "RESTART/TIMES", k, H5T_NATIVE_DOUBLE, time);
}

bool BlockOutputWriter::readGeoState(const std::string& fileName, int32_t n, WellState& state, double& time) const {
  GroupInFile opened = openBlockGroup(fileName, m_name, false);
  if (!opened || n < 0) return false;
  const hsize_t k = static_cast<hsize_t>(n);
  if (linkExists(opened.group.get(), "GEO_STATES")) {
    WellStateFileRecord record;
    if (!readWellStateRecord(opened.group.get(), "GEO_STATES", k, record)) return false;
    state = std::move(record.state);
  }
  return readDoubleRecord(opened.file.get(), "RESTART/TIMES", k, H5T_NATIVE_DOUBLE, time);
}

}  // namespace kova
