// The compound element types of the result file, byte for byte, and round
// trips of well-state records through the file (the library's
// variable-length memory is released; the leak checker of the sanitizer
// build would report it otherwise).
#include <gtest/gtest.h>

#include <cstring>

#include "common/Logger.hpp"
#include "common/TestHelpers.hpp"
#include "output/Hdf5Dataset.hpp"
#include "output/Hdf5RecordTypes.hpp"

namespace kova::test {
namespace {

// One expected member of a compound type. Each such member is a variable-length list, so baseClass
// is the class of the list's elements, not of the member itself.
struct Member {
  const char* name;
  std::size_t offset;
  H5T_class_t baseClass;  // element class of the variable-length member
};

// Walks the members by index, so their order counts as well as their names. The ASSERT on the
// member count comes before the loop because members[m] is indexed with the same m. A failing
// ASSERT leaves only this helper; the calling test goes on.
void expectCompound(hid_t type, std::size_t size, const std::vector<Member>& members) {
  EXPECT_EQ(H5Tget_class(type), H5T_COMPOUND);
  EXPECT_EQ(H5Tget_size(type), size);
  ASSERT_EQ(H5Tget_nmembers(type), static_cast<int>(members.size()));
  for (unsigned m = 0; m < members.size(); ++m) {
    // The library allocates the name, so it goes back through H5free_memory; plain free could
    // belong to another allocator.
    char* name = H5Tget_member_name(type, m);
    EXPECT_STREQ(name, members[m].name);
    H5free_memory(name);
    EXPECT_EQ(H5Tget_member_offset(type, m), members[m].offset) << members[m].name;
    // H5Tget_member_type and H5Tget_super each hand out a new id that the caller has to close,
    // hence the Hid around both.
    Hid memberType(H5Tget_member_type(type, m));
    ASSERT_EQ(H5Tget_class(memberType.get()), H5T_VLEN) << members[m].name;
    Hid base(H5Tget_super(memberType.get()));
    EXPECT_EQ(H5Tget_class(base.get()), members[m].baseClass) << members[m].name;
  }
}

TEST(Hdf5RecordTypesTest, FileTypesHaveTheFixedSizesOffsetsAndMembers) {
  const hid_t point = pointType();
  // Three members of 8 bytes at 0, 8 and 16 fill the 24 bytes without padding.
  EXPECT_EQ(H5Tget_size(point), 24u);
  ASSERT_EQ(H5Tget_nmembers(point), 3);
  for (unsigned m = 0; m < 3; ++m) {
    char* name = H5Tget_member_name(point, m);
    // 'x' + m gives "x", "y" and "z" for m = 0, 1 and 2.
    EXPECT_EQ(std::string(name), std::string(1, static_cast<char>('x' + m)));
    H5free_memory(name);
    EXPECT_EQ(H5Tget_member_offset(point, m), 8u * m);
  }
  // A variable-length member takes 16 bytes: Indices covers 96 to 112 and Point 112 to 128, which
  // is the full size. No member covers the bytes before 96.
  expectCompound(streamlineType(), 128, {{"Indices", 96, H5T_INTEGER}, {"Point", 112, H5T_COMPOUND}});
  // Eight members at a step of 16 bytes from 288 end at 288 + 8 * 16 = 416, the size of the
  // record.
  expectCompound(wellStateType(), 416,
                 {{"vPressures", 288, H5T_FLOAT},
                  {"vTemperatures", 304, H5T_FLOAT},
                  {"vZ", 320, H5T_FLOAT},
                  {"vPhaseRates", 336, H5T_FLOAT},
                  {"vPhaseRatesAtSC", 352, H5T_FLOAT},
                  {"vAverageDensity", 368, H5T_FLOAT},
                  {"vIntData", 384, H5T_INTEGER},
                  {"vDoubleData", 400, H5T_FLOAT}});
  // Built once: the same id every call.
  EXPECT_EQ(wellStateType(), wellStateType());
  EXPECT_EQ(streamlineMemoryType(), streamlineMemoryType());
}

// The views carry addresses into the record's own vectors, so they hold only while those vectors
// keep their buffers. The order of views follows the members of the file type: 0 is vPressures, 6
// is vIntData.
TEST(Hdf5RecordTypesTest, ViewsPointIntoTheArraysAndAStreamlineKeepsItsThirdListEmpty) {
  WellStateFileRecord record;
  record.state.vPressures = {1.0, 2.0};
  record.state.vIntData = {7};
  record.setViews();
  EXPECT_EQ(record.views[0].len, 2u);
  EXPECT_EQ(record.views[0].p, record.state.vPressures.data());
  EXPECT_EQ(record.views[6].p, record.state.vIntData.data());
  // vTemperatures was left empty. Its pointer is checked for null on its own, since data() of an
  // empty vector need not be null.
  EXPECT_EQ(record.views[1].len, 0u);
  EXPECT_EQ(record.views[1].p, nullptr);

  TracedStreamline line{{3, 4, 5}, {{0.5, 1.5, 2.5}, {3.5, 4.5, 5.5}}};
  const StreamlineFileRecord s = StreamlineFileRecord::fromTrace(line);
  EXPECT_EQ(s.cells, line.cells);
  EXPECT_TRUE(s.unused.empty());
  EXPECT_EQ(s.cellView.len, 3u);
  // fromTrace returns by value, yet the view has to match the buffer of the record that arrives
  // here. A copied vector would have a new buffer and leave the view pointing at the old one.
  EXPECT_EQ(s.pointView.p, s.points.data());
}

class Hdf5RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    file = createFile((scratch.path() / "r.h5").string());
    ASSERT_TRUE(file.valid());
  }
  // Declared before file, so it is destroyed after it: the handle goes before the folder its file
  // lies in.
  ScratchFolder scratch;
  Hid file;
};

// Gives the members different lengths and, apart from vZ, values derived from base, so that two
// swapped members show up in a comparison. With base 10, vPressures is {10, 11} and vDoubleData is
// {21, 22}.
WellState distinctState(double base) {
  WellState s;
  s.vPressures = {base, base + 1};
  s.vTemperatures = {base + 2};
  s.vZ = {0.1, 0.2, 0.7};
  s.vPhaseRates = {base + 3, base + 4, base + 5};
  s.vPhaseRatesAtSC = {base + 6, base + 7, base + 8, base + 9};
  s.vAverageDensity = {base + 10};
  s.vIntData = {static_cast<int32_t>(base), -1, 4};
  s.vDoubleData = {base + 11, base + 12};
  return s;
}

// Compares the eight members that the file type holds; controls is left out because a record read
// back cannot have it.
void expectSameStored(const WellState& a, const WellState& b) {
  EXPECT_EQ(a.vPressures, b.vPressures);
  EXPECT_EQ(a.vTemperatures, b.vTemperatures);
  EXPECT_EQ(a.vZ, b.vZ);
  EXPECT_EQ(a.vPhaseRates, b.vPhaseRates);
  EXPECT_EQ(a.vPhaseRatesAtSC, b.vPhaseRatesAtSC);
  EXPECT_EQ(a.vAverageDensity, b.vAverageDensity);
  EXPECT_EQ(a.vIntData, b.vIntData);
  EXPECT_EQ(a.vDoubleData, b.vDoubleData);
}

TEST_F(Hdf5RecordFileTest, WellStatesRoundTripAsColumnsAndRecordsAndEmptyArraysStayEmpty) {
  const hid_t f = file.get();
  ASSERT_TRUE(createExtendible2D(f, "WELL_STATES", wellStateType(), 3, 1));
  ASSERT_TRUE(createExtendible1D(f, "GEO_STATES", wellStateType(), 1));
  // The middle record is default-constructed, so zero-length lists are stored between two filled
  // records.
  std::vector<WellStateFileRecord> records{WellStateFileRecord(distinctState(10.0)), WellStateFileRecord(),
                                           WellStateFileRecord(distinctState(50.0))};
  records[0].state.controls.resize(2);  // the ninth member is not stored
  // The same records are appended twice; reading column 1 below then shows that the second call
  // added a column and did not overwrite the first.
  for (int k = 0; k < 2; ++k) ASSERT_TRUE(appendWellStateColumn(records, f, "WELL_STATES"));
  WellStateFileRecord geo(distinctState(90.0));
  ASSERT_TRUE(appendWellStateRecord(geo, f, "GEO_STATES"));
  // The file is closed before the same path is opened again, so the reads below go through a new
  // handle.
  ASSERT_TRUE(file.close());

  Hid reopened = openFile((scratch.path() / "r.h5").string(), false);
  std::vector<WellStateFileRecord> back;
  ASSERT_TRUE(readWellStateColumn(reopened.get(), "WELL_STATES", 1, back));
  ASSERT_EQ(back.size(), 3u);
  expectSameStored(back[0].state, records[0].state);
  expectSameStored(back[1].state, WellState{});
  expectSameStored(back[2].state, records[2].state);
  EXPECT_TRUE(back[0].state.controls.empty());
  // After a read the lists live in state and the views are null. A view left set would point at
  // library memory that has been released.
  for (const hvl_t& view : back[0].views) EXPECT_EQ(view.p, nullptr);
  WellStateFileRecord geoBack;
  ASSERT_TRUE(readWellStateRecord(reopened.get(), "GEO_STATES", 0, geoBack));
  expectSameStored(geoBack.state, geo.state);
  // GEO_STATES holds one record, so index 1 is just past the end; the read has to fail, not return
  // an old or empty state.
  captureConsole([&] { EXPECT_FALSE(readWellStateRecord(reopened.get(), "GEO_STATES", 1, geoBack)); });
}

TEST_F(Hdf5RecordFileTest, FirstWellStateRecordsCopyToAnotherFile) {
  const hid_t f = file.get();
  Hid target = createFile((scratch.path() / "t.h5").string());
  // The copy goes into a dataset that already exists, so both files get WELL_STATES with the same
  // type first.
  for (hid_t at : {f, target.get()}) ASSERT_TRUE(createExtendible2D(at, "WELL_STATES", wellStateType(), 2, 1));
  for (int k = 0; k < 3; ++k) {
    std::vector<WellStateFileRecord> records{WellStateFileRecord(distinctState(10.0 * k)), WellStateFileRecord()};
    ASSERT_TRUE(appendWellStateColumn(records, f, "WELL_STATES"));
  }
  // A count of 0 is a valid request: it succeeds and leaves the target at length 0, as for a
  // restart from the first record.
  ASSERT_TRUE(copyFirstWellStateRecords(f, target.get(), "WELL_STATES", 0, 2));
  EXPECT_EQ(datasetLength(target.get(), "WELL_STATES"), 0);
  ASSERT_TRUE(copyFirstWellStateRecords(f, target.get(), "WELL_STATES", 2, 2));
  std::vector<hsize_t> dims;
  ASSERT_TRUE(datasetDimensions(target.get(), "WELL_STATES", dims));
  // Two wells by two records: the third column of the source stays behind. Column 1 was written
  // with k = 1, hence base 10 below.
  EXPECT_EQ(dims, (std::vector<hsize_t>{2, 2}));
  std::vector<WellStateFileRecord> back;
  ASSERT_TRUE(readWellStateColumn(target.get(), "WELL_STATES", 1, back));
  expectSameStored(back[0].state, distinctState(10.0));
}

TEST_F(Hdf5RecordFileTest, StreamlineColumnsAreWrittenWithTheFileType) {
  const hid_t f = file.get();
  ASSERT_TRUE(createExtendible2D(f, "STREAMLINES", streamlineType(), 4, 1));
  std::vector<StreamlineFileRecord> records{StreamlineFileRecord::fromTrace({{1, 2}, {{0, 0, 0}, {1, 0, 0}}}),
                                            StreamlineFileRecord::fromTrace({{}, {}})};
  ASSERT_TRUE(putStreamlineColumn(records, 0, f, "STREAMLINES"));
  std::vector<hsize_t> dims;
  ASSERT_TRUE(datasetDimensions(f, "STREAMLINES", dims));
  EXPECT_EQ(dims, (std::vector<hsize_t>{2, 1}));  // rows grow to the longest column
  // Read back through the memory type: the cells and points of record 0.
  struct Views {
    // The two members lie back to back in the order of the memory type, so an array of this struct
    // can serve as the read buffer.
    hvl_t cells;
    hvl_t points;
  } back[2];
  ASSERT_TRUE(readHyperslab(f, "STREAMLINES", streamlineMemoryType(), {0, 0}, {2, 1}, back));
  ASSERT_EQ(back[0].cells.len, 2u);
  EXPECT_EQ(static_cast<int*>(back[0].cells.p)[1], 2);
  ASSERT_EQ(back[0].points.len, 2u);
  EXPECT_EQ(static_cast<Point*>(back[0].points.p)[1].x, 1.0);
  EXPECT_EQ(back[1].cells.len, 0u);
  hsize_t two = 2;
  // The reclaim walks the buffer, not the dataset, so the space describes two elements in memory
  // although the dataset has two dimensions.
  Hid space(H5Screate_simple(1, &two, nullptr));
  EXPECT_GE(H5Dvlen_reclaim(streamlineMemoryType(), space.get(), H5P_DEFAULT, back), 0);
}

// A restart copies the streamline records before its record: the first n
// columns, every streamline with its cells and points.
TEST_F(Hdf5RecordFileTest, FirstStreamlineRecordsCopyToAnotherFile) {
  const hid_t f = file.get();
  Hid target = createFile((scratch.path() / "t.h5").string());
  for (hid_t at : {f, target.get()}) ASSERT_TRUE(createExtendible2D(at, "STREAMLINES", streamlineType(), 3, 1));
  for (int k = 0; k < 3; ++k) {
    // Values depend on k so that a column can be told apart. For k = 1 the first record has cells
    // {1, 5, 7}, a first x of 0.5 and a last z of 9.5; the second has cell 10.
    std::vector<StreamlineFileRecord> records{
        StreamlineFileRecord::fromTrace({{k, k + 4, 7}, {{0.5 * k, 1, 2}, {3, 4.25, 5}, {6, 7, 8.5 + k}}}),
        StreamlineFileRecord::fromTrace({{9 + k}, {{-1, -2, -3.5}}})};
    ASSERT_TRUE(putStreamlineColumn(records, static_cast<hsize_t>(k), f, "STREAMLINES"));
  }
  ASSERT_TRUE(copyFirstStreamlineRecords(f, target.get(), "STREAMLINES", 2));
  std::vector<hsize_t> dims;
  ASSERT_TRUE(datasetDimensions(target.get(), "STREAMLINES", dims));
  EXPECT_EQ(dims, (std::vector<hsize_t>{2, 2}));
  struct Views {
    hvl_t cells;
    hvl_t points;
  } back[2];
  // Offset {0, 1} with count {2, 1} selects both streamlines of column 1, the last one copied.
  ASSERT_TRUE(readHyperslab(target.get(), "STREAMLINES", streamlineMemoryType(), {0, 1}, {2, 1}, back));
  ASSERT_EQ(back[0].cells.len, 3u);
  EXPECT_EQ(static_cast<int*>(back[0].cells.p)[1], 5);
  ASSERT_EQ(back[0].points.len, 3u);
  EXPECT_EQ(static_cast<Point*>(back[0].points.p)[0].x, 0.5);
  EXPECT_EQ(static_cast<Point*>(back[0].points.p)[2].z, 9.5);
  ASSERT_EQ(back[1].cells.len, 1u);
  EXPECT_EQ(static_cast<int*>(back[1].cells.p)[0], 10);
  EXPECT_EQ(static_cast<Point*>(back[1].points.p)[0].z, -3.5);
  hsize_t two = 2;
  Hid space(H5Screate_simple(1, &two, nullptr));
  EXPECT_GE(H5Dvlen_reclaim(streamlineMemoryType(), space.get(), H5P_DEFAULT, back), 0);
  // Asking for more records than the source holds fails.
  captureConsole([&] { EXPECT_FALSE(copyFirstStreamlineRecords(f, target.get(), "STREAMLINES", 4)); });
}

}  // namespace
}  // namespace kova::test
