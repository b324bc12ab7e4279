/*
 * Moves well states and streamlines between their C++ arrays and HDF5 compounds of variable-length
 * members. For a write, each record's views are pointed at its own vectors, gathered into a packed
 * buffer and passed to the dataset functions with a memory type that describes only those views. A
 * read runs the other way: the library allocates the element memory, the values are copied into
 * vectors, and that memory is then released. The file types have fixed offsets with unused bytes,
 * while the memory types are packed; HDF5 matches the two by member name, so the names must agree.
 * Each type is built once, on first use, and shared afterwards.
 */
#include "output/Hdf5RecordTypes.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#include "common/Logger.hpp"
#include "output/Hdf5Dataset.hpp"

namespace kova {

namespace {

// File member names and offsets of the well-state compound.
constexpr const char* kWellStateMembers[8] = {"vPressures",      "vTemperatures",   "vZ",
                                              "vPhaseRates",     "vPhaseRatesAtSC", "vAverageDensity",
                                              "vIntData",        "vDoubleData"};
// The eight members take 16 bytes each from offset 288, so the last one starts at 288 + 7 * 16 =
// 400 and ends at 416, the full size. The bytes before 288 belong to no member.
constexpr std::size_t kWellStateSize = 416;
constexpr std::size_t kWellStateFirstMember = 288;
// Two 16-byte members close this compound: 96 + 16 = 112 and 112 + 16 = 128.
constexpr std::size_t kStreamlineSize = 128;
constexpr std::size_t kStreamlineIndices = 96;
constexpr std::size_t kStreamlinePoints = 112;

// The variable-length element type of member m (vIntData holds ints).
hid_t wellStateMemberType(int m) { return m == 6 ? variableLengthIntType() : variableLengthDoubleType(); }

// What the library reads and writes: the views alone, packed.
using WellStateViews = std::array<hvl_t, 8>;
using StreamlineViews = std::array<hvl_t, 2>;

// Offsets come from the compiler's layout of Point, whereas pointType() fixes them at 0, 8 and 16;
// the library converts if the two ever differ.
hid_t pointMemoryType() {
  static const hid_t type = [] {
    const hid_t t = H5Tcreate(H5T_COMPOUND, sizeof(Point));
    H5Tinsert(t, "x", offsetof(Point, x), H5T_NATIVE_DOUBLE);
    H5Tinsert(t, "y", offsetof(Point, y), H5T_NATIVE_DOUBLE);
    H5Tinsert(t, "z", offsetof(Point, z), H5T_NATIVE_DOUBLE);
    return t;
  }();
  return type;
}

// Borrows the storage of values without copying, so the vector must stay alive and unresized until
// the write is done. For an empty vector only the length becomes 0 and the pointer keeps its
// former value, so a reader of the view must go by the length.
template <class T>
void setView(hvl_t& view, std::vector<T>& values) {
  view.len = values.size();
  if (!values.empty()) view.p = values.data();
}

// Copies the elements, so values stays valid after the library's memory is released. A null
// pointer gives an empty array. T must match the element type of the view, as the cast is
// unchecked.
template <class T>
void viewToArray(const hvl_t& view, std::vector<T>& values) {
  const T* first = static_cast<const T*>(view.p);
  if (first == nullptr) {
    values.clear();
    return;
  }
  values.assign(first, first + view.len);
}

// Releases the variable-length memory the library allocated for a read of
// count packed view records of memoryType.
bool reclaim(hid_t memoryType, void* buffer, hsize_t count) {
  if (count == 0) return true;
  // The records lie one after another in the buffer, so a one-dimensional space of count elements
  // covers them whatever the rank of the dataset they were read from.
  Hid space(H5Screate_simple(1, &count, nullptr));
  return space && H5Dvlen_reclaim(memoryType, space.get(), H5P_DEFAULT, buffer) >= 0;
}

// The result holds pointers into the arrays of records, not copies; records must therefore outlive
// the write that uses it. The views inside records are updated on the way, which is why the
// parameter is not const.
std::vector<WellStateViews> packViews(std::vector<WellStateFileRecord>& records) {
  std::vector<WellStateViews> packed(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].setViews();
    std::copy(std::begin(records[i].views), std::end(records[i].views), packed[i].begin());
  }
  return packed;
}

// Fills records from packed views that the library allocated, then
// releases that memory.
bool unpackViews(std::vector<WellStateViews>& packed, std::vector<WellStateFileRecord>& records) {
  records.assign(packed.size(), WellStateFileRecord());
  for (std::size_t i = 0; i < packed.size(); ++i) {
    std::copy(packed[i].begin(), packed[i].end(), std::begin(records[i].views));
    records[i].viewsToArrays();
    // The arrays now hold copies, and the memory behind these views is about to be released;
    // clearing them leaves no dangling pointers in the records. The packed copies stay intact for
    // reclaim.
    for (hvl_t& view : records[i].views) view = hvl_t{0, nullptr};
  }
  // If the release fails the result is false, although records is already filled.
  return reclaim(wellStateMemoryType(), packed.data(), packed.size());
}

}  // namespace

// Copies the cells and points, so the record does not depend on line afterwards.
StreamlineFileRecord StreamlineFileRecord::fromTrace(const TracedStreamline& line) {
  StreamlineFileRecord record;
  record.cells.assign(line.cells.begin(), line.cells.end());
  record.points = line.points;
  record.setViews();
  return record;
}

// Must run again after either array changes, since a vector may move its storage; the append and
// put functions call it before each write.
void StreamlineFileRecord::setViews() {
  setView(cellView, cells);
  setView(pointView, points);
}

// Calls f(view, array) for the eight stored arrays in file member order.
template <class F>
void forEachStoredArray(WellStateFileRecord& record, F&& f) {
  WellState& s = record.state;
  f(record.views[0], s.vPressures);
  f(record.views[1], s.vTemperatures);
  f(record.views[2], s.vZ);
  f(record.views[3], s.vPhaseRates);
  f(record.views[4], s.vPhaseRatesAtSC);
  f(record.views[5], s.vAverageDensity);
  f(record.views[6], s.vIntData);
  f(record.views[7], s.vDoubleData);
}

void WellStateFileRecord::setViews() {
  forEachStoredArray(*this, [](hvl_t& view, auto& values) { setView(view, values); });
}

void WellStateFileRecord::viewsToArrays() {
  forEachStoredArray(*this, [](hvl_t& view, auto& values) { viewToArray(view, values); });
}

// Three 8-byte doubles without gaps, 24 bytes in all. The id is shared for the life of the
// process, so callers must not close it.
hid_t pointType() {
  static const hid_t type = [] {
    const hid_t t = H5Tcreate(H5T_COMPOUND, 24);
    H5Tinsert(t, "x", 0, H5T_NATIVE_DOUBLE);
    H5Tinsert(t, "y", 8, H5T_NATIVE_DOUBLE);
    H5Tinsert(t, "z", 16, H5T_NATIVE_DOUBLE);
    return t;
  }();
  return type;
}

// The point sequence type is static as well, so it stays open alongside the compound built from
// it.
hid_t streamlineType() {
  static const hid_t type = [] {
    static const hid_t points = H5Tvlen_create(pointType());
    const hid_t t = H5Tcreate(H5T_COMPOUND, kStreamlineSize);
    H5Tinsert(t, "Indices", kStreamlineIndices, variableLengthIntType());
    H5Tinsert(t, "Point", kStreamlinePoints, points);
    return t;
  }();
  return type;
}

hid_t wellStateType() {
  static const hid_t type = [] {
    const hid_t t = H5Tcreate(H5T_COMPOUND, kWellStateSize);
    for (int m = 0; m < 8; ++m) {
      // For example vIntData, m = 6, lies at 288 + 16 * 6 = 384.
      H5Tinsert(t, kWellStateMembers[m], kWellStateFirstMember + 16 * static_cast<std::size_t>(m),
                wellStateMemberType(m));
    }
    return t;
  }();
  return type;
}

hid_t streamlineMemoryType() {
  static const hid_t type = [] {
    static const hid_t points = H5Tvlen_create(pointMemoryType());
    const hid_t t = H5Tcreate(H5T_COMPOUND, sizeof(StreamlineViews));
    H5Tinsert(t, "Indices", 0, variableLengthIntType());
    H5Tinsert(t, "Point", sizeof(hvl_t), points);
    return t;
  }();
  return type;
}

// Uses the same name table as wellStateType(), which keeps the members paired when the library
// converts. Here member m sits at m times the size of a view, matching its place in
// WellStateViews.
hid_t wellStateMemoryType() {
  static const hid_t type = [] {
    const hid_t t = H5Tcreate(H5T_COMPOUND, sizeof(WellStateViews));
    for (int m = 0; m < 8; ++m) {
      H5Tinsert(t, kWellStateMembers[m], sizeof(hvl_t) * static_cast<std::size_t>(m), wellStateMemberType(m));
    }
    return t;
  }();
  return type;
}

// Only the two views of each record go into the buffer; the cells and points stay in records,
// which must not change until the append returns.
bool appendStreamlineColumn(std::vector<StreamlineFileRecord>& records, hid_t location, const std::string& name) {
  std::vector<StreamlineViews> packed(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].setViews();
    packed[i] = {records[i].cellView, records[i].pointView};
  }
  return appendColumnOf(packed.data(), packed.size(), location, name, streamlineMemoryType());
}

bool appendWellStateColumn(std::vector<WellStateFileRecord>& records, hid_t location, const std::string& name) {
  std::vector<WellStateViews> packed = packViews(records);
  return appendColumnOf(packed.data(), packed.size(), location, name, wellStateMemoryType());
}

bool appendWellStateRecords(std::vector<WellStateFileRecord>& records, hid_t location, const std::string& name) {
  std::vector<WellStateViews> packed = packViews(records);
  return appendRecordsOf(packed.data(), packed.size(), location, name, wellStateMemoryType());
}

// A single record needs no vector: one packed set of views on the stack lasts until the call
// returns.
bool appendWellStateRecord(WellStateFileRecord& record, hid_t location, const std::string& name) {
  record.setViews();
  WellStateViews packed;
  std::copy(std::begin(record.views), std::end(record.views), packed.begin());
  return appendRecordsOf(&packed, 1, location, name, wellStateMemoryType());
}

// Differs from the append only in passing index on to putRecord, with the number of packed records
// as the count.
bool putWellStateColumn(std::vector<WellStateFileRecord>& records, hsize_t index, hid_t location,
                        const std::string& name) {
  std::vector<WellStateViews> packed = packViews(records);
  return putRecord(packed.data(), packed.size(), index, location, name, wellStateMemoryType());
}

bool putWellStateRecord(WellStateFileRecord& record, hsize_t index, hid_t location, const std::string& name) {
  record.setViews();
  WellStateViews packed;
  std::copy(std::begin(record.views), std::end(record.views), packed.begin());
  return putRecord(&packed, 1, index, location, name, wellStateMemoryType());
}

bool putStreamlineColumn(std::vector<StreamlineFileRecord>& records, hsize_t index, hid_t location,
                         const std::string& name) {
  std::vector<StreamlineViews> packed(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].setViews();
    packed[i] = {records[i].cellView, records[i].pointView};
  }
  return putRecord(packed.data(), packed.size(), index, location, name, streamlineMemoryType());
}

// Reads one column of a two-dimensional dataset, one record per row. With dimensions 3 by 5, index
// 4 reads from {0, 4} with extent {3, 1}, and index 5 is refused. A missing dataset or another
// rank gives the same message, and out is then left as it was.
bool readWellStateColumn(hid_t location, const std::string& name, hsize_t index,
                         std::vector<WellStateFileRecord>& out) {
  std::vector<hsize_t> dims;
  if (!datasetDimensions(location, name, dims) || dims.size() != 2 || index >= dims[1]) {
    Logger::instance().channel(0) << "Column " << static_cast<unsigned long long>(index) << " of dataset " << name
                                  << " does not exist\n";
    return false;
  }
  std::vector<WellStateViews> packed(dims[0]);
  // With no rows the read is skipped and out ends up empty, which counts as success.
  if (dims[0] > 0 && !readHyperslab(location, name, wellStateMemoryType(), {0, index}, {dims[0], 1}, packed.data())) {
    return false;
  }
  return unpackViews(packed, out);
}

bool readWellStateRecord(hid_t location, const std::string& name, hsize_t index, WellStateFileRecord& out) {
  std::vector<hsize_t> dims;
  if (!datasetDimensions(location, name, dims) || dims.size() != 1 || index >= dims[0]) {
    Logger::instance().channel(0) << "Record " << static_cast<unsigned long long>(index) << " of dataset " << name
                                  << " does not exist\n";
    return false;
  }
  std::vector<WellStateViews> packed(1);
  if (!readHyperslab(location, name, wellStateMemoryType(), {index}, {1}, packed.data())) return false;
  // Unpacking into a temporary leaves out untouched unless both the read and the release succeed.
  std::vector<WellStateFileRecord> records;
  if (!unpackViews(packed, records)) return false;
  out = std::move(records.front());
  return true;
}

namespace {

// The first n records of a dataset of packed view records (viewsPerRecord
// variable-length views each, described by memoryType) from source to target;
// the memory the library allocates for the read is released.
bool copyFirstViewRecords(hid_t source, hid_t target, const std::string& name, hsize_t n, int rank,
                          hid_t memoryType, std::size_t viewsPerRecord) {
  // Nothing to copy: the target dataset is not even opened or resized here.
  if (n == 0) return true;
  std::vector<hsize_t> dims;
  if (!firstRecordsShape(source, name, n, rank, dims)) return false;
  hsize_t total = 1;
  for (hsize_t d : dims) total *= d;
  // A dimension of zero leaves no values to move, but the target still takes the shape.
  if (total == 0) return setExtent(target, name, dims);
  // A flat array of views serves both record kinds. Dimensions of 3 by 4 with 8 views per record
  // give 12 * 8 = 96 views.
  std::vector<hvl_t> packed(static_cast<std::size_t>(total) * viewsPerRecord, hvl_t{0, nullptr});
  const std::vector<hsize_t> start(dims.size(), 0);
  bool ok = readHyperslab(source, name, memoryType, start, dims, packed.data());
  if (!ok) return false;
  // The extent is set first so that the selection written lies inside the dataset; if that fails,
  // the write is skipped.
  ok = setExtent(target, name, dims) && writeHyperslab(target, name, memoryType, start, dims, packed.data());
  // Runs even after a failed write, as the read has already allocated the memory, and not before
  // the write, which still takes its values from it. The count is in records, not views.
  if (!reclaim(memoryType, packed.data(), total)) {
    reportHdf5Failure("release of the variable-length memory of", name);
    ok = false;
  }
  return ok;
}

}  // namespace

// The rank is left to the caller, since well states are stored both as single records and as
// columns; the views per record come to 8.
bool copyFirstWellStateRecords(hid_t source, hid_t target, const std::string& name, hsize_t n, int rank) {
  return copyFirstViewRecords(source, target, name, n, rank, wellStateMemoryType(),
                              sizeof(WellStateViews) / sizeof(hvl_t));
}

// Streamlines are handled here as columns only, hence the fixed rank of 2, with 2 views per
// record.
bool copyFirstStreamlineRecords(hid_t source, hid_t target, const std::string& name, hsize_t n) {
  return copyFirstViewRecords(source, target, name, n, 2, streamlineMemoryType(),
                              sizeof(StreamlineViews) / sizeof(hvl_t));
}

}  // namespace kova
