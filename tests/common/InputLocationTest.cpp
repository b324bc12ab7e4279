// Fatal errors raised while a keyword is read name the file, the line of the
// offending item (else of the record, else of the keyword) and the keyword;
// errors outside keyword reading stay as they are.
#include "common/InputLocation.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "TestHelpers.hpp"
#include "common/Fatal.hpp"
#include "common/InputDeckReader.hpp"

namespace kova {
namespace {

using Lines = std::vector<std::size_t>;

// A reader whose keywords fail on purpose:
//   NUMBERS  one record of numbers; the first negative one is refused;
//   ROWS     a table; the first row holding BAD is refused;
//   WORD     one word; BAD is refused;
//   FAIL     no data; always refused;
//   PRINTED  writes its message itself and ends through fatalExit;
//   FLAG     no data, accepted.
// It keeps the item lines of every NUMBERS record.
class FailingReader : public InputDeckReader {
 public:
  std::vector<Lines> itemLines;
  bool processKeyword(const std::string& keyword) override {
    if (keyword == "NUMBERS") {
      std::vector<double> values;
      stream().readDoubles(values);
      Lines lines;
      for (std::size_t i = 0; i < values.size(); ++i) lines.push_back(stream().itemLine(i));
      itemLines.push_back(lines);
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] < 0) {
          stream().markItem(i);
          fatal("value " + std::to_string(i + 1) + " is negative\n", 1);
        }
      }
    } else if (keyword == "ROWS") {
      const auto rows = stream().readStringTable();
      for (std::size_t r = 0; r < rows.size(); ++r) {
        if (!rows[r].empty() && rows[r][0] == "BAD") {
          stream().markRow(r);
          fatal("row " + std::to_string(r + 1) + " is bad\n", 1);
        }
      }
    } else if (keyword == "WORD") {
      if (stream().readUpperWord() == "BAD") fatal("bad word", 1);
    } else if (keyword == "FAIL") {
      fatal("refused\n\n", 1);
    } else if (keyword == "PRINTED") {
      std::cout << "printed by the handler\n";
      fatalExit(1);
    } else if (keyword != "FLAG") {
      return false;
    }
    return true;
  }
  bool knowsKeyword(const std::string& word) const override {
    return word == "NUMBERS" || word == "ROWS" || word == "WORD" || word == "FAIL" || word == "PRINTED" ||
           word == "FLAG";
  }
};

class InputLocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Logger::instance().resetForTests();
    Logger::instance().setConsoleVerbosity(0);  // errors only
    setFatalThrows(true);
  }
  void TearDown() override {
    setFatalThrows(false);
    InputLocationScope::resetForTests();
    Logger::instance().resetForTests();
  }
  // Parses until the end or the first fatal error; returns the console output.
  std::string parseUntilFatal(FailingReader& reader) {
    return test::captureConsole([&] {
      try {
        reader.parse();
        ADD_FAILURE() << "no fatal error";
      } catch (const FatalExit& e) {
        EXPECT_EQ(e.status, 1);
      }
    });
  }
  std::string parseTextUntilFatal(const std::string& text) {
    reader.openText(text, "deck.txt");
    return parseUntilFatal(reader);
  }
  FailingReader reader;
};

struct LocationCase {
  const char* name;
  std::string text;
  std::string message;
};

class InputLocationCaseTest : public InputLocationTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(InputLocationCaseTest, NamesTheLineOfTheOffendingInput) {
  EXPECT_EQ(parseTextUntilFatal(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputLocationCaseTest,
    ::testing::Values(
        // The item's own line in a record over several lines, behind comments,
        // blank lines and repeats.
        LocationCase{"ItemOfAMultiLineRecord", "FLAG\nNUMBERS\n-- note\n1 2*3\n\n# more\n  4, 5 -- c\n 3*6 -7 8 /\n",
                     "value 9 is negative (deck.txt:8, keyword NUMBERS)\n"},
        LocationCase{"CrLfLines", "FLAG\r\nNUMBERS\r\n-- note\r\n1 2*3\r\n\r\n4 -5\r\n/\r\n",
                     "value 5 is negative (deck.txt:6, keyword NUMBERS)\n"},
        LocationCase{"LoneCarriageReturns", "FLAG\rNUMBERS\r1\r-2 /\r",
                     "value 2 is negative (deck.txt:4, keyword NUMBERS)\n"},
        LocationCase{"SecondOfTwoKeywords", "NUMBERS\n1 /\nNUMBERS\n\n2\n3 -1 /\n",
                     "value 3 is negative (deck.txt:6, keyword NUMBERS)\n"},
        LocationCase{"RowOfATable", "ROWS\nA 1 /\nB\n 2 /\n-- c\nBAD 3 /\n/\n",
                     "row 3 is bad (deck.txt:6, keyword ROWS)\n"},
        LocationCase{"WordWithoutLineEnd", "FLAG\nWORD\n\n  bad\n", "bad word (deck.txt:4, keyword WORD)"},
        // Nothing read yet: the keyword's line; the location goes in front of
        // all closing line ends.
        LocationCase{"KeywordWithoutData", "FLAG\n\n  FAIL\nFLAG\n", "refused (deck.txt:3, keyword FAIL)\n\n"},
        // A message written by the handler itself: the location follows on a line of its own.
        LocationCase{"MessageWrittenByTheHandler", "FLAG\nPRINTED\n",
                     "printed by the handler\n(deck.txt:2, keyword PRINTED)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputLocationTest, EveryItemKnowsItsLine) {
  reader.openText("NUMBERS\n1 2\n3*4 -- c\n\n5, 2*6\n7 /\nNUMBERS\n  8 9 /\nNUMBERS\n/\n", "deck.txt");
  test::captureConsole([&] { reader.parse(); });
  EXPECT_EQ(reader.itemLines, (std::vector<Lines>{{2, 2, 3, 3, 3, 5, 5, 5, 6}, {8, 8}, {}}));
}

class InputLocationFileTest : public InputLocationTest {
 protected:
  test::ScratchFolder folder;
};

// Inside an included file the location is that file and its line; when the
// included file has ended, it is the including file and its line again.
TEST_F(InputLocationFileTest, IncludedFileAndBackInTheParent) {
  const std::string top = folder.file("top.txt");
  test::writeFile(top, "FLAG\nINCLUDE\n  part.inc /\n\n-- after\nNUMBERS\n1\n-2 /\n");
  test::writeFile(folder.file("part.inc"), "-- included\n\nNUMBERS\n1 2\n\n3 /\n");
  reader.open(top);
  EXPECT_EQ(parseUntilFatal(reader), "value 2 is negative (" + top + ":8, keyword NUMBERS)\n");
  EXPECT_EQ(reader.itemLines, (std::vector<Lines>{{4, 4, 6}, {7, 8}}));

  test::writeFile(folder.file("part.inc"), "FLAG\r\nNUMBERS\r\n1 2\r\n\r\n3 -4 /\r\n");
  FailingReader second;
  second.open(top);
  EXPECT_EQ(parseUntilFatal(second), "value 4 is negative (" + folder.file("part.inc") +
                                         ":5, keyword NUMBERS)\n");
}

// An included file that cannot be opened is reported at the INCLUDE.
TEST_F(InputLocationFileTest, MissingIncludedFile) {
  const std::string top = folder.file("top.txt");
  test::writeFile(top, "FLAG\n\nINCLUDE\n  none.inc /\n");
  reader.open(top);
  const std::string path = folder.file("none.inc");
  EXPECT_EQ(parseUntilFatal(reader),
            "Failed to open file: " + path + "\nINCLUDE in file " + top + " (" + top + ":4, keyword INCLUDE)\n");
}

// After the reading, and outside any reader, messages are unchanged.
TEST_F(InputLocationTest, NoLocationOutsideKeywordReading) {
  reader.openText("FLAG\nNUMBERS\n1 /\n", "deck.txt");
  test::captureConsole([&] { reader.parse(); });
  EXPECT_EQ(InputLocationScope::current(), "");
  const std::string out = test::captureConsole([] {
    try {
      fatal("set-up failed\n", 1);
    } catch (const FatalExit&) {
    }
  });
  EXPECT_EQ(out, "set-up failed\n");
}

TEST(WithInputLocationTest, GoesInFrontOfTheClosingLineEnds) {
  EXPECT_EQ(withInputLocation("bad\n", "f:3, keyword K"), "bad (f:3, keyword K)\n");
  EXPECT_EQ(withInputLocation("bad\nworse\n\n", "f:3, keyword K"), "bad\nworse (f:3, keyword K)\n\n");
  EXPECT_EQ(withInputLocation("bad", "f:3, keyword K"), "bad (f:3, keyword K)");
  EXPECT_EQ(withInputLocation("bad\n", ""), "bad\n");
}

}  // namespace
}  // namespace kova
