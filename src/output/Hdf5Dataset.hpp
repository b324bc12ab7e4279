#pragma once
// Thin layer over the HDF5 C library through which every writer and reader
// of the result and restart file works. It knows nothing of the file layout:
// it creates empty extendible chunked datasets, appends one value, one column
// or one record along the last (record) axis, reads one value, one column or
// one record back, reads a whole 1-D dataset and copies the first n records
// of a dataset from one file to another.
//
// Every dataset has rank 1, 2 or 3 and is created empty with all maximum
// dimensions unlimited; record k of a 1-D dataset is element k, of a 2-D
// dataset column k, of a 3-D dataset the slab [:, :, k].
//
// Every library call is checked. An operation that fails logs what it was
// doing and on which dataset (level 0) and returns false; nothing is left
// half-open: every dataspace, property list and dataset an operation opens is
// closed before it returns (the datasets and groups of a file the file cache
// holds open stay open with that file, see Hdf5FileCache.hpp). Readers check
// that the record asked for exists.
#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

#include "output/ChunkDeflateMemo.hpp"

namespace kova {

// Owner of one library id (file, group, dataset, dataspace, property list,
// type); closes it with the matching close call. An id below 0 is "none".
class Hid {
 public:
  Hid() = default;
  explicit Hid(hid_t id) : m_id(id) {}
  ~Hid() { reset(); }
  Hid(Hid&& other) noexcept : m_id(other.m_id), m_fileUse(other.m_fileUse) { other.m_id = -1; }
  Hid& operator=(Hid&& other) noexcept;
  Hid(const Hid&) = delete;
  Hid& operator=(const Hid&) = delete;

  // The handle of one use of a file the process-wide file cache holds
  // (Hdf5FileCache): its close ends the use (the cache flushes the file after
  // the last use that could write) and leaves the file open.
  static Hid fileUse(hid_t id);

  hid_t get() const { return m_id; }
  bool valid() const { return m_id >= 0; }
  explicit operator bool() const { return valid(); }
  // Closes the id (or ends the file use) now; false when the library reports
  // a failure (a file whose buffered data could not be flushed).
  bool close();
  void reset() { (void)close(); }

 private:
  hid_t m_id = -1;
  bool m_fileUse = false;
};

// Switches the library's automatic error-stack printing off for its lifetime
// and restores the previous handler after.
class ErrorPrintingOff {
 public:
  ErrorPrintingOff();
  ~ErrorPrintingOff();
  ErrorPrintingOff(const ErrorPrintingOff&) = delete;
  ErrorPrintingOff& operator=(const ErrorPrintingOff&) = delete;

 private:
  H5E_auto2_t m_function = nullptr;
  void* m_data = nullptr;
};

// ---- Files and groups (each file create or open checks the library version first) ----
// Creates (truncates) the file, closing first the id the file cache holds of
// it; an invalid id when that fails. The new id is the caller's alone.
Hid createFile(const std::string& name);
// Opens an existing file read-only or read-write through the process-wide
// file cache (Hdf5FileCache): a file opened for writing stays open after the
// handle closes, and any open of a held file reuses its id. An invalid id
// (and a level-0 message) when that fails.
Hid openFile(const std::string& name, bool writable);
// Closes every HDF5 file this process holds open (the process-wide file
// cache, which mirrors the library's own process-wide open files: the files
// of every simulator of the process, told apart by path; a file closed here
// is opened again by its next write). False when any close failed.
bool closeHeldFiles();
Hid createGroup(hid_t location, const std::string& name);
Hid openGroup(hid_t location, const std::string& name);
// True when location holds a link of that name (no error printed).
bool linkExists(hid_t location, const std::string& name);

// ---- Creation ----
// How the chunks of a dataset are stored. Compressed: byte shuffle, then
// deflate at level 1 (lossless; every HDF5 reader decompresses it), when the
// library has the deflate filter, else stored as is. For large records that
// repeat much from value to value (status codes, cell indices, the
// adaptive-implicit record with its many zero flows).
enum class ChunkStorage { Plain, Compressed };
// {0}, maximum {unlimited}, chunk {chunk}.
bool createExtendible1D(hid_t location, const std::string& name, hid_t elementType, hsize_t chunk);
// {0, 0}, maximum {unlimited, unlimited}, chunk {rows, chunkColumns}. With
// rows x chunkColumns = 0 nothing is created (and the call succeeds).
bool createExtendible2D(hid_t location, const std::string& name, hid_t elementType, hsize_t rows,
                        hsize_t chunkColumns, ChunkStorage storage = ChunkStorage::Plain);
// {rows, columns, 0}, maximum unlimited, chunk {rows, columns, 1} (one slab).
// With rows x columns = 0 nothing is created.
bool createExtendible3D(hid_t location, const std::string& name, hid_t elementType, hsize_t rows,
                        hsize_t columns, ChunkStorage storage = ChunkStorage::Plain);

// ---- Queries ----
// First dimension of the dataset; 0 when it cannot be opened.
int datasetLength(hid_t location, const std::string& path);
// True when the dataset opens (no error printed).
bool datasetExists(hid_t location, const std::string& name);
// Current dimensions; false when the dataset cannot be opened.
bool datasetDimensions(hid_t location, const std::string& name, std::vector<hsize_t>& dims);

// ---- Appending one record ----
bool appendInt(int value, hid_t location, const std::string& name, hid_t memoryType);
bool appendDouble(double value, hid_t location, const std::string& name, hid_t memoryType);
// One column at index = old column count; the extent becomes
// {max(old rows, n), old columns + 1}. An empty vector appends nothing.
bool appendIntColumn(const std::vector<int>& values, hid_t location, const std::string& name,
                     hid_t memoryType);
bool appendDoubleColumn(const std::vector<double>& values, hid_t location, const std::string& name,
                        hid_t memoryType);
// The untyped forms of the appends above: n elements of memoryType at data.
bool appendColumnOf(const void* data, std::size_t n, hid_t location, const std::string& name,
                    hid_t memoryType);
bool appendRecordsOf(const void* data, std::size_t n, hid_t location, const std::string& name,
                     hid_t memoryType);

// Record `index` of a 1-D dataset (one element) or a 2-D dataset (one column
// of n rows): the record axis is extended to index + 1 when shorter (and the
// rows to n), then the record is written, replacing what an earlier write of
// the same record left. A dataset already holding more records fails.
bool putRecord(const void* data, std::size_t n, hsize_t index, hid_t location, const std::string& name,
               hid_t memoryType);

// ---- Hyperslabs of any rank (the 3-D writers and readers) ----
bool setExtent(hid_t location, const std::string& name, const std::vector<hsize_t>& dims);
// Writes count elements (row-major in memory) at start; the selection must
// lie inside the current extent. One whole chunk (of 8192 elements or more)
// of a compressed dataset is filtered by the writer itself: stored as is,
// with the filters marked as skipped in its mask, when deflate would shrink
// it by less than a quarter, else shuffled and deflated with run-length
// matches only (faster than the library's deflate; the same values read back).
// A memo (see ChunkDeflateMemo) spares the sample of most chunks of a dataset
// written record after record whose chunks do not deflate.
bool writeHyperslab(hid_t location, const std::string& name, hid_t memoryType,
                    const std::vector<hsize_t>& start, const std::vector<hsize_t>& count, const void* data,
                    ChunkDeflateMemo* memo = nullptr);
bool readHyperslab(hid_t location, const std::string& name, hid_t memoryType,
                   const std::vector<hsize_t>& start, const std::vector<hsize_t>& count, void* data);

// ---- Reading one record ----
// Element index of a 1-D dataset; false (out untouched) when the dataset is
// missing or shorter.
bool readRecord(hid_t location, const std::string& name, hsize_t index, hid_t memoryType, int& out);
bool readDoubleRecord(hid_t location, const std::string& name, hsize_t index, hid_t memoryType, double& out);
// Column index of a 2-D dataset: out resized to the row count and filled.
bool readIntColumn(hid_t location, const std::string& name, hid_t memoryType, hsize_t index,
                   std::vector<int>& out);
bool readDoubleColumn(hid_t location, const std::string& name, hid_t memoryType, hsize_t index,
                      std::vector<double>& out);
// The whole 1-D dataset; out untouched on failure.
bool readAllDoubles(hid_t location, const std::string& path, hid_t memoryType, std::vector<double>& out);

// ---- Copying the first n records (restart) ----
// The target dataset exists (empty) in the new file. The source's
// dimensions with the last replaced by n are read in one piece and written
// to the extended target; n = 0 reads and writes nothing. A source with
// fewer than n records fails.
bool copyFirstRecords(hid_t source, hid_t target, const std::string& name, hsize_t n, hid_t memoryType,
                      int rank, std::vector<int>& buffer);
bool copyFirstRecords(hid_t source, hid_t target, const std::string& name, hsize_t n, hid_t memoryType,
                      int rank, std::vector<double>& buffer);
// The dimensions of the first n records of a source dataset of that rank
// (its dimensions with the last replaced by n); false, with a message, when
// the dataset is missing, of another rank or holds fewer records.
bool firstRecordsShape(hid_t source, const std::string& name, hsize_t n, int rank, std::vector<hsize_t>& dims);
// 3-D: the target is extended to {r0, r1, n} and filled slab by slab.
bool copyFirstSlabs(hid_t source, hid_t target, const std::string& name, hsize_t n, hid_t memoryType,
                    std::vector<double>& buffer);

// Process-wide variable-length element types, built on first use and kept
// for the life of the process.
hid_t variableLengthIntType();
hid_t variableLengthDoubleType();
hid_t variableLengthStringType();

// Test hook standing in for a kill at a chosen write: after that many more
// dataset writes and extent changes (through the functions above), the file
// written is flushed and the process ends at once with status 9. 0 or less
// switches it off.
void endProcessAfterWritesForTests(long writes);

// Level-0 report of a failed library operation on a dataset or file.
void reportHdf5Failure(const std::string& what, const std::string& name);

}  // namespace kova
