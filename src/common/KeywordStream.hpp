#pragma once
// The stream a keyword handler reads its data from, and the value-record
// readers over it.
//
// Syntax of the data of a keyword:
//   - a record is everything up to the first "/" outside double quotes; the "/"
//     is taken and not kept; line ends become blanks; "#" or "--" start a comment
//     that runs to the line end (also inside quotes); double quotes are removed;
//   - items are separated by any run of commas, blanks and tabs;
//   - repeats: "3*0.2" gives three items 0.2, "4*" gives four items "*"
//     (the default marker), "*5" gives 5, "0*7" and "2*3*4" stay as written,
//     "-2*7" gives nothing;
//   - a table is a sequence of records ended by an empty record (a lone "/")
//     or by the end of the file.
// A record that reaches the end of the file before its "/" ends there; the
// readers report it at level 0 with the file and keyword and return the items
// read so far. What that means for the data is the keyword handler's decision.
//
// Lines: over a LineCountingStream (as the deck reader opens every file) the
// stream knows the line of the keyword, of the record, word or table it last
// returned and of every item of the last record, and names it in location()
// for the messages of fatal errors. A handler that finds a bad value points
// at it with markItem (or markLine) before it ends the run.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kova {

class LineCountingBuffer;

class KeywordStream {
 public:
  KeywordStream() = default;
  // Refers to an input stream (not owned); fileName names it in messages.
  void set(std::istream* stream, std::string fileName);
  void reset() { set(nullptr, {}); }
  // The keyword whose data is being read (named in messages). Also puts the
  // record item limit back to its default.
  void setKeyword(std::string keyword) {
    m_keyword = std::move(keyword);
    m_maxItems = kDefaultMaxItems;
  }

  // The most items one record of the current keyword may expand to (repeats
  // included). A handler that knows its size (nb for a per-cell array, nc for
  // a per-component one, a table's row length) sets it before reading, so a
  // record like "99999999*1" is refused before it is expanded. The readers end
  // the run (status 1) naming the file, keyword and counts when a record would
  // expand past it.
  static constexpr std::size_t kDefaultMaxItems = 100'000'000;
  void setMaxItems(std::size_t maxItems) { m_maxItems = maxItems; }
  std::size_t maxItems() const { return m_maxItems; }

  // Notes the current line as the line of the keyword about to be read and
  // forgets the lines of the previous keyword's data.
  void noteKeywordStart();
  // Line of the next character (0 when the stream does not count lines).
  std::size_t currentLine() const;
  std::size_t keywordLine() const { return m_keywordLine; }
  // Line where the record, word or table last returned starts; the keyword's
  // line when none has been read for this keyword yet.
  std::size_t line() const { return m_tokenLine != 0 ? m_tokenLine : m_keywordLine; }
  // Line of item i (after repeats are expanded) of the last record read by
  // readUpperStrings, readDoubles, readDoublesKeepingDefaults or readInts;
  // line() when the item is not known.
  std::size_t itemLine(std::size_t i) const;
  // Line where row r of the last table read starts; line() when not known.
  std::size_t rowLine(std::size_t r) const;
  // The line location() names until the next read (0: line()).
  void markLine(std::size_t line) { m_markedLine = line; }
  void markItem(std::size_t i) { markLine(itemLine(i)); }
  void markRow(std::size_t r) { markLine(rowLine(r)); }
  // "deck.txt:42, keyword ACTNUM": the file, the marked line (else line())
  // and the keyword; parts not known are left out.
  std::string location() const;

  bool valid() const { return m_stream != nullptr; }
  std::istream& stream() const;  // requires valid()
  const std::string& fileName() const { return m_fileName; }
  const std::string& keyword() const { return m_keyword; }
  // True when only blanks and comments are left (takes them).
  bool atEnd();

  // The next blank-delimited word, as written (comment lines before it are
  // skipped); empty at end of file.
  std::string readWord();
  // The same, upper-cased.
  std::string readUpperWord();

  // One record, upper-cased, split into items with repeats expanded.
  void readUpperStrings(std::vector<std::string>& items);
  std::vector<std::string> readUpperStrings();

  // One record of numbers. The destination grows to the number of items and
  // never shrinks (entries behind the items keep their values). Item i goes to
  // entry i. "*" (the default marker) stores 0 silently; any other item that is
  // not wholly a number, or is not finite ("nan", "inf", a number too large for
  // a double), ends the run (status 1) naming the item and its line. Returns
  // the number of items in the record.
  std::size_t readDoubles(std::vector<double>& values);
  // The same for records whose items, when not given, keep the values the
  // destination already holds (defaults or earlier settings): "*" and "n*"
  // leave their entries unchanged instead of storing 0.
  std::size_t readDoublesKeepingDefaults(std::vector<double>& values);
  // Integers in base 0 (decimal, "0x" hexadecimal, leading "0" octal); an item
  // that is not wholly an integer ends the run (status 1) naming it; values
  // outside the 32-bit range are reported and clamped.
  std::size_t readInts(std::vector<std::int32_t>& values);

  // Rows until an empty row; each row upper-cased and split with repeats
  // expanded. The destination is resized to the number of rows.
  void readStringTable(std::vector<std::vector<std::string>>& table);
  std::vector<std::vector<std::string>> readStringTable();

  // Level-0 report "Keyword K in file F: <what>" (for handlers and readers).
  void report(std::string_view what) const;
  // The same text ending the run through fatal() (with the location added).
  [[noreturn]] void fail(std::string_view what, int status = 1) const;

 private:
  friend std::string readRecord(KeywordStream& in, bool* closed);
  friend void readRecords(KeywordStream& in, std::vector<std::string>& rows);
  std::size_t readDoubles_(std::vector<double>& values, bool keepDefaults);
  // The record's items with repeats expanded; notes the line of each item.
  std::vector<std::string> expandRecord_(const std::string& record);
  void forgetLines_();
  std::string where_() const;
  std::istream* m_stream = nullptr;
  const LineCountingBuffer* m_lines = nullptr;
  std::string m_fileName;
  std::string m_keyword;
  std::size_t m_maxItems = kDefaultMaxItems;
  std::size_t m_keywordLine = 0;
  std::size_t m_tokenLine = 0;
  std::size_t m_markedLine = 0;
  // Of the last record: (offset in its text, line) where the text moves to a
  // further line, and (first item, line) of each line's items.
  std::vector<std::pair<std::size_t, std::size_t>> m_textLines;
  std::vector<std::pair<std::size_t, std::size_t>> m_itemLines;
  std::vector<std::size_t> m_rowLines;  // of the last table
};

// One record (see above), quotes removed and comments dropped. *closed tells
// whether the record ended with its "/" (false at end of file, which is
// reported at level 0).
std::string readRecord(KeywordStream& in, bool* closed = nullptr);
// Rows until an empty row or the end of the file; each row is read like a
// record (so a row may span lines and hold comments) and has its leading
// blanks removed. A lone "/" as first record gives no rows.
void readRecords(KeywordStream& in, std::vector<std::string>& rows);

// Pieces of a text between any of the separator characters. With the separator
// set exactly "*" and a text ending in "*", one further piece "*" is added.
std::vector<std::string> splitString(std::string_view text, std::string_view separators);
// The text split at commas, blanks and tabs with repeats expanded. A text
// that would expand to more than maxItems items ends the run (status 1) with a
// message that starts with where (for example "Keyword PORO in file deck.txt")
// and gives the count, before anything is expanded.
std::vector<std::string> expandRepeats(std::string_view text, std::size_t maxItems = KeywordStream::kDefaultMaxItems,
                                       std::string_view where = "Input record");

// Token helpers over a raw input stream.
// Skips tab, line feed, carriage return and space.
void eatBlanks(std::istream& in);
// Skips blanks and whole comment lines (first non-blank "#" or "--").
void eatCommentsAndSpaces(std::istream& in);
// Reads up to a line feed, carriage return, "/" or end of file; the terminator
// is taken, not kept.
std::string readToLineEnd(std::istream& in);
// Upper-cases a to z only ("C" locale).
std::string upperCase(std::string text);

}  // namespace kova
