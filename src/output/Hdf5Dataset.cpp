#include "output/Hdf5Dataset.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#include "common/Logger.hpp"
#include "output/Hdf5FileCache.hpp"

namespace kova {

namespace {

// The matching close call of an id, by the kind the library reports.
herr_t closeId(hid_t id) {
  switch (H5Iget_type(id)) {
    case H5I_FILE:
      return H5Fclose(id);
    case H5I_GROUP:
      return H5Gclose(id);
    case H5I_DATASET:
      return H5Dclose(id);
    case H5I_DATASPACE:
      return H5Sclose(id);
    case H5I_DATATYPE:
      return H5Tclose(id);
    case H5I_GENPROP_LST:
      return H5Pclose(id);
    case H5I_ATTR:
      return H5Aclose(id);
    default:
      return H5Idec_ref(id) < 0 ? -1 : 0;
  }
}

// The library's version check: the headers this program was built with
// against the library it runs with (a mismatch ends the process in the library).
void checkLibraryVersion() {
  static const bool checked = [] {
    H5check();
    return true;
  }();
  (void)checked;
}

// The dataset or group by name: through the file cache when location is a
// held file or one of its kept groups, else opened here.
Hid openObject(hid_t location, const std::string& name, bool isGroup) {
  bool kept = false;
  Hid object = Hdf5FileCache::instance().openObject(location, name, isGroup, kept);
  if (kept) return object;
  return Hid(isGroup ? H5Gopen2(location, name.c_str(), H5P_DEFAULT) : H5Dopen2(location, name.c_str(), H5P_DEFAULT));
}

Hid openDataset(hid_t location, const std::string& name) {
  Hid dataset = openObject(location, name, false);
  if (!dataset) reportHdf5Failure("open of dataset", name);
  return dataset;
}

// Transfer properties whose type-conversion buffers fit one record: the
// library's default allocates and clears 1 MiB for every converting write
// (the compound records), whatever its size. Larger selections are
// converted piecewise.
hid_t transferProperties() {
  static const hid_t properties = [] {
    const hid_t p = H5Pcreate(H5P_DATASET_XFER);
    if (p >= 0 && H5Pset_buffer(p, 64 * 1024, nullptr, nullptr) < 0) {
      H5Pclose(p);
      return static_cast<hid_t>(H5P_DEFAULT);
    }
    return p < 0 ? static_cast<hid_t>(H5P_DEFAULT) : p;
  }();
  return properties;
}

// Writes and extent changes left before the test hook ends the process
// (negative: never).
long g_writesBeforeKill = -1;

// One write or extent change of the dataset done: counts it for the test
// hook, which flushes the file (so all written so far is on disk, the worst
// case of a kill) and ends the process when the count runs out.
void countWrite(hid_t dataset) {
  if (g_writesBeforeKill < 0 || --g_writesBeforeKill > 0) return;
  (void)H5Fflush(dataset, H5F_SCOPE_GLOBAL);
  std::_Exit(9);
}

bool extendDataset(hid_t dataset, const hsize_t* dims) {
  if (H5Dset_extent(dataset, dims) < 0) return false;
  countWrite(dataset);
  return true;
}

// Dimensions of an open dataset; false on failure.
bool dimensionsOf(hid_t dataset, std::vector<hsize_t>& dims) {
  Hid space(H5Dget_space(dataset));
  if (!space) return false;
  const int rank = H5Sget_simple_extent_ndims(space.get());
  if (rank < 0) return false;
  dims.assign(static_cast<std::size_t>(rank), 0);
  return rank == 0 || H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr) >= 0;
}

// Writes (or reads) count elements at start through a hyperslab of the open
// dataset's current space; memory has the shape of count.
bool transferSelection(hid_t dataset, hid_t memoryType, const std::vector<hsize_t>& start,
                       const std::vector<hsize_t>& count, void* data, bool write) {
  Hid fileSpace(H5Dget_space(dataset));
  if (!fileSpace) return false;
  if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr) < 0) {
    return false;
  }
  Hid memorySpace(H5Screate_simple(static_cast<int>(count.size()), count.data(), nullptr));
  if (!memorySpace) return false;
  const hid_t transfer = transferProperties();
  const herr_t status = write ? H5Dwrite(dataset, memoryType, memorySpace.get(), fileSpace.get(), transfer, data)
                              : H5Dread(dataset, memoryType, memorySpace.get(), fileSpace.get(), transfer, data);
  if (status >= 0 && write) countWrite(dataset);
  return status >= 0;
}

bool writeSelection(hid_t dataset, hid_t memoryType, const std::vector<hsize_t>& start,
                    const std::vector<hsize_t>& count, const void* data) {
  return transferSelection(dataset, memoryType, start, count, const_cast<void*>(data), true);
}

bool readSelection(hid_t dataset, hid_t memoryType, const std::vector<hsize_t>& start,
                   const std::vector<hsize_t>& count, void* data) {
  return transferSelection(dataset, memoryType, start, count, data, false);
}

// ---- Whole chunks of compressed datasets, filtered here ----
// A compressed dataset (createExtendible with ChunkStorage::Compressed) runs
// every chunk through byte shuffle and deflate, both optional filters. The
// adaptive-implicit record (CFL numbers and throughputs per cell) is such a
// chunk of 10 values per cell written at every output, and the library's
// deflate at level 1 takes about 20 ms per MB of it: up to 8 % of a run that
// writes its result file at every time step. A whole-chunk write of such a
// dataset is therefore filtered here and stored with H5Dwrite_chunk:
// - a chunk deflate would shrink by less than a quarter (values that vary
//   from cell to cell) is stored as is, both filters marked as skipped in
//   its filter mask; whether deflate is worth it is judged on a sample of
//   the chunk (kSampleRuns runs of kSampleElements elements spread over it);
// - any other chunk is shuffled and deflated here with run-length matches
//   only (zlib's Z_RLE strategy): a standard deflate stream, about twice as
//   fast as the library's general matching and a few per cent larger, runs
//   of zeros still collapsing.
// The dataset, its filters and its values stay as they were: every HDF5
// reader inflates the chunks (or skips the filters the mask names). Smaller
// chunks, other pipelines and partial writes go through the library.

// The sample: runs of consecutive elements at even spacing.
constexpr std::size_t kSampleRuns = 4;
constexpr std::size_t kSampleElements = 2048;
// Chunks deflate is judged to shrink to more than this share of their bytes
// are stored uncompressed.
constexpr double kWorthwhileRatio = 0.75;

enum class ChunkWrite { Written, NotDone, Failed };

// The deflate level of a pipeline of exactly shuffle then deflate, both
// optional; -1 for any other pipeline.
int shuffleDeflateLevel(hid_t properties) {
  if (H5Pget_nfilters(properties) != 2) return -1;
  int level = -1;
  for (unsigned i = 0; i < 2; ++i) {
    unsigned flags = 0;
    std::size_t values = 1;
    unsigned value = 0;
    const H5Z_filter_t filter = H5Pget_filter2(properties, i, &flags, &values, &value, 0, nullptr, nullptr);
    if ((flags & H5Z_FLAG_OPTIONAL) == 0) return -1;
    if (i == 0 && filter != H5Z_FILTER_SHUFFLE) return -1;
    if (i == 1 && (filter != H5Z_FILTER_DEFLATE || values < 1)) return -1;
    if (i == 1) level = static_cast<int>(value);
  }
  return level;
}

// The shuffle filter's layout of n elements of elementSize bytes: byte 0 of
// every element, then byte 1, and so on.
void shuffleBytes(const unsigned char* from, std::size_t n, std::size_t elementSize, unsigned char* to) {
  for (std::size_t b = 0; b < elementSize; ++b) {
    for (std::size_t e = 0; e < n; ++e) to[b * n + e] = from[e * elementSize + b];
  }
}

// Deflates the bytes into out (a zlib stream, run-length matches only); the
// compressed size, 0 when zlib fails.
std::size_t deflateRuns(const std::vector<unsigned char>& bytes, int level, std::vector<unsigned char>& out) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return 0;
  out.resize(deflateBound(&stream, static_cast<uLong>(bytes.size())));
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  const std::size_t size = done ? static_cast<std::size_t>(stream.total_out) : 0;
  deflateEnd(&stream);
  out.resize(size);
  return size;
}

// True when deflate shrinks the shuffled sample of the chunk (bytes of
// elements of elementSize bytes each) to at most kWorthwhileRatio of its size.
bool deflateWorthwhile(const unsigned char* bytes, std::size_t elements, std::size_t elementSize, int level) {
  const std::size_t run = std::min(kSampleElements, elements / kSampleRuns);
  std::vector<unsigned char> sample(kSampleRuns * run * elementSize);
  for (std::size_t r = 0; r < kSampleRuns; ++r) {
    shuffleBytes(bytes + r * (elements / kSampleRuns) * elementSize, run, elementSize, &sample[r * run * elementSize]);
  }
  std::vector<unsigned char> packed;
  const std::size_t size = deflateRuns(sample, level, packed);
  return size > 0 && static_cast<double>(size) <= kWorthwhileRatio * static_cast<double>(sample.size());
}

// Filters and writes the selection here (see above) when it is one whole
// chunk of a dataset compressed with shuffle and deflate, held in memory as
// the file holds it and large enough to sample. NotDone otherwise (the
// caller writes it through the library's filters).
ChunkWrite writeWholeChunk(hid_t dataset, hid_t memoryType, const std::vector<hsize_t>& start,
                           const std::vector<hsize_t>& count, const void* data, ChunkDeflateMemo* memo) {
  Hid properties(H5Dget_create_plist(dataset));
  if (!properties || H5Pget_layout(properties.get()) != H5D_CHUNKED) return ChunkWrite::NotDone;
  const int level = shuffleDeflateLevel(properties.get());
  std::vector<hsize_t> chunk(count.size(), 0);
  std::vector<hsize_t> dims;
  if (level < 0 || H5Pget_chunk(properties.get(), static_cast<int>(chunk.size()), chunk.data()) !=
                       static_cast<int>(count.size()) ||
      chunk != count || start.size() != count.size() || !dimensionsOf(dataset, dims) || dims.size() != count.size()) {
    return ChunkWrite::NotDone;
  }
  std::size_t elements = 1;
  for (std::size_t i = 0; i < count.size(); ++i) {
    if (start[i] % chunk[i] != 0 || start[i] + count[i] > dims[i]) return ChunkWrite::NotDone;
    elements *= static_cast<std::size_t>(count[i]);
  }
  Hid fileType(H5Dget_type(dataset));
  if (!fileType || H5Tequal(fileType.get(), memoryType) <= 0 || elements < kSampleRuns * kSampleElements) {
    return ChunkWrite::NotDone;
  }
  const std::size_t elementSize = H5Tget_size(memoryType);
  if (elementSize == 0) return ChunkWrite::NotDone;
  const auto* bytes = static_cast<const unsigned char*>(data);
  const std::size_t size = elements * elementSize;
  // Filter mask: bit i set, filter i of the pipeline skipped for this chunk.
  std::uint32_t mask = 0x3;
  const void* stored = data;
  std::size_t storedSize = size;
  std::vector<unsigned char> packed;
  bool worthwhile = false;
  if (memo != nullptr && memo->rawChunksLeft > 0) {
    --memo->rawChunksLeft;
  } else {
    worthwhile = deflateWorthwhile(bytes, elements, elementSize, level);
    if (memo != nullptr && !worthwhile) memo->rawChunksLeft = ChunkDeflateMemo::kTrustedRawChunks;
  }
  if (worthwhile) {
    std::vector<unsigned char> shuffled(size);
    shuffleBytes(bytes, elements, elementSize, shuffled.data());
    const std::size_t packedSize = deflateRuns(shuffled, level, packed);
    if (packedSize > 0 && packedSize < size) {
      mask = 0;
      stored = packed.data();
      storedSize = packedSize;
    }
  }
  if (H5Dwrite_chunk(dataset, H5P_DEFAULT, mask, start.data(), storedSize, stored) < 0) return ChunkWrite::Failed;
  countWrite(dataset);
  return ChunkWrite::Written;
}

// True when the library can both compress and decompress with deflate.
bool deflateAvailable() {
  static const bool available = [] {
    unsigned int config = 0;
    return H5Zfilter_avail(H5Z_FILTER_DEFLATE) > 0 && H5Zget_filter_info(H5Z_FILTER_DEFLATE, &config) >= 0 &&
           (config & H5Z_FILTER_CONFIG_ENCODE_ENABLED) != 0 && (config & H5Z_FILTER_CONFIG_DECODE_ENABLED) != 0;
  }();
  return available;
}

bool createExtendible(hid_t location, const std::string& name, hid_t elementType, const std::vector<hsize_t>& dims,
                      const std::vector<hsize_t>& chunk, ChunkStorage storage = ChunkStorage::Plain) {
  const int rank = static_cast<int>(dims.size());
  const std::vector<hsize_t> maximum(dims.size(), H5S_UNLIMITED);
  Hid space(H5Screate_simple(rank, dims.data(), maximum.data()));
  Hid properties(H5Pcreate(H5P_DATASET_CREATE));
  bool ok = space && properties && H5Pset_chunk(properties.get(), rank, chunk.data()) >= 0;
  if (ok && storage == ChunkStorage::Compressed && deflateAvailable()) {
    // Level 1: most of what deflate gains at a fraction of its time.
    ok = H5Pset_shuffle(properties.get()) >= 0 && H5Pset_deflate(properties.get(), 1) >= 0;
  }
  if (ok) {
    Hid dataset(H5Dcreate2(location, name.c_str(), elementType, space.get(), H5P_DEFAULT, properties.get(),
                           H5P_DEFAULT));
    ok = dataset.valid();
  }
  if (!ok) reportHdf5Failure("creation of dataset", name);
  return ok;
}

// Appends n elements along the last axis of a 1-D dataset.
bool appendAlongRecords(const void* data, std::size_t n, hid_t location, const std::string& name,
                        hid_t memoryType) {
  if (n == 0) return true;
  Hid dataset = openDataset(location, name);
  if (!dataset) return false;
  std::vector<hsize_t> dims;
  bool ok = dimensionsOf(dataset.get(), dims) && dims.size() == 1;
  if (ok) {
    const std::vector<hsize_t> start{dims[0]};
    const std::vector<hsize_t> count{n};
    const std::vector<hsize_t> grown{dims[0] + n};
    ok = extendDataset(dataset.get(), grown.data()) &&
         writeSelection(dataset.get(), memoryType, start, count, data);
  }
  if (!ok) reportHdf5Failure("append to dataset", name);
  return ok;
}

template <class T>
bool readElement(hid_t location, const std::string& name, hsize_t index, hid_t memoryType, T& out) {
  Hid dataset = openDataset(location, name);
  if (!dataset) return false;
  std::vector<hsize_t> dims;
  if (!dimensionsOf(dataset.get(), dims) || dims.size() != 1 || index >= dims[0]) {
    Logger::instance().channel(0) << "Record " << static_cast<unsigned long long>(index) << " of dataset " << name
                                  << " does not exist\n";
    return false;
  }
  T value{};
  if (!readSelection(dataset.get(), memoryType, {index}, {1}, &value)) {
    reportHdf5Failure("read of dataset", name);
    return false;
  }
  out = value;
  return true;
}

template <class T>
bool readColumn(hid_t location, const std::string& name, hid_t memoryType, hsize_t index, std::vector<T>& out) {
  Hid dataset = openDataset(location, name);
  if (!dataset) return false;
  std::vector<hsize_t> dims;
  if (!dimensionsOf(dataset.get(), dims) || dims.size() != 2 || index >= dims[1]) {
    Logger::instance().channel(0) << "Column " << static_cast<unsigned long long>(index) << " of dataset " << name
                                  << " does not exist\n";
    return false;
  }
  std::vector<T> column(dims[0]);
  if (dims[0] > 0 && !readSelection(dataset.get(), memoryType, {0, index}, {dims[0], 1}, column.data())) {
    reportHdf5Failure("read of dataset", name);
    return false;
  }
  out = std::move(column);
  return true;
}

template <class T>
bool copyFirst(hid_t source, hid_t target, const std::string& name, hsize_t n, hid_t memoryType, int rank,
               std::vector<T>& buffer) {
  if (n == 0) return true;
  Hid from = openDataset(source, name);
  Hid to = openDataset(target, name);
  std::vector<hsize_t> dims;
  if (!from || !to || !firstRecordsShape(source, name, n, rank, dims)) return false;
  hsize_t total = 1;
  for (hsize_t d : dims) total *= d;
  buffer.resize(total);
  const std::vector<hsize_t> start(dims.size(), 0);
  bool ok = total == 0 || readSelection(from.get(), memoryType, start, dims, buffer.data());
  ok = ok && extendDataset(to.get(), dims.data());
  ok = ok && (total == 0 || writeSelection(to.get(), memoryType, start, dims, buffer.data()));
  buffer.clear();
  buffer.shrink_to_fit();
  if (!ok) reportHdf5Failure("copy of dataset", name);
  return ok;
}

}  // namespace

Hid& Hid::operator=(Hid&& other) noexcept {
  if (this != &other) {
    reset();
    m_id = other.m_id;
    m_fileUse = other.m_fileUse;
    other.m_id = -1;
  }
  return *this;
}

Hid Hid::fileUse(hid_t id) {
  Hid handle(id);
  handle.m_fileUse = true;
  return handle;
}

bool Hid::close() {
  if (m_id < 0) return true;
  const hid_t id = m_id;
  m_id = -1;
  if (m_fileUse) {
    m_fileUse = false;
    return Hdf5FileCache::instance().endUse(id);
  }
  return closeId(id) >= 0;
}

ErrorPrintingOff::ErrorPrintingOff() {
  H5Eget_auto2(H5E_DEFAULT, &m_function, &m_data);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

ErrorPrintingOff::~ErrorPrintingOff() { H5Eset_auto2(H5E_DEFAULT, m_function, m_data); }

void endProcessAfterWritesForTests(long writes) { g_writesBeforeKill = writes > 0 ? writes : -1; }

void reportHdf5Failure(const std::string& what, const std::string& name) {
  Logger::instance().channel(0) << "HDF5 " << what << " " << name << " failed\n";
}

Hid createFile(const std::string& name) {
  checkLibraryVersion();
  if (!Hdf5FileCache::instance().close(name)) {
    reportHdf5Failure("close of the held file", name);
    return Hid();
  }
  return Hid(H5Fcreate(name.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, Hdf5FileCache::accessProperties()));
}

Hid openFile(const std::string& name, bool writable) {
  checkLibraryVersion();
  Hid file;
  {
    ErrorPrintingOff quiet;
    file = Hdf5FileCache::instance().open(name, writable);
  }
  if (!file) reportHdf5Failure(writable ? "read-write open of file" : "read-only open of file", name);
  return file;
}

Hid createGroup(hid_t location, const std::string& name) {
  Hid group(H5Gcreate2(location, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
  if (!group) reportHdf5Failure("creation of group", name);
  return group;
}

Hid openGroup(hid_t location, const std::string& name) {
  Hid group;
  {
    ErrorPrintingOff quiet;
    group = openObject(location, name, true);
  }
  if (!group) reportHdf5Failure("open of group", name);
  return group;
}

bool linkExists(hid_t location, const std::string& name) {
  ErrorPrintingOff quiet;
  return H5Lexists(location, name.c_str(), H5P_DEFAULT) > 0;
}

bool createExtendible1D(hid_t location, const std::string& name, hid_t elementType, hsize_t chunk) {
  return createExtendible(location, name, elementType, {0}, {chunk});
}

bool createExtendible2D(hid_t location, const std::string& name, hid_t elementType, hsize_t rows,
                        hsize_t chunkColumns, ChunkStorage storage) {
  if (rows * chunkColumns == 0) return true;
  return createExtendible(location, name, elementType, {0, 0}, {rows, chunkColumns}, storage);
}

bool createExtendible3D(hid_t location, const std::string& name, hid_t elementType, hsize_t rows,
                        hsize_t columns, ChunkStorage storage) {
  if (rows * columns == 0) return true;
  return createExtendible(location, name, elementType, {rows, columns, 0}, {rows, columns, 1}, storage);
}

int datasetLength(hid_t location, const std::string& path) {
  std::vector<hsize_t> dims;
  if (!datasetDimensions(location, path, dims) || dims.empty()) return 0;
  return static_cast<int>(dims[0]);
}

bool datasetExists(hid_t location, const std::string& name) {
  ErrorPrintingOff quiet;
  return openObject(location, name, false).valid();
}

bool datasetDimensions(hid_t location, const std::string& name, std::vector<hsize_t>& dims) {
  Hid dataset;
  {
    ErrorPrintingOff quiet;
    dataset = openObject(location, name, false);
  }
  return dataset && dimensionsOf(dataset.get(), dims);
}

bool appendInt(int value, hid_t location, const std::string& name, hid_t memoryType) {
  return appendAlongRecords(&value, 1, location, name, memoryType);
}

bool appendDouble(double value, hid_t location, const std::string& name, hid_t memoryType) {
  return appendAlongRecords(&value, 1, location, name, memoryType);
}

bool appendRecordsOf(const void* data, std::size_t n, hid_t location, const std::string& name,
                     hid_t memoryType) {
  return appendAlongRecords(data, n, location, name, memoryType);
}

bool appendColumnOf(const void* data, std::size_t n, hid_t location, const std::string& name,
                    hid_t memoryType) {
  if (n == 0) return true;
  Hid dataset = openDataset(location, name);
  if (!dataset) return false;
  std::vector<hsize_t> dims;
  bool ok = dimensionsOf(dataset.get(), dims) && dims.size() == 2;
  if (ok) {
    const std::vector<hsize_t> grown{std::max<hsize_t>(dims[0], n), dims[1] + 1};
    ok = extendDataset(dataset.get(), grown.data()) &&
         writeSelection(dataset.get(), memoryType, {0, dims[1]}, {n, 1}, data);
  }
  if (!ok) reportHdf5Failure("append to dataset", name);
  return ok;
}

bool appendIntColumn(const std::vector<int>& values, hid_t location, const std::string& name,
                     hid_t memoryType) {
  return appendColumnOf(values.data(), values.size(), location, name, memoryType);
}

bool appendDoubleColumn(const std::vector<double>& values, hid_t location, const std::string& name,
                        hid_t memoryType) {
  return appendColumnOf(values.data(), values.size(), location, name, memoryType);
}

bool putRecord(const void* data, std::size_t n, hsize_t index, hid_t location, const std::string& name,
               hid_t memoryType) {
  Hid dataset = openDataset(location, name);
  if (!dataset) return false;
  std::vector<hsize_t> dims;
  bool ok = dimensionsOf(dataset.get(), dims) && (dims.size() == 1 || dims.size() == 2);
  if (ok && dims.back() > index + 1) {
    Logger::instance().channel(0) << "Dataset " << name << " holds records beyond record "
                                  << static_cast<unsigned long long>(index) << "\n";
    return false;
  }
  if (ok && dims.size() == 1) {
    ok = n == 1;
    if (ok && dims[0] < index + 1) {
      const hsize_t grown = index + 1;
      ok = extendDataset(dataset.get(), &grown);
    }
    ok = ok && writeSelection(dataset.get(), memoryType, {index}, {1}, data);
  } else if (ok && n > 0) {
    const std::vector<hsize_t> grown{std::max<hsize_t>(dims[0], n), std::max<hsize_t>(dims[1], index + 1)};
    ok = (grown == dims || extendDataset(dataset.get(), grown.data())) &&
         writeSelection(dataset.get(), memoryType, {0, index}, {n, 1}, data);
  }
  if (!ok) reportHdf5Failure("write of record in dataset", name);
  return ok;
}

bool setExtent(hid_t location, const std::string& name, const std::vector<hsize_t>& dims) {
  Hid dataset = openDataset(location, name);
  const bool ok = dataset && extendDataset(dataset.get(), dims.data());
  if (!ok) reportHdf5Failure("extension of dataset", name);
  return ok;
}

bool writeHyperslab(hid_t location, const std::string& name, hid_t memoryType, const std::vector<hsize_t>& start,
                    const std::vector<hsize_t>& count, const void* data, ChunkDeflateMemo* memo) {
  Hid dataset = openDataset(location, name);
  bool ok = dataset.valid();
  if (ok) {
    const ChunkWrite stored = writeWholeChunk(dataset.get(), memoryType, start, count, data, memo);
    ok = stored == ChunkWrite::Written || (stored == ChunkWrite::NotDone &&
                                           writeSelection(dataset.get(), memoryType, start, count, data));
  }
  if (!ok) reportHdf5Failure("write of dataset", name);
  return ok;
}

bool readHyperslab(hid_t location, const std::string& name, hid_t memoryType, const std::vector<hsize_t>& start,
                   const std::vector<hsize_t>& count, void* data) {
  Hid dataset = openDataset(location, name);
  if (!dataset) return false;
  std::vector<hsize_t> dims;
  bool inside = dimensionsOf(dataset.get(), dims) && dims.size() == start.size() && dims.size() == count.size();
  for (std::size_t d = 0; inside && d < dims.size(); ++d) inside = start[d] + count[d] <= dims[d];
  if (!inside) {
    Logger::instance().channel(0) << "The selection asked of dataset " << name << " lies outside its extent\n";
    return false;
  }
  const bool ok = readSelection(dataset.get(), memoryType, start, count, data);
  if (!ok) reportHdf5Failure("read of dataset", name);
  return ok;
}

bool readRecord(hid_t location, const std::string& name, hsize_t index, hid_t memoryType, int& out) {
  return readElement(location, name, index, memoryType, out);
}

bool readDoubleRecord(hid_t location, const std::string& name, hsize_t index, hid_t memoryType, double& out) {
  return readElement(location, name, index, memoryType, out);
}

bool readIntColumn(hid_t location, const std::string& name, hid_t memoryType, hsize_t index,
                   std::vector<int>& out) {
  return readColumn(location, name, memoryType, index, out);
}

bool readDoubleColumn(hid_t location, const std::string& name, hid_t memoryType, hsize_t index,
                      std::vector<double>& out) {
  return readColumn(location, name, memoryType, index, out);
}

bool readAllDoubles(hid_t location, const std::string& path, hid_t memoryType, std::vector<double>& out) {
  Hid dataset = openDataset(location, path);
  if (!dataset) return false;
  std::vector<hsize_t> dims;
  if (!dimensionsOf(dataset.get(), dims) || dims.size() != 1) {
    reportHdf5Failure("read of dataset", path);
    return false;
  }
  std::vector<double> values(dims[0]);
  if (dims[0] > 0 && !readSelection(dataset.get(), memoryType, {0}, {dims[0]}, values.data())) {
    reportHdf5Failure("read of dataset", path);
    return false;
  }
  out = std::move(values);
  return true;
}

bool firstRecordsShape(hid_t source, const std::string& name, hsize_t n, int rank, std::vector<hsize_t>& dims) {
  if (!datasetDimensions(source, name, dims) || static_cast<int>(dims.size()) != rank || dims.back() < n) {
    Logger::instance().channel(0) << "Dataset " << name << " of the restart file holds fewer than "
                                  << static_cast<unsigned long long>(n) << " records\n";
    return false;
  }
  dims.back() = n;
  return true;
}

bool copyFirstRecords(hid_t source, hid_t target, const std::string& name, hsize_t n, hid_t memoryType, int rank,
                      std::vector<int>& buffer) {
  return copyFirst(source, target, name, n, memoryType, rank, buffer);
}

bool copyFirstRecords(hid_t source, hid_t target, const std::string& name, hsize_t n, hid_t memoryType, int rank,
                      std::vector<double>& buffer) {
  return copyFirst(source, target, name, n, memoryType, rank, buffer);
}

bool copyFirstSlabs(hid_t source, hid_t target, const std::string& name, hsize_t n, hid_t memoryType,
                    std::vector<double>& buffer) {
  if (n == 0) return true;
  Hid from = openDataset(source, name);
  Hid to = openDataset(target, name);
  std::vector<hsize_t> dims;
  if (!from || !to || !firstRecordsShape(source, name, n, 3, dims)) return false;
  bool ok = extendDataset(to.get(), dims.data());
  const std::vector<hsize_t> count{dims[0], dims[1], 1};
  buffer.resize(dims[0] * dims[1]);
  for (hsize_t k = 0; ok && k < n && !buffer.empty(); ++k) {
    ok = readSelection(from.get(), memoryType, {0, 0, k}, count, buffer.data()) &&
         writeSelection(to.get(), memoryType, {0, 0, k}, count, buffer.data());
  }
  buffer.clear();
  buffer.shrink_to_fit();
  if (!ok) reportHdf5Failure("copy of dataset", name);
  return ok;
}

hid_t variableLengthIntType() {
  static const hid_t type = H5Tvlen_create(H5T_NATIVE_INT);
  return type;
}

hid_t variableLengthDoubleType() {
  static const hid_t type = H5Tvlen_create(H5T_NATIVE_DOUBLE);
  return type;
}

hid_t variableLengthStringType() {
  static const hid_t type = [] {
    const hid_t t = H5Tcopy(H5T_C_S1);
    H5Tset_size(t, H5T_VARIABLE);
    return t;
  }();
  return type;
}

}  // namespace kova
