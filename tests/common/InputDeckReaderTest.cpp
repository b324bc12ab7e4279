#include "common/InputDeckReader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestHelpers.hpp"

namespace kova {
namespace {

using Strings = std::vector<std::string>;

// A reader that knows FLAG (no data), VALUES (one record of words), TABLE (a
// table) and FILE (one word as written) and records what it handled.
class RecordingReader : public InputDeckReader {
 public:
  Strings seen;
  bool processKeyword(const std::string& keyword) override {
    if (keyword == "FLAG") {
      seen.push_back("FLAG");
    } else if (keyword == "VALUES") {
      std::string text = "VALUES:";
      for (const std::string& item : stream().readUpperStrings()) text += item + ",";
      seen.push_back(text);
    } else if (keyword == "TABLE") {
      seen.push_back("TABLE:" + std::to_string(stream().readStringTable().size()));
    } else if (keyword == "FILE") {
      seen.push_back("FILE:" + stream().readWord());
    } else {
      return false;
    }
    return true;
  }
  bool knowsKeyword(const std::string& word) const override {
    return word == "FLAG" || word == "VALUES" || word == "TABLE" || word == "FILE";
  }
};

class InputDeckReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { Logger::instance().resetForTests(); }
  void TearDown() override { Logger::instance().resetForTests(); }
  // Parses text and returns the console output (level-0 reports).
  std::string parse(const std::string& text) {
    reader.openText(text, "deck.dat");
    return test::captureConsole([&] { reader.parse(); });
  }
  RecordingReader reader;
};

struct SyntaxCase {
  const char* name;
  const char* text;
  Strings seen;
  const char* notFound;  // keyword reported as not found, or ""
};

class KeywordSyntaxTest : public InputDeckReaderTest, public ::testing::WithParamInterface<SyntaxCase> {};

TEST_P(KeywordSyntaxTest, HandlesKeywordsCommentsAndEnd) {
  const SyntaxCase& c = GetParam();
  const std::string out = parse(c.text);
  EXPECT_EQ(reader.seen, c.seen);
  if (*c.notFound != '\0') {
    EXPECT_NE(out.find(std::string("****** Keyword not found ******") + c.notFound + "\n"), std::string::npos) << out;
  } else {
    EXPECT_EQ(out, "");
  }
  EXPECT_EQ(reader.openFileCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeywordSyntaxTest,
    ::testing::Values(
        SyntaxCase{"DashComments", "-- head\nFLAG\n  -- indented\nVALUES\n-- before data\n1 2 /\n", {"FLAG", "VALUES:1,2,"}, ""},
        SyntaxCase{"HashComments", "# head\n\t# indented\nFLAG\n", {"FLAG"}, ""},
        SyntaxCase{"CommentInsideRecord", "VALUES\n1 -- one\n# hash\n2 /\n", {"VALUES:1,2,"}, ""},
        SyntaxCase{"SingleDashIsNoComment", "-FLAG\nFLAG\n", {"FLAG"}, "-FLAG"},
        SyntaxCase{"EndStopsTheFile", "FLAG\nEND\nVALUES\n1 /\n", {"FLAG"}, ""},
        SyntaxCase{"LowerEndStopsTheFile", "FLAG\nend\nFLAG\n", {"FLAG"}, ""},
        SyntaxCase{"MixedCaseEndIsAKeyword", "End\nFLAG\n", {"FLAG"}, "END"},
        SyntaxCase{"LowerCaseKeyword", "flag\nValues\na b /", {"FLAG", "VALUES:A,B,"}, ""},
        SyntaxCase{"InnerSpacesRemoved", "FL AG\n", {"FLAG"}, ""},
        SyntaxCase{"SlashBehindKeyword", "FLAG/\nFLAG /\n", {"FLAG", "FLAG"}, ""},
        SyntaxCase{"TabAndCommentKeptInKeyword", "FLAG\t-- note\nFLAG\n", {"FLAG"}, "FLAG\t--NOTE"},
        SyntaxCase{"DataLessKeywordLastInFile", "VALUES\n1 /\nFLAG", {"VALUES:1,", "FLAG"}, ""},
        SyntaxCase{"DataLessKeywordBeforeTrailingComment", "FLAG\n-- trailing comment\n\n", {"FLAG"}, ""},
        SyntaxCase{"LoneSlashLineIgnored", "FLAG\n/\nFLAG\n", {"FLAG", "FLAG"}, ""},
        SyntaxCase{"CarriageReturnLineEnds", "FLAG\r\nVALUES\r\n1\r\n2 /\r\n", {"FLAG", "VALUES:1,2,"}, ""},
        SyntaxCase{"TableOverSeveralLines", "TABLE\nA B\n C /\nD /\n/\nFLAG\n", {"TABLE:2", "FLAG"}, ""},
        SyntaxCase{"WordAsWritten", "FILE\n Deck.TXT\nFLAG", {"FILE:Deck.TXT", "FLAG"}, ""},
        // Unknown keywords: their data is skipped, never read as keywords.
        SyntaxCase{"UnknownRecordSpanningLinesSkipped", "MYSTERY\n1 2\nFLAG\n3 /\nP1 OPEN /\nVALUES\n7 /\n", {"VALUES:7,"}, "MYSTERY"},
        SyntaxCase{"UnknownTableSkipped", "MYSTERY\nA B /\nYES /\n/\nFLAG\n", {"FLAG"}, "MYSTERY"},
        SyntaxCase{"UnknownWithoutData", "MYSTERY\nFLAG\n", {"FLAG"}, "MYSTERY"},
        SyntaxCase{"UnknownStopsAtEnd", "MYSTERY\n1 /\nEND\nFLAG\n", {}, "MYSTERY"},
        // A known keyword written with a trailing "/" ends the skipping, as an
        // unknown word with "/" does not.
        SyntaxCase{"UnknownStopsAtKnownKeywordWithSlash", "MYSTERY\n1 2 /\nflag /\nMYSTERY\nFLAG/\nVALUES\n5 /\n",
                   {"FLAG", "FLAG", "VALUES:5,"}, "MYSTERY"},
        SyntaxCase{"UnknownKeepsUnknownWordWithSlash", "MYSTERY\nSTONEII /\nFLAG\n", {"FLAG"}, "MYSTERY"},
        SyntaxCase{"UnknownQuotedSlashKeepsRecordOpen", "MYSTERY\n\"a/b\"\nFLAG /\nFLAG\n", {"FLAG"}, "MYSTERY"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputDeckReaderTest, UnclosedRecordAtEndOfFileIsReportedAndReadingEnds) {
  const std::string out = parse("FLAG\nVALUES\n1 2\n");
  EXPECT_EQ(reader.seen, (Strings{"FLAG", "VALUES:1,2,"}));
  EXPECT_NE(out.find("Keyword VALUES in file deck.dat"), std::string::npos) << out;
}

TEST(DirectoryOfTest, FolderPartWithSeparator) {
  EXPECT_EQ(directoryOf("cases/run/OPT.txt"), "cases/run/");
  EXPECT_EQ(directoryOf("C:\\runs\\OPT.txt"), "C:\\runs\\");
  EXPECT_EQ(directoryOf("/abs/OPT.txt"), "/abs/");
  EXPECT_EQ(directoryOf("OPT.txt"), "");
  EXPECT_EQ(directoryOf(""), "");
}

class IncludeTest : public InputDeckReaderTest {
 protected:
  test::ScratchFolder folder;
};

// Three levels of INCLUDE, each name relative to the folder of the top file;
// after an included file ends, reading goes on behind its INCLUDE.
TEST_F(IncludeTest, NestedNamesResolveAgainstTheTopFolder) {
  test::writeFile(folder.file("top.dat"), "FLAG\nINCLUDE\n sub/a.inc /\nVALUES\n9 /\n");
  test::writeFile(folder.file("sub/a.inc"), "INCLUDE\nsub/b.inc\nVALUES\n1 /\n");
  test::writeFile(folder.file("sub/b.inc"), "-- c.inc sits beside top.dat\nINCLUDE\nc.inc");
  test::writeFile(folder.file("c.inc"), "VALUES\n3 /\nEND\nVALUES\n99 /\n");
  reader.open(folder.file("top.dat"));
  EXPECT_EQ(reader.baseFolder(), folder.path().string() + "/");
  const std::string out = test::captureConsole([&] { reader.parse(); });
  EXPECT_EQ(reader.seen, (Strings{"FLAG", "VALUES:3,", "VALUES:1,", "VALUES:9,"}));
  EXPECT_EQ(out.find("not found"), std::string::npos) << out;
  EXPECT_EQ(reader.openFileCount(), 0u);
}

TEST_F(IncludeTest, AbsolutePathIsNotPrefixed) {
  const std::string absolute = std::filesystem::absolute(folder.file("other/abs.inc")).string();
  test::writeFile(absolute, "FLAG\n");
  test::writeFile(folder.file("top.dat"), "INCLUDE\n" + absolute + "\nVALUES\n2 /\n");
  reader.open(folder.file("top.dat"));
  test::captureConsole([&] { reader.parse(); });
  EXPECT_EQ(reader.seen, (Strings{"FLAG", "VALUES:2,"}));
}

TEST_F(IncludeTest, IncludeIsLoggedAtLevelOne) {
  test::writeFile(folder.file("a.inc"), "FLAG\n");
  test::writeFile(folder.file("top.dat"), "INCLUDE\na.inc /\n");
  reader.open(folder.file("top.dat"));
  const std::string out = test::captureConsole([&] { reader.parse(); });
  EXPECT_EQ(out, "Include filename = " + folder.file("a.inc") + "\n");
}

using InputDeckReaderDeathTest = IncludeTest;

TEST_F(InputDeckReaderDeathTest, MissingTopFileEndsWithStatusMinusOne) {
  const std::string name = folder.file("missing.dat");
  EXPECT_EXIT({ test::consoleToStderr(); reader.open(name); }, ::testing::ExitedWithCode(255), "Could not open file .*missing\\.dat for input!");
  EXPECT_EXIT({ test::consoleToStderr(); reader.open(folder.path().string()); }, ::testing::ExitedWithCode(255), "Could not open file");
}

TEST_F(InputDeckReaderDeathTest, MissingIncludeNamesPathAndIncludingFile) {
  test::writeFile(folder.file("top.dat"), "FLAG\nINCLUDE\nnothere.inc /\n");
  reader.open(folder.file("top.dat"));
  EXPECT_EXIT({ test::consoleToStderr(); reader.parse(); }, ::testing::ExitedWithCode(1),
              "Failed to open file: .*nothere\\.inc\nINCLUDE in file .*top\\.dat");
}

// Devices and folders are refused before reading: /dev/zero would be read
// forever with growing memory, a pipe would block.
TEST_F(InputDeckReaderDeathTest, IncludeOfAnythingButARegularFileEndsWithStatusOne) {
  std::filesystem::create_directories(folder.file("sub"));
  for (const std::string& target : {std::string("/dev/zero"), folder.file("sub")}) {
    SCOPED_TRACE(target);
    test::writeFile(folder.file("top.dat"), "FLAG\nINCLUDE\n" + target + " /\nFLAG\n");
    RecordingReader including;
    including.open(folder.file("top.dat"));
    EXPECT_EXIT({ test::consoleToStderr(); including.parse(); }, ::testing::ExitedWithCode(1),
                "Failed to open file: .*(zero|sub)\nINCLUDE in file .*top\\.dat: not a regular file");
  }
}

TEST_F(InputDeckReaderDeathTest, IncludeWithoutNameEndsWithStatusOne) {
  test::writeFile(folder.file("top.dat"), "INCLUDE\n-- nothing follows\n");
  reader.open(folder.file("top.dat"));
  EXPECT_EXIT({ test::consoleToStderr(); reader.parse(); }, ::testing::ExitedWithCode(1), "Keyword INCLUDE in file .*top\\.dat: no file name given");
}

// A handler whose direct stream read fails and leaves the stream in error
// must not make the rest of the file vanish as if it had ended.
class FailingReader : public RecordingReader {
 public:
  bool processKeyword(const std::string& keyword) override {
    if (keyword != "NUMBER") return RecordingReader::processKeyword(keyword);
    int n = 0;
    stream().stream() >> n;  // "abc": the extraction fails
    return true;
  }
};

TEST_F(InputDeckReaderDeathTest, StreamLeftInErrorIsNotTakenForEndOfFile) {
  FailingReader failing;
  failing.openText("NUMBER\nabc\nFLAG\n", "deck.dat");
  EXPECT_EXIT({ test::consoleToStderr(); failing.parse(); }, ::testing::ExitedWithCode(1),
              "Reading of file deck\\.dat failed after keyword NUMBER");
}

TEST_F(InputDeckReaderDeathTest, SelfIncludeEndsInsteadOfHanging) {
  test::writeFile(folder.file("loop.dat"), "INCLUDE\nloop.dat\n");
  reader.open(folder.file("loop.dat"));
  EXPECT_EXIT({ test::consoleToStderr(); reader.parse(); }, ::testing::ExitedWithCode(1), "does a file include itself");
}

}  // namespace
}  // namespace kova
