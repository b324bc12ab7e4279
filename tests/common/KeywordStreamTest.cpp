#include "common/KeywordStream.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestHelpers.hpp"
#include "common/MemoryLimit.hpp"
#include "support/DeathTest.hpp"

namespace kova {
namespace {

using Strings = std::vector<std::string>;

// A keyword stream over in-memory text, named like a deck file.
class RecordFixture : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
  KeywordStream& over(const std::string& text) {
    m_text.str(text);
    m_text.clear();
    m_stream.set(&m_text, "case.dat");
    m_stream.setKeyword("PORO");
    return m_stream;
  }
  std::string rest() {
    std::string r;
    std::getline(m_text, r, '\0');
    return r;
  }

  std::istringstream m_text;
  KeywordStream m_stream;
};

struct RepeatCase {
  const char* text;
  Strings items;
};

class ExpandRepeatsTest : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(ExpandRepeatsTest, ExpandsItems) { EXPECT_EQ(expandRepeats(GetParam().text), GetParam().items); }

INSTANTIATE_TEST_SUITE_P(
    Items, ExpandRepeatsTest,
    ::testing::Values(RepeatCase{"1 2,3\t4", {"1", "2", "3", "4"}}, RepeatCase{"1, 2,,,3", {"1", "2", "3"}},
                      RepeatCase{"3*0.25 2*", {"0.25", "0.25", "0.25", "*", "*"}}, RepeatCase{"0*7", {"0*7"}},
                      RepeatCase{"-2*7 5", {"5"}}, RepeatCase{"2*3*4", {"2*3*4"}}, RepeatCase{"*5", {"5"}},
                      RepeatCase{"*", {"*"}}, RepeatCase{"", {}}, RepeatCase{"a*b", {"a*b"}},
                      RepeatCase{"1000000000*1", {"1000000000*1"}}));

TEST(SplitStringTest, SeparatorRunsAndTrailingStar) {
  EXPECT_EQ(splitString(",,a,,b,", ","), (Strings{"a", "b"}));
  EXPECT_EQ(splitString("4*", "*"), (Strings{"4", "*"}));
  EXPECT_EQ(splitString("4*", "*,"), (Strings{"4"}));
}

struct RecordCase {
  const char* name;
  const char* text;
  const char* record;  // after trimming
  const char* rest;    // what stays in the stream
};

class ReadRecordTest : public RecordFixture, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(ReadRecordTest, ReadsUpToSlash) {
  const RecordCase& c = GetParam();
  bool closed = false;
  std::string record = readRecord(over(c.text), &closed);
  EXPECT_TRUE(closed);
  record.erase(0, record.find_first_not_of(' '));
  record.erase(record.find_last_not_of(' ') + 1);
  EXPECT_EQ(record, c.record);
  EXPECT_EQ(rest(), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReadRecordTest,
    ::testing::Values(RecordCase{"OneLine", "1 2 3 / 4", "1 2 3", " 4"},
                      RecordCase{"SeveralLines", "1 2\n3\r\n4 /\nX", "1 2 3  4", "\nX"},
                      RecordCase{"DashComment", "1 -- two / three\n2 /", "1  2", ""},
                      RecordCase{"HashComment", "1 # note/\n2/", "1  2", ""},
                      RecordCase{"SingleDash", "-1 a-b 'q' /", "-1 a-b 'q'", ""},
                      RecordCase{"QuotedSlash", "\"a/b\" c/", "a/b c", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordFixture, QuotedTextKeepsSlashButBlanksStillSeparate) {
  EXPECT_EQ(over("\"dir/file name\" x /").readUpperStrings(), (Strings{"DIR/FILE", "NAME", "X"}));
}

TEST_F(RecordFixture, UnclosedRecordIsReportedWithFileAndKeyword) {
  bool closed = true;
  std::string record;
  const std::string out = test::captureConsole([&] { record = readRecord(over("1 2"), &closed); });
  EXPECT_FALSE(closed);
  EXPECT_EQ(record, "1 2");
  EXPECT_NE(out.find("Keyword PORO in file case.dat"), std::string::npos) << out;
  EXPECT_NE(out.find("not ended by \"/\""), std::string::npos) << out;
}

TEST_F(RecordFixture, DoublesExpandRepeatsAndDefaults) {
  std::vector<double> v;
  std::string out = test::captureConsole([&] { EXPECT_EQ(over("-- c\n 3*0.25 2* /").readDoubles(v), 5u); });
  EXPECT_EQ(v, (std::vector<double>{0.25, 0.25, 0.25, 0.0, 0.0}));
  EXPECT_EQ(out, "");  // "*" is the default marker: no report
}

TEST_F(RecordFixture, DoublesNeverShrink) {
  std::vector<double> v(10, 9.0);
  EXPECT_EQ(over("1 2 3 4 /").readDoubles(v), 4u);
  EXPECT_EQ(v, (std::vector<double>{1, 2, 3, 4, 9, 9, 9, 9, 9, 9}));
}

// A word where a number belongs, or a number that is not finite, would reach
// the run as 0, NaN or infinity: the reader stops at the item and names it.
using RecordDeathTest = RecordFixture;

TEST_F(RecordDeathTest, ItemsThatAreNotFiniteNumbersEndTheRun) {
  const struct {
    const char* record;
    const char* message;
  } doubles[] = {
      {"1 1.5abc 2 /", "item '1.5abc' is not a number"},
      {"1 abc 2 /", "item 'abc' is not a number"},
      {"0.2 nan /", "item 'nan' is not a finite number"},
      {"2*NaN /", "item 'NaN' is not a finite number"},
      {"inf /", "item 'inf' is not a finite number"},
      {"-Infinity /", "item '-Infinity' is not a finite number"},
      {"1e400 /", "item '1e400' is not a finite number"},
  };
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.record);
    std::vector<double> v;
    const std::string expected = std::string("Keyword PORO in file case.dat: ") + c.message + ". Exit...";
    KOVA_EXPECT_EXIT(over(c.record).readDoubles(v), 1, expected);
    KOVA_EXPECT_EXIT(over(c.record).readDoublesKeepingDefaults(v), 1, expected);
  }
  std::vector<std::int32_t> n;
  KOVA_EXPECT_EXIT(over("1 2.5 /").readInts(n), 1, "Keyword PORO in file case.dat: item '2.5' is not an integer");
  KOVA_EXPECT_EXIT(over("x1 /").readInts(n), 1, "item 'x1' is not an integer");
}

TEST_F(RecordFixture, UnderflowReadsAsZeroAndLargeIntegersAreClamped) {
  std::vector<double> v;
  const std::string underflow = test::captureConsole([&] { over("1e-400 -1e-400 2.5 /").readDoubles(v); });
  EXPECT_EQ(v, (std::vector<double>{0.0, 0.0, 2.5}));
  EXPECT_EQ(underflow, "");  // underflow to 0 is harmless
  std::vector<std::int32_t> n;
  EXPECT_EQ(over("010 0x10 10 2* /").readInts(n), 5u);
  EXPECT_EQ(n, (std::vector<std::int32_t>{8, 16, 10, 0, 0}));
  const std::string out = test::captureConsole([&] { over("-99999999999 99999999999 /").readInts(n); });
  EXPECT_EQ(n[0], INT32_MIN);
  EXPECT_EQ(n[1], INT32_MAX);
  EXPECT_NE(out.find("item '-99999999999' is outside the 32-bit integer range"), std::string::npos) << out;
  EXPECT_NE(out.find("item '99999999999'"), std::string::npos) << out;
}

TEST_F(RecordFixture, WordsKeepOrUpperCase) {
  KeywordStream& s = over("-- a comment line\n  deck/File.txt /\nnext");
  EXPECT_EQ(s.readWord(), "deck/File.txt");
  EXPECT_EQ(s.readUpperWord(), "/");
  EXPECT_EQ(s.readUpperWord(), "NEXT");
  EXPECT_EQ(s.readWord(), "");
}

struct TableCase {
  const char* name;
  const char* text;
  std::vector<Strings> rows;
  const char* rest;
};

class StringTableTest : public RecordFixture, public ::testing::WithParamInterface<TableCase> {};

TEST_P(StringTableTest, ReadsRowsUntilEmptyRow) {
  const TableCase& c = GetParam();
  EXPECT_EQ(over(c.text).readStringTable(), c.rows);
  EXPECT_EQ(rest(), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, StringTableTest,
    ::testing::Values(TableCase{"TwoRows", "p1 open 2*1 /\n p2 shut /\n/\nNEXT", {{"P1", "OPEN", "1", "1"}, {"P2", "SHUT"}}, "NEXT"},
                      TableCase{"LoneSlash", "/\nNEXT", {}, "\nNEXT"},
                      TableCase{"RowOverSeveralLines", "a b\n  c -- note\n d /\n-- between rows\ne /\n /", {{"A", "B", "C", "D"}, {"E"}}, ""},
                      TableCase{"EndsAtEndOfFile", "a /\nb /\n", {{"A"}, {"B"}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordFixture, TableRowWithoutSlashAtEndOfFileIsKeptAndReported) {
  std::vector<std::vector<std::string>> table;
  const std::string out = test::captureConsole([&] { over("a /\nb c").readStringTable(table); });
  EXPECT_EQ(table, (std::vector<Strings>{{"A"}, {"B", "C"}}));
  EXPECT_NE(out.find("in file case.dat"), std::string::npos) << out;
}

// A record is checked against what its keyword can take before anything is
// expanded: a per-cell array of 3 cells takes "3*0.2" but not "4*0.2", and two
// large repeats are refused by their total, not one by one.
TEST_F(RecordFixture, RecordLimitRefusesBeforeExpanding) {
  std::vector<double> values;
  KeywordStream& in = over("3*0.2 /");
  in.setMaxItems(3);
  EXPECT_EQ(in.readDoubles(values), 3u);
  EXPECT_EQ(values, (std::vector<double>{0.2, 0.2, 0.2}));
  KOVA_EXPECT_EXIT(
      {
        KeywordStream& s = over("2*0.2 0.3 0.4 /");
        s.setMaxItems(3);
        s.readDoubles(values);
      },
      1, "Keyword PORO in file case.dat: the record gives 4 values, more than the 3 it can take");
  KOVA_EXPECT_EXIT(over("99999999*1 99999999*1 /").readDoubles(values), 1,
                   "the record gives 199999998 values, more than the 100000000");
  // A new keyword puts the limit back to its default.
  in.setMaxItems(1);
  in.setKeyword("PERMX");
  EXPECT_EQ(in.maxItems(), KeywordStream::kDefaultMaxItems);
}

TEST(MemoryLimitTest, RefusesRequestsBeyondPhysicalMemory) {
  EXPECT_GT(physicalMemoryBytes(), 0u);
  EXPECT_TRUE(memoryRequestFits(1000, 8));
  EXPECT_FALSE(memoryRequestFits(physicalMemoryBytes(), 2));
  EXPECT_FALSE(memoryRequestFits(UINT64_MAX / 2, 4));  // the product overflows
  KOVA_EXPECT_EXIT(requireMemory("WELSEGS keyword, segments", UINT64_MAX / 16, 8), 1,
                   "WELSEGS keyword, segments: [0-9]+ entries would need [0-9]+ MB, more than the [0-9]+ MB");
}

}  // namespace
}  // namespace kova
