// The result file held open between writes: what a reader of the file on
// disk sees while the writer still holds it, reads of a held file, files
// created afresh, the groups and datasets kept with the file, and the end of
// a run closing it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "output/Hdf5Dataset.hpp"
#include "output/Hdf5FileCache.hpp"
#include "output/OutputFixture.hpp"
#include "output/SimulatorOutput.hpp"

namespace kova::test {
namespace {

namespace fs = std::filesystem;

class Hdf5FileCacheTest : public OutputFixture {
 protected:
  // A file with one empty extendible dataset "D" of doubles, closed again.
  std::string makeFile(const char* leaf) {
    const std::string name = scratch.file(leaf);
    Hid file = createFile(name);
    EXPECT_TRUE(file.valid());
    EXPECT_TRUE(createExtendible1D(file.get(), "D", H5T_NATIVE_DOUBLE, 1));
    EXPECT_TRUE(file.close());
    return name;
  }
  // One write operation as the writers do it: open, append, release.
  void appendOne(const std::string& name, double value) {
    Hid file = openFile(name, true);
    ASSERT_TRUE(file.valid());
    ASSERT_TRUE(appendDouble(value, file.get(), "D", H5T_NATIVE_DOUBLE));
    ASSERT_TRUE(file.close());
  }
  // The records of "D" in a copy of the file taken now, with the original
  // still held open by this process.
  std::vector<double> recordsOfCopy(const std::string& name, const char* copyLeaf) {
    const std::string copy = scratch.file(copyLeaf);
    fs::copy_file(name, copy, fs::copy_options::overwrite_existing);
    std::vector<double> values;
    Hid file = openFile(copy, false);
    EXPECT_TRUE(file.valid());
    EXPECT_TRUE(readAllDoubles(file.get(), "D", H5T_NATIVE_DOUBLE, values));
    return values;
  }

  Hdf5FileCache& cache = Hdf5FileCache::instance();
};

TEST_F(Hdf5FileCacheTest, TheFileOnDiskHoldsEveryFinishedWriteWhileItIsHeldOpen) {
  const std::string name = makeFile("a.h5");
  for (int k = 0; k < 3; ++k) appendOne(name, 0.5 + k);
  ASSERT_TRUE(cache.holds(name));
  EXPECT_EQ(recordsOfCopy(name, "copy3.h5"), (std::vector<double>{0.5, 1.5, 2.5}));
  // A later write reaches the disk as well; the copy is never held.
  appendOne(name, 7.25);
  EXPECT_EQ(recordsOfCopy(name, "copy4.h5"), (std::vector<double>{0.5, 1.5, 2.5, 7.25}));
  EXPECT_FALSE(cache.holds(scratch.file("copy4.h5")));
  EXPECT_EQ(cache.heldCount(), 1u);
}

TEST_F(Hdf5FileCacheTest, AnyOpenOfAHeldFileUnderAnyOfItsNamesReusesTheWritableId) {
  const std::string name = makeFile("a.h5");
  appendOne(name, 1.0);
  Hid writer = openFile(name, true);
  const std::string other = (scratch.path() / "." / "sub" / ".." / "a.h5").string();
  fs::create_directory(scratch.path() / "sub");
  Hid reader = openFile(other, false);
  ASSERT_TRUE(reader.valid());
  EXPECT_EQ(reader.get(), writer.get());
  unsigned intent = 0;
  ASSERT_GE(H5Fget_intent(reader.get(), &intent), 0);
  EXPECT_NE(intent & H5F_ACC_RDWR, 0u);
  // A reader's data is the writer's, unflushed records included.
  ASSERT_TRUE(appendDouble(2.0, writer.get(), "D", H5T_NATIVE_DOUBLE));
  std::vector<double> values;
  ASSERT_TRUE(readAllDoubles(reader.get(), "D", H5T_NATIVE_DOUBLE, values));
  EXPECT_EQ(values, (std::vector<double>{1.0, 2.0}));
  ASSERT_TRUE(reader.close());
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(cache.heldCount(), 1u);
  ASSERT_TRUE(cache.closeAll());
  EXPECT_FALSE(cache.holds(name));
  // Closed, the file reads back with both records.
  Hid again = openFile(name, false);
  ASSERT_TRUE(readAllDoubles(again.get(), "D", H5T_NATIVE_DOUBLE, values));
  EXPECT_EQ(values, (std::vector<double>{1.0, 2.0}));
  EXPECT_FALSE(cache.holds(name));  // read-only opens of a file not held are not kept
}

TEST_F(Hdf5FileCacheTest, DatasetsAndGroupsAreKeptWithTheHeldFileAndClosedWithIt) {
  const std::string name = scratch.file("g.h5");
  {
    Hid file = createFile(name);
    Hid group = createGroup(file.get(), "G");
    ASSERT_TRUE(createExtendible1D(group.get(), "D", H5T_NATIVE_INT, 1));
  }
  hid_t datasetId = -1;
  for (int k = 0; k < 2; ++k) {
    Hid file = openFile(name, true);
    Hid group = openGroup(file.get(), "G");
    ASSERT_TRUE(appendInt(10 + k, group.get(), "D", H5T_NATIVE_INT));
    std::vector<hsize_t> dims;
    ASSERT_TRUE(datasetDimensions(group.get(), "D", dims));
    EXPECT_EQ(dims, (std::vector<hsize_t>{static_cast<hsize_t>(k + 1)}));
    bool kept = false;
    Hid dataset = cache.openObject(group.get(), "D", false, kept);
    EXPECT_TRUE(kept);
    if (k == 0) datasetId = dataset.get();
    EXPECT_EQ(dataset.get(), datasetId) << k;  // the same dataset id at every write
  }
  EXPECT_GT(H5Iis_valid(datasetId), 0);
  ASSERT_TRUE(cache.close(name));
  EXPECT_LE(H5Iis_valid(datasetId), 0);
  int value = 0;
  Hid file = openFile(name, false);
  ASSERT_TRUE(readRecord(file.get(), "G/D", 1, H5T_NATIVE_INT, value));
  EXPECT_EQ(value, 11);
}

TEST_F(Hdf5FileCacheTest, CreatingAHeldFileAfreshClosesTheHeldIdFirst) {
  const std::string name = makeFile("a.h5");
  appendOne(name, 3.0);
  ASSERT_TRUE(cache.holds(name));
  Hid created = createFile((scratch.path() / "." / "a.h5").string());
  ASSERT_TRUE(created.valid());
  EXPECT_FALSE(cache.holds(name));
  EXPECT_FALSE(datasetExists(created.get(), "D"));  // truncated
  ASSERT_TRUE(created.close());
}

TEST_F(Hdf5FileCacheTest, TheFileUnusedLongestIsClosedWhenTheCacheIsFull) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i <= Hdf5FileCache::kMaxHeldFiles; ++i) {
    names.push_back(makeFile(("f" + std::to_string(i) + ".h5").c_str()));
  }
  for (std::size_t i = 0; i < Hdf5FileCache::kMaxHeldFiles; ++i) appendOne(names[i], 1.0 * i);
  appendOne(names[0], 9.0);  // file 1 is now the one unused longest
  Hid inUse = openFile(names[2], false);
  appendOne(names.back(), 4.0);
  EXPECT_EQ(cache.heldCount(), Hdf5FileCache::kMaxHeldFiles);
  EXPECT_FALSE(cache.holds(names[1]));
  for (std::size_t i : {0u, 2u, 3u}) EXPECT_TRUE(cache.holds(names[i])) << i;
  EXPECT_TRUE(cache.holds(names.back()));
  std::vector<double> values;
  Hid f1 = openFile(names[1], false);
  ASSERT_TRUE(readAllDoubles(f1.get(), "D", H5T_NATIVE_DOUBLE, values));
  EXPECT_EQ(values, (std::vector<double>{1.0}));
}

TEST_F(Hdf5FileCacheTest, TheRunLevelWriterClosesItsResultFileAtTheEndOfTheRun) {
  data().solverControl.output.outputFormat = OutputFormat::Hdf5;
  OutputSettings::instance().setFormat(1);
  ReportPosition cursor;
  const std::string file = prefix + ".vars.h5";
  {
    SimulatorOutput output(context(), cursor);
    output.setBlocks({});
    ASSERT_EQ(output.open(prefix), 0);
    ASSERT_EQ(output.createFiles(), 0);
    for (int k = 0; k < 3; ++k) {
      SimulationClock::instance().time = 2.5 * k + 1.0;
      ASSERT_EQ(output.writeOutput(k), 0);
    }
    ASSERT_TRUE(cache.holds(file));
    // Every finished output is on disk while the run goes on.
    const std::string copy = scratch.file("copy.vars.h5");
    fs::copy_file(file, copy);
    std::vector<double> times;
    {
      Hid f = openFile(copy, false);
      ASSERT_TRUE(readAllDoubles(f.get(), "RESTART/TIMES", H5T_NATIVE_DOUBLE, times));
    }
    EXPECT_EQ(times, (std::vector<double>{1.0, 3.5, 6.0}));
    EXPECT_EQ(output.closeFiles(), 0);
    EXPECT_FALSE(cache.holds(file));
    SimulationClock::instance().time = 8.5;
    ASSERT_EQ(output.writeOutput(3), 0);  // a later write opens the file again
    EXPECT_TRUE(cache.holds(file));
  }
  EXPECT_FALSE(cache.holds(file));  // and the writer's end closes it
  std::vector<double> times;
  Hid f = openFile(file, false);
  ASSERT_TRUE(readAllDoubles(f.get(), "RESTART/TIMES", H5T_NATIVE_DOUBLE, times));
  EXPECT_EQ(times, (std::vector<double>{1.0, 3.5, 6.0, 8.5}));
}

// A result file is held for a whole run while its chunk indices grow with
// every record: the library's metadata cache of a file written through (one
// created afresh, one opened for writing and held) is bounded, not left to
// grow to the library's default of 32 MiB per file, and so is the chunk
// cache of each of its datasets (1 MiB each by default, filled with records
// written once).
TEST_F(Hdf5FileCacheTest, TheMetadataCacheOfAFileWrittenThroughStaysWithinItsBound) {
  const std::size_t bound = Hdf5FileCache::kMetadataCacheBytes;
  ASSERT_LT(bound, 32u << 20);
  ASSERT_LT(Hdf5FileCache::kChunkCacheBytes, 1u << 20);
  const auto expectBounded = [&](hid_t file, const char* which) {
    H5AC_cache_config_t config{};
    config.version = H5AC__CURR_CACHE_CONFIG_VERSION;
    ASSERT_GE(H5Fget_mdc_config(file, &config), 0) << which;
    EXPECT_LE(config.max_size, bound) << which;
    EXPECT_LE(config.initial_size, bound) << which;
    std::size_t maxSize = 0, minClean = 0, currentSize = 0;
    int entries = 0;
    ASSERT_GE(H5Fget_mdc_size(file, &maxSize, &minClean, &currentSize, &entries), 0) << which;
    EXPECT_LE(maxSize, bound) << which;
    EXPECT_LE(currentSize, bound) << which;
    // The chunk cache each of its datasets gets.
    Hid access(H5Fget_access_plist(file));
    ASSERT_TRUE(access.valid()) << which;
    int unused = 0;
    std::size_t slots = 0, chunkBytes = 0;
    double w0 = 0.0;
    ASSERT_GE(H5Pget_cache(access.get(), &unused, &slots, &chunkBytes, &w0), 0) << which;
    EXPECT_LE(chunkBytes, Hdf5FileCache::kChunkCacheBytes) << which;
  };
  const std::string name = scratch.file("m.h5");
  {
    Hid created = createFile(name);
    ASSERT_TRUE(created.valid());
    ASSERT_TRUE(createExtendible1D(created.get(), "D", H5T_NATIVE_DOUBLE, 1));
    expectBounded(created.get(), "created");
  }
  Hid held = openFile(name, true);
  ASSERT_TRUE(held.valid());
  ASSERT_TRUE(cache.holds(name));
  // One chunk per record: the chunk index grows with every append.
  for (int k = 0; k < 2000; ++k) ASSERT_TRUE(appendDouble(0.25 * k, held.get(), "D", H5T_NATIVE_DOUBLE)) << k;
  expectBounded(held.get(), "held");
  double last = 0.0;
  ASSERT_TRUE(readDoubleRecord(held.get(), "D", 1999, H5T_NATIVE_DOUBLE, last));
  EXPECT_EQ(last, 0.25 * 1999);
}

using Hdf5FileCacheDeathTest = Hdf5FileCacheTest;

TEST_F(Hdf5FileCacheDeathTest, AFlushThatCannotReachTheDiskFailsItsWrite) {
  const std::string name = makeFile("a.h5");
  appendOne(name, 1.0);
  const auto size = static_cast<rlim_t>(fs::file_size(name));
  // The child may not grow the file: the records stay in the library's
  // caches until the flush at the end of the write, which must fail it.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = size;
        limit.rlim_max = size;
        setrlimit(RLIMIT_FSIZE, &limit);
        Hid file = openFile(name, true);
        bool ok = file && appendDouble(2.0, file.get(), "D", H5T_NATIVE_DOUBLE);
        if (!ok) std::_Exit(4);  // not yet: the record goes to the caches
        std::_Exit(file.close() ? 0 : 3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace kova::test
