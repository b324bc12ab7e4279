// The HDF5 dataset layer on real files: round trips of every record kind,
// growth of the record and row axes, copies of the first records, and the
// checks that keep a reader from reading what is not there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "output/Hdf5Dataset.hpp"

namespace kova::test {
namespace {

// Checks the dataset helpers against a real HDF5 file that SetUp creates anew for each test. Tests
// create datasets without records, add data and read it back; the append and put helpers grow the
// dataset themselves, while a slab write needs setExtent first. Records are counted along the last
// axis: a 2-D dataset is rows x records, a 3-D one rows x columns x records. The compression tests
// compare two views of the same record, the chunk as stored through readStoredChunk and the values
// after the library's filters through readHyperslab.
class Hdf5DatasetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    file = createFile(name("a.h5"));
    ASSERT_TRUE(file.valid());
  }
  std::string name(const char* leaf) const { return (scratch.path() / leaf).string(); }

  // Declared before file, since members are destroyed in reverse order: the file id is released
  // before the folder object goes.
  ScratchFolder scratch;
  Hid file;
};

// The bytes of record k's chunk of a 3-D dataset as the file stores them,
// and its filter mask (bit i set: filter i skipped).
void readStoredChunk(hid_t dataset, hsize_t k, std::vector<unsigned char>& chunk, std::uint32_t& mask) {
  // A chunk is addressed by its first element. One chunk spans all rows and columns of a single
  // record here, so record k starts at row 0, column 0.
  const hsize_t offset[3] = {0, 0, k};
  hsize_t stored = 0;
  // The stored size depends on how well the record was compressed, so it is asked for before the
  // buffer is sized. H5Dread_chunk then hands over the bytes without running any filter.
  ASSERT_GE(H5Dget_chunk_storage_size(dataset, offset, &stored), 0);
  chunk.assign(stored, 0);
  ASSERT_GE(H5Dread_chunk(dataset, H5P_DEFAULT, offset, &mask, chunk.data()), 0);
}

TEST_F(Hdf5DatasetTest, RecordsOfEveryRankRoundTrip) {
  const hid_t f = file.get();
  ASSERT_TRUE(createExtendible1D(f, "I", H5T_NATIVE_INT, 1));
  ASSERT_TRUE(createExtendible1D(f, "D", H5T_NATIVE_DOUBLE, 1));
  ASSERT_TRUE(createExtendible2D(f, "C", H5T_NATIVE_INT, 3, 1));
  ASSERT_TRUE(createExtendible2D(f, "E", H5T_NATIVE_DOUBLE, 2, 1));
  ASSERT_TRUE(createExtendible3D(f, "S", H5T_NATIVE_DOUBLE, 2, 3));
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(appendInt(7 + k, f, "I", H5T_NATIVE_INT));
    ASSERT_TRUE(appendDouble(0.5 + k, f, "D", H5T_NATIVE_DOUBLE));
    ASSERT_TRUE(appendIntColumn({k, 10 + k, 20 + k}, f, "C", H5T_NATIVE_INT));
    ASSERT_TRUE(appendDoubleColumn({1.25 * k, -2.5 * k}, f, "E", H5T_NATIVE_DOUBLE));
  }
  EXPECT_EQ(datasetLength(f, "I"), 3);
  EXPECT_EQ(datasetLength(f, "C"), 3);  // rows
  int i = 0;
  double d = 0.0;
  ASSERT_TRUE(readRecord(f, "I", 2, H5T_NATIVE_INT, i));
  ASSERT_TRUE(readDoubleRecord(f, "D", 1, H5T_NATIVE_DOUBLE, d));
  EXPECT_EQ(i, 9);
  EXPECT_EQ(d, 1.5);
  std::vector<int> column;
  std::vector<double> doubles;
  ASSERT_TRUE(readIntColumn(f, "C", H5T_NATIVE_INT, 1, column));
  EXPECT_EQ(column, (std::vector<int>{1, 11, 21}));
  ASSERT_TRUE(readDoubleColumn(f, "E", H5T_NATIVE_DOUBLE, 2, doubles));
  // Record 2 was appended as 1.25 * 2 and -2.5 * 2. These values are exact in binary, so plain
  // equality holds.
  EXPECT_EQ(doubles, (std::vector<double>{2.5, -5.0}));
  ASSERT_TRUE(readAllDoubles(f, "D", H5T_NATIVE_DOUBLE, doubles));
  EXPECT_EQ(doubles, (std::vector<double>{0.5, 1.5, 2.5}));

  // A 3-D slab: rows x columns at record 1.
  ASSERT_TRUE(setExtent(f, "S", {2, 3, 2}));
  const double slab[6] = {1, 2, 3, 4, 5, 6};
  // The braces are start and count: from row 0, column 0, record 1, take 2 rows, 3 columns and one
  // record. The buffer is row by row, so 1, 2, 3 is the first row.
  ASSERT_TRUE(writeHyperslab(f, "S", H5T_NATIVE_DOUBLE, {0, 0, 1}, {2, 3, 1}, slab));
  double back[6] = {};
  ASSERT_TRUE(readHyperslab(f, "S", H5T_NATIVE_DOUBLE, {0, 0, 1}, {2, 3, 1}, back));
  EXPECT_TRUE(std::equal(slab, slab + 6, back));
}

TEST_F(Hdf5DatasetTest, ColumnAppendGrowsTheRowsOnlyAndAnEmptyColumnAppendsNothing) {
  const hid_t f = file.get();
  ASSERT_TRUE(createExtendible2D(f, "C", H5T_NATIVE_INT, 2, 1));
  ASSERT_TRUE(appendIntColumn({1, 2}, f, "C", H5T_NATIVE_INT));
  // Four values in a dataset of two rows: the row axis has to grow to 4 before this record fits.
  ASSERT_TRUE(appendIntColumn({3, 4, 5, 6}, f, "C", H5T_NATIVE_INT));
  // A shorter column must not shrink the rows again, or the 5 and 6 of the record before it would
  // be lost.
  ASSERT_TRUE(appendIntColumn({7}, f, "C", H5T_NATIVE_INT));
  ASSERT_TRUE(appendIntColumn({}, f, "C", H5T_NATIVE_INT));
  std::vector<hsize_t> dims;
  ASSERT_TRUE(datasetDimensions(f, "C", dims));
  // Four rows from the longest column and three records: the empty append succeeded without adding
  // a fourth.
  EXPECT_EQ(dims, (std::vector<hsize_t>{4, 3}));
  std::vector<int> column;
  ASSERT_TRUE(readIntColumn(f, "C", H5T_NATIVE_INT, 0, column));
  EXPECT_EQ(column, (std::vector<int>{1, 2, 0, 0}));  // fill value below the shorter column
  ASSERT_TRUE(readIntColumn(f, "C", H5T_NATIVE_INT, 2, column));
  EXPECT_EQ(column, (std::vector<int>{7, 0, 0, 0}));
}

TEST_F(Hdf5DatasetTest, ZeroRowsCreateNothingAndMissingDatasetsReadNothing) {
  const hid_t f = file.get();
  // Zero rows count as success although no dataset appears, so callers need no special case for an
  // empty table.
  ASSERT_TRUE(createExtendible2D(f, "WELL_STATES", H5T_NATIVE_INT, 0, 1));
  EXPECT_FALSE(datasetExists(f, "WELL_STATES"));
  EXPECT_EQ(datasetLength(f, "WELL_STATES"), 0);
  // Known values put in the outputs before the failing reads; finding them unchanged shows that a
  // refused read leaves its output alone.
  int value = 42;
  std::vector<double> out{3.0};
  const std::string console = captureConsole([&] {
    EXPECT_FALSE(readRecord(f, "MISSING", 0, H5T_NATIVE_INT, value));
    EXPECT_FALSE(readAllDoubles(f, "MISSING", H5T_NATIVE_DOUBLE, out));
  });
  EXPECT_EQ(value, 42);
  EXPECT_EQ(out, std::vector<double>{3.0});
  EXPECT_NE(console.find("HDF5 open of dataset MISSING failed"), std::string::npos);

  // A record past the end is refused, not read.
  ASSERT_TRUE(createExtendible1D(f, "I", H5T_NATIVE_INT, 1));
  ASSERT_TRUE(appendInt(5, f, "I", H5T_NATIVE_INT));
  // One record exists, so index 1 is the first one past the end. The stored value is 5, so a
  // wrongly served read could not leave 42 in place.
  const std::string past = captureConsole([&] { EXPECT_FALSE(readRecord(f, "I", 1, H5T_NATIVE_INT, value)); });
  EXPECT_EQ(value, 42);
  EXPECT_NE(past.find("Record 1 of dataset I does not exist"), std::string::npos);
  std::vector<int> column{9};
  ASSERT_TRUE(createExtendible2D(f, "C", H5T_NATIVE_INT, 2, 1));
  // The dataset has two rows but no record yet, so even record 0 is refused.
  captureConsole([&] { EXPECT_FALSE(readIntColumn(f, "C", H5T_NATIVE_INT, 0, column)); });
  EXPECT_EQ(column, std::vector<int>{9});
  double slab[2];
  ASSERT_TRUE(createExtendible3D(f, "S", H5T_NATIVE_DOUBLE, 1, 2));
  // The same check for a 3-D dataset: its record axis is still empty, so the slab at record 0 lies
  // outside. The buffer holds nothing defined, so the return value alone is tested.
  captureConsole([&] { EXPECT_FALSE(readHyperslab(f, "S", H5T_NATIVE_DOUBLE, {0, 0, 0}, {1, 2, 1}, slab)); });
}

TEST_F(Hdf5DatasetTest, PutRecordReplacesTheCurrentRecordAndRefusesAnEarlierOne) {
  const hid_t f = file.get();
  ASSERT_TRUE(createExtendible1D(f, "D", H5T_NATIVE_DOUBLE, 1));
  ASSERT_TRUE(createExtendible2D(f, "C", H5T_NATIVE_INT, 2, 1));
  double v = 1.0;
  // The arguments after the data are the number of values and the record index. Index 0 on an
  // empty dataset creates the first record.
  ASSERT_TRUE(putRecord(&v, 1, 0, f, "D", H5T_NATIVE_DOUBLE));
  v = 2.0;
  ASSERT_TRUE(putRecord(&v, 1, 0, f, "D", H5T_NATIVE_DOUBLE));  // same record again: replaced
  v = 3.0;
  // The length is 1, so index 2 extends it to 3 and leaves a gap at record 1, which reads as 0.0.
  ASSERT_TRUE(putRecord(&v, 1, 2, f, "D", H5T_NATIVE_DOUBLE));  // record 1 skipped: fill value
  std::vector<double> all;
  ASSERT_TRUE(readAllDoubles(f, "D", H5T_NATIVE_DOUBLE, all));
  EXPECT_EQ(all, (std::vector<double>{2.0, 0.0, 3.0}));
  // The last record is now 2. Putting record 0 would rewrite history behind it, so the call fails;
  // rewriting is accepted for the last record alone.
  captureConsole([&] { EXPECT_FALSE(putRecord(&v, 1, 0, f, "D", H5T_NATIVE_DOUBLE)); });
  const int column[3] = {4, 5, 6};
  // Grows both axes in one call: three values raise the rows from 2 to 3, and index 1 on an empty
  // dataset gives two records, hence {3, 2}.
  ASSERT_TRUE(putRecord(column, 3, 1, f, "C", H5T_NATIVE_INT));
  std::vector<hsize_t> dims;
  ASSERT_TRUE(datasetDimensions(f, "C", dims));
  EXPECT_EQ(dims, (std::vector<hsize_t>{3, 2}));
}

TEST_F(Hdf5DatasetTest, CopyFirstRecordsCopiesExactlyNAndZeroLeavesTheTargetEmpty) {
  Hid target = createFile(name("b.h5"));
  const hid_t s = file.get();
  const hid_t t = target.get();
  // Source and target get the same datasets up front, because the copies write into datasets that
  // exist already.
  for (hid_t f : {s, t}) {
    ASSERT_TRUE(createExtendible1D(f, "T", H5T_NATIVE_DOUBLE, 1));
    ASSERT_TRUE(createExtendible2D(f, "C", H5T_NATIVE_INT, 2, 1));
    ASSERT_TRUE(createExtendible3D(f, "S", H5T_NATIVE_DOUBLE, 2, 2));
  }
  // Slab writes stay within the present extent, so room for all three records is made before the
  // loop. T and C grow by appending.
  ASSERT_TRUE(setExtent(s, "S", {2, 2, 3}));
  for (int k = 0; k < 3; ++k) {
    ASSERT_TRUE(appendDouble(10.0 + k, s, "T", H5T_NATIVE_DOUBLE));
    ASSERT_TRUE(appendIntColumn({k, -k}, s, "C", H5T_NATIVE_INT));
    const double slab[4] = {k + 0.1, k + 0.2, k + 0.3, k + 0.4};
    // The cast is needed: a non-constant int inside braces would be a narrowing conversion to the
    // unsigned hsize_t and would not compile.
    ASSERT_TRUE(writeHyperslab(s, "S", H5T_NATIVE_DOUBLE, {0, 0, static_cast<hsize_t>(k)}, {2, 2, 1}, slab));
  }
  std::vector<double> doubles;
  std::vector<int> ints;
  // Asking for no records succeeds and leaves the target at length 0, which also lets the next
  // copy fill the same dataset from the start.
  ASSERT_TRUE(copyFirstRecords(s, t, "T", 0, H5T_NATIVE_DOUBLE, 1, doubles));
  EXPECT_EQ(datasetLength(t, "T"), 0);
  // The source holds three records, so asking for two shows that the count limits the copy. The
  // vector passed last is working space from the caller, shared by the copies of one element type.
  ASSERT_TRUE(copyFirstRecords(s, t, "T", 2, H5T_NATIVE_DOUBLE, 1, doubles));
  ASSERT_TRUE(copyFirstRecords(s, t, "C", 2, H5T_NATIVE_INT, 2, ints));
  ASSERT_TRUE(copyFirstSlabs(s, t, "S", 2, H5T_NATIVE_DOUBLE, doubles));
  ASSERT_TRUE(readAllDoubles(t, "T", H5T_NATIVE_DOUBLE, doubles));
  EXPECT_EQ(doubles, (std::vector<double>{10.0, 11.0}));
  ASSERT_TRUE(readIntColumn(t, "C", H5T_NATIVE_INT, 1, ints));
  EXPECT_EQ(ints, (std::vector<int>{1, -1}));
  std::vector<hsize_t> dims;
  ASSERT_TRUE(datasetDimensions(t, "S", dims));
  EXPECT_EQ(dims, (std::vector<hsize_t>{2, 2, 2}));
  double slab[4];
  ASSERT_TRUE(readHyperslab(t, "S", H5T_NATIVE_DOUBLE, {0, 0, 1}, {2, 2, 1}, slab));
  // The last value of record 1 is 1 + 0.4, so the second slab was copied whole and not mixed with
  // record 0 (0.4) or 2 (2.4).
  EXPECT_EQ(slab[3], 1.4);
  // A source with fewer records than asked for is refused.
  captureConsole([&] { EXPECT_FALSE(copyFirstRecords(s, t, "T", 4, H5T_NATIVE_DOUBLE, 1, doubles)); });
}

// Slabs of a compressed dataset: a whole-chunk record that deflate barely
// shrinks (values that vary from row to row) is stored as is, with shuffle
// and deflate skipped in its filter mask; records that repeat or are mostly
// zero, and one too small to sample, are stored shuffled and deflated. Every
// record reads back bit for bit through the library's filters, from the same
// file and after it is closed and opened again.
TEST_F(Hdf5DatasetTest, CompressedSlabsAreStoredRawOnlyWhenDeflateWouldBarelyShrinkThem) {
  enum Values { Varying, Repeating, MostlyZero };
  struct Case {
    const char* name;
    hsize_t rows;
    Values values;
    // Bit i stands for filter i in pipeline order, shuffle being 0 and deflate 1. So 0x3 means
    // both were skipped and 0x0 that both were applied.
    std::uint32_t mask;  // filters skipped in the stored chunk
    double storedShare;  // largest stored bytes per byte of the record
  };
  // A raw chunk is exactly 3001 * 3 * 8 = 72024 bytes, a share of 1.0. The small case is deflated
  // regardless, and random doubles can come out slightly larger than they went in, so it is
  // allowed 1.01.
  const Case cases[] = {{"VARYING", 3001, Varying, 0x3, 1.0},
                        {"REPEATING", 3001, Repeating, 0x0, 0.1},
                        {"MOSTLY_ZERO", 3001, MostlyZero, 0x0, 0.75},
                        {"SMALL_VARYING", 700, Varying, 0x0, 1.01}};
  const hsize_t columns = 3;
  const hsize_t records = 2;
  // A fixed seed, so repeated runs with the same standard library get the same data and the size
  // limits do not flicker.
  std::mt19937_64 random(17);
  std::uniform_real_distribution<double> spread(1e-6, 2e3);
  std::vector<std::vector<double>> written;
  for (const Case& c : cases) {
    ASSERT_TRUE(createExtendible3D(file.get(), c.name, H5T_NATIVE_DOUBLE, c.rows, columns, ChunkStorage::Compressed));
    ASSERT_TRUE(setExtent(file.get(), c.name, {c.rows, columns, records}));
    for (hsize_t k = 0; k < records; ++k) {
      std::vector<double> slab(c.rows * columns);
      for (std::size_t i = 0; i < slab.size(); ++i) {
        // Drawn for each element whatever the pattern, so the data of one case does not shift when
        // another case changes its pattern.
        const double varying = spread(random);
        // Repeating makes runs of seven equal values out of 0, 1 and 2. With k = 0, elements 0 to
        // 6 are 0 and 7 to 13 are 1; with k = 1 they are 1 and 2, so the two records differ and a
        // mix-up would show. MostlyZero keeps one random value in five.
        slab[i] = c.values == Varying      ? varying
                  : c.values == Repeating ? static_cast<double>((i / 7 + k) % 3)
                                          : (i % 5 == 0 ? varying : 0.0);
      }
      ASSERT_TRUE(writeHyperslab(file.get(), c.name, H5T_NATIVE_DOUBLE, {0, 0, k}, {c.rows, columns, 1}, slab.data()));
      // Slabs are kept in writing order, case by case and record by record. The reading loop walks
      // the same order with n, so both loops must stay in step.
      written.push_back(std::move(slab));
    }
  }
  // The first pass reads through the id that wrote the data, the second after closing and
  // reopening read-only, so it depends on what reached the file.
  for (int reopened = 0; reopened < 2; ++reopened) {
    if (reopened == 1) {
      ASSERT_TRUE(file.close());
      file = openFile(name("a.h5"), false);
      ASSERT_TRUE(file.valid());
    }
    std::size_t n = 0;
    for (const Case& c : cases) {
      Hid dataset(H5Dopen2(file.get(), c.name, H5P_DEFAULT));
      ASSERT_TRUE(dataset.valid());
      for (hsize_t k = 0; k < records; ++k, ++n) {
        SCOPED_TRACE(std::string(c.name) + " record " + std::to_string(k));
        std::vector<unsigned char> chunk;
        // Preset to a value no case expects, so a mask that was never filled in fails the
        // comparison.
        std::uint32_t mask = 0xff;
        // A fatal failure inside the helper returns from the helper alone; this wrapper ends the
        // test as well, before an invalid chunk is looked at.
        ASSERT_NO_FATAL_FAILURE(readStoredChunk(dataset.get(), k, chunk, mask));
        const auto stored = static_cast<hsize_t>(chunk.size());
        EXPECT_EQ(mask, c.mask);
        const hsize_t bytes = c.rows * columns * sizeof(double);
        EXPECT_LE(static_cast<double>(stored), c.storedShare * static_cast<double>(bytes));
        if (c.mask == 0x3) {
          ASSERT_EQ(stored, bytes);
          // With both filters skipped and a native element type, the stored bytes must equal the
          // memory that was written, without any decoding.
          EXPECT_EQ(0, std::memcmp(chunk.data(), written[n].data(), bytes));
        }
        // None of the patterns contains -1.0, so an element the read did not fill stands out.
        std::vector<double> back(c.rows * columns, -1.0);
        ASSERT_TRUE(readHyperslab(file.get(), c.name, H5T_NATIVE_DOUBLE, {0, 0, k}, {c.rows, columns, 1}, back.data()));
        EXPECT_EQ(0, std::memcmp(back.data(), written[n].data(), bytes));
      }
    }
  }
}

// With a memo, a record judged not worth deflating lets the next seven be
// stored raw unjudged, even when they would deflate well; the ninth record is
// judged again and compressed. Without a memo the same record compresses at
// once. Every record reads back bit for bit whatever its storage.
TEST_F(Hdf5DatasetTest, AMemoStoresRecordsRawAfterAnUndeflatableOneUntilItJudgesAgain) {
  const hsize_t rows = 2999, columns = 4;
  // The first record, the run of trusted ones and two more. With seven trusted, that is ten
  // records: 0 is judged and raw, 1 to 7 raw unjudged, 8 and 9 judged and compressed.
  const hsize_t records = ChunkDeflateMemo::kTrustedRawChunks + 3;
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> spread(-3e2, 7e5);
  std::vector<std::vector<double>> written;
  for (hsize_t k = 0; k < records; ++k) {
    std::vector<double> slab(rows * columns);
    for (std::size_t i = 0; i < slab.size(); ++i) {
      // Record 0 alone is random and deflates badly. The others are runs of five equal values out
      // of 0, 0.25, 0.5 and 0.75, so any raw storage among them must come from the memo and not
      // from their data.
      slab[i] = k == 0 ? spread(random) : static_cast<double>((i / 5 + k) % 4) * 0.25;
    }
    written.push_back(std::move(slab));
  }
  for (const char* name : {"MEMO", "NO_MEMO"}) {
    ASSERT_TRUE(createExtendible3D(file.get(), name, H5T_NATIVE_DOUBLE, rows, columns, ChunkStorage::Compressed));
    ASSERT_TRUE(setExtent(file.get(), name, {rows, columns, records}));
  }
  // Carries the judgement from one call to the next, so the same object goes to all writes of MEMO
  // and to no other dataset.
  ChunkDeflateMemo memo;
  for (hsize_t k = 0; k < records; ++k) {
    ASSERT_TRUE(writeHyperslab(file.get(), "MEMO", H5T_NATIVE_DOUBLE, {0, 0, k}, {rows, columns, 1},
                               written[k].data(), &memo));
    // The control: the same data without the memo, so the difference in storage can be put down to
    // the memo alone.
    ASSERT_TRUE(writeHyperslab(file.get(), "NO_MEMO", H5T_NATIVE_DOUBLE, {0, 0, k}, {rows, columns, 1},
                               written[k].data()));
  }
  // Records 1 to 7 used up the allowance that record 0 granted. Records 8 and 9 deflate well, so
  // neither granted a new one.
  EXPECT_EQ(memo.rawChunksLeft, 0);
  const hsize_t bytes = rows * columns * sizeof(double);
  for (const char* name : {"MEMO", "NO_MEMO"}) {
    Hid dataset(H5Dopen2(file.get(), name, H5P_DEFAULT));
    ASSERT_TRUE(dataset.valid());
    for (hsize_t k = 0; k < records; ++k) {
      SCOPED_TRACE(std::string(name) + " record " + std::to_string(k));
      // In NO_MEMO record 0 alone is raw; in MEMO the trusted records up to and including index 7
      // join it.
      const bool raw = k == 0 || (std::string(name) == "MEMO" && k <= ChunkDeflateMemo::kTrustedRawChunks);
      std::vector<unsigned char> chunk;
      std::uint32_t mask = 0xff;
      ASSERT_NO_FATAL_FAILURE(readStoredChunk(dataset.get(), k, chunk, mask));
      const auto stored = static_cast<hsize_t>(chunk.size());
      EXPECT_EQ(mask, raw ? 0x3u : 0x0u);
      if (raw) EXPECT_EQ(stored, bytes);
      else EXPECT_LT(static_cast<double>(stored), 0.1 * static_cast<double>(bytes));
      std::vector<double> back(rows * columns, -1.0);
      ASSERT_TRUE(readHyperslab(file.get(), name, H5T_NATIVE_DOUBLE, {0, 0, k}, {rows, columns, 1}, back.data()));
      // Compared as bytes for both datasets, so the way a record was stored must not show in what
      // a reader gets.
      EXPECT_EQ(0, std::memcmp(back.data(), written[k].data(), bytes));
    }
  }
}

TEST_F(Hdf5DatasetTest, AFailedWriteIsReported) {
  // A read-only file refuses the append: the failure is logged and returned.
  ASSERT_TRUE(createExtendible1D(file.get(), "D", H5T_NATIVE_DOUBLE, 1));
  // The writable id is closed first, so the id opened next is really read-only and the append has
  // to fail.
  ASSERT_TRUE(file.close());
  Hid readOnly = openFile(name("a.h5"), false);
  ASSERT_TRUE(readOnly.valid());
  // Declared outside the block, because the captured text is checked after quiet has gone out of
  // scope.
  std::string console;
  {
    ErrorPrintingOff quiet;
    console = captureConsole([&] { EXPECT_FALSE(appendDouble(1.0, readOnly.get(), "D", H5T_NATIVE_DOUBLE)); });
  }
  EXPECT_NE(console.find("HDF5 append to dataset D failed"), std::string::npos);
}

}  // namespace
}  // namespace kova::test
